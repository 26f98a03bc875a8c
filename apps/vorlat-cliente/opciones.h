#pragma once

// The command line of vorlat-cliente. Operations that run without a window:
//   --preparar-bd <host/port:path> [--credenciales FILE] [--si]
//   --replicacion-grupo <GRUPO|*> on|off --bd <host/port:path> [--credenciales FILE]
//   --verificar-bd <host/port:path> [--credenciales FILE]
//   --una-sesion [--carpeta DIR]     one replication session, then exit
//   --sin-ventana [--carpeta DIR]    the client's timers without a window
//   --actualizar [--carpeta DIR]     the self-update without a window
//   --estado [--json] [--carpeta DIR] the status report (exit code 0, 1 or 2)
// Without an operation the program starts its window.

#include <optional>
#include <string>
#include <vector>

namespace vorlat::cliente {

enum class Operacion {
    Ventana,
    PrepararBD,
    ReplicacionGrupo,
    VerificarBD,
    UnaSesion,
    SinVentana,
    Actualizar,
    Estado,
    Ayuda
};

struct Opciones {
    Operacion operacion = Operacion::Ventana;
    std::string baseDatos;
    std::string credenciales;  // file; VORLAT_CREDENCIALES or VorlatCliente.cred when not given
    std::string grupo;
    bool activar = false;
    bool si = false;      // answers "yes" to the server-database warning
    bool json = false;    // --estado for machines
    std::string carpeta;  // the program's folder (ini, credentials, logs, markers)
};

// Throws std::invalid_argument with a message for the user.
Opciones leeOpciones(const std::vector<std::string>& args);

std::string textoAyuda();

}  // namespace vorlat::cliente
