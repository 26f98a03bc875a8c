#pragma once

// Parameter blocks without the socket: the payload that follows the length
// line, built from and read back into parameter lines.

#include <string>
#include <string_view>
#include <vector>

namespace vorlat::session {

// Each parameter followed by CR LF, as Windows-1252 bytes, zlib level 9,
// the compressed bytes taken one character per byte, then codificaTexto.
std::string codificaParametros(const std::vector<std::string>& params);
// The reverse, as the parameter text (lines ended by CR LF). Throws on
// malformed payload (text::TextError) or when it inflates beyond maxTexto.
std::string decodificaParametros(std::string_view payload, std::size_t maxTexto);

// The parameter lines of a decoded text.
std::vector<std::string> lineasParametros(const std::string& texto);

}  // namespace vorlat::session
