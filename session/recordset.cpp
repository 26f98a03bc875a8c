#include "session/recordset.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text/codepage.h"

namespace vorlat::session {
namespace {

bool esTipoFechaHora(int codigo) {
    return codigo == tipo::kFecha || codigo == tipo::kHora || codigo == tipo::kFechaHora;
}

void agregaEscapado(std::string& out, std::string_view ansi) {
    if (ansi.size() == 1 && ansi[0] == kNulo) {
        out += kEscape;
        out += kNulo;
        return;
    }
    std::size_t pos = 0;
    while (true) {
        const auto* p =
            static_cast<const char*>(std::memchr(ansi.data() + pos, kEscape, ansi.size() - pos));
        if (!p) {
            out.append(ansi.substr(pos));
            return;
        }
        const std::size_t at = static_cast<std::size_t>(p - ansi.data());
        out.append(ansi.substr(pos, at - pos));
        out += kEscape;
        out += kEscape;
        pos = at + 1;
    }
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
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", dias);
    return buf;
}

std::string textoValor(const Value& v, int codigo) {
    struct Visitor {
        int codigo;
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            if (esTipoFechaHora(codigo)) return textoNumeroDias(d);
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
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
    return std::visit(Visitor{codigo}, v);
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
        agregaEscapado(texto_, text::utf8ToCp1252(*str));
    } else {
        texto_ += textoValor(v, codigo);  // ASCII only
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
            return text::cp1252ToUtf8(s);
    }
}

std::size_t leeValores(std::string_view s, std::size_t pos, const std::vector<int>& tipos,
                       std::vector<std::vector<Value>>& filas) {
    const std::size_t ncols = tipos.size();
    std::vector<Value> fila(ncols);
    std::size_t k = 0;
    std::size_t leidos = 0;
    std::string valor;
    while (pos < s.size()) {
        if (ncols == 0) throw ErrorRegistros("Valores sin columnas");
        const std::size_t inicio = pos;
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
        const bool nulo = pos - inicio == 3 && s[inicio] == kNulo;
        if (nulo) {
            fila[k] = Value{};
        } else if (tipos[k] == tipo::kBlob) {
            const int64_t n = parseEntero(valor);
            if (n < 0 || static_cast<uint64_t>(n) > s.size() - pos ||
                s.size() - pos - static_cast<std::size_t>(n) < 2 ||
                s.substr(pos + static_cast<std::size_t>(n), 2) != kFinValor) {
                throw ErrorRegistros("Objeto binario incompleto");
            }
            fila[k] = Bytes{std::string(s.substr(pos, static_cast<std::size_t>(n)))};
            pos += static_cast<std::size_t>(n) + 2;
        } else {
            fila[k] = valorDeTexto(valor, tipos[k]);
        }
        ++leidos;
        if (++k == ncols) {
            filas.push_back(std::move(fila));
            fila.assign(ncols, Value{});
            k = 0;
        }
    }
    // A block ends at a row boundary; tolerate one missing trailing value.
    if (k > 0 && k + 1 >= ncols) filas.push_back(std::move(fila));
    return leidos;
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
