#pragma once

// The command line of vorlat-cliente. Operations that run without a window:
//   --preparar-bd <host/port:path> [--credenciales FILE] [--si]
//   --replicacion-grupo <GRUPO|*> on|off --bd <host/port:path> [--credenciales FILE]
//   --verificar-bd <host/port:path> [--credenciales FILE]
//   --una-sesion [--carpeta DIR]     one replication session, then exit
//   --sin-ventana [--carpeta DIR]    the client's timers without a window
//   --actualizar [--carpeta DIR]     the self-update without a window
//   --configurar [--carpeta DIR] ...  the set-up the configuration window
//                                    makes, step by step (configurar.h)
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
    Configurar,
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

    // --configurar: each step given is made, in this order.
    std::vector<std::string> credencialesStdin;  // keys whose values stdin gives, a line each
    std::string conexion;                        // Microsip connection name
    std::string servidorFirebird;                // the connection's server ("host[/port]")
    std::string directorioDatos;                 // the connection's data folder
    std::string empresa;                         // company database name
    std::string servidor;                        // replication server host
    std::optional<int> puerto;                   // replication server port
    bool preparar = false;
    std::vector<std::string> activarGrupos;  // replication groups switched on
    bool listarSucursales = false;
    std::optional<int> sucursal;  // the server's branch this database is
    std::optional<int> almacen;   // its warehouse (default: the company's)
    bool mostrar = false;
};

// Throws std::invalid_argument with a message for the user.
Opciones leeOpciones(const std::vector<std::string>& args);

std::string textoAyuda();

}  // namespace vorlat::cliente
