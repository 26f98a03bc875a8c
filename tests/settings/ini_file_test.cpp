#include "shell/settings/ini_file.h"

#include "temp_dir.h"

namespace vorlat::settings {
namespace {

using testing::TempDir;

// "Compañía" and "Año" in Windows-1252: ñ is 0xF1.
const std::string kOriginal =
    "; configuración de la sucursal\r\n"
    "[otra]\r\n"
    "clave=uno, dos\r\n"
    "\r\n"
    "[Vorlat_Cliente]\r\n"
    "Conexion = Compa\xF1\xED"
    "a \r\n"
    "; el servidor de replicación\r\n"
    "ip_servidor=10.0.0.1\r\n"
    "empresa=\"  ACME  \"\r\n"
    "\r\n"
    "[ultima]\r\n"
    "x=1\r\n";

TEST_F(TempDir, ReadsWindows1252AndProfileRules) {
    const auto file = dir_ / "VorlatCliente.ini";
    write(file, kOriginal);
    const IniFile ini(file);
    EXPECT_TRUE(ini.exists());
    // Section and key without regard to case; value trimmed, converted to UTF-8.
    EXPECT_EQ(ini.value("vorlat_cliente", "CONEXION"), "Compañía");
    EXPECT_EQ(ini.value("otra", "clave"), "uno, dos");
    // Enclosing quotes are removed and keep the blanks inside.
    EXPECT_EQ(ini.value("vorlat_cliente", "empresa"), "  ACME  ");
    EXPECT_EQ(ini.value("vorlat_cliente", "; el servidor de replicación"), std::nullopt);
    EXPECT_EQ(ini.value("vorlat_cliente", "x"), std::nullopt);  // belongs to [ultima]
    EXPECT_EQ(ini.readString("nada", "x", "def"), "def");

    const IniFile missing(dir_ / "none.ini");
    EXPECT_FALSE(missing.exists());
    EXPECT_EQ(missing.value("vorlat_cliente", "conexion"), std::nullopt);
}

TEST_F(TempDir, WritingKeepsEveryOtherLineAndStaysWindows1252) {
    const auto file = dir_ / "VorlatCliente.ini";
    write(file, kOriginal);
    IniFile ini(file);
    ini.writeString("vorlat_cliente", "conexion", "Año 2020");              // existing key
    ini.writeString("vorlat_cliente", "db_empresa", "ACME, S.A. DE C.V.");  // new key
    ini.writeString("nueva", "puerto_servidor", "4446");                    // new section
    ini.writeString("vorlat_cliente", "empresa", " con blancos ");          // needs quotes

    const std::string expected =
        "; configuración de la sucursal\r\n"
        "[otra]\r\n"
        "clave=uno, dos\r\n"
        "\r\n"
        "[Vorlat_Cliente]\r\n"
        "Conexion=A\xF1o 2020\r\n"
        "; el servidor de replicación\r\n"
        "ip_servidor=10.0.0.1\r\n"
        "empresa=\" con blancos \"\r\n"
        "db_empresa=ACME, S.A. DE C.V.\r\n"
        "\r\n"
        "[ultima]\r\n"
        "x=1\r\n"
        "\r\n"
        "[nueva]\r\n"
        "puerto_servidor=4446\r\n";
    // The comment's own bytes (UTF-8 in this source file) survive untouched
    // because they are read as Windows-1252 and written back the same way.
    EXPECT_EQ(read(file), expected);

    const IniFile again(file);
    EXPECT_EQ(again.value("vorlat_cliente", "conexion"), "Año 2020");
    EXPECT_EQ(again.value("vorlat_cliente", "db_empresa"), "ACME, S.A. DE C.V.");
    EXPECT_EQ(again.value("vorlat_cliente", "empresa"), " con blancos ");
    EXPECT_EQ(again.value("nueva", "puerto_servidor"), "4446");
}

TEST_F(TempDir, NewFileAndLineEndsOfTheFile) {
    const auto created = dir_ / "nuevo.ini";
    IniFile ini(created);
    ini.writeString("vorlat_cliente", "conexion", "Local");
    EXPECT_EQ(read(created), "[vorlat_cliente]\r\nconexion=Local\r\n");
    EXPECT_TRUE(ini.exists());

    // A file with bare line feeds keeps them; one without a final line end
    // gets none added to its last line.
    const auto lf = dir_ / "lf.ini";
    write(lf, "[vorlat_cliente]\nconexion=A");
    IniFile unix(lf);
    unix.writeString("vorlat_cliente", "empresa", "B");
    EXPECT_EQ(read(lf), "[vorlat_cliente]\nconexion=A\nempresa=B");

    // A change made by someone else since the file was read is kept.
    write(lf, "[vorlat_cliente]\nconexion=A\nempresa=B\nip_servidor=otro\n");
    unix.writeString("vorlat_cliente", "conexion", "C");
    EXPECT_EQ(read(lf), "[vorlat_cliente]\nconexion=C\nempresa=B\nip_servidor=otro\n");
    EXPECT_EQ(unix.value("vorlat_cliente", "ip_servidor"), "otro");
}

TEST_F(TempDir, RefusesWhatTheFileCannotHoldAndChangesNothing) {
    const auto file = dir_ / "VorlatCliente.ini";
    write(file, kOriginal);
    IniFile ini(file);
    const struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"vorlat_cliente", "conexion", "dos\r\nlineas"},
        {"vorlat_cliente", "conexion", "漢字"},   // not in Windows-1252
        {"vorlat_cliente", "conexion", "\xC3("},  // malformed UTF-8
        {"vorlat_cliente", "con=exion", "x"},
        {"vorlat]", "conexion", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(ini.writeString(c.section, c.key, c.value), IniError) << c.value;
    }
    EXPECT_EQ(read(file), kOriginal);
    EXPECT_EQ(ini.value("vorlat_cliente", "conexion"), "Compañía");
}

}  // namespace
}  // namespace vorlat::settings
