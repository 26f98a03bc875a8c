#pragma once

// Identity of this machine as the server and the log show it.

#include <string>

namespace vorlat::helpers {

std::string NombreEquipo();    // "" when it cannot be read
std::string UsuarioWindows();  // the logged-on user; "Unknown" when unknown
std::string IPLocal();         // first IPv4 address of the host name; "" when none

}  // namespace vorlat::helpers
