#include "session/recordset.h"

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

// Wire code page to UTF-8; ASCII text is taken as it is.
std::string aUtf8(std::string_view ansi) {
    for (char c : ansi) {
        if (static_cast<unsigned char>(c) >= 0x80) return text::cp1252ToUtf8(ansi);
    }
    return std::string(ansi);
}

int64_t parseEntero(std::string_view s) {
    int64_t v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e || b == e) {
        throw ErrorRegistros("'" + text::cp1252ToUtf8(s.substr(0, 40)) +
                             "' no es un valor entero válido");
    }
    return v;
}

double parseFlotante(std::string_view s) {
    double v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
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

Value valorDeTexto(std::string_view s, int tipoCampo) {
    switch (tipoCampo) {
        case tipo::kBlob:
            return Bytes{std::string(s)};
        case tipo::kBooleano:
            return s == "1";
        case tipo::kSmallint:
        case tipo::kEntero:
        case tipo::kLargeint:
            if (s.empty()) return Value{};
            return parseEntero(s);
        case tipo::kFlotante:
            if (s.empty()) return Value{};
            return parseFlotante(s);
        case tipo::kFecha:
        case tipo::kHora:
        case tipo::kFechaHora: {
            if (s.empty()) return Value{};
            const double dias = parseFlotante(s);
            if (std::fabs(dias) > 3e6) throw ErrorRegistros("Fecha fuera de rango");
            const Timestamp t = Timestamp::fromDayNumber(dias);
            if (tipoCampo == tipo::kFecha) return t.date;
            if (tipoCampo == tipo::kHora) return t.time;
            return t;
        }
        default:
            return aUtf8(s);
    }
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       DestinoValores& destino) {
    const std::size_t ncols = tipos.size();
    std::size_t k = 0;
    std::size_t leidos = 0;
    std::string valor;
    while (pos < s.size()) {
        if (ncols == 0) throw ErrorRegistros("Valores sin columnas");
        const std::size_t inicio = pos;
        std::string_view texto;
        // Most values hold no escape: they are read in place.
        const auto* p0 =
            static_cast<const char*>(std::memchr(s.data() + pos, kEscape, s.size() - pos));
        if (!p0 || p0 + 1 >= s.data() + s.size()) throw ErrorRegistros("Valor incompleto");
        if (p0[1] == '\x01') {
            const std::size_t at = static_cast<std::size_t>(p0 - s.data());
            texto = s.substr(pos, at - pos);
            pos = at + 2;
        } else {
            valor.clear();
            while (true) {
                const auto* p =
                    static_cast<const char*>(std::memchr(s.data() + pos, kEscape, s.size() - pos));
                if (!p || p + 1 >= s.data() + s.size()) throw ErrorRegistros("Valor incompleto");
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
            destino.valor(k, Value{});
        } else if (tipos[k] == tipo::kBlob) {
            const int64_t n = parseEntero(texto);
            if (n < 0 || static_cast<uint64_t>(n) > s.size() - pos ||
                s.size() - pos - static_cast<std::size_t>(n) < 2 ||
                s.substr(pos + static_cast<std::size_t>(n), 2) != kFinValor) {
                throw ErrorRegistros("Objeto binario incompleto");
            }
            destino.valor(k, Bytes{std::string(s.substr(pos, static_cast<std::size_t>(n)))});
            pos += static_cast<std::size_t>(n) + 2;
        } else {
            destino.valor(k, valorDeTexto(texto, tipos[k]));
        }
        ++leidos;
        if (++k == ncols) {
            destino.finFila();
            k = 0;
        }
    }
    // A block ends at a row boundary; tolerate one missing trailing value.
    if (k > 0) {
        if (k + 1 >= ncols) {
            destino.finFila();
        } else {
            destino.descartaFila();
        }
    }
    return leidos;
}

namespace {

class DestinoVector : public DestinoValores {
  public:
    DestinoVector(std::size_t ncols, std::vector<std::vector<Value>>& filas)
        : ncols_(ncols), filas_(filas), fila_(ncols) {}
    void valor(std::size_t columna, Value&& v) override { fila_[columna] = std::move(v); }
    void finFila() override {
        filas_.push_back(std::move(fila_));
        fila_.assign(ncols_, Value{});
    }
    void descartaFila() override { fila_.assign(ncols_, Value{}); }

  private:
    std::size_t ncols_;
    std::vector<std::vector<Value>>& filas_;
    std::vector<Value> fila_;
};

}  // namespace

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       std::vector<std::vector<Value>>& filas) {
    DestinoVector d(tipos.size(), filas);
    return leeValores(s, pos, tipos, d);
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
