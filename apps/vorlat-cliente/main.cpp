// vorlat-cliente: the branch replication client. The command-line
// operations run here without any window object; the window is started
// only when no operation was asked for.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/vorlat-cliente/actualizar.h"
#include "apps/vorlat-cliente/configurar.h"
#include "apps/vorlat-cliente/opciones.h"
#include "apps/vorlat-cliente/sin_ventana.h"
#include "documents/registro.h"
#include "engine/replica/replica.h"
#include "maintenance/estado_instalacion.h"
#include "platform/fb/attachment.h"
#include "platform/os/paths.h"
#include "setup/preparacion.h"
#include "setup/replicacion.h"
#include "shell/gui/programa.h"
#include "shell/settings/credenciales.h"

namespace {

using namespace vorlat;

struct Acceso {
    std::string usuario;
    settings::Secreto password;
    settings::Secreto passwordReplicacion;
};

// The installation's credentials file: --credenciales, else
// VORLAT_CREDENCIALES, else "VorlatCliente.cred" beside the program.
Acceso credenciales(const cliente::Opciones& o) {
    std::filesystem::path archivo = o.credenciales;
    if (archivo.empty()) {
        const char* env = std::getenv("VORLAT_CREDENCIALES");
        archivo = env && *env ? std::filesystem::path(env) : settings::rutaCredenciales();
    }
    const settings::Credenciales c = settings::leeCredenciales(archivo);
    if (c.usuarioAdmin.empty() || c.passwordAdmin.vacio())
        throw std::invalid_argument(
            "El archivo de credenciales no tiene ISC_USER e ISC_PASSWORD: " + archivo.string());
    return {c.usuarioAdmin, c.passwordAdmin, c.passwordReplicacion};
}

fb::ConnectionParams admin(const cliente::Opciones& o, const Acceso& a) {
    return {o.baseDatos, a.usuario, a.password.valor(), "", "UTF8"};
}

int preparaBD(const cliente::Opciones& o) {
    const Acceso c = credenciales(o);
    fb::Attachment db(admin(o, c));
    return cliente::preparaEnConsola(db, o.baseDatos, c.passwordReplicacion, o.si);
}

int replicacionGrupo(const cliente::Opciones& o) {
    const Acceso c = credenciales(o);
    fb::Attachment db(admin(o, c));
    const auto triggers = setup::activaReplicacionGrupo(db, o.grupo, o.activar);
    std::cout << (o.activar ? "Activados " : "Desactivados ") << triggers.size()
              << " triggers del grupo " << o.grupo << std::endl;
    return 0;
}

int verificaBD(const cliente::Opciones& o) {
    const Acceso c = credenciales(o);
    fb::Attachment db(admin(o, c));
    const setup::EstadoDB e = setup::VerificaDB(db);
    std::cout << (e.lista ? "La base de datos está lista" : e.mensaje) << std::endl;
    return e.lista ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The window's Qt application takes the user's locale; the headless
    // runs take it too, so that both behave alike in every respect. The
    // core's number texts never depend on it (a comma-decimal locale gives
    // the same bytes on the wire).
    std::setlocale(LC_ALL, "");
    cliente::Opciones opciones;
    try {
        opciones = cliente::leeOpciones(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << "\n\n" << cliente::textoAyuda();
        return 64;
    }
    if (!opciones.carpeta.empty()) {
        std::error_code ec;
        const auto carpeta = std::filesystem::absolute(opciones.carpeta, ec);
        if (ec || !std::filesystem::is_directory(carpeta)) {
            std::cerr << "No existe la carpeta: " << opciones.carpeta << std::endl;
            return 64;
        }
        os::setProgramDir(carpeta);
    }
    // Every session, windowed or not, saves plain tables and answers the
    // catalog commands through these registrations.
    engine::registraReplica();
    documentos::registraDocumentos();
    // An update cut off midway is undone before the program's files are used.
    if (opciones.operacion == cliente::Operacion::Ventana ||
        opciones.operacion == cliente::Operacion::UnaSesion ||
        opciones.operacion == cliente::Operacion::SinVentana ||
        opciones.operacion == cliente::Operacion::Actualizar)
        cliente::recuperaActualizacion();
    try {
        switch (opciones.operacion) {
            case cliente::Operacion::PrepararBD:
                return preparaBD(opciones);
            case cliente::Operacion::ReplicacionGrupo:
                return replicacionGrupo(opciones);
            case cliente::Operacion::VerificarBD:
                return verificaBD(opciones);
            case cliente::Operacion::UnaSesion:
                return cliente::unaSesion();
            case cliente::Operacion::SinVentana:
                return cliente::sinVentana();
            case cliente::Operacion::Actualizar:
                return cliente::actualiza();
            case cliente::Operacion::Configurar:
                return cliente::configura(opciones, std::cin);
            case cliente::Operacion::Estado: {
                const maintenance::InformeEstado e = maintenance::informeInstalacion();
                std::cout << (opciones.json ? maintenance::jsonEstado(e)
                                            : maintenance::textoEstado(e))
                          << std::flush;
                return e.codigo;
            }
            case cliente::Operacion::Ayuda:
                std::cout << cliente::textoAyuda();
                return 0;
            case cliente::Operacion::Ventana:
                break;
        }
    } catch (const fb::Error& e) {
        std::cerr << "Error de base de datos: " << e.message() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return gui::ejecutaCliente(argc, argv);
}
