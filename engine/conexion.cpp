// Connecting the company database, the query factory, transactions and
// save points of the engine.

#include <stdexcept>

#include "engine/texpsql.h"
#include "platform/fb/error.h"
#include "platform/fb/savepoint.h"
#include "shell/settings/conexiones.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"

namespace vorlat::engine {

namespace {

// Stands in for an empty name, so that setting, undoing and releasing a save point without a name
// all refer to the same one.
const std::string kSavePointDefecto = fb::Savepoint::kDefaultName;

// Save-point names come from the families' code, never from the network;
// still, only plain identifiers reach the SQL text.
std::string nombreSavePoint(const std::string& nombre) {
    const std::string n = nombre.empty() ? kSavePointDefecto : nombre;
    fb::Savepoint::checkName(n);
    return n;
}

// The known causes get a plain text for the user. The rest show the Firebird code with its
// message, or the exception's own text when the code is 0.
std::string mensajeConexion(const fb::Error& e, const std::string& baseDatos) {
    switch (e.cause()) {
        case fb::ErrorKind::MissingDatabase:
            return "No fue posible encontrar la base de datos: \r\r" + baseDatos;
        case fb::ErrorKind::ServerUnavailable:
        case fb::ErrorKind::NetworkUnreachable:
            return "No fue posible conectar al servidor de firebird";
        case fb::ErrorKind::LoginRefused:
            return "El nombre de usuario o la contraseña no son válidos";
        default:
            break;
    }
    if (e.code() != 0) return "Error " + std::to_string(e.code()) + "\r\n" + e.message();
    return "(M) Ocurrió un error al conectar a la base de datos:\r" + std::string(e.what());
}

}  // namespace

// Finds the database path from the ini file and the list of connections, and throws runtime_error
// when there is none. Path and password are filled in; the other fields of DatosConexion keep
// their defaults.
DatosConexion empresaConfigurada() {
    const settings::IniFile ini(settings::rutaIni());
    const settings::ConfigIni cfg = settings::leeConfigIni(ini);
    const settings::ResultadoConexiones conexiones = settings::CargaConexiones();
    const auto ruta =
        settings::rutaEmpresaConfigurada(conexiones.lista, cfg.conexion, cfg.dbEmpresa);
    if (!ruta) {
        std::string msg = "No está configurada la empresa (conexión \"" + cfg.conexion +
                          "\", empresa \"" + cfg.dbEmpresa + "\")";
        // Problems met while loading the connections are added to the message, since they may be
        // the reason why the company was not found.
        for (const auto& e : conexiones.errores) msg += "\r\n" + e;
        throw std::runtime_error(msg);
    }
    DatosConexion d;
    d.baseDatos = *ruta;
    const settings::Credenciales c = settings::leeCredenciales(settings::rutaCredenciales());
    d.password = c.passwordReplicacion;
    return d;
}

// No statement exists until SQL() is called. The transaction is held by pointer, so it must
// outlive the query.
TQuery::TQuery(std::string nombre, fb::Transaction& tr, fb::ErrorHook hook)
    : nombre_(std::move(nombre)), tr_(&tr), hook_(std::move(hook)) {}

// Drops the old statement with its cursor and parameters, so a reference taken earlier from q() is
// no longer valid. If the new one cannot be built, q_ stays empty and q() throws.
void TQuery::SQL(std::string texto) {
    q_.reset();
    texto_ = std::move(texto);
    q_ = std::make_unique<fb::Statement>(*tr_, texto_, nombre_);
    q_->setTrimFixedChar(true);
    q_->setErrorHook(hook_);
}

fb::Statement& TQuery::q() {
    if (!q_) throw std::logic_error("La consulta " + nombre_ + " no tiene texto SQL");
    return *q_;
}

// Chooses the connection data and hands over to the other overload. The configuration is read when
// a path is needed or Info asks for credentials; a reconnection to the same database goes without
// it. Failures in reading it come back as false with a text in Msg.
bool TexpSQL::Conectar(TdataCliente& DB, std::string& Msg, bool MismaDB, bool Info) {
    Msg.clear();
    const bool necesitaNombre = !MismaDB || DB.fbDatabase.params().database.empty();
    if (!necesitaNombre && !Info) {
        DatosConexion d;
        d.baseDatos = DB.fbDatabase.params().database;
        return Conectar(DB, Msg, true, false, d);
    }
    try {
        return Conectar(DB, Msg, MismaDB, Info, empresaConfigurada());
    } catch (const std::exception& e) {
        Msg = "(M) Ocurrió un error al conectar a la base de datos:\r" + std::string(e.what());
        return false;
    }
}

// Detaches first, so a failed attempt leaves the database disconnected. With Info the character
// set, user, password and role are replaced; without it the parameters already held by fbDatabase
// are reused. The path changes when MismaDB is false or none was set.
bool TexpSQL::Conectar(TdataCliente& DB, std::string& Msg, bool MismaDB, bool Info,
                       const DatosConexion& datos) {
    Msg.clear();
    fb::ConnectionParams p = DB.fbDatabase.params();
    try {
        DB.fbDatabase.detach();
        if (!MismaDB || p.database.empty()) p.database = datos.baseDatos;
        if (Info) {
            p.charset = "ISO8859_1";
            p.user = datos.usuario;
            p.password = datos.password.valor();
            p.role = "USUARIO_MICROSIP";
        }
        DB.fbDatabase.attach(p);
        return true;
    } catch (const fb::Error& e) {
        // fb::Error is itself a std::exception, so its handler has to come first or the specific
        // messages would not be reached.
        Msg = mensajeConexion(e, p.database);
    } catch (const std::exception& e) {
        Msg = "(M) Ocurrió un error al conectar a la base de datos:\r" + std::string(e.what());
    }
    return false;
}

// The running number makes each query name distinct: with the counter at 37, "qDoc" becomes
// "qDoc37". The list owns the query through a pointer, so the returned reference stays valid as
// the list grows. The hook captures this engine, which must outlive its queries.
TQuery& TexpSQL::creaQuery(bool view, const std::string& Nom) {
    ++consNQ_;
    fb::Transaction& tr = view ? dm_.fbViewTrans : dm_.fbUpdateTrans;
    auto hook = [this](const fb::Statement& s, const fb::Error& e) {
        // Every failed engine query leaves its diagnostic record; the error
        // then reaches the caller as usual.
        DebugQuery(s, e.what());
    };
    ListaQ.push_back(std::make_unique<TQuery>(Nom + std::to_string(consNQ_), tr, hook));
    return *ListaQ.back();
}

// Can be called before any piece of work, as it leaves a started transaction alone. It is needed
// again after TCommit or TRollback, which end the update transaction.
void TexpSQL::TStart() {
    dm_.fbViewTrans.ensureStarted();
    dm_.fbUpdateTrans.ensureStarted();
}

// Ends the update transaction; the read transaction keeps its view of the data.
void TexpSQL::TCommit() {
    if (dm_.fbUpdateTrans.active()) dm_.fbUpdateTrans.commit();
}

// Discards everything since the update transaction began, including work done before the latest
// save point.
void TexpSQL::TRollback() {
    if (dm_.fbUpdateTrans.active()) dm_.fbUpdateTrans.rollback();
}

// Does not test for an active transaction as the two methods below do, so TStart has to come
// first.
void TexpSQL::TSavePoint(const std::string& Nombre) {
    dm_.fbUpdateTrans.execute("savepoint " + nombreSavePoint(Nombre));
}

// Undoes the work after the save point and keeps the transaction open with what came before it.
void TexpSQL::TRollBackSavePoint(const std::string& Nombre) {
    if (dm_.fbUpdateTrans.active())
        dm_.fbUpdateTrans.execute("rollback to savepoint " + nombreSavePoint(Nombre));
}

// Removes the mark and keeps the work done since it was set; that work still waits for TCommit.
void TexpSQL::TReleaseSavePoint(const std::string& Nombre) {
    if (dm_.fbUpdateTrans.active())
        dm_.fbUpdateTrans.execute("release savepoint " + nombreSavePoint(Nombre));
}

}  // namespace vorlat::engine
