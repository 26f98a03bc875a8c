/*
 * Turns raw values into the short texts and numbers used in logs, comparisons and displays: error
 * codes, versions, folios, durations, column types, names and split lists. Nothing changes between
 * calls; the socket table and the version pattern are constants built on first use, so the
 * routines can be called in any order. Some lean on others: the folio routines read digits through
 * ValEntero and drop blanks through QuitaEspacios, and IPLocal starts from NombreEquipo. Work on
 * letter case goes from UTF-8 to code points and back, so that an accented letter is handled as
 * one unit.
 */
#include "shell/helpers/helpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>

#include "platform/os/machine.h"
#include "platform/os/paths.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "shell/helpers/familias.h"

#ifndef VORLAT_VERSION_TEXT
// Stands in when the build defines no version; ComparaVersion ranks it below even "0.0.1".
#define VORLAT_VERSION_TEXT "0.0.0.0"
#endif

namespace vorlat::helpers {
namespace {

// Case mapping of the letters the company data uses: ASCII and Latin-1.
char32_t lower(char32_t c) {
    // Both ranges keep a small letter 32 above its capital. 0xD7 is the multiplication sign, which
    // lies among the capitals but has no case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
}
char32_t upper(char32_t c) {
    // 0xF7 is the division sign. The range stops before 0xFF because the capital of that letter
    // lies outside Latin-1.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    return c;
}

bool isUpperAscii(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isAsciiLetter(char c) {
    return isUpperAscii(c) || (c >= 'a' && c <= 'z');
}

std::string padLeft(std::string_view s, std::size_t width, char fill) {
    // Longer text is returned uncut; the test also keeps the unsigned subtraction below from
    // wrapping round to a huge count.
    if (s.size() >= width) return std::string(s);
    return std::string(width - s.size(), fill) + std::string(s);
}

const std::map<int, const char*>& socketTexts() {
    // Filled on the first call, which C++ makes thread-safe for a local static, and only read
    // afterwards.
    static const std::map<int, const char*> texts = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013,
         "Permiso negado, verifique que no esté bloqueado en el Firewall y que el puerto no esté "
         "en uso por otro proceso"},
        {10014, "La dirección no es correcta"},
        {10022, "El argumento no es válido"},
        {10024, "Hay demasiados archivos abiertos"},
        {10035, "Operation would block"},
        {10036, "La operación está en progreso"},
        {10037, "La operación ya está en progreso"},
        {10038, "Socket operation on nonsocket"},
        {10039, "Se necesita una dirección para conectarse"},
        {10040, "El mensaje es muy largo"},
        {10041, "Protocol wrong type for Socket"},
        {10042, "Protocol not available"},
        {10043, "Protocol not supported"},
        {10044, "Socket not supported"},
        {10045, "Operation not supported on Socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported"},
        {10048, "El puerto ya está en uso"},
        {10049, "No se puede asignar la dirección especificada"},
        {10050, "La red está caida"},
        {10051, "No es posible conectarse a la red"},
        {10052, "Se perdió la conexión con la red"},
        {10053, "Se perdió la conexión de la red"},
        {10054, "Se perdió la conexión con Vorlat"},
        {10055, "No hay espacio en el buffer"},
        {10056, "Ya está conectado"},
        {10057, "No está conectado"},
        {10058, "Can't send after Socket shutdown"},
        {10059, "Too many references:can't splice"},
        {10060,
         "La conexión tardó demasiado tiempo, verifique que esté abierto el puerto en el firewall "
         "y en el servidor."},
        {10061,
         "No fue posible conectarse a Vorlat, verifique que el servidor esté activo, su conexión "
         "a internet y que los datos de conexión sean correctos"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name is too long"},
        {10064, "No es posible conectarse al destino"},
        {10065, "No hay ruta al destino"},
        {10066, "Directory is not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disk quota exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network subsystem is unusable"},
        {10092, "Winsock DLL cannot support this application"},
        {10093, "Winsock not initialized"},
        {10101, "Disconnect"},
        {11001, "No se encontró la dirección especificada, verifique el nombre"},
        {11002, "Non authoritative - host not found"},
        {11003, "Non recoverable error"},
        {11004, "La dirección del servidor no parece ser correcta, verifique la configuración"},
    };
    return texts;
}

// Position and length of the next line end (CR LF, CR or LF) from pos.
std::pair<std::size_t, std::size_t> lineEnd(std::string_view s, std::size_t pos) {
    const std::size_t p = s.find_first_of("\r\n", pos);
    if (p == std::string_view::npos) return {p, 0};
    // The pair has to be tested before the single CR, or its LF would be taken for a second, empty
    // line.
    if (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n') return {p, 2};
    return {p, 1};
}

bool isSeparator(char32_t c) {
    return c <= 0x20 || c == '"' || c == ',' || c == '-' || c == '.' || c == '/' || c == '\\';
}

}  // namespace

int segundosDe(double dias) {
    // Whole days and the sign are dropped: 1.25 and -0.25 both leave 0.25, which gives 21600
    // seconds.
    double frac = std::fabs(dias - std::trunc(dias));
    // Rounding to milliseconds absorbs the error of the binary fraction; cutting straight to
    // seconds could lose one when the product falls just short of a whole second.
    auto ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    if (ms >= 86400000) ms = 0;  // rounding up to a whole day
    const int64_t secs = ms / 1000;
    return static_cast<int>(secs / 3600 * 3600 + secs / 60 % 60 * 60 + secs % 60);
}

int segundosDe(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // Days are dropped here as well: 90061500 ms leaves 3661500 after the remainder, so the result
    // is 3661.
    return static_cast<int>(std::llabs(ms) % 86400000 / 1000);
}

std::string MinSegMs(std::chrono::steady_clock::duration d) {
    const auto ms =
        std::llabs(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) % 86400000;
    char buf[32];
    // Hours are left out, not carried into the minutes: 3723045 ms, a little over an hour, prints
    // as "02:03.045".
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

int ComparaVersion(std::string_view a, std::string_view b, int partes) {
    // Builds a key that sorts as text in numeric order: "1.9" becomes "00010009" and "1.10"
    // becomes "00010010", so 1.10 is the higher. This holds for pieces of up to four digits, since
    // longer ones are not cut and would shift the pieces after them.
    auto norm = [partes](std::string_view v) {
        std::string out;
        int kept = 0;
        std::size_t pos = 0;
        while (pos <= v.size()) {
            std::size_t dot = v.find('.', pos);
            if (dot == std::string_view::npos) dot = v.size();
            const std::string_view piece = v.substr(pos, dot - pos);
            pos = dot + 1;
            // Empty pieces are skipped without being counted, so "1..2" equals "1.2".
            if (piece.empty()) continue;
            // With partes at 2, "3.1.7" and "3.1.9" compare equal; zero or a negative number
            // compares all the pieces.
            if (partes > 0 && kept >= partes) break;
            out += padLeft(piece, 4, '0');
            ++kept;
        }
        return out;
    };
    // A key that is the start of the other ranks lower, so "1.2" comes before "1.2.0".
    const int c = norm(a).compare(norm(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string VersionPropia() {
    return VORLAT_VERSION_TEXT;
}

std::string VersionArchivo(const std::string& ruta) {
    std::error_code ec;
    // Follows symbolic links to the real file, because the link's own name often carries just the
    // first number. A path that cannot be resolved sets ec and gives an empty version.
    const auto real = std::filesystem::canonical(ruta, ec);
    if (ec) return {};
    // At least three numbers must follow ".so."; further ones are accepted but left out, so
    // "libx.so.4.0.5.1" gives "4.0.5".
    static const std::regex soVersion(R"(\.so\.(\d+)\.(\d+)\.(\d+)(\.\d+)*$)");
    std::smatch m;
    // The match keeps iterators into this string, so it must be a named variable that outlives the
    // reads of m.
    const std::string name = real.filename().string();
    if (!std::regex_search(name, m, soVersion)) return {};
    return m[1].str() + "." + m[2].str() + "." + m[3].str();
}

std::string DosDigitos(int n) {
    // Negative numbers and those above 9 are written as they are: 7 gives "07", -7 gives "-7" and
    // 123 gives "123".
    return (n >= 0 && n <= 9 ? "0" : "") + std::to_string(n);
}

std::string TextoErrorSocket(int codigo) {
    if (codigo == 0) return {};
    const auto& t = socketTexts();
    const auto it = t.find(codigo);
    if (it != t.end()) return it->second;
    // A number outside the table still shows up in the text, so the log does not lose it.
    return "Winsock error (" + std::to_string(codigo) + ")";
}

std::string TextoErrorFirebird(std::string_view original) {
    // The client library starts every line after the first with "-".
    std::string limpio(original);
    // The increment steps past the line feed, so the erase takes just the dash and the search goes
    // on from there. The search for "\nEX_" further down depends on this, as the name would
    // otherwise sit behind a dash.
    for (std::size_t p = 0; (p = limpio.find("\n-", p)) != std::string::npos;) limpio.erase(++p, 1);
    const std::string_view m = limpio;
    // Upper-casing works byte by byte and keeps the length, so a position found in up is also
    // valid in m.
    std::string up(m);
    std::transform(up.begin(), up.end(), up.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (up.find("VALIDATION") != std::string::npos) {
        const std::size_t p = up.find("FOR COLUMN");
        // When the expected shape is missing, the caller gets the message as it came, dashes
        // included.
        if (p == std::string::npos) return std::string(original);
        // Skips the ten characters of "FOR COLUMN" and the one after them. The minimum keeps
        // substr from throwing when the message ends there.
        std::string name(m.substr(std::min(m.size(), p + 11)));
        // Cuts at the first comma, then keeps what follows the first dot: from "T"."C", value...
        // remains "C" with its quotes. A name without a dot is kept whole.
        if (const auto comma = name.find(','); comma != std::string::npos) name.resize(comma);
        if (const auto dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
        return " <> No fue posible encontrar un valor para el campo " + name;
    }
    // From here the message is read in order: a line with the exception name, a line with its
    // text, then the place that raised it. Both lines must have a line end, or the original is
    // returned.
    const std::size_t ex = m.find("\nEX_");
    if (ex == std::string_view::npos) return std::string(original);
    // Four characters cover the line feed and "EX_", so nombre holds the name without that prefix.
    std::string_view rest = m.substr(ex + 4);
    const auto [e1, l1] = lineEnd(rest, 0);
    if (e1 == std::string_view::npos) return std::string(original);
    std::string nombre(rest.substr(0, e1));
    std::erase(nombre, '.');
    rest = rest.substr(e1 + l1);
    const auto [e2, l2] = lineEnd(rest, 0);
    if (e2 == std::string_view::npos) return std::string(original);
    std::string result = "  <> " + std::string(rest.substr(0, e2));
    rest = rest.substr(e2 + l2);
    // A trigger is looked for first and the loop ends at the first word found, so one place is
    // reported even when the rest names both. With neither word, the exception text goes out
    // alone.
    for (std::string_view word : {"trigger", "procedure"}) {
        const std::size_t w = rest.find(word);
        if (w == std::string_view::npos) continue;
        // The first search finds the opening quote and the second the closing one, giving a piece
        // such as trigger 'X'. Without a closing quote the rest of the message is taken.
        std::size_t q = rest.find('\'', w);
        if (q != std::string_view::npos) q = rest.find('\'', q + 1);
        const std::string_view quoted =
            q == std::string_view::npos ? rest.substr(w) : rest.substr(w, q - w + 1);
        result += "\r\n[" + nombre + "] " + std::string(quoted);
        break;
    }
    return result;
}

std::string NombreModulo(int tablaId, std::string_view nombre) {
    const familias::FilaFamilia* f = familias::familia(tablaId);
    // The table wins over the name given: 1005 gives "Punto de Venta". An unknown id, or a row
    // such as 1027 with an empty modulo, falls back to nombre.
    return f && !f->modulo.empty() ? std::string(f->modulo) : std::string(nombre);
}

std::string FolioNormal(std::string_view folio) {
    // Lower-case letters count as series here, whereas the next two routines stop at the first
    // character that is not a capital.
    std::size_t i = 0;
    while (i < folio.size() && isAsciiLetter(folio[i])) ++i;
    std::size_t j = i;
    while (j < folio.size() && folio[j] == '0') ++j;
    return QuitaEspacios(std::string(folio.substr(0, i)) + std::string(folio.substr(j)));
}

std::string FolioSiguiente(std::string_view folio, int ancho) {
    std::size_t i = 0;
    while (i < folio.size() && isUpperAscii(folio[i])) ++i;
    std::size_t j = i;
    while (j < folio.size() && folio[j] == '0') ++j;
    const std::string serie(folio.substr(0, i));
    // ValEntero stops at the first character that is not a digit, so in "A0012-B" the 12 is read
    // and the tail is dropped; with ancho 5 the result is "A0013".
    const std::string numero = std::to_string(static_cast<int64_t>(ValEntero(folio.substr(j))) + 1);
    const auto width = static_cast<std::size_t>(std::max(ancho, 0));
    // Testing before subtracting matters because both sizes are unsigned: a series as long as
    // ancho must give 0, not a wrapped value.
    return serie + padLeft(numero, width > serie.size() ? width - serie.size() : 0, '0');
}

std::string FolioRelleno(std::string_view folio, int ancho) {
    std::size_t i = 0;
    while (i < folio.size() && isUpperAscii(folio[i])) ++i;
    const auto width = static_cast<std::size_t>(std::max(ancho, 0));
    // A folio that already fills ancho, or any folio when ancho is zero or negative, is returned
    // unchanged.
    if (folio.size() >= width) return std::string(folio);
    return std::string(folio.substr(0, i)) + std::string(width - folio.size(), '0') +
           std::string(folio.substr(i));
}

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
            if (escala != 0) {
                // The sign of the scale is dropped: longitud 15, escala -2 and subtipo 1 give "
                // numeric(15,2)". A subtipo other than 1 is written as decimal.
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
            // An unlisted code leaves t empty, so prefijo comes back alone. The listed types start
            // with a blank that parts them from it.
            break;
    }
    return std::string(prefijo) + t;
}

double Similitud(std::string_view a8, std::string_view b8, bool ignoraMayusculas) {
    std::u32string a = text::utf8ToCodePoints(a8), b = text::utf8ToCodePoints(b8);
    if (ignoraMayusculas) {
        for (auto& c : a) c = lower(c);
        for (auto& c : b) c = lower(c);
    }
    const std::size_t n = a.size(), m = b.size();
    // Two empty texts are equal, and returning here avoids a division by zero at the end. If just
    // one is empty, the distance is the length of the other and the result is 0.
    if (n == 0 && m == 0) return 1.0;
    // d[i][j] is the least number of edits that turns the first i letters of a into the first j of
    // b. Time and memory grow with the product of the lengths.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbouring letters that changed places cost one edit instead of two: "gato"
            // against "gaot" has distance 1 and gives 0.75.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    // The distance cannot exceed the longer length, so the result stays between 0 and 1.
    return 1.0 - static_cast<double>(d[n][m]) / static_cast<double>(std::max(n, m));
}

std::string NombreEquipo() {
    return os::computerName();
}

std::string UsuarioWindows() {
    return os::userName();
}

std::string IPLocal() {
    const std::string host = NombreEquipo();
    if (host.empty()) return {};
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char buf[INET_ADDRSTRLEN] = {};
    // Takes the first address of the list, so the result depends on how the system resolves its
    // own name; that may be a loopback address.
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const char* ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
    // sin points into this list, so the address has to be written to buf before the list is freed.
    // Both outcomes of inet_ntop pass through here.
    freeaddrinfo(res);
    return ok ? buf : std::string();
}

std::string QuitaEspacios(std::string_view s) {
    std::string out(s);
    std::erase(out, ' ');
    return out;
}

bool EsVacio(std::string_view s) {
    return s.find_first_not_of(' ') == std::string_view::npos;
}

std::string QuitaTexto(std::string_view s, std::string_view quitar) {
    // An empty search text would match at pos each time without moving it, and the loop would not
    // end.
    if (quitar.empty()) return std::string(s);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t p = s.find(quitar, pos);
        // Joined pieces are not searched again: taking "ab" out of "aabb" leaves "ab".
        out += s.substr(pos, p == std::string_view::npos ? std::string_view::npos : p - pos);
        if (p == std::string_view::npos) break;
        pos = p + quitar.size();
    }
    return out;
}

std::string Repite(char c, int n) {
    // The test keeps a negative n from turning into a huge unsigned length.
    return n > 0 ? std::string(n, c) : std::string();
}

std::string Capitaliza(std::string_view s8) {
    std::u32string s = text::utf8ToCodePoints(s8);
    const auto b = s.find_first_not_of(U' ');
    if (b == std::u32string::npos) return {};
    // Blanks at both ends go, while those between words are kept.
    s = s.substr(b, s.find_last_not_of(U' ') - b + 1);
    if (s.size() == 1) return text::codePointsToUtf8(std::u32string(1, upper(s[0])));
    // All letters are lowered first, so the loop needs to decide just which ones to raise. Case
    // changes do not touch separators, so looking back at s[i - 1] stays valid.
    for (auto& c : s) c = lower(c);
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || isSeparator(s[i - 1])) {
            // First letter of the text or of a word; "s.a." becomes "S.A." by this branch alone.
            s[i] = upper(s[i]);
        } else if (i + 1 < n && (i == 1 || isSeparator(s[i - 2])) &&
                   (s[i + 1] == U'-' || s[i + 1] == U'.' || (i == 1 && s[i + 1] == U' '))) {
            // Second letter of a two-letter word before a dash or dot, or before a blank at the
            // start of the text: "cd. juarez" gives "CD. Juarez" and "la casa" gives "LA Casa".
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
    // One leading separator is passed over, so ";a;;b;" split at ";" gives "a", "" and "b": an
    // empty piece in the middle is kept, one at the end is not.
    std::size_t pos = s.starts_with(sep) ? sep.size() : 0;
    while (true) {
        const std::size_t p = s.find(sep, pos);
        if (p == std::string_view::npos) break;
        out.emplace_back(s.substr(pos, p - pos));
        pos = p + sep.size();
    }
    if (pos < s.size()) out.emplace_back(s.substr(pos));
    return out;
}

std::vector<std::string> SeparaMayus(std::string_view s, std::string_view sep) {
    std::u32string u = text::utf8ToCodePoints(s);
    for (auto& c : u) c = upper(c);
    const std::string up = text::codePointsToUtf8(u);
    std::vector<std::string> out;
    if (sep.empty()) {
        if (!up.empty()) out.push_back(up);
        return out;
    }
    // The search starts at 0, so unlike in Separa a leading separator yields an empty first item.
    // sep is compared with the raised text and must itself be in capitals if it has letters.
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
    // The index moves past either sign, but only a minus sets neg.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    int64_t v = 0;
    // The digits are gathered as a positive amount, so the limit for negatives is one higher,
    // 2147483648, to let the lowest 32-bit value through.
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
        if (d < 0) break;
        // A digit that would pass the limit ends the reading and the digits before it stand:
        // "2147483648" gives 214748364. The 64-bit v leaves room for this test.
        if (v * base + d > limit) break;
        v = v * base + d;
    }
    return static_cast<int32_t>(neg ? -v : v);
}

std::string comprimeTexto(std::string_view s) {
    // Compressed bytes are not valid UTF-8 as they stand, so they are taken as code page
    // characters and encoded. A reader must undo the steps in reverse order: back to bytes,
    // inflate, then decode the text.
    return text::cp1252ToUtf8(text::zlibCompress(text::utf8ToCp1252(s)));
}

std::string FechaHoraCorta(const Timestamp& t) {
    static const char* const meses[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                        "jul", "ago", "sep", "oct", "nov", "dic"};
    int y = 0, m = 1, d = 1;
    t.date.toYmd(y, m, d);
    // Part seconds are cut off, not rounded, so the time shown does not run ahead.
    const uint32_t s = t.time.fractions / Time::kPerSecond;
    char buf[40];
    // The remainder maps month 1 to index 0 and 12 to 11, and keeps a month of 0 inside the table.
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02u:%02u:%02u", d, meses[(m + 11) % 12], y,
                  s / 3600, s / 60 % 60, s % 60);
    return buf;
}

bool InstaladoPorPaquete() {
    return os::paquete().has_value();
}

}  // namespace vorlat::helpers
