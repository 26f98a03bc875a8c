#pragma once

// What the client leaves in EXP_SYNC_ERRORES for an operator (the status
// report reads it back): one row per run of a session, the stock
// recalculation or the log purge (TIPO, start in FECHA, end in FIN, outcome
// in RESULTADO and MENSAJE), and one row per error of a replicated table
// (TIPO "ERROR", the table in TABLA_ID, the session's row number in SESION).
//
// Every write is a short transaction of its own on the given attachment,
// never the caller's: a document rolled back keeps its error row, and an
// error row never commits half a document. A write that fails (a database
// prepared by an older version, a broken connection) is dropped quietly:
// the log and the server's ERROR still carry the error.

#include <cstdint>
#include <string>

#include "platform/fb/attachment.h"

namespace vorlat::engine {

inline constexpr const char* kTipoErrorTabla = "ERROR";
inline constexpr const char* kTipoSesion = "SESION";
inline constexpr const char* kTipoExistencias = "EXISTENCIA";
inline constexpr const char* kTipoPurga = "PURGA";

// Outcome of a run (RESULTADO).
enum class ResultadoCorrida : int {
    Correcta = 0,     // ended through the protocol / finished
    Continua = 1,     // the server had more rows; another session follows
    Fallida = 2,      // ended early or failed after reaching the server
    SinServidor = 3,  // the server could not be reached (or refused the branch)
};

// MENSAJE holds at most this many characters.
inline constexpr std::size_t kLargoMensaje = 150;

// The first `n` characters (not bytes) of a UTF-8 text.
std::string primerosCaracteres(const std::string& texto, std::size_t n);

// Opens the row of a run; returns its number (0 when it could not be written).
int64_t abreCorrida(fb::Attachment& db, const std::string& tipo, int sucursal);
// Closes it: end time, outcome, message and the branch (when known).
void cierraCorrida(fb::Attachment& db, int64_t corrida, ResultadoCorrida resultado,
                   const std::string& mensaje, int sucursal);
// An error of table `tabla` (0: of the session as a whole) during run `sesion`.
void registraErrorTabla(fb::Attachment& db, int sucursal, int64_t sesion, int tabla,
                        const std::string& mensaje);

}  // namespace vorlat::engine
