/*
 * Runs the administration commands as a user would, with arguments, standard input and a store
 * file, and checks the exit status, the printed text and what the store holds afterwards. The
 * fixture's corre() is the single way in: it adds the store path, feeds the input and captures
 * both outputs. Tests then open the same file through Almacen to confirm that a change was really
 * saved. A separate test covers reading the relay's INI file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_branch.h"
#include "refserver/admin.h"
#include "refserver/almacen.h"

namespace vorlat::refserver {
namespace {

class AdminTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time from sharing a store.
        archivo_ = (std::filesystem::temp_directory_path() /
                    ("admin-" + std::to_string(::getpid()) + ".db"))
                       .string();
        borra();
    }
    void TearDown() override { borra(); }
    // Runs before the test as well as after it, since an earlier process with the same id may have
    // left files. Removing a file that does not exist is not an error.
    void borra() {
        for (const char* s : {"", "-wal", "-shm"}) std::filesystem::remove(archivo_ + s);
    }
    // Both outputs are emptied first, so out and err describe only the latest command. A test that
    // needs an earlier text must copy it before calling again.
    int corre(std::vector<std::string> args, const std::string& entrada = {}) {
        args.push_back("--store");
        args.push_back(archivo_);
        std::istringstream in(entrada);
        out.str("");
        err.str("");
        return ejecutaAdmin(args, in, out, err);
    }
    std::string archivo_;
    std::ostringstream out, err;
};

TEST_F(AdminTest, BranchesAreAddedListedAndChangedWithoutShowingPasswords) {
    EXPECT_EQ(corre({"branch", "add", "3", "Sucursal Sur", "--password-stdin"}, "s3cr3t-sur\n"), 0)
        << err.str();
    EXPECT_EQ(
        corre({"branch", "add", "4", "Norte", "--status", "I", "--password-stdin"}, "n0rte\n"), 0);
    EXPECT_EQ(corre({"branch", "list"}), 0);
    const std::string lista = out.str();
    // Status A and the N were not given in the add command, so they are the defaults. The password
    // column says only that one is set.
    EXPECT_NE(lista.find("3\tSucursal Sur\tA\tN\tasignada (hash)"), std::string::npos) << lista;
    EXPECT_NE(lista.find("4\tNorte\tI"), std::string::npos) << lista;
    EXPECT_EQ(lista.find("s3cr3t-sur"), std::string::npos);

    EXPECT_EQ(corre({"branch", "set", "3", "--name", "Sur", "--concentra"}), 0) << err.str();
    {
        // The block closes this store before the next command opens the same file.
        Almacen a(archivo_);
        EXPECT_EQ(a.nodo(3)->nombre, "Sur");
        EXPECT_TRUE(a.nodo(3)->concentra);
        EXPECT_EQ(a.nodosConClave("s3cr3t-sur"), std::vector<int>{3});  // password kept
    }
    EXPECT_EQ(corre({"branch", "set", "3", "--password-stdin"}, "nueva\n"), 0);
    Almacen a(archivo_);
    // The new password replaces the old one, which no longer matches any branch.
    EXPECT_TRUE(a.nodosConClave("s3cr3t-sur").empty());
    EXPECT_EQ(a.nodosConClave("nueva"), std::vector<int>{3});
}

struct CasoMalo {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* nombre;
    std::vector<std::string> args;
    const char* entrada;
    // A fragment looked for in the error output, which shows that the command failed for the
    // expected reason and not for another one.
    const char* mensaje;
};

class AdminMaloTest : public AdminTest, public ::testing::WithParamInterface<CasoMalo> {};

TEST_P(AdminMaloTest, BadCommandsFailWithAReason) {
    // Branch 1 exists in every case, so DuplicateBranch has something to collide with and the
    // cases aimed at branch 9 fail for the missing branch.
    corre({"branch", "add", "1", "Matriz", "--password-stdin"}, "x\n");
    EXPECT_NE(corre(GetParam().args, GetParam().entrada), 0);
    EXPECT_NE(err.str().find(GetParam().mensaje), std::string::npos) << err.str();
}

// The arguments of deliver are the receiving branch, table, origin branch, document and row type.
// DeliverUnstored has acceptable values in all five, so it gets as far as the search for the
// document, which finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Casos, AdminMaloTest,
    ::testing::Values(
        CasoMalo{"PasswordOnCommandLine",
                 {"branch", "add", "2", "B", "--password", "x"},
                 "",
                 "--password-stdin"},
        CasoMalo{"EmptyPassword", {"branch", "add", "2", "B", "--password-stdin"}, "\n", "vacía"},
        CasoMalo{
            "DuplicateBranch", {"branch", "add", "1", "B", "--password-stdin"}, "y\n", "ya existe"},
        CasoMalo{"UnknownBranch", {"marks", "set-complete", "9", "5"}, "", "no registrada"},
        CasoMalo{"DocumentTableComplete", {"marks", "set-complete", "1", "1005"}, "", "1 a 990"},
        CasoMalo{"BadStatus", {"branch", "set", "1", "--status", "X"}, "", "Estatus"},
        CasoMalo{"NotANumber", {"branch", "set", "uno"}, "", "no es un número"},
        CasoMalo{"NoticeOfOtherCommand", {"notice", "add", "1", "MAX", "1"}, "", "Sólo se encolan"},
        CasoMalo{"DeliverChargeAsCount", {"deliver", "1", "1015", "2", "7", "R"}, "", "Sólo se"},
        CasoMalo{"DeliverOtherTable", {"deliver", "1", "1005", "2", "7", "Z"}, "", "Sólo se"},
        CasoMalo{"DeliverToOrigin", {"deliver", "1", "1015", "1", "7", "Z"}, "", "ya es de"},
        CasoMalo{
            "DeliverUnknownBranch", {"deliver", "9", "1015", "1", "7", "Z"}, "", "no registrada"},
        CasoMalo{
            "DeliverUnstored", {"deliver", "1", "1015", "2", "7", "Z"}, "", "No hay documento"},
        CasoMalo{"DeliverIncomplete", {"deliver", "1", "1015", "2"}, "", "Faltan"},
        CasoMalo{"ReconciliationOfText",
                 {"notice", "add", "1", "CUADRA_CxC", "x"},
                 "",
                 "no es un número"}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST_F(AdminTest, MarksShowAndCompleteFlag) {
    corre({"branch", "add", "1", "Matriz", "--password-stdin"}, "x\n");
    EXPECT_EQ(corre({"marks", "set-complete", "1", "7"}), 0) << err.str();
    EXPECT_EQ(corre({"marks", "show"}), 0);
    EXPECT_NE(out.str().find("1\t7\t0\t0\tS"), std::string::npos) << out.str();
    Almacen a(archivo_);
    // The flag is read from the store as well, so the S in the listing is not just printed.
    EXPECT_TRUE(a.pideCompleta(1, 7));
}

TEST_F(AdminTest, DeliverMakesACountRowForOneBranchAndWarnsWithoutCosts) {
    corre({"branch", "add", "1", "Matriz", "--password-stdin"}, "x\n");
    corre({"branch", "add", "2", "Sur", "--password-stdin"}, "y\n");
    {
        Almacen a(archivo_);
        Lote l;
        l.origen = 1;
        l.tabla = 1013;
        l.columnas = {prueba::col("VORLAT_ORDEN", session::tipo::kEntero, 4), prueba::col("D_TIPO"),
                      prueba::col("DOCTO_INVFIS_ID", session::tipo::kEntero, 4)};
        l.filas = {prueba::fila({"1", "U", "40"}), prueba::fila({"2", "U", "41"})};
        session::RecordSet cto;
        cto.columnas = {prueba::col("NOMBRE")};
        // Costs are stored for document 40 only; 41 is left without them to bring out the warning.
        l.costos = {{"40", cto}};
        a.guardaLote(l);
    }
    EXPECT_EQ(corre({"deliver", "2", "1013", "1", "40", "R"}), 0) << err.str();
    EXPECT_NE(out.str().find("entregado como R a la sucursal 2"), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "");
    // Missing costs do not stop the delivery: the status is still 0 and only the error output
    // mentions them.
    EXPECT_EQ(corre({"deliver", "2", "1013", "1", "41", "R"}), 0) << err.str();
    EXPECT_NE(err.str().find("no hay costos guardados de la toma 41"), std::string::npos);
    Almacen a(archivo_);
    std::vector<std::string> tipos;
    for (const auto& f : a.respuesta(2, 1013, a.maxSrv(1013), 100).filas) {
        // Joins the document id and the row type, columns 2 and 1, so the first row reads "40U".
        tipos.push_back(texto(f.valores[2]) + texto(f.valores[1]));
    }
    // The deliveries are added after the stored U rows and do not replace them.
    EXPECT_EQ(tipos, (std::vector<std::string>{"40U", "41U", "40R", "41R"}));
}

TEST(ConfigTest, IniOverridesDefaultsAndReportsUnknownKeys) {
    const auto f =
        std::filesystem::temp_directory_path() / ("relay-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream o(f);
        // Spaces around the equals sign are allowed, as in the port line.
        o << "[server]\nport = 5000\nstore=/tmp/x.db\nversion=4.6.1.90\nrarezas=1\n"
             "[estatus]\nReemplazaFolios=N\nConfirmarTCP=N\n";
    }
    std::vector<std::string> avisos;
    const ConfigRelay c = leeConfig(f.string(), &avisos);
    EXPECT_EQ(c.puerto, 5000);
    EXPECT_EQ(c.almacen, "/tmp/x.db");
    EXPECT_EQ(c.version, "4.6.1.90");
    EXPECT_FALSE(c.confirmarTCP);
    // ConfirmarTCP has a field of its own, while ReemplazaFolios is passed on as "name:value"
    // text.
    EXPECT_EQ(c.ajustes, std::vector<std::string>{"ReemplazaFolios:N"});
    // An unknown key is reported and reading goes on; it is not an error.
    EXPECT_EQ(avisos, std::vector<std::string>{"Clave desconocida: rarezas"});
    std::filesystem::remove(f);
    // A missing file throws, unlike an unknown key; the list of warnings may be left out.
    EXPECT_THROW(leeConfig(f.string()), std::runtime_error);
}

}  // namespace
}  // namespace vorlat::refserver
