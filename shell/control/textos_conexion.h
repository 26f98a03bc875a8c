#pragma once

// What the user reads when a company-database connection fails: the main
// window's connect operation (Conectar) and the login dialog (TfAcceso) word
// the same causes differently, by the kind of the main status code; the
// code itself is shown. Line breaks are CR LF.

#include <string>
#include <string_view>

#include "platform/fb/error.h"

namespace vorlat::control {

// ErrorDB of the main window: 0 no error, 1 the database server cannot be
// reached, 2 any other failure.
inline constexpr int kErrorDBNinguno = 0;
inline constexpr int kErrorDBServidor = 1;
inline constexpr int kErrorDBOtro = 2;

struct ErrorConexion {
    int errorDB = kErrorDBOtro;
    std::string texto;  // without the "(<code>) " in front
};

// Conectar: the text for a failed attach; `baseDatos` is the name the
// connection used.
ErrorConexion textoErrorConectar(const fb::Error& error, std::string_view baseDatos);
// TfAcceso: the whole box text, "(" + code + ") " + text.
std::string textoErrorAcceso(const fb::Error& error, std::string_view ruta);

// Both: a failure that is not a Firebird error.
std::string textoErrorGeneral(std::string_view mensaje);

}  // namespace vorlat::control
