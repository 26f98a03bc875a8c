/*
 * Finds the company database from an ini file and a connection list, and holds the one connection
 * to it. leeInicio fills an Inicio step by step and returns early when a step leaves nothing to go
 * on with, so its fields tell how far it got. TConexion takes the located path and attaches anew
 * on each conecta; avisoErrorConexion turns the error of a failed attempt into the text for the
 * user.
 */
#include "sendtool/conexion.h"

#include "platform/fb/error.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "shell/settings/conexiones.h"
#include "shell/settings/ini_file.h"

namespace vorlat::sendtool {
namespace {

std::string recorta(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

Inicio leeInicio(const std::filesystem::path& carpeta, const std::filesystem::path& archivoXml,
                 const std::filesystem::path& archivoRegistro) {
    Inicio r;
    std::error_code ec;
    try {
        // The client's ini wins: when both files exist, the server's is not looked at and
        // `servidor` stays false.
        if (std::filesystem::exists(carpeta / "VorlatCliente.ini", ec)) {
            const settings::IniFile ini(carpeta / "VorlatCliente.ini");
            r.conexion = ini.readString("vorlat_cliente", "conexion");
            r.empresa = ini.readString("vorlat_cliente", "db_empresa");
            r.hayIni = true;
        } else if (std::filesystem::exists(carpeta / "VorlatServidor.ini", ec)) {
            const settings::IniFile ini(carpeta / "VorlatServidor.ini");
            r.conexion = ini.readString("servidor_vorlat", "conexion");
            r.empresa = ini.readString("servidor_vorlat", "empresa");
            r.hayIni = true;
            r.servidor = true;
        }
    } catch (const std::exception& e) {
        // An ini file that exists but cannot be read still means we are in
        // the right folder; the user learns why nothing can be located.
        r.hayIni = true;
        r.error = e.what();
    }
    if (!r.hayIni) return r;
    r.usuario = "SYSDBA";
    r.etiquetaConexion = r.conexion;
    // Without both names there is nothing to look up, so the label stays as it is, without the "no
    // es válida" suffix.
    if (r.conexion.empty() || r.empresa.empty()) return r;

    settings::ListaConexiones lista;
    if (std::filesystem::exists(archivoXml, ec)) {
        try {
            lista = settings::leeConexionesXml(archivoXml);
        } catch (const std::exception& e) {
            // An XML file that cannot be loaded ends the search here; the registry is not tried in
            // its place.
            r.error = std::string("No fue posible cargar la configuración XML\r\n") + e.what();
            return r;
        }
    } else {
        try {
            lista = settings::leeConexionesRegistro(os::Registry(archivoRegistro));
        } catch (const std::exception& e) {
            // Unlike the XML case this goes on, with `lista` still empty, so both the error and
            // the outcome of the lookup below reach the caller.
            r.error = e.what();
        }
    }
    r.rutaDB = settings::rutaEmpresaConfigurada(lista, r.conexion, r.empresa);
    if (!r.rutaDB) r.etiquetaConexion += " (no es válida)";
    return r;
}

Inicio leeInicio() {
    return leeInicio(os::configDir(), settings::rutaProgramData(),
                     os::Registry::fileIn(os::registryDir()));
}

// Only the default case shows the number: code 42 gives "Error 42", a line break and the message.
Aviso avisoErrorConexion(const fb::Error& error) {
    Aviso a{"Error", {}, true};
    switch (error.cause()) {
        case fb::ErrorKind::ServerUnavailable:
        case fb::ErrorKind::NetworkUnreachable:
            a.texto = error.message();
            break;
        case fb::ErrorKind::LoginRefused:
            a.texto = "El nombre de usuario o la contraseña no son válidos";
            break;
        default:
            a.texto = "Error " + std::to_string(error.code()) + "\r\n" + error.message();
    }
    return a;
}

TConexion::~TConexion() {
    desconecta();
}

// The user name loses blanks and tabs at its ends, but the password is passed as typed, since a
// blank may belong to it.
void TConexion::conecta(std::string_view usuario, std::string_view password) {
    desconecta();
    fb::ConnectionParams p;
    p.database = rutaDB_;
    p.user = recorta(usuario);
    p.password = std::string(password);
    p.role = "USUARIO_MICROSIP";
    // The company database's own character set: the bytes Microsip's
    // connections (lc_ctype NONE) would read.
    p.charset = "ISO8859_1";
    auto db = std::make_unique<fb::Attachment>();
    db->attach(std::move(p));
    // Stored only after attach succeeded. If attach throws, db_ stays empty and conectada()
    // answers false.
    db_ = std::move(db);
}

// May be called repeatedly: after the reset a further call finds no attachment and does nothing.
// conecta and the destructor rely on that.
void TConexion::desconecta() noexcept {
    if (db_) db_->detach();
    db_.reset();
}

// The reference ends with the attachment, so don't keep it across a conecta or desconecta.
fb::Attachment& TConexion::db() {
    if (!conectada()) throw fb::Error("No hay conexión a la base de datos");
    return *db_;
}

}  // namespace vorlat::sendtool
