/*
 * Converts text between UTF-8 and the character sets a connection or column may use, each known by
 * its Firebird id. Both directions share one UTF-8 decoder: toUtf8() replaces what the decoder
 * rejects with U+FFFD and goes on, while fromUtf8() throws. Single-byte sets pass through a pair
 * of helpers that map a byte to a code point and back, with a table for the range where WIN1252
 * differs from Latin-1. No state is kept between calls.
 */
#include "platform/fb/charset.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "platform/fb/error.h"

namespace vorlat::fb {
namespace {

// Windows-1252 0x80..0x9F. The five unassigned bytes map to the C1 control
// of the same value, as Windows does, so every byte round-trips.
constexpr std::array<char32_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Does not check cp itself, so callers pass valid code points. U+20AC takes the three-byte branch:
// the top bits give E2, the middle six 82 and the low six AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lies above 0x10FFFF, so no successfully decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[pos], advancing pos; kInvalid for a
// malformed, overlong or surrogate sequence (pos then moves one byte).
char32_t nextCodePoint(std::string_view text, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra;
    char32_t cp;
    // The smallest code point that needs this many bytes. A lower result is an overlong form: C0
    // 80 decodes to 0, which is below 0x80, and is refused.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // Reached by a stray continuation byte (80 to BF) and by F8 to FF, none of which can start
        // a sequence.
        ++pos;
        return kInvalid;
    }
    // The last byte needed is at pos + extra, so a sequence cut off by the end of the text is
    // refused before anything past the end is read.
    if (pos + extra >= text.size()) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Moving one byte, not the whole sequence, lets the byte that broke it be decoded
            // afresh: in C3 41 the C3 is invalid, but the 41 still comes out as "A".
            ++pos;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += extra + 1;
    return cp;
}

char32_t decodeSingleByte(unsigned char b, unsigned charsetId) {
    // Only 0x80 to 0x9F needs the table, so b - 0x80 is an index from 0 to 31.
    if (charsetId == charset_id::kWin1252 && b >= 0x80 && b < 0xA0) return kWin1252High[b - 0x80];
    return b;  // ISO8859_1, NONE, OCTETS and ASCII's lower half are code points as they stand
}

// Gives the byte as 0 to 255, or -1 when the set has no byte for cp; the int result leaves room
// for that marker.
int encodeSingleByte(char32_t cp, unsigned charsetId) {
    if (charsetId == charset_id::kAscii) return cp < 0x80 ? int(cp) : -1;
    if (charsetId == charset_id::kWin1252) {
        // 0x80 to 0x9F is left to the table search. U+20AC is found at index 0 and gives 0x80,
        // U+0081 at index 1 gives 0x81, and U+0080 is not in the table and gives -1.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
        for (size_t i = 0; i < kWin1252High.size(); ++i)
            if (kWin1252High[i] == cp) return int(0x80 + i);
        return -1;
    }
    return cp <= 0xFF ? int(cp) : -1;  // ISO8859_1, NONE
}

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Carries the engine's status code for this failure, so callers see ErrorKind::Transliteration
// just as they would for one reported by the server.
[[noreturn]] void transliterationFailed(std::string_view utf8, unsigned charsetId) {
    throw Error(code::kTransliteration, {code::kTransliteration},
                "Cannot transliterate text to " + std::string(charsetName(charsetId)) + ": \"" +
                    std::string(utf8.substr(0, 80)) + "\"",
                "", "");
}

}  // namespace

// Several spellings may share an id, and charsetName() gives back only one of them: "latin1"
// becomes kIso8859_1, which reads back as "ISO8859_1".
unsigned charsetIdFromName(std::string_view name) {
    const std::string n = upper(name);
    if (n == "UTF8" || n == "UTF-8") return charset_id::kUtf8;
    if (n == "UNICODE_FSS") return charset_id::kUnicodeFss;
    if (n == "WIN1252") return charset_id::kWin1252;
    if (n == "ISO8859_1" || n == "LATIN1") return charset_id::kIso8859_1;
    if (n == "ASCII") return charset_id::kAscii;
    if (n == "NONE") return charset_id::kNone;
    if (n == "OCTETS" || n == "BINARY") return charset_id::kOctets;
    throw Error("Unsupported character set: " + std::string(name));
}

std::string_view charsetName(unsigned id) {
    switch (id) {
        case charset_id::kNone:
            return "NONE";
        case charset_id::kOctets:
            return "OCTETS";
        case charset_id::kAscii:
            return "ASCII";
        case charset_id::kUnicodeFss:
            return "UNICODE_FSS";
        case charset_id::kUtf8:
            return "UTF8";
        case charset_id::kIso8859_1:
            return "ISO8859_1";
        case charset_id::kWin1252:
            return "WIN1252";
        default:
            return "";
    }
}

bool isSupportedCharset(unsigned id) {
    // The switch in charsetName() is the list of supported sets. An id added there counts as
    // supported here at once, so toUtf8() and fromUtf8() must handle it too.
    return !charsetName(id).empty();
}

unsigned maxBytesPerChar(unsigned charsetId) {
    if (charsetId == charset_id::kUtf8) return 4;
    if (charsetId == charset_id::kUnicodeFss) return 3;
    return 1;
}

std::string toUtf8(std::string_view bytes, unsigned charsetId) {
    std::string out;
    // A starting size only: the result can grow, as WIN1252 byte 80 becomes three bytes.
    out.reserve(bytes.size());
    if (charsetId == charset_id::kUtf8 || charsetId == charset_id::kUnicodeFss) {
        size_t pos = 0;
        while (pos < bytes.size()) {
            const size_t start = pos;
            const char32_t cp = nextCodePoint(bytes, pos);
            if (cp == kInvalid)
                appendUtf8(out, 0xFFFD);
            else
                out.append(bytes.substr(start, pos - start));
        }
        return out;
    }
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            appendUtf8(out, decodeSingleByte(b, charsetId));
    }
    return out;
}

std::string fromUtf8(std::string_view utf8, unsigned charsetId) {
    // Returned undecoded, so binary data that is not valid UTF-8 does not throw.
    if (charsetId == charset_id::kOctets) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    const bool unicode = charsetId == charset_id::kUtf8 || charsetId == charset_id::kUnicodeFss;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t start = pos;
        const char32_t cp = nextCodePoint(utf8, pos);
        if (cp == kInvalid) transliterationFailed(utf8, charsetId);
        if (unicode) {
            // UNICODE_FSS has at most three bytes per character, which ends at U+FFFF.
            if (charsetId == charset_id::kUnicodeFss && cp > 0xFFFF)
                transliterationFailed(utf8, charsetId);
            out.append(utf8.substr(start, pos - start));
            continue;
        }
        // U+00E9 becomes the single byte E9 in ISO8859_1, WIN1252 and NONE, but gives -1 for
        // ASCII.
        const int b = encodeSingleByte(cp, charsetId);
        if (b < 0) transliterationFailed(utf8, charsetId);
        out += static_cast<char>(b);
    }
    return out;
}

}  // namespace vorlat::fb
