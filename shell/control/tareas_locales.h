#pragma once

// The control's local background work for real: the stock recalculation
// (TCalcExistencias) and the purge (TPurgeSync), each on a thread of its
// own with its own connection. Their log lines go to `log` (called on the
// task's thread, must return once written); their ends are told through
// `finExistencias` / `finPurga`, also called on the task's thread, which
// must hand them to the control's thread (TBucleControl::publica, or the
// window's queued call). No Qt.
//
// Destruction waits for running tasks: a caller whose `log` needs its own
// thread to write (the window) must first let them end while its events
// flow (enCurso()).

#include <filesystem>
#include <functional>
#include <list>
#include <memory>

#include "maintenance/existencias.h"
#include "maintenance/purga.h"
#include "platform/core/clock.h"
#include "shell/control/control_sesion.h"

namespace vorlat::control {

struct OpcionesTareas {
    maintenance::FnConexion conexion = maintenance::conexionConfigurada();
    maintenance::FnLog log;
    std::function<void()> finExistencias;
    std::function<void()> finPurga;
    std::filesystem::path carpetaLogs;  // "logs" beside the program when empty
    const Clock* reloj = nullptr;       // systemClock() when null
};

class TTareasLocales final : public ITareasLocales {
  public:
    explicit TTareasLocales(OpcionesTareas op);
    ~TTareasLocales() override;
    TTareasLocales(const TTareasLocales&) = delete;
    TTareasLocales& operator=(const TTareasLocales&) = delete;

    void iniciaExistencias() override;
    void iniciaPurga() override;
    // A task is still running.
    bool enCurso();

  private:
    void recoge();

    OpcionesTareas op_;
    std::list<std::unique_ptr<maintenance::TCalcExistencias>> existencias_;
    std::list<std::unique_ptr<maintenance::TPurgeSync>> purgas_;
};

}  // namespace vorlat::control
