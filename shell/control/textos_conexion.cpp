#include "shell/control/textos_conexion.h"

namespace vorlat::control {
namespace {

constexpr intptr_t kNoEncontrada = 335544344;
constexpr intptr_t kNoDisponible = 335544375;
constexpr intptr_t kLogin = 335544472;
constexpr intptr_t kHostDesconocido = 335544706;
constexpr intptr_t kErrorRed = 335544721;

std::string concat(std::string_view a, std::string_view b) {
    std::string r(a);
    r += b;
    return r;
}

}  // namespace

ErrorConexion textoErrorConectar(intptr_t codigo, std::string_view mensaje,
                                 std::string_view baseDatos) {
    switch (codigo) {
        case kNoEncontrada:
            return {kErrorDBOtro,
                    concat("No fue posible encontrar la base de datos: \r\n\r\n", baseDatos)};
        case kNoDisponible:
        case kHostDesconocido:
        case kErrorRed:
            return {kErrorDBServidor, "Verifique que el servidor de Firebird esté activo."};
        case kLogin:
            if (baseDatos.find("System") != std::string_view::npos)
                return {kErrorDBOtro, "Debe actualizar la base de datos"};
            return {kErrorDBOtro, "El usuario o la contraseña no son válidos"};
        default:
            return {kErrorDBOtro,
                    "Error " + std::to_string(codigo) + "\r\n" + std::string(mensaje)};
    }
}

std::string textoErrorAcceso(intptr_t codigo, std::string_view mensaje, std::string_view ruta) {
    std::string texto;
    switch (codigo) {
        case kNoEncontrada:
            texto = concat("No fue posible encontrar la base de datos: \r\n\r\n", ruta);
            break;
        case kNoDisponible:
            texto = "Verifique que el servidor de Firebird esté activo.";
            break;
        case kLogin:
            texto = "El nombre de usuario o la contraseña no son válidos";
            break;
        case kHostDesconocido:
        case kErrorRed:
            texto = "Verifique que el servidor de Firebird esté disponible en la red.";
            break;
        default:
            texto = "Error " + std::to_string(codigo) + "\r\n" + std::string(mensaje);
    }
    return "(" + std::to_string(codigo) + ") " + texto;
}

std::string textoErrorGeneral(std::string_view mensaje) {
    return concat("Ocurrió un error al conectar a la base de datos:\r\n", mensaje);
}

}  // namespace vorlat::control
