#include "apps/vorlat-cliente/opciones.h"

#include <stdexcept>

namespace vorlat::cliente {

Opciones leeOpciones(const std::vector<std::string>& args) {
    Opciones o;
    const auto valor = [&](size_t& i, const std::string& opcion) {
        if (i + 1 >= args.size()) throw std::invalid_argument("Falta el valor de " + opcion);
        return args[++i];
    };
    const auto operacion = [&](Operacion op) {
        if (o.operacion != Operacion::Ventana && o.operacion != op)
            throw std::invalid_argument("Indique una sola operación");
        o.operacion = op;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--preparar-bd") {
            operacion(Operacion::PrepararBD);
            o.baseDatos = valor(i, a);
        } else if (a == "--verificar-bd") {
            operacion(Operacion::VerificarBD);
            o.baseDatos = valor(i, a);
        } else if (a == "--replicacion-grupo") {
            operacion(Operacion::ReplicacionGrupo);
            o.grupo = valor(i, a);
            const std::string estado = valor(i, a);
            if (estado == "on")
                o.activar = true;
            else if (estado == "off")
                o.activar = false;
            else
                throw std::invalid_argument("Use on u off después del grupo: " + estado);
        } else if (a == "--una-sesion") {
            operacion(Operacion::UnaSesion);
        } else if (a == "--sin-ventana") {
            operacion(Operacion::SinVentana);
        } else if (a == "--actualizar") {
            operacion(Operacion::Actualizar);
        } else if (a == "--estado") {
            operacion(Operacion::Estado);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--carpeta") {
            o.carpeta = valor(i, a);
        } else if (a == "--bd") {
            o.baseDatos = valor(i, a);
        } else if (a == "--credenciales") {
            o.credenciales = valor(i, a);
        } else if (a == "--si") {
            o.si = true;
        } else if (a == "--help" || a == "-h") {
            o.operacion = Operacion::Ayuda;
        } else {
            throw std::invalid_argument("Opción desconocida: " + a);
        }
    }
    const bool conBD = o.operacion == Operacion::PrepararBD ||
                       o.operacion == Operacion::ReplicacionGrupo ||
                       o.operacion == Operacion::VerificarBD;
    if (conBD && o.baseDatos.empty()) throw std::invalid_argument("Falta la base de datos (--bd)");
    if (o.json && o.operacion != Operacion::Estado)
        throw std::invalid_argument("--json solo acompaña a --estado");
    return o;
}

std::string textoAyuda() {
    return "Uso:\n"
           "  vorlat-cliente --preparar-bd <servidor/puerto:ruta> [--credenciales ARCHIVO] [--si]\n"
           "  vorlat-cliente --replicacion-grupo <GRUPO|*> on|off --bd <servidor/puerto:ruta>\n"
           "                 [--credenciales ARCHIVO]\n"
           "  vorlat-cliente --verificar-bd <servidor/puerto:ruta> [--credenciales ARCHIVO]\n"
           "  vorlat-cliente --una-sesion [--carpeta DIR]   una sesión de replicación "
           "(SIGINT/SIGTERM\n"
           "                 la detienen)\n"
           "  vorlat-cliente --sin-ventana [--carpeta DIR]  el cliente sin ventana, hasta "
           "SIGINT/SIGTERM\n"
           "  vorlat-cliente --actualizar [--carpeta DIR]   descarga, verifica e instala la\n"
           "                 versión publicada más nueva (0 al día, 2 actualizado, 1 falló)\n"
           "  vorlat-cliente --estado [--json] [--carpeta DIR]  el estado de la replicación "
           "por tabla;\n"
           "                 termina con 0 bien, 1 aviso, 2 requiere atención\n"
           "--carpeta indica la carpeta del programa (VorlatCliente.ini, VorlatCliente.cred,\n"
           "logs, marcadores); sin ella, VORLAT_HOME o la carpeta del ejecutable.\n"
           "El archivo de credenciales (solo legible por su dueño) tiene las claves ISC_USER,\n"
           "ISC_PASSWORD y EXP_SYNC_PASSWORD; sin --credenciales se usa VORLAT_CREDENCIALES\n"
           "o, sin ella, VorlatCliente.cred junto al programa.\n";
}

}  // namespace vorlat::cliente
