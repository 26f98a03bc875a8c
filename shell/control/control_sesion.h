#pragma once

// The session control of the client: the timers that start sessions, the
// stock recalculation and the purge, "Replicar", "Detener" and the end of a
// session. The main window and the headless runner both drive the same
// object; neither keeps a copy of these rules. No Qt here.
//
// The object is single-threaded: every call, including FinSesion and the
// ends of the background tasks, must come on the thread that owns it (the
// window's thread, or the runner's loop; TBucleControl marshals for you).
//
// Timers behave like the toolkit timers the rules were written for: they
// repeat until their handler disables them; enabling a disabled timer or
// changing the interval of an enabled one restarts its count. Time comes
// from the vorlat::Clock given to the constructor; call procesa() whenever
// proximoVencimiento() is reached (the window re-arms one QTimer on
// setAlCambiar, the runner waits in TBucleControl).
//
// Start-up: PrimeraActivacion(ctrlAlt) → tVerifica (100 ms) → tHide (50 ms,
// unless the window is to stay visible) and tConfig (500 ms) → CargaConfig;
// a valid configuration with the window hidden calls IniciaCliente → tSync
// (5 s, then "segundos") clicks "Replicar" → IIniciadorSesion::inicia →
// FinSesion(mensaje): "-Continua-" starts the next session 500 ms later.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/clock.h"

namespace vorlat::control {

using Ms = std::chrono::milliseconds;

// Cuenta: the configuration load's retry while the database server cannot
// be reached.
enum class Temporizador { Verifica, Hide, Config, Sync, Existe, Purge, Show, Cuenta };
inline constexpr int kTemporizadores = 8;

// First intervals.
inline constexpr Ms kVerifica{100};
inline constexpr Ms kHide{50};
inline constexpr Ms kConfig{500};
inline constexpr Ms kSyncInicial{5000};
inline constexpr Ms kExisteInicial{500};
inline constexpr Ms kPurgaInicial{2000};
inline constexpr Ms kPurga{43'200'000};
inline constexpr Ms kShow{100};
inline constexpr Ms kCuenta{6000};
// After a session that ended with kContinua.
inline constexpr Ms kSyncContinua{500};
inline constexpr const char* kContinua = "-Continua-";

// Enabled state of the window's commands.
struct Botones {
    bool replicar = false;       // bStart
    bool detener = false;        // bStop
    bool herramientas = false;   // bTools
    bool configuracion = false;  // "&Configuración"
    bool actualizar = false;     // "&Actualizar el sistema"
    bool acerca = false;         // bAcerca
    bool operator==(const Botones&) const = default;
};

// Where the marker files ask the window to open.
enum class Colocacion { Ninguna, SegundoMonitor /* "showme" */, Principal /* "showme1" */ };

// What the configuration load found.
struct ResultadoConfig {
    bool conectada = false;        // the company connection is open afterwards
    bool reintentar = false;       // the database server was unreachable: retry later
    bool bloqueaReplicar = false;  // no branch to replicate as: "Replicar" stays off
    bool valida = false;           // everything checked: the client may start
    std::string empresa;
    std::string host;
    int puerto = 4445;
    int segundos = 60;     // session period
    int existencias = 65;  // stock recalculation period
    bool calcularExistencias = true;
    bool cerrarVorlat = false;  // closing asks for the administrator's password
    std::string rutaEmpresa;    // the company database ("host/port:path")
};

// The window (or its headless stand-in). Every call has a harmless default.
class IVista {
  public:
    virtual ~IVista() = default;
    virtual void botones(const Botones&) {}
    virtual void Log(const std::string&) {}
    // Status band; rojo: red and bold.
    virtual void Msg(const std::string&, bool /*rojo*/) {}
    virtual bool visible() const { return false; }
    virtual void coloca(Colocacion) {}
    virtual void ocultaEnBandeja() {}  // tHide
    virtual void muestraVentana() {}   // restore and show normal
    virtual void traeAlFrente() {}     // tShow
    virtual void minimizarOculta() {}  // minimizing hides from now on
    virtual void desconectaBD() {}     // process-wide connections
    virtual void muestraBandeja() {}   // tray icon and balloon
    virtual void cursorNormal() {}
};

// Loads and checks the configuration (connecting the company database).
class ICargaConfig {
  public:
    virtual ~ICargaConfig() = default;
    virtual ResultadoConfig CargaConfig() = 0;
    // A database check left a message to show before any session.
    virtual bool verificacionPendiente() { return false; }
    // Reruns that check, showing its messages.
    virtual void reverifica() {}
};

// Starts sessions. The session must report its end exactly once with
// TControlSesion::FinSesion on the control's thread, also when it fails.
class IIniciadorSesion {
  public:
    virtual ~IIniciadorSesion() = default;
    // Throwing means no session was started.
    virtual void inicia(const std::string& host, int puerto) = 0;
    // Asks the running session, if any, to stop.
    virtual void termina() = 0;
};

// Local background work. Each must report its end with FinExistencias or
// FinPurga on the control's thread.
class ITareasLocales {
  public:
    virtual ~ITareasLocales() = default;
    virtual void iniciaExistencias() = 0;
    virtual void iniciaPurga() = 0;
};

class TControlSesion {
  public:
    using Reloj = std::chrono::steady_clock::time_point;

    // markerFolder: where "showme"/"showme1" are looked for; empty means the
    // program's folder.
    TControlSesion(const Clock& clock, IVista& vista, ICargaConfig& config,
                   IIniciadorSesion& sesion, ITareasLocales& tareas,
                   std::string carpetaMarcadores = {});

    // Events --------------------------------------------------------------
    // The window's first activation; later calls do nothing.
    void PrimeraActivacion(bool ctrlYAlt);
    // "Replicar" (bStartClick).
    void bStartClick();
    // "Detener" (bStopClick).
    void bStopClick();
    // End callback of a session.
    void FinSesion(const std::string& mensaje);
    void FinExistencias();
    void FinPurga();
    // The configuration window saved a valid, changed configuration.
    void ConfiguracionCambiada();
    // Tray double click, balloon click, "&Mostrar Vorlat Cliente".
    void Mostrar();
    // Closing: every timer stops and a running session is asked to stop.
    void Cierra();

    // Called by the configuration load when the client may start.
    void IniciaCliente(const std::string& empresa);

    // Time ----------------------------------------------------------------
    // Fires every enabled timer that is due, each at most once.
    void procesa();
    std::optional<Reloj> proximoVencimiento() const;
    // Called whenever a timer is enabled, disabled or re-timed.
    void setAlCambiar(std::function<void()> f) { alCambiar_ = std::move(f); }

    // State ---------------------------------------------------------------
    bool activo(Temporizador t) const { return timers_[idx(t)].activo; }
    Ms intervalo(Temporizador t) const { return timers_[idx(t)].intervalo; }
    const Botones& botones() const { return botones_; }
    bool Replicando() const { return Replicando_; }
    bool RepExistencias() const { return RepExistencias_; }
    bool MostrarMain() const { return MostrarMain_; }
    bool Cerrado() const { return cerrado_; }
    const ResultadoConfig& config() const { return config_; }

  private:
    struct Timer {
        bool activo = false;
        Ms intervalo{0};
        Reloj vence{};
    };
    static std::size_t idx(Temporizador t) { return static_cast<std::size_t>(t); }
    void habilita(Temporizador t, bool si = true);
    void ponIntervalo(Temporizador t, Ms ms);
    void dispara(Temporizador t);
    void cambio();
    void publicaBotones();
    void aplicaConfig(const ResultadoConfig& r);

    void tVerificaTimer();
    void tConfigTimer();
    // CargaConfig and what its success starts; returns the result.
    ResultadoConfig cargaYArranca();

    const Clock& clock_;
    IVista& vista_;
    ICargaConfig& cfg_;
    IIniciadorSesion& sesion_;
    ITareasLocales& tareas_;
    std::string carpetaMarcadores_;
    std::function<void()> alCambiar_;

    std::array<Timer, kTemporizadores> timers_{};
    Botones botones_;
    ResultadoConfig config_;
    bool Replicando_ = false;
    bool RepExistencias_ = false;
    bool MostrarMain_ = false;
    bool PrimeraVez_ = true;
    bool cerrado_ = false;
};

}  // namespace vorlat::control
