// The stock recalculation and the purge as the session control runs them:
// started by their timers, at most one of each at a time, and their end
// reported also when they fail.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base.h"
#include "shell/control/tareas_locales.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

using namespace std::chrono_literals;
using control::Ms;
using T = control::Temporizador;

// Time stands still until a test moves ahora, so hours of timers pass in an instant and each one
// falls due at an exact moment.
class RelojManual : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override { return ahora; }
    Timestamp localNow() const override {
        return {Date::fromYmd(2024, 6, 15), Time::fromHms(9, 30, 0)};
    }
    std::chrono::steady_clock::time_point ahora{std::chrono::hours(1)};
};

// Answers at once with a valid configuration, so that the control goes on to start its timers.
struct ConfigValida : control::ICargaConfig {
    control::ResultadoConfig CargaConfig() override {
        control::ResultadoConfig r;
        r.conectada = true;
        r.valida = true;
        r.empresa = "PRUEBA";
        return r;
    }
};

// Starting a session does nothing: these tests are about the local tasks alone.
struct SinSesion : control::IIniciadorSesion {
    void inicia(const std::string&, int) override {}
    void termina() override {}
};

// Counts what the control starts and passes it on to the real tasks.
struct Contador : control::ITareasLocales {
    // Keeps only a reference, so the real tasks must be declared before it and outlive it.
    explicit Contador(control::ITareasLocales& r) : real(r) {}
    void iniciaExistencias() override {
        ++existencias;
        real.iniciaExistencias();
    }
    void iniciaPurga() override {
        ++purgas;
        real.iniciaPurga();
    }
    control::ITareasLocales& real;
    int existencias = 0, purgas = 0;
};

// Joins a control driven by a manual clock to tasks that really run against the database. Timers
// therefore follow reloj, while the end of a task is awaited in real time with espera.
class Tareas : public MantenimientoTest {
  protected:
    static void SetUpTestSuite() {
        empresa_ = std::make_unique<EmpresaReplicacion>("tareas");
        // Gives the branch a warehouse and a type; without them the recalculation would have
        // nothing to do.
        e().ejecuta("update exp_sync_sucursales set almacen_id = 1, tipo = 'P'");
    }

    void SetUp() override {
        carpeta_ = databaseFolder() / ("tareas-" + std::to_string(::getpid()));
        std::filesystem::create_directories(carpeta_ / "logs");
    }
    void TearDown() override { std::filesystem::remove_all(carpeta_); }

    control::OpcionesTareas opciones(maintenance::FnConexion cx) {
        control::OpcionesTareas op;
        op.conexion = std::move(cx);
        op.log = lineas.fn();
        // The end callbacks only count. The test itself later calls FinExistencias or FinPurga on
        // the control, so it decides when the control learns that a task is over. They capture the
        // fixture, which must outlive the tasks.
        op.finExistencias = [this] { ++finExistencias; };
        op.finPurga = [this] { ++finPurgas; };
        op.carpetaLogs = carpeta_ / "logs";
        op.reloj = &reloj;
        return op;
    }

    // Stops at every due time up to and including the end, because a timer that repeats sets its
    // next time from the clock. A single jump of 130 s would show a timer of 65 s only one late
    // tick instead of two.
    void avanza(control::TControlSesion& c, Ms ms) {
        const auto fin = reloj.ahora + ms;
        for (;;) {
            const auto v = c.proximoVencimiento();
            if (!v || *v > fin) break;
            // A timer already overdue must not turn the clock back.
            reloj.ahora = std::max(reloj.ahora, *v);
            c.procesa();
        }
        reloj.ahora = fin;
    }

    static bool espera(const std::atomic<int>& n, int valor) {
        // Waits in real time, at most 1200 × 50 ms = 60 s, and returns as soon as the count is
        // reached. A task that hangs makes the test fail instead of blocking it.
        for (int i = 0; i < 1200 && n.load() < valor; ++i) std::this_thread::sleep_for(50ms);
        return n.load() >= valor;
    }

    std::filesystem::path carpeta_;
    RelojManual reloj;
    control::IVista vista;
    ConfigValida config;
    SinSesion sesion;
    // Atomic because the tasks raise them from their own threads while the test reads them.
    std::atomic<int> finExistencias{0}, finPurgas{0};
};

TEST_F(Tareas, TimersStartOneRunOfEachAndTheirEndsReEnableThem) {
    e().ejecuta("delete from exp_existencias");
    // One row of 40 days, past the default limit, gives the first purge something to delete and to
    // report.
    e().ejecuta("insert into exp_sync_id (tabla_id, id) values (1016, 1)");
    e().ejecuta("update exp_sync_id set f_sync = current_date - 40");
    control::TTareasLocales reales(opciones(conexion()));
    Contador tareas(reales);
    control::TControlSesion c(reloj, vista, config, sesion, tareas, carpeta_.string());
    c.PrimeraActivacion(false);
    avanza(c, Ms(600));  // configuration loaded: the client runs
    ASSERT_TRUE(c.activo(T::Existe));

    avanza(c, Ms(500));
    EXPECT_EQ(tareas.existencias, 1);
    EXPECT_TRUE(c.RepExistencias());
    EXPECT_EQ(c.intervalo(T::Existe), Ms(65'000));
    // Busy: the next tick starts nothing, even once the thread has ended,
    // until its end has reached the control.
    ASSERT_TRUE(espera(finExistencias, 1));
    avanza(c, Ms(65'000));
    EXPECT_EQ(tareas.existencias, 1);
    c.FinExistencias();
    EXPECT_FALSE(c.RepExistencias());

    // The purge: 2 s after start, then every 12 hours, never two at once.
    EXPECT_EQ(tareas.purgas, 1);
    // Unlike the stock timer, which keeps ticking while a run is busy, this one is off until
    // FinPurga turns it on again.
    EXPECT_FALSE(c.activo(T::Purge));
    EXPECT_EQ(c.intervalo(T::Purge), control::kPurga);
    ASSERT_TRUE(espera(finPurgas, 1));
    c.FinPurga();
    EXPECT_TRUE(c.activo(T::Purge));

    avanza(c, Ms(65'000));
    EXPECT_EQ(tareas.existencias, 2);
    ASSERT_TRUE(espera(finExistencias, 2));
    c.FinExistencias();
    // Stock ticks fall due during these hours too, so only the purges are counted here.
    avanza(c, control::kPurga);
    EXPECT_EQ(tareas.purgas, 2);
    ASSERT_TRUE(espera(finPurgas, 2));
    c.Cierra();

    // The runs were real.
    const std::string articulos = e().escalar("select count(*) from articulos");
    EXPECT_EQ(e().escalar("select count(*) from exp_existencias where sucursal_id = 2"), articulos);
    EXPECT_EQ(e().escalar("select count(*) from exp_sync_id where tabla_id = 1016"), "0");
    const auto l = lineas.todas();
    // Searched for and not compared as a whole list, as two tasks write to the same log and the
    // order of their lines is not fixed.
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "\r\nExistencias actualizadas: " + articulos + " en ALMACEN GENERAL"),
              l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "Se depuró un registro de la cola de replicación"),
              l.end());
}

TEST_F(Tareas, RunsThatCannotConnectStillReportTheirEnd) {
    // Both tasks take their connection data from this function, so both fail before reaching the
    // database, and each logs the message once.
    control::TTareasLocales tareas(opciones(
        []() -> engine::DatosConexion { throw std::runtime_error("No hay empresa configurada"); }));
    control::TControlSesion c(reloj, vista, config, sesion, tareas, carpeta_.string());
    c.PrimeraActivacion(false);
    // Long enough for the configuration to load and for the first tick of both timers.
    avanza(c, Ms(2600));
    ASSERT_TRUE(espera(finExistencias, 1));
    ASSERT_TRUE(espera(finPurgas, 1));
    c.FinExistencias();
    c.FinPurga();
    EXPECT_FALSE(c.RepExistencias());
    // A failed run must leave its timer on and its busy mark cleared; otherwise one failure would
    // stop that task until the program is started again.
    EXPECT_TRUE(c.activo(T::Existe));
    EXPECT_TRUE(c.activo(T::Purge));
    EXPECT_FALSE(tareas.enCurso());
    EXPECT_EQ(lineas.todas(), (std::vector<std::string>{"<> No hay empresa configurada",
                                                        "<> No hay empresa configurada"}));
    c.Cierra();
}

}  // namespace
}  // namespace vorlat::test
