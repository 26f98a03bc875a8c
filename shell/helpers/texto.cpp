/*
 * Cleans, compares, splits and parses UTF-8 text, and writes Firebird column types. Routines that
 * look for blanks, digits or separators work on bytes, which suits UTF-8 because ASCII bytes do
 * not occur inside its longer characters. Those that change case or compare letters first convert
 * to code points. No state is kept between calls, and empty search texts are handled before the
 * loops that could not advance on them.
 */
#include "shell/helpers/texto.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"

namespace vorlat::helpers {
namespace {

// Case mapping of the letters the company data uses: ASCII and Latin-1.
char32_t lower(char32_t c) {
    // The letters between 0xC0 and 0xDE have their small forms 32 higher, as in ASCII: 0xD1
    // becomes 0xF1.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
}
char32_t upper(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    return c;
}

bool isSeparator(char32_t c) {
    // The first test takes in the blank, the tab, line ends and the other control characters.
    return c <= 0x20 || c == '"' || c == ',' || c == '-' || c == '.' || c == '/' || c == '\\';
}

}  // namespace

std::string NombreTipoFB(std::string_view prefijo, int tipo, int longitud, int segmento,
                         int subtipo, int escala) {
    std::string t;
    switch (tipo) {
        case 7:
            t = " smallint";
            break;
        case 8:
            t = " integer";
            break;
        case 9:
        case 16:
            // A scale of 0 means a plain whole number; otherwise the length and the scale without
            // its sign go into the type.
            if (escala != 0) {
                t = std::string(subtipo == 1 ? " numeric(" : " decimal(") +
                    std::to_string(longitud) + "," + std::to_string(std::abs(escala)) + ")";
            } else {
                t = " bigint";
            }
            break;
        case 10:
            t = " float";
            break;
        case 12:
            t = " date";
            break;
        case 13:
            t = " time";
            break;
        case 14:
            t = " char(" + std::to_string(longitud) + ")";
            break;
        case 27:
            t = " double precision";
            break;
        case 35:
            t = " timestamp";
            break;
        case 37:
        case 40:
            t = " varchar(" + std::to_string(longitud) + ")";
            break;
        case 45:
        case 261:
            t = " blob subtype " + std::to_string(subtipo) + " segment size " +
                std::to_string(segmento);
            break;
        default:
            break;
    }
    return std::string(prefijo) + t;
}

double Similitud(std::string_view a8, std::string_view b8, bool ignoraMayusculas) {
    // Compared by code point, an accented letter that differs counts as one edit, not as two
    // bytes.
    std::u32string a = text::utf8ToCodePoints(a8), b = text::utf8ToCodePoints(b8);
    if (ignoraMayusculas) {
        for (auto& c : a) c = lower(c);
        for (auto& c : b) c = lower(c);
    }
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 && m == 0) return 1.0;
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    // Against an empty text the cost is one edit for each letter; the loops below build on this
    // first row and column.
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Looks two letters back in both texts, hence the need for i and j above 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return 1.0 - static_cast<double>(d[n][m]) / static_cast<double>(std::max(n, m));
}

std::string QuitaEspacios(std::string_view s) {
    std::string out(s);
    std::erase(out, ' ');
    return out;
}

bool EsVacio(std::string_view s) {
    // An empty text counts as blank, but one holding a tab or a line end does not.
    return s.find_first_not_of(' ') == std::string_view::npos;
}

std::string QuitaTexto(std::string_view s, std::string_view quitar) {
    if (quitar.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t p = s.find(quitar, pos);
        out += s.substr(pos, p == std::string_view::npos ? std::string_view::npos : p - pos);
        if (p == std::string_view::npos) break;
        pos = p + quitar.size();
    }
    return out;
}

std::string Repite(char c, int n) {
    return n > 0 ? std::string(n, c) : std::string();
}

std::string Capitaliza(std::string_view s8) {
    std::u32string s = text::utf8ToCodePoints(s8);
    const auto b = s.find_first_not_of(U' ');
    if (b == std::u32string::npos) return {};
    s = s.substr(b, s.find_last_not_of(U' ') - b + 1);
    if (s.size() == 1) return text::codePointsToUtf8(std::u32string(1, upper(s[0])));
    for (auto& c : s) c = lower(c);
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || isSeparator(s[i - 1])) {
            s[i] = upper(s[i]);
        } else if (i + 1 < n && (i == 1 || isSeparator(s[i - 2])) &&
                   (s[i + 1] == U'-' || s[i + 1] == U'.' || (i == 1 && s[i + 1] == U' '))) {
            s[i] = upper(s[i]);
        }
    }
    return text::codePointsToUtf8(s);
}

std::vector<std::string> Separa(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    if (sep.empty()) {
        if (!s.empty()) out.emplace_back(s);
        return out;
    }
    std::size_t pos = s.starts_with(sep) ? sep.size() : 0;
    while (true) {
        const std::size_t p = s.find(sep, pos);
        if (p == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, p - pos));
        pos = p + sep.size();
    }
    // What follows the last separator is added if it is not empty, so "a;b" and "a;b;" give the
    // same two items.
    if (pos < s.size()) out.emplace_back(s.substr(pos));
    return out;
}

std::vector<std::string> SeparaMayus(std::string_view s, std::string_view sep) {
    std::u32string u = text::utf8ToCodePoints(s);
    // Raising the text by code point covers accented letters too, which a byte-wise change would
    // miss.
    for (auto& c : u) c = upper(c);
    const std::string up = text::codePointsToUtf8(u);
    std::vector<std::string> out;
    if (sep.empty()) {
        if (!up.empty()) out.push_back(up);
        return out;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t p = up.find(sep, pos);
        if (p == std::string::npos) break;
        out.push_back(up.substr(pos, p - pos));
        pos = p + sep.size();
    }
    if (pos < up.size()) out.push_back(up.substr(pos));
    return out;
}

int32_t ValEntero(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    // "$1F" and "0x1F" both give 31. The sign comes before the prefix, so "-$10" gives -16.
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    int64_t v = 0;
    const int64_t limit = neg ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                              : std::numeric_limits<int32_t>::max();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // Reading ends at the first foreign character: "12abc" gives 12, and text without leading
        // digits gives 0.
        if (d < 0) break;
        // Checked before v is updated, so v stays within the limit and the final cast loses
        // nothing.
        if (v * base + d > limit) break;
        v = v * base + d;
    }
    return static_cast<int32_t>(neg ? -v : v);
}

std::string comprimeTexto(std::string_view s) {
    // The text goes to the code page first, so those bytes, not UTF-8, are what gets compressed.
    return text::cp1252ToUtf8(text::zlibCompress(text::utf8ToCp1252(s)));
}

}  // namespace vorlat::helpers
