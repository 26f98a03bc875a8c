#pragma once

// The stock recalculation: EXP_CALC_EXISTENCIAS (installed by the database
// preparation) compares the ERP's balances with EXP_EXISTENCIAS for every
// local branch and writes, and logs for replication, only what changed.
// This runs it on a connection of its own as the replication account, in
// one transaction: committed at the end, or rolled back whole on any error
// so that neither stock rows nor log rows of a failed run remain.
//
//   TCalcExistencias t(conexionConfigurada(), log, [&] { marshal(FinExistencias); });

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/tarea.h"

namespace vorlat::maintenance {

struct ResultadoExistencias {
    bool conectada = false;
    bool correcta = false;  // committed
    // One row per warehouse processed: articles written and the
    // warehouse's name ("" when it has none).
    struct Almacen {
        int cantidad = 0;
        std::string nombre;
    };
    std::vector<Almacen> almacenes;
    std::string error;  // the database's message when the run failed
};

// One run, on the calling thread. Logs "\r\nExistencias actualizadas: N"
// (and " en <warehouse>") for each warehouse with N above 0, or
// "Error al calcular las existencias: <message>" after rolling back.
ResultadoExistencias CalculaExistencias(const FnConexion& conexion, const FnLog& log);

// The run on a thread of its own, started at once.
class TCalcExistencias {
  public:
    TCalcExistencias(FnConexion conexion, FnLog log, std::function<void()> alTerminar);
    bool terminado() const { return hilo_->terminado(); }
    void espera() { hilo_->espera(); }

  private:
    std::unique_ptr<THiloTarea> hilo_;
};

}  // namespace vorlat::maintenance
