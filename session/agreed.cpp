/*
 * Builds and reads back the session texts from two reversible layers. codificaTexto always gives
 * the same output for the same input, while ocultaTexto adds a random key and fillers and takes
 * only printable characters without blanks. The credential goes through the first and then the
 * second, so its reader peels them off in the opposite order; the stored password uses plain
 * base64 under ocultaTexto, and the branch proof uses codificaTexto alone. Both ends must agree on
 * the constants here, since a change to one makes older texts unreadable. The readers that return
 * an optional turn a TextError into an empty result, but decodificaTexto lets it through.
 */
#include "session/agreed.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/text_error.h"

namespace vorlat::session {
namespace {

using text::base64Decode;
using text::base64Encode;
using text::TextError;

constexpr std::string_view kAlfabeto =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Fixed permutation of the base64 alphabet: kAlfabeto[i] becomes kSustituto[i].
constexpr std::string_view kSustituto =
    "m+PNs0YukwAycZF268CVjg7EOQUh5LqKrvT3nfD4BXiRMatSo/xJb19GdpzHWleI";
// Appended after the substitution; tells the decoder to undo it.
constexpr char kMarca = '$';
// Stands for the base64 padding '=' after the substitution.
constexpr char kRelleno = '*';
// Block size of the final shuffle: the length divided by this, at least 2.
constexpr std::size_t kFraccion = 5;

struct Tablas {
    std::array<char, 256> directa{};
    std::array<char, 256> inversa{};
    Tablas() {
        // Starting from the identity lets characters outside the alphabet pass unchanged, so
        // base64Decode is the one to judge them. The tables undo each other only while kSustituto
        // holds each alphabet character exactly once.
        for (int i = 0; i < 256; ++i) directa[i] = inversa[i] = static_cast<char>(i);
        for (std::size_t i = 0; i < kAlfabeto.size(); ++i) {
            directa[static_cast<unsigned char>(kAlfabeto[i])] = kSustituto[i];
            inversa[static_cast<unsigned char>(kSustituto[i])] = kAlfabeto[i];
        }
    }
};

const Tablas& tablas() {
    static const Tablas t;
    return t;
}

// Swaps adjacent blocks pairwise (b1 b0 b3 b2 ...); the last block may be
// shorter. With inverse set, undoes that layout.
std::string barajaBloques(std::string_view s, bool inverse) {
    const std::size_t n = s.size();
    // Shuffling keeps the length, so the inverse call computes the same block size. Nine
    // characters give max(2, 9 / 5) = 2: "012345678" becomes "230167458", with the unpaired last
    // block left in place.
    const std::size_t size = std::max<std::size_t>(2, n / kFraccion);
    std::string out;
    out.reserve(n);
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t first = std::min(size, n - pos);
        if (pos + first >= n) {
            out.append(s.substr(pos));
            break;
        }
        const std::size_t second = std::min(size, n - pos - first);
        // Encoded layout of a pair of sizes (first, second) is second then first.
        if (!inverse) {
            out.append(s.substr(pos + first, second));
            out.append(s.substr(pos, first));
        } else {
            // The encoded pair starts with the second block, which may be the shorter one, so the
            // first block is found at pos + second rather than pos + first.
            out.append(s.substr(pos + second, first));
            out.append(s.substr(pos, second));
        }
        pos += first + second;
    }
    return out;
}

constexpr int kPrimero = 0x21;
constexpr int kRango = 94;  // 0x21..0x7E
constexpr int kGrupo = 5;   // a filler after every five characters
constexpr int kPaso = 11;

char32_t mezcla(char32_t c, std::size_t i) {
    // The mask limits the change to the low six bits, so ASCII stays ASCII, and applying the same
    // position twice restores the character. Position 0 uses 0x2B, position 1 uses 0x32.
    return c ^ static_cast<char32_t>((0x2B + 7 * i) & 0x3F);
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

char letraAzar(Azar& azar) {
    constexpr std::string_view letras = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return letras[std::uniform_int_distribution<std::size_t>(0, letras.size() - 1)(azar)];
}

}  // namespace

std::string selloHora(const Timestamp& t) {
    int y = 0, m = 0, d = 0;
    t.date.toYmd(y, m, d);
    const uint32_t secs = t.time.fractions / Time::kPerSecond;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d, secs / 3600,
                  secs / 60 % 60, secs % 60);
    return buf;
}

std::optional<Timestamp> leeSelloHora(std::string_view text) {
    int y, mo, d, h, mi, s;
    char tail;
    const std::string str(text);
    // The %c only matches when something follows the seconds, making the count 7 instead of 6. The
    // length test refuses short fields such as a one-digit month, and the range test below catches
    // the signs that %d accepts.
    if (std::sscanf(str.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
            6 ||
        text.size() != 19) {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 ||
        s < 0) {
        return std::nullopt;
    }
    try {
        return Timestamp{Date::fromYmd(y, mo, d), Time::fromHms(h, mi, s)};
    } catch (const std::exception&) {
        return std::nullopt;  // 30 February and the like
    }
}

std::string codificaTexto(std::string_view text) {
    if (text.empty()) return {};
    std::string s = base64Encode(text);
    if (s.size() > 3) {
        const auto& t = tablas();
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
        for (char& c : s) c = c == '=' ? kRelleno : t.directa[static_cast<unsigned char>(c)];
        // The marker is outside the base64 alphabet, so it cannot be mistaken for data. It is
        // added before the shuffle, which may move it away from the end.
        s += kMarca;
    }
    return barajaBloques(s, false);
}

std::string decodificaTexto(std::string_view text) {
    if (text.empty()) return {};
    std::string s = barajaBloques(text, true);
    // Only after unshuffling is the marker last again. The text cannot be empty here, because
    // empty input returned above and the shuffle keeps the length.
    if (s.back() == kMarca) {
        s.pop_back();
        const auto& t = tablas();
        for (char& c : s) c = c == kRelleno ? '=' : t.inversa[static_cast<unsigned char>(c)];
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    }
    return base64Decode(s);
}

Azar& azarDelHilo() {
    // One generator per thread, seeded on its first call, so no lock is needed; the reference
    // should stay on the thread that asked for it.
    thread_local Azar azar{std::random_device{}()};
    return azar;
}

std::string ocultaTexto(std::string_view ascii, Azar& azar) {
    std::uniform_int_distribution<int> dist(0, kRango - 1);
    const int clave = dist(azar);
    std::string out;
    out.reserve(ascii.size() + ascii.size() / kGrupo + 2);
    out += static_cast<char>(kPrimero + clave);
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const int c = static_cast<unsigned char>(ascii[i]);
        // Anything outside 0x21..0x7E, blanks included, becomes '?' and cannot be recovered, so
        // callers encode their text first.
        const int v = c < kPrimero || c >= kPrimero + kRango ? '?' - kPrimero : c - kPrimero;
        // With key 3, "ab" gives values 64 and 65, shifted by 3 and 3 + 11 to 67 and 79, so the
        // output is "$dp", where '$' is the key. Reducing i first keeps the sum small for long
        // texts.
        out += static_cast<char>(kPrimero +
                                 (v + clave + kPaso * static_cast<int>(i % kRango)) % kRango);
        if (i % kGrupo == kGrupo - 1) out += static_cast<char>(kPrimero + dist(azar));
    }
    return out;
}

std::optional<std::string> revelaTexto(std::string_view hidden) {
    if (hidden.empty()) return std::nullopt;
    auto inRange = [](char ch) {
        const int c = static_cast<unsigned char>(ch);
        return c >= kPrimero && c < kPrimero + kRango;
    };
    if (!inRange(hidden[0])) return std::nullopt;
    const int clave = hidden[0] - kPrimero;
    std::string out;
    std::size_t i = 0;
    for (std::size_t p = 1; p < hidden.size(); ++p) {
        if (!inRange(hidden[p])) return std::nullopt;
        // Fillers sit at p = 6, 12, 18 and so on. They are range-checked but do not advance i,
        // because the shift follows the position in the original text.
        if ((p - 1) % (kGrupo + 1) == kGrupo) continue;  // filler
        const int v = hidden[p] - kPrimero;
        const int shift = (clave + kPaso * static_cast<int>(i % kRango)) % kRango;
        // Adding kRango keeps the dividend positive when the shift exceeds the value, as % would
        // otherwise give a negative remainder.
        out += static_cast<char>(kPrimero + (v - shift + kRango) % kRango);
        ++i;
    }
    return out;
}

std::string guardaPassword(std::string_view password, Azar& azar) {
    // Base64 comes first because ocultaTexto would replace a blank or an accented letter with '?'.
    return ocultaTexto(base64Encode(password), azar);
}

std::optional<std::string> leePassword(std::string_view stored) {
    const auto b64 = revelaTexto(stored);
    if (!b64) return std::nullopt;
    try {
        return base64Decode(*b64);
    } catch (const TextError&) {
        return std::nullopt;
    }
}

std::string credencialSaludo(std::string_view storedPassword, Azar& azar) {
    const std::string password = leePassword(storedPassword).value_or(std::string());
    return ocultaTexto(codificaTexto(std::string(kPrefijoCredencial) + password), azar);
}

std::optional<std::string> passwordDeCredencial(std::string_view credencial) {
    const auto inner = revelaTexto(credencial);
    if (!inner) return std::nullopt;
    try {
        const std::string plain = decodificaTexto(*inner);
        // The prefix tells a credential with an empty password, which returns an empty string,
        // from text that merely happened to decode.
        if (!plain.starts_with(kPrefijoCredencial)) return std::nullopt;
        return plain.substr(kPrefijoCredencial.size());
    } catch (const TextError&) {
        return std::nullopt;
    }
}

std::string pruebaSucursal(std::string_view nombre, Azar& azar) {
    std::u32string framed;
    framed += static_cast<char32_t>(letraAzar(azar));
    framed += static_cast<char32_t>(letraAzar(azar));
    framed += text::utf8ToCodePoints(nombre);
    framed += static_cast<char32_t>(letraAzar(azar));
    framed += static_cast<char32_t>(letraAzar(azar));
    // Positions count the two leading letters, so the first character of the name is mixed as
    // position 2; the reader must unmix before it cuts the frame.
    for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = mezcla(framed[i], i);
    return codificaTexto(text::codePointsToUtf8(framed));
}

std::optional<std::string> nombreDePrueba(std::string_view prueba) {
    try {
        std::u32string framed = text::utf8ToCodePoints(decodificaTexto(prueba));
        // Fewer than four characters would make size() - 4 wrap around. Exactly four is accepted
        // and yields an empty name.
        if (framed.size() < 4) return std::nullopt;
        for (std::size_t i = 0; i < framed.size(); ++i) framed[i] = mezcla(framed[i], i);
        return trim(
            text::codePointsToUtf8(std::u32string_view(framed).substr(2, framed.size() - 4)));
    } catch (const TextError&) {
        return std::nullopt;
    }
}

}  // namespace vorlat::session
