#pragma once

// HTTP GET for the updater: time-outs for connecting, for a body that
// arrives too slowly and for the whole transfer, a cap on the bytes
// accepted, and a progress callback that can cancel the transfer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlat::update {

enum class EstadoHttp { Ok, NoEncontrado, Excedido, Cancelado, Error };

struct ResultadoHttp {
    EstadoHttp estado = EstadoHttp::Error;
    std::string mensaje;  // readable, Spanish; empty when Ok
    bool ok() const { return estado == EstadoHttp::Ok; }
};

// Receives the body in pieces; false stops the transfer (an error).
using Escritor = std::function<bool(std::string_view)>;
// Announced size (0 while unknown) and bytes received; false cancels.
using AvisoProgreso = std::function<bool(std::int64_t total, std::int64_t recibidos)>;

class IHttp {
  public:
    virtual ~IHttp() = default;
    // GET `url`; a body longer than `limite` bytes (announced or received)
    // ends as Excedido.
    virtual ResultadoHttp get(const std::string& url, std::uint64_t limite, const Escritor& escribe,
                              const AvisoProgreso& progreso) = 0;
};

struct OpcionesHttp {
    std::chrono::milliseconds conexion{15000};
    // The transfer fails when fewer than `velocidadMinima` bytes a second
    // arrive for this long...
    std::chrono::seconds lectura{30};
    long velocidadMinima = 1024;
    // ...or when it lasts longer than this, however fast.
    std::chrono::seconds total{15 * 60};
};

// libcurl: http and https only (also after redirects), no cookies kept.
class THttpCurl final : public IHttp {
  public:
    explicit THttpCurl(OpcionesHttp o = {}) : opciones_(o) {}
    ResultadoHttp get(const std::string& url, std::uint64_t limite, const Escritor& escribe,
                      const AvisoProgreso& progreso) override;

  private:
    std::string motivo(int codigo, double segundos) const;
    OpcionesHttp opciones_;
};

// GET into a string; convenience over IHttp::get.
ResultadoHttp getTexto(IHttp& http, const std::string& url, std::uint64_t limite,
                       std::string& destino, const AvisoProgreso& progreso = {});

// Percent-encodes a relative path for a URL, keeping "/".
std::string codificaRuta(std::string_view ruta);

}  // namespace vorlat::update
