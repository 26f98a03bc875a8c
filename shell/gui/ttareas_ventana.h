#pragma once

// The main window's stock recalculation and purge (control::TTareasLocales):
// their lines go to the main pane through blocking queued calls, their ends
// reach the session control on the window's thread. Destruction lets
// running tasks end while the window's events flow (their last lines need
// that thread), then detaches from the window.

#include <atomic>
#include <memory>

#include "shell/control/tareas_locales.h"

namespace vorlat::gui {

class TfMain;

class TTareasVentana final {
  public:
    // Installs itself as the window's tasks (TfMain::setTareas).
    explicit TTareasVentana(TfMain& w);
    ~TTareasVentana();
    TTareasVentana(const TTareasVentana&) = delete;
    TTareasVentana& operator=(const TTareasVentana&) = delete;

    control::TTareasLocales& tareas() { return *tareas_; }

  private:
    TfMain& w_;
    std::atomic<bool> cerrando_{false};
    std::unique_ptr<control::TTareasLocales> tareas_;
};

}  // namespace vorlat::gui
