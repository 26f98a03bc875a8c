#include "apps/vorlat-cliente/sin_ventana.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/texpsql.h"
#include "session/worker/worker.h"
#include "setup/carga_config.h"
#include "shell/control/bucle.h"
#include "shell/control/control_sesion.h"
#include "shell/control/instancia.h"
#include "shell/control/tareas_locales.h"
#include "shell/log/log.h"

namespace vorlat::cliente {

namespace {

// The main pane without a display: every line to standard output and to
// the daily log file, under the one process-wide log lock.
// Under systemd, standard output goes to the journal: each line then
// carries its priority, so error lines are told apart there.
class PanelConsola : public engine::IPanelLog {
  public:
    PanelConsola() {
        if (log::conectadoAlDiario(STDOUT_FILENO))
            lineas_ = std::make_unique<log::TLogDiario>(std::cout);
        else
            lineas_ = std::make_unique<log::TLogMemoria>(&std::cout);
        archivo_.NombreLog("");
    }
    void Log(const std::string& linea) override { log::Log(*lineas_, &archivo_, linea); }
    // The status line has no place on a console.
    void Mensaje(const std::string&, uint32_t) override {}

  private:
    std::unique_ptr<log::ILineasLog> lineas_;
    log::TArchivoLog archivo_;
};

class Vista : public control::IVista {
  public:
    explicit Vista(engine::IPanelLog& p) : panel_(p) {}
    void Log(const std::string& s) override { panel_.Log(s); }
    void Msg(const std::string& s, bool rojo) override {
        if (!s.empty()) panel_.Log(rojo ? "<> " + s : s);
    }

  private:
    engine::IPanelLog& panel_;
};

class Iniciador : public control::IIniciadorSesion {
  public:
    Iniciador(engine::IPanelLog& p, control::TBucleControl& bucle,
              control::TControlSesion*& control)
        : panel_(p), bucle_(bucle), control_(control) {}
    void inicia(const std::string& host, int puerto) override {
        // The previous session has reported its end; its thread is ending.
        w_.reset();
        worker::OpcionesWorker op;
        op.ip = host;
        op.puerto = std::to_string(puerto);
        op.tLog = &panel_;
        op.pfin = [this](std::unique_ptr<memtable::MemTable>, const std::string& msg) {
            bucle_.publica([this, msg] {
                control_->FinSesion(msg);
                // Closing waits for the running session's end.
                if (control_->Cerrado()) bucle_.detiene();
            });
        };
        w_ = std::make_unique<worker::TClienteWorker>(std::move(op));
    }
    void termina() override {
        if (w_) w_->Termina();
    }
    ~Iniciador() override { w_.reset(); }

  private:
    engine::IPanelLog& panel_;
    control::TBucleControl& bucle_;
    control::TControlSesion*& control_;
    std::unique_ptr<worker::TClienteWorker> w_;
};

}  // namespace

namespace {
// One client per program folder: a second one would run the same branch's
// sessions at the same time.
bool instanciaUnica(control::TInstanciaUnica& lock) {
    if (lock.toma()) return true;
    std::cerr << "Otra instancia de VorlatCliente usa esta carpeta" << std::endl;
    return false;
}
}  // namespace

int unaSesion() {
    control::TInstanciaUnica lock;
    if (!instanciaUnica(lock)) return kOtraInstancia;
    // SIGINT and SIGTERM stop the session as closing the window does; they
    // are blocked before any thread starts, so only the waiting thread
    // below takes them.
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGINT);
    sigaddset(&senales, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &senales, nullptr);
    PanelConsola panel;
    Vista vista(panel);
    // The same load as the windows'; a single session needs only the
    // connection and the server (the server refuses a branch it does not know).
    setup::TCargaConfig carga(vista);
    control::ResultadoConfig cfg;
    try {
        cfg = carga.CargaConfig();
    } catch (const std::exception& e) {
        panel.Log("<> " + std::string(e.what()));
        return kSinConfiguracion;
    }
    if (!cfg.conectada) {
        // The loader's status lines are not problems by themselves; a run
        // that ends here must say plainly why.
        panel.Log("<> No se pudo conectar la empresa configurada: revise VorlatCliente.ini");
        return kSinConfiguracion;
    }
    carga.desconecta();
    panel.Log(" Empresa: " + cfg.empresa);
    panel.Log("");
    worker::OpcionesWorker op;
    op.ip = cfg.host;
    op.puerto = std::to_string(cfg.puerto);
    op.tLog = &panel;
    // Written on the worker's thread, read after it has been joined.
    std::string msgFin;
    op.pfin = [&msgFin](std::unique_ptr<memtable::MemTable>, const std::string& msg) {
        msgFin = msg;
    };
    bool normal = false;
    bool pendientes = false;
    {
        worker::TClienteWorker w(std::move(op));
        std::atomic<bool> terminada = false;
        std::thread senal([&] {
            int s = 0;
            sigwait(&senales, &s);
            if (terminada) return;  // woken below: the session has ended
            panel.Log("Deteniendo la sesión...");
            w.Termina();
        });
        w.espera();
        terminada = true;
        pthread_kill(senal.native_handle(), SIGTERM);
        senal.join();
        normal = w.finNormal();
        pendientes = !w.pendientesPorError().empty();
    }
    // "-Continua-": the server has more rows; the caller runs another session.
    if (!msgFin.empty()) panel.Log(msgFin);
    if (!normal) return kSesionFallida;
    return pendientes ? kSesionConPendientes : kSesionNormal;
}

int sinVentana() {
    control::TInstanciaUnica lock;
    if (!instanciaUnica(lock)) return kOtraInstancia;
    // SIGINT and SIGTERM are taken by a thread of their own.
    sigset_t senales;
    sigemptyset(&senales);
    sigaddset(&senales, SIGINT);
    sigaddset(&senales, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &senales, nullptr);

    PanelConsola panel;
    Vista vista(panel);
    setup::TCargaConfig carga(vista);
    control::TControlSesion* control = nullptr;
    // The loop needs the control and the control its collaborators; the
    // collaborators reach the control through this pointer.
    struct Partes {
        std::optional<control::TBucleControl> bucle;
        std::optional<Iniciador> iniciador;
        std::optional<control::TTareasLocales> tareas;
        std::optional<control::TControlSesion> control;
    };
    Partes p;
    // Placeholders until the loop exists: built in dependency order below.
    struct SinSesion : control::IIniciadorSesion {
        control::IIniciadorSesion* real = nullptr;
        void inicia(const std::string& h, int puerto) override { real->inicia(h, puerto); }
        void termina() override {
            if (real) real->termina();
        }
    } sesion;
    struct SinTareas : control::ITareasLocales {
        control::ITareasLocales* real = nullptr;
        void iniciaExistencias() override { real->iniciaExistencias(); }
        void iniciaPurga() override { real->iniciaPurga(); }
    } tareas;
    p.control.emplace(systemClock(), vista, carga, sesion, tareas);
    control = &*p.control;
    p.bucle.emplace(*p.control, systemClock());
    p.iniciador.emplace(panel, *p.bucle, control);
    {
        control::OpcionesTareas op;
        op.log = [&panel](const std::string& linea) { panel.Log(linea); };
        op.finExistencias = [&p, &control] {
            p.bucle->publica([&control] { control->FinExistencias(); });
        };
        op.finPurga = [&p, &control] { p.bucle->publica([&control] { control->FinPurga(); }); };
        p.tareas.emplace(std::move(op));
    }
    sesion.real = &*p.iniciador;
    tareas.real = &*p.tareas;

    std::thread senal([&] {
        int s = 0;
        sigwait(&senales, &s);
        p.bucle->publica([&] {
            panel.Log("Deteniendo el cliente...");
            control->Cierra();
            if (!control->Replicando()) p.bucle->detiene();
        });
    });
    p.bucle->publica([&] { control->PrimeraActivacion(false); });
    p.bucle->ejecuta();
    // Let a session still running end before the process does.
    p.iniciador.reset();
    if (senal.joinable()) {
        pthread_kill(senal.native_handle(), SIGTERM);
        senal.join();
    }
    return 0;
}

}  // namespace vorlat::cliente
