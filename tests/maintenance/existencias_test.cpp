// The stock recalculation on a real company database: what it writes, what
// it logs for replication, and a run that fails leaving nothing behind.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "base.h"
#include "maintenance/existencias.h"
#include "platform/fb/transaction.h"

namespace vorlat::test {
namespace {

using maintenance::CalculaExistencias;

// Works on one real database shared by the whole suite: SetUpTestSuite creates it once and SetUp
// empties the tables a run reads or writes. Rows committed by one test would otherwise be seen by
// the next, so a test that changes anything else, such as a stored procedure, has to put it back
// itself.
class Existencias : public MantenimientoTest {
  protected:
    static void SetUpTestSuite() {
        empresa_ = std::make_unique<EmpresaReplicacion>("existencias");
        // Counted once for the suite. A first run is expected to write this many rows per
        // warehouse, so a test that adds or removes articles would break the others.
        articulos_ = std::stoi(e().escalar("select count(*) from articulos"));
    }

    // Also called by hand inside the tests that loop over cases, because gtest runs it only once
    // per test. Branch 2 goes in after the delete so that its row cannot meet an older one, and
    // the Sucursal setting is written again because some cases change it.
    void SetUp() override {
        e().ejecuta("delete from exp_existencias");
        e().ejecuta("delete from exp_sync_id");
        e().ejecuta("delete from saldos_in");
        e().ejecuta("delete from exp_sync_sucursales");
        sucursal(2, "A", "'P'", 1);
        empresa_->registro("", "", "Sucursal", "2");
    }

    // tipo: an SQL literal ("'P'", "null").
    static void sucursal(int id, const std::string& estatus, const std::string& tipo, int almacen) {
        // estatus gets its quotes here, while tipo is pasted in as it comes: that is how a caller
        // can store a real null instead of the text 'null'.
        e().ejecuta(
            "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, almacen_id,"
            " tipo) values (" +
            std::to_string(id) + ", 'SUC " + std::to_string(id) + "', '" + estatus + "', " +
            std::to_string(almacen) + ", " + tipo + ")");
    }

    // Amounts are passed as text so that decimals such as 1.25 reach the SQL exactly as written.
    // With no MATCHING clause Firebird looks for the row by primary key, so a second call for the
    // same key replaces the amounts and does not add to them.
    static void movimiento(int articulo, int almacen, const std::string& fecha,
                           const std::string& eu, const std::string& su, const std::string& ec,
                           const std::string& sc) {
        e().ejecuta(
            "update or insert into saldos_in (articulo_id, almacen_id, fecha,"
            " entradas_unidades, salidas_unidades, entradas_costo, salidas_costo) values (" +
            std::to_string(articulo) + ", " + std::to_string(almacen) + ", '" + fecha + "', " + eu +
            ", " + su + ", " + ec + ", " + sc + ")");
    }

    // Clears the captured lines first, so that lineas.todas() afterwards holds the output of this
    // run alone.
    maintenance::ResultadoExistencias corre() {
        lineas.limpia();
        return CalculaExistencias(conexion(), lineas.fn());
    }

    // One count per warehouse the run reports. An empty vector means that no warehouse was
    // handled, which differs from {0}: a warehouse was handled and nothing in it had changed.
    static std::vector<int> cantidades(const maintenance::ResultadoExistencias& r) {
        std::vector<int> v;
        for (const auto& a : r.almacenes) v.push_back(a.cantidad);
        return v;
    }

    // Gives both columns as one text, for example "5.00000|50.00", with the decimals of the column
    // types. A missing row gives "", so it cannot be mistaken for a row of zeros.
    static std::string existencia(int articulo, int sucursal) {
        const auto f =
            e().filas("select existencia, costo from exp_existencias where articulo_id = " +
                      std::to_string(articulo) + " and sucursal_id = " + std::to_string(sucursal));
        return f.empty() ? "" : f[0];
    }

    // Stock rows are logged under table number 1004. The count covers all branches, so tests
    // compare it with an earlier count or start from the emptied log.
    static int registrosLog() {
        return std::stoi(e().escalar("select count(*) from exp_sync_id where tabla_id = 1004"));
    }

    static inline int articulos_ = 0;
};

TEST_F(Existencias, FirstRunWritesEveryArticleOnceAndAnUnchangedRunWritesNothing) {
    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(cantidades(r), std::vector<int>{articulos_});
    EXPECT_EQ(lineas.todas(),
              std::vector<std::string>{"\r\nExistencias actualizadas: " +
                                       std::to_string(articulos_) + " en ALMACEN GENERAL"});
    // Articles without movements get a row of zeros, logged for branch 2 and
    // numbered at commit.
    EXPECT_EQ(existencia(1, 2), "0.00000|0.00");
    // The conditions are counted together: a row without its number, with another branch in id2 or
    // with a d_tipo set would make the total fall short of articulos_.
    EXPECT_EQ(e().escalar("select count(*) from exp_sync_id where tabla_id = 1004 and id2 = 2"
                          " and vorlat_orden > 0 and coalesce(d_tipo, '') = ''"),
              std::to_string(articulos_));

    // The second run finds stored rows equal to what it calculates. The warehouse is still
    // reported, with a count of 0, but it gets no line in the log.
    const auto otra = corre();
    ASSERT_TRUE(otra.correcta) << otra.error;
    EXPECT_EQ(cantidades(otra), std::vector<int>{0});
    EXPECT_TRUE(lineas.todas().empty());
    EXPECT_EQ(registrosLog(), articulos_);
}

TEST_F(Existencias, OnlyAChangeOfUnitsOrValueIsWritten) {
    struct Caso {
        const char* nombre;
        int almacen;
        const char* fecha;
        const char* eu;
        const char* su;
        const char* ec;
        const char* sc;
        // Serves as the expected count of stock rows and of new log rows, since each stock row
        // written must be logged exactly once.
        int escritos;
        const char* guardado;  // article 1 of branch 2 afterwards
    };
    // Stock is entries less exits, for units and for value apart. In "value alone" the units give
    // 3 - 3 = 0 but the value gives 10 - 4 = 6, so the row is written; in "in and out cancel" both
    // differences are 0, equal to the stored row, and nothing is. Branch 2 uses warehouse 1, so a
    // movement in warehouse 2 does not touch it.
    const Caso casos[] = {
        {"units in", 1, "2024-03-01", "5", "0", "50", "0", 1, "5.00000|50.00"},
        {"value alone", 1, "2024-03-01", "3", "3", "10", "4", 1, "0.00000|6.00"},
        {"in and out cancel", 1, "2024-03-01", "2", "2", "7", "7", 0, "0.00000|0.00"},
        {"fractions of a unit", 1, "2024-03-01", "1.25", "0.5", "0", "0", 1, "0.75000|0.00"},
        {"another warehouse", 2, "2024-03-01", "9", "0", "90", "0", 0, "0.00000|0.00"},
        {"before the year 2000", 1, "1999-12-31", "9", "0", "90", "0", 0, "0.00000|0.00"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        SetUp();
        // Lays down the rows of zeros first. Without this run the next one would write every
        // article, and the effect of the single movement could not be told apart.
        ASSERT_TRUE(corre().correcta);
        const int antes = registrosLog();
        movimiento(1, c.almacen, c.fecha, c.eu, c.su, c.ec, c.sc);
        const auto r = corre();
        ASSERT_TRUE(r.correcta) << r.error;
        EXPECT_EQ(cantidades(r), std::vector<int>{c.escritos});
        EXPECT_EQ(registrosLog(), antes + c.escritos);
        EXPECT_EQ(existencia(1, 2), c.guardado);
        EXPECT_EQ(lineas.todas().size(), c.escritos > 0 ? 1u : 0u);
        // Nothing changed since: nothing is written again.
        EXPECT_EQ(cantidades(corre()), std::vector<int>{0});
    }
}

TEST_F(Existencias, AValueWithMoreDecimalsIsRoundedOnceAndNotRewritten) {
    // An ERP whose accumulation procedure reports six decimals: the stored
    // value is the difference rounded once, and it is not written again on
    // the next run.
    auto& db = e();
    // Read before the procedure is altered, as this text is the only way back to it. Firebird
    // keeps here the part after AS, without the parameters, which is why the restoring statement
    // spells them out.
    const std::string original = db.escalar(
        "select rdb$procedure_source from rdb$procedures"
        " where rdb$procedure_name = 'CALC_ACUMS_ARTALM'");
    // Article 1 gets a value of 0.005 - 0.004 = 0.001, which rounds to 0.00. Rounding each amount
    // first would give 0.01 - 0.00 = 0.01, so the expected 0.00 proves that only the difference is
    // rounded.
    db.ejecuta(
        "alter procedure calc_acums_artalm (v_articulo_id integer, v_almacen_id integer,"
        " v_fecha_ini date, v_fecha_fin date) returns (entradas_unidades numeric(18,6),"
        " salidas_unidades numeric(18,6), entradas_costo numeric(18,6),"
        " salidas_costo numeric(18,6)) as begin"
        " entradas_unidades = iif(v_articulo_id = 1, 1.000004, 0); salidas_unidades = 0;"
        " entradas_costo = iif(v_articulo_id = 1, 0.005, 0);"
        " salidas_costo = iif(v_articulo_id = 1, 0.004, 0); suspend; end");
    // Both runs finish and the procedure is restored before anything is asserted: a failed ASSERT
    // leaves the test at once, and the altered procedure would stay for the tests that follow.
    const auto r = corre();
    const auto otra = corre();
    db.ejecuta(
        "alter procedure calc_acums_artalm (v_articulo_id integer, v_almacen_id integer,"
        " v_fecha_ini date, v_fecha_fin date) returns (entradas_unidades numeric(18,5),"
        " salidas_unidades numeric(18,5), entradas_costo numeric(18,2),"
        " salidas_costo numeric(18,2)) as " +
        original);
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(existencia(1, 2), "1.00000|0.00");
    ASSERT_TRUE(otra.correcta) << otra.error;
    // Compared unrounded, 1.000004 would differ from the stored 1.00000 on every run, and the row
    // would be written and replicated each time.
    EXPECT_EQ(cantidades(otra), std::vector<int>{0});
}

TEST_F(Existencias, UntypedBranchesFallBackToTheOwnBranchWhenItIsActive) {
    struct Caso {
        const char* nombre;
        const char* estatus;
        const char* tipo;
        const char* ajuste;  // the "Sucursal" setting
        std::vector<int> filas;
    };
    // The fallback needs three things at once: a branch without tipo, status A, and a setting that
    // names that branch once its blanks are trimmed. An empty filas means that no warehouse is
    // handled at all, yet the run still counts as correct.
    const std::vector<Caso> casos = {
        {"untyped, active, own branch set", "A", "null", "2", {articulos_}},
        {"own branch with blanks", "A", "null", " 2 ", {articulos_}},
        {"untyped, own branch inactive", "C", "null", "2", {}},
        {"untyped, no own branch", "A", "null", "", {}},
        {"own branch set to another", "A", "null", "7", {}},
        {"typed but inactive: nothing", "B", "'P'", "2", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        SetUp();
        // SetUp has just inserted branch 2 with a type; it has to go before the case's own branch
        // 2 is inserted.
        e().ejecuta("delete from exp_sync_sucursales");
        sucursal(2, c.estatus, c.tipo, 1);
        empresa_->registro("", "", "Sucursal", c.ajuste);
        const auto r = corre();
        ASSERT_TRUE(r.correcta) << r.error;
        EXPECT_EQ(cantidades(r), c.filas);
        EXPECT_EQ(registrosLog(), c.filas.empty() ? 0 : c.filas[0]);
    }
}

TEST_F(Existencias, TwoLocalBranchesReportEachWarehouseOnlyWhenItChanged) {
    // Status C is enough for a branch that has a type, although an untyped branch with the same
    // status does not get the fallback.
    sucursal(3, "C", "'L'", 2);
    sucursal(4, "A", "'S'", 3);  // another kind of branch: not kept here
    auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    std::vector<std::string> l = lineas.todas();
    // Sorted because the order in which the warehouses are handled is not part of what is tested.
    std::sort(l.begin(), l.end());
    const std::string n = std::to_string(articulos_);
    EXPECT_EQ(
        l, (std::vector<std::string>{"\r\nExistencias actualizadas: " + n + " en ALMACEN GENERAL",
                                     "\r\nExistencias actualizadas: " + n + " en ALMACEN NORTE"}));
    // Warehouse 2 belongs to branch 3, so article 2 changes there alone: 4 - 1 = 3 units and 40 -
    // 10 = 30 of value. Warehouse 1 has no change and therefore no line.
    movimiento(2, 2, "2024-05-05", "4", "1", "40", "10");
    r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(lineas.todas(),
              std::vector<std::string>{"\r\nExistencias actualizadas: 1 en ALMACEN NORTE"});
    EXPECT_EQ(existencia(2, 3), "3.00000|30.00");
    EXPECT_EQ(existencia(2, 2), "0.00000|0.00");
    EXPECT_EQ(e().escalar("select count(*) from exp_existencias where sucursal_id = 4"), "0");
}

TEST_F(Existencias, ALockHeldByAnotherAttachmentRollsTheWholeRunBack) {
    ASSERT_TRUE(corre().correcta);
    // Article 1's stored row is stale and article 2 has moved: both must be
    // written, but another attachment holds article 1's row.
    e().ejecuta("update exp_existencias set existencia = 999 where articulo_id = 1");
    movimiento(2, 1, "2024-05-05", "4", "0", "40", "0");
    // Taken after the preparations, so that whatever they may have added to the log is not blamed
    // on the failed run.
    const int antes = registrosLog();
    const std::string stock2 = existencia(2, 2);

    fb::Attachment otra(e().admin());
    fb::Transaction t(otra);
    // Assigning a column to itself changes no value but creates an uncommitted version of the row,
    // which is enough to make another transaction's update of it fail.
    t.execute("update exp_existencias set f_actualiza = f_actualiza where articulo_id = 1");
    const auto r = corre();
    EXPECT_FALSE(r.correcta);
    // ASSERT and not EXPECT, since the checks below index the first line.
    ASSERT_EQ(lineas.todas().size(), 1u);
    EXPECT_EQ(lineas.todas()[0].rfind("Error al calcular las existencias: ", 0), 0u)
        << lineas.todas()[0];
    // The database's own words follow (an update conflict, here).
    EXPECT_NE(lineas.todas()[0].find("update conflicts"), std::string::npos) << lineas.todas()[0];
    EXPECT_EQ(registrosLog(), antes);
    // Article 2 was not locked. Its unchanged stock shows that the run is one transaction: a
    // conflict on one row undoes the others too.
    EXPECT_EQ(existencia(2, 2), stock2);
    EXPECT_EQ(existencia(1, 2), "999.00000|0.00");

    // Released: the next run writes both.
    t.rollback();
    const auto despues = corre();
    ASSERT_TRUE(despues.correcta) << despues.error;
    // Article 1 goes from 999 back to the calculated 0, and article 2 from 0 to 4.
    EXPECT_EQ(cantidades(despues), std::vector<int>{2});
    EXPECT_EQ(existencia(1, 2), "0.00000|0.00");
    EXPECT_EQ(existencia(2, 2), "4.00000|40.00");
}

TEST_F(Existencias, ARunBesideASessionWritingTheLogCommitsAndBothAreNumbered) {
    // A session of the replication account saving received stock of another
    // branch, its transaction still open while the recalculation runs.
    fb::Attachment sesion(fb::ConnectionParams{
        e().ruta(), "EXP_SYNC_USER", passwordReplicacionPrueba(), "USUARIO_MICROSIP", "ISO8859_1"});
    fb::Transaction t(sesion);
    t.execute(
        "insert into exp_existencias (articulo_id, sucursal_id, existencia, costo)"
        " values (1, 9, 12, 120)");
    t.execute("insert into exp_sync_id (tabla_id, id, id2) values (1004, 1, 9)");
    // Runs and commits while t still holds its uncommitted rows; t commits only afterwards. The
    // two writers of the log therefore overlap, which is where a number could be repeated or
    // skipped.
    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(cantidades(r), std::vector<int>{articulos_});
    t.commit();
    // Every log row numbered once, without gaps between them.
    const auto f = e().filas(
        "select count(*), count(distinct vorlat_orden), max(vorlat_orden) - min(vorlat_orden) + 1"
        " from exp_sync_id where vorlat_orden > 0");
    // One log row per article from the run plus the one of the session. The three figures agree
    // only without repeats or gaps: 5, 6, 7 gives 3, 3 and 7 - 5 + 1 = 3, while 5, 6, 8 would give
    // 4 as the last.
    const std::string n = std::to_string(articulos_ + 1);
    EXPECT_EQ(f, std::vector<std::string>{n + "|" + n + "|" + n});
    EXPECT_EQ(existencia(1, 9), "12.00000|120.00");
}

TEST_F(Existencias, WithoutADatabaseTheRunLogsWhyAndEnds) {
    lineas.limpia();
    // The function that supplies the connection data throws. The run must catch it, log its text
    // after "<> " and return normally.
    const auto r = CalculaExistencias(
        []() -> engine::DatosConexion { throw std::runtime_error("Falta configurar la empresa"); },
        lineas.fn());
    EXPECT_FALSE(r.conectada);
    EXPECT_EQ(lineas.todas(), std::vector<std::string>{"<> Falta configurar la empresa"});

    lineas.limpia();
    engine::DatosConexion d = empresa_->conexion();
    d.password = settings::Secreto("no-es-la-clave");
    // Here the data are supplied but the connection itself fails. Only the first line is compared,
    // and the empty log table shows that nothing was written.
    const auto r2 = CalculaExistencias([d] { return d; }, lineas.fn());
    EXPECT_FALSE(r2.conectada);
    ASSERT_FALSE(lineas.todas().empty());
    EXPECT_EQ(lineas.todas()[0], "<> Error al conectar a la base de datos: \r\n" + d.baseDatos);
    EXPECT_EQ(registrosLog(), 0);
}

}  // namespace
}  // namespace vorlat::test
