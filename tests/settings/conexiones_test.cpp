/*
 * Tests how Microsip connection settings are read, saved and turned into database paths.
 * Connections come from a ProgramData.xml file or, when that gives none, from a registry file;
 * either source ends as a list that is searched by name and feeds the path builders. Most tests
 * write a file into the fixture's temporary folder through its helpers, call the loader or the
 * saver, then compare the list, the paths or the file text. One test also overrides the platform's
 * common data folder, which has to be reset before it ends.
 */
#include "shell/settings/conexiones.h"

#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "temp_dir.h"

namespace vorlat::settings {
namespace {

using testing::TempDir;

// The entries differ on purpose: names padded with underscores, a server with a port, an empty
// server, a missing Protocolo, both protocol values, and a name repeated in another case. Other
// tests reuse this text and count on exactly three usable connections.
const char* const kProgramData = R"(<?xml version="1.0" encoding="utf-8"?>
<ProgramData>
  <LocalMachine>
    <Software>
      <Microsip>
        <Otra><Nada>1</Nada></Otra>
        <Conexiones>
          <_2020_>
            <Nombre_del_servidor>servidor:3051</Nombre_del_servidor>
            <Directorio_de_datos>C:\Microsip datos\</Directorio_de_datos>
            <Protocolo>0</Protocolo>
          </_2020_>
          <Local>
            <Nombre_del_servidor></Nombre_del_servidor>
            <Directorio_de_datos>/var/lib/microsip/</Directorio_de_datos>
          </Local>
          <_Red>
            <Nombre_del_servidor>ALMACEN</Nombre_del_servidor>
            <Directorio_de_datos>Microsip datos</Directorio_de_datos>
            <Protocolo>1</Protocolo>
          </_Red>
          <local>
            <Nombre_del_servidor>duplicada</Nombre_del_servidor>
          </local>
        </Conexiones>
      </Microsip>
    </Software>
  </LocalMachine>
</ProgramData>
)";

// Reading strips the padding underscores, so _2020_ is listed as 2020 and _Red as Red. An XML
// element name cannot start with a digit, hence the padding in the first case.
TEST_F(TempDir, ProgramDataXmlGivesTheConnectionsAndTheirPaths) {
    const auto file = dir_ / "ProgramData.xml";
    write(file, kProgramData);
    const ListaConexiones lista = leeConexionesXml(file);
    // Sorted without regard to case; the second "local" is ignored.
    EXPECT_EQ(lista.nombres(), (std::vector<std::string>{"2020", "Local", "Red"}));

    struct Case {
        const char* nombre;
        TConn conn;
        const char* empresa;
        const char* config;
    };
    const Case cases[] = {
        {"2020",
         {"servidor/3051", "", "servidor/3051:C:\\Microsip datos\\"},
         "servidor/3051:C:\\Microsip datos\\ACME.fdb",
         "servidor/3051:C:\\Microsip datos\\System\\Config.fdb"},
        {"local",
         {"", "", "localhost:/var/lib/microsip/"},
         "localhost:/var/lib/microsip/ACME.fdb",
         "localhost:/var/lib/microsip/System/Config.fdb"},
        {"Red",
         {"ALMACEN", "", "\\\\ALMACEN\\Microsip datos"},
         "\\\\ALMACEN\\Microsip datosACME.fdb",
         "\\\\ALMACEN\\Microsip datosSystem\\Config.fdb"},
    };
    for (const Case& c : cases) {
        // Looking up "local" must find the entry spelled Local, with the data of the first of the
        // two duplicates.
        const TConn* conn = lista.busca(c.nombre);
        ASSERT_NE(conn, nullptr) << c.nombre;
        EXPECT_EQ(*conn, c.conn) << c.nombre;
        EXPECT_EQ(rutaEmpresa(*conn, "ACME"), c.empresa);
        EXPECT_EQ(rutaConfig(*conn), c.config);
    }

    // The ini's connection and company name the database.
    EXPECT_EQ(rutaEmpresaConfigurada(lista, "LOCAL", "ACME"),
              std::optional<std::string>("localhost:/var/lib/microsip/ACME.fdb"));
    // Otra exists in the XML, but as a sibling of Conexiones, so it is no connection. An unknown
    // connection, an empty company and an empty connection name all give nullopt rather than a
    // partial path.
    EXPECT_EQ(rutaEmpresaConfigurada(lista, "Otra", "ACME"), std::nullopt);
    EXPECT_EQ(rutaEmpresaConfigurada(lista, "Local", ""), std::nullopt);
    EXPECT_EQ(rutaEmpresaConfigurada(lista, "", "ACME"), std::nullopt);
}

// The Latin literals are split after \xED because a hex escape takes in every hex digit that
// follows, and the next letter, a, is one. No split is needed in A\xF1o, since o is not a hex
// digit.
TEST_F(TempDir, TextOfAnyUsualEncodingArrivesAsUtf8) {
    // "Compañía" as a connection name, its folder "C:\Año\".
    const std::string cuerpoLatin =
        "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Compa\xF1\xED"
        "a><Directorio_de_datos>C:\\A\xF1o\\</Directorio_de_datos></Compa\xF1\xED"
        "a></Conexiones></Microsip></Software></LocalMachine></ProgramData>";
    const std::string cuerpoUtf8 =
        "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Compañía>"
        "<Directorio_de_datos>C:\\Año\\</Directorio_de_datos></Compañía>"
        "</Conexiones></Microsip></Software></LocalMachine></ProgramData>";
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + cuerpoUtf8},
        {"utf-8 with BOM", "\xEF\xBB\xBF" + cuerpoUtf8},
        {"windows-1252 declared",
         "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>" + cuerpoLatin},
        {"latin-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?>" + cuerpoLatin},
        {"undeclared ANSI bytes", cuerpoLatin},
    };
    const auto file = dir_ / "ProgramData.xml";
    for (const Case& c : cases) {
        write(file, c.bytes);
        const ListaConexiones lista = leeConexionesXml(file);
        EXPECT_EQ(lista.nombres(), std::vector<std::string>{"Compañía"}) << c.what;
        // This has to be fatal: the next line indexes entry 0, which would be out of range on an
        // empty list.
        ASSERT_EQ(lista.size(), 1u) << c.what;
        EXPECT_EQ(lista.entradas()[0].conn.DB, "localhost:C:\\Año\\") << c.what;
    }
}

TEST_F(TempDir, ConnectionsAreAddedOrReplacedInProgramDataXml) {
    const auto file = dir_ / "Microsip" / "ProgramData.xml";
    // A new file: the nodes are made; the port is written as Microsip does.
    guardaConexionXml(file, "Sucursal", "fb/3050", "/datos");
    // The value makes a round trip: fb/3050 is stored as fb:3050 and read back as fb/3050, and the
    // folder /datos comes back as /datos/.
    ListaConexiones lista = leeConexionesXml(file);
    ASSERT_NE(lista.busca("Sucursal"), nullptr);
    EXPECT_EQ(lista.busca("Sucursal")->DB, "fb/3050:/datos/");
    EXPECT_NE(read(file).find("<Nombre_del_servidor>fb:3050</Nombre_del_servidor>"),
              std::string::npos);

    // An existing file: the entry named without regard to case is replaced
    // (its network protocol dropped), every other one kept.
    write(file, kProgramData);
    guardaConexionXml(file, "red", "", "/srv/datos/");
    lista = leeConexionesXml(file);
    EXPECT_EQ(lista.nombres(), (std::vector<std::string>{"2020", "Local", "Red"}));
    EXPECT_EQ(lista.busca("Red")->DB, "localhost:/srv/datos/");
    EXPECT_EQ(lista.busca("2020")->DB, "servidor/3051:C:\\Microsip datos\\");
    // Nodes outside Conexiones must survive a save too.
    EXPECT_NE(read(file).find("<Otra>"), std::string::npos);

    // Names that cannot be element names, and unreadable files, change nothing.
    const std::string antes = read(file);
    for (const char* nombre : {"", "1a", "con espacio", "a<b", "-x"})
        EXPECT_THROW(guardaConexionXml(file, nombre, "fb", "/d"), ErrorConexiones) << nombre;
    // An empty folder is refused even though the name Otra is valid.
    EXPECT_THROW(guardaConexionXml(file, "Otra", "fb", ""), ErrorConexiones);
    EXPECT_EQ(read(file), antes);
    // The text cannot be parsed, so saving must throw and leave it as it is, not replace it with a
    // new tree.
    write(file, "<ProgramData><sin cerrar>");
    EXPECT_THROW(guardaConexionXml(file, "Nueva", "fb", "/d"), ErrorConexiones);
    EXPECT_EQ(read(file), "<ProgramData><sin cerrar>");
}

TEST(RutaConfig, TheSeparatorFollowsTheFolder) {
    struct Case {
        const char* db;
        const char* esperado;
    };
    const Case cases[] = {
        {"localhost:C:\\Datos\\", "localhost:C:\\Datos\\System\\Config.fdb"},
        {"srv/3051:/datos/", "srv/3051:/datos/System/Config.fdb"},
        {"C:/mixto\\", "C:/mixto\\System\\Config.fdb"},
        {"", "System/Config.fdb"},
    };
    for (const Case& c : cases) EXPECT_EQ(rutaConfig(TConn{"", "", c.db}), c.esperado) << c.db;
}

TEST_F(TempDir, BadXmlIsAClearErrorAndTheRegistryIsTheFallback) {
    const auto xml = dir_ / "ProgramData.xml";
    write(xml, "<ProgramData><LocalMachine></ProgramData>");
    // A try block is used instead of EXPECT_THROW because the message is inspected: it must name
    // the file and give a position.
    try {
        leeConexionesXml(xml);
        ADD_FAILURE() << "accepted malformed XML";
    } catch (const ErrorConexiones& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(xml.string()), std::string::npos) << msg;
        EXPECT_NE(msg.find("posición"), std::string::npos) << msg;
    }
    // Read directly, a missing file is an error, not an empty list.
    EXPECT_THROW(leeConexionesXml(dir_ / "none.xml"), ErrorConexiones);

    const auto regFile = os::Registry::fileIn(dir_);
    {
        // The inner scope ends this registry object, after its explicit save, before the loader
        // opens the same file.
        os::Registry reg(regFile);
        const std::string base = "SOFTWARE\\Microsip\\Conexiones\\";
        reg.writeString(os::Hive::LocalMachine, base + "Matriz", "Nombre del servidor", "srv");
        reg.writeString(os::Hive::LocalMachine, base + "Matriz", "Directorio de datos",
                        "D:\\Datos\\");
        reg.writeInteger(os::Hive::LocalMachine, base + "Matriz", "Protocolo", 0);
        reg.writeString(os::Hive::LocalMachine, base + "Unc", "Nombre del servidor", "srv");
        reg.writeString(os::Hive::LocalMachine, base + "Unc", "Directorio de datos", "Datos");
        reg.writeInteger(os::Hive::LocalMachine, base + "Unc", "Protocolo", 1);
        // Sola has neither server nor protocol, to test the defaults on the registry side.
        reg.writeString(os::Hive::LocalMachine, base + "Sola", "Directorio de datos", "/datos/");
        reg.save();
    }
    // Malformed XML: its error is reported and the registry gives the list.
    ResultadoConexiones r = CargaConexiones(xml, regFile);
    ASSERT_EQ(r.errores.size(), 1u);
    EXPECT_EQ(r.lista.nombres(), (std::vector<std::string>{"Matriz", "Sola", "Unc"}));
    EXPECT_EQ(*r.lista.busca("Matriz"), (TConn{"srv", "", "srv:D:\\Datos\\"}));
    // Registry entries differ from XML ones here: the first field stays empty for a network
    // connection, where the XML reader gave ALMACEN, and in the next check a missing server adds
    // no localhost prefix.
    EXPECT_EQ(*r.lista.busca("Unc"), (TConn{"", "", "\\\\srv\\Datos"}));
    EXPECT_EQ(*r.lista.busca("Sola"), (TConn{"", "", "/datos/"}));

    // Well-formed XML without connections also falls back, without error.
    write(xml, "<ProgramData><LocalMachine/></ProgramData>");
    r = CargaConexiones(xml, regFile);
    EXPECT_TRUE(r.errores.empty());
    EXPECT_EQ(r.lista.size(), 3u);

    // XML with connections wins; the registry is not read.
    write(xml, kProgramData);
    r = CargaConexiones(xml, regFile);
    // The registry file still holds Matriz, Sola and Unc, so their absence shows that the two
    // sources are not merged.
    EXPECT_EQ(r.lista.nombres(), (std::vector<std::string>{"2020", "Local", "Red"}));

    // Both broken: an empty list and both messages.
    write(xml, "not xml");
    write(regFile, "garbage\r\n");
    r = CargaConexiones(xml, regFile);
    EXPECT_TRUE(r.lista.vacia());
    EXPECT_EQ(r.errores.size(), 2u);
}

TEST_F(TempDir, ThePlatformPathsPointIntoTheDataFolder) {
    os::setCommonAppDataDir(dir_);
    EXPECT_EQ(rutaProgramData(), dir_ / "Microsip" / "ProgramData.xml");
    std::filesystem::create_directories(dir_ / "Microsip");
    write(rutaProgramData(), kProgramData);
    // Called without arguments, the loader must find the file through the overridden data folder.
    EXPECT_EQ(CargaConexiones().lista.size(), 3u);
    // The override is not tied to the fixture, so it is cleared here; otherwise later tests in the
    // same process would still see this folder.
    os::setCommonAppDataDir(std::nullopt);
}

}  // namespace
}  // namespace vorlat::settings
