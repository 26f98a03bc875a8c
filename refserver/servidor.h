#pragma once

// The relay: listens for branches and runs each connection as a session on
// its own thread against one store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/listener.h"
#include "refserver/almacen.h"
#include "refserver/sesion.h"

namespace vorlat::refserver {

class Servidor {
  public:
    Servidor(Almacen& almacen, ConfigRelay config, session::ILogSink* log = nullptr);
    ~Servidor();
    Servidor(const Servidor&) = delete;
    Servidor& operator=(const Servidor&) = delete;

    // Listens on the configured address and port (0: any free port).
    bool inicia();
    uint16_t puerto() const { return listener_.port(); }
    // Stops accepting, interrupts open sessions and waits for them.
    void detiene();
    // Waits until n sessions have ended in total; false on time-out.
    bool esperaSesiones(int n, int timeoutMs);
    int sesionesTerminadas() const { return terminadas_; }
    // Connections refused so far ("busy"), for tests and benchmarks.
    int rechazadas() const { return rechazos_.total(); }
    const ConfigRelay& config() const { return config_; }

  private:
    // A refused connection: it got its "busy" answer; what it still sends
    // is read until it closes or time is up, so closing does not reset the
    // connection before it has read the answer.
    struct Despedida {
        std::unique_ptr<net::Socket> s;
        std::chrono::steady_clock::time_point hasta;
    };
    void acepta();
    void despide(std::unique_ptr<net::Socket> s, std::vector<Despedida>& despedidas);
    void atiende(std::unique_ptr<net::Socket> s, int numero, const std::string& direccion,
                 std::chrono::steady_clock::time_point aceptada);
    void dejaSaludo(const std::string& direccion);

    Almacen& almacen_;
    ConfigRelay config_;
    session::ILogSink* log_;
    net::Listener listener_;
    SesionesAbiertas abiertas_;
    Cupos cupos_;
    RafagaRechazos rechazos_;
    int enSaludo_ = 0;  // accepted, not yet identified (under m_)
    std::map<std::string, int> saludosPorDireccion_;
    std::atomic<bool> parar_ = false;
    std::thread aceptador_;
    std::mutex m_;
    std::condition_variable cv_;
    struct Hilo {
        std::thread t;
        std::shared_ptr<std::atomic<bool>> hecho;
    };
    std::vector<Hilo> hilos_;  // finished ones are joined as new ones come
    std::vector<net::Socket*> vivos_;
    int terminadas_ = 0;
};

}  // namespace vorlat::refserver
