#pragma once

// Start-up and connection of the send tool: which ini file names the
// Microsip connection and company, the company database's path through
// Microsip's connection list, and the connection made before every action
// with the password the user typed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/transaction.h"

namespace vorlat::sendtool {

struct Inicio {
    // False without "VorlatCliente.ini" and "VorlatServidor.ini": the tool
    // says kSinIni and ends.
    bool hayIni = false;
    std::string usuario;   // "SYSDBA" when an ini file was found
    // Found through "VorlatServidor.ini": the central server's database,
    // whose log the server reads (see quitaDeCola).
    bool servidor = false;
    std::string conexion;  // as the ini file names it
    std::string empresa;
    // The connection label shown: the name, with " (no es válida)" when the
    // connection list does not hold it.
    std::string etiquetaConexion;
    // The company database once located; the action buttons need it.
    std::optional<std::string> rutaDB;
    // An error while reading the connection list, for a box ("" when none).
    std::string error;
};

inline constexpr const char* kSinIni =
    "Debe ejecutar este programa en la misma carpeta donde instaló Vorlat.";

// Reads "VorlatCliente.ini" (section vorlat_cliente: conexion, db_empresa)
// or else "VorlatServidor.ini" (section servidor_vorlat: conexion, empresa)
// in `carpeta`, then Microsip's connection list: the XML file when it
// exists, else the registry stand-in.
Inicio leeInicio(const std::filesystem::path& carpeta, const std::filesystem::path& archivoXml,
                 const std::filesystem::path& archivoRegistro);
// The same with the program's folder and the platform's paths.
Inicio leeInicio();

// A box: title, text and whether it is an error (else information).
struct Aviso {
    std::string titulo;
    std::string texto;
    bool error = false;
};

// What the user reads when connecting fails: the server's own message when
// no server answers or the network cannot reach it, the login text for a
// refused login, otherwise "Error <code>" and the message. Title "Error".
Aviso avisoErrorConexion(const fb::Error& error);

inline constexpr const char* kFaltaPassword = "Debe indicar la contraseña";

// The tool's one connection: the company database as the user typed it,
// under the role USUARIO_MICROSIP, with an update transaction ("write",
// "nowait", "rec_version", "read_committed").
class TConexion {
  public:
    explicit TConexion(std::string rutaDB) : rutaDB_(std::move(rutaDB)) {}
    ~TConexion();

    const std::string& rutaDB() const { return rutaDB_; }
    // Connects again with these credentials (the previous connection, if
    // any, is closed first). Throws fb::Error.
    void conecta(std::string_view usuario, std::string_view password);
    void desconecta() noexcept;
    bool conectada() const { return db_ && db_->connected(); }

    // Valid while connected.
    fb::Attachment& db();

  private:
    std::string rutaDB_;
    std::unique_ptr<fb::Attachment> db_;
};

}  // namespace vorlat::sendtool
