/*
 * Turns text settings into bounded numbers and picks the server address from several sources,
 * checking both against tables of cases and then against real files. The first two tests touch no
 * disk: they pass literal values to limitaNumero and resuelveServidor. The last one points the
 * program folder at TempDir's folder and takes the whole path, from marker and ini file through
 * leeConfigIni and fuentesServidor to resuelveServidor. That folder override outlives a single
 * call, so the test has to clear it when it ends.
 */
#include "shell/settings/config_cliente.h"

#include "platform/os/paths.h"
#include "temp_dir.h"

namespace vorlat::settings {
namespace {

using testing::TempDir;

// Blank text and bad text take different routes. "" for kMaximoCatalogos gives the default 10000,
// while "abc" counts as 0 and is raised to the minimum, 10.
TEST(LimitaNumero, EmptyGivesTheDefaultOtherwiseTheRangeApplies) {
    struct Case {
        const char* texto;
        ClaveNumerica c;
        int esperado;
    };
    const Case cases[] = {
        {"5", clave::kSegundos, 10},
        {"5000", clave::kSegundos, 999},
        {"", clave::kSegundos, 60},
        {"  ", clave::kSegundos, 60},
        {" 45 ", clave::kSegundos, 45},
        {"abc", clave::kMaximoCatalogos, 10},  // not a number counts as 0
        {"12abc", clave::kMaximoCatalogos, 10},
        {"99999999999", clave::kMaximoCatalogos, 10},  // beyond int: not a number
        {"-3", clave::kMaximoPV, 1},
        {"0", clave::kMaximoPV, 1},
        {"+250", clave::kMaximoPV, 250},
        {"", clave::kMaximoCatalogos, 10000},
        {"100000", clave::kMaximoCatalogos, 99999},
        {"", clave::kMaximoExistencias, 2500},
        {"3", clave::kExistencias, 10},
        {"100000", clave::kExistencias, 100000},  // no upper limit
        {"120", clave::kDiasColaReplicacion, 90},
        {"", clave::kDiasLogs, 25},
    };
    for (const Case& c : cases) {
        // The default goes between the minimum and the maximum in the argument list.
        EXPECT_EQ(limitaNumero(c.texto, c.c.minimo, c.c.defecto, c.c.maximo), c.esperado)
            << c.c.clave.nombre << " = \"" << c.texto << "\"";
    }
}

TEST(ResuelveServidor, IniThenMarkerThenTreeAndThePortRules) {
    struct Case {
        const char* what;
        // Aggregate order matters in the cases below: ini host, ini port, localhost marker, tree
        // host, tree port.
        FuentesServidor f;
        std::string host;
        int puerto;
    };
    const Case cases[] = {
        {"nothing set", {"", "", false, "", ""}, "", 4445},
        {"ini host wins over marker and tree",
         {"10.0.0.9", "", true, "tree", ""},
         "10.0.0.9",
         4445},
        {"marker when the ini has no host", {"", "", true, "tree", "5000"}, "localhost", 5000},
        {"tree host and port", {"", "", false, "srv.example", "5000"}, "srv.example", 5000},
        {"tree port also with an ini host", {"10.0.0.9", "", false, "", "5001"}, "10.0.0.9", 5001},
        {"ini port wins", {"", "4446", false, "srv", "5000"}, "srv", 4446},
        {"blanks ignored", {"  ", " 4447 ", false, " srv ", ""}, "srv", 4447},
    };
    for (const Case& c : cases) {
        const DireccionServidor d = resuelveServidor(c.f);
        EXPECT_EQ(d.host, c.host) << c.what;
        EXPECT_EQ(d.puerto, c.puerto) << c.what;
    }
    // A bad port is an error here and is not forced into range as limitaNumero does. 0 and 65536
    // sit just outside 1 to 65535, and "44 45" shows that blanks are dropped at the ends but not
    // inside.
    for (const char* bad : {"abc", "0", "65536", "44 45"}) {
        EXPECT_THROW(resuelveServidor({"h", bad, false, "", ""}), std::invalid_argument) << bad;
    }
}

TEST_F(TempDir, MarkersAndIniAreFoundInTheProgramFolder) {
    os::setProgramDir(dir_);
    EXPECT_EQ(rutaIni(), dir_ / "VorlatCliente.ini");
    EXPECT_FALSE(existeMarcador(marcador::kAlwaysLocalhost));
    // An empty file is enough, because the marker's existence counts and not its content.
    write(dir_ / "alwayslocalhost", "");
    EXPECT_TRUE(existeMarcador(marcador::kAlwaysLocalhost));
    EXPECT_FALSE(existeMarcador(marcador::kShowMe));

    write(rutaIni(),
          "[vorlat_cliente]\r\nconexion=Local\r\ndb_empresa=ACME\r\nempresa=ACME, S.A.\r\n"
          "puerto_servidor=4450\r\n");
    const ConfigIni ini = leeConfigIni(IniFile(rutaIni()));
    EXPECT_EQ(ini.conexion, "Local");
    EXPECT_EQ(ini.dbEmpresa, "ACME");
    EXPECT_EQ(ini.empresa, "ACME, S.A.");
    // A key that the ini lacks reads as empty, which lets the next source supply the host.
    EXPECT_EQ(ini.ipServidor, "");

    ConfigCliente config;
    // The marker file still exists and the ini gives no host, so localhost must win over this tree
    // value, while port 4450 still comes from the ini.
    config.servidor = "tree";
    const DireccionServidor d = resuelveServidor(fuentesServidor(ini, config));
    EXPECT_EQ(d.host, "localhost");
    EXPECT_EQ(d.puerto, 4450);
    // Cleared before TearDown deletes the folder, so that later tests do not look in a path that
    // is gone.
    os::setProgramDir(std::nullopt);
}

}  // namespace
}  // namespace vorlat::settings
