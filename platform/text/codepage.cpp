/*
 * Converts text between UTF-8, the single-byte code pages Windows-1252 and ISO-8859-1, and code
 * points. Multi-byte input is read by one strict decoder that moves forward on every call, which
 * is what lets the loops around it end. Those loops differ in their answer to malformed input: a
 * '?', a U+FFFD or a plain false. Both conversions to single bytes share a template and differ in
 * the function that finds the byte for a code point.
 */
#include "platform/text/codepage.h"

#include <array>

namespace vorlat::text {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals
// ISO-8859-1. The undefined bytes keep their C1 control code point.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Picks the shortest form by range and puts six bits in each trailing byte: U+20AC becomes E2 82
// AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the sequence at pos and advances past it. On malformed input it
// returns kInvalid and skips the maximal leading part that could have begun a
// valid sequence (at least one byte), the usual replacement practice.
char32_t decodeNext(std::string_view s, std::size_t& pos) {
    // The caller must ensure that pos is inside the text; there is no check here.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They end in
    // the last branch together with stray continuation bytes and F5 to FF, each skipped as a
    // single bad byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        // Narrowing the second byte is enough to rule out bad values before they are built: E0 A0
        // 80 is U+0800, the smallest that needs three bytes, and ED A0 80 would be the surrogate
        // U+D800.
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        ++pos;
        return kInvalid;
    }
    std::size_t i = pos + 1;
    for (int k = 1; k < length; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return kInvalid;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            // Stops at the offending byte, not after it, since it may start a character of its
            // own: E2 82 41 yields one invalid sequence and then "A".
            pos = i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = i;
    return cp;
}

// byteOf returns the byte for a code point, or a negative number when there is none. The counts
// are gathered locally and overwrite *stats at the end, so they do not add up over several calls.
template <typename ByteOf>
std::string fromUtf8(std::string_view utf8, ConversionStats* stats, ByteOf byteOf) {
    std::string out;
    // Enough for any input: each step reads at least one byte and writes exactly one.
    out.reserve(utf8.size());
    ConversionStats local;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[pos]);
        if (b0 < 0x80) {  // fast path for plain ASCII
            out.push_back(static_cast<char>(b0));
            ++pos;
            continue;
        }
        const char32_t cp = decodeNext(utf8, pos);
        if (cp == kInvalid) {
            ++local.invalid;
            out.push_back(kReplacementByte);
            continue;
        }
        const int byte = byteOf(cp);
        if (byte < 0) {
            ++local.unmappable;
            out.push_back(kReplacementByte);
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    if (stats) *stats = local;
    return out;
}

}  // namespace

char32_t cp1252CodePoint(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : char32_t{byte};
}

int cp1252ByteOf(char32_t cp) {
    // Code points 80 to 9F must not pass through unchanged, because those bytes mostly stand for
    // other characters. U+0081 is still found in the table, while U+0080 is not and gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == cp) return static_cast<int>(0x80 + i);
    }
    return -1;
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // A hint for mostly ASCII text; other bytes grow to two or three, and the string expands if
    // needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            appendUtf8(out, cp1252CodePoint(b));
        }
    }
    return out;
}

std::string utf8ToCp1252(std::string_view utf8, ConversionStats* stats) {
    return fromUtf8(utf8, stats, cp1252ByteOf);
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // The cast keeps a byte such as E9 from turning into a huge code point where char is signed;
    // it comes out as C3 A9.
    for (const char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string utf8ToLatin1(std::string_view utf8, ConversionStats* stats) {
    // Here the code point is the byte itself, so U+20AC becomes '?', whereas utf8ToCp1252 gives it
    // the byte 80.
    return fromUtf8(utf8, stats,
                    [](char32_t cp) { return cp <= 0xFF ? static_cast<int>(cp) : -1; });
}

bool isValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (decodeNext(text, pos) == kInvalid) return false;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text, std::size_t* replaced) {
    std::string out;
    out.reserve(text.size());
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decodeNext moves pos, so the start is kept to copy a valid sequence unchanged instead of
        // encoding it again.
        const std::size_t start = pos;
        if (decodeNext(text, pos) == kInvalid) {
            ++count;
            appendUtf8(out, 0xFFFD);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    // Written even when nothing was replaced, so the caller reads 0 and not an old value.
    if (replaced) *replaced = count;
    return out;
}

std::u32string utf8ToCodePoints(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = decodeNext(utf8, pos);
        out.push_back(cp == kInvalid ? char32_t{0xFFFD} : cp);
    }
    return out;
}

std::string codePointsToUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (const char32_t cp : codePoints) appendUtf8(out, cp);
    return out;
}

}  // namespace vorlat::text
