// The command line of vorlat-cliente: which operation and arguments a line
// gives, and the lines it refuses.

#include <gtest/gtest.h>

#include <stdexcept>

#include "apps/vorlat-cliente/opciones.h"

namespace vorlat::cliente {
namespace {

// Feeds literal argument lists to leeOpciones and compares the fields of the Opciones it returns,
// so no database is involved. The accepted lines come first, short ones for single operations and
// then one long --configurar line; the last case is a table of lines that must end in
// std::invalid_argument. Each call gives a new result, so a field that the line does not set shows
// its default.
TEST(Opciones, CadaOperacionConSusArgumentos) {
    Opciones o = leeOpciones({"--preparar-bd", "h/3050:/d/e.fdb", "--credenciales", "c", "--si"});
    EXPECT_EQ(o.operacion, Operacion::PrepararBD);
    EXPECT_EQ(o.baseDatos, "h/3050:/d/e.fdb");
    EXPECT_EQ(o.credenciales, "c");
    EXPECT_TRUE(o.si);

    // The group operation takes two bare words, the group and on or off, and gets its database
    // from --bd; --preparar-bd takes the database as its own value. Both end up in baseDatos.
    o = leeOpciones({"--replicacion-grupo", "ARTICULOS", "off", "--bd", "x.fdb"});
    EXPECT_EQ(o.operacion, Operacion::ReplicacionGrupo);
    EXPECT_EQ(o.grupo, "ARTICULOS");
    EXPECT_FALSE(o.activar);
    EXPECT_EQ(o.baseDatos, "x.fdb");
    // The "on" counterpart of the "off" above, so a fixed value of activar cannot pass both; "*"
    // is accepted in place of a group name.
    EXPECT_TRUE(leeOpciones({"--replicacion-grupo", "*", "on", "--bd", "x"}).activar);

    o = leeOpciones({"--estado", "--json", "--carpeta", "d"});
    EXPECT_EQ(o.operacion, Operacion::Estado);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.carpeta, "d");
    EXPECT_FALSE(leeOpciones({"--estado"}).json);

    // An empty line is valid and selects Ventana, so it must not be refused as a missing
    // operation.
    EXPECT_EQ(leeOpciones({}).operacion, Operacion::Ventana);
    EXPECT_EQ(leeOpciones({"--help"}).operacion, Operacion::Ayuda);
}

TEST(Opciones, ConfigurarTomaCadaPaso) {
    const Opciones o = leeOpciones({"--configurar",
                                    "--carpeta",
                                    "/c",
                                    "--credencial",
                                    "ISC_PASSWORD",
                                    "--credencial",
                                    "VORLAT_PASSWORD",
                                    "--conexion",
                                    "Sucursal",
                                    "--servidor-firebird",
                                    "fb/3050",
                                    "--directorio-datos",
                                    "/datos",
                                    "--empresa",
                                    "ACME",
                                    "--servidor",
                                    "central",
                                    "--puerto",
                                    "4445",
                                    "--preparar",
                                    "--si",
                                    "--activar-grupo",
                                    "*",
                                    "--activar-grupo",
                                    "ARTICULOS",
                                    "--sucursales",
                                    "--sucursal",
                                    "2",
                                    "--almacen",
                                    "19",
                                    "--mostrar"});
    EXPECT_EQ(o.operacion, Operacion::Configurar);
    EXPECT_EQ(o.carpeta, "/c");
    // --credencial may be repeated, and the names are kept in the order given.
    EXPECT_EQ(o.credencialesStdin, (std::vector<std::string>{"ISC_PASSWORD", "VORLAT_PASSWORD"}));
    EXPECT_EQ(o.conexion, "Sucursal");
    EXPECT_EQ(o.servidorFirebird, "fb/3050");
    EXPECT_EQ(o.directorioDatos, "/datos");
    EXPECT_EQ(o.empresa, "ACME");
    EXPECT_EQ(o.servidor, "central");
    EXPECT_EQ(o.puerto, 4445);
    EXPECT_TRUE(o.preparar && o.si && o.listarSucursales && o.mostrar);
    EXPECT_EQ(o.activarGrupos, (std::vector<std::string>{"*", "ARTICULOS"}));
    EXPECT_EQ(o.sucursal, 2);
    EXPECT_EQ(o.almacen, 19);
    // One step is enough for --configurar; without a step the same operation is refused in the
    // table below.
    EXPECT_EQ(leeOpciones({"--configurar", "--mostrar"}).operacion, Operacion::Configurar);
}

TEST(Opciones, LineasInvalidas) {
    // Several entries sit one detail away from an accepted line: "si" where on or off belongs, a
    // missing --bd, two operations at once, --almacen without --sucursal, a port with a letter
    // between its digits.
    const std::vector<std::vector<std::string>> casos = {
        {"--preparar-bd"},
        {"--replicacion-grupo", "A", "si", "--bd", "x"},
        {"--replicacion-grupo", "A", "on"},
        {"--preparar-bd", "a", "--verificar-bd", "b"},
        {"--desconocida"},
        {"--configurar"},
        {"--servidor", "h", "--puerto", "4445"},
        {"--configurar", "--puerto", "44x5", "--servidor", "h"},
        {"--configurar", "--sucursal", ""},
        {"--configurar", "--almacen", "3"},
        {"--configurar", "--credencial"},
        {"--una-sesion", "--json"},
        {"--estado", "--una-sesion"},
    };
    // The first word labels a failure, so an entry of this table must never be empty.
    for (const auto& c : casos) EXPECT_THROW(leeOpciones(c), std::invalid_argument) << c[0];
}

}  // namespace
}  // namespace vorlat::cliente
