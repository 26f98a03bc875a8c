/*
 * Takes the client from its settings files to an open company database and decides whether it is
 * ready to replicate. CargaConfig reads the ini, the connection list and the credentials, attaches
 * dm_.fbDatabase and then runs verificaListo on that connection. verificaListo collects facts into
 * a DatosListo stage by stage, and decideListo, which touches neither the database nor the view,
 * turns them into a DecisionListo. The outcome stays in decision_, pendiente_ and errorDB_ between
 * calls; reverifica refreshes only pendiente_.
 */
#include "setup/carga_config.h"

#include <link.h>

#include <exception>

#include "platform/fb/error.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "setup/preparacion.h"
#include "shell/control/textos_conexion.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/conexiones.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/credenciales.h"
#include "shell/settings/ini_file.h"
#include "shell/settings/registro.h"

namespace vorlat::setup {

using control::ErrorConexion;
using control::ResultadoConfig;
using control::textoErrorConectar;
using control::textoErrorGeneral;
namespace {

constexpr const char* kRol = "USUARIO_MICROSIP";
constexpr const char* kUsuarioReplicacion = "EXP_SYNC_USER";

// Callback of dl_iterate_phdr: returning 0 goes on to the next loaded object and returning 1 ends
// the walk, so the first libfbclient found is the one kept.
int buscaFbclient(dl_phdr_info* info, size_t, void* datos) {
    // The main program is listed with an empty name, which fails the search below like any other
    // library.
    const std::string nombre = info->dlpi_name ? info->dlpi_name : "";
    if (nombre.find("libfbclient") == std::string::npos) return 0;
    *static_cast<std::string*>(datos) = nombre;
    return 1;
}

}  // namespace

std::string versionClienteFirebird() {
    std::string ruta;
    dl_iterate_phdr(buscaFbclient, &ruta);
    // No path means the library is not loaded under that name; the empty version then makes
    // versionesCoinciden skip the comparison.
    return ruta.empty() ? std::string() : helpers::VersionArchivo(ruta);
}

TCargaConfig::TCargaConfig(control::IVista& vista)
    : vista_(vista), versionCliente_(versionClienteFirebird) {}
TCargaConfig::~TCargaConfig() = default;

// Each stage that fails returns r as filled so far, so the caller can tell how far the load went:
// the company name may be set without a path, and the path without conectada.
ResultadoConfig TCargaConfig::CargaConfig() {
    ResultadoConfig r;
    settings::ConfigIni ini;
    try {
        ini = settings::leeConfigIni(settings::IniFile(settings::rutaIni()));
    } catch (const std::exception& e) {
        vista_.Log("<> " + std::string(e.what()));
        return r;
    }
    r.empresa = ini.empresa.empty() ? ini.dbEmpresa : ini.empresa;
    const settings::ResultadoConexiones conexiones = settings::CargaConexiones();
    // Errors in the connection list are only logged; the entries that could be read are still
    // searched for the configured company.
    for (const std::string& e : conexiones.errores) vista_.Log("<> " + e);
    const std::optional<std::string> ruta =
        settings::rutaEmpresaConfigurada(conexiones.lista, ini.conexion, ini.dbEmpresa);
    if (!ruta) return r;  // nothing configured yet
    rutaEmpresa_ = *ruta;
    r.rutaEmpresa = rutaEmpresa_;

    settings::Credenciales cred;
    try {
        cred = settings::leeCredenciales(settings::rutaCredenciales());
    } catch (const std::exception& e) {
        vista_.Log("<> " + std::string(e.what()));
        return r;
    }

    // Conectar: the company database as the replication account.
    dm_.fbDatabase.detach();
    // Cleared before the attempt so that ErrorDB() does not report an earlier failure after a
    // successful connection.
    errorDB_ = control::kErrorDBNinguno;
    try {
        dm_.fbDatabase.attach({rutaEmpresa_, kUsuarioReplicacion, cred.passwordReplicacion.valor(),
                               kRol, "ISO8859_1"});
    } catch (const fb::Error& e) {
        const ErrorConexion t = textoErrorConectar(e, rutaEmpresa_);
        vista_.Log("Error al conectar a la base de datos: \r\n" + rutaEmpresa_);
        vista_.Log("(" + std::to_string(e.code()) + ") " + t.texto);
        vista_.Log("");
        errorDB_ = t.errorDB;
        // Only an unreachable server is worth another attempt; the other connection errors leave
        // reintentar as it was.
        r.reintentar = t.errorDB == control::kErrorDBServidor;
        return r;
    } catch (const std::exception& e) {
        errorDB_ = control::kErrorDBOtro;
        vista_.Log(textoErrorGeneral(e.what()));
        return r;
    }
    r.conectada = true;

    // From here on a failure leaves conectada true and valida false: the connection stays open
    // although the settings or the check could not be completed.
    try {
        settings::TRegistro reg(dm_.fbDatabase);
        const settings::ConfigCliente c = settings::cargaConfigCliente(reg);
        r.segundos = c.segundos;
        r.existencias = c.existencias;
        r.calcularExistencias = c.calcularExistencias;
        r.cerrarVorlat = c.cerrarVorlat;
        const settings::DireccionServidor d =
            settings::resuelveServidor(settings::fuentesServidor(ini, c));
        r.host = d.host;
        r.puerto = d.puerto;
        const DecisionListo listo = verificaListo();
        r.bloqueaReplicar = listo.bloqueaReplicar;
        r.valida = listo.listo;
    } catch (const std::exception& e) {
        vista_.Log("<> " + std::string(e.what()));
        vista_.Log("");
        r.valida = false;
    }
    return r;
}

// An unknown client version counts as a match, but an unknown engine version does not: "3.0.11"
// against "" is compared and must differ.
bool versionesCoinciden(const DatosListo& d) {
    if (d.versionCliente.empty()) return true;
    return helpers::ComparaVersion(d.versionCliente, d.versionMotor) == 0;
}

// The order of the cases matters: a wrong client library hides the state of the database, and an
// unprepared database hides the branches. Only the path that passes all three sets listo.
DecisionListo decideListo(const DatosListo& d) {
    DecisionListo r;
    if (!versionesCoinciden(d)) {
        r.msgPrincipal = "La versión del fbclient.dll (" + d.versionCliente +
                         ") no coincide con la de firebird (" + d.versionMotor + ")";
        r.estatus = "fbclient.dll incorrecto";
        r.color = ColorEstatus::Rojo;
        r.log =
            "Debe cambiar el fbclient.dll para que coincida con el del Firebird instalado, "
            "contacte a su distribuidor autorizado.";
        // With the wrong library the database must not be updated, so this is the one outcome that
        // leaves the update disabled.
        r.actualizarDB = false;
        return r;
    }
    r.actualizarDB = true;
    // verificaListo fills estado whenever the versions match; the fallback text covers a
    // DatosListo built without it.
    if (!d.estado || !d.estado->lista) {
        r.estatus = d.estado ? d.estado->mensaje : "Es necesario actualizar la base de datos";
        r.color = ColorEstatus::Rojo;
        r.msgPrincipal = r.estatus;
        return r;
    }
    r.basePreparada = true;
    r.estatus = "La base de datos está actualizada";
    r.color = ColorEstatus::Azul;
    // Branches received but Sucursal missing or "0" gives the "Debe seleccionar" message:
    // basePreparada is true, yet listo stays false and replication is blocked.
    if (!d.haySucursales || !d.sucursal || helpers::ValEntero(*d.sucursal) == 0) {
        r.msgPrincipal = !d.haySucursales
                             ? "No hay sucursales configuradas, debe solicitarlas al servidor"
                             : "Debe seleccionar una sucursal principal para esta empresa";
        r.bloqueaReplicar = true;
        r.muestraMain = true;
        return r;
    }
    r.listo = true;
    return r;
}

DecisionListo TCargaConfig::verificaListo() {
    DatosListo d;
    // An empty function is handled like an unknown version, since calling it would throw.
    d.versionCliente = versionCliente_ ? versionCliente_() : std::string();
    // The engine is asked only when there is a client version to compare it with.
    if (!d.versionCliente.empty()) {
        fb::Transaction tr(dm_.fbDatabase, fb::TransactionOptions::read());
        fb::Statement q(tr, "select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database");
        q.execute();
        d.versionMotor = q.fetch() ? q.field(size_t{0}).asString() : std::string();
        tr.commit();
    }
    if (versionesCoinciden(d)) {
        d.estado = VerificaDB(dm_.fbDatabase);
        // The branch table and the registry key are read only once VerificaDB accepts the
        // database; before that, haySucursales and sucursal keep their defaults.
        if (d.estado->lista) {
            fb::Transaction tr(dm_.fbDatabase, fb::TransactionOptions::read());
            fb::Statement q(tr, "select count(*) from exp_sync_sucursales");
            q.execute();
            d.haySucursales = q.fetch() && q.field(size_t{0}).asInt64() > 0;
            d.sucursal = leeRegistroRaiz(tr, "Sucursal");
            tr.commit();
        }
    }
    decision_ = decideListo(d);
    // A database that must be prepared first is told again before any session.
    pendiente_ = d.estado && !d.estado->lista ? d.estado->mensaje : std::string();
    if (!decision_.msgPrincipal.empty()) vista_.Msg(decision_.msgPrincipal, true);
    if (!decision_.log.empty()) vista_.Log(decision_.log);
    if (decision_.muestraMain && !vista_.visible()) vista_.muestraVentana();
    return decision_;
}

// Repeats only the database check, without the versions or the branches, and leaves decision_
// untouched. If the check throws, pendiente_ keeps its previous value, so a pending notice is not
// lost.
void TCargaConfig::reverifica() {
    if (!dm_.fbDatabase.connected()) return;
    try {
        const setup::EstadoDB estado = setup::VerificaDB(dm_.fbDatabase);
        if (estado.lista) {
            pendiente_.clear();
            return;
        }
        pendiente_ = estado.mensaje;
        vista_.Msg(estado.mensaje, true);
    } catch (const std::exception& e) {
        vista_.Log("<> " + std::string(e.what()));
    }
}

}  // namespace vorlat::setup
