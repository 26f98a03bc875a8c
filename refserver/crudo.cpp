/*
 * Reads commands, record sets and named lists off the transport, and packs rows, headers and lists
 * into compact blobs. The wire readers report a broken dialogue as ErrorProtocolo; damage that
 * Lector finds in a blob is a plain std::runtime_error. Each codifica/decodifica pair shares one
 * byte layout, so both halves must change together or blobs already stored stop decoding. Integers
 * and booleans are stored as text, so they come back as strings.
 */
#include "refserver/crudo.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/text/codepage.h"

namespace vorlat::refserver {
namespace {

using session::Columna;
using session::RecordSet;
using session::TTransport;

// An empty string from the transport may be a blank line or a failed read; the socket's last error
// tells them apart. Returns normally on a healthy socket, so the caller decides what a real blank
// means.
void fallaSiDesconectado(TTransport& t, const std::string& que) {
    if (t.socket().lastError() != 0) {
        throw ErrorProtocolo(que + ": " + t.socket().lastErrorText());
    }
}

// Binary storage: a varint length before each piece.
void ponVarint(std::string& out, uint64_t n) {
    // Seven bits per byte, low group first, high bit set on all but the last. 300 (0x12C) gives
    // 0xAC, then 300 >> 7 = 2 gives 0x02. Zero still takes one byte.
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

// Cursor over a blob it does not own: the blob must outlive the reader and the views trozo()
// returns.
class Lector {
  public:
    explicit Lector(std::string_view s) : s_(s) {}
    uint64_t varint() {
        uint64_t n = 0;
        // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still announces
        // another means damage.
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= s_.size()) throw std::runtime_error("Registro almacenado truncado");
            const auto b = static_cast<unsigned char>(s_[pos_++]);
            n |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return n;
        }
        throw std::runtime_error("Registro almacenado dañado");
    }
    std::string_view trozo() {
        const uint64_t n = varint();
        // Compared with the bytes left, because pos_ + n could wrap round for a huge length.
        if (n > s_.size() - pos_) throw std::runtime_error("Registro almacenado truncado");
        const auto r = s_.substr(pos_, n);
        pos_ += n;
        return r;
    }
    char byte() {
        if (pos_ >= s_.size()) throw std::runtime_error("Registro almacenado truncado");
        return s_[pos_++];
    }
    bool fin() const { return pos_ >= s_.size(); }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

void ponTrozo(std::string& out, std::string_view s) {
    ponVarint(out, s.size());
    out.append(s);
}

}  // namespace

// Adds to *pings without resetting it, so one counter can run across several calls. The line
// returned is never empty.
std::string leeComando(TTransport& t, int* pings) {
    while (true) {
        std::string line = t.leeString();
        if (line.empty()) {
            fallaSiDesconectado(t, "Sin comando");
            throw ErrorProtocolo("Línea vacía en lugar de un comando");
        }
        if (line != "PING") return line;
        if (pings) ++*pings;
    }
}

std::vector<std::string> leeLineas(TTransport& t) {
    const std::string texto = t.leeParams();
    // The connection state, not the text, decides: an empty text on a live connection is still
    // split into lines.
    if (!t.conectado()) throw ErrorProtocolo("Bloque de parámetros ilegible");
    return session::lineasParametros(texto);
}

Conjunto leeConjunto(TTransport& t, const OpcionesLectura& op) {
    Conjunto c;
    session::OpcionesRecepcion o;
    o.desvioConfirmacion = op.desvioConfirmacion;
    o.primeraLinea = op.primeraLinea;
    try {
        const session::Recepcion r = t.recibeRegistros(c.rs, o);
        c.zz = r.zz;
        c.bloques = r.bloques;
        c.marcaVacio = r.vacio;
    } catch (const session::ExpTransportException& e) {
        // Same message under the type the other readers throw, so callers catch one error. The
        // partly filled set is dropped with c.
        throw ErrorProtocolo(e.what());
    }
    return c;
}

// PING is skipped where leeComando reads, that is before each "<go>" or "<fin>". The name is read
// directly, so a list called PING keeps its name.
ListaNombrada leeLista(TTransport& t) {
    ListaNombrada lista;
    std::string line = leeComando(t);
    while (line == "<go>") {
        std::string nombre = t.leeString();
        // A blank name is accepted while the socket reports no error.
        if (nombre.empty()) fallaSiDesconectado(t, "Lista incompleta");
        Conjunto c = leeConjunto(t);
        lista.emplace_back(std::move(nombre), std::move(c.rs));
        line = leeComando(t);
    }
    if (line != "<fin>") {
        // The cut at 20 bytes may split a multibyte character, so the piece is sanitized before it
        // enters the message.
        throw ErrorProtocolo("Se esperaba <fin>: [" + text::sanitizeUtf8(line.substr(0, 20)) + "]");
    }
    return lista;
}

void enviaLista(TTransport& t, const ListaNombrada& lista) {
    for (const auto& [nombre, rs] : lista) {
        t.enviaStr("<go>");
        t.enviaStr(nombre);
        t.enviaRecordSet(rs);
    }
    t.enviaStr("<fin>");
}

// Layout: varint field count, then a tag per field: 0 null, 1 text, 2 bytes, the last two followed
// by a length and the data. A null and "AB" give 02 00 01 02 41 42.
std::string codificaFila(const Fila& fila) {
    std::string out;
    ponVarint(out, fila.size());
    for (const auto& v : fila) {
        if (isNull(v)) {
            out += '\0';
        } else if (const auto* b = std::get_if<Bytes>(&v)) {
            out += '\2';
            ponTrozo(out, b->data);
        } else {
            out += '\1';
            ponTrozo(out, texto(v));
        }
    }
    return out;
}

Fila decodificaFila(std::string_view blob) {
    Lector r(blob);
    Fila fila(r.varint());
    for (auto& v : fila) {
        const char k = r.byte();
        if (k == '\1') {
            v = std::string(r.trozo());
        } else if (k == '\2') {
            v = Bytes{std::string(r.trozo())};
        } else if (k != '\0') {
            throw std::runtime_error("Registro almacenado dañado");
        }
    }
    return fila;
}

std::string codificaEncabezado(const std::vector<Columna>& cols) {
    session::EscritorRegistros w;
    w.encabezado(cols);
    return w.saca();
}

std::vector<Columna> decodificaEncabezado(std::string_view blob) {
    std::size_t pos = 0;
    return session::leeEncabezado(blob, pos);
}

// Each row is wrapped in its own length, so the decoder can hand decodificaFila exactly one row's
// bytes.
std::string codificaLista(const ListaNombrada& lista) {
    std::string out;
    ponVarint(out, lista.size());
    for (const auto& [nombre, rs] : lista) {
        ponTrozo(out, nombre);
        ponTrozo(out, codificaEncabezado(rs.columnas));
        ponVarint(out, rs.filas.size());
        for (const auto& f : rs.filas) ponTrozo(out, codificaFila(f));
    }
    return out;
}

ListaNombrada decodificaLista(std::string_view blob) {
    ListaNombrada lista;
    // An empty blob also reads as an empty list, although codificaLista writes a single zero byte
    // for one.
    if (blob.empty()) return lista;
    Lector r(blob);
    const uint64_t n = r.varint();
    for (uint64_t i = 0; i < n; ++i) {
        std::string nombre(r.trozo());
        RecordSet rs;
        rs.columnas = decodificaEncabezado(r.trozo());
        const uint64_t filas = r.varint();
        for (uint64_t k = 0; k < filas; ++k) rs.filas.push_back(decodificaFila(r.trozo()));
        lista.emplace_back(std::move(nombre), std::move(rs));
    }
    return lista;
}

// Null and an empty string both give "", which is why codificaFila tests isNull before calling
// this.
std::string texto(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* b = std::get_if<Bytes>(&v)) return b->data;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    return {};  // values here are read as text; other kinds do not occur
}

int columna(const std::vector<Columna>& cols, std::string_view nombre) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto& n = cols[i].nombre;
        // Equal lengths first, so std::equal cannot run past nombre. The casts matter because
        // toupper is undefined for negative char values. With duplicate names the first wins.
        if (n.size() == nombre.size() &&
            std::equal(n.begin(), n.end(), nombre.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            })) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int64_t entero(const Value& v, int64_t fallback) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    const std::string s = texto(v);
    int64_t n = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    while (b != e && *b == ' ') ++b;
    // Parsing stops at the first non-digit: " 42abc" gives 42, while "abc", "+5" or a number
    // beyond 64 bits gives the fallback.
    const auto r = std::from_chars(b, e, n);
    if (b == e || r.ec != std::errc()) return fallback;
    return n;
}

}  // namespace vorlat::refserver
