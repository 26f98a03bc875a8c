#pragma once

// What the maintenance runs share: where their lines go, how they reach the
// company database, and the thread that runs one of them.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/datacliente.h"
#include "engine/texpsql.h"

namespace vorlat::maintenance {

// Receives one log line on the run's thread and returns once it has been
// written (the window's pane or the console).
using FnLog = std::function<void(const std::string&)>;
// The company database and the replication account. Throws
// std::runtime_error with a message for the user when the installation
// names none.
using FnConexion = std::function<engine::DatosConexion()>;

// The installation's own: engine::empresaConfigurada().
FnConexion conexionConfigurada();

// Connects `dm` as the replication account. Logs the reason and returns
// false when it cannot (no dialog: these runs have no window).
bool conecta(engine::TdataCliente& dm, const FnConexion& conexion, const FnLog& log);

// One run on a thread of its own, started at construction. `alTerminar` is
// called on that thread as its last act, whatever the outcome; the object
// waits for the thread when destroyed.
class THiloTarea {
  public:
    THiloTarea(std::function<void()> ejecuta, std::function<void()> alTerminar);
    ~THiloTarea();
    THiloTarea(const THiloTarea&) = delete;
    THiloTarea& operator=(const THiloTarea&) = delete;

    bool terminado() const { return terminado_.load(); }
    void espera();

  private:
    std::atomic<bool> terminado_{false};
    std::thread hilo_;
};

}  // namespace vorlat::maintenance
