/*
 * Drives the session controller with fakes for its clock, window, configuration, session and
 * background tasks, so hours of timer work take no real time. A test calls the controller, moves
 * the clock with `avanza`, then reads what the fakes counted or stored. It also plays the session
 * and the tasks, reporting their end through `FinSesion`, `FinPurga` and `FinExistencias`. Tests
 * that need a running client call `arranca` first. The last two tests leave the fake clock: one
 * runs the control loop against a real worker thread, the other forks to try the single-instance
 * lock from a second process.
 */
#include "shell/control/control_sesion.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/control/bucle.h"
#include "shell/control/instancia.h"

namespace vorlat::control {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using T = Temporizador;

// Time stands still unless a test moves `ahora`, so a timer can be checked one millisecond before
// it is due and again exactly when it is.
class RelojFalso final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override { return ahora; }
    Timestamp localNow() const override { return {}; }
    std::chrono::steady_clock::time_point ahora{std::chrono::hours(1)};
};

struct VistaFalsa : IVista {
    void botones(const Botones& b) override { ultimos = b; }
    void Log(const std::string& s) override { log.push_back(s); }
    // The colour is folded into the stored text, so one comparison checks both wording and colour.
    void Msg(const std::string& s, bool rojo) override {
        msg.push_back(s + (rojo ? " [rojo]" : ""));
    }
    // The controller reads this back, so hiding and showing must change `esVisible` as well as
    // their counters; a fake that only counted would hold every later decision on the initial
    // value.
    bool visible() const override { return esVisible; }
    void coloca(Colocacion c) override { colocada = c; }
    void ocultaEnBandeja() override {
        ++ocultada;
        esVisible = false;
    }
    void muestraVentana() override {
        ++mostrada;
        esVisible = true;
    }
    void traeAlFrente() override { ++alFrente; }
    void muestraBandeja() override { ++bandeja; }
    Botones ultimos;
    std::vector<std::string> log, msg;
    bool esVisible = true;  // the window is shown until tHide hides it
    std::optional<Colocacion> colocada;
    int ocultada = 0, mostrada = 0, alFrente = 0, bandeja = 0;
};

struct ConfigFalsa : ICargaConfig {
    ResultadoConfig CargaConfig() override {
        ++cargas;
        return r;
    }
    bool verificacionPendiente() override { return pendiente; }
    void reverifica() override { ++reverificadas; }
    // Starts as a connected, valid result, so a test changes just the fields it is about and can
    // restore the rest from a fresh `ConfigFalsa{}.r`.
    ResultadoConfig r = [] {
        ResultadoConfig x;
        x.conectada = true;
        x.valida = true;
        x.empresa = "ACME";
        x.host = "servidor";
        return x;
    }();
    bool pendiente = false;
    int cargas = 0, reverificadas = 0;
};

struct SesionFalsa : IIniciadorSesion {
    void inicia(const std::string& host, int puerto) override {
        // Throws before recording, so a failed start leaves `inicios` as it was.
        if (falla) throw std::runtime_error("sin memoria");
        inicios.push_back(host + ":" + std::to_string(puerto));
    }
    void termina() override { ++terminadas; }
    std::vector<std::string> inicios;
    int terminadas = 0;
    bool falla = false;
};

// Nothing finishes by itself here: a started task counts as running until the test calls the
// matching `Fin...` method.
struct TareasFalsas : ITareasLocales {
    void iniciaExistencias() override { ++existencias; }
    void iniciaPurga() override { ++purgas; }
    int existencias = 0, purgas = 0;
};

class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        carpeta = fs::temp_directory_path() / ("vorlat_control_" + std::to_string(::getpid()));
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
    }
    void TearDown() override { fs::remove_all(carpeta); }

    // Moves the clock forward by `ms`, firing every timer when it is due.
    void avanza(int ms) {
        const auto fin = reloj.ahora + Ms(ms);
        // Jumps from one due time to the next, so timers armed by an earlier one within the same
        // span still fire at their own moment. A timer due exactly at `fin` fires too. The `max`
        // keeps the clock from going back when a timer is already overdue. The loop ends only if
        // `procesa` disarms or re-arms what was due.
        for (;;) {
            const auto v = c.proximoVencimiento();
            if (!v || *v > fin) break;
            reloj.ahora = std::max(reloj.ahora, *v);
            c.procesa();
        }
        reloj.ahora = fin;
    }
    // Start-up until the client runs: hidden, configuration loaded.
    void arranca() {
        c.PrimeraActivacion(false);
        // 600 ms is the whole start-up: 100 until the first check, 50 until the window hides, 450
        // until the configuration loads. The ASSERT below leaves just this helper, not the calling
        // test.
        avanza(600);
        ASSERT_TRUE(c.activo(T::Sync));
    }

    fs::path carpeta;
    RelojFalso reloj;
    VistaFalsa vista;
    ConfigFalsa config;
    SesionFalsa sesion;
    TareasFalsas tareas;
    // Declared last because it is built with references to the fakes above; it is also destroyed
    // before them.
    TControlSesion c{reloj, vista, config, sesion, tareas, carpeta.string()};
};

TEST_F(ControlTest, StartsHiddenLoadsConfigurationAndStartsTheClient) {
    c.PrimeraActivacion(false);
    c.PrimeraActivacion(true);  // only the first activation counts
    EXPECT_FALSE(c.MostrarMain());
    avanza(99);
    EXPECT_TRUE(c.activo(T::Verifica));
    avanza(1);
    EXPECT_FALSE(c.activo(T::Verifica));
    EXPECT_TRUE(c.activo(T::Hide));
    EXPECT_TRUE(vista.ultimos.replicar);
    EXPECT_FALSE(vista.ultimos.herramientas);
    avanza(50);
    EXPECT_EQ(vista.ocultada, 1);
    EXPECT_EQ(config.cargas, 0);
    avanza(450);
    EXPECT_EQ(config.cargas, 1);
    EXPECT_THAT(vista.log, ElementsAre(" Empresa: ACME", ""));
    EXPECT_EQ(vista.bandeja, 1);
    EXPECT_TRUE(vista.ultimos.herramientas);
    EXPECT_TRUE(vista.ultimos.acerca);
    EXPECT_TRUE(c.activo(T::Sync));
    EXPECT_EQ(c.intervalo(T::Sync), kSyncInicial);
    EXPECT_TRUE(c.activo(T::Existe));
    EXPECT_TRUE(c.activo(T::Purge));
    EXPECT_FALSE(c.activo(T::Config));
    EXPECT_EQ(vista.mostrada, 0);
}

TEST_F(ControlTest, CtrlAltKeepsTheWindowAndTheFirstSessionIsManual) {
    c.PrimeraActivacion(true);
    avanza(600);
    EXPECT_EQ(vista.ocultada, 0);
    EXPECT_EQ(vista.mostrada, 0);  // visible already: nothing to show
    EXPECT_FALSE(c.activo(T::Sync));
    EXPECT_FALSE(c.activo(T::Existe));
    EXPECT_TRUE(c.MostrarMain());
    c.bStartClick();
    EXPECT_FALSE(c.MostrarMain());
    EXPECT_TRUE(c.activo(T::Existe));
    // `ConfigFalsa` sets the host but no port, so 4445 is the default.
    EXPECT_THAT(sesion.inicios, ElementsAre("servidor:4445"));
}

TEST_F(ControlTest, MarkerFilesPlaceTheWindowInsteadOfHidingIt) {
    struct Caso {
        std::vector<std::string> archivos;
        std::optional<Colocacion> colocada;
        int ocultada;
    };
    const Caso casos[] = {
        {{}, std::nullopt, 1},
        {{"showme"}, Colocacion::SegundoMonitor, 0},
        {{"showme1"}, Colocacion::Principal, 0},
        {{"showme", "showme1"}, Colocacion::SegundoMonitor, 0},
    };
    for (const Caso& caso : casos) {
        for (const auto& a : caso.archivos) std::ofstream(carpeta / a) << "";
        VistaFalsa v;
        // Each case needs its own controller and view, because only the first activation of a
        // controller counts.
        TControlSesion x(reloj, v, config, sesion, tareas, carpeta.string());
        x.PrimeraActivacion(false);
        // `avanza` drives the fixture's `c`, so this controller is stepped by hand: 100 ms to the
        // check, then 50 ms to the point where the window is hidden or placed.
        reloj.ahora += Ms(100);
        x.procesa();
        reloj.ahora += Ms(50);
        x.procesa();
        EXPECT_EQ(v.colocada, caso.colocada) << caso.archivos.size();
        EXPECT_EQ(v.ocultada, caso.ocultada) << caso.archivos.size();
        // A marker left behind would also place the window in the next case.
        for (const auto& a : caso.archivos) fs::remove(carpeta / a);
    }
}

TEST_F(ControlTest, ConfigurationNotValidShowsTheWindowWithTheRedMessage) {
    config.r = ResultadoConfig{};
    config.r.reintentar = true;
    c.PrimeraActivacion(false);
    avanza(600);
    EXPECT_THAT(vista.msg, ElementsAre("Debe configurar el sistema [rojo]"));
    EXPECT_EQ(vista.mostrada, 1);
    EXPECT_EQ(vista.bandeja, 0);
    EXPECT_FALSE(c.activo(T::Purge));
    EXPECT_FALSE(c.activo(T::Sync));
    EXPECT_TRUE(vista.ultimos.herramientas);
    // "Debe configurar el sistema": "&Configuración" is there to do it.
    EXPECT_TRUE(vista.ultimos.configuracion);
    // The retry loads again; the window is visible now, so it does not start.
    config.r = ConfigFalsa{}.r;
    // Long enough for one retry. That load succeeds, so the count stops at 2.
    avanza(6000);
    EXPECT_EQ(config.cargas, 2);
    EXPECT_FALSE(c.activo(T::Sync));
}

TEST_F(ControlTest, NoBranchLeavesReplicarOff) {
    // `conectada` stays true, which separates this case from a failed connection: the purge needs
    // only the connection, the session needs a valid configuration.
    config.r.valida = false;
    config.r.bloqueaReplicar = true;
    c.PrimeraActivacion(false);
    avanza(600);
    EXPECT_FALSE(vista.ultimos.replicar);
    EXPECT_TRUE(vista.ultimos.herramientas);
    EXPECT_TRUE(c.activo(T::Purge));  // connected: the purge still runs
    EXPECT_FALSE(c.activo(T::Sync));
}

TEST_F(ControlTest, ContinuaGivesFiveHundredMillisecondsThenTheNormalPeriod) {
    arranca();
    avanza(4999);
    EXPECT_TRUE(sesion.inicios.empty());
    avanza(1);
    ASSERT_EQ(sesion.inicios.size(), 1u);
    EXPECT_TRUE(c.Replicando());
    EXPECT_FALSE(c.activo(T::Sync));
    // The timer is off during the session but already holds the normal period, which applies
    // unless the end of the session shortens it.
    EXPECT_EQ(c.intervalo(T::Sync), Ms(60'000));
    // Compares all six flags at once, so a change to any button fails here. The extra parentheses
    // keep the macro from splitting the braces at their commas.
    EXPECT_EQ(vista.ultimos, (Botones{false, true, false, false, false, true}));

    // `kContinua` shortens only the next wait, to 500 ms. The session started after it sets 60,000
    // ms again, which the second `FinSesion` below then uses.
    c.FinSesion(kContinua);
    EXPECT_EQ(vista.ultimos, (Botones{true, false, true, true, true, true}));
    avanza(499);
    EXPECT_EQ(sesion.inicios.size(), 1u);
    avanza(1);
    EXPECT_EQ(sesion.inicios.size(), 2u);

    c.FinSesion("");
    avanza(59'999);
    EXPECT_EQ(sesion.inicios.size(), 2u);
    avanza(1);
    EXPECT_EQ(sesion.inicios.size(), 3u);
}

TEST_F(ControlTest, ReplicarDuringASessionDoesNothing) {
    arranca();
    c.bStartClick();
    ASSERT_EQ(sesion.inicios.size(), 1u);
    c.bStartClick();
    // Two full periods pass without a new session, since the timer stays off until the running one
    // reports its end.
    avanza(120'000);
    EXPECT_EQ(sesion.inicios.size(), 1u);
    EXPECT_FALSE(c.activo(T::Sync));
    c.bStopClick();
    EXPECT_EQ(sesion.terminadas, 1);
    EXPECT_FALSE(vista.ultimos.detener);
    EXPECT_TRUE(c.Replicando());  // until the session reports its end
}

TEST_F(ControlTest, PendingDatabaseCheckRunsInsteadOfASession) {
    arranca();
    config.pendiente = true;
    c.bStartClick();
    EXPECT_EQ(config.reverificadas, 1);
    EXPECT_TRUE(sesion.inicios.empty());
    EXPECT_FALSE(c.Replicando());
}

TEST_F(ControlTest, SessionThatCannotStartEndsAtOnce) {
    arranca();
    sesion.falla = true;
    c.bStartClick();
    EXPECT_FALSE(c.Replicando());
    EXPECT_TRUE(c.activo(T::Sync));
    EXPECT_EQ(c.intervalo(T::Sync), Ms(60'000));
    EXPECT_EQ(vista.log.at(2), "<> No fue posible iniciar la sesión: sin memoria");
    EXPECT_TRUE(vista.ultimos.replicar);
}

TEST_F(ControlTest, StockRecalculationRunsOneAtATimeOnItsPeriod) {
    arranca();  // tExiste was enabled 500 ms before the end of start-up
    // The first run is due 1,000 ms after the timer is enabled at 100 ms. Start-up ends at 600 ms,
    // so 500 ms remain.
    avanza(499);
    EXPECT_EQ(tareas.existencias, 0);
    avanza(1);
    EXPECT_EQ(tareas.existencias, 1);
    EXPECT_EQ(c.intervalo(T::Existe), Ms(65'000));
    EXPECT_TRUE(c.RepExistencias());
    avanza(65'000);  // still running: no second one
    EXPECT_EQ(tareas.existencias, 1);
    c.FinExistencias();
    EXPECT_FALSE(c.RepExistencias());
    avanza(65'000);
    EXPECT_EQ(tareas.existencias, 2);
}

TEST_F(ControlTest, PurgeRunsAfterTwoSecondsThenEveryTwelveHours) {
    arranca();
    avanza(2000);
    EXPECT_EQ(tareas.purgas, 1);
    EXPECT_FALSE(c.activo(T::Purge));
    EXPECT_EQ(c.intervalo(T::Purge), kPurga);
    c.FinPurga();
    // 12 hours are 43,200,000 ms, counted from `FinPurga`; this stops one millisecond short.
    avanza(43'199'999);
    EXPECT_EQ(tareas.purgas, 1);
    avanza(1);
    EXPECT_EQ(tareas.purgas, 2);
}

TEST_F(ControlTest, ShowFromTheTrayBringsTheWindowForward) {
    arranca();
    c.Mostrar();
    EXPECT_TRUE(vista.esVisible);
    avanza(100);
    EXPECT_EQ(vista.alFrente, 1);
    // The timer that brings the window forward fires once and does not repeat.
    avanza(1000);
    EXPECT_EQ(vista.alFrente, 1);
}

TEST_F(ControlTest, ChangedConfigurationStopsTheSessionAndAppliesTheStockSwitch) {
    arranca();
    c.bStartClick();
    config.r.calcularExistencias = false;
    config.r.segundos = 10;
    c.ConfiguracionCambiada();
    EXPECT_EQ(sesion.terminadas, 1);
    EXPECT_FALSE(c.activo(T::Existe));
    c.FinSesion("");
    EXPECT_EQ(c.intervalo(T::Sync), Ms(60'000));  // this period was set at the start
    // Starts the second session, and that start is what takes up the new 10 seconds.
    avanza(60'000);
    c.FinSesion("");
    EXPECT_EQ(c.intervalo(T::Sync), Ms(10'000));
}

TEST_F(ControlTest, ClosingStopsTimersAndTheSession) {
    arranca();
    c.bStartClick();
    c.Cierra();
    EXPECT_EQ(sesion.terminadas, 1);
    EXPECT_FALSE(c.proximoVencimiento().has_value());
    // Ends reported after closing must not arm a timer again, as they would in normal running.
    c.FinSesion(kContinua);
    c.FinPurga();
    c.FinExistencias();
    EXPECT_FALSE(c.proximoVencimiento().has_value());
    c.bStartClick();
    EXPECT_EQ(sesion.inicios.size(), 1u);
}

// The loop runs queued work and blocking calls from other threads.
TEST(BucleControl, MarshalsWorkAndReleasesWaitersWhenStopped) {
    VistaFalsa vista;
    ConfigFalsa config;
    SesionFalsa sesion;
    TareasFalsas tareas;
    TControlSesion c(systemClock(), vista, config, sesion, tareas, "/nonexistent");
    TBucleControl bucle(c, systemClock());
    std::thread::id hiloBucle;
    std::vector<std::string> lineas;
    std::thread trabajador([&] {
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(bucle.ejecutaYEspera([&, i] {
                EXPECT_TRUE(bucle.enBucle());
                // Needs no lock: only the loop thread writes `lineas`, the worker waits for each
                // call, and the test reads it after the join.
                lineas.push_back(std::to_string(i));
            }));
        }
        // An exception in the queued work is rethrown in the waiting thread and leaves the loop
        // running.
        EXPECT_THROW(bucle.ejecutaYEspera([] { throw std::runtime_error("x"); }),
                     std::runtime_error);
        // Posted without waiting, since this work stops the loop. It also ends `ejecuta` below,
        // which runs the loop on the test's own thread.
        bucle.publica([&] {
            hiloBucle = std::this_thread::get_id();
            bucle.detiene();
        });
    });
    bucle.ejecuta();
    trabajador.join();
    EXPECT_EQ(lineas.size(), 50u);
    EXPECT_EQ(lineas.back(), "49");
    EXPECT_EQ(hiloBucle, std::this_thread::get_id());
    // Once stopped, the call returns false at once; waiting here would hang the test.
    EXPECT_FALSE(bucle.ejecutaYEspera([] {}));
}

// A second copy, in another process, cannot take the lock while the first
// holds it, and can once the first lets go.
TEST(InstanciaUnica, SecondCopyIsRefused) {
    const fs::path archivo =
        fs::temp_directory_path() / ("vorlat_ins_" + std::to_string(::getpid()) + ".ins");
    auto otraCopia = [&] {
        // The child inherits `archivo`, so both processes use the same path although their ids
        // differ. It leaves through `_exit`, which skips the test program's own exit handlers.
        const pid_t pid = ::fork();
        if (pid == 0) {
            TInstanciaUnica segunda;
            ::_exit(segunda.toma(archivo) ? 0 : 1);
        }
        int estado = 0;
        ::waitpid(pid, &estado, 0);
        // A child killed by a signal counts as not having taken the lock.
        return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    };
    {
        TInstanciaUnica primera;
        ASSERT_TRUE(primera.toma(archivo));
        EXPECT_FALSE(otraCopia());
        // A second object in the same process is refused too. Plain `fcntl` record locks belong to
        // the process and would not give this result.
        TInstanciaUnica mismaProceso;
        EXPECT_FALSE(mismaProceso.toma(archivo));
    }
    EXPECT_TRUE(otraCopia());
    TInstanciaUnica enCarpetaInexistente;
    EXPECT_FALSE(enCarpetaInexistente.toma("/nonexistent/dir/VorlatCliente.ins"));
    fs::remove(archivo);
}

}  // namespace
}  // namespace vorlat::control
