#pragma once

// Starts the main window's sessions as session workers (TClienteWorker):
// the worker's log lines go to the main pane through blocking queued calls,
// its end reaches the session control on the window's thread. A worker
// that has reported its end is freed once its thread is done, never while
// the window's thread would have to wait for it.

#include <list>
#include <memory>
#include <string>

#include "setup/gui/tfconfigcliente.h"
#include "shell/control/control_sesion.h"

namespace vorlat::worker {
class TClienteWorker;
}

namespace vorlat::gui {

class TfMain;

class TIniciadorWorker final : public control::IIniciadorSesion, public ISolicitudSucursales {
  public:
    explicit TIniciadorWorker(TfMain& w);
    // Asks running workers to stop and waits for them while the window's
    // events keep flowing (their last log lines need the window's thread).
    ~TIniciadorWorker() override;

    void inicia(const std::string& host, int puerto) override;
    void termina() override;
    // The configuration window's branch request: an "S" session.
    void solicita(const std::string& host, int puerto, Fin fin) override;

  private:
    class Panel;
    void recoge();

    TfMain& w_;
    std::unique_ptr<Panel> panel_;
    std::unique_ptr<worker::TClienteWorker> TT;
    std::unique_ptr<worker::TClienteWorker> sucursales_;
    std::list<std::unique_ptr<worker::TClienteWorker>> terminados_;
};

}  // namespace vorlat::gui
