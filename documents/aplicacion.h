#pragma once

// The local application of a received document on a thread of its own,
// while the session thread keeps the server connection alive.
//
// The application (a stored procedure of the ERP) can take long on a large
// document; the server drops a session that stays silent. So the session
// thread waits on the application's event with short, growing waits, and
// about every 2 seconds logs a progress line and sends "PING". Only the
// session thread logs and writes to the socket.
//
// Past the limit (or when the connection is lost) the running statement is
// cancelled on its attachment and the session thread waits until the
// application thread has ended: nothing touches the statement or the
// transaction while that thread runs, and the shared state lives as long as
// either side holds it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/fb/error.h"

namespace vorlat::engine {
class TexpSQL;
}

namespace vorlat::documentos {

struct OpcionesAplicacion {
    // The waits on the event: the first, its growth, and the ceiling it
    // grows to (15, 50, 85, then 120 ms).
    std::chrono::milliseconds esperaInicial{15};
    std::chrono::milliseconds incremento{35};
    std::chrono::milliseconds esperaMaxima{100};
    // A second, coarser growth past esperaMaxima up to esperaMaxima2 (0:
    // none); inventory waits 5, 40, 75, 110, 260, ... 1010 ms.
    std::chrono::milliseconds incremento2{0};
    std::chrono::milliseconds esperaMaxima2{0};
    std::chrono::milliseconds avisoCada{2000};
    std::chrono::milliseconds limite{240000};
    // Whether a lost connection stops the wait (and cancels the statement);
    // false: the wait runs until the work ends or the limit.
    bool miraConexion = true;
    // The progress line before the elapsed time.
    std::string textoAviso = "    Aplicando el documento";
};

enum class ResultadoAplicacion {
    Aplicado,      // the work ended without an error
    Error,         // the work failed; the message says why
    TiempoFuera,   // cancelled at the limit
    Desconectado,  // cancelled because the session lost its connection
};

struct Aplicacion {
    ResultadoAplicacion resultado = ResultadoAplicacion::Aplicado;
    std::string mensaje;  // the work's error message
    fb::ErrorKind tipo = fb::ErrorKind::Other;  // its kind, for a database error
    std::chrono::milliseconds duracion{0};
    int avisos = 0;  // progress lines (and PINGs) sent
};

// The waits the schedule gives, in order, for `n` waits.
std::vector<std::chrono::milliseconds> esperas(const OpcionesAplicacion& op, int n);
// "nn:ss.zzz" of an elapsed time.
std::string tiempoTranscurrido(std::chrono::milliseconds t);

// Runs `trabajo` on its own thread and waits for it as described above.
// `trabajo` reports failure by throwing; its message comes back in the
// result. The engine gives the log, the connection flag, the transport for
// "PING" and the attachment whose statement is cancelled at the limit.
Aplicacion aplicaEnFondo(engine::TexpSQL& eng, std::function<void()> trabajo,
                         const OpcionesAplicacion& op = {});

}  // namespace vorlat::documentos
