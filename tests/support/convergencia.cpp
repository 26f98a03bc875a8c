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

// --- cash movements ---

void fotoCajas(fb::Transaction& tr, FotoConvergencia& f) {
    const std::string llave =
        "c.nombre, substring(cast(m.fecha_hora_creacion as varchar(30)) from 1 for 19)";
    const std::string origen = " from movtos_cajas m join cajas c on c.caja_id = m.caja_id ";
    for (const std::string& sql :
         {"select " + llave + ", m.tipo_movto" + origen,
          "select " + llave + ", 'cajero', j.usuario, 'S'" + origen +
              "join movtos_cajas_cajeros x on x.movto_caja_id = m.movto_caja_id "
              "join cajeros j on j.cajero_id = x.cajero_id",
          "select " + llave + ", 'fondo', p.nombre, cast(x.importe as varchar(40))" + origen +
              "join movtos_cajas_fondo x on x.movto_caja_id = m.movto_caja_id "
              "join formas_cobro p on p.forma_cobro_id = x.forma_cobro_id"})
        for (auto& [k, v] : mapa(tr, sql)) f.cajas[k] = v;
}

// --- deposits ---

void fotoDepositos(fb::Transaction& tr, FotoConvergencia& f) {
    const std::string llave =
        "b.nombre, substring(cast(d.fecha_hora_creacion as varchar(30)) from 1 for 19)";
    const std::string origen =
        " from depositos_cc d join cuentas_bancarias b on b.cuenta_ban_id = d.cuenta_ban_id ";
    for (const std::string& sql :
         {"select " + llave +
              ", cast(d.fecha as varchar(10)) || ' ' || d.aplicado || ' ' || "
              "coalesce(p.nombre, '-')" +
              origen + "left join formas_cobro_cc p on p.forma_cobro_cc_id = d.forma_cobro_cc_id",
          "select " + llave +
              ", n.nombre, c.folio, c.aplicado || ' ' || c.estatus || ' ' || "
              "c.integ_ba" +
              origen +
              "join depositos_cc_det x on x.deposito_cc_id = d.deposito_cc_id "
              "join doctos_cc c on c.docto_cc_id = x.docto_cc_id "
              "join conceptos_cc n on n.concepto_cc_id = c.concepto_cc_id",
          "select " + llave + ", 'banco', cast(sum(a.importe) as varchar(40))" + origen +
              "join doctos_entre_sis l on l.clave_sis_fte = 'CC' and l.clave_sis_dest = 'BA' "
              "and l.docto_fte_id = d.deposito_cc_id "
              "join doctos_ba a on a.docto_ba_id = l.docto_dest_id "
              "group by 1, 2, 3"})
        for (auto& [k, v] : mapa(tr, sql)) f.depositos[k] = v;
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
    fotoCajas(tr, f);
    fotoDepositos(tr, f);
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
    compara("movimiento de caja", a.cajas, b.cajas, na, nb, salida, n);
    compara("depósito", a.depositos, b.depositos, na, nb, salida, n);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << na << " y " << nb << " difieren en " << n << " datos:" << salida;
}

}  // namespace vorlat::test
