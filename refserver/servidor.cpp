/*
 * Accepts branch connections on one thread and runs a SesionRelay for each admitted one on a
 * thread of its own. acepta limits how many connections may be unidentified at once, in total and
 * per address, and hands the rest to despide, which answers "busy" and lets them drain. The mutex
 * m_ guards the handshake counts, the thread list, the live sockets and the ended-session count,
 * and cv_ announces changes to them. detiene stops the acceptor first and the sessions after it.
 */
#include "refserver/servidor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/net/socket_error.h"

namespace vorlat::refserver {

// cupos_ reads the member config_, since the parameter has been moved from by then; this needs
// config_ to stay declared before cupos_ in the class.
Servidor::Servidor(Almacen& almacen, ConfigRelay config, session::ILogSink* log)
    : almacen_(almacen),
      config_(std::move(config)),
      log_(log),
      cupos_(config_.maxSesiones),
      rechazos_(log) {}

Servidor::~Servidor() {
    detiene();
}

bool Servidor::inicia() {
    if (!listener_.listen(config_.direccion, config_.puerto, std::max(config_.colaEscucha, 1))) {
        if (log_)
            log_->Log("<> No se pudo escuchar en " + config_.direccion + ":" +
                      std::to_string(config_.puerto) + ": " + listener_.lastErrorText());
        return false;
    }
    if (log_)
        log_->Log("Escuchando en " + config_.direccion + ":" + std::to_string(listener_.port()));
    if (const int n = almacen_.sinIndice(); n > 0 && log_) {
        log_->Log("Sucursales con la contraseña de antes del índice: " + std::to_string(n) +
                  " (se indexan en su próxima sesión)");
    }
    aceptador_ = std::thread([this] { acepta(); });
    return true;
}

void Servidor::acepta() {
    int numero = 0;
    // Local to the accept thread, so the refused connections need no lock.
    std::vector<Despedida> despedidas;
    while (!parar_) {
        rechazos_.vacia();
        const auto ahora = std::chrono::steady_clock::now();
        // A time-out only means that nothing has arrived yet; another error, or reaching the time
        // limit, drops the connection.
        std::erase_if(despedidas, [&](Despedida& d) {
            d.s->recvAvailable(0);
            const int e = d.s->lastError();
            return (e != 0 && e != net::wsa::kTimedOut) || ahora >= d.hasta;
        });
        {
            // With every handshake place taken, new connections wait in the
            // listen queue until one frees.
            std::unique_lock lock(m_);
            if (enSaludo_ >= config_.maxSaludos) {
                cv_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
        }
        // While refused connections are draining the wait is shorter, so they are read about every
        // 20 ms instead of every 200.
        auto s = listener_.accept(despedidas.empty() ? 200 : 20);
        if (!s) continue;
        const auto aceptada = std::chrono::steady_clock::now();
        const std::string direccion = s->peerAddress();
        std::lock_guard lock(m_);
        if (parar_) break;
        if (config_.maxSaludosPorDireccion > 0 &&
            saludosPorDireccion_[direccion] >= config_.maxSaludosPorDireccion) {
            rechazos_.anota("demasiadas conexiones sin identificar desde una dirección", direccion);
            despide(std::move(s), despedidas);
            continue;
        }
        // Counted before the thread starts, so the next accept already sees this handshake; the
        // session gives the place back through dejaSaludo.
        ++enSaludo_;
        ++saludosPorDireccion_[direccion];
        std::erase_if(hilos_, [](Hilo& h) {
            if (!*h.hecho) return false;
            h.t.join();
            return true;
        });
        // A borrowed pointer: atiende removes it under m_ before destroying the socket, so detiene
        // can interrupt whatever it finds in the list.
        vivos_.push_back(s.get());
        auto hecho = std::make_shared<std::atomic<bool>>(false);
        hilos_.push_back({std::thread([this, sock = std::move(s), n = ++numero, direccion, hecho,
                                       aceptada]() mutable {
                              atiende(std::move(sock), n, direccion, aceptada);
                              *hecho = true;
                          }),
                          hecho});
    }
    rechazos_.vacia(true);
}

void Servidor::despide(std::unique_ptr<net::Socket> s, std::vector<Despedida>& despedidas) {
    // The answer is sent from the accept thread, so a peer that does not read must not hold it for
    // long.
    s->setSendTimeout(200);
    {
        session::TTransport t(*s);
        const std::vector<std::string> l{kOcupadoDireccion};
        std::vector<std::string> copia = l;
        t.enviaStr("MSG", &copia);
    }
    // Bounded: past this many, refused connections are closed at once.
    if (despedidas.size() < 256)
        despedidas.push_back(
            {std::move(s), std::chrono::steady_clock::now() + std::chrono::seconds(2)});
}

void Servidor::dejaSaludo(const std::string& direccion) {
    std::lock_guard lock(m_);
    --enSaludo_;
    // Erasing at zero keeps the map to addresses that have a handshake in progress.
    if (--saludosPorDireccion_[direccion] <= 0) saludosPorDireccion_.erase(direccion);
    cv_.notify_all();
}

void Servidor::atiende(std::unique_ptr<net::Socket> s, int numero, const std::string& direccion,
                       std::chrono::steady_clock::time_point aceptada) {
    std::unique_ptr<Transcripcion> trans;
    if (!config_.carpetaTranscripciones.empty()) {
        const auto ahora = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahora).count();
        char nombre[64];
        std::snprintf(nombre, sizeof nombre, "sesion-%lld-%d.txt", static_cast<long long>(ms),
                      numero);
        trans = std::make_unique<Transcripcion>(
            std::filesystem::path(config_.carpetaTranscripciones) / nombre);
    }
    {
        // The session must be destroyed before m_ is locked below: its destructor may call
        // dejaSaludo, which locks the same non-recursive mutex.
        SesionRelay sesion(*s, almacen_, config_, abiertas_, log_, trans.get());
        sesion.admision(
            {&cupos_, &rechazos_, [this, direccion] { dejaSaludo(direccion); }, aceptada});
        sesion.ejecuta();
    }
    std::lock_guard lock(m_);
    std::erase(vivos_, s.get());
    s.reset();
    ++terminadas_;
    cv_.notify_all();
}

bool Servidor::esperaSesiones(int n, int timeoutMs) {
    std::unique_lock lock(m_);
    // n counts from the server's start, not from this call.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return terminadas_ >= n; });
}

void Servidor::detiene() {
    parar_ = true;
    // Once the acceptor has ended no session can be added, so the list swapped below is complete.
    // The joins happen without m_, which the ending sessions need. A second call finds nothing to
    // join.
    if (aceptador_.joinable()) aceptador_.join();
    listener_.close();
    std::vector<Hilo> hilos;
    {
        std::lock_guard lock(m_);
        for (auto* s : vivos_) s->interrupt();
        hilos.swap(hilos_);
    }
    for (auto& h : hilos) {
        if (h.t.joinable()) h.t.join();
    }
}

}  // namespace vorlat::refserver
