// The configuration window's database work on one prepared substitute
// company database: switching the replication triggers (and rolling back
// when another attachment holds one), writing the series into the ERP's
// folio tables, the branch choice, the settings save and the ERP version.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "empresa_prueba.h"
#include "platform/fb/transaction.h"
#include "setup/arbol_replicacion.h"
#include "setup/configuracion.h"
#include "setup/series.h"
#include "setup/sucursales.h"
#include "shell/settings/registro.h"
#include "test_env.h"

namespace vorlat::setup {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// All tests share one prepared database, so a test that adds a table, branches or a version has to
// undo whatever would change the outcome of another.
class ConfiguracionDBTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        empresa_ = new test::EmpresaPrueba("configuracion", test::Plantilla::Preparada);
    }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }
    test::EmpresaPrueba& e() { return *empresa_; }
    std::string activo(const std::string& trigger) {
        // Firebird marks an active trigger with 0 or NULL in this column, hence the coalesce.
        return e().escalar(
                   "select coalesce(rdb$trigger_inactive, 0) from rdb$triggers"
                   " where rdb$trigger_name = '" +
                   trigger + "'") == "0"
                   ? "activo"
                   : "inactivo";
    }
    static test::EmpresaPrueba* empresa_;
};

test::EmpresaPrueba* ConfiguracionDBTest::empresa_ = nullptr;

size_t filaDe(const TArbolReplicacion& a, const std::string& tabla) {
    for (size_t i = 0; i < a.filas().size(); ++i)
        if (a.filas()[i].Tabla == tabla) return i;
    // Records the failure but does not stop the test; row 0 is returned just so that the caller
    // has an index to go on with.
    ADD_FAILURE() << "no row for " << tabla;
    return 0;
}

TEST_F(ConfiguracionDBTest, SavingTheReplicationSwitchesTheTriggersInOneTransaction) {
    TArbolReplicacion a;
    a.carga(leeTriggersReplicacion(e().db()));
    // Guards against an empty or partial load, which would make the row lookups below meaningless.
    ASSERT_GT(a.filas().size(), 50u);
    // A fresh database has every replication trigger inactive.
    EXPECT_FALSE(a.nodo(TArbolReplicacion::kCatalogos).checked);
    const size_t articulos = filaDe(a, "articulos");
    const size_t clientes = filaDe(a, "clientes");
    const std::string trArticulos = a.triggers(a.filas()[articulos].ID).front();
    const std::string trClientes = a.triggers(a.filas()[clientes].ID).front();

    a.cambiaActivo(articulos, true);
    a.cambiaActivo(clientes, true);
    {
        // Another attachment changes the clients' trigger and does not commit.
        fb::Attachment otra(e().admin());
        fb::Transaction tr(otra, fb::TransactionOptions::update());
        // The uncommitted change keeps the trigger's metadata locked, so the save below must fail
        // when it reaches it. The quotes keep the name exactly as stored.
        tr.execute("ALTER TRIGGER \"" + trClientes + "\" INACTIVE");
        EXPECT_THROW(guardaReplicacion(e().db(), a), fb::Error);
        tr.rollback();
    }
    // Nothing was switched and the changes are still pending.
    EXPECT_EQ(activo(trArticulos), "inactivo");
    EXPECT_EQ(activo(trClientes), "inactivo");
    // The edits stay pending after a failure, so the same save can be repeated without marking
    // anything again.
    EXPECT_TRUE(a.hayCambios());

    // The return value tells whether anything was switched; the repeated save below gives false.
    EXPECT_TRUE(guardaReplicacion(e().db(), a));
    EXPECT_FALSE(a.hayCambios());
    for (const std::string& t : a.triggers(a.filas()[articulos].ID)) EXPECT_EQ(activo(t), "activo");
    EXPECT_EQ(activo(trClientes), "activo");
    // Loads into a second tree, so the check rests on the database and not on the state kept in a.
    TArbolReplicacion leido;
    leido.carga(leeTriggersReplicacion(e().db()));
    EXPECT_TRUE(leido.filas()[filaDe(leido, "articulos")].Modificada);

    // Saving again without changes switches nothing.
    EXPECT_FALSE(guardaReplicacion(e().db(), a));
    // Unchecking the catalogue node reaches the rows below it, so the articles' trigger goes off
    // without being named.
    a.marcaNodo(TArbolReplicacion::kCatalogos, false);
    EXPECT_TRUE(guardaReplicacion(e().db(), a));
    EXPECT_EQ(activo(trArticulos), "inactivo");
}

TEST_F(ConfiguracionDBTest, SeriesAreWrittenToTheFolioTables) {
    SeriesEmpresa s = cargaSeries(e().db());
    EXPECT_FALSE(s.usarFoliosConceptos);
    ASSERT_EQ(s.cajas.size(), 3u);
    EXPECT_EQ(s.numeroCajas, 3);
    ASSERT_FALSE(s.inventarios.empty());
    // Added without a series, to show that the general series also fills a document type that had
    // none.
    s.compras.push_back({0, 'C', "Compra", "", "", ""});
    // One letter is enough for the whole company. Registers may not share a series, so the three
    // get M, N and O, while inventories and purchases take M itself.
    ASSERT_EQ(aplicaSerieGeneral(s, "M", Modulos{}), std::nullopt);
    const ErrorSeries r = guardaSeries(e().db(), s, Modulos{});
    ASSERT_EQ(r.donde, ErrorSeries::Donde::Ninguno) << r.mensaje;
    EXPECT_THAT(e().filas("select caja_id, tipo_docto, serie, consecutivo from folios_cajas"
                          " order by caja_id"),
                ElementsAre("1|V|M|1", "2|V|N|1", "3|V|O|1"));
    // The next folio is the series followed by a number of eight digits, "M00000001"; the final S
    // is the folio_autom column joined on by the query.
    EXPECT_EQ(e().escalar("select sig_folio || folio_autom from conceptos_in where"
                          " concepto_in_id = 11"),
              "M00000001S");
    EXPECT_EQ(e().escalar("select serie from folios_compras where tipo_docto = 'C'"), "M");
    EXPECT_EQ(e().escalar("select valor from registry where nombre = 'SIG_FOLIO_INVFIS'"),
              "M00000001");
    EXPECT_EQ(e().escalar("select valor from registry where nombre = 'FOLIO_AUTOM_INVFIS'"), "S");

    // A repeated register series stops the save before anything is written.
    SeriesEmpresa t = cargaSeries(e().db());
    // The first register already holds M from the save above, so this makes a duplicate.
    t.cajas[1].serie = "M";
    // A valid change made along with the bad one. Finding no folio with Q proves that the check
    // runs before the first write.
    t.inventarios[0].serie = "Q";
    EXPECT_EQ(guardaSeries(e().db(), t, Modulos{}).donde, ErrorSeries::Donde::Cajas);
    EXPECT_EQ(e().escalar("select count(*) from conceptos_in where sig_folio starting with 'Q'"),
              "0");
}

TEST_F(ConfiguracionDBTest, SeriesPerBranchWithFoliosConceptos) {
    // Creating this table is what changes the mode: the test above loaded the same database
    // without it and got usarFoliosConceptos false.
    e().ejecuta(
        "create table folios_conceptos (sistema char(2), concepto_id integer, sucursal_id integer,"
        " serie varchar(3), consecutivo integer)");
    // The branch that is not the main one gets the lower id, so choosing 902 cannot come from
    // taking the first id.
    e().ejecuta(
        "insert into sucursales (sucursal_id, nombre, es_matriz) values (901, 'ZETA', 'N')");
    e().ejecuta(
        "insert into sucursales (sucursal_id, nombre, es_matriz) values (902, 'ALFA', 'S')");
    // The same concept has a row in both branches with different numbers, so reading the wrong
    // branch would show A and 4 in place of B and 7.
    e().ejecuta("insert into folios_conceptos values ('IN', 11, 901, 'A', 4)");
    e().ejecuta("insert into folios_conceptos values ('IN', 11, 902, 'B', 7)");
    SeriesEmpresa s = cargaSeries(e().db());
    EXPECT_TRUE(s.usarFoliosConceptos);
    EXPECT_EQ(s.sucursalAS, 902);  // the main branch
    ASSERT_EQ(s.inventarios.size(), 1u);
    EXPECT_EQ(s.inventarios[0].serie, "B");
    EXPECT_EQ(s.inventarios[0].consecutivo, "7");
    // Typed in lower case and expected in the table as K.
    s.inventarios[0].serie = "k";
    Modulos soloInventarios{true, false, false, false, false, false};
    s.folioInvFis.clear();
    ASSERT_EQ(guardaSeries(e().db(), s, soloInventarios).donde, ErrorSeries::Donde::Ninguno);
    // Branch 901 keeps its A: saving touches the rows of the selected branch alone.
    EXPECT_THAT(e().filas("select sucursal_id, serie from folios_conceptos order by sucursal_id"),
                ElementsAre("901|A", "902|K"));
    // An attachment opened after the preparation (as every one is but the
    // preparing one) cannot drop a table it has used: "object in use".
    e().db().reconnect();
    // The table must not outlive this test, because its presence makes cargaSeries work per
    // branch.
    e().ejecuta("drop table folios_conceptos");
}

TEST_F(ConfiguracionDBTest, TheChosenBranchBecomesThePrincipalOne) {
    // The table starts with 7 as the principal branch, so the choice of 8 has to demote one row as
    // well as promote another.
    e().ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (7, 'Siete', 'P')");
    e().ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, tipo) values (8, 'Ocho', 'N')");
    // Rows are filled by position further down, so the order of these fields matters: 0 is the id,
    // 1 the name and 4 the type.
    memtable::MemTable ds("mSucursales");
    ds.addField("SUCURSAL_ID", memtable::FieldType::Integer);
    ds.addField("NOMBRE", memtable::FieldType::String, 50);
    ds.addField("ESTATUS", memtable::FieldType::String, 1);
    ds.addField("FECHA_ALTA", memtable::FieldType::Timestamp);
    ds.addField("TIPO", memtable::FieldType::String, 1);
    ds.open();
    for (auto [id, nombre, tipo] :
         {std::tuple{7, "Siete", "N"}, {8, "Ocho", "N"}, {9, "Nueve", "L"}}) {
        ds.append();
        ds.field(0).setAsInt64(id);
        ds.field(1).setAsString(nombre);
        ds.field(4).setAsString(tipo);
        ds.post();
    }
    // Three branches go in and two come out: 9, of type L, is not offered.
    const auto ofrecidas = sucursalesOfrecidas(ds);
    ASSERT_EQ(ofrecidas.size(), 2u);
    EXPECT_EQ(ofrecidas[1].clave, 8);
    EXPECT_EQ(ofrecidas[1].nombre, "Ocho");

    const auto almacenes = leeAlmacenes(e().db());
    ASSERT_FALSE(almacenes.empty());
    // almacenPredeterminado gives a position in the list, not an id, so it has to be looked up
    // before it is stored.
    const int alm = almacenes[static_cast<size_t>(almacenPredeterminado(almacenes))].id;
    guardaSucursalLocal(e().db(), 8, alm);
    // Branch 7 falls from P to N and 8 takes P with the warehouse. The 0 for branch 7 is a NULL
    // turned into a number by the coalesce.
    EXPECT_THAT(
        e().filas("select sucursal_id, tipo, coalesce(almacen_id, 0) from exp_sync_sucursales"
                  " where sucursal_id in (7, 8) order by 1"),
        ElementsAre("7|N|0", "8|P|" + std::to_string(alm)));
    settings::TRegistro reg(e().db());
    // The choice is also kept at the root of the settings tree, the entry the configuration load
    // reads.
    EXPECT_EQ(reg.lee("", "", "Sucursal"), "8");
    e().ejecuta("delete from exp_sync_sucursales where sucursal_id in (7, 8)");
}

TEST_F(ConfiguracionDBTest, MicrosipOlderThan2014IsRefused) {
    // Read before the table is changed, since this is the value that has to be put back at the
    // end.
    const int actual = versionMicrosip(e().db());
    e().ejecuta("delete from versiones_db");
    // The delete leaves this as the only row, so 1086 is certain to be the version that is read.
    e().ejecuta("insert into versiones_db (version_db) values (1086)");
    EXPECT_FALSE(microsipSoportado(versionMicrosip(e().db())));
    e().ejecuta("update versiones_db set version_db = " + std::to_string(actual));
    // Shows that the refusal came from the number, and that the prepared database's own version
    // passes.
    EXPECT_TRUE(microsipSoportado(versionMicrosip(e().db())));
}

TEST_F(ConfiguracionDBTest, SavingTheSettingsWritesTheTreeTheIniAndTheCredentials) {
    const fs::path carpeta =
        fs::temp_directory_path() / ("vorlat_cfg_" + std::to_string(::getpid()));
    fs::create_directories(carpeta);
    const fs::path cred = carpeta / "VorlatCliente.cred";
    // The temporary stream is closed at the end of this statement, so the line is on disk before
    // IniFile opens the file.
    std::ofstream(carpeta / "VorlatCliente.ini") << "[vorlat_cliente]\r\nip_servidor=viejo\r\n";
    settings::IniFile ini(carpeta / "VorlatCliente.ini");
    settings::TRegistro reg(e().db());
    // The credentials file does not exist yet. leeCredenciales alone would throw for that, but
    // here it must give an empty password so that a first configuration can be entered.
    ValoresConfig v = leeValoresConfig(reg, settings::leeConfigIni(ini), cred);
    EXPECT_EQ(v.servidor, "viejo");
    EXPECT_EQ(v.puerto, 4445);
    EXPECT_EQ(v.segundos, 60);
    EXPECT_TRUE(v.passwordSucursal.vacio());
    // Values as a user might type them, to be corrected by the save: the blanks are trimmed, 5000
    // seconds become 999 and a maximoPV of 0 becomes 1.
    v.servidor = " central ";
    v.segundos = 5000;
    v.limites.maximoPV = 0;
    v.diasColaReplicacion = 30;
    v.passwordSucursal = settings::Secreto("clave-suc");
    guardaValoresConfig(reg, ini, cred, v);
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "servidor"), "central");
    // The tree receives the corrected number, unlike a direct escribe, which stores the text it is
    // given.
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "segundos"), "999");
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "maximoPV"), "1");
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "dias_cola_replicación"), "30");
    // Saving also publishes the limits, so the running program uses them without another load.
    EXPECT_EQ(settings::limitesEnvio().maximoPV, 1);
    // A new IniFile is opened so that the value comes from disk and not from the object used for
    // the save.
    EXPECT_EQ(settings::IniFile(carpeta / "VorlatCliente.ini")
                  .readString("vorlat_cliente", "ip_servidor"),
              "central");
    EXPECT_EQ(settings::leeCredenciales(cred).passwordSucursal.valor(), "clave-suc");
    struct stat st {};
    ASSERT_EQ(::stat(cred.c_str(), &st), 0);
    // The save created this file, so it has to set the owner-only mode itself; otherwise the next
    // read would be refused.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of the password reaches the database.
    EXPECT_EQ(e().escalar("select count(*) from exp_registro where valor containing 'clave-suc'"),
              "0");
    // The limits published by the save belong to the process, so they are put back to their
    // defaults for the tests that follow.
    settings::publicaLimites({});
    fs::remove_all(carpeta);
}

}  // namespace
}  // namespace vorlat::setup
