/*
 * Gives the text of each install script. The scripts are linked in as byte arrays; textoScript()
 * turns them into strings once and hands out references, adding the generated triggers of
 * triggersEstandar() to the embedded ones. nombreScript() supplies the short name for messages.
 */
#include "setup/scripts.h"

#include <cstddef>

#include "setup/replication_triggers.h"

namespace vorlat::setup {
namespace recursos {
// Each array has its length in a companion constant, and texto() copies by that length, so no
// closing zero is needed.
extern const unsigned char tablas[];
extern const std::size_t tablas_size;
extern const unsigned char indices[];
extern const std::size_t indices_size;
extern const unsigned char procs[];
extern const std::size_t procs_size;
extern const unsigned char permisos[];
extern const std::size_t permisos_size;
extern const unsigned char triggers[];
extern const std::size_t triggers_size;
extern const unsigned char datos[];
extern const std::size_t datos_size;
}  // namespace recursos

namespace {

std::string texto(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

// The first call builds all six strings, whichever script is asked for, and C++ guarantees that
// this happens once even with several threads. The references stay valid until the program ends.
const std::string& textoScript(Script script) {
    static const std::string tablas = texto(recursos::tablas, recursos::tablas_size);
    static const std::string indices = texto(recursos::indices, recursos::indices_size);
    static const std::string procs = texto(recursos::procs, recursos::procs_size);
    static const std::string permisos = texto(recursos::permisos, recursos::permisos_size);
    // No separator goes in between, so the embedded text has to end with its own "^" line.
    static const std::string triggers =
        texto(recursos::triggers, recursos::triggers_size) + triggersEstandar();
    static const std::string datos = texto(recursos::datos, recursos::datos_size);
    switch (script) {
        case Script::Tablas:
            return tablas;
        case Script::Indices:
            return indices;
        case Script::Procs:
            return procs;
        case Script::Permisos:
            return permisos;
        case Script::Triggers:
            return triggers;
        case Script::Datos:
            return datos;
    }
    return tablas;
}

std::string_view nombreScript(Script script) {
    switch (script) {
        case Script::Tablas:
            return "tablas";
        case Script::Indices:
            return "indices";
        case Script::Procs:
            return "procedimientos";
        case Script::Permisos:
            return "permisos";
        case Script::Triggers:
            return "triggers";
        case Script::Datos:
            return "datos";
    }
    return "";
}

}  // namespace vorlat::setup
