#include "documents/aplicacion.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/texpsql.h"

namespace vorlat::documentos {

namespace {

using Reloj = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Shared by the session thread and the application thread; each holds it,
// so it outlives whichever side finishes first.
struct Estado {
    std::mutex m;
    std::condition_variable cv;
    bool aplicando = true;
    bool error = false;
    std::string mensaje;
    fb::ErrorKind tipo = fb::ErrorKind::Other;
};

milliseconds transcurrido(Reloj::time_point desde) {
    return std::chrono::duration_cast<milliseconds>(Reloj::now() - desde);
}

milliseconds siguienteEspera(const OpcionesAplicacion& op, milliseconds w) {
    if (w < op.esperaMaxima) return w + op.incremento;
    if (w < op.esperaMaxima2) return w + op.incremento2;
    return w;
}

}  // namespace

std::vector<milliseconds> esperas(const OpcionesAplicacion& op, int n) {
    std::vector<milliseconds> r;
    milliseconds w = op.esperaInicial;
    for (int i = 0; i < n; ++i) {
        r.push_back(w);
        w = siguienteEspera(op, w);
    }
    return r;
}

std::string tiempoTranscurrido(milliseconds t) {
    const long long ms = t.count();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    return buf;
}

Aplicacion aplicaEnFondo(engine::TexpSQL& eng, std::function<void()> trabajo,
                         const OpcionesAplicacion& op) {
    auto estado = std::make_shared<Estado>();
    const auto inicio = Reloj::now();
    std::thread hilo([estado, trabajo = std::move(trabajo)] {
        std::string mensaje;
        bool error = false;
        fb::ErrorKind tipo = fb::ErrorKind::Other;
        try {
            trabajo();
        } catch (const fb::Error& e) {
            error = true;
            mensaje = e.what();
            tipo = e.kind();
        } catch (const std::exception& e) {
            error = true;
            mensaje = engine::mensajeDeError(e);
        } catch (...) {
            error = true;
            mensaje = "error desconocido";
        }
        std::lock_guard<std::mutex> l(estado->m);
        estado->error = error;
        estado->mensaje = std::move(mensaje);
        estado->tipo = tipo;
        estado->aplicando = false;
        estado->cv.notify_all();
    });

    Aplicacion res;
    auto ultimoAviso = inicio;
    milliseconds espera = op.esperaInicial;
    bool cancelar = false;
    {
        std::unique_lock<std::mutex> l(estado->m);
        while (estado->aplicando) {
            if (op.miraConexion && !eng.fConectado) {
                res.resultado = ResultadoAplicacion::Desconectado;
                cancelar = true;
                break;
            }
            if (transcurrido(inicio) > op.limite) {
                res.resultado = ResultadoAplicacion::TiempoFuera;
                cancelar = true;
                break;
            }
            estado->cv.wait_for(l, espera, [&] { return !estado->aplicando; });
            espera = siguienteEspera(op, espera);
            if (!estado->aplicando) break;
            if (Reloj::now() - ultimoAviso > op.avisoCada) {
                // Logging and the socket belong to this thread; the
                // application thread never waits for this lock to finish.
                l.unlock();
                eng.Log(op.textoAviso + " - " + tiempoTranscurrido(transcurrido(inicio)));
                if (auto* t = eng.transporte()) {
                    try {
                        t->enviaStr("PING");
                    } catch (const std::exception&) {
                        eng.fConectado = false;
                    }
                }
                ++res.avisos;
                ultimoAviso = Reloj::now();
                l.lock();
            }
        }
    }
    if (cancelar) {
        // Stop the statement that runs on the attachment, and keep asking
        // until the thread has ended (it may be between two statements).
        while (true) {
            try {
                eng.dm().fbDatabase.cancelOperation();
            } catch (const std::exception&) {
                // The connection may be gone; the thread ends on its own.
            }
            std::unique_lock<std::mutex> l(estado->m);
            if (estado->cv.wait_for(l, milliseconds(200), [&] { return !estado->aplicando; }))
                break;
        }
    }
    hilo.join();
    res.duracion = transcurrido(inicio);
    if (!cancelar && estado->error && !eng.fConectado) {
        // Stopping the session cancels the statement from the stopping
        // thread: the failure is the lost session, not the document's.
        res.resultado = ResultadoAplicacion::Desconectado;
        res.mensaje = estado->mensaje;
    } else if (!cancelar && estado->error) {
        res.resultado = ResultadoAplicacion::Error;
        res.mensaje = estado->mensaje;
        res.tipo = estado->tipo;
    } else if (cancelar) {
        res.mensaje = estado->mensaje;
    }
    return res;
}

}  // namespace vorlat::documentos
