#include "convergencia.h"

#include <set>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::test {
namespace {

// First columns joined by "|" as the key, the last one as the value.
std::map<std::string, std::string> mapa(fb::Transaction& tr, const std::string& sql) {
    std::map<std::string, std::string> m;
    fb::Statement q(tr, sql);
    q.execute();
    const std::size_t n = q.columnCount();
    while (q.fetch()) {
        std::string clave;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (i) clave += "|";
            clave += q.field(i).isNull() ? std::string() : q.field(i).asString();
        }
        m[clave] = q.field(n - 1).isNull() ? std::string("NULL") : q.field(n - 1).asString();
    }
    return m;
}

void compara(const char* que, const std::map<std::string, std::string>& a,
             const std::map<std::string, std::string>& b, const std::string& na,
             const std::string& nb, std::string& salida, int& diferencias) {
    std::set<std::string> claves;
    for (const auto& [k, v] : a) claves.insert(k);
    for (const auto& [k, v] : b) claves.insert(k);
    for (const auto& k : claves) {
        const auto ia = a.find(k);
        const auto ib = b.find(k);
        const std::string va = ia == a.end() ? "-" : ia->second;
        const std::string vb = ib == b.end() ? "-" : ib->second;
        if (va == vb) continue;
        if (++diferencias <= 30) {
            salida +=
                std::string("\n  ") + que + " [" + k + "]: " + na + " " + va + ", " + nb + " " + vb;
        }
    }
}

}  // namespace

FotoConvergencia fotoConvergencia(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    FotoConvergencia f;
    f.existencias = mapa(tr,
                         "select a.nombre, w.nombre, "
                         "  cast(sum(s.entradas_unidades - s.salidas_unidades) as varchar(40)) "
                         "from saldos_in s "
                         "join articulos a on a.articulo_id = s.articulo_id "
                         "join almacenes w on w.almacen_id = s.almacen_id "
                         "group by a.nombre, w.nombre "
                         "having sum(s.entradas_unidades - s.salidas_unidades) <> 0");
    f.discretos = mapa(tr,
                       "select a.nombre, r.clave, w.nombre, cast(e.existencia as varchar(40)) "
                       "from exis_discretos e "
                       "join articulos_discretos r on r.art_discreto_id = e.art_discreto_id "
                       "join articulos a on a.articulo_id = r.articulo_id "
                       "join almacenes w on w.almacen_id = e.almacen_id "
                       "where e.existencia <> 0");
    f.saldos = mapa(tr,
                    "select c.nombre, d.folio, "
                    "  cast((select saldo from saldo_cargo_cc(d.docto_cc_id)) as varchar(40)) "
                    "  || iif(d.cancelado = 'S', cast(' (cancelado)' as varchar(20)), "
                    "cast('' as varchar(20))) "
                    "from doctos_cc d "
                    "join conceptos_cc c on c.concepto_cc_id = d.concepto_cc_id "
                    "where d.naturaleza_concepto = 'C'");
    f.anticipos =
        mapa(tr,
             "select c.nombre, cast(a.fecha as varchar(10)), a.folio, cast(a.saldo as varchar(40)) "
             "from anticipos_cc a join clientes c on c.cliente_id = a.cliente_id");
    f.cancelados = mapa(tr,
                        "select c.nombre, d.folio, cast(sum(iif(l.cancelado = 'S', 1, 0)) as "
                        "varchar(10)) || '/' || cast(count(l.docto_in_det_id) as varchar(10)) "
                        "from doctos_in d "
                        "join conceptos_in c on c.concepto_in_id = d.concepto_in_id "
                        "left join doctos_in_det l on l.docto_in_id = d.docto_in_id "
                        "where d.cancelado = 'S' group by c.nombre, d.folio");
    tr.commit();
    return f;
}

::testing::AssertionResult convergen(const FotoConvergencia& a, const FotoConvergencia& b,
                                     const std::string& na, const std::string& nb) {
    std::string salida;
    int n = 0;
    compara("existencia", a.existencias, b.existencias, na, nb, salida, n);
    compara("lote o serie", a.discretos, b.discretos, na, nb, salida, n);
    compara("saldo del cargo", a.saldos, b.saldos, na, nb, salida, n);
    compara("saldo del anticipo", a.anticipos, b.anticipos, na, nb, salida, n);
    compara("partidas canceladas", a.cancelados, b.cancelados, na, nb, salida, n);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " datos:" << salida;
}

// --- Transfers and requisitions ---

FotoTraspasos fotoTraspasos(fb::Attachment& db, int sucursal1, int sucursal2) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    const std::string partes =
        "(" + std::to_string(sucursal1) + ", " + std::to_string(sucursal2) + ")";
    FotoTraspasos f;
    f.traspasos = mapa(
        tr,
        "select t.origen, t.folio, iif(t.estatus in ('P', 'E'), 'P/E', t.estatus) || '|' || "
        "t.destino || '|' || coalesce(nullif(t.folio_recepcion, '000000000'), '') || '|' || "
        "(select count(*) || ' ' || coalesce(cast(sum(d.cantidad) as varchar(30)), '') from "
        "exp_traspasos_det d where d.exp_trasp_id = t.exp_trasp_id) from exp_traspasos t where "
        "t.origen in " +
            partes + " and t.destino in " + partes);
    f.requerimientos =
        mapa(tr,
             "select r.origen, r.folio, r.estatus_doc || '|' || (select count(*) || ' ' || "
             "coalesce(cast(sum(d.solicitado) as varchar(30)), '') from exp_requerimientos_det d "
             "where d.exp_req_id = r.exp_req_id) from exp_requerimientos r where r.origen in " +
                 partes + " and r.destino in " + partes);
    tr.commit();
    return f;
}

::testing::AssertionResult convergenTraspasos(const FotoTraspasos& a, const FotoTraspasos& b,
                                              const std::string& na, const std::string& nb) {
    std::string salida;
    int n = 0;
    compara("traspaso", a.traspasos, b.traspasos, na, nb, salida, n);
    compara("requerimiento", a.requerimientos, b.requerimientos, na, nb, salida, n);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " traspasos o requerimientos:" << salida;
}

}  // namespace vorlat::test
