// Inventory documents and physical counts between branches: the stock of
// every article and warehouse ends where the origin left it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "refserver/almacen.h"

namespace vorlat::e2e {
namespace {

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

struct Ajustes {
    explicit Ajustes(std::vector<std::string> a) { red().ajustesRelay(std::move(a)); }
    ~Ajustes() { red().ajustesRelay({}); }
};

struct Linea {
    int articulo;
    const char* unidades;
    const char* costo;
};

// A document as a Microsip user makes it: header and lines unapplied, then
// applied. Concepts 15 "Entrada diversa", 16 "Salida diversa"; warehouse 1.
std::string documento(Sucursal& s, int concepto, const std::string& folio,
                      const std::vector<Linea>& lineas) {
    const bool entrada = concepto == 15;
    s.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + (entrada ? "E" : "S") + "', 1)");
    const std::string id =
        s.escalar("select docto_in_id from doctos_in where folio = " + literal(folio) +
                  " and concepto_in_id = " + std::to_string(concepto));
    for (const auto& l : lineas)
        s.ejecuta(
            "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
            "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
            id + ", 1, " + std::to_string(concepto) + ", " + std::to_string(l.articulo) + ", '" +
            (entrada ? "E" : "S") + "', " + l.unidades + ", " + l.costo + ", " + l.unidades +
            " * " + l.costo + ")");
    s.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + id);
    return id;
}

std::string existencia(Sucursal& s, int articulo) {
    return s.escalar(
        "select cast(sum(entradas_unidades - salidas_unidades) as numeric(18,2)) from saldos_in "
        "where almacen_id = 1 and articulo_id = " +
        std::to_string(articulo));
}

struct CasoIN {
    const char* nombre;
    bool recalcula;
    const char* costoSalida;  // the received exit line's unit cost at B
};

class InventariosES : public ::testing::TestWithParam<CasoIN> {};

TEST_P(InventariosES, EntradasYSalidasMuevenLaExistenciaEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Ajustes aj({std::string("RecalcSalidasIN:") + (GetParam().recalcula ? "S" : "N")});
    const std::string sufijo = GetParam().recalcula ? "1" : "2";
    const std::string antes = existencia(b, 1);
    documento(a, 15, "ED00006" + sufijo + "1", {{2, "5", "30"}, {3, "100", "1.4"}});
    const std::string salida = documento(a, 16, "SD00006" + sufijo + "1", {{1, "3", "0"}});
    // The exit's cost as the origin sent it, unlike this company's average
    // (80): kept by the system's own application, recalculated by Microsip's.
    a.ejecutaSinRegistro(
        "update doctos_in_det set costo_unitario = 99, costo_total = 297 where docto_in_id = " +
        salida);
    ASSERT_TRUE(replicaAaB());
    EXPECT_NE(existencia(b, 1), antes);
    EXPECT_EQ(existencia(b, 1), existencia(a, 1));
    EXPECT_TRUE(convergenAyB());
    EXPECT_EQ(b.escalar("select cast(l.costo_unitario as numeric(18,2)) from doctos_in_det l "
                        "join doctos_in d on d.docto_in_id = l.docto_in_id where d.folio = "
                        "'SD00006" +
                        sufijo + "1'"),
              GetParam().costoSalida);
}

INSTANTIATE_TEST_SUITE_P(Casos, InventariosES,
                         ::testing::Values(CasoIN{"ConRecalculo", true, "80.00"},
                                           CasoIN{"SinRecalculo", false, "99.00"}),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(Inventarios, CancelarYEliminarUnDocumentoDevuelveLaExistencia) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = documento(a, 16, "SD0000630", {{2, "4", "0"}});
    ASSERT_TRUE(replicaAaB());
    ASSERT_TRUE(convergenAyB());
    a.ejecuta("update doctos_in set cancelado = 'S' where docto_in_id = " + id);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select min(l.cancelado) from doctos_in_det l join doctos_in d on "
                        "d.docto_in_id = l.docto_in_id where d.folio = 'SD0000630'"),
              "S");
    EXPECT_TRUE(convergenAyB());
}

TEST(Inventarios, UnaTomaAplicadaEnAYEntregadaComoRDejaLasUnidadesContadasEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    ASSERT_TRUE(replicaAaB());
    // B's stock of the screws differs from A's before the count: 7 went
    // missing at B without a trace (nothing to send).
    b.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 16, 'SD0000640', 'S', 1)");
    const std::string merma =
        b.escalar("select docto_in_id from doctos_in where folio = 'SD0000640'");
    b.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades) values (-1, " +
        merma + ", 1, 16, 3, 'S', 7)");
    b.ejecutaSinRegistro("update doctos_in set aplicado = 'S' where docto_in_id = " + merma);
    const std::string tornillosA = existencia(a, 3), tornillosB = existencia(b, 3);
    ASSERT_NE(tornillosA, tornillosB);

    // A counts 900 screws and 43 screwdrivers; its adjustments (made by
    // the ERP when the count is applied) stay at A.
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, "
        "'F00000641', 1, 'N')");
    const std::string cuenta =
        a.escalar("select docto_invfis_id from doctos_invfis where folio = 'F00000641'");
    for (const auto& [art, unid] : {std::pair{3, "900"}, {2, "43"}})
        a.ejecuta(
            "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
            "unidades) values (-1, " +
            cuenta + ", " + std::to_string(art) + ", " + unid + ")");
    const std::string antesTornillos = existencia(a, 3), antesDesarmadores = existencia(a, 2);
    a.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id, sistema_origen) values (-1, 11, 'IF0000641', 'E', 1, 'IF')");
    const std::string ajuste =
        a.escalar("select docto_in_id from doctos_in where folio = 'IF0000641'");
    a.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        ajuste + ", 1, 11, 2, 'E', 43 - " + antesDesarmadores + ", 27.5, 0)");
    a.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        ajuste + ", 1, 11, 3, 'S', " + antesTornillos + " - 900, 1.5, 0)");
    a.ejecutaSinRegistro("update doctos_in set aplicado = 'S' where docto_in_id = " + ajuste);
    a.ejecuta("update doctos_invfis set aplicado = 'S', docto_in_id_ent = " + ajuste +
              " where docto_invfis_id = " + cuenta);
    ASSERT_EQ(existencia(a, 3), "900.00");
    ASSERT_EQ(existencia(a, 2), "43.00");

    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    red().almacen().entregaComo(b.id(), 1013, a.id(), cuenta, "R");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enTranscripcion("TINV_CTO [" + cuenta + "]")) << sb.transcripcion;
    EXPECT_TRUE(sb.enLog("Aplicando la toma de inventario")) << sb.log;
    EXPECT_EQ(existencia(b, 3), "900.00") << sb.log;
    EXPECT_EQ(existencia(b, 2), "43.00") << sb.log;
    // Valued with A's cost of the screwdrivers, under the adjustment concept.
    EXPECT_EQ(b.escalar("select cast(l.costo_unitario as numeric(18,2)) from doctos_in_det l "
                        "join doctos_in d on d.docto_in_id = l.docto_in_id where "
                        "d.sistema_origen = 'IF' and d.concepto_in_id = 11 and l.articulo_id = 2 "
                        "and l.tipo_movto = 'E'"),
              "27.50");
    EXPECT_TRUE(convergenAyB());

    // Delivered again: reported as applied, nothing moves.
    red().almacen().entregaComo(b.id(), 1013, a.id(), cuenta, "R");
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_TRUE(otra.enLog("La toma de inventarios ya está aplicada")) << otra.log;
    EXPECT_EQ(existencia(b, 3), "900.00");
}

}  // namespace
}  // namespace vorlat::e2e
