/*
 * Loads the configuration first and lets the outcome pick the path. With the company database
 * connected, leeEstado reads the report through the loader's own connection. Without it, a short
 * report is put together here from the failure text, the relay probe and the verdict.
 */
#include "maintenance/estado_instalacion.h"

#include "platform/net/socket.h"
#include "setup/carga_config.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::maintenance {

namespace {

// The loader's status lines and log have no place in a report.
class VistaMuda : public control::IVista {};

// Long enough for a relay on a slow link, short enough for a poll.
constexpr int kSondeoMs = 3000;

}  // namespace

InformeEstado informeInstalacion() {
    const settings::IniFile ini(settings::rutaIni());
    OpcionesEstado op;
    op.umbrales = umbralesDe([&](const std::string& clave) {
        return ini.readString(settings::kSeccionIni, clave);
    });
    VistaMuda vista;
    setup::TCargaConfig carga(vista);
    control::ResultadoConfig cfg;
    std::string error;
    try {
        cfg = carga.CargaConfig();
    } catch (const std::exception& e) {
        error = e.what();
    }
    op.empresa = cfg.empresa;
    if (!cfg.host.empty()) {
        op.servidor = cfg.host + ":" + std::to_string(cfg.puerto);
        op.sondeaServidor = [host = cfg.host, puerto = cfg.puerto] {
            net::Socket s;
            s.setConnectTimeout(kSondeoMs);
            // The range is checked before the narrowing cast, because a port of 70000 would
            // otherwise wrap to 4464 and probe the wrong service.
            const bool ok = puerto > 0 && puerto <= 65535 &&
                            s.connect(host, static_cast<uint16_t>(puerto));
            s.close();
            return ok;
        };
    }
    if (!cfg.conectada) {
        InformeEstado e;
        e.empresa = op.empresa;
        e.servidor = op.servidor;
        e.errorLectura = !error.empty() ? error
                                        : "No se pudo conectar la empresa configurada: revise "
                                          "VorlatCliente.ini";
        // leeEstado is not reached on this path, so the probe runs here, and califica comes last
        // because it judges what the report already holds.
        if (op.sondeaServidor) e.servidorAlcanzable = op.sondeaServidor();
        califica(e, op.umbrales);
        return e;
    }
    InformeEstado e = leeEstado(carga.dataCliente(), op);
    carga.desconecta();
    return e;
}

}  // namespace vorlat::maintenance
