/*
 * Drives the client as a state machine of timers, button states and callbacks. The first
 * activation arms a check timer, which arms the configuration load. A valid load with the window
 * hidden arms the session timer, whose handler goes through the same path as the start button.
 * That timer is off while a session runs, and the end callback arms it again, so sessions do not
 * overlap. Closing stops all timers, and the end callbacks then no longer re-arm them. The members
 * carry no lock, so calls have to come from one thread.
 */
#include "shell/control/control_sesion.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

#include "platform/os/paths.h"

namespace vorlat::control {
namespace {

// Matched to the timers by position, so the order must be that of the Temporizador values.
constexpr Ms kIntervalosIniciales[kTemporizadores] = {
    kVerifica, kHide, kConfig, kSyncInicial, kExisteInicial, kPurgaInicial, kShow, kCuenta};

// A period read from the settings; never zero, so a timer cannot spin.
Ms segundos(int s) {
    // 30 gives 30000 ms; 0 or a negative number gives 1000 ms.
    return Ms(std::max(1, s) * 1000LL);
}

}  // namespace

TControlSesion::TControlSesion(const Clock& clock, IVista& vista, ICargaConfig& config,
                               IIniciadorSesion& sesion, ITareasLocales& tareas,
                               std::string carpetaMarcadores)
    : clock_(clock),
      vista_(vista),
      cfg_(config),
      sesion_(sesion),
      tareas_(tareas),
      carpetaMarcadores_(std::move(carpetaMarcadores)) {
    for (int i = 0; i < kTemporizadores; ++i) timers_[i].intervalo = kIntervalosIniciales[i];
}

// Timers ------------------------------------------------------------------------

void TControlSesion::habilita(Temporizador t, bool si) {
    Timer& x = timers_[idx(t)];
    // Enabling a timer that already runs keeps its deadline, so repeated calls do not postpone it.
    if (x.activo == si) return;
    x.activo = si;
    if (si) x.vence = clock_.now() + x.intervalo;
    cambio();
}

void TControlSesion::ponIntervalo(Temporizador t, Ms ms) {
    Timer& x = timers_[idx(t)];
    if (x.intervalo == ms) return;
    x.intervalo = ms;
    // A running timer starts its new period from now; a stopped one only remembers it for the next
    // habilita().
    if (x.activo) {
        x.vence = clock_.now() + ms;
        cambio();
    }
}

void TControlSesion::cambio() {
    if (alCambiar_) alCambiar_();
}

// Empty when no timer is active, which lets the caller wait without a time limit.
std::optional<TControlSesion::Reloj> TControlSesion::proximoVencimiento() const {
    std::optional<Reloj> proximo;
    for (const Timer& t : timers_) {
        if (t.activo && (!proximo || t.vence < *proximo)) proximo = t.vence;
    }
    return proximo;
}

void TControlSesion::procesa() {
    // Read once for the whole pass: a timer that a handler arms for a later moment waits for
    // another call.
    const Reloj ahora = clock_.now();
    std::vector<Temporizador> vencidos;
    for (int i = 0; i < kTemporizadores; ++i) {
        if (timers_[i].activo && timers_[i].vence <= ahora)
            vencidos.push_back(static_cast<Temporizador>(i));
    }
    // Earliest deadline first; equal deadlines keep the order of the Temporizador values.
    std::stable_sort(vencidos.begin(), vencidos.end(), [&](Temporizador a, Temporizador b) {
        return timers_[idx(a)].vence < timers_[idx(b)].vence;
    });
    for (Temporizador t : vencidos) {
        Timer& x = timers_[idx(t)];
        // An earlier handler may have stopped or re-timed it.
        if (!x.activo || x.vence > ahora || cerrado_) continue;
        // Re-armed before its handler, so the handler can still stop or re-time it. Missed periods
        // are not made up: a timer due at 1000 with period 500, handled at 2700, fires once and is
        // next due at 3200.
        x.vence = ahora + x.intervalo;
        dispara(t);
    }
    cambio();
}

void TControlSesion::dispara(Temporizador t) {
    switch (t) {
        case Temporizador::Verifica:
            tVerificaTimer();
            break;
        case Temporizador::Hide:
            habilita(Temporizador::Hide, false);
            vista_.ocultaEnBandeja();
            break;
        case Temporizador::Config:
            tConfigTimer();
            break;
        case Temporizador::Sync:
            // Fires once; FinSesion() arms it again after the session.
            habilita(Temporizador::Sync, false);
            if (botones_.replicar) bStartClick();
            break;
        case Temporizador::Existe:
            // The timer keeps ticking during a calculation, and this flag stops a second one from
            // starting. It is cleared when the start fails, so the next tick tries again.
            if (!RepExistencias_) {
                RepExistencias_ = true;
                try {
                    tareas_.iniciaExistencias();
                } catch (const std::exception& e) {
                    RepExistencias_ = false;
                    vista_.Log(std::string("<> ") + e.what());
                }
            }
            // Replaces the initial delay with the configured period from the first tick on.
            ponIntervalo(Temporizador::Existe, segundos(config_.existencias));
            break;
        case Temporizador::Purge:
            // Stays off while the purge runs and is armed again by FinPurga(), or below when the
            // start fails.
            habilita(Temporizador::Purge, false);
            ponIntervalo(Temporizador::Purge, kPurga);
            try {
                tareas_.iniciaPurga();
            } catch (const std::exception& e) {
                vista_.Log(std::string("<> ") + e.what());
                habilita(Temporizador::Purge);
            }
            break;
        case Temporizador::Show:
            habilita(Temporizador::Show, false);
            vista_.traeAlFrente();
            break;
        case Temporizador::Cuenta:
            // cargaYArranca() arms this timer again for as long as the load asks for a retry.
            habilita(Temporizador::Cuenta, false);
            cargaYArranca();
            break;
    }
}

void TControlSesion::tVerificaTimer() {
    habilita(Temporizador::Verifica, false);
    const std::filesystem::path carpeta =
        carpetaMarcadores_.empty() ? os::programDir() : std::filesystem::path(carpetaMarcadores_);
    std::error_code ec;
    // When both marker files exist, showme wins. With the error code overload, a path that cannot
    // be examined counts as absent instead of throwing.
    if (std::filesystem::exists(carpeta / "showme", ec)) {
        vista_.coloca(Colocacion::SegundoMonitor);
    } else if (std::filesystem::exists(carpeta / "showme1", ec)) {
        vista_.coloca(Colocacion::Principal);
    } else if (!MostrarMain_) {
        habilita(Temporizador::Hide);
    }
    botones_.replicar = true;
    publicaBotones();
    habilita(Temporizador::Config);
    vista_.minimizarOculta();
    vista_.desconectaBD();
}

// Shared by the first load, the retries and a changed configuration. An exception from the load is
// logged and becomes a default result, so callers need no handling of their own.
ResultadoConfig TControlSesion::cargaYArranca() {
    ResultadoConfig r;
    try {
        r = cfg_.CargaConfig();
    } catch (const std::exception& e) {
        vista_.Log(std::string("<> ") + e.what());
        r = ResultadoConfig{};
    }
    aplicaConfig(r);
    if (r.reintentar) habilita(Temporizador::Cuenta);
    if (r.bloqueaReplicar) {
        botones_.replicar = false;
        publicaBotones();
    }
    // With the window visible nothing is started from here. With MostrarMain_ set the window is
    // shown instead, and the first session waits for bStartClick().
    if (r.valida && !vista_.visible()) {
        if (MostrarMain_) {
            vista_.muestraVentana();
        } else {
            IniciaCliente(r.empresa);
        }
    }
    return r;
}

void TControlSesion::tConfigTimer() {
    habilita(Temporizador::Config, false);
    const ResultadoConfig r = cargaYArranca();
    // A connection is enough for the tray icon and the purge, even if the result is not valid for
    // replicating.
    if (r.conectada) {
        vista_.muestraBandeja();
        habilita(Temporizador::Purge);
    } else {
        vista_.Msg("Debe configurar el sistema", true);
        vista_.muestraVentana();
    }
    botones_.herramientas = true;
    // The configuration is reachable at once: a new installation is set up
    // through it before any session could run.
    botones_.configuracion = !Replicando_;
    botones_.acerca = true;
    publicaBotones();
}

void TControlSesion::aplicaConfig(const ResultadoConfig& r) {
    // A failed load keeps the periods and the server last known.
    if (!r.conectada && !r.valida) return;
    config_ = r;
}

// Events ------------------------------------------------------------------------

void TControlSesion::PrimeraActivacion(bool ctrlYAlt) {
    // Only the first activation starts the chain of timers.
    if (!PrimeraVez_) return;
    PrimeraVez_ = false;
    if (ctrlYAlt) MostrarMain_ = true;
    habilita(Temporizador::Verifica);
}

// Starts no session itself: it arms the timer whose handler calls bStartClick().
void TControlSesion::IniciaCliente(const std::string& empresa) {
    vista_.Log(" Empresa: " + empresa);
    vista_.Log("");
    botones_.replicar = true;
    publicaBotones();
    if (config_.calcularExistencias) habilita(Temporizador::Existe);
    habilita(Temporizador::Sync);
}

void TControlSesion::bStartClick() {
    if (cerrado_) return;
    // While a check is pending, a start only repeats that check.
    if (cfg_.verificacionPendiente()) {
        cfg_.reverifica();
        return;
    }
    if (Replicando_) return;
    Replicando_ = true;
    habilita(Temporizador::Sync, false);
    // Undoes the initial or the short kSyncContinua period. The timer is stopped here, so with 60
    // configured seconds the next session comes 60 seconds after FinSesion(), not after this
    // start.
    ponIntervalo(Temporizador::Sync, segundos(config_.segundos));
    botones_.herramientas = false;
    botones_.actualizar = false;
    botones_.configuracion = false;
    publicaBotones();
    try {
        sesion_.inicia(config_.host, config_.puerto);
    } catch (const std::exception& e) {
        // No session runs, so none will call back: end it here.
        vista_.Log(std::string("<> No fue posible iniciar la sesión: ") + e.what());
        vista_.Log("");
        FinSesion(e.what());
        return;
    }
    botones_.replicar = false;
    botones_.detener = true;
    publicaBotones();
    // The first started session ends the manual mode. The stock timer is armed here because
    // IniciaCliente() was not called in that mode.
    if (MostrarMain_) {
        MostrarMain_ = false;
        if (config_.calcularExistencias) habilita(Temporizador::Existe);
    }
}

void TControlSesion::bStopClick() {
    botones_.detener = false;
    publicaBotones();
    // Only requests the end; Replicando_ stays set until FinSesion() runs.
    sesion_.termina();
}

void TControlSesion::FinSesion(const std::string& mensaje) {
    Replicando_ = false;
    botones_.herramientas = true;
    botones_.configuracion = true;
    botones_.actualizar = true;
    botones_.replicar = true;
    botones_.detener = false;
    publicaBotones();
    vista_.cursorNormal();
    if (cerrado_) return;
    habilita(Temporizador::Sync);
    // Re-times the timer just armed, so the next session follows after kSyncContinua instead of
    // the configured period.
    if (mensaje == kContinua) ponIntervalo(Temporizador::Sync, kSyncContinua);
}

void TControlSesion::FinExistencias() {
    RepExistencias_ = false;
    // Has no effect on a timer that is still running, whose deadline stays as it was.
    if (config_.calcularExistencias && !cerrado_) habilita(Temporizador::Existe);
}

void TControlSesion::FinPurga() {
    if (!cerrado_) habilita(Temporizador::Purge);
}

void TControlSesion::ConfiguracionCambiada() {
    cargaYArranca();
    // The running session was started with the earlier settings; the next bStartClick() uses the
    // reloaded ones.
    if (Replicando_) sesion_.termina();
    habilita(Temporizador::Existe, config_.calcularExistencias);
}

void TControlSesion::Mostrar() {
    vista_.muestraVentana();
    habilita(Temporizador::Show);
}

void TControlSesion::Cierra() {
    if (cerrado_) return;
    // Set before the session is asked to end, so its FinSesion() does not arm the timer again. It
    // also makes procesa() skip the remaining timers of its pass.
    cerrado_ = true;
    for (Timer& t : timers_) t.activo = false;
    cambio();
    if (Replicando_) sesion_.termina();
}

void TControlSesion::publicaBotones() {
    vista_.botones(botones_);
}

}  // namespace vorlat::control
