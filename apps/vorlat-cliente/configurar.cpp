/*
 * Carries out the client's set-up from command-line options and shows the resulting state on the
 * console. configura() wraps ejecuta(), which goes in a fixed order: checks, then the files
 * (connection list, credentials, ini), then the database steps, and last muestra(). The later
 * steps read back what the earlier ones wrote, so one run can register a company, prepare its
 * database and choose its branch. A failure in a database step leaves the files already written as
 * they are. preparaEnConsola() runs the preparation with console callbacks in place of dialogs.
 */
#include "apps/vorlat-cliente/configurar.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/texpsql.h"
#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/transaction.h"
#include "platform/os/paths.h"
#include "session/worker/worker.h"
#include "setup/carga_config.h"
#include "setup/configuracion.h"
#include "setup/preparacion.h"
#include "setup/replicacion.h"
#include "setup/sucursales.h"
#include "shell/settings/conexiones.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"
#include "shell/settings/registro.h"

namespace vorlat::cliente {
namespace {

namespace fs = std::filesystem;
using settings::Secreto;

// Default role of conectaAdmin, used when a company is checked; the preparation and the trigger
// activation pass an empty role instead.
constexpr const char* kRol = "USUARIO_MICROSIP";

// A failure with the message for the administrator.
struct Fallo : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// std::endl flushes each line, so progress shows during long steps even when stdout is a pipe.
void linea(const std::string& texto) {
    std::cout << texto << std::endl;
}

// The loader's and the session's lines on the console; red lines keep
// their "<> " mark.
class VistaConsola final : public control::IVista, public engine::IPanelLog {
  public:
    void Log(const std::string& s) override { linea(s); }
    void Msg(const std::string& s, bool rojo) override {
        // An empty message prints nothing, not even the mark.
        if (!s.empty()) linea(rojo ? "<> " + s : s);
    }
    void Mensaje(const std::string&, uint32_t) override {}
};

// The keys that --credencial may write. ejecuta refuses another name before its first write, so a
// mistyped key does not reach the file.
bool esClaveConocida(const std::string& clave) {
    using namespace settings::credencial;
    return clave == kUsuarioAdmin || clave == kPasswordAdmin || clave == kPasswordReplicacion ||
           clave == kPasswordSucursal;
}

// The files the set-up writes must belong to whoever runs the client: a
// credentials file owned by another user is refused when the client reads it.
void verificaDueno(const fs::path& carpeta) {
    struct stat st {};
    // A folder that stat cannot find passes, since ejecuta creates the missing ones later. Root is
    // no exception to the rule: with a folder of uid 1001 and an effective uid of 0 the two differ
    // and the run is refused.
    if (::stat(carpeta.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return;
    // getpwuid gives null for a uid without an account entry; the message then carries the number.
    const passwd* pw = ::getpwuid(st.st_uid);
    const std::string dueno = pw ? pw->pw_name : std::to_string(st.st_uid);
    throw Fallo("La carpeta " + carpeta.string() + " pertenece al usuario " + dueno +
                ": ejecute la configuración como ese usuario (runuser -u " + dueno +
                " -- vorlat-cliente --configurar ...)");
}

// The company database path the entry would give (the list's own rule).
std::string rutaConexionNueva(const Opciones& o) {
    // Firebird writes host/port before the colon that starts the path, so a colon inside the
    // server's name has to become a slash: srv:3050 with /datos gives srv/3050:/datos/.
    std::string servidor = o.servidorFirebird.empty() ? "localhost" : o.servidorFirebird;
    std::replace(servidor.begin(), servidor.end(), ':', '/');
    std::string carpeta = o.directorioDatos;
    // back() needs a text that is not empty: call this only when --directorio-datos was given, as
    // ejecuta does.
    if (carpeta.back() != '/') carpeta += '/';
    return settings::rutaEmpresa({servidor, "", servidor + ":" + carpeta}, o.empresa);
}

// Opens a database as administrator with the credentials the caller passes, which need not be in
// the file yet. Missing ones are refused here, so the administrator reads which file to complete
// instead of a login error from the server.
std::unique_ptr<fb::Attachment> conectaAdmin(const std::string& ruta,
                                             const settings::Credenciales& c,
                                             const char* juego = "ISO8859_1",
                                             const char* rol = kRol) {
    if (c.usuarioAdmin.empty() || c.passwordAdmin.vacio())
        throw Fallo("El archivo de credenciales no tiene ISC_USER e ISC_PASSWORD: " +
                    settings::rutaCredenciales().string());
    return std::make_unique<fb::Attachment>(
        fb::ConnectionParams{ruta, c.usuarioAdmin, c.passwordAdmin.valor(), rol, juego});
}

// Reads the ini and the connection list from disk at each call, so it sees what the same run has
// just saved. Throws when the two do not lead to a company.
std::string rutaEmpresaConfigurada() {
    const settings::ConfigIni ini = settings::leeConfigIni(settings::IniFile(settings::rutaIni()));
    const auto ruta = settings::rutaEmpresaConfigurada(settings::CargaConexiones().lista,
                                                       ini.conexion, ini.dbEmpresa);
    if (!ruta)
        throw Fallo(
            "Falta configurar la conexión de Microsip y la empresa (--conexion, --empresa)");
    return *ruta;
}

// The "S" session of the configuration window: the branches the server offers.
std::vector<setup::SucursalServidor> pideSucursales(const control::ResultadoConfig& cfg,
                                                    engine::IPanelLog& panel) {
    // Both conditions are tested before a session is opened; callers also rely on the first one,
    // because a normal return means the company's database is connected.
    if (!cfg.conectada) throw Fallo("No se pudo conectar la empresa configurada");
    if (cfg.host.empty()) throw Fallo("Falta el servidor de replicación (--servidor)");
    linea("Solicitando las sucursales a " + cfg.host + ":" + std::to_string(cfg.puerto) + "...");
    worker::OpcionesWorker op;
    op.ip = cfg.host;
    op.puerto = std::to_string(cfg.puerto);
    op.TipoConn = 'S';
    // The worker keeps using this panel from its session, so the panel must outlive the worker;
    // here it belongs to the caller.
    op.tLog = &panel;
    // Called on the worker's thread; read once it has been joined.
    std::unique_ptr<memtable::MemTable> tabla;
    std::string mensaje;
    op.pfin = [&](std::unique_ptr<memtable::MemTable> ds, const std::string& msg) {
        // Each part is kept only when it is present: a call without a table or without a text does
        // not erase what an earlier call brought.
        if (ds) tabla = std::move(ds);
        if (!msg.empty()) mensaje = msg;
    };
    {
        // espera() blocks until the session is over, and the inner block ends the worker's life
        // before tabla and mensaje, which its callback writes, are read.
        worker::TClienteWorker w(std::move(op));
        w.espera();
    }
    // Printed before the table is checked, so a reason sent by the server is seen even when no
    // list came with it.
    if (!mensaje.empty()) linea("Mensaje del servidor: " + mensaje);
    if (!tabla) throw Fallo("El servidor no envió la lista de sucursales");
    return setup::sucursalesOfrecidas(*tabla);
}

// Shows the configuration without changing it. Errors in the ini or in the credentials become
// lines of the listing, so an incomplete installation can still be examined.
void muestra() {
    linea("Carpeta del programa: " + os::programDir().string());
    linea("Archivo de configuración: " + settings::rutaIni().string());
    // Declared outside the try so that the lines below still have an ini, with its default values,
    // when reading fails.
    settings::ConfigIni ini;
    try {
        ini = settings::leeConfigIni(settings::IniFile(settings::rutaIni()));
    } catch (const std::exception& e) {
        linea("<> " + std::string(e.what()));
    }
    const auto vacio = [](const std::string& s) { return s.empty() ? "(sin configurar)" : s; };
    linea("Lista de conexiones de Microsip: " + settings::rutaProgramData().string());
    const settings::ResultadoConexiones lista = settings::CargaConexiones();
    for (const std::string& e : lista.errores) linea("<> " + e);
    std::string conexion = vacio(ini.conexion);
    // Three outcomes: a connection in the list adds its DB, a name that is not in the list says
    // so, and an empty name stays as "(sin configurar)".
    if (const settings::TConn* c = lista.lista.busca(ini.conexion))
        conexion += " (" + c->DB + ")";
    else if (!ini.conexion.empty())
        conexion += " (no está en la lista)";
    linea("Conexión de Microsip: " + conexion);
    linea("Empresa: " + vacio(ini.dbEmpresa));
    linea("Servidor de replicación (ini): " + vacio(ini.ipServidor) +
          (ini.puertoServidor.empty() ? "" : ", puerto " + ini.puertoServidor));
    const fs::path cred = settings::rutaCredenciales();
    std::string claves;
    try {
        const settings::Credenciales c = settings::leeCredenciales(cred);
        // Passwords appear only as "falta" or "****"; ISC_USER is the one value printed as it is.
        const auto estado = [](const Secreto& s) { return s.vacio() ? "falta" : "****"; };
        claves = "ISC_USER " + (c.usuarioAdmin.empty() ? std::string("falta") : c.usuarioAdmin) +
                 ", ISC_PASSWORD " + estado(c.passwordAdmin) + ", EXP_SYNC_PASSWORD " +
                 estado(c.passwordReplicacion) + ", VORLAT_PASSWORD " + estado(c.passwordSucursal);
    } catch (const std::exception& e) {
        claves = e.what();
    }
    linea("Credenciales (" + cred.string() + "): " + claves);

    VistaConsola vista;
    setup::TCargaConfig carga(vista);
    const control::ResultadoConfig cfg = carga.CargaConfig();
    // The rest reads through the connection that carga opened, so without one the listing ends
    // here.
    if (!cfg.conectada) {
        linea("Base de datos: sin conexión");
        return;
    }
    linea("Base de datos: " + cfg.rutaEmpresa);
    linea("Servidor de replicación: " + cfg.host + ":" + std::to_string(cfg.puerto));
    linea("Conectarse cada: " + std::to_string(cfg.segundos) + " segundos");
    linea(
        std::string("Existencias: ") +
        (cfg.calcularExistencias ? "cada " + std::to_string(cfg.existencias) + " segundos" : "no"));
    fb::Transaction tr(carga.fbDatabase(), fb::TransactionOptions::read());
    const auto sucursal = setup::leeRegistroRaiz(tr, "Sucursal");
    tr.commit();
    // A missing registry entry and an empty one are shown alike.
    linea("Sucursal: " + (sucursal && !sucursal->empty() ? *sucursal : "(sin elegir)"));
    // The loader's own reason is preferred when the configuration is not valid; "incompleto" is
    // for when it gave none.
    linea("Estado: " + (cfg.valida                         ? std::string("listo para replicar")
                        : carga.decision().estatus.empty() ? std::string("incompleto")
                                                           : carga.decision().estatus));
}

// Throws Fallo for anything the administrator must correct and returns 0 when all the steps asked
// for are done. Keep new checks in the first part: there a refusal still leaves the files
// untouched.
int ejecuta(const Opciones& o, std::istream& entrada) {
    // True when this run writes files, as opposed to only preparing, listing or showing; it
    // decides whether the folder's owner matters. The Firebird server and data folder are not
    // named because they are refused without --conexion.
    const bool escribe = !o.credencialesStdin.empty() || !o.conexion.empty() ||
                         !o.empresa.empty() || !o.servidor.empty() || o.puerto;
    // 1. Everything that can be checked before writing.
    if ((!o.servidorFirebird.empty() || !o.directorioDatos.empty()) &&
        (o.conexion.empty() || o.directorioDatos.empty()))
        throw Fallo("Para agregar una conexión indique --conexion y --directorio-datos");
    // Each side says "missing", so they differ when exactly one of the two was given. Past this
    // point a server that is not empty implies a port, which is what allows *o.puerto below.
    if (o.servidor.empty() != !o.puerto)
        throw Fallo("Indique el servidor de replicación con --servidor y --puerto");
    if (!o.servidor.empty()) {
        std::string error = setup::validaServidor(o.servidor);
        if (error.empty()) error = setup::validaPuerto(*o.puerto);
        if (!error.empty()) throw Fallo(error);
    }
    // A connection name alone would write nothing: the ini takes it together with a company, and
    // the list together with a data folder.
    if (!o.conexion.empty() && o.empresa.empty() && o.directorioDatos.empty())
        throw Fallo("--conexion va con --empresa o con --directorio-datos");

    std::map<std::string, Secreto> nuevas;
    // Values come one per line in the order of the options: with ISC_USER and then ISC_PASSWORD,
    // the first line is the user and the second the password. They stay out of the command line,
    // which other processes can read.
    for (const std::string& clave : o.credencialesStdin) {
        if (!esClaveConocida(clave))
            throw Fallo("Clave desconocida: " + clave +
                        " (use ISC_USER, ISC_PASSWORD, EXP_SYNC_PASSWORD o VORLAT_PASSWORD)");
        std::string valor;
        if (!std::getline(entrada, valor))
            throw Fallo("Falta en la entrada estándar el valor de " + clave);
        // getline removes only the line feed; input with CRLF endings would otherwise leave a
        // carriage return inside the password.
        if (!valor.empty() && valor.back() == '\r') valor.pop_back();
        if (valor.empty()) throw Fallo("El valor de " + clave + " está vacío");
        if (clave == settings::credencial::kPasswordSucursal &&
            valor.size() > setup::kPasswordSucursalMaximo)
            throw Fallo("La contraseña no debe pasar de 15 caracteres");
        // A key given twice consumes two lines and keeps the second value.
        nuevas[clave] = Secreto(std::move(valor));
    }
    const fs::path rutaCred = settings::rutaCredenciales();
    if (escribe) verificaDueno(settings::rutaIni().parent_path());
    if (!o.directorioDatos.empty())
        verificaDueno(settings::rutaProgramData().parent_path().parent_path());
    // The credentials as they will be: the file's, then the new values.
    std::map<std::string, Secreto> claves;
    // With the error_code form of exists, a path that cannot be examined counts as a missing file
    // instead of throwing.
    std::error_code ec;
    if (fs::exists(rutaCred, ec)) claves = settings::leeClaves(rutaCred);
    for (const auto& [k, v] : nuevas) claves[k] = v;
    settings::Credenciales cred;
    // A missing key gives an empty Secreto, so the checks treat absent and empty values alike.
    const auto toma = [&](std::string_view k) {
        const auto i = claves.find(std::string(k));
        return i == claves.end() ? Secreto() : i->second;
    };
    cred.usuarioAdmin = toma(settings::credencial::kUsuarioAdmin).valor();
    cred.passwordAdmin = toma(settings::credencial::kPasswordAdmin);
    cred.passwordReplicacion = toma(settings::credencial::kPasswordReplicacion);
    cred.passwordSucursal = toma(settings::credencial::kPasswordSucursal);
    // Needed only by the preparation near the end, but tested here so that the run stops before it
    // writes anything.
    if (o.preparar && cred.passwordReplicacion.vacio())
        throw Fallo("Falta EXP_SYNC_PASSWORD en " + rutaCred.string() +
                    " (--credencial EXP_SYNC_PASSWORD)");

    // The company as the connection dialog checks it.
    if (!o.empresa.empty()) {
        // Without --conexion the company belongs to the connection already saved in the ini.
        std::string conexion = o.conexion;
        if (conexion.empty())
            conexion = settings::leeConfigIni(settings::IniFile(settings::rutaIni())).conexion;
        if (conexion.empty()) throw Fallo("Falta la conexión de Microsip (--conexion)");
        std::string ruta;
        // A connection added by this run is not in the list yet, so its path comes from the
        // options; an existing one is looked up.
        if (!o.directorioDatos.empty()) {
            ruta = rutaConexionNueva(o);
        } else {
            const settings::ResultadoConexiones lista = settings::CargaConexiones();
            const settings::TConn* c = lista.lista.busca(conexion);
            if (!c)
                throw Fallo("La conexión " + conexion + " no está en " +
                            settings::rutaProgramData().string() +
                            " (agréguela con --servidor-firebird y --directorio-datos)");
            ruta = settings::rutaEmpresa(*c, o.empresa);
        }
        // Uses the merged credentials, so a wrong new password fails here, before it replaces the
        // one in the file.
        auto admin = conectaAdmin(ruta, cred);
        const std::string rechazo = setup::verificaEmpresa(*admin);
        if (!rechazo.empty()) throw Fallo(rechazo);
    }

    // 2. The writes.
    if (!o.directorioDatos.empty()) {
        // The list is written first and the ini last: if a write throws in between, the ini does
        // not yet name a connection that the list lacks.
        settings::guardaConexionXml(settings::rutaProgramData(), o.conexion, o.servidorFirebird,
                                    o.directorioDatos);
        linea("Conexión " + o.conexion + " guardada en " + settings::rutaProgramData().string());
    }
    if (!nuevas.empty()) {
        fs::create_directories(rutaCred.parent_path());
        // Takes just the keys given in this run; the merged map served only for the checks.
        settings::escribeClaves(rutaCred, nuevas);
        std::string lista;
        // Names the keys, never their values.
        for (const auto& [k, v] : nuevas) lista += (lista.empty() ? "" : ", ") + k;
        linea("Credenciales guardadas en " + rutaCred.string() + ": " + lista);
    }
    if (!o.empresa.empty() || !o.servidor.empty()) {
        fs::create_directories(settings::rutaIni().parent_path());
        settings::IniFile ini(settings::rutaIni());
        if (!o.empresa.empty()) {
            // The saved name is read before the company is stored, so changing only the company
            // keeps its connection.
            const std::string conexion =
                o.conexion.empty() ? settings::leeConfigIni(ini).conexion : o.conexion;
            setup::guardaConexionEmpresa(ini, conexion, o.empresa);
            linea("Empresa " + o.empresa + " de la conexión " + conexion);
        }
        if (!o.servidor.empty()) {
            setup::guardaServidorIni(ini, o.servidor, *o.puerto);
            linea("Servidor de replicación: " + o.servidor + ":" + std::to_string(*o.puerto));
        }
    }

    // 3. The database steps.
    if (o.preparar) {
        // The path comes from the saved configuration, not from the options: --preparar alone
        // works on the company of an earlier run, and with --empresa on the one just saved.
        const std::string ruta = rutaEmpresaConfigurada();
        auto admin = conectaAdmin(ruta, cred, "UTF8", "");
        const int r = preparaEnConsola(*admin, ruta, cred.passwordReplicacion, o.si);
        // Any code but 0 stops the run, including 3, where the database was updated but the
        // replication user was not created. The groups and the branch are then left for another
        // run.
        if (r != 0)
            throw Fallo("La preparación de la base de datos no terminó (código " +
                        std::to_string(r) + ")");
    }
    if (!o.activarGrupos.empty()) {
        // Path and connection are obtained again because groups can be activated without
        // --preparar.
        const std::string ruta = rutaEmpresaConfigurada();
        auto admin = conectaAdmin(ruta, cred, "UTF8", "");
        for (const std::string& grupo : o.activarGrupos) {
            const auto triggers = setup::activaReplicacionGrupo(*admin, grupo, true);
            linea("Activados " + std::to_string(triggers.size()) + " triggers del grupo " + grupo);
        }
    }
    // Listing and choosing need the same offer, so one session with the server serves both
    // options.
    if (o.listarSucursales || o.sucursal) {
        VistaConsola vista;
        setup::TCargaConfig carga(vista);
        const control::ResultadoConfig cfg = carga.CargaConfig();
        // Goes before the warehouses are read: it throws when the company is not connected, so
        // fbDatabase() is used only with an open connection.
        const auto ofrecidas = pideSucursales(cfg, vista);
        const auto almacenes = setup::leeAlmacenes(carga.fbDatabase());
        if (o.listarSucursales) {
            linea("Sucursales que ofrece el servidor:");
            for (const auto& s : ofrecidas)
                linea("  " + std::to_string(s.clave) + " - " + s.nombre);
            linea("Almacenes de la empresa:");
            for (const auto& a : almacenes)
                linea("  " + std::to_string(a.id) + " - " + a.nombre +
                      (a.predeterminado ? " (predeterminado)" : ""));
        }
        if (o.sucursal) {
            // Only a branch offered in this session is accepted, so a number that the server does
            // not know is not stored.
            const auto s = std::find_if(ofrecidas.begin(), ofrecidas.end(),
                                        [&](const auto& x) { return x.clave == *o.sucursal; });
            if (s == ofrecidas.end())
                throw Fallo("El servidor no ofrece la sucursal " + std::to_string(*o.sucursal) +
                            " (--sucursales muestra las que ofrece)");
            int almacen = 0;
            if (o.almacen) {
                const bool existe =
                    std::any_of(almacenes.begin(), almacenes.end(),
                                [&](const setup::Almacen& a) { return a.id == *o.almacen; });
                if (!existe)
                    throw Fallo("La empresa no tiene el almacén " + std::to_string(*o.almacen));
                almacen = *o.almacen;
            } else {
                // The result is an index into almacenes, negative when there is none, while the id
                // is what gets stored: if the only warehouse has id 19, index 0 saves 19.
                const int i = setup::almacenPredeterminado(almacenes);
                if (i < 0) throw Fallo("La empresa no tiene almacenes");
                almacen = almacenes[static_cast<size_t>(i)].id;
            }
            setup::guardaSucursalLocal(carga.fbDatabase(), s->clave, almacen);
            linea("Sucursal de esta empresa: " + std::to_string(s->clave) + " - " + s->nombre +
                  " (almacén " + std::to_string(almacen) + ")");
            // The branch is stored by now, so this check can count it. When something is still
            // lacking the line is left out and the run goes on without failing.
            if (carga.verificaListo().listo) linea("La configuración está completa");
        }
        // Closes this connection before muestra, which loads the configuration again with a loader
        // of its own.
        carga.desconecta();
    }
    // Last, so that it shows the state this run leaves.
    if (o.mostrar) muestra();
    return 0;
}

}  // namespace

// Runs the preparation without reading any answer from the console, so it can work unattended.
// Returns 0 when complete, 1 when the database was not updated, 2 when it was not confirmed, and 3
// when only the replication user is lacking.
int preparaEnConsola(fb::Attachment& admin, const std::string& ruta,
                     const settings::Secreto& passwordReplicacion, bool si) {
    setup::Interaccion io;
    // As the preparation window shows them: the time, ": " and the text.
    io.log = [](const std::string& texto) {
        // An empty text is a separator: a blank line without the time.
        if (texto.empty()) {
            std::cout << std::endl;
            return;
        }
        const std::time_t ahora = std::time(nullptr);
        std::tm local{};
        localtime_r(&ahora, &local);
        // "HH:MM:SS" takes 8 characters and the final null, 9 of the 16.
        char hora[16];
        std::strftime(hora, sizeof hora, "%H:%M:%S", &local);
        std::cout << hora << ": " << texto << std::endl;
    };
    // Questions other than Actualizar are printed with the answer they got, so the output shows
    // what was accepted or why the preparation stopped; si answers all of them alike.
    io.confirma = [si](setup::Pregunta p, const std::string&, const std::string& texto) {
        if (p == setup::Pregunta::Actualizar) return true;  // asked for on the command line
        std::cout << texto << (si ? " Sí (--si)" : " No (use --si para continuar)") << std::endl;
        return si;
    };
    io.avisa = [](const std::string& titulo, const std::string& texto, bool error) {
        (error ? std::cerr : std::cout) << titulo << ": " << texto << std::endl;
    };
    // Firebird users belong to the server, not to one database: whoever
    // prepares a second company must know the first one is affected too.
    std::cout << "Aviso: la cuenta de replicación EXP_SYNC_USER es una sola para todo el "
                 "servidor Firebird de "
              << ruta
              << ".\nLa preparación le pone la contraseña EXP_SYNC_PASSWORD del archivo de "
                 "credenciales;\nesa contraseña vale desde ahora para todas las bases de datos "
                 "de ese servidor,\ny los clientes de las otras empresas deben usar la misma."
              << std::endl;
    setup::TPreparacionDB run(admin, passwordReplicacion.valor(), io);
    const setup::ResultadoPreparacion r = run.ejecuta();
    // The first condition that holds decides: an unconfirmed run gives 2 whatever the other two
    // fields say.
    if (!r.confirmada) return 2;
    if (!r.actualizado) return 1;
    return r.usuarioCreado ? 0 : 3;
}

// Turns a failure into one marked line on stderr and status 1. Database errors have a handler of
// their own so that the line tells them from wrong options or files.
int configura(const Opciones& o, std::istream& entrada) {
    try {
        return ejecuta(o, entrada);
    } catch (const fb::Error& e) {
        std::cerr << "<> Error de base de datos: " << e.message() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "<> " << e.what() << std::endl;
    }
    return 1;
}

}  // namespace vorlat::cliente
