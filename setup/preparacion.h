#pragma once

// Preparation of a company database for replication: installs or upgrades
// the bookkeeping tables, the procedures and triggers, the guards in the
// ERP's own procedures and triggers, the grants, the replication triggers,
// the seed data and the replication user, then writes the version mark.
// The run reports every step through a log callback; a window shows the
// lines, the command-line entry prints them.
//
//   fb::Attachment db({"127.0.0.1/3050:/data/empresa.fdb", "SYSDBA", pass});
//   Interaccion io;
//   io.log = [](const std::string& linea) { std::cout << linea << '\n'; };
//   TPreparacionDB run(db, passwordReplicacion, io);
//   ResultadoPreparacion r = run.ejecuta();
//
// The attachment must be made by an administrator (metadata changes and the
// user). Every statement is written so that running it again does no harm.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/transaction.h"

namespace vorlat::setup {

// The database version mark this program writes under `Cliente_DB`.
inline constexpr std::string_view kVersionDB = "000511";

enum class Pregunta {
    MezclaServidor,  // the database is marked as a server's database
    Actualizar,      // "¿Desea actualizar la base de datos para usar Vorlat Cliente?"
};

struct Interaccion {
    // One log entry; "" is an empty line. Entries may span several lines.
    std::function<void(const std::string&)> log;
    // A yes/no question; no answer (no callback) counts as "no".
    std::function<bool(Pregunta, const std::string& titulo, const std::string& texto)> confirma;
    // A message box: title, text, whether it reports an error.
    std::function<void(const std::string& titulo, const std::string& texto, bool error)> avisa;
};

// A statement that failed and was skipped.
struct ErrorOmitido {
    std::string paso;       // script or step name
    std::string sentencia;  // first line of the statement
    intptr_t codigo = 0;
    std::string mensaje;
    bool esperado = false;  // the object already existed or did not exist
};

struct ResultadoPreparacion {
    bool confirmada = false;     // the pre-checks passed and the run started
    bool continua = false;       // no step failed in a way that stops the run
    bool actualizado = false;    // the version mark was written
    bool usuarioCreado = false;  // the replication user was created or updated
    std::string rechazo;         // why the pre-checks stopped, when they did
    std::vector<ErrorOmitido> omitidos;
};

class TPreparacionDB {
  public:
    TPreparacionDB(fb::Attachment& db, std::string passwordReplicacion, Interaccion io);

    // Pre-checks, the run and, when it succeeded, the version mark. Failures
    // during the run are logged and reported in the result; only a database
    // that cannot be read for the pre-checks throws fb::Error.
    ResultadoPreparacion ejecuta();

    // The run alone (no pre-checks, no mark); true when it succeeded.
    bool preparacion();

    const ResultadoPreparacion& resultado() const { return resultado_; }

  private:
    void pasos();
    void log(const std::string& texto);
    // detiene: a failure other than an existing (or missing) object stops
    // the script and the run, which then writes no version mark.
    bool corre(std::string_view paso, const std::string& script, bool detiene = false);
    bool onScriptError(std::string_view paso, const std::string& sentencia, const fb::Error& e,
                       bool detiene);
    void mensajeConcurrencia(const std::string& sentencia, const fb::Error& e, bool caja);
    void actualizaSucursales();
    void sucursalPrincipal();
    bool parchaMicrosip();
    void permisosGeneradores();
    void instalaTriggers();
    void reparaciones();
    void reparaOrden(bool soloNulos);
    void creaUsuario();
    void registraOmitido(std::string_view paso, const std::string& sentencia, const fb::Error& e,
                         bool esperado);

    fb::Attachment& db_;
    std::string passwordReplicacion_;
    Interaccion io_;
    bool Continua = false;
    ResultadoPreparacion resultado_;
};

// The concurrency message for a statement and a database error: what could
// not be changed and who holds the database (monitoring tables), e.g.
// "No fue posible actualizar la tabla EXP_SYNC_TABLAS\nPorque otros usuarios
// la están usando\n...\n\nBloqueo detectado: \nUsuario: SYSDBA\nSistema: x".
std::string textoConcurrencia(fb::Attachment& db, const std::string& sentencia,
                              const std::string& mensajeError);

// Whether a failed install statement only met the repeat its kind of
// statement expects (a table, column or index that already exists, a
// trigger to drop that no longer exists): such failures are skipped
// quietly. A "create or alter" that fails is never a repeat.
bool errorEsperado(const fb::Error& e, const std::string& sentencia);

// Creates the replication account EXP_SYNC_USER on the server of `admin`
// (an administrator's attachment), or sets its password when it exists, and
// grants it the ERP's role USUARIO_MICROSIP. Returns whether it existed;
// throws fb::Error when it cannot. The password never appears in an error.
bool creaUsuarioVorlat(fb::Attachment& admin, const std::string& password);

// Version check of the configuration window.
struct EstadoDB {
    bool lista = false;   // prepared by this version
    std::string mensaje;  // status text when not ready
    std::string marca;    // the mark found ("" without EXP_REGISTRO)
};
EstadoDB VerificaDB(fb::Attachment& db);

// Root-level value of the database settings tree (EXP_REGISTRO); nullopt
// when absent.
std::optional<std::string> leeRegistroRaiz(fb::Transaction& tr, const std::string& nombre);
void escribeRegistroRaiz(fb::Transaction& tr, const std::string& nombre, const std::string& valor);

}  // namespace vorlat::setup
