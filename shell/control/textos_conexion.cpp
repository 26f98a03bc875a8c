/*
 * Turns the cause of a Firebird error into Spanish user text, once for the main window with an
 * ErrorDB class and once for the login dialog with the code in front. Causes without a wording of
 * their own fall back to otroError, which shows the code and the server's message.
 */
#include "shell/control/textos_conexion.h"

namespace vorlat::control {
namespace {

using fb::ErrorKind;

std::string concat(std::string_view a, std::string_view b) {
    std::string r(a);
    r += b;
    return r;
}

std::string otroError(const fb::Error& e) {
    return "Error " + std::to_string(e.code()) + "\r\n" + e.message();
}

}  // namespace

ErrorConexion textoErrorConectar(const fb::Error& e, std::string_view baseDatos) {
    switch (e.cause()) {
        case ErrorKind::MissingDatabase:
            return {kErrorDBOtro,
                    concat("No fue posible encontrar la base de datos: \r\n\r\n", baseDatos)};
        // Both causes share one text here and are the only ones that yield kErrorDBServidor;
        // textoErrorAcceso words them separately.
        case ErrorKind::ServerUnavailable:
        case ErrorKind::NetworkUnreachable:
            return {kErrorDBServidor, "Verifique que el servidor de Firebird esté activo."};
        case ErrorKind::LoginRefused:
            // The match is case-sensitive and covers the whole name, folders included:
            // "/db/System.fdb" matches, "/db/system.fdb" does not.
            if (baseDatos.find("System") != std::string_view::npos)
                return {kErrorDBOtro, "Debe actualizar la base de datos"};
            return {kErrorDBOtro, "El usuario o la contraseña no son válidos"};
        default:
            return {kErrorDBOtro, otroError(e)};
    }
}

std::string textoErrorAcceso(const fb::Error& e, std::string_view ruta) {
    std::string texto;
    switch (e.cause()) {
        case ErrorKind::MissingDatabase:
            texto = concat("No fue posible encontrar la base de datos: \r\n\r\n", ruta);
            break;
        case ErrorKind::ServerUnavailable:
            texto = "Verifique que el servidor de Firebird esté activo.";
            break;
        case ErrorKind::LoginRefused:
            texto = "El nombre de usuario o la contraseña no son válidos";
            break;
        case ErrorKind::NetworkUnreachable:
            texto = "Verifique que el servidor de Firebird esté disponible en la red.";
            break;
        default:
            texto = otroError(e);
    }
    // In the default case the code shows twice: code 5 gives "(5) Error 5", then the message on
    // the next line.
    return "(" + std::to_string(e.code()) + ") " + texto;
}

std::string textoErrorGeneral(std::string_view mensaje) {
    return concat("Ocurrió un error al conectar a la base de datos:\r\n", mensaje);
}

}  // namespace vorlat::control
