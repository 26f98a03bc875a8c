// crear-empresa: creates a substitute ERP company database (or, with
// --config, the ERP's Config.fdb) on a Firebird server and says what it made.
//
//   crear-empresa [--sin-modulo-puntos] [--credenciales FILE] <host/port:path>
//   crear-empresa --config [--empresa NOMBRE]... [--credenciales FILE] <host/port:path>
//
// The administrator's user and password come from an owner-only file of
// ISC_USER=/ISC_PASSWORD= lines named by --credenciales or by the
// environment variable VORLAT_TEST_CREDENTIALS; never from the command line.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "companydb/creacion.h"
#include "platform/fb/error.h"
#include "shell/settings/credenciales.h"

namespace {

constexpr const char* kUso =
    "Uso: crear-empresa [--config] [--empresa NOMBRE]... [--sin-modulo-puntos]\n"
    "                   [--credenciales ARCHIVO] <servidor/puerto:ruta>\n"
    "  Crea la base de datos de una empresa (o, con --config, el Config.fdb con las\n"
    "  empresas indicadas); con --sin-modulo-puntos, sin las tablas del modulo de\n"
    "  puntos. Usuario y contrasena se leen del archivo de credenciales\n"
    "  (o del indicado por VORLAT_TEST_CREDENTIALS).\n";

// An empty destino or credenciales means the argument was not given; leeOpciones also relies on
// that to tell the first positional argument from a second one.
struct Opciones {
    bool config = false;
    bool sinModuloPuntos = false;
    std::vector<std::string> empresas;
    std::string credenciales;
    std::string destino;
};

// Takes the options in any order and returns false at the first argument it can't place. By then o
// may be partly filled, so the caller must not use it. The word after --empresa or --credenciales
// is taken as its value even when it starts with a dash. Each --empresa adds a name, while a
// repeated --credenciales keeps the last one.
bool leeOpciones(int argc, char** argv, Opciones& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--config") {
            o.config = true;
        } else if (arg == "--sin-modulo-puntos") {
            o.sinModuloPuntos = true;
        } else if ((arg == "--empresa" || arg == "--credenciales") && i + 1 < argc) {
            (arg == "--empresa" ? o.empresas.emplace_back() : o.credenciales) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && o.destino.empty()) {
            o.destino = arg;
        } else {
            // Reached by an unknown option, an empty argument, a second destination, or a value
            // option in last place: with just "--empresa", argc is 2, so i + 1 < argc is 2 < 2 and
            // the word falls through to here.
            return false;
        }
    }
    // The reverse is accepted: --config without --empresa creates the database with an empty list
    // of companies.
    if (!o.empresas.empty() && !o.config) return false;
    if (o.sinModuloPuntos && o.config) return false;
    return !o.destino.empty();
}

}  // namespace

// Exit status: 0 when the database was created, 1 when reading the credentials or creating it
// failed, 2 when the arguments or the name of the credentials file are missing or wrong.
int main(int argc, char** argv) {
    Opciones opciones;
    if (!leeOpciones(argc, argv, opciones)) {
        std::cerr << kUso;
        return 2;
    }
    if (opciones.credenciales.empty()) {
        // The command line wins over the variable, and a variable set to nothing counts as absent.
        const char* env = std::getenv("VORLAT_TEST_CREDENTIALS");
        if (env && *env) opciones.credenciales = env;
    }
    if (opciones.credenciales.empty()) {
        std::cerr
            << "Falta el archivo de credenciales (--credenciales o VORLAT_TEST_CREDENTIALS)\n";
        return 2;
    }
    try {
        const auto cred = vorlat::settings::leeCredenciales(opciones.credenciales);
        const vorlat::companydb::Acceso acceso{opciones.destino, cred.usuarioAdmin,
                                               cred.passwordAdmin.valor()};
        const auto r = opciones.config ? vorlat::companydb::creaConfig(acceso, opciones.empresas)
                                       : vorlat::companydb::creaEmpresa(
                                             acceso, {.moduloPuntos = !opciones.sinModuloPuntos});
        // Failed statements come back in the result, while a failed connection or creation arrives
        // as an exception and is reported by the handlers below.
        if (!r.ok()) {
            for (const auto& e : r.errores)
                std::cerr << e.script << ":" << e.linea << ": " << e.mensaje << "\n";
            std::cerr << "No se creo " << r.baseDatos << ": " << r.errores.size()
                      << " sentencias fallaron\n";
            return 1;
        }
        std::cout << (opciones.config ? "Config.fdb creado: " : "Base de datos de empresa creada: ")
                  << r.baseDatos << " (" << r.sentencias << " sentencias, " << r.duracion.count()
                  << " ms)\n";
        // Prints nothing for a company database, since leeOpciones refuses names without --config.
        for (const auto& empresa : opciones.empresas) std::cout << "  Empresa: " << empresa << "\n";
        return 0;
    } catch (const vorlat::fb::Error& e) {
        std::cerr << "Error de Firebird: " << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
    }
    // Both handlers end here, so an exception gives the same status as failed statements.
    return 1;
}
