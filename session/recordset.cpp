#include "session/recordset.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/codepage.h"

namespace vorlat::session {
namespace {

// Appends UTF-8 text in the wire code page with 0x02 doubled; ASCII (the
// common case) is copied without a temporary string.
void agregaTexto(std::string& out, std::string_view utf8) {
    if (utf8.size() == 1 && utf8[0] == kNulo) {
        out += kEscape;
        out += kNulo;
        return;
    }
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(utf8[j]) < 0x80 && utf8[j] != kEscape) ++j;
        out.append(utf8.data() + i, j - i);
        if (j == n) return;
        if (utf8[j] == kEscape) {
            out += kEscape;
            out += kEscape;
            i = j + 1;
            continue;
        }
        // A run of non-ASCII characters: convert up to the next ASCII byte.
        std::size_t k = j;
        while (k < n && static_cast<unsigned char>(utf8[k]) >= 0x80) ++k;
        out += text::utf8ToCp1252(utf8.substr(j, k - j));
        i = k;
    }
}

void agregaNumero(std::string& out, int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void agregaNumero(std::string& out, double v) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    out.append(buf, r.ptr);
}

void agregaDecimal(std::string& out, const Decimal& d) {
    const int64_t u = d.unscaled();
    const int scale = d.scale();
    if (scale <= 0) {
        out += d.toString();
        return;
    }
    char buf[24];
    const uint64_t mag = u < 0 ? 0 - static_cast<uint64_t>(u) : static_cast<uint64_t>(u);
    auto r = std::to_chars(buf, buf + sizeof buf, mag);
    std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    if (u < 0) out += '-';
    if (len <= static_cast<std::size_t>(scale)) {
        out += "0.";
        out.append(static_cast<std::size_t>(scale) - len, '0');
        out.append(buf, len);
    } else {
        out.append(buf, len - static_cast<std::size_t>(scale));
        out += '.';
        out.append(buf + len - static_cast<std::size_t>(scale), static_cast<std::size_t>(scale));
    }
}

// UTF-8 form of every code-page byte, taken from the code page's own map.
struct Utf8DeByte {
    unsigned char largo;
    char bytes[3];
};

const std::array<Utf8DeByte, 256>& tablaUtf8() {
    static const std::array<Utf8DeByte, 256> tabla = [] {
        std::array<Utf8DeByte, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char32_t cp = text::cp1252CodePoint(static_cast<unsigned char>(b));
            auto& u = t[static_cast<std::size_t>(b)];
            if (cp < 0x80) {
                u = {1, {static_cast<char>(cp), 0, 0}};
            } else if (cp < 0x800) {
                u = {2,
                     {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)),
                      0}};
            } else {
                u = {3,
                     {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))}};
            }
        }
        return t;
    }();
    return tabla;
}

// Position of the first byte at or above 0x80, eight bytes at a time.
std::size_t primerNoAscii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        const uint64_t altos = w & 0x8080808080808080ull;
        if (altos) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<std::size_t>(std::countr_zero(altos) >> 3);
            }
            break;
        }
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// Wire code page to UTF-8 as the slot's text; ASCII text (the usual case) is
// copied as it is. Otherwise ASCII runs are copied whole and the other bytes
// from the table, into a buffer on the stack for the usual short values, and
// the text is made from it in one step.
void aUtf8(std::string_view ansi, Value& slot) {
    const std::size_t ascii = primerNoAscii(ansi);
    if (ascii == ansi.size()) {
        slot.emplace<std::string>(ansi);
        return;
    }
    const auto& tabla = tablaUtf8();
    char local[256];
    std::string grande;
    char* inicio = local;
    if (ansi.size() * 3 > sizeof local) {
        grande.resize(ansi.size() * 3);
        inicio = grande.data();
    }
    char* p = inicio;
    std::memcpy(p, ansi.data(), ascii);
    p += ascii;
    std::size_t i = ascii;
    while (i < ansi.size()) {
        const auto b = static_cast<unsigned char>(ansi[i]);
        if (b < 0x80) {
            const std::size_t n = primerNoAscii(ansi.substr(i));
            std::memcpy(p, ansi.data() + i, n);
            p += n;
            i += n;
            continue;
        }
        const auto& u = tabla[b];
        std::memcpy(p, u.bytes, 3);  // room for 3 per byte was made
        p += u.largo;
        ++i;
    }
    const auto largo = static_cast<std::size_t>(p - inicio);
    if (inicio == local) {
        slot.emplace<std::string>(local, largo);
    } else {
        grande.resize(largo);
        slot.emplace<std::string>(std::move(grande));
    }
}

bool esDigito(char c) {
    return c >= '0' && c <= '9';
}

int64_t parseEntero(std::string_view s) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    // Up to 18 digits cannot overflow; longer texts take the checked path.
    const bool negativo = b != e && *b == '-';
    const char* d = negativo ? b + 1 : b;
    if (d != e && e - d <= 18) {
        int64_t v = 0;
        const char* p = d;
        while (p != e && esDigito(*p)) v = v * 10 + (*p++ - '0');
        if (p == e) return negativo ? -v : v;
    }
    int64_t v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || b == e) {
        throw ErrorRegistros("'" + text::cp1252ToUtf8(s.substr(0, 40)) +
                             "' no es un valor entero válido");
    }
    return v;
}

// Plain decimals ("-45291.5") of at most 15 digits: an exact integer over an
// exact power of ten divides to the correctly rounded double, the very result
// of from_chars. Anything else (exponents, longer texts) goes to from_chars.
bool flotanteSimple(const char* b, const char* e, double& out) {
    static constexpr double kPotencias[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negativo = b != e && *b == '-';
    if (negativo) ++b;
    if (e - b > 16) return false;  // 15 digits and the point at most
    uint64_t m = 0;
    const char* p = b;
    while (p != e && esDigito(*p)) m = m * 10 + static_cast<uint64_t>(*p++ - '0');
    if (p == b) return false;
    std::size_t decimales = 0;
    if (p != e && *p == '.') {
        const char* f = ++p;
        while (p != e && esDigito(*p)) m = m * 10 + static_cast<uint64_t>(*p++ - '0');
        decimales = static_cast<std::size_t>(p - f);
        if (decimales == 0) return false;
    }
    if (p != e || p - b - (decimales > 0 ? 1 : 0) > 15) return false;
    const double v = static_cast<double>(m) / kPotencias[decimales];
    out = negativo ? -v : v;
    return true;
}

double parseFlotante(std::string_view s) {
    double v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    if (flotanteSimple(b, e, v)) return v;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || b == e || !std::isfinite(v)) {
        throw ErrorRegistros("'" + text::cp1252ToUtf8(s.substr(0, 40)) +
                             "' no es un valor numérico válido");
    }
    return v;
}

// Reads one item of the header up to '|' or BEL; returns the terminator.
char leeItem(std::string_view s, std::size_t& pos, std::string_view& item) {
    const std::size_t end = s.find_first_of("|\x07", pos);
    if (end == std::string_view::npos) throw ErrorRegistros("Encabezado incompleto");
    item = s.substr(pos, end - pos);
    pos = end + 1;
    return s[end];
}

}  // namespace

int tipoCampoSQL(const ColumnaSQL& c) {
    switch (c.sqlType & ~1u) {
        case sql::kShort:
            return c.scale == 0 ? tipo::kSmallint : tipo::kFlotante;
        case sql::kLong:
            return c.scale == 0 ? tipo::kEntero : tipo::kFlotante;
        case sql::kFloat:
            return tipo::kFlotante;
        case sql::kInt64:
            return tipo::kMoneda;
        case sql::kBoolean:
            return tipo::kBooleano;
        case sql::kDate:
            return tipo::kFecha;
        case sql::kTime:
            return tipo::kHora;
        case sql::kTimestamp:
            return tipo::kFechaHora;
        case sql::kBlob:
            return tipo::kBlob;
        default:
            return tipo::kTexto;  // text, double precision and the rest
    }
}

int tipoCampoDS(int codigo) {
    if (codigo == tipo::kMoneda) return tipo::kFlotante;
    if (codigo == 0 || (codigo >= 2 && codigo <= 51)) return codigo;
    return tipo::kTexto;
}

int tipoDeTipoFB(int tipoFB) {
    switch (tipoFB) {
        case 7:
            return tipo::kSmallint;
        case 8:
            return tipo::kEntero;
        case 9:
        case 16:
            return tipo::kLargeint;
        case 10:
        case 27:
            return tipo::kFlotante;
        case 12:
            return tipo::kFecha;
        case 13:
            return tipo::kHora;
        case 14:
        case 37:
        case 40:
            return tipo::kTexto;
        case 35:
            return tipo::kFechaHora;
        case 45:
        case 261:
            return tipo::kMemo;
        default:
            return 0;
    }
}

std::string textoNumeroDias(double dias) {
    std::string out;
    agregaNumero(out, dias);
    return out;
}

std::string textoValor(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return textoNumeroDias(d); }
        std::string operator()(const Decimal& d) const { return d.toString(); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes& b) const { return b.data; }
        std::string operator()(const Date& d) const { return textoNumeroDias(d.days); }
        std::string operator()(const Time& t) const {
            return textoNumeroDias(static_cast<double>(t.fractions) / Time::kPerDay);
        }
        std::string operator()(const Timestamp& t) const {
            return textoNumeroDias(t.toDayNumber());
        }
    };
    return std::visit(Visitor{}, v);
}

void EscritorRegistros::encabezado(const std::vector<Columna>& columnas) {
    for (const auto& c : columnas) {
        texto_ += std::to_string(c.tipo);
        texto_ += '|';
        texto_ += std::to_string(c.tamano);
        texto_ += '|';
        texto_ += text::utf8ToCp1252(c.nombre);
        texto_ += '|';
    }
    texto_ += kFinEncabezado;
}

void EscritorRegistros::valor(const Value& v, int codigo) {
    if (isNull(v)) {
        nulo();
        return;
    }
    const Bytes* bytes = std::get_if<Bytes>(&v);
    const std::string* str = std::get_if<std::string>(&v);
    if (bytes || (str && codigo == tipo::kBlob)) {
        const std::string data = bytes ? bytes->data : text::utf8ToCp1252(*str);
        texto_ += std::to_string(data.size());
        texto_ += kFinValor;
        texto_ += data;
        texto_ += kFinValor;
        return;
    }
    if (str) {
        agregaTexto(texto_, *str);
    } else if (const auto* i = std::get_if<int64_t>(&v)) {
        agregaNumero(texto_, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        agregaNumero(texto_, *d);
    } else if (const auto* dec = std::get_if<Decimal>(&v)) {
        agregaDecimal(texto_, *dec);
    } else if (const auto* ts = std::get_if<Timestamp>(&v)) {
        agregaNumero(texto_, ts->toDayNumber());
    } else {
        texto_ += textoValor(v);  // ASCII only
    }
    texto_ += kFinValor;
}

std::string EscritorRegistros::saca() {
    std::string out = std::move(texto_);
    texto_.clear();
    return out;
}

std::vector<Columna> leeEncabezado(std::string_view s, std::size_t& pos) {
    std::vector<Columna> cols;
    while (true) {
        std::string_view item;
        if (leeItem(s, pos, item) == kFinEncabezado) {
            if (!item.empty()) throw ErrorRegistros("Encabezado incompleto");
            return cols;
        }
        Columna c;
        c.tipo = static_cast<int>(parseEntero(item));
        std::string_view size, name;
        if (leeItem(s, pos, size) != '|' || leeItem(s, pos, name) != '|') {
            throw ErrorRegistros("Encabezado incompleto");
        }
        c.tamano = static_cast<int>(parseEntero(size));
        c.nombre = text::cp1252ToUtf8(name);
        cols.push_back(std::move(c));
    }
}

namespace {

// Stores a value's text as the given field type into an empty slot.
void asignaValor(Value& slot, std::string_view s, int tipoCampo) {
    switch (tipoCampo) {
        case tipo::kBlob:
            slot.emplace<Bytes>(Bytes{std::string(s)});
            return;
        case tipo::kBooleano:
            slot.emplace<bool>(s == "1");
            return;
        case tipo::kSmallint:
        case tipo::kEntero:
        case tipo::kLargeint:
            if (!s.empty()) slot.emplace<int64_t>(parseEntero(s));
            return;
        case tipo::kFlotante:
            if (!s.empty()) slot.emplace<double>(parseFlotante(s));
            return;
        case tipo::kFecha:
        case tipo::kHora:
        case tipo::kFechaHora: {
            if (s.empty()) return;
            const double dias = parseFlotante(s);
            if (std::fabs(dias) > 3e6) throw ErrorRegistros("Fecha fuera de rango");
            const Timestamp t = Timestamp::fromDayNumber(dias);
            if (tipoCampo == tipo::kFecha) {
                slot.emplace<Date>(t.date);
            } else if (tipoCampo == tipo::kHora) {
                slot.emplace<Time>(t.time);
            } else {
                slot.emplace<Timestamp>(t);
            }
            return;
        }
        default:
            aUtf8(s, slot);
    }
}

// The digits at p appended to m (m * 10^count + their value), eight at a
// time where eight bytes can be read; returns the first byte that is not a
// digit. m wraps past 19 digits: the caller counts them.
[[gnu::always_inline]] inline const char* leeCifras(const char* p, const char* fin, uint64_t& m) {
    static constexpr uint64_t kPot10[] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};
    if constexpr (std::endian::native == std::endian::little) {
        while (fin - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            const uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0..9
            // High bit of every byte that is not a digit (x >= 10); a carry
            // only runs upwards from such a byte, so the first one is exact.
            const uint64_t otros = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
            const int n = otros ? std::countr_zero(otros) >> 3 : 8;
            if (n == 0) return p;
            // The n digits to the top bytes (the first one most significant),
            // then pairs, fours and eights combined.
            uint64_t v = x << (8 * (8 - n));
            v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
            v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
            v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
            m = m * kPot10[n] + v;
            p += n;
            if (n < 8) return p;
        }
    }
    while (p != fin && esDigito(*p)) m = m * 10 + static_cast<uint64_t>(*p++ - '0');
    return p;
}

// A value that is plainly a number: its digits as one integer.
struct Numero {
    uint64_t cifras = 0;  // the digits, point left out
    int largo = 0;        // count of digits
    int decimales = -1;   // digits after the point; -1: no point
    bool negativo = false;
};

// Reads "[-]d+[.d+]" followed by the terminator straight from the block;
// returns where the next value starts, or nullptr when the value is
// anything else (escapes, a null, "+", an exponent, no digits, a point
// without decimals, more than 19 digits).
[[gnu::always_inline]] inline const char* leeNumero(const char* p, const char* fin, Numero& n) {
    if (p != fin && *p == '-') {
        n.negativo = true;
        ++p;
    }
    const char* const inicio = p;
    uint64_t m = 0;
    p = leeCifras(p, fin, m);
    const auto enteros = static_cast<int>(p - inicio);
    if (enteros == 0) return nullptr;
    int decimales = -1;
    if (p != fin && *p == '.') {
        const char* const f = ++p;
        p = leeCifras(p, fin, m);
        decimales = static_cast<int>(p - f);
        if (decimales == 0) return nullptr;
    }
    n.largo = enteros + (decimales > 0 ? decimales : 0);
    if (n.largo > 19 || fin - p < 2 || p[0] != kEscape || p[1] != '\x01') return nullptr;
    n.cifras = m;
    n.decimales = decimales;
    return p + 2;
}

// Numbers, booleans and day numbers read and stored without the general
// path when their text is plain (the usual case); the result is the one
// asignaValor gives. nullptr (slot untouched): the general path decides.
[[gnu::always_inline]] inline const char* leeDirecto(const char* p, const char* fin, int tipoCampo,
                                                     Value& slot) {
    static constexpr double kPotencias[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    switch (tipoCampo) {
        case tipo::kBooleano:
            if (fin - p < 3 || p[0] == kEscape || p[0] == kNulo || p[1] != kEscape ||
                p[2] != '\x01') {
                return nullptr;
            }
            slot.emplace<bool>(p[0] == '1');
            return p + 3;
        case tipo::kSmallint:
        case tipo::kEntero:
        case tipo::kLargeint: {
            Numero n;
            const char* const sig = leeNumero(p, fin, n);
            if (!sig || n.decimales >= 0 || n.largo > 18) return nullptr;
            const auto v = static_cast<int64_t>(n.cifras);
            slot.emplace<int64_t>(n.negativo ? -v : v);
            return sig;
        }
        case tipo::kFlotante: {
            // An integer below 2^53 over an exact power of ten divides to the
            // correctly rounded double, as from_chars gives.
            Numero n;
            const char* const sig = leeNumero(p, fin, n);
            if (!sig || n.largo > 15) return nullptr;
            const double v =
                static_cast<double>(n.cifras) / kPotencias[n.decimales > 0 ? n.decimales : 0];
            slot.emplace<double>(n.negativo ? -v : v);
            return sig;
        }
        case tipo::kFecha:
        case tipo::kHora:
        case tipo::kFechaHora: {
            Numero n;
            const char* const sig = leeNumero(p, fin, n);
            if (!sig) return nullptr;
            const auto t = Timestamp::fromDecimalDayNumber(
                n.cifras, n.decimales > 0 ? n.decimales : 0, n.negativo);
            if (!t) return nullptr;
            if (tipoCampo == tipo::kFecha) {
                slot.emplace<Date>(t->date);
            } else if (tipoCampo == tipo::kHora) {
                slot.emplace<Time>(t->time);
            } else {
                slot.emplace<Timestamp>(*t);
            }
            return sig;
        }
        default:
            return nullptr;
    }
}

// The reading loop, shared by the row-wise and the value-wise receivers.
// Filas gives the slot of column k of the current row (empty), is told when
// the value is in it (hecho), and ends (fin) or drops (descarta) a row.
template <typename Filas>
std::size_t leeBloqueValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                             Filas& filas) {
    const std::size_t ncols = tipos.size();
    std::size_t k = 0;
    std::size_t leidos = 0;
    std::string valor;
    const char* const fin = s.data() + s.size();
    while (pos < s.size()) {
        if (ncols == 0) throw ErrorRegistros("Valores sin columnas");
        Value& slot = filas.slot(k);
        if (const char* sig = leeDirecto(s.data() + pos, fin, tipos[k], slot)) {
            pos = static_cast<std::size_t>(sig - s.data());
            filas.hecho(k);
            ++leidos;
            if (++k == ncols) {
                filas.fin();
                k = 0;
            }
            continue;
        }
        const std::size_t inicio = pos;
        std::string_view texto;
        // Most values hold no escape: they are read in place.
        const auto* p0 =
            static_cast<const char*>(std::memchr(s.data() + pos, kEscape, s.size() - pos));
        if (!p0 || p0 + 1 >= fin) throw ErrorRegistros("Valor incompleto");
        if (p0[1] == '\x01') {
            const std::size_t at = static_cast<std::size_t>(p0 - s.data());
            texto = s.substr(pos, at - pos);
            pos = at + 2;
        } else {
            valor.clear();
            while (true) {
                const auto* p =
                    static_cast<const char*>(std::memchr(s.data() + pos, kEscape, s.size() - pos));
                if (!p || p + 1 >= fin) throw ErrorRegistros("Valor incompleto");
                const std::size_t at = static_cast<std::size_t>(p - s.data());
                valor.append(s.substr(pos, at - pos));
                pos = at + 2;
                if (s[at + 1] == '\x01') break;
                valor += s[at + 1];
            }
            texto = valor;
        }
        const bool nulo = pos - inicio == 3 && s[inicio] == kNulo;
        if (nulo) {
            // the slot stays null
        } else if (tipos[k] == tipo::kBlob) {
            const int64_t n = parseEntero(texto);
            if (n < 0 || static_cast<uint64_t>(n) > s.size() - pos ||
                s.size() - pos - static_cast<std::size_t>(n) < 2 ||
                s.substr(pos + static_cast<std::size_t>(n), 2) != kFinValor) {
                throw ErrorRegistros("Objeto binario incompleto");
            }
            slot.emplace<Bytes>(Bytes{std::string(s.substr(pos, static_cast<std::size_t>(n)))});
            pos += static_cast<std::size_t>(n) + 2;
        } else {
            asignaValor(slot, texto, tipos[k]);
        }
        filas.hecho(k);
        ++leidos;
        if (++k == ncols) {
            filas.fin();
            k = 0;
        }
    }
    // A block ends at a row boundary; tolerate one missing trailing value.
    if (k > 0) {
        if (k + 1 >= ncols) {
            filas.fin();
        } else {
            filas.descarta();
        }
    }
    return leidos;
}

// Values one by one to a DestinoValores.
class PorValor {
  public:
    explicit PorValor(DestinoValores& d) : d_(d) {}
    Value& slot(std::size_t) {
        v_ = Value{};
        return v_;
    }
    void hecho(std::size_t k) { d_.valor(k, std::move(v_)); }
    void fin() { d_.finFila(); }
    void descarta() { d_.descartaFila(); }

  private:
    DestinoValores& d_;
    Value v_;
};

// Rows built in place and handed over whole.
template <typename Entrega>
class PorFila {
  public:
    PorFila(std::size_t ancho, Entrega entrega) : ancho_(ancho), entrega_(entrega), fila_(ancho) {}
    Value& slot(std::size_t k) { return fila_[k]; }
    void hecho(std::size_t) {}
    void fin() {
        entrega_(std::move(fila_));
        fila_ = std::vector<Value>(ancho_);  // fila_ was moved from: a fresh row
    }
    void descarta() { fila_.assign(ancho_, Value{}); }

  private:
    std::size_t ancho_;
    Entrega entrega_;
    std::vector<Value> fila_;
};

// Rows built in the receiver's storage.
class EnSitio {
  public:
    explicit EnSitio(DestinoEnSitio& d) : d_(d) {}
    Value& slot(std::size_t k) {
        if (!fila_) fila_ = d_.nuevaFila();
        return fila_[k];
    }
    void hecho(std::size_t) {}
    void fin() {
        fila_ = nullptr;
        d_.guardaFila();
    }
    void descarta() {
        fila_ = nullptr;
        d_.descartaFila();
    }

  private:
    DestinoEnSitio& d_;
    Value* fila_ = nullptr;
};

}  // namespace

Value valorDeTexto(std::string_view s, int tipoCampo) {
    Value v;
    asignaValor(v, s, tipoCampo);
    return v;
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       DestinoValores& destino) {
    PorValor filas(destino);
    return leeBloqueValores(s, pos, tipos, filas);
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       DestinoFilas& destino, std::size_t ancho) {
    if (ancho < tipos.size()) ancho = tipos.size();
    PorFila filas(ancho, [&destino](std::vector<Value>&& f) { destino.fila(std::move(f)); });
    return leeBloqueValores(s, pos, tipos, filas);
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       DestinoEnSitio& destino) {
    EnSitio filas(destino);
    return leeBloqueValores(s, pos, tipos, filas);
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       std::vector<std::vector<Value>>& filas) {
    PorFila destino(tipos.size(),
                    [&filas](std::vector<Value>&& f) { filas.push_back(std::move(f)); });
    return leeBloqueValores(s, pos, tipos, destino);
}

std::vector<std::string> codificaRegistros(const RecordSet& rs) {
    std::vector<std::string> bloques;
    if (rs.filas.empty()) return bloques;
    EscritorRegistros w;
    w.encabezado(rs.columnas);
    for (const auto& fila : rs.filas) {
        for (std::size_t i = 0; i < rs.columnas.size(); ++i) {
            w.valor(i < fila.size() ? fila[i] : Value{}, rs.columnas[i].tipo);
        }
        if (w.largo() > kLimiteBloque) bloques.push_back(w.saca());
    }
    if (!w.vacio()) bloques.push_back(w.saca());
    return bloques;
}

RecordSet decodificaRegistros(const std::vector<std::string>& bloques) {
    RecordSet rs;
    if (bloques.empty()) return rs;
    std::size_t pos = 0;
    rs.columnas = leeEncabezado(bloques[0], pos);
    std::vector<int> tipos;
    for (const auto& c : rs.columnas) tipos.push_back(tipoCampoDS(c.tipo));
    leeValores(bloques[0], pos, tipos, rs.filas);
    for (std::size_t i = 1; i < bloques.size(); ++i) leeValores(bloques[i], 0, tipos, rs.filas);
    return rs;
}

}  // namespace vorlat::session
