#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlat::text {

// Text is UTF-8 inside the program. The wire, ini files and query diagnostics
// carry single-byte text in the "ANSI code page", which here is always
// Windows-1252 whatever the host: both ends of a connection must agree.
//
// The mapping is one total bijection over the 256 byte values. The five bytes
// that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the C1 control characters of the same number (U+0081 ...), as Windows'
// own conversion does, so any byte string survives bytes -> UTF-8 -> bytes.

// What a conversion to a single-byte code page had to change. A character
// without a byte in the target code page becomes '?'; so does each malformed
// UTF-8 sequence (a stray continuation byte, an overlong form, a surrogate, a
// truncated sequence, a value above U+10FFFF), one '?' per maximal bad part.
struct ConversionStats {
    std::size_t unmappable = 0;  // valid characters the code page lacks
    std::size_t invalid = 0;     // malformed UTF-8 sequences met
    bool lossless() const { return unmappable == 0 && invalid == 0; }
};

inline constexpr char kReplacementByte = '?';

// Windows-1252 bytes to UTF-8. Never fails.
std::string cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252 bytes; see ConversionStats for what is replaced.
std::string utf8ToCp1252(std::string_view utf8, ConversionStats* stats = nullptr);

// ISO-8859-1 (every byte is the code point of the same number).
std::string latin1ToUtf8(std::string_view bytes);
std::string utf8ToLatin1(std::string_view utf8, ConversionStats* stats = nullptr);

// The Windows-1252 byte of one code point, or -1 when it has none.
int cp1252ByteOf(char32_t codePoint);
// The code point of one Windows-1252 byte.
char32_t cp1252CodePoint(unsigned char byte);

// True when the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// Well-formed UTF-8 with every malformed sequence replaced by U+FFFD, for
// texts of unknown origin that must be shown or logged.
std::string sanitizeUtf8(std::string_view text, std::size_t* replaced = nullptr);

// Code points of UTF-8 text (malformed sequences become U+FFFD), and back;
// for rules that count or mix characters rather than bytes.
std::u32string utf8ToCodePoints(std::string_view utf8);
std::string codePointsToUtf8(std::u32string_view codePoints);

}  // namespace vorlat::text
