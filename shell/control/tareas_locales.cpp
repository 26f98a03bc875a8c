/*
 * Runs each recalculation or purge as its own object in a list, built from the shared options in
 * op_. Finished objects are swept out at the next start or enCurso() call.
 */
#include "shell/control/tareas_locales.h"

namespace vorlat::control {

TTareasLocales::TTareasLocales(OpcionesTareas op) : op_(std::move(op)) {}

TTareasLocales::~TTareasLocales() {
    // Waits for running tasks here, while op_ still exists.
    existencias_.clear();
    purgas_.clear();
}

void TTareasLocales::recoge() {
    existencias_.remove_if([](const auto& t) { return t->terminado(); });
    purgas_.remove_if([](const auto& t) { return t->terminado(); });
}

bool TTareasLocales::enCurso() {
    recoge();
    return !existencias_.empty() || !purgas_.empty();
}

void TTareasLocales::iniciaExistencias() {
    recoge();
    existencias_.push_back(
        std::make_unique<maintenance::TCalcExistencias>(op_.conexion, op_.log, op_.finExistencias));
}

void TTareasLocales::iniciaPurga() {
    recoge();
    // Copies the options, so op_ stays intact for later purges.
    maintenance::OpcionesPurga p;
    p.conexion = op_.conexion;
    p.log = op_.log;
    p.carpetaLogs = op_.carpetaLogs;
    p.reloj = op_.reloj;
    purgas_.push_back(std::make_unique<maintenance::TPurgeSync>(std::move(p), op_.finPurga));
}

}  // namespace vorlat::control
