#pragma once

// What the transport needs from a query: execute it (possibly on another
// thread), walk its rows, describe its columns and parameters. The
// Firebird-backed implementation is ConsultaFB (session/consulta_fb.h); the
// reference server and the tests provide their own.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/value.h"
#include "session/recordset.h"

namespace vorlat::session {

// A query parameter as the diagnostics record shows it.
struct ParametroConsulta {
    std::string nombre;
    Value valor;
    unsigned sqlType = 0;  // sql::k... of the parameter
};

class IConsulta {
  public:
    virtual ~IConsulta() = default;

    // Component name and SQL text, for the diagnostics.
    virtual std::string nombre() const = 0;
    virtual std::string sql() const = 0;

    virtual bool abierta() const = 0;
    // Executes the query and positions on its first row. Runs on the
    // transport's background task: it must not touch anything the caller
    // uses meanwhile.
    virtual void ejecuta() = 0;
    // Asks a running ejecuta() to give up (from another thread); may do
    // nothing when the database layer cannot cancel.
    virtual void cancela() {}

    // Cursor: inicio() before the first advance, fin() past the last row.
    virtual bool inicio() const = 0;
    virtual bool fin() const = 0;
    virtual void siguiente() = 0;

    virtual std::size_t columnas() const = 0;
    virtual ColumnaSQL columna(std::size_t i) const = 0;
    // Value of column i of the current row (std::monostate for null).
    virtual Value valor(std::size_t i) const = 0;

    virtual std::vector<ParametroConsulta> parametros() const { return {}; }
};

}  // namespace vorlat::session
