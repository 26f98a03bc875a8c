#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorlat::text {

// Base64 with the RFC 4648 alphabet and '=' padding.
//
// lineLength > 0 breaks the output with CR LF after every lineLength
// characters (76 gives the MIME-style text the query diagnostics file keeps);
// 0 gives one line.
std::string base64Encode(std::string_view bytes, std::size_t lineLength = 0);

// Decodes base64 text. CR and LF anywhere are skipped (MIME line breaks);
// any other character outside the alphabet, a length that is not a multiple
// of four, misplaced or excess padding, or non-zero bits in the last
// character is rejected with TextError naming the offending position.
std::string base64Decode(std::string_view text);
// The same, with no exception: std::nullopt for text that is not base64.
std::optional<std::string> tryBase64Decode(std::string_view text);

}  // namespace vorlat::text
