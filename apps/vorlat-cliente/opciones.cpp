/*
 * Turns the program's arguments into one Opciones value and holds the usage text. A single pass
 * over the arguments fills the fields, with small lambdas taking each option's value, allowing one
 * operation and parsing numbers. Checks that involve several options wait until the pass is over,
 * so options may come before or after the operation they belong to. Bad input leaves as
 * std::invalid_argument, which main prints together with the usage text before exiting with 64.
 * Nothing here opens a file or a database.
 */
#include "apps/vorlat-cliente/opciones.h"

#include <charconv>
#include <stdexcept>

namespace vorlat::cliente {

Opciones leeOpciones(const std::vector<std::string>& args) {
    Opciones o;
    // Moves the caller's index onto the value, so the loop's own ++i then steps past it. The next
    // argument is taken whatever it looks like: in "--bd --si" the database becomes "--si" and the
    // flag stays unset.
    const auto valor = [&](size_t& i, const std::string& opcion) {
        if (i + 1 >= args.size()) throw std::invalid_argument("Falta el valor de " + opcion);
        return args[++i];
    };
    // Ventana doubles as "no operation yet". Repeating the same operation passes, while "--estado
    // --actualizar" throws at the second one.
    const auto operacion = [&](Operacion op) {
        if (o.operacion != Operacion::Ventana && o.operacion != op)
            throw std::invalid_argument("Indique una sola operación");
        o.operacion = op;
    };
    // Whole decimal numbers only: "12abc" or "" is a mistake to report.
    const auto entero = [](const std::string& texto, const std::string& opcion) {
        int n = 0;
        // from_chars ignores the locale that main sets. It takes a leading minus but no plus sign
        // or spaces, and a number too large for int comes back as an error. For "12abc" it reports
        // success with n = 12, so only the comparison of fin with the end of the text rejects it.
        // Ranges are not checked here.
        const auto [fin, error] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
        if (texto.empty() || error != std::errc() || fin != texto.data() + texto.size())
            throw std::invalid_argument("El valor de " + opcion +
                                        " debe ser un número entero: " + texto);
        return n;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        // A reference to the element, not to the index: it still names the option after valor has
        // moved i, which the error messages rely on.
        const std::string& a = args[i];
        if (a == "--preparar-bd") {
            operacion(Operacion::PrepararBD);
            o.baseDatos = valor(i, a);
        } else if (a == "--verificar-bd") {
            operacion(Operacion::VerificarBD);
            o.baseDatos = valor(i, a);
        } else if (a == "--replicacion-grupo") {
            // Takes two values, so i advances twice: in "--replicacion-grupo G on", G is the group
            // and "on" the state. The state is compared exactly; "ON" is refused.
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
        } else if (a == "--configurar") {
            operacion(Operacion::Configurar);
        } else if (a == "--credencial") {
            // Only the key's name comes from the command line. The order given is kept, repeats
            // included, because each key is paired with a line of standard input.
            o.credencialesStdin.push_back(valor(i, a));
        } else if (a == "--conexion") {
            o.conexion = valor(i, a);
        } else if (a == "--servidor-firebird") {
            o.servidorFirebird = valor(i, a);
        } else if (a == "--directorio-datos") {
            o.directorioDatos = valor(i, a);
        } else if (a == "--empresa") {
            o.empresa = valor(i, a);
        } else if (a == "--servidor") {
            o.servidor = valor(i, a);
        } else if (a == "--puerto") {
            o.puerto = entero(valor(i, a), a);
        } else if (a == "--preparar") {
            o.preparar = true;
        } else if (a == "--activar-grupo") {
            o.activarGrupos.push_back(valor(i, a));
        } else if (a == "--sucursales") {
            o.listarSucursales = true;
        } else if (a == "--sucursal") {
            o.sucursal = entero(valor(i, a), a);
        } else if (a == "--almacen") {
            o.almacen = entero(valor(i, a), a);
        } else if (a == "--mostrar") {
            o.mostrar = true;
        } else if (a == "--estado") {
            operacion(Operacion::Estado);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--carpeta") {
            o.carpeta = valor(i, a);
        } else if (a == "--bd") {
            // Shares its field with the values of --preparar-bd and --verificar-bd; the last one
            // given wins.
            o.baseDatos = valor(i, a);
        } else if (a == "--credenciales") {
            o.credenciales = valor(i, a);
        } else if (a == "--si") {
            o.si = true;
        } else if (a == "--help" || a == "-h") {
            // Assigned directly instead of through operacion, so help replaces an operation given
            // before it rather than clashing with it.
            o.operacion = Operacion::Ayuda;
        } else {
            throw std::invalid_argument("Opción desconocida: " + a);
        }
    }
    const bool conBD = o.operacion == Operacion::PrepararBD ||
                       o.operacion == Operacion::ReplicacionGrupo ||
                       o.operacion == Operacion::VerificarBD;
    // Mostly for --replicacion-grupo, whose own values don't include the database. The other two
    // reach this with an empty text only if an empty argument was passed.
    if (conBD && o.baseDatos.empty()) throw std::invalid_argument("Falta la base de datos (--bd)");
    // The optionals are tested for presence, not value, so "--puerto 0" counts as given; an empty
    // text such as --conexion "" does not. --si, --carpeta, --credenciales and --bd are left out
    // because they also go with other operations. A new --configurar step has to be added here, or
    // it would be accepted with any operation and refused when it is the only step.
    const bool deConfigurar = !o.credencialesStdin.empty() || !o.conexion.empty() ||
                              !o.servidorFirebird.empty() || !o.directorioDatos.empty() ||
                              !o.empresa.empty() || !o.servidor.empty() || o.puerto || o.preparar ||
                              !o.activarGrupos.empty() || o.listarSucursales || o.sucursal ||
                              o.almacen || o.mostrar;
    // Help is exempt, so "--mostrar --help" prints the usage text instead of an error.
    if (deConfigurar && o.operacion != Operacion::Configurar && o.operacion != Operacion::Ayuda)
        throw std::invalid_argument("Estas opciones van con --configurar");
    // "--configurar --carpeta DIR" also ends here, since a folder alone is not a step.
    if (o.operacion == Operacion::Configurar && !deConfigurar)
        throw std::invalid_argument("Indique qué configurar (--mostrar muestra la configuración)");
    if (o.almacen && !o.sucursal) throw std::invalid_argument("--almacen va con --sucursal");
    if (o.json && o.operacion != Operacion::Estado)
        throw std::invalid_argument("--json solo acompaña a --estado");
    return o;
}

// Adjacent literals are joined with nothing between them, so each line break must be written as
// \n; some output lines span two literals. The text is written by hand, apart from the option
// chain in leeOpciones, and both must be changed together.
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
           "                 versión publicada más nueva (0 al día, 2 actualizado, 1 falló,\n"
           "                 3 instalado con el paquete: lo actualiza apt)\n"
           "  vorlat-cliente --configurar [--carpeta DIR] PASOS...  la configuración sin\n"
           "                 ventana; los pasos dados se hacen en este orden:\n"
           "    --credencial CLAVE           el valor de CLAVE (ISC_USER, ISC_PASSWORD,\n"
           "                                 EXP_SYNC_PASSWORD, VORLAT_PASSWORD), una línea de\n"
           "                                 la entrada estándar por cada --credencial\n"
           "    --conexion NOMBRE            la conexión de Microsip; con --servidor-firebird\n"
           "                                 HOST[/PUERTO] y --directorio-datos DIR la agrega\n"
           "                                 a la lista de conexiones o la cambia\n"
           "    --empresa NOMBRE             la base de datos de la empresa en esa conexión\n"
           "    --servidor HOST --puerto N   el servidor de replicación\n"
           "    --preparar [--si]            prepara la base de datos para replicar\n"
           "    --activar-grupo GRUPO|*      activa la replicación de un grupo (repetible)\n"
           "    --sucursales                 muestra las sucursales que ofrece el servidor\n"
           "    --sucursal N [--almacen ID]  elige la sucursal de esta empresa\n"
           "    --mostrar                    muestra la configuración (sin contraseñas)\n"
           "  vorlat-cliente --estado [--json] [--carpeta DIR]  el estado de la replicación "
           "por tabla;\n"
           "                 termina con 0 bien, 1 aviso, 2 requiere atención\n"
           "--carpeta indica la carpeta del programa (VorlatCliente.ini, VorlatCliente.cred,\n"
           "logs, marcadores); sin ella, VORLAT_HOME o la carpeta del ejecutable. Instalado con\n"
           "el paquete: /var/lib/vorlat, con VorlatCliente.ini y VorlatCliente.cred en\n"
           "/etc/vorlat.\n"
           "El archivo de credenciales (solo legible por su dueño) tiene las claves ISC_USER,\n"
           "ISC_PASSWORD y EXP_SYNC_PASSWORD; sin --credenciales se usa VORLAT_CREDENCIALES\n"
           "o, sin ella, VorlatCliente.cred junto al programa.\n";
}

}  // namespace vorlat::cliente
