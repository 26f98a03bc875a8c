/*
 * Updates the client from the console and, at start, settles an update that was left half done.
 * actualiza() puts the refusals first: package installation, instance lock, version comparison.
 * Only then does TActualizador work, reporting through VistaConsola and handing over to relevo
 * through a local launcher. The instance lock is held from before the version query until that
 * launcher lets it go.
 */
#include "apps/vorlat-cliente/actualizar.h"

#include <iostream>

#include "platform/os/paths.h"
#include "shell/control/instancia.h"
#include "shell/helpers/versiones.h"
#include "shell/log/log.h"
#include "update/actualizacion.h"
#include "update/relevo.h"

namespace vorlat::cliente {
namespace {

class VistaConsola final : public update::IVistaActualizacion {
  public:
    void estado(const std::string& texto) override { std::cout << texto << std::endl; }
    void descargando(const std::string& texto) override { std::cout << texto << std::endl; }
    // Both kinds of warning go to stderr and progress goes to stdout, so a script can separate
    // them.
    void aviso(const std::string& texto) override { std::cerr << "<> " << texto << std::endl; }
    void avisoSimple(const std::string& texto) override { std::cerr << texto << std::endl; }
};

}  // namespace

void recuperaActualizacion() {
    try {
        const std::string hecho = update::recuperaRelevo(os::programDir());
        // An empty text means nothing was done: a normal start prints nothing and opens no log.
        if (hecho.empty()) return;
        std::cerr << hecho << std::endl;
        log::TArchivoLog archivo;
        archivo.NombreLog("");
        archivo.escribe(hecho);
    } catch (const std::exception& e) {
        // A failed recovery is reported and goes no further; the caller gets no exception.
        std::cerr << "<> No se pudo revisar la actualización pendiente: " << e.what() << std::endl;
    }
}

int actualiza() {
    // The package manager owns the files of a package installation.
    if (helpers::InstaladoPorPaquete()) {
        std::cout << helpers::kMsgActualizaPorPaquete << std::endl;
        return kPorPaquete;
    }
    const auto carpeta = os::programDir();
    // A running client keeps its files open and its lock; replacing them
    // under it is not an update.
    control::TInstanciaUnica instancia;
    if (!instancia.toma()) {
        std::cerr << "<> Vorlat Cliente está en ejecución en " << carpeta.string()
                  << "; ciérrelo antes de actualizar" << std::endl;
        return kActualizacionFallida;
    }
    update::THttpCurl http;
    VistaConsola vista;
    update::TActualizador act(http, update::urlActualizacion(carpeta), carpeta, vista);
    const std::string V1 = act.consultaVersion();
    const std::string V2 = helpers::VersionPropia();
    // kError arrives in the place of a version, so it is ruled out before ComparaVersion sees it.
    if (V1 == update::kError) {
        std::cerr << "<> No se pudo consultar la versión publicada" << std::endl;
        return kActualizacionFallida;
    }
    // Zero or less also covers an installed version newer than the published one: 4.5.1 published
    // against 4.5.2 installed downloads nothing.
    if (helpers::ComparaVersion(V1, V2) <= 0) {
        std::cout << "El sistema está actualizado" << std::endl;
        return kAlDia;
    }
    std::cout << "Hay una versión nueva: " << V1 << std::endl;
    // relevo waits for the lock: this run lets it go just before the
    // hand-over (the launcher below starts relevo).
    struct Entrega final : update::ILanzador {
        control::TInstanciaUnica& instancia;
        update::TLanzadorEspera espera;
        explicit Entrega(control::TInstanciaUnica& i) : instancia(i) {}
        bool inicia(const std::filesystem::path& p, const std::vector<std::string>& a) override {
            // The lock goes first because the launcher waits for relevo: in the reverse order
            // relevo would be waiting for a lock this process still holds.
            instancia.libera();
            return espera.inicia(p, a);
        }
    } entrega(instancia);
    const update::ResultadoActualizacion r = act.ejecuta(V1, entrega, {"--sin-reinicio"});
    if (r != update::ResultadoActualizacion::Entregada) return kActualizacionFallida;
    // Entregada is not enough: relevo's own exit status tells whether the release was applied. Its
    // 1 (failed) and 2 (nothing pending) both end as kActualizacionFallida.
    if (entrega.espera.codigo != 0) {
        std::cerr << "<> relevo no aplicó la actualización (código " << entrega.espera.codigo
                  << "); vea logs/relevo-*.log" << std::endl;
        return kActualizacionFallida;
    }
    std::cout << "Actualizado a la versión " << V1 << std::endl;
    return kActualizado;
}

}  // namespace vorlat::cliente
