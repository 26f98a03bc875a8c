/*
 * Gives maintenance runs a database connection, with a failed one explained in log lines, and a
 * thread that is joined before its owner goes away.
 */
#include "maintenance/tarea.h"

#include <exception>

namespace vorlat::maintenance {

FnConexion conexionConfigurada() {
    return [] { return engine::empresaConfigurada(); };
}

bool conecta(engine::TdataCliente& dm, const FnConexion& conexion, const FnLog& log) {
    engine::DatosConexion datos;
    try {
        datos = conexion();
    } catch (const std::exception& e) {
        log("<> " + std::string(e.what()));
        return false;
    }
    std::string msg;
    if (engine::TexpSQL::Conectar(dm, msg, false, true, datos)) return true;
    log("<> Error al conectar a la base de datos: \r\n" + datos.baseDatos);
    log("  " + msg);
    log("");
    return false;
}

THiloTarea::THiloTarea(std::function<void()> ejecuta, std::function<void()> alTerminar) {
    hilo_ = std::thread([this, ejecuta = std::move(ejecuta), alTerminar = std::move(alTerminar)] {
        try {
            ejecuta();
        } catch (...) {
            // A run reports its own errors; nothing may escape a thread.
        }
        // Set before the callback, so terminado() is already true inside it, while espera() still
        // waits for the callback to return.
        terminado_ = true;
        if (alTerminar) alTerminar();
    });
}

THiloTarea::~THiloTarea() {
    espera();
}

void THiloTarea::espera() {
    // The joinable test lets the destructor call this again after an explicit wait; joining twice
    // would throw.
    if (hilo_.joinable()) hilo_.join();
}

}  // namespace vorlat::maintenance
