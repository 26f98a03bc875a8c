#pragma once

// The purge of the replication log EXP_SYNC_ID and of old log files.
//
// Log rows: a row goes when it is older than "dias_cola_replicación" days
// (default 21, 10 to 90) and either its table is one the client never sends
// or it is at or below its table's send mark for this database's branch
// (EXP_SYNC_TMAX). A row never sent is kept until it is 90 days old, and
// each table with such rows is reported in red: how many are kept, how
// many past 90 days went. The highest commit number deleted is recorded
// (settings::clave::kColaDepuradaHasta) in the same transaction, so the
// change reading knows those holes in the numbering will never fill.
//
// Files: "*.log" directly in the logs folder whose age in whole days, from
// today's midnight (the clock given), is above "dias_logs" (default 25,
// 10 to 90). Only after the log purge succeeded.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/tarea.h"
#include "platform/core/clock.h"

namespace vorlat::maintenance {

struct OpcionesPurga {
    FnConexion conexion = conexionConfigurada();
    FnLog log;
    // The folder of the daily log files ("logs" beside the program when empty).
    std::filesystem::path carpetaLogs;
    const Clock* reloj = nullptr;  // systemClock() when null
};

struct ResultadoPurga {
    bool conectada = false;
    bool correcta = false;  // the log purge was committed
    int diasCola = 0;
    int diasLogs = 0;
    int64_t registros = 0;  // log rows deleted
    int archivos = 0;       // log files deleted
    struct Pendientes {
        int tabla = 0;
        std::string nombre;
        int64_t conservados = 0;  // never sent, kept
        int64_t vencidos = 0;     // never sent, past 90 days, deleted
    };
    std::vector<Pendientes> pendientes;
    std::string error;
};

// Tables whose changes the client sends (the ids its send cycle serves).
bool tablaQueSeEnvia(int tabla);

// "#,##0": 1234 gives "1,234".
std::string conMiles(int64_t n);

// One run, on the calling thread.
ResultadoPurga DepuraCola(const OpcionesPurga& op);

// The run on a thread of its own, started at once.
class TPurgeSync {
  public:
    TPurgeSync(OpcionesPurga op, std::function<void()> alTerminar);
    bool terminado() const { return hilo_->terminado(); }
    void espera() { hilo_->espera(); }

  private:
    std::unique_ptr<THiloTarea> hilo_;
};

}  // namespace vorlat::maintenance
