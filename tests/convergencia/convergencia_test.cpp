// The convergence check on two fresh substitute company databases: equal
// at birth, told apart by each kind of difference a replication fault
// leaves (stock of an article, a lot or serial, a charge's balance, a
// cancelled charge, the lines of a cancelled inventory document, a cash
// movement's float, a deposit's collection), equal
// again once the other branch does the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "convergencia.h"
#include "empresa_prueba.h"
#include "platform/fb/attachment.h"
#include "platform/fb/transaction.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

// Both databases are opened with the same settings and differ only in path, so a difference
// between two snapshots cannot come from how they were read.
fb::ConnectionParams params(const std::string& ruta) {
    const auto& s = firebirdServer();
    return {ruta, s.user, s.password, "USUARIO_MICROSIP", "UTF8"};
}

// Index 0 is branch A and index 1 is branch B throughout. The databases are static because they
// are created once per suite and shared by its tests, so whatever a test commits is still there
// for the next one.
class ConvergenciaTest : public ::testing::Test {
  protected:
    // A failed creation is kept as text instead of thrown, and the return leaves the remaining
    // connections null. `SetUp` must therefore check `error_` before a test body can use `db_`.
    static void SetUpTestSuite() {
        for (int i = 0; i < 2; ++i) {
            try {
                empresas_[i] = std::make_unique<EmpresaPrueba>(i ? "ConvB" : "ConvA");
            } catch (const std::exception& e) {
                error_ = std::string("no se creó la empresa de prueba: ") + e.what();
                return;
            }
            db_[i] = std::make_unique<fb::Attachment>(params(empresas_[i]->ruta()));
        }
    }
    static void TearDownTestSuite() {
        for (int i = 0; i < 2; ++i) {
            // The connection is closed before the company it is attached to goes away. Resetting a
            // null pointer does nothing, so this also works after a creation that stopped halfway.
            db_[i].reset();
            empresas_[i].reset();
        }
    }
    // A fatal failure in `SetUp` keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(error_.empty()) << error_; }

    // Commits each statement on its own, so the next statement and the next snapshot see it. When
    // `execute` throws, the commit is not reached.
    static void ejecuta(int i, const std::string& sql) {
        fb::Transaction tr(*db_[i]);
        tr.execute(sql);
        tr.commit();
    }
    // Reads the database again at each call, so a snapshot taken before a change cannot stand for
    // the state after it.
    static FotoConvergencia foto(int i) { return fotoConvergencia(*db_[i]); }

    static inline std::unique_ptr<EmpresaPrueba> empresas_[2];
    static inline std::unique_ptr<fb::Attachment> db_[2];
    static inline std::string error_;
};

struct Cambio {
    // Becomes part of the test's name, so it must be unique among the cases and hold only letters,
    // digits or underscores.
    const char* nombre;
    // Run at one branch (committed, one statement each), then at the other.
    std::vector<std::string> sql;
    // What the report must name while only one branch has the change.
    const char* enReporte;
};

// Inherits the shared databases and adds the parameter, so all the cases run on the same pair.
class CambiosTest : public ConvergenciaTest, public ::testing::WithParamInterface<Cambio> {};

// Each change keeps its own document ids and folios, so the cases add up
// on the shared databases in any order.
TEST_P(CambiosTest, UnaSucursalConElCambioDifiereYLasDosConElCambioConvergen) {
    // Every case relies on starting from equal databases. A case that stops before its second half
    // leaves them different, and the cases after it then fail here and not at their own check.
    ASSERT_TRUE(convergen(foto(0), foto(1))) << "las empresas nuevas ya difieren";
    // The change goes to B first, which is why the expected texts give the old value, or a dash,
    // for A and the new one for B.
    for (const auto& s : GetParam().sql) ejecuta(1, s);
    const auto r = convergen(foto(0), foto(1), "A", "B");
    ASSERT_FALSE(r);
    // Looks for a fragment because one change can show up in several places: the serial that
    // leaves, for example, also lowers the stock of its article.
    EXPECT_NE(std::string(r.message()).find(GetParam().enReporte), std::string::npos)
        << r.message();
    // Repeats the same statements at A. The databases must now match again, which shows that the
    // report reacts to the data and not to which branch changed first.
    for (const auto& s : GetParam().sql) ejecuta(0, s);
    EXPECT_TRUE(convergen(foto(0), foto(1)));
}

// A dash means that the branch has no such entry. Other figures follow from the statements: 20
// hammers less 3 leave 17, and a charge of 500 less a payment of 120 leaves 380.00. Statements run
// in list order, so a document comes before its lines and both documents before the link between
// them. Ids need to be unique only within a table: 9050 is both a cash movement and a sales
// document. A new case must leave no net change in article 1 at warehouse 1, or the expected 20
// would depend on the order of the cases.
INSTANTIATE_TEST_SUITE_P(
    Casos, CambiosTest,
    ::testing::Values(
        Cambio{"SalidaDeInventario",
               {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
                "almacen_id) values (9001, 16, 'SD0000901', 'S', 1)",
                "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, "
                "articulo_id, tipo_movto, unidades) values (-1, 9001, 1, 1, 'S', 3)",
                "update doctos_in set aplicado = 'S' where docto_in_id = 9001"},
               "existencia [MARTILLO DE UNA 16 OZ|ALMACEN GENERAL]: A 20.00000, B 17.00000"},
        Cambio{"EntradaEnOtroAlmacen",
               {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
                "almacen_id) values (9002, 15, 'ED0000902', 'E', 2)",
                "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, "
                "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) "
                "values (-1, 9002, 2, 2, 'E', 4, 25, 100)",
                "update doctos_in set aplicado = 'S' where docto_in_id = 9002"},
               "existencia [DESARMADOR PLANO 1/4|ALMACEN NORTE]: A -, B 4.00000"},
        Cambio{"SerieQueSale",
               {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
                "almacen_id) values (9003, 16, 'SD0000903', 'S', 1)",
                "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, "
                "articulo_id, tipo_movto, unidades) values (9003, 9003, 1, 4, 'S', 1)",
                "insert into desglose_en_discretos (desglose_discreto_id, docto_in_det_id, "
                "art_discreto_id, unidades) values (-1, 9003, 1, 1)",
                "update doctos_in set aplicado = 'S' where docto_in_id = 9003"},
               "lote o serie [TALADRO INALAMBRICO 18V|TAL18-0001|ALMACEN GENERAL]: A 1.00000, B -"},
        Cambio{"SalidaCancelada",
               {"insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
                "almacen_id) values (9004, 16, 'SD0000904', 'S', 1)",
                "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, "
                "articulo_id, tipo_movto, unidades) values (-1, 9004, 1, 1, 'S', 2)",
                "update doctos_in set aplicado = 'S' where docto_in_id = 9004",
                "update doctos_in set cancelado = 'S' where docto_in_id = 9004"},
               "partidas canceladas [Salida diversa|SD0000904]: A -, B 1/1"},
        Cambio{"CargoYAbono",
               {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
                "cliente_id) values (9010, 8, 'CD0000910', 'C', 2)",
                "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, "
                "docto_cc_acr_id, tipo_impte, importe) values (-1, 9010, 9010, 'C', 500)",
                "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
                "cliente_id) values (9011, 5, 'C00000911', 'R', 2)",
                "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, "
                "docto_cc_acr_id, tipo_impte, importe) values (-1, 9011, 9010, 'R', 120)"},
               "saldo del cargo [Cargo diverso|CD0000910]: A -, B 380.00"},
        Cambio{"CargoCancelado",
               {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
                "cliente_id) values (9020, 8, 'CD0000920', 'C', 2)",
                "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, "
                "docto_cc_acr_id, tipo_impte, importe) values (-1, 9020, 9020, 'C', 70)",
                "update doctos_cc set cancelado = 'S' where docto_cc_id = 9020"},
               "[Cargo diverso|CD0000920]: A -, B 0.00 (cancelado)"},
        Cambio{"AnticipoUsado",
               {"insert into anticipos_cc (anticipo_cc_id, cliente_id, fecha, folio, importe, "
                "saldo) values (9030, 2, '2026-01-05', 'A00000930', 300, 300)",
                "update anticipos_cc set saldo = 180 where anticipo_cc_id = 9030"},
               "saldo del anticipo [CONSTRUCTORA DEL NORTE SA DE CV|2026-01-05|A00000930]: A -, "
               "B 180.00"},
        Cambio{"FondoDeCaja",
               {"insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, "
                "fecha_hora_creacion) values (9050, 2, 'A', '2026-02-01 08:00:00')",
                "insert into movtos_cajas_fondo (movto_caja_id, forma_cobro_id, importe) values "
                "(9050, 1, 500)"},
               "movimiento de caja [CAJA NORTE|2026-02-01 08:00:00|fondo|Efectivo]: A -, B 500.00"},
        Cambio{"DepositoConSuCobro",
               {"insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
                "cliente_id) values (9061, 5, 'C00000961', 'R', 2)",
                "insert into depositos_cc (deposito_cc_id, cuenta_ban_id, forma_cobro_cc_id, "
                "fecha, aplicado, fecha_hora_creacion) values (9060, 1, 1, '2026-02-02', 'S', "
                "'2026-02-02 10:00:00')",
                "insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) "
                "values (-1, 9060, 9061)"},
               "depósito [CHEQUES PRINCIPAL|2026-02-02 10:00:00|Cobro|C00000961]: A -, B S N N"},
        Cambio{"CotizacionDeVentas",
               {"insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, "
                "importe_neto) values (9040, 'C', 'C00000940', 2, 1, 200)",
                "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
                "posicion) values (-1, 9040, 1, 2, 1)"},
               "documento de ventas [C|C00000940]: A -, B N/N/200.00/1/2.00000"},
        Cambio{"RemisionFacturada",
               {"insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id) "
                "values (9050, 'R', 'R00000950', 2, 1)",
                "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
                "posicion) values (9050, 9050, 1, 1, 1)",
                "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id) "
                "values (9051, 'F', 'F00000951', 2, 1)",
                "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
                "posicion) values (9051, 9051, 1, 1, 1)",
                "insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, "
                "docto_ve_dest_id) values (9050, 9050, 9051)",
                "insert into doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, "
                "docto_ve_det_dest_id) values (9050, 9050, 9051)"},
               "ligas de ventas [R|R00000950|F|F00000951]: A -, B 1>1"}),
    [](const auto& i) { return std::string(i.param.nombre); });

// Works on snapshots filled by hand, so it changes neither database and can use values that no
// case above produces: an entry present on both sides with different amounts.
TEST_F(ConvergenciaTest, ElReporteDaAmbosValoresCuandoDifierenEnLasDos) {
    FotoConvergencia a, b;
    a.existencias["Martillo|ALMACEN GENERAL"] = "17.00000";
    b.existencias["Martillo|ALMACEN GENERAL"] = "20.00000";
    // An equal entry on both sides must stay out of the report. If it were counted, the text below
    // would say 2 instead of 1.
    a.saldos["Factura|F00000001"] = "10.00";
    b.saldos["Factura|F00000001"] = "10.00";
    // The labels given here replace A and B in the report, in the same order as the snapshots.
    const auto r = convergen(a, b, "Norte", "Sur");
    ASSERT_FALSE(r);
    // The fragment begins at the count and runs through the first entry, so it fixes the number of
    // differences, the layout and which value belongs to which branch.
    EXPECT_NE(
        std::string(r.message())
            .find("difieren en 1 datos:\n  existencia [Martillo|ALMACEN GENERAL]: Norte 17.00000, "
                  "Sur 20.00000"),
        std::string::npos)
        << r.message();
}

}  // namespace
}  // namespace vorlat::test
