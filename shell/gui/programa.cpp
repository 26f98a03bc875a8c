#include "shell/gui/programa.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QToolButton>
#include <csignal>

#include "maintenance/estado_instalacion.h"
#include "setup/carga_config.h"
#include "setup/gui/tfconfigcliente.h"
#include "shell/gui/tfacceso.h"
#include "shell/gui/tfmain.h"
#include "shell/gui/tiniciador_worker.h"
#include "shell/gui/ttareas_ventana.h"

namespace vorlat::gui {
namespace {

int tuboFin[2] = {-1, -1};

extern "C" void alSenal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(tuboFin[1], &c, 1);
}

// The end of the user's session (or a service stop) arrives as a signal;
// the window hears it through a pipe on its own thread.
void instalaFinDeSesion(TfMain& w, QObject* dueno) {
    if (::pipe2(tuboFin, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* n = new QSocketNotifier(tuboFin[0], QSocketNotifier::Read, dueno);
    QObject::connect(n, &QSocketNotifier::activated, &w, [&w] {
        char c;
        while (::read(tuboFin[0], &c, 1) > 0) {
        }
        w.Fin();
    });
    struct sigaction sa {};
    sa.sa_handler = alSenal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
}

}  // namespace

int ejecutaCliente(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlat Cliente"));
    // The program lives in the tray: a hidden window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    TfMain w;
    if (w.segundaCopia()) return 0;
    TIniciadorWorker sesiones(w);
    w.setIniciador(&sesiones);
    // Stock recalculation and purge, on their own threads.
    TTareasVentana tareas(w);
    // The configuration window is created once and kept.
    ServiciosConfig sc;
    sc.carga = w.cargaProceso();
    sc.sucursales = &sesiones;
    sc.msgPrincipal = [&w](const std::string& t, bool rojo) { w.Msg(t, rojo); };
    sc.logPrincipal = [&w](const std::string& t) { w.Log(t); };
    sc.habilitaReplicar = [&w] { w.bStart()->setEnabled(true); };
    TfConfigCliente config(std::move(sc), &w);
    w.setInformeEstado(
        [] { return maintenance::textoEstado(maintenance::informeInstalacion()); });
    w.setConfigurador([&w, &config]() {
        // With a connected database the administrator's password comes first.
        if (config.Conectado()) {
            std::string pass;
            if (!TfAcceso::Login(w.cargaProceso()->rutaEmpresa(), nullptr, pass, {}, &w))
                return false;
            config.setPasswordSysdba(settings::Secreto(std::move(pass)));
        }
        config.CargaControles();
        config.muestraPagina(TfConfigCliente::General);
        config.exec();
        config.setPasswordSysdba({});
        const bool cambio = config.CambiaConf();
        config.limpiaCambiaConf();
        return cambio;
    });
    // Before an update: the administrator's password when the company
    // database is connected, asked over the update window (it stays on
    // top; the configuration window is hidden).
    w.pideAccesoActualizar = [&config](QWidget* delante) {
        if (!config.Conectado()) return true;
        const bool dado = config.PasswordSysdba(QStringLiteral("Acceso"), delante).has_value();
        config.setPasswordSysdba({});
        return dado;
    };
    QObject::connect(&w, &TfMain::cerrada, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    instalaFinDeSesion(w, &app);
    w.show();
    return app.exec();
}

}  // namespace vorlat::gui
