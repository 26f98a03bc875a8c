#include "refserver/servidor.h"

#include <chrono>
#include <cstdio>

namespace vorlat::refserver {

Servidor::Servidor(Almacen& almacen, ConfigRelay config, session::ILogSink* log)
    : almacen_(almacen), config_(std::move(config)), log_(log) {}

Servidor::~Servidor() {
    detiene();
}

bool Servidor::inicia() {
    if (!listener_.listen(config_.direccion, config_.puerto)) {
        if (log_)
            log_->Log("<> No se pudo escuchar en " + config_.direccion + ":" +
                      std::to_string(config_.puerto) + ": " + listener_.lastErrorText());
        return false;
    }
    if (log_)
        log_->Log("Escuchando en " + config_.direccion + ":" + std::to_string(listener_.port()));
    aceptador_ = std::thread([this] { acepta(); });
    return true;
}

void Servidor::acepta() {
    int numero = 0;
    while (!parar_) {
        auto s = listener_.accept(200);
        if (!s) continue;
        std::lock_guard lock(m_);
        if (parar_) break;
        if (static_cast<int>(vivos_.size()) >= config_.maxSesiones) {
            if (log_)
                log_->Log("<> Conexión de " + s->peerAddress() + " cerrada: demasiadas sesiones");
            continue;  // the socket closes as it goes out of scope
        }
        std::erase_if(hilos_, [](Hilo& h) {
            if (!*h.hecho) return false;
            h.t.join();
            return true;
        });
        vivos_.push_back(s.get());
        auto hecho = std::make_shared<std::atomic<bool>>(false);
        hilos_.push_back({std::thread([this, sock = std::move(s), n = ++numero, hecho]() mutable {
                              atiende(std::move(sock), n);
                              *hecho = true;
                          }),
                          hecho});
    }
}

void Servidor::atiende(std::unique_ptr<net::Socket> s, int numero) {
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
        SesionRelay sesion(*s, almacen_, config_, abiertas_, log_, trans.get());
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
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return terminadas_ >= n; });
}

void Servidor::detiene() {
    parar_ = true;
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
