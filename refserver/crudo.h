#pragma once

// Record sets and named lists as the server moves them: values kept as the
// text (or bytes, for binary objects) that came off the wire, so a stored
// row goes out again exactly as it arrived. Built on the session transport.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/recordset.h"
#include "session/transport.h"

namespace vorlat::refserver {

// The peer broke the dialogue (unexpected line, malformed block, lost
// connection). The session ends; nothing of the partial exchange is kept.
class ErrorProtocolo : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Fila = std::vector<Value>;

struct Conjunto {
    session::RecordSet rs;
    bool zz = false;          // last block tagged ZZ: the sender has more rows
    int bloques = 0;          // data blocks read
    bool marcaVacio = false;  // came as "<FF>"
};

struct OpcionesLectura {
    // Added to every confirmation sent for a CC block (fault injection).
    int32_t desvioConfirmacion = 0;
    // The line already read in place of the first one (a length or "<FF>").
    const std::string* primeraLinea = nullptr;
};

// Reads one record set with the transport's reader (values as text);
// "PING" lines before it are skipped. CC blocks are confirmed when the
// transport's ConfirmarTCP is on.
Conjunto leeConjunto(session::TTransport& t, const OpcionesLectura& op = {});

// A named list: "<go>", name, record set ... "<fin>".
using ListaNombrada = std::vector<std::pair<std::string, session::RecordSet>>;
ListaNombrada leeLista(session::TTransport& t);
void enviaLista(session::TTransport& t, const ListaNombrada& lista);

// The lines of a parameter block; throws ErrorProtocolo when it could not
// be read.
std::vector<std::string> leeLineas(session::TTransport& t);
// Reads the next command line, skipping "PING" (counted). Throws on a
// time-out or a closed connection.
std::string leeComando(session::TTransport& t, int* pings = nullptr);

// Compact storage forms.
std::string codificaFila(const Fila& fila);
Fila decodificaFila(std::string_view blob);
std::string codificaEncabezado(const std::vector<session::Columna>& cols);
std::vector<session::Columna> decodificaEncabezado(std::string_view blob);
std::string codificaLista(const ListaNombrada& lista);
ListaNombrada decodificaLista(std::string_view blob);

// Text of a value as received ("" for null, the bytes of a binary object).
std::string texto(const Value& v);
// Position of a column by name (case-insensitive); -1 when absent.
int columna(const std::vector<session::Columna>& cols, std::string_view nombre);
// Integer value of a text column; fallback when null or not a number.
int64_t entero(const Value& v, int64_t fallback = 0);

}  // namespace vorlat::refserver
