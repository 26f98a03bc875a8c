#pragma once

// One relay session with a branch: handshake, identification, session
// parameters, notices, the receive cycle (the branch fetches what the other
// branches produced) and the send cycle (the server collects what the
// branch has), then FIN.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "refserver/almacen.h"
#include "refserver/transcripcion.h"
#include "session/transport.h"

namespace vorlat::refserver {

struct ConfigRelay {
    std::string direccion = "0.0.0.0";
    uint16_t puerto = 4445;
    std::string almacen = "vorlat-servidor.db";
    std::string carpetaTranscripciones;  // empty: none written
    std::string bitacora;                // server log file; empty: standard error
    std::string version = "4.6.1.87";
    std::string linea0 = "N";  // "C" tells branches the server concentrates documents
    bool confirmarTCP = true;
    std::vector<std::string> ajustes = {
        "UsarAlm:N",         "OmiteSaldoEx_CxC:N",   "OmiteSaldoEx_CxP:N",
        "RecalcSalidasIN:N", "CobrosSinDepositar:N", "ReemplazaFolios:S"};
    int limiteCatalogos = 10000;  // rows per answer for tables 1..990
    int limiteDocumentos = 0;     // 0: each family's own limit
    int rondasMaximas = 50;       // ENVIA rounds per table in one send cycle
    int timeoutLectura = 180000;  // ms of silence before a session is dropped
    // ms a connection has, from its accept, to be identified (greeting and
    // HELLO, or SYNCS); until its credential is verified it holds a
    // handshake place, never a session slot.
    int plazoSaludo = 10000;
    int maxSesiones = 64;  // sessions at once; more hear "busy"
    // Connections not yet identified, in all and from one address (0: no
    // cap per address). Beyond the first, connections wait in the listen
    // queue; beyond the second, they hear "busy".
    int maxSaludos = 64;
    int maxSaludosPorDireccion = 16;
    int colaEscucha = 512;  // listen backlog: bursts of connects wait there
};

// What a refused branch hears and logs. It is the handshake's answer, so
// the branch ends at once and tries again at its normal interval.
inline constexpr const char* kOcupadoSesiones =
    "Servidor ocupado: máximo de sesiones simultáneas alcanzado";
inline constexpr const char* kOcupadoDireccion =
    "Servidor ocupado: demasiadas conexiones sin identificar desde esta dirección";

// Session slots in use; a connection takes one only once its credential
// is verified (a socket that says nothing, or not the right thing, never
// does).
class Cupos {
  public:
    explicit Cupos(int maximo) : maximo_(maximo) {}
    bool libre() const { return enUso_.load() < maximo_; }
    bool toma();
    void suelta();
    int enUso() const { return enUso_.load(); }

  private:
    const int maximo_;
    std::atomic<int> enUso_ = 0;
};

// Refused connections, logged once per burst with a count instead of one
// line each (a flood of connects would otherwise flood the log). A burst
// ends after a second without refusals, or ten seconds after it began.
class RafagaRechazos {
  public:
    explicit RafagaRechazos(session::ILogSink* log) : log_(log) {}
    void anota(const std::string& motivo, const std::string& direccion);
    // Writes the line of a burst that has ended (or any, when forced).
    void vacia(bool forzar = false);
    int total() const { return total_.load(); }

  private:
    std::mutex m_;
    session::ILogSink* log_;
    int cuenta_ = 0;
    std::map<std::string, int> motivos_;
    std::set<std::string> direcciones_;
    std::chrono::steady_clock::time_point inicio_, ultimo_;
    std::atomic<int> total_ = 0;
};

// How the relay admits a session, shared by all of them.
struct Admision {
    Cupos* cupos = nullptr;
    RafagaRechazos* rechazos = nullptr;
    // The connection leaves the handshake places (called once, when it
    // takes its session slot or ends).
    std::function<void()> finSaludo;
    // When the connection was accepted (default: when the session starts);
    // the log's identification line counts from it.
    std::chrono::steady_clock::time_point aceptada{};
};

// Branches with a session open; a second session of one is refused.
class SesionesAbiertas {
  public:
    bool toma(int nodo);
    void suelta(int nodo);

  private:
    std::mutex m_;
    std::set<int> abiertas_;
};

class SesionRelay {
  public:
    SesionRelay(net::Socket& socket, Almacen& almacen, const ConfigRelay& config,
                SesionesAbiertas& abiertas, session::ILogSink* log, Transcripcion* trans);
    ~SesionRelay();
    // Runs the whole session; never throws. Returns the branch id (0 when
    // none was identified).
    int ejecuta();
    void admision(Admision a) { admision_ = std::move(a); }
    const std::string& resultado() const { return resultado_; }

  private:
    struct Entregada {
        int64_t srv;
        int origen;
        int tabla;
        std::string docto;
    };

    bool saludo();
    bool identifica();
    bool sincronizaSucursales();
    void rechaza(const std::string& razon, bool conFin);
    // "Busy": counted in the burst instead of a line per connection.
    void ocupado(bool conFin);
    // Takes the session slot (once); false, and "busy" said, when none.
    bool tomaCupo(bool conFin);
    void dejaSaludo();
    // Before each read of the handshake: the read may take only what is
    // left of the handshake's time; none left ends the session.
    void enPlazo();
    void parametros();
    void avisos();
    void tareas();
    // Returns the client's own table list when it sent RECIBE_DATOS.
    std::optional<session::RecordSet> cicloRecepcion();
    void cicloEnvio(const session::RecordSet& lista);
    void enviaTabla(int id, const std::string& nombre, bool completa);

    void atiendeEnvia(const std::vector<std::string>& p);
    void respondeLista(int tabla, const std::string& nombre, bool completa);
    void respondeClave(const std::vector<std::string>& p);
    void respondeDocto(int tabla, const std::vector<std::string>& p);
    // A receivables document that the details served last refer to by an
    // id of an origin that only received it: found by the natural key
    // those details carry, at whichever origin holds it.
    std::optional<FilaGuardada> doctoPorClave(int tabla, const std::string& docto);
    void respondeDetalle(const std::vector<std::string>& p);
    void respondeDetalleCuenta(const std::vector<std::string>& p);
    void respondeDetalleTraspaso(const std::vector<std::string>& p);
    // The stored details of a document delivered in this session (empty
    // when none).
    ListaNombrada detallesDe(const std::string& docto);
    void respondeCatalogo(bool articulo, const std::vector<std::string>& p);
    void respondeCostos(const std::vector<std::string>& p);
    void confirma(const std::string& comando, const std::vector<std::string>& p);

    void envia(const std::string& comando, const std::vector<std::string>* lineas = nullptr);
    void enviaConjunto(const session::RecordSet& rs, bool zz = false);
    void enviaListaNombrada(const ListaNombrada& l);
    std::string comando();
    std::vector<std::string> lineas(const std::string& comando);
    Conjunto conjunto();
    void log(const std::string& s);
    int origenActual() const;
    // Runs a credential check, adding its wall and processor time to the
    // handshake's figures.
    template <class F>
    auto midiendo(F&& f);

    net::Socket& socket_;
    session::TTransport t_;
    Almacen& almacen_;
    const ConfigRelay& config_;
    SesionesAbiertas& abiertas_;
    session::ILogSink* log_;
    Transcripcion* trans_;
    int nodo_ = 0;
    bool tomada_ = false;
    std::chrono::steady_clock::time_point limiteSaludo_;
    std::vector<int> clavesValidas_;
    // The greeting's password while a branch without index may still be
    // named by HELLO; cleared once checked.
    std::string claveSinIndice_;
    Admision admision_;
    bool conCupo_ = false;
    bool saludoDejado_ = false;
    std::string resultado_;
    // Lowers this thread's priority below the handshakes' (once).
    void cedePrioridad();
    bool cedida_ = false;
    std::string servidas_, versionRama_;  // from HELLO, stored after ESTATUS
    double msCredencial_ = 0;             // wall time checking the credential
    double msCpuCredencial_ = 0;          // of it, on a processor

    // Receive cycle state.
    std::map<int, int64_t> objetivos_;
    std::set<int> pedidas_;
    std::set<int> completasEnviadas_;
    int tablaActual_ = 0;
    std::vector<Entregada> respuesta_;
    std::size_t cursor_ = 0;
    int64_t finLote_ = 0;
    std::vector<Entregada> anidadas_;
    int origen_ = 0;          // origin of the document last resolved
    int64_t srvDetalle_ = 0;  // the stored row whose details were served last
};

}  // namespace vorlat::refserver
