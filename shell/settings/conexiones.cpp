/*
 * Builds the sorted list of database connections from an XML file or, when that yields none, from
 * registry data, and writes single connections back to the XML file. An entry's DB is a prefix
 * that already holds host and folder, to which rutaEmpresa and rutaConfig simply append a file
 * name, so the folder must end in a separator. CargaConexiones collects read errors as texts
 * beside the list, while leeConexionesXml throws them as ErrorConexiones. Of several entries with
 * the same name, the first one read wins.
 */
#include "shell/settings/conexiones.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <system_error>

#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "platform/text/codepage.h"
#include "shell/settings/texto_ascii.h"

namespace vorlat::settings {
namespace {

using detail::minuscula;
using detail::mismoTexto;

// Folds both sides to lower case; agrega relies on this order agreeing with mismoTexto, or a
// duplicate could lie away from the position its binary search finds.
bool lessText(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return minuscula(x) < minuscula(y); });
}

// The first child element with that name, compared without regard to case.
pugi::xml_node hijo(pugi::xml_node padre, std::string_view nombre) {
    for (pugi::xml_node n : padre.children())
        if (n.type() == pugi::node_element && mismoTexto(n.name(), nombre)) return n;
    return {};
}

std::string textoDe(pugi::xml_node padre, std::string_view nombre) {
    // A missing child gives an empty node, whose text reads as "", so absent and empty elements
    // look the same to the callers.
    return hijo(padre, nombre).text().get();
}

std::string nombreConexion(std::string_view nodo) {
    // Takes off at most one underscore at each end: _2024_ gives 2024, which could not be an XML
    // element name by itself, and __a gives _a.
    if (nodo.starts_with('_')) nodo.remove_prefix(1);
    if (nodo.ends_with('_')) nodo.remove_suffix(1);
    return std::string(nodo);
}

// The encoding named in the XML declaration, in lower case; "" when none.
std::string codificacionDeclarada(std::string_view xml) {
    if (!xml.starts_with("<?xml")) return {};
    xml = xml.substr(0, xml.find("?>"));
    const size_t at = xml.find("encoding");
    if (at == std::string_view::npos) return {};
    xml.remove_prefix(at + 8);
    const size_t open = xml.find_first_of("\"'");
    if (open == std::string_view::npos) return {};
    const size_t close = xml.find(xml[open], open + 1);
    if (close == std::string_view::npos) return {};
    std::string name(xml.substr(open + 1, close - open - 1));
    for (char& c : name) c = minuscula(c);
    return name;
}

// pugixml reads UTF-8, UTF-16/32 and Latin-1 by itself. A file declared as
// Windows-1252, or one without a declaration that is not valid UTF-8 (the
// machine's ANSI code page), is turned into UTF-8 here.
bool esWindows1252(const std::string& bytes) {
    const std::string declarada = codificacionDeclarada(bytes);
    if (declarada == "windows-1252" || declarada == "cp1252") return true;
    // A zero byte suggests UTF-16 or UTF-32 and the three bytes are the UTF-8 mark, so both are
    // left to pugixml. A file that declares another encoding is not converted either, even if its
    // bytes are not valid UTF-8.
    return declarada.empty() && bytes.find('\0') == std::string::npos &&
           !bytes.starts_with("\xEF\xBB\xBF") && !text::isValidUtf8(bytes);
}

constexpr std::string_view kClaveConexiones = "SOFTWARE\\Microsip\\Conexiones";

}  // namespace

bool ListaConexiones::agrega(std::string nombre, TConn conn) {
    // lower_bound gives the first entry not less than nombre: the equal one if there is any,
    // otherwise the place that keeps the list sorted. With Bodega and Ventas stored, BODEGA is
    // refused and Taller goes between them.
    auto pos = std::lower_bound(
        entradas_.begin(), entradas_.end(), nombre,
        [](const Entrada& e, const std::string& n) { return lessText(e.nombre, n); });
    if (pos != entradas_.end() && mismoTexto(pos->nombre, nombre)) return false;
    entradas_.insert(pos, Entrada{std::move(nombre), std::move(conn)});
    return true;
}

const TConn* ListaConexiones::busca(std::string_view nombre) const {
    // The pointer leads into the list, so it must not be used once the list is changed or gone.
    for (const Entrada& e : entradas_)
        if (mismoTexto(e.nombre, nombre)) return &e.conn;
    return nullptr;
}

std::vector<std::string> ListaConexiones::nombres() const {
    std::vector<std::string> out;
    for (const Entrada& e : entradas_) out.push_back(e.nombre);
    return out;
}

std::filesystem::path rutaProgramData() {
    return os::commonAppDataDir() / "Microsip" / "ProgramData.xml";
}

ListaConexiones leeConexionesXml(const std::filesystem::path& archivo) {
    std::string bytes;
    try {
        bytes = os::readFile(archivo);
    } catch (const os::FileError& e) {
        throw ErrorConexiones("No se pudo leer la lista de conexiones de Microsip: " +
                              std::string(e.what()));
    }
    pugi::xml_encoding codificacion = pugi::encoding_auto;
    if (esWindows1252(bytes)) {
        bytes = text::cp1252ToUtf8(bytes);
        // The bytes are UTF-8 from here on while the declaration may still name the old encoding,
        // so pugixml is told instead of left to detect it.
        codificacion = pugi::encoding_utf8;
    }
    pugi::xml_document xml;
    const pugi::xml_parse_result r =
        xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, codificacion);
    if (!r) {
        throw ErrorConexiones("No se pudo leer la lista de conexiones de Microsip en " +
                              archivo.string() + ": " + r.description() + " (posición " +
                              std::to_string(r.offset) + ")");
    }
    pugi::xml_node nodo = xml;
    // A missing level means no connections, not an error; the empty list lets CargaConexiones turn
    // to the registry.
    for (std::string_view nombre :
         {"ProgramData", "LocalMachine", "Software", "Microsip", "Conexiones"}) {
        nodo = hijo(nodo, nombre);
        if (!nodo) return {};
    }
    ListaConexiones lista;
    for (pugi::xml_node c : nodo.children()) {
        if (c.type() != pugi::node_element) continue;
        TConn conn;
        std::string servidor = textoDe(c, "Nombre_del_servidor");
        // The colon before a port becomes a slash because DB uses the colon to part host and
        // folder: srv:3051 and C:/datos/ give srv/3051:C:/datos/.
        std::replace(servidor.begin(), servidor.end(), ':', '/');
        const std::string carpeta = textoDe(c, "Directorio_de_datos");
        conn.Server = servidor;
        const pugi::xml_node protocolo = hijo(c, "Protocolo");
        if (protocolo && std::string_view(protocolo.text().get()) == "1")
            conn.DB = "\\\\" + servidor + "\\" + carpeta;
        else
            conn.DB = (servidor.empty() ? std::string("localhost") : servidor) + ":" + carpeta;
        lista.agrega(nombreConexion(c.name()), std::move(conn));
    }
    return lista;
}

void guardaConexionXml(const std::filesystem::path& archivo, const std::string& nombre,
                       const std::string& servidor, const std::string& directorio) {
    const auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digito = [](char c) { return c >= '0' && c <= '9'; };
    // The name becomes an XML element name, so it is held to ASCII letters, digits and three
    // signs, and 2024 is refused for its first character.
    bool valido = !nombre.empty() && (letra(nombre[0]) || nombre[0] == '_');
    for (const char c : nombre)
        valido = valido && (letra(c) || digito(c) || c == '_' || c == '-' || c == '.');
    if (!valido)
        throw ErrorConexiones(
            "El nombre de la conexión solo puede tener letras, dígitos, \"_\", "
            "\"-\" y \".\", y debe empezar con una letra: " +
            nombre);
    // Being non-empty also matters further down, where back() is called on directorio.
    if (directorio.empty() || directorio.find_first_of("\r\n") != std::string::npos ||
        servidor.find_first_of("\r\n") != std::string::npos)
        throw ErrorConexiones("Falta la carpeta de datos de la conexión " + nombre);
    pugi::xml_document xml;
    std::error_code ec;
    if (std::filesystem::exists(archivo, ec)) {
        // Read through the reader first: a file it cannot read is not rewritten.
        leeConexionesXml(archivo);
        std::string bytes = os::readFile(archivo);
        pugi::xml_encoding codificacion = pugi::encoding_auto;
        if (esWindows1252(bytes)) {
            bytes = text::cp1252ToUtf8(bytes);
            codificacion = pugi::encoding_utf8;
        }
        // parse_declaration keeps the old declaration as a node, which the default options would
        // drop, so the step after this can find and remove it.
        xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration,
                        codificacion);
        // Written back as UTF-8: the declaration must say so.
        if (pugi::xml_node d = xml.first_child(); d.type() == pugi::node_declaration)
            xml.remove_child(d);
    }
    pugi::xml_node decl = xml.prepend_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node nodo = xml;
    for (const char* parte :
         {"ProgramData", "LocalMachine", "Software", "Microsip", "Conexiones"}) {
        pugi::xml_node h = hijo(nodo, parte);
        // Existing levels are reused whatever their case and missing ones created, so a new file
        // gets the full chain.
        nodo = h ? h : nodo.append_child(parte);
    }
    pugi::xml_node conexion;
    // Matched by the cleaned name, so saving Ventas updates an existing _Ventas_ element instead
    // of adding a second one the reader would ignore.
    for (pugi::xml_node c : nodo.children())
        if (c.type() == pugi::node_element && mismoTexto(nombreConexion(c.name()), nombre)) {
            conexion = c;
            break;
        }
    if (!conexion) conexion = nodo.append_child(nombre.c_str());
    const auto pon = [&](const char* clave, const std::string& valor) {
        pugi::xml_node n = hijo(conexion, clave);
        if (!n) n = conexion.append_child(clave);
        n.text().set(valor.c_str());
    };
    std::string host = servidor;
    // The reverse of the reader's change: srv/3051 is stored as srv:3051.
    std::replace(host.begin(), host.end(), '/', ':');
    pon("Nombre_del_servidor", host);
    // The final slash is needed because the file name is later appended directly: /datos becomes
    // /datos/, then /datos/EMP.fdb.
    pon("Directorio_de_datos", directorio.back() == '/' ? directorio : directorio + "/");
    // Without Protocolo the reader builds the host:folder form, which is the one saved here.
    if (pugi::xml_node p = hijo(conexion, "Protocolo")) conexion.remove_child(p);
    std::ostringstream out;
    xml.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    try {
        std::filesystem::create_directories(archivo.parent_path());
        os::writeFileAtomically(archivo, out.str(), 0644);
    } catch (const std::exception& e) {
        throw ErrorConexiones("No se pudo guardar la lista de conexiones de Microsip: " +
                              std::string(e.what()));
    }
}

ListaConexiones leeConexionesRegistro(const os::Registry& registro) {
    ListaConexiones lista;
    for (const std::string& nombre : registro.subKeys(os::Hive::LocalMachine, kClaveConexiones)) {
        const std::string clave = std::string(kClaveConexiones) + "\\" + nombre;
        const auto texto = [&](std::string_view valor) {
            return registro.readString(os::Hive::LocalMachine, clave, valor).value_or("");
        };
        const std::string servidor = texto("Nombre del servidor");
        const std::string carpeta = texto("Directorio de datos");
        TConn conn;
        if (registro.readInteger(os::Hive::LocalMachine, clave, "Protocolo") == 1u) {
            conn.DB = "\\\\" + servidor + "\\" + carpeta;
        } else {
            conn.Server = servidor;
            // An empty server leaves the bare folder, without the localhost the XML reader puts in
            // front.
            conn.DB = servidor.empty() ? carpeta : servidor + ":" + carpeta;
        }
        lista.agrega(nombre, std::move(conn));
    }
    return lista;
}

ResultadoConexiones CargaConexiones(const std::filesystem::path& archivoXml,
                                    const std::filesystem::path& archivoRegistro) {
    ResultadoConexiones r;
    std::error_code ec;
    // The error_code form keeps exists from throwing; a file it cannot check counts as absent.
    if (std::filesystem::exists(archivoXml, ec)) {
        try {
            r.lista = leeConexionesXml(archivoXml);
        } catch (const ErrorConexiones& e) {
            r.errores.emplace_back(e.what());
        }
    }
    // Also reached after a failed read, so errores may hold the XML error although the registry
    // gave a usable list.
    if (r.lista.vacia()) {
        try {
            r.lista = leeConexionesRegistro(os::Registry(archivoRegistro));
        } catch (const std::exception& e) {
            r.errores.emplace_back(e.what());
        }
    }
    return r;
}

ResultadoConexiones CargaConexiones() {
    return CargaConexiones(rutaProgramData(), os::Registry::fileIn(os::registryDir()));
}

std::string rutaEmpresa(const TConn& conn, std::string_view empresa) {
    return conn.DB + std::string(empresa) + ".fdb";
}

std::optional<std::string> rutaEmpresaConfigurada(const ListaConexiones& lista,
                                                  std::string_view conexion,
                                                  std::string_view dbEmpresa) {
    const TConn* conn = conexion.empty() ? nullptr : lista.busca(conexion);
    if (conn == nullptr || dbEmpresa.empty()) return std::nullopt;
    return rutaEmpresa(*conn, dbEmpresa);
}

std::string rutaConfig(const TConn& conn) {
    const char separador = conn.DB.find('\\') != std::string::npos ? '\\' : '/';
    return conn.DB + "System" + separador + "Config.fdb";
}

}  // namespace vorlat::settings
