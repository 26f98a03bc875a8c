// A day of ordinary work at two branches: counter sales and returns,
// receivables charges and payments taken at both, inventory entries, exits
// and a cancellation, a physical count. Run twice with the sessions in
// different orders: the branches end equal and every row is confirmed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "refserver/almacen.h"

namespace vorlat::e2e {
namespace {

const char* const kMartillo = "MARTILLO DE UNA 16 OZ";
const char* const kDesarmador = "DESARMADOR PLANO 1/4";

std::string articulo(const std::string& nombre) {
    return "(select articulo_id from articulos where nombre = " + literal(nombre) + ")";
}

// A counter sale ("V") or return ("D") of one line, with or without a
// cash payment, applied as the cashier would.
std::string ventaPV(Sucursal& s, const std::string& tipo, const std::string& folio,
                    const std::string& art, int unidades, int cliente, bool contado) {
    const std::string neto = std::to_string(unidades * 100);
    const std::string iva = std::to_string(unidades * 16);
    s.ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, "
        "almacen_id, importe_neto, total_impuestos) values (-1, 1, " +
        literal(tipo) + ", " + literal(folio) + ", 1, " + std::to_string(cliente) + ", 1, " + neto +
        ", " + iva + ")");
    const std::string id =
        s.escalar("select docto_pv_id from doctos_pv where tipo_docto = " + literal(tipo) +
                  " and folio = " + literal(folio));
    s.ejecuta(
        "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", " + articulo(art) + ", " + std::to_string(unidades) + ", 100, " + neto + ", 1)");
    if (contado)
        s.ejecuta(
            "insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, "
            "forma_cobro_id, importe) values (-1, " +
            id + ", 'C', (select forma_cobro_id from formas_cobro where nombre = 'Efectivo'), " +
            std::to_string(unidades * 116) + ")");
    return id;
}

void aplicaPV(Sucursal& s, const std::string& tipo, const std::string& id) {
    s.ejecuta(std::string("execute procedure ") +
              (tipo == "D" ? "aplica_devvta_pv " : "aplica_vta_pv ") + id + ", 'S', 'P', 'S', 1");
}

std::string idCC(Sucursal& s, int concepto, const std::string& folio) {
    return s.escalar("select docto_cc_id from doctos_cc where concepto_cc_id = " +
                     std::to_string(concepto) + " and folio = " + literal(folio));
}

// A receivables document of client 2 with one amount: a charge (concept 8)
// or a payment (concept 5) on the charge `cargo`.
void documentoCC(Sucursal& s, int concepto, const std::string& folio, const std::string& importe,
                 const std::string& cargo = {}) {
    const bool esCargo = cargo.empty();
    s.ejecuta(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, aplicado) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + (esCargo ? "C" : "R") +
        "', 2, 'N')");
    const std::string id = idCC(s, concepto, folio);
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + (esCargo ? id : idCC(s, 8, cargo)) + ", '" + (esCargo ? "C" : "R") + "', " +
        importe + ")");
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + id);
}

// An inventory entry (15) or exit (16) of one line in warehouse 1.
std::string documentoIN(Sucursal& s, int concepto, const std::string& folio, int art,
                        int unidades) {
    const bool entrada = concepto == 15;
    s.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + (entrada ? "E" : "S") + "', 1)");
    const std::string id =
        s.escalar("select docto_in_id from doctos_in where folio = " + literal(folio) +
                  " and concepto_in_id = " + std::to_string(concepto));
    s.ejecuta(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        id + ", 1, " + std::to_string(concepto) + ", " + std::to_string(art) + ", '" +
        (entrada ? "E" : "S") + "', " + std::to_string(unidades) + ", 2, " +
        std::to_string(unidades * 2) + ")");
    s.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + id);
    return id;
}

class Mixta : public ::testing::TestWithParam<bool> {};

TEST_P(Mixta, LasSucursalesTerminanIgualesYTodoConfirmado) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const bool primeroA = GetParam();
    const std::string n = primeroA ? "1" : "2";
    const auto folio = [&](const std::string& serie, int k) {
        const std::string num = n + std::to_string(100 + k);
        return serie + std::string(9 - serie.size() - num.size(), '0') + num;
    };
    const auto sesiones = [&](int rondas) {
        for (int i = 0; i < rondas; ++i)
            for (Sucursal* s :
                 primeroA ? std::vector<Sucursal*>{&a, &b} : std::vector<Sucursal*>{&b, &a}) {
                const Sesion r = red().sesion(*s);
                if (!sesionNormal(r)) return ::testing::AssertionFailure() << r.log;
            }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(sesiones(1));

    // Sales and returns at both branches; a credit sale and its return
    // travel together.
    const std::string vA = ventaPV(a, "V", folio("M", 1), kMartillo, 3, 3, false);
    aplicaPV(a, "V", vA);
    const std::string dA = ventaPV(a, "D", folio("M", 2), kMartillo, 1, 3, false);
    a.ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
        "values (-1, " +
        vA + ", " + dA + ")");
    aplicaPV(a, "D", dA);
    aplicaPV(b, "V", ventaPV(b, "V", folio("N", 3), kDesarmador, 2, 2, true));
    // Receivables: a charge at A, payments at both.
    documentoCC(a, 8, folio("CM", 4), "1000");
    // Inventory: an entry at B, an exit at A.
    documentoIN(b, 15, folio("EM", 5), 3, 10);
    const std::string salida = documentoIN(a, 16, folio("SM", 6), 3, 3);
    // Until each branch has had a session after the other's.
    ASSERT_TRUE(sesiones(2));

    documentoCC(b, 5, folio("CB", 7), "300", folio("CM", 4));
    documentoCC(a, 5, folio("CA", 8), "200", folio("CM", 4));
    a.ejecuta("update doctos_in set cancelado = 'S' where docto_in_id = " + salida);
    aplicaPV(b, "V", ventaPV(b, "V", folio("N", 9), kMartillo, 1, 3, false));
    // A count at A of exactly what it has.
    const std::string tornillos = a.escalar(
        "select cast(sum(entradas_unidades - salidas_unidades) as numeric(18,2)) "
        "from saldos_in where almacen_id = 1 and articulo_id = 3");
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, " +
        literal(folio("F", 10)) + ", 1, 'N')");
    const std::string cuenta = a.escalar(
        "select docto_invfis_id from doctos_invfis where folio = " + literal(folio("F", 10)));
    a.ejecuta(
        "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
        "unidades) values (-1, " +
        cuenta + ", 3, " + tornillos + ")");
    a.ejecuta("update doctos_invfis set aplicado = 'S' where docto_invfis_id = " + cuenta);
    ASSERT_TRUE(sesiones(2));

    EXPECT_TRUE(test::convergen(test::fotoConvergencia(a.db()), test::fotoConvergencia(b.db())));
    EXPECT_EQ(b.escalar("select count(*) from doctos_pv where folio in (" + literal(folio("M", 1)) +
                        ", " + literal(folio("M", 2)) + ") and aplicado = 'S'"),
              "2");
    EXPECT_EQ(a.escalar("select count(*) from doctos_pv where folio in (" + literal(folio("N", 3)) +
                        ", " + literal(folio("N", 9)) + ") and aplicado = 'S'"),
              "2");
    // Every row of every branch confirmed: the relay has nothing left for
    // either.
    for (Sucursal* s : {&a, &b})
        for (int tabla : {1005, 1012, 1013, 1015})
            EXPECT_TRUE(red()
                            .almacen()
                            .respuesta(s->id(), tabla, red().almacen().maxSrv(tabla), 100)
                            .filas.empty())
                << s->letra() << " " << tabla;
}

INSTANTIATE_TEST_SUITE_P(Casos, Mixta, ::testing::Values(true, false), [](const auto& i) {
    return std::string(i.param ? "APrimero" : "BPrimero");
});

}  // namespace
}  // namespace vorlat::e2e
