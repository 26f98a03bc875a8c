#pragma once

// Record sets as they travel inside data blocks: a header of columns
// ("<code>|<size>|<name>|" each, then BEL) followed by every value of every
// row, each ended by 0x02 0x01 (a null is 0x03). Everything here works on
// block text in the wire's single-byte code page (Windows-1252 bytes, one
// character per byte) and on in-memory rows with UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"

namespace vorlat::session {

// Wire type codes; the numbering is the in-memory table library's field
// types, so a receiver uses them directly.
namespace tipo {
inline constexpr int kTexto = 1;
inline constexpr int kSmallint = 2;
inline constexpr int kEntero = 3;
inline constexpr int kBooleano = 5;
inline constexpr int kFlotante = 6;
inline constexpr int kMoneda = 7;
inline constexpr int kFecha = 9;
inline constexpr int kHora = 10;
inline constexpr int kFechaHora = 11;
inline constexpr int kBlob = 15;
inline constexpr int kMemo = 16;
inline constexpr int kLargeint = 25;
}  // namespace tipo

// A data block is flushed once its text passes this many characters after a
// complete row.
inline constexpr std::size_t kLimiteBloque = 24576;

// Value terminator, null marker and the header's end.
inline constexpr std::string_view kFinValor = "\x02\x01";
inline constexpr char kEscape = '\x02';
inline constexpr char kNulo = '\x03';
inline constexpr char kFinEncabezado = '\x07';

// Engine SQL types (the numbers of the Firebird client API) of a result
// column, as tipoCampoSQL needs them.
namespace sql {
inline constexpr unsigned kText = 452;
inline constexpr unsigned kVarying = 448;
inline constexpr unsigned kShort = 500;
inline constexpr unsigned kLong = 496;
inline constexpr unsigned kFloat = 482;
inline constexpr unsigned kDouble = 480;
inline constexpr unsigned kTimestamp = 510;
inline constexpr unsigned kBlob = 520;
inline constexpr unsigned kTime = 560;
inline constexpr unsigned kDate = 570;
inline constexpr unsigned kInt64 = 580;
inline constexpr unsigned kBoolean = 32764;
}  // namespace sql

struct ColumnaSQL {
    std::string nombre;
    unsigned sqlType = 0;
    int scale = 0;
    unsigned length = 0;  // storage size in bytes
};

// Wire code of a result column.
int tipoCampoSQL(const ColumnaSQL& c);
// In-memory field type of a received code: 0 and 2..51 keep their number
// except 7 (currency), which is read as floating point; the rest is text.
int tipoCampoDS(int codigo);
// The wire code that a Firebird field-type number (RDB$FIELD_TYPE) stands
// for in enviaQuery's type list; 0 when the number has none.
int tipoDeTipoFB(int tipoFB);

// One header column.
struct Columna {
    int tipo = tipo::kTexto;
    int tamano = 0;
    std::string nombre;  // UTF-8
    bool operator==(const Columna&) const = default;
};

// A whole record set in memory. Values follow the field types of the
// receiver: text (UTF-8) for text and unknown types, int64_t for integers,
// bool, double for floating point and currency, Date/Time/Timestamp,
// Bytes for binary objects, std::monostate for null.
struct RecordSet {
    std::vector<Columna> columnas;
    std::vector<std::vector<Value>> filas;
    bool operator==(const RecordSet&) const = default;
};

// Malformed record-set text from a peer.
class ErrorRegistros : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Builds record-set text incrementally.
class EscritorRegistros {
  public:
    void encabezado(const std::vector<Columna>& columnas);
    // One value in the text form of its wire code. Text is UTF-8 and goes
    // out in the code page; the escape byte 0x02 inside text is doubled so
    // the value cannot end early. A text that is exactly 0x03 is escaped so
    // it does not read as null.
    void valor(const Value& v, int codigo);
    void nulo() { texto_ += kNulo, texto_ += kFinValor; }
    // Raw value text already in the code page (collapsing, pass-through).
    void crudo(std::string_view ansi) { texto_ += ansi; }

    std::size_t largo() const { return texto_.size(); }
    bool vacio() const { return texto_.empty(); }
    std::string& texto() { return texto_; }
    // Hands the text out and starts empty.
    std::string saca();

  private:
    std::string texto_;
};

// Text form of a value for the wire (before code-page conversion); exposed
// for the content key of collapsed rows. Null gives "".
std::string textoValor(const Value& v);
// Day number in the shortest decimal form with at most 15 significant
// digits and "." as separator (45291.5 is noon of 31 December 2023).
std::string textoNumeroDias(double dias);

// Reads the header at the start of block text; pos is left after the BEL.
std::vector<Columna> leeEncabezado(std::string_view ansi, std::size_t& pos);

// Receives values as leeValores reads them.
class DestinoValores {
  public:
    virtual ~DestinoValores() = default;
    // Column 0 of a row comes first; a null comes as std::monostate.
    virtual void valor(std::size_t columna, Value&& v) = 0;
    // The row is complete (columns not given are null).
    virtual void finFila() = 0;
    // An incomplete row at the end of the block is dropped.
    virtual void descartaFila() = 0;
};

// Receives whole rows as leeValores reads them: each row is built in place
// and handed over complete (the receiver's fast path).
class DestinoFilas {
  public:
    virtual ~DestinoFilas() = default;
    // A complete row as wide as asked; the columns not received are null.
    virtual void fila(std::vector<Value>&& valores) = 0;
};

// Receives rows built straight in the receiver's own storage (a new row of
// an in-memory table): no row is allocated or moved on the way.
class DestinoEnSitio {
  public:
    virtual ~DestinoEnSitio() = default;
    // Null values for one more row, at least as many as there are columns.
    virtual Value* nuevaFila() = 0;
    // The row is complete (the columns not received stay null).
    virtual void guardaFila() = 0;
    // An incomplete row at the end of the block is dropped.
    virtual void descartaFila() = 0;
};

// Reads the values of one block into rows, given the receiver's field type
// of each column (tipoCampoDS of the header, or the existing fields). Full
// rows are appended to filas; a row left incomplete at the end of the block
// is posted when it holds at least one value and no more than one value
// is missing (its last fields null), else dropped. Returns the number of
// values read. Throws ErrorRegistros on malformed text.
std::size_t leeValores(std::string_view ansi, std::size_t pos, const std::vector<int>& tipos,
                       std::vector<std::vector<Value>>& filas);
std::size_t leeValores(std::string_view ansi, std::size_t pos, const std::vector<int>& tipos,
                       DestinoValores& destino);
// Rows of ancho values (at least one per column; the rest null).
std::size_t leeValores(std::string_view ansi, std::size_t pos, const std::vector<int>& tipos,
                       DestinoFilas& destino, std::size_t ancho = 0);
std::size_t leeValores(std::string_view ansi, std::size_t pos, const std::vector<int>& tipos,
                       DestinoEnSitio& destino);

// A value's text (code page bytes, unescaped) as the given field type.
Value valorDeTexto(std::string_view ansi, int tipoCampo);

// Whole record set to block texts (header in the first), cut at row
// boundaries once a block passes kLimiteBloque. An empty result (no rows)
// gives no block at all: it travels as "<FF>".
std::vector<std::string> codificaRegistros(const RecordSet& rs);
// Block texts back to a record set, fields typed by tipoCampoDS.
RecordSet decodificaRegistros(const std::vector<std::string>& bloques);

}  // namespace vorlat::session
