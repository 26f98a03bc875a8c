#pragma once

// Microsip folio formatting: series letters followed by a number.

#include <string>
#include <string_view>

namespace vorlat::helpers {

// Series letters followed by the number without leading zeros, no blanks:
// "A0001234" gives "A1234".
std::string FolioNormal(std::string_view folio);
// The next folio zero-padded to ancho: "A0099", 5 gives "A0100".
std::string FolioSiguiente(std::string_view folio, int ancho);
// The folio zero-padded after its upper-case series to ancho:
// "A12", 9 gives "A00000012".
std::string FolioRelleno(std::string_view folio, int ancho);

}  // namespace vorlat::helpers
