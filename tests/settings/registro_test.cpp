/*
 * Runs the settings tree against a real Firebird database, from single reads and writes up to
 * loading the whole client configuration. The suite creates one database, and each test starts
 * with an empty table, a new attachment and a new TRegistro built on it. Tests go in through
 * TRegistro or through the helpers that take a clave constant, then inspect the stored rows with
 * plain SQL. The published sending limits live outside the database, so the test that relies on
 * them resets them before and after.
 */
#include "shell/settings/registro.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "shell/settings/config_cliente.h"
#include "test_env.h"

namespace vorlat::settings {
namespace {

// The connection uses UTF8 while the suite's database is created as WIN1252, so the server
// converts accented text in both directions.
fb::ConnectionParams adminParams(const std::string& path) {
    const auto& server = vorlat::test::firebirdServer();
    return fb::ConnectionParams{server.connectionPrefix() + path, server.user, server.password, "",
                                "UTF8"};
}

// The settings tree as the database preparation installs it: key, unique
// name per parent, ids from a generator.
constexpr const char* kEsquema[] = {
    "CREATE GENERATOR gen_exp_registro",
    "CREATE TABLE EXP_REGISTRO (REGISTRO_ID integer NOT NULL, NOMBRE varchar(50) NOT NULL, "
    "TIPO char(1) NOT NULL CHECK (TIPO IN ('F', 'V')), PADRE_ID integer NOT NULL, "
    "VALOR varchar(100))",
    "ALTER TABLE EXP_REGISTRO ADD CONSTRAINT PK_EXP_REGISTRO PRIMARY KEY (REGISTRO_ID)",
    "CREATE UNIQUE INDEX EXP_REGISTRO_K1 ON EXP_REGISTRO (PADRE_ID, NOMBRE)",
    "CREATE TRIGGER TR_EXP_REGISTRO FOR EXP_REGISTRO ACTIVE BEFORE INSERT POSITION 0 AS "
    "BEGIN NEW.REGISTRO_ID = GEN_ID(gen_exp_registro, 1); END",
};

// One row of the tree. An absent valor means SQL NULL, which folders have, as opposed to the empty
// string of a setting with no value yet.
struct Entrada {
    int id = 0;
    std::string tipo;
    int padre = 0;
    std::optional<std::string> valor;
};

class RegistroTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        path_ = vorlat::test::uniqueDatabasePath("registro").string();
        fb::createDatabase(adminParams(path_), fb::CreateOptions{8192, "WIN1252"});
        fb::Attachment db(adminParams(path_));
        fb::Transaction tr(db);
        for (const char* sql : kEsquema) {
            // Firebird completes DDL at commit, so each statement is committed before the next one
            // builds on it: the index and the trigger need the table to exist.
            tr.execute(sql);
            tr.commit();
        }
    }
    static void TearDownTestSuite() {
        // A failed drop is ignored, so that cleanup does not turn a passed suite into a failed
        // one.
        try {
            fb::dropDatabase(adminParams(path_));
        } catch (const fb::Error&) {
        }
    }
    void SetUp() override {
        db_ = std::make_unique<fb::Attachment>(adminParams(path_));
        fb::Transaction tr(*db_);
        // Rows go but the generator keeps counting, so ids differ from test to test. Tests must
        // follow the ids they look up and not assume fixed numbers.
        tr.execute("DELETE FROM exp_registro");
        tr.commit();
        reg_ = std::make_unique<TRegistro>(*db_);
    }
    void TearDown() override {
        // The TRegistro was built on *db_, so it has to go before the attachment.
        reg_.reset();
        db_.reset();
    }

    // The entry as stored, read on a separate connection so only committed
    // rows are seen.
    std::optional<Entrada> entrada(const std::string& nombre, int padre) {
        fb::Attachment other(adminParams(path_));
        fb::Transaction tr(other);
        fb::Statement q(tr,
                        "select registro_id, tipo, padre_id, valor from exp_registro "
                        "where nombre = :n and padre_id = :p");
        q.set("n", nombre);
        q.set("p", padre);
        // No such row is a normal answer here; callers assert on it before they use the entry.
        if (!q.fetch()) return std::nullopt;
        return Entrada{q.field(0).asInt(), q.field(1).asString(), q.field(2).asInt(),
                       q.field(3).optString()};
    }
    int cuenta() {
        fb::Transaction tr(*db_);
        fb::Statement q(tr, "select count(*) from exp_registro");
        // An aggregate without grouping returns one row even for an empty table, so the result of
        // fetch needs no check. Folders are counted as well as values.
        q.fetch();
        return q.field(0).asInt();
    }

    static inline std::string path_;
    std::unique_ptr<fb::Attachment> db_;
    std::unique_ptr<TRegistro> reg_;
};

TEST_F(RegistroTest, ReadingAMissingSettingCreatesItAndItsFoldersEmpty) {
    // The number comes from the constant's default, yet the read also inserts the missing path:
    // two folders and the value.
    EXPECT_EQ(leeNumero(*reg_, clave::kDiasLogs), 25);

    const auto vorlat = entrada("Vorlat", 0);
    ASSERT_TRUE(vorlat);
    EXPECT_EQ(vorlat->tipo, "F");
    EXPECT_EQ(vorlat->valor, std::nullopt);
    const auto config = entrada("Config_Cliente", vorlat->id);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->tipo, "F");
    const auto dias = entrada("dias_logs", config->id);
    ASSERT_TRUE(dias);
    EXPECT_EQ(dias->tipo, "V");
    // The stored value stays empty and the default 25 is not written, so a later change of the
    // default would reach this database too.
    EXPECT_EQ(dias->valor, std::optional<std::string>(""));
    EXPECT_EQ(cuenta(), 3);

    // A second read finds the same entries and adds nothing.
    EXPECT_EQ(leeNumero(*reg_, clave::kSegundos), 60);
    EXPECT_EQ(leeNumero(*reg_, clave::kDiasLogs), 25);
    // Three rows from before plus one for segundos; both folders are reused.
    EXPECT_EQ(cuenta(), 4);
}

// The range is applied on reading, not by escribe: "5" is stored for kSegundos and comes back as
// 10.
TEST_F(RegistroTest, StoredNumbersAreForcedIntoTheirRange) {
    struct Case {
        ClaveNumerica c;
        const char* guardado;
        int esperado;
    };
    const Case cases[] = {
        {clave::kSegundos, "5", 10},          {clave::kSegundos, "5000", 999},
        {clave::kSegundos, "", 60},           {clave::kMaximoCatalogos, "abc", 10},
        {clave::kMaximoPV, "0", 1},           {clave::kMaximoExistencias, "700", 700},
        {clave::kEsperaHueco, "", 120},       {clave::kEsperaHueco, "0", 10},
        {clave::kEsperaHueco, "86400", 3600},
    };
    for (const Case& c : cases) {
        // Later cases overwrite the value of earlier ones under the same key, so a failed write
        // must stop the test or the next read would see old data.
        ASSERT_TRUE(escribe(*reg_, c.c.clave, c.guardado)) << reg_->ultimoError();
        EXPECT_EQ(leeNumero(*reg_, c.c), c.esperado) << c.c.clave.nombre << " " << c.guardado;
    }
}

TEST_F(RegistroTest, WritingAnExistingValueUpdatesItInPlace) {
    // Empty folder names put the entry at the root, under parent id 0.
    ASSERT_TRUE(reg_->escribe("", "", "Sucursal", "3"));
    const auto antes = entrada("Sucursal", 0);
    ASSERT_TRUE(antes);
    EXPECT_EQ(antes->valor, std::optional<std::string>("3"));
    EXPECT_EQ(cuenta(), 1);

    ASSERT_TRUE(reg_->escribe("", "", "Sucursal", "12"));
    const auto despues = entrada("Sucursal", 0);
    ASSERT_TRUE(despues);
    // The insert trigger gives new rows a new id, so an equal id shows that the row was updated
    // and not replaced.
    EXPECT_EQ(despues->id, antes->id);
    EXPECT_EQ(despues->valor, std::optional<std::string>("12"));
    EXPECT_EQ(cuenta(), 1);
    EXPECT_EQ(reg_->lee("", "", "Sucursal"), "12");

    // A user folder goes under the window folder; the same name elsewhere
    // is another entry.
    std::string valor = "x";
    // The user is the first argument but the deepest folder: the path is Vorlat, ventana, juan,
    // Sucursal. The last argument selects the direction, false to write valor and true to read
    // into it.
    ASSERT_TRUE(reg_->Registro("juan", "Vorlat", "ventana", "Sucursal", valor, false));
    const auto ventana = entrada("ventana", entrada("Vorlat", 0)->id);
    ASSERT_TRUE(ventana);
    const auto usuario = entrada("juan", ventana->id);
    ASSERT_TRUE(usuario);
    EXPECT_EQ(entrada("Sucursal", usuario->id)->valor, std::optional<std::string>("x"));
    EXPECT_EQ(reg_->lee("", "", "Sucursal"), "12");
    // Cleared so that the "x" below can come from nowhere but the database.
    valor.clear();
    ASSERT_TRUE(reg_->Registro("juan", "Vorlat", "ventana", "Sucursal", valor, true));
    EXPECT_EQ(valor, "x");
}

TEST_F(RegistroTest, AnyFailureGivesAnEmptyValueAndTheNextCallWorks) {
    ASSERT_TRUE(escribe(*reg_, clave::kServidor, "srv"));
    // Longer than the column: the statement fails.
    std::string largo(150, 'x');
    // VALOR holds 100 characters and this text has 150. The string is passed in and out, so a
    // failed write empties the caller's copy too.
    EXPECT_FALSE(reg_->Registro("", "Vorlat", "Config_Cliente", "servidor", largo, false));
    EXPECT_EQ(largo, "");
    EXPECT_FALSE(reg_->ultimoError().empty());
    EXPECT_EQ(lee(*reg_, clave::kServidor), "srv");
    // A call that succeeds clears the error left by the one before.
    EXPECT_TRUE(reg_->ultimoError().empty());

    // A closed connection: reads give "" and the caller's default applies.
    db_->detach();
    // Starts with old content to show that a failed read empties it and does not leave it looking
    // like a result.
    std::string valor = "stale";
    EXPECT_FALSE(reg_->Registro("", "Vorlat", "Config_Cliente", "servidor", valor, true));
    EXPECT_EQ(valor, "");
    EXPECT_EQ(leeNumero(*reg_, clave::kSegundos), 60);
    // The same TRegistro must work again once its attachment is back, without being rebuilt.
    db_->attach();
    EXPECT_EQ(lee(*reg_, clave::kServidor), "srv");

    // A database without the tree.
    const std::string vacia = vorlat::test::uniqueDatabasePath("sinregistro").string();
    fb::createDatabase(adminParams(vacia));
    {
        // The scope closes this attachment before the drop below, since Firebird refuses to drop a
        // database that is in use.
        fb::Attachment db(adminParams(vacia));
        TRegistro reg(db);
        // With no table to read or to create the entry in, the default 100 still comes back, and
        // ultimoError is what tells this from an unset key.
        EXPECT_EQ(leeNumero(reg, clave::kMaximoPV), 100);
        EXPECT_NE(reg.ultimoError(), "");
    }
    fb::dropDatabase(adminParams(vacia));
}

TEST_F(RegistroTest, LoadingTheConfigurationReadsEveryKeyAndPublishesTheLimits) {
    ASSERT_TRUE(escribe(*reg_, clave::kMaximoPV.clave, "20"));
    // Above the ceiling, so the load must deliver 99999.
    ASSERT_TRUE(escribe(*reg_, clave::kMaximoCatalogos.clave, "500000"));
    ASSERT_TRUE(escribe(*reg_, clave::kCalcularExistencias, "N"));
    ASSERT_TRUE(escribe(*reg_, clave::kCerrarVorlat, "S"));
    ASSERT_TRUE(escribe(*reg_, clave::kUsarTodosLosAlmacenes, "Si"));
    ASSERT_TRUE(escribe(*reg_, clave::kDiasColaReplicacion.clave, "30"));
    ASSERT_TRUE(escribe(*reg_, clave::kServidor, "central.example"));
    ASSERT_TRUE(escribe(*reg_, clave::kEsperaHueco.clave, "300"));
    // Puts the published limits back to their defaults, so the match further down can come from
    // nothing but this load.
    publicaLimites({});

    const ConfigCliente c = cargaConfigCliente(*reg_);
    EXPECT_EQ(c.servidor, "central.example");
    EXPECT_EQ(c.puerto, "4445");
    EXPECT_EQ(c.segundos, 60);
    EXPECT_EQ(c.existencias, 65);
    EXPECT_FALSE(c.calcularExistencias);
    EXPECT_TRUE(c.cerrarVorlat);
    EXPECT_TRUE(c.usarTodosLosAlmacenes);
    EXPECT_EQ(c.diasColaReplicacion, 30);
    EXPECT_EQ(c.diasLogs, 25);
    // Three fields are set and the rest keep the struct's defaults, so this also checks that unset
    // keys load to those same defaults.
    LimitesEnvio esperados;
    esperados.maximoPV = 20;
    esperados.maximoCatalogos = 99999;
    esperados.esperaHueco = 300;
    EXPECT_EQ(c.limites, esperados);
    EXPECT_EQ(limitesEnvio(), esperados);
    // The accented name is stored as it is spelled.
    const auto config = entrada("Config_Cliente", entrada("Vorlat", 0)->id);
    EXPECT_EQ(entrada("dias_cola_replicación", config->id)->valor,
              std::optional<std::string>("30"));
    // Keeps the limits of this test from reaching others in the same process.
    publicaLimites({});
}

}  // namespace
}  // namespace vorlat::settings
