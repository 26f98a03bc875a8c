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

// --- sales documents ---

void fotoVentas(fb::Transaction& tr, FotoConvergencia& f) {
    f.ventas = mapa(tr,
                    "select v.tipo_docto, v.folio, v.estatus || '/' || v.cfdi_certificado || '/' || "
                    "  cast(v.importe_neto as varchar(20)) || '/' || "
                    "  cast((select count(*) from doctos_ve_det d where d.docto_ve_id = "
                    "v.docto_ve_id) as varchar(10)) || '/' || "
                    "  coalesce(cast((select sum(d.unidades) from doctos_ve_det d where "
                    "d.docto_ve_id = v.docto_ve_id) as varchar(40)), '0') "
                    "from doctos_ve v");
    f.ligasVentas = mapa(tr,
                         "select o.tipo_docto, o.folio, x.tipo_docto, x.folio, "
                         "  coalesce(list(cast(a.posicion as varchar(10)) || '>' || "
                         "cast(b.posicion as varchar(10)), ','), '') "
                         "from doctos_ve_ligas l "
                         "join doctos_ve o on o.docto_ve_id = l.docto_ve_fte_id "
                         "join doctos_ve x on x.docto_ve_id = l.docto_ve_dest_id "
                         "left join doctos_ve_ligas_det ld on ld.docto_ve_liga_id = l.docto_ve_liga_id "
                         "left join doctos_ve_det a on a.docto_ve_det_id = ld.docto_ve_det_fte_id "
                         "left join doctos_ve_det b on b.docto_ve_det_id = ld.docto_ve_det_dest_id "
                         "group by o.tipo_docto, o.folio, x.tipo_docto, x.folio");
}

void comparaVentas(const FotoConvergencia& a, const FotoConvergencia& b, const std::string& na,
                   const std::string& nb, std::string& salida, int& n) {
    compara("documento de ventas", a.ventas, b.ventas, na, nb, salida, n);
    compara("ligas de ventas", a.ligasVentas, b.ligasVentas, na, nb, salida, n);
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
    fotoVentas(tr, f);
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
    comparaVentas(a, b, na, nb, salida, n);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " datos:" << salida;
}

}  // namespace vorlat::test
