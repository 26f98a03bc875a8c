#pragma once

// Microsip's list of connections and the database paths derived from it.
// The list is read from "Microsip/ProgramData.xml" in the common
// application-data folder and, when that yields nothing, from the registry
// key "SOFTWARE\Microsip\Conexiones" of the local machine (on this platform
// the registry stand-in of platform/os/registry.h).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlat::os {
class Registry;
}

namespace vorlat::settings {

// One Microsip connection.
struct TConn {
    std::string Server;      // server name, ":" written as "/" (XML only)
    std::string Directorio;  // not filled, as in the original
    std::string DB;          // the data folder as Firebird sees it; a company
                             // name and ".fdb" are appended to it
    bool operator==(const TConn&) const = default;
};

// The connection names sorted without regard to case; a name that appears
// again is ignored.
class ListaConexiones {
  public:
    struct Entrada {
        std::string nombre;
        TConn conn;
    };

    // False when the name is already listed (the first one stays).
    bool agrega(std::string nombre, TConn conn);
    const TConn* busca(std::string_view nombre) const;
    const std::vector<Entrada>& entradas() const { return entradas_; }
    std::vector<std::string> nombres() const;
    bool vacia() const { return entradas_.empty(); }
    size_t size() const { return entradas_.size(); }
    void limpia() { entradas_.clear(); }

  private:
    std::vector<Entrada> entradas_;
};

class ErrorConexiones : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Common application-data folder / "Microsip" / "ProgramData.xml".
std::filesystem::path rutaProgramData();

// Parses ProgramData.xml. A file that is missing, unreadable or not
// well-formed XML throws ErrorConexiones naming the file (and the place of
// the fault); a document without the node
// ProgramData/LocalMachine/Software/Microsip/Conexiones gives an empty list.
ListaConexiones leeConexionesXml(const std::filesystem::path& archivo);

// Adds the connection `nombre` to ProgramData.xml, or replaces the server
// and data folder of the one listed under that name (compared without
// regard to case), keeping everything else of the file; creates the file
// and its nodes when missing. `servidor` is "host" or "host/port" (written
// as Microsip writes it, "host:port"); `directorio` gets a trailing "/".
// The name must be usable as an XML element name (letters, digits, "_",
// "-", "."; not starting with a digit, "-" or "."). Throws ErrorConexiones
// and leaves the file as it was when the name or the file is not usable.
void guardaConexionXml(const std::filesystem::path& archivo, const std::string& nombre,
                       const std::string& servidor, const std::string& directorio);

// The connections under "SOFTWARE\Microsip\Conexiones" of the local machine.
ListaConexiones leeConexionesRegistro(const os::Registry& registro);

// CargaConexiones: the XML file when it exists; when that yields no
// connection, the registry. A source that fails adds its message to
// `errores` and counts as empty; nothing is thrown.
struct ResultadoConexiones {
    ListaConexiones lista;
    std::vector<std::string> errores;
};
ResultadoConexiones CargaConexiones(const std::filesystem::path& archivoXml,
                                    const std::filesystem::path& archivoRegistro);
// The same with the platform's paths (rutaProgramData(), the registry stand-in).
ResultadoConexiones CargaConexiones();

// The company database: DB + company + ".fdb".
std::string rutaEmpresa(const TConn& conn, std::string_view empresa);
// The company database the ini file names: the connection "conexion" of
// the list and the company "db_empresa"; nullopt when either is empty or
// the connection is not listed.
std::optional<std::string> rutaEmpresaConfigurada(const ListaConexiones& lista,
                                                  std::string_view conexion,
                                                  std::string_view dbEmpresa);
// Microsip's configuration database: DB + "System" + separator +
// "Config.fdb", the separator "\" when DB contains one, "/" otherwise.
std::string rutaConfig(const TConn& conn);

}  // namespace vorlat::settings
