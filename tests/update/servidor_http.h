#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the updater's
// tests: serves bodies by path and can misbehave on purpose.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlat::test {

enum class Falla {
    Ninguna,
    Error500,
    Truncado,       // announces the whole length, sends half, closes
    LongitudCorta,  // announces 5 bytes less than it sends
    SinLongitud,    // no Content-Length: the body ends when the connection closes
    Detenido,       // sends half and then nothing, keeping the connection open
    Lento           // the whole length announced, the body at `ritmo` bytes per second
};

class ServidorHttp {
  public:
    ServidorHttp();
    ~ServidorHttp();
    ServidorHttp(const ServidorHttp&) = delete;
    ServidorHttp& operator=(const ServidorHttp&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string base() const;
    // Path without the leading "/"; a path not set answers 404.
    void pon(const std::string& ruta, std::string cuerpo, Falla falla = Falla::Ninguna,
             int ritmo = 2);
    void quita(const std::string& ruta);
    // Every path asked for, in order (decoded).
    std::vector<std::string> pedidos() const;

  private:
    struct Respuesta {
        std::string cuerpo;
        Falla falla = Falla::Ninguna;
        int ritmo = 2;
    };
    void atiende();
    void responde(int fd);

    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Respuesta> rutas_;
    std::vector<std::string> pedidos_;
    std::thread hilo_;
};

}  // namespace vorlat::test
