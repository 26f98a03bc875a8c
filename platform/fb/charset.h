#pragma once

#include <string>
#include <string_view>

namespace vorlat::fb {

// Firebird character set ids that the connection layer converts itself.
// Text is UTF-8 inside the program; these are the encodings a connection
// (lc_ctype) or a column may use on the wire.
namespace charset_id {
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kOctets = 1;
inline constexpr unsigned kAscii = 2;
inline constexpr unsigned kUnicodeFss = 3;
inline constexpr unsigned kUtf8 = 4;
inline constexpr unsigned kIso8859_1 = 21;
inline constexpr unsigned kWin1252 = 53;
}  // namespace charset_id

// Id of a character set name as Firebird spells it ("UTF8", "WIN1252",
// "ISO8859_1", ...; case-insensitive). Throws Error for a set we cannot convert.
unsigned charsetIdFromName(std::string_view name);
// Canonical name of a supported id ("UTF8"); "" for others.
std::string_view charsetName(unsigned id);
// True when text in this set is converted by this layer.
bool isSupportedCharset(unsigned id);

// Bytes in the given set to UTF-8. Undecodable input becomes U+FFFD, so
// reading never fails. OCTETS and NONE bytes are taken as Latin-1.
std::string toUtf8(std::string_view bytes, unsigned charsetId);
// UTF-8 to bytes in the given set. Throws Error (code 335544565, the
// engine's own transliteration failure) when a character has no
// representation there or the input is not valid UTF-8.
std::string fromUtf8(std::string_view utf8, unsigned charsetId);

// Bytes one character may take in the set (4 for UTF8, 3 for UNICODE_FSS).
unsigned maxBytesPerChar(unsigned charsetId);

}  // namespace vorlat::fb
