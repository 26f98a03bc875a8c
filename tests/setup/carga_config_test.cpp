// The configuration load against a prepared company database on the test
// server, found through the ini file, Microsip's connection list and the
// credentials file of a temporary program folder.

#include "setup/carga_config.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "empresa_prueba.h"
#include "platform/os/paths.h"
#include "shell/settings/registro.h"
#include "test_env.h"

namespace vorlat::setup {

using control::IVista;
using control::ResultadoConfig;
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Stands in for the window and records what the load tells the user. Red messages get the suffix "
// [rojo]", so a single string comparison checks both the text and the colour.
struct VistaRegistro : IVista {
    void Log(const std::string& s) override { log.push_back(s); }
    void Msg(const std::string& s, bool rojo) override {
        msg.push_back(s + (rojo ? " [rojo]" : ""));
    }
    void muestraVentana() override { ++mostrada; }
    std::vector<std::string> log, msg;
    int mostrada = 0;
};

class CargaConfigTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Built once for the suite, so rows that one test adds are still there for the tests that
        // run after it.
        empresa_ = new test::EmpresaPrueba("carga_config", test::Plantilla::Preparada);
    }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart; the removal that
        // follows clears what an earlier process with the same id may have left.
        carpeta_ = fs::temp_directory_path() / ("vorlat_carga_" + std::to_string(::getpid()));
        fs::remove_all(carpeta_);
        fs::create_directories(carpeta_ / "Microsip");
        // Three separate lookups are sent to the same folder, so that the machine's own ini,
        // connection list and registry data play no part.
        os::setProgramDir(carpeta_);
        os::setCommonAppDataDir(carpeta_);
        os::setRegistryDir(carpeta_);
        // "127.0.0.1/3050:/folder/stem.fdb" as a Microsip connection and company.
        const std::string ruta = empresa_->ruta();
        // The text after the first colon is the file. For the path above that is
        // "/folder/stem.fdb", which splits into the data folder "/folder/" and the company "stem".
        const std::string archivo = ruta.substr(ruta.find(':') + 1);
        carpetaDatos_ = fs::path(archivo).parent_path().string() + "/";
        empresa_db_ = fs::path(archivo).stem().string();
        // The connection list writes the port after a colon, while ruta() has it after a slash.
        // The rutaEmpresa check below therefore also covers that conversion.
        conexiones("127.0.0.1:" + std::to_string(test::firebirdServer().port));
        std::ofstream(carpeta_ / "VorlatCliente.ini")
            << "[vorlat_cliente]\r\nconexion=Prueba\r\ndb_empresa=" << empresa_db_
            << "\r\nempresa=ACME S.A.\r\nip_servidor=servidor-central\r\npuerto_servidor=4999\r\n";
        credenciales(test::passwordReplicacionPrueba());
    }
    void TearDown() override {
        os::setProgramDir(std::nullopt);
        os::setCommonAppDataDir(std::nullopt);
        os::setRegistryDir(std::nullopt);
        fs::remove_all(carpeta_);
    }
    // Rewrites the whole file, so a test can move the server between two loads.
    void conexiones(const std::string& servidor) {
        std::ofstream(carpeta_ / "Microsip" / "ProgramData.xml")
            << "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Prueba>"
            << "<Nombre_del_servidor>" << servidor << "</Nombre_del_servidor>"
            << "<Directorio_de_datos>" << carpetaDatos_ << "</Directorio_de_datos>"
            << "</Prueba></Conexiones></Microsip></Software></LocalMachine></ProgramData>";
    }
    void credenciales(const std::string& password) {
        const fs::path f = carpeta_ / "VorlatCliente.cred";
        // The temporary stream closes at the end of this statement, so the content is complete
        // before the mode is set. The mode matters because the reader refuses credentials that
        // others can access.
        std::ofstream(f) << "EXP_SYNC_PASSWORD=" << password << "\n";
        ::chmod(f.c_str(), 0600);
    }

    static test::EmpresaPrueba* empresa_;
    fs::path carpeta_;
    std::string carpetaDatos_, empresa_db_;
    VistaRegistro vista_;
};

test::EmpresaPrueba* CargaConfigTest::empresa_ = nullptr;

TEST_F(CargaConfigTest, NothingConfiguredLeavesItUnconnected) {
    // The connection list and the credentials stay in place, so the missing ini file alone decides
    // the outcome.
    fs::remove(carpeta_ / "VorlatCliente.ini");
    TCargaConfig carga(vista_);
    const ResultadoConfig r = carga.CargaConfig();
    EXPECT_FALSE(r.conectada);
    EXPECT_FALSE(r.valida);
    EXPECT_FALSE(carga.fbDatabase().connected());
}

// One database through its states: no branch yet, a branch chosen, then
// settings read from the tree.
TEST_F(CargaConfigTest, ReadinessFollowsTheBranchesAndTheSettings) {
    // The same object loads three times, which shows that each load looks at the database again
    // and does not keep its first verdict.
    TCargaConfig carga(vista_);
    ResultadoConfig r = carga.CargaConfig();
    EXPECT_TRUE(r.conectada);
    // Being connected is not enough: without a branch the configuration is invalid and replication
    // stays blocked.
    EXPECT_FALSE(r.valida);
    EXPECT_TRUE(r.bloqueaReplicar);
    EXPECT_THAT(vista_.msg,
                Contains("No hay sucursales configuradas, debe solicitarlas al servidor [rojo]"));
    EXPECT_EQ(vista_.mostrada, 1);
    EXPECT_EQ(r.rutaEmpresa, empresa_->ruta());

    // With a branch present the complaint changes from having none to having none chosen. Messages
    // pile up in vista_, so the check looks for the new text among the old.
    empresa_->ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre) values (1, 'Centro')");
    r = carga.CargaConfig();
    EXPECT_FALSE(r.valida);
    EXPECT_THAT(vista_.msg,
                Contains("Debe seleccionar una sucursal principal para esta empresa [rojo]"));

    {
        settings::TRegistro reg(empresa_->db());
        // The branch choice sits at the root of the tree and refers to the row inserted above; the
        // other settings go under Vorlat/Config_Cliente.
        ASSERT_TRUE(reg.escribe("", "", "Sucursal", "1"));
        ASSERT_TRUE(reg.escribe("Vorlat", "Config_Cliente", "segundos", "15"));
        ASSERT_TRUE(reg.escribe("Vorlat", "Config_Cliente", "calcular_existencias", "N"));
        ASSERT_TRUE(reg.escribe("Vorlat", "Config_Cliente", "cerrar_vorlat", "S"));
    }
    r = carga.CargaConfig();
    EXPECT_TRUE(r.valida) << ::testing::PrintToString(vista_.log)
                          << ::testing::PrintToString(vista_.msg);
    EXPECT_FALSE(r.bloqueaReplicar);
    EXPECT_EQ(r.empresa, "ACME S.A.");
    // Host and port come from the ini file written in SetUp, while the values below come from the
    // tree.
    EXPECT_EQ(r.host, "servidor-central");
    EXPECT_EQ(r.puerto, 4999);
    EXPECT_EQ(r.segundos, 15);
    EXPECT_FALSE(r.calcularExistencias);
    EXPECT_TRUE(r.cerrarVorlat);
    EXPECT_TRUE(carga.fbDatabase().connected());
    EXPECT_FALSE(carga.verificacionPendiente());
    carga.desconecta();
    EXPECT_FALSE(carga.fbDatabase().connected());
}

// Two failures with different consequences: a refused password needs a person, so there is no
// retry, while a server that does not answer may come back, so there is one.
TEST_F(CargaConfigTest, ConnectionFailuresAreLoggedAndAnUnreachableServerRetries) {
    credenciales("otra-clave");
    TCargaConfig carga(vista_);
    ResultadoConfig r = carga.CargaConfig();
    EXPECT_FALSE(r.conectada);
    EXPECT_FALSE(r.reintentar);
    EXPECT_THAT(vista_.log, Contains("(335544472) El usuario o la contraseña no son válidos"));
    EXPECT_THAT(vista_.log,
                Contains("Error al conectar a la base de datos: \r\n" + empresa_->ruta()));
    // Goes through the whole log, since any of its lines could have quoted the rejected password.
    for (const std::string& l : vista_.log) EXPECT_THAT(l, ::testing::Not(HasSubstr("otra-clave")));

    // Port 1 replaces the real one and is expected to have no listener, so the connection fails
    // before any login. The wrong password is still in place but is not reached.
    conexiones("127.0.0.1:1");
    r = carga.CargaConfig();
    EXPECT_FALSE(r.conectada);
    EXPECT_TRUE(r.reintentar);
    EXPECT_THAT(vista_.log,
                Contains(HasSubstr("Verifique que el servidor de Firebird esté activo.")));
}

}  // namespace
}  // namespace vorlat::setup
