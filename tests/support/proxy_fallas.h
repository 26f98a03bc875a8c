#pragma once

// A loopback TCP proxy between a client and the relay that forwards bytes
// and, for one connection, injects a fault: the connection cut (both sides
// closed), reset (RST to both sides) or stalled for a while, at a chosen
// point of the dialogue.
//
//   ProxyFallas p("127.0.0.1", relay.puerto());
//   // the client connects to p.puerto()
//   p.programa(Corte{Sentido::ServidorCliente, 12, 40, Accion::Corta});
//   ... one session ...
//   p.disparado();        // the fault happened
//   p.elementos();        // the dialogue of the last connection
//
// Points are told by element, not by byte offset, so that a point taken
// from one recorded session lands at the same place of a later session of
// the same shape: each direction's bytes are split as the wire frames them
// (text lines, the payload of a parameter or data block after its length
// line, 4-byte confirmations of CC blocks) and numbered from 0.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlat::test {

enum class Sentido { ClienteServidor = 0, ServidorCliente = 1 };

enum class TipoElemento {
    Linea,         // a command or any text line (a block's length and tag too)
    Parametros,    // the payload of a parameter block
    Datos,         // the payload of a data block (its tag line follows)
    Confirmacion,  // the 4 bytes that confirm a CC data block
};

struct Elemento {
    Sentido sentido = Sentido::ClienteServidor;
    TipoElemento tipo = TipoElemento::Linea;
    int indice = 0;        // in its direction, from 0
    std::string texto;     // the line without its end; "" for payloads
    uint64_t largo = 0;    // bytes, line end included
    std::string comando;   // the last command line before it, either direction
    bool cicloEnvio = true;  // the server asks (ENVIA from the server) rather than the client
};

enum class Accion {
    Corta,     // both connections closed in order
    Reinicia,  // both connections reset
    Detiene,   // nothing forwarded either way for a while, then on as before
    Retiene,   // nothing forwarded either way from then on (a peer that hangs)
};

struct Corte {
    Sentido sentido = Sentido::ClienteServidor;
    int elemento = 0;          // index in that direction
    uint64_t desplazamiento = 0;  // bytes of it forwarded before the fault
    Accion accion = Accion::Corta;
    std::string descripcion;
    // When set, the point is instead the first byte after the first line
    // with this text in that direction (the line itself goes through).
    std::string trasLinea;
};

class ProxyFallas {
  public:
    ProxyFallas(std::string host, uint16_t puertoDestino, int pausaMs = 3000);
    ~ProxyFallas();
    ProxyFallas(const ProxyFallas&) = delete;
    ProxyFallas& operator=(const ProxyFallas&) = delete;

    uint16_t puerto() const { return puerto_; }
    // The fault for the next connection; none: forward only.
    void programa(std::optional<Corte> c);
    bool disparado() const { return disparado_; }
    // The dialogue of the last connection that ended (or of the current one
    // so far).
    std::vector<Elemento> elementos() const;

  private:
    void acepta();
    void atiende(int cliente);

    std::string host_;
    uint16_t destino_;
    int pausaMs_;
    int escucha_ = -1;
    uint16_t puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<bool> disparado_{false};
    mutable std::mutex m_;
    std::optional<Corte> corte_;
    std::vector<Elemento> elementos_;
    std::vector<std::thread> hilos_;
    std::thread aceptador_;
};

// The points of a recorded dialogue worth a fault: before every element
// (block boundaries), inside every parameter and data payload, before and
// after every MAX (its parameter block included), in both directions.
// Each with a description that says where it is.
std::vector<Corte> puntosDeCorte(const std::vector<Elemento>& dialogo);

// An even pick of `n` points that keeps every kind of point present.
std::vector<Corte> representativos(const std::vector<Corte>& todos, std::size_t n);

}  // namespace vorlat::test
