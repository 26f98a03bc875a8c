/*
 * Runs the stock procedure by reading its rows to the end, then commits and reports.
 * CalculaExistencias opens a run record before the work and closes it as Correcta or Fallida on
 * either way out, and TCalcExistencias wraps the same call in a thread.
 */
#include "maintenance/existencias.h"

#include <exception>

#include "engine/estado_sync.h"
#include "platform/fb/statement.h"

namespace vorlat::maintenance {

ResultadoExistencias CalculaExistencias(const FnConexion& conexion, const FnLog& log) {
    ResultadoExistencias r;
    engine::TdataCliente dm;
    if (!conecta(dm, conexion, log)) return r;
    r.conectada = true;
    const int64_t corrida = engine::abreCorrida(dm.fbDatabase, engine::kTipoExistencias, 0);
    try {
        dm.fbUpdateTrans.ensureStarted();
        fb::Statement q(dm.fbUpdateTrans,
                        "SELECT e.cantidad,a.nombre\r\n"
                        "FROM EXP_CALC_EXISTENCIAS E\r\n"
                        "  left join almacenes a on a.almacen_id=e.alm_id",
                        "qExistencias");
        q.setTrimFixedChar(true);
        // A selectable procedure advances only as its rows are fetched, so leaving this loop early
        // would skip the warehouses still to come.
        for (q.execute(); q.fetch();) {
            ResultadoExistencias::Almacen a;
            a.cantidad = q.field(size_t{0}).isNull() ? 0 : q.field(size_t{0}).asInt();
            // The left join keeps a warehouse that has no match in almacenes; its name arrives
            // null and becomes "".
            a.nombre = q.field(size_t{1}).isNull() ? "" : q.field(size_t{1}).asString();
            r.almacenes.push_back(a);
        }
        q.close();
        dm.fbUpdateTrans.commit();
        r.correcta = true;
    } catch (const std::exception& e) {
        try {
            if (dm.fbUpdateTrans.active()) dm.fbUpdateTrans.rollback();
        } catch (const std::exception&) {
            // The connection may be gone; the run's error is the one to tell.
        }
        r.error = e.what();
        // Rows read before the failure describe stock writes that were undone, so none may reach
        // the caller.
        r.almacenes.clear();
        log("Error al calcular las existencias: " + r.error);
        engine::cierraCorrida(dm.fbDatabase, corrida, engine::ResultadoCorrida::Fallida, r.error,
                              0);
        return r;
    }
    int escritos = 0;
    // The run record holds the total while the log has one line per warehouse: counts of 3, 0 and
    // 5 record 8 and log two lines.
    for (const auto& a : r.almacenes) escritos += a.cantidad;
    engine::cierraCorrida(dm.fbDatabase, corrida, engine::ResultadoCorrida::Correcta,
                          "Existencias actualizadas: " + std::to_string(escritos), 0);
    // Told only once committed: a count of a run rolled back would be false.
    for (const auto& a : r.almacenes) {
        if (a.cantidad <= 0) continue;
        log("\r\nExistencias actualizadas: " + std::to_string(a.cantidad) +
            (a.nombre.empty() ? "" : " en " + a.nombre));
    }
    return r;
}

TCalcExistencias::TCalcExistencias(FnConexion conexion, FnLog log, std::function<void()> alTerminar)
    : hilo_(std::make_unique<THiloTarea>(
          [conexion = std::move(conexion), log = std::move(log)] {
              CalculaExistencias(conexion, log);
          },
          std::move(alTerminar))) {}

}  // namespace vorlat::maintenance
