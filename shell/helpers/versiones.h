#pragma once

// Version arithmetic: the program's own version, how it was installed, the
// version of a shared library.

#include <string>
#include <string_view>

namespace vorlat::helpers {

// Compares dotted versions piece by piece, each piece left-padded with "0"
// to 4 characters; partes > 0 compares only that many leading pieces.
// -1 when a < b, 1 when a > b, 0 when equal.
int ComparaVersion(std::string_view a, std::string_view b, int partes = 0);
// The program's own version, four dotted numbers.
std::string VersionPropia();

// A program installed by the Debian package (platform/os/paths.h) is
// updated by the package manager, never by its own update.
bool InstaladoPorPaquete();
inline constexpr std::string_view kMsgActualizaPorPaquete =
    "Vorlat Cliente se instaló con el paquete del sistema: las actualizaciones llegan por el "
    "administrador de paquetes (apt).";
// The version of a shared library from its file name once symbolic links
// are resolved ("libfbclient.so.3.0.11" gives "3.0.11"); empty when the
// file has none.
std::string VersionArchivo(const std::string& ruta);

}  // namespace vorlat::helpers
