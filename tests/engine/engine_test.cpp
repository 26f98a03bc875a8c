// The engine's database access against the real Firebird server.

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "empresa_replicacion.h"
#include "engine/texpsql.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

using engine::DatosConexion;
using engine::TdataCliente;
using engine::TexpSQL;

// One database serves the whole suite, while each test gets its own connection, engine and record
// folder. What a test commits is still there for the next one, so tests here roll back, delete
// their rows or use names of their own.
class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { empresa_ = new EmpresaReplicacion("engine"); }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }

    void SetUp() override {
        std::string msg;
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null eng_.
        ASSERT_TRUE(TexpSQL::Conectar(dm_, msg, false, true, empresa_->conexion())) << msg;
        // The process id and the test name keep the folders apart. A test that counts diagnostic
        // records relies on finding just its own.
        carpeta_ =
            databaseFolder() / ("esql-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(carpeta_);
        eng_ = std::make_unique<TexpSQL>(dm_, nullptr, nullptr);
        eng_->setCarpeta(carpeta_);
    }

    static EmpresaReplicacion* empresa_;
    TdataCliente dm_;
    // Declared after dm_ and therefore destroyed before it, while the connection it was built on
    // still exists.
    std::unique_ptr<TexpSQL> eng_;
    std::filesystem::path carpeta_;
};

EmpresaReplicacion* EngineTest::empresa_ = nullptr;

// Decompresses one zlib record into a fixed 65,536-byte buffer. uncompress replaces largo with the
// real length, which then trims the string. A damaged record and one too big for the buffer both
// come back empty, so callers cannot tell them apart.
std::string inflate(const std::string& comprimido) {
    std::string out(1 << 16, '\0');
    uLongf largo = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &largo,
                   reinterpret_cast<const Bytef*>(comprimido.data()), comprimido.size()) != Z_OK)
        return {};
    out.resize(largo);
    return out;
}

// Reads the diagnostic file back as text: each line is base64 over zlib data holding Windows-1252
// text, returned as UTF-8. A missing file gives an empty list, which shows up as a wrong record
// count in the test.
std::vector<std::string> registrosEsql(const std::filesystem::path& carpeta) {
    std::vector<std::string> r;
    std::ifstream in(carpeta / "esql.sql", std::ios::binary);
    for (std::string l; std::getline(in, l);) {
        // The file is opened in binary mode, so getline leaves the '\r' of a CRLF ending; it is
        // dropped before decoding.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) r.push_back(text::cp1252ToUtf8(inflate(text::base64Decode(l))));
    }
    return r;
}

// Runs Conectar against a path that does not exist on a running server and against a port with no
// server, and compares how each message starts and ends.
TEST(ConectarTest, FailuresGiveTheirMessages) {
    const auto& server = firebirdServer();
    const std::string faltante =
        server.connectionPrefix() + (databaseFolder() / "no-existe.fdb").string();
    struct Caso {
        const char* nombre;
        DatosConexion datos;
        std::string inicio;
        std::string fin;
    };
    DatosConexion sinArchivo;
    sinArchivo.baseDatos = faltante;
    sinArchivo.usuario = server.user;
    sinArchivo.password = settings::Secreto(server.password);
    // Copies the user and password as well, so the two cases differ in their database string
    // alone.
    DatosConexion sinServidor = sinArchivo;
    // Firebird reads this form as host/port:path, so it asks for port 1, where no server is
    // expected to answer.
    sinServidor.baseDatos = "127.0.0.1/1:" + (databaseFolder() / "x.fdb").string();
    const Caso casos[] = {
        {"missing file", sinArchivo, "No fue posible encontrar la base de datos: \r\r", faltante},
        {"no server", sinServidor, "No fue posible conectar al servidor de firebird", ""},
    };
    for (const auto& c : casos) {
        TdataCliente dm;
        std::string msg;
        EXPECT_FALSE(TexpSQL::Conectar(dm, msg, false, true, c.datos)) << c.nombre;
        EXPECT_TRUE(msg.starts_with(c.inicio)) << c.nombre << ": " << msg;
        // An empty ending matches every text, so the "no server" case is really checked by its
        // beginning.
        EXPECT_TRUE(msg.ends_with(c.fin)) << c.nombre << ": " << msg;
        // The message is shown to the user and must not carry the password that was tried.
        EXPECT_EQ(msg.find(server.password), std::string::npos) << c.nombre;
    }
}

// Changes the password alone and connects through a separate TdataCliente, so the fixture's open
// connection plays no part in the refusal.
TEST_F(EngineTest, WrongPasswordIsALoginRefusal) {
    DatosConexion d = empresa_->conexion();
    d.password = settings::Secreto("no-es-la-clave");
    TdataCliente dm;
    std::string msg;
    EXPECT_FALSE(TexpSQL::Conectar(dm, msg, false, true, d));
    EXPECT_EQ(msg, "El nombre de usuario o la contraseña no son válidos");
}

TEST_F(EngineTest, ConnectsAsTheReplicationAccountWithTheErpRole) {
    engine::TQuery& q = eng_->creaQuery(true, "qPrueba");
    // rdb$database is Firebird's one-row system table, which makes the select return a single row
    // with the session's user and role.
    q.SQL("select current_user, current_role from rdb$database");
    q.q().execute();
    EXPECT_EQ(q.q().field(0).asString(), "EXP_SYNC_USER");
    EXPECT_EQ(q.q().field(1).asString(), "USUARIO_MICROSIP");
}

TEST_F(EngineTest, CreaQueryNumbersItsQueries) {
    // The expected names are counted from the current value, because the engine may have numbered
    // queries before this point. With consNQ() at 4, the three names are qIns5, qIns6 and qIns7.
    const int antes = eng_->consNQ();
    std::vector<std::string> nombres;
    for (int i = 0; i < 3; ++i) nombres.push_back(eng_->creaQuery(false, "qIns").nombre());
    EXPECT_EQ(nombres, (std::vector<std::string>{"qIns" + std::to_string(antes + 1),
                                                 "qIns" + std::to_string(antes + 2),
                                                 "qIns" + std::to_string(antes + 3)}));
    EXPECT_EQ(eng_->qUpd[0]->nombre(), "sUpd1_1");
}

TEST_F(EngineTest, GetNextIDCreatesMissingGeneratorsAsTheReplicationAccount) {
    // The session's own account (the fixture's connection), not the owner:
    // the prepared database lets it create and move its counters.
    const std::string peek = "prueba_peek_" + std::to_string(::getpid());
    // A step of 0 reports the next number without taking it, while a step of 1 takes it. The new
    // counter stands at 0, so the peek gives 1, the step gives 1 and leaves the counter there, and
    // the second peek gives 2.
    EXPECT_EQ(eng_->GetNextID(peek, 0), 1);  // created, left at 0
    EXPECT_EQ(eng_->GetNextID(peek, 1), 1);
    EXPECT_EQ(eng_->GetNextID(peek, 0), 2);
    const std::string salto = "prueba_salto_" + std::to_string(::getpid());
    // The first call on a missing counter gives 1 whatever the step; only from the second call
    // does the step count, so 1 + 5 gives 6.
    EXPECT_EQ(eng_->GetNextID(salto, 5), 1);  // created and set to 1
    EXPECT_EQ(eng_->GetNextID(salto, 5), 6);
    // The name ends up as an SQL identifier, so one holding other characters must raise an error.
    EXPECT_THROW(eng_->GetNextID("x; drop table articulos", 1), fb::Error);
    // The counters the preparation creates are usable as they are.
    for (const char* t : {"TRASPASOS", "REQUERIMIENTOS"}) {
        // Starts from whatever the counter holds: the number announced by the peek must be the one
        // the next step returns.
        const int64_t siguiente = eng_->GetNextID(t, 0);
        EXPECT_EQ(eng_->GetNextID(t, 1), siguiente) << t;
    }
}

TEST_F(EngineTest, ExistenceChecksAndMarks) {
    // Firebird stores unquoted names in upper case; the lower-case names here must be found all
    // the same.
    EXPECT_TRUE(eng_->ExisteTabla("articulos"));
    EXPECT_TRUE(eng_->ExisteTabla("EXP_SYNC_ID"));
    EXPECT_FALSE(eng_->ExisteTabla("NO_EXISTE"));
    EXPECT_TRUE(eng_->ExisteCampo("SUCURSALES", "tipo_elemento"));
    EXPECT_FALSE(eng_->ExisteCampo("SUCURSALES", "NO_EXISTE"));
    // No mark is stored for table 77 in this suite, and a missing mark must read as 0 and not
    // fail.
    EXPECT_EQ(eng_->getMaxTabla(kSucursal, 77), 0);
    EXPECT_GT(eng_->getDOCTO_ID(), 0);
    // Each call uses up a number, so two calls in a row differ by exactly one.
    const int64_t cat = eng_->getCAT_ID();
    EXPECT_EQ(eng_->getCAT_ID(), cat + 1);
}

TEST_F(EngineTest, SavePoints) {
    // No update transaction: rolling back to a save point does nothing.
    EXPECT_FALSE(dm_.fbUpdateTrans.active());
    EXPECT_NO_THROW(eng_->TRollBackSavePoint());
    EXPECT_NO_THROW(eng_->TReleaseSavePoint());

    const std::string gen = "prueba_sp_" + std::to_string(::getpid());
    eng_->TStart();
    eng_->qUpd[0]->SQL(
        "update exp_registro set valor = 'antes' where nombre = 'Sucursal' and padre_id = 0");
    eng_->qUpd[0]->q().execute();
    eng_->TSavePoint();  // KORUMA_TRANS
    eng_->qUpd[0]->SQL(
        "update exp_registro set valor = 'despues' where nombre = 'Sucursal' and padre_id = 0");
    eng_->qUpd[0]->q().execute();
    // Undoes the second update and nothing before it: the transaction stays open and the value is
    // 'antes' again. The select below can see that uncommitted value because it runs in the same
    // transaction.
    eng_->TRollBackSavePoint("");
    eng_->qUpd[1]->SQL("select valor from exp_registro where nombre = 'Sucursal' and padre_id = 0");
    eng_->qUpd[1]->q().execute();
    EXPECT_EQ(eng_->qUpd[1]->q().field(0).asString(), "antes");
    eng_->qUpd[1]->q().close();
    // Puts the "Sucursal" setting back to the branch number. The database is shared, and the
    // SucursalesLocales test expects to read that number.
    eng_->TRollback();
    EXPECT_THROW(eng_->TSavePoint("a; commit"), fb::Error);
}

TEST_F(EngineTest, RegistroReadingAMissingValueCreatesItEmpty) {
    // Starts with a non-empty text, so the check below proves that the read overwrote it.
    std::string v = "basura";
    eng_->Registro("usuario1", "SistemaPrueba", "VentanaPrueba", "dato", v, true);
    EXPECT_EQ(v, "");
    // Walks the settings tree from system to window to user to value. The query runs on the
    // fixture's own connection, so the new nodes must already be committed. One row "V|" means a
    // node of type V with an empty value.
    EXPECT_EQ(
        empresa_->empresa().filas(
            "select v.tipo, coalesce(v.valor, '') from exp_registro s "
            "join exp_registro w on w.padre_id = s.registro_id and w.nombre = 'VentanaPrueba' "
            "join exp_registro u on u.padre_id = w.registro_id and u.nombre = 'usuario1' "
            "join exp_registro v on v.padre_id = u.registro_id and v.nombre = 'dato' "
            "where s.nombre = 'SistemaPrueba' and s.padre_id = 0 and s.tipo = 'F'"),
        (std::vector<std::string>{"V|"}));
    // The last argument chooses the direction: false writes v, true reads into it. The comma must
    // survive the round trip.
    v = "valor, con coma";
    eng_->Registro("usuario1", "SistemaPrueba", "VentanaPrueba", "dato", v, false);
    std::string leido;
    eng_->Registro("usuario1", "SistemaPrueba", "VentanaPrueba", "dato", leido, true);
    EXPECT_EQ(leido, "valor, con coma");
}

// The first call returns the local branches as text and the second returns nothing, while the
// parsed list keeps its one branch for later use.
TEST_F(EngineTest, SucursalesLocalesAnswersOnlyTheFirstTime) {
    EXPECT_EQ(eng_->SucursalesLocales(false), std::to_string(kSucursal));
    EXPECT_EQ(eng_->SucursalesLocales(false), "");
    EXPECT_EQ(eng_->sucursalesLocales().size(), 1u);
}

TEST_F(EngineTest, ListaTablasReplicaListsTablesWithChangesAfterTheMark) {
    auto& e = empresa_->empresa();
    // The group is taken from the first one the database already has, so the new table belongs to
    // a group that exists.
    e.ejecuta(
        "insert into exp_sync_tablas (id, nombre, grupo, orden) values (980, 'PRUEBA_LISTA', "
        "(select first 1 nombre from exp_sync_grupos order by orden), 1)");
    e.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_tipo, vorlat_orden) values (980, 1, 'U', 50)");
    // Runs the engine's query and turns each row into "id|name|complete flag", where a null flag
    // becomes empty text. The cursor is closed before returning, because the test calls this
    // several times.
    auto lista = [&] {
        engine::TQuery& q = eng_->ListaTablasReplica(kSucursal);
        std::vector<std::string> r;
        for (q.q().execute(); q.q().fetch();)
            r.push_back(q.q().field(0).asString() + "|" + q.q().field(1).asString() + "|" +
                        (q.q().field(2).isNull() ? "" : q.q().field(2).asString()));
        q.q().close();
        return r;
    };
    EXPECT_EQ(lista(), (std::vector<std::string>{"980|PRUEBA_LISTA|"}));  // no mark yet
    // The commit stamps the log row with its own order number.
    const std::string orden =
        e.escalar("select max(vorlat_orden) from exp_sync_id where tabla_id = 980");
    e.ejecuta("insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (2, 980, " +
              orden + ")");
    // The mark equals the highest order number in the log, so no change is later than the mark and
    // the table drops out.
    EXPECT_EQ(lista(), std::vector<std::string>{});
    // With the flag set, the table is listed again although its mark covers all its changes, and
    // the flag arrives in the third column.
    e.ejecuta("update exp_sync_tmax set completa = 1 where sucursal_id = 2 and tabla_id = 980");
    EXPECT_EQ(lista(), (std::vector<std::string>{"980|PRUEBA_LISTA|1"}));
    // These rows were committed to the suite's shared database, so the test removes them itself.
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 980");
    e.ejecuta("delete from exp_sync_id where tabla_id = 980");
    e.ejecuta("delete from exp_sync_tablas where id = 980");
}

TEST_F(EngineTest, FailedQueriesLeaveADiagnosticRecord) {
    engine::TQuery& q = eng_->creaQuery(false, "qFalla");
    q.SQL(
        "insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat) values (:suc, :tabla, :m)");
    // A default Value is a null, which the column refuses. The server therefore rejects the
    // statement at execution, and that is what triggers the record.
    q.q().set("suc", Value());
    q.q().set("tabla", 5);
    q.q().set("m", 7);
    EXPECT_THROW(q.q().execute(), fb::Error);  // SUCURSAL_ID is NOT NULL
    const auto regs = registrosEsql(carpeta_);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_NE(regs[0].find("Query: " + q.nombre() + " - Tran UPDATE\r\n"), std::string::npos)
        << regs[0];
    // Parameters are numbered from 0 in the order they appear in the statement. A null is written
    // bare and a value in brackets, so a text "NULL" can be told from a real null.
    EXPECT_NE(regs[0].find("\r\n+ 0: suc = NULL\r\n"), std::string::npos) << regs[0];
    EXPECT_NE(regs[0].find("+ 1: tabla = [5]"), std::string::npos) << regs[0];
    // The failed insert leaves its update transaction open, so it is ended here.
    eng_->TRollback();
}

TEST_F(EngineTest, TiposCamposGivesFirebirdTypesWithScaledIntegersAsTen) {
    const auto tipos = eng_->tiposCampos("exp_existencias");
    EXPECT_EQ(tipos, (std::vector<std::string>{"ARTICULO_ID=8", "SUCURSAL_ID=8", "EXISTENCIA=10",
                                               "COSTO=10", "F_ACTUALIZA=35"}));
    // The spelling of the table name must not matter: upper case gives the same list, in the same
    // column order, as lower case.
    EXPECT_EQ(eng_->tiposCampos("EXP_EXISTENCIAS"), tipos);  // cached
}

}  // namespace
}  // namespace vorlat::test
