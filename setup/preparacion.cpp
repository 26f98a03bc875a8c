/*
 * Prepares a company database for the client and later checks whether it is ready. ejecuta() asks
 * for consent, lets pasos() install scripts, ERP guards, grants, triggers, repairs, seed data and
 * the replication user in a fixed order, and writes the version mark last. The steps share
 * Continua, which a reported lock conflict or a failed required statement turns off and which
 * decides about the mark, and resultado_, which collects the skipped statements. VerificaDB()
 * works separately: it reads the mark back and looks for the order trigger and the installed
 * procedures.
 */
#include "setup/preparacion.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <set>
#include <thread>

#include "platform/fb/script.h"
#include "platform/fb/statement.h"
#include "platform/fb/users.h"
#include "setup/parches.h"
#include "setup/scripts.h"
#include "shell/helpers/texto.h"

namespace vorlat::setup {
namespace {

using fb::Error;
using fb::Statement;
using fb::Transaction;

std::string mayusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string recorta(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

bool contieneSinMayusculas(std::string_view texto, std::string_view buscado) {
    return mayusculas(std::string(texto)).find(mayusculas(std::string(buscado))) !=
           std::string::npos;
}

std::string primeraLinea(std::string_view texto) {
    const std::string t = recorta(texto);
    return t.substr(0, t.find('\n'));
}

// Lock conflicts and update conflicts with another transaction: both mean
// that other sessions hold what the run must change.
bool esBloqueo(const Error& e) {
    return e.is(fb::ErrorKind::LockConflict);
}

// The name is compared as the catalogue stores it, so callers pass it in upper case, the form
// Firebird gives to unquoted names.
bool existeTabla(Transaction& tr, const std::string& tabla) {
    Statement q(tr, "select 1 from rdb$relations where rdb$relation_name = :t");
    q.set("t", tabla);
    return q.fetch();
}

bool existeColumna(Transaction& tr, const std::string& tabla, const std::string& columna) {
    Statement q(tr,
                "select 1 from rdb$relation_fields where rdb$relation_name = :t"
                " and rdb$field_name = :c");
    q.set("t", tabla);
    q.set("c", columna);
    return q.fetch();
}

// Translates the catalogue's trigger type into the words of a CREATE TRIGGER header, which
// parchaMicrosip() has to rebuild. In this list odd codes are "before" and even ones "after".
const char* textoEvento(int tipo) {
    switch (tipo) {
        case 1:
            return "before insert position ";
        case 2:
            return "after insert position ";
        case 3:
            return "before update position ";
        case 4:
            return "after update position ";
        case 5:
            return "before delete position ";
        case 6:
            return "after delete position ";
        case 17:
            return "before insert or update position ";
        case 18:
            return "after insert or update position ";
        case 25:
            return "before insert or delete position ";
        case 26:
            return "after insert or delete position ";
        case 27:
            return "before update or delete position ";
        case 28:
            return "after update or delete position ";
        default:
            return "";
    }
}

// Names of the procedures the install script creates, upper case.
std::vector<std::string> procedimientosInstalados() {
    // Built once from the install script itself, so the list VerificaDB() checks follows the
    // script without separate upkeep. Upper case makes the search independent of the script's
    // spelling and matches the names in the catalogue.
    static const std::vector<std::string> nombres = [] {
        std::vector<std::string> v;
        const std::string script = mayusculas(textoScript(Script::Procs));
        const std::string clave = "CREATE OR ALTER PROCEDURE ";
        for (auto p = script.find(clave); p != std::string::npos; p = script.find(clave, p)) {
            // Moves behind the keyword, which also keeps the next find() from hitting the same
            // place for ever. The name ends at a blank, parenthesis or line break: "CREATE OR
            // ALTER PROCEDURE ABC (X" gives "ABC".
            p += clave.size();
            const auto fin = script.find_first_of(" (\r\n", p);
            v.push_back(script.substr(p, fin - p));
        }
        return v;
    }();
    return nombres;
}

std::string nombreArchivo(std::string ruta) {
    const auto p = ruta.find_last_of("/\\");
    return p == std::string::npos ? ruta : ruta.substr(p + 1);
}

}  // namespace

// Decides from the statement's first words and the engine's message whether a failure is a
// harmless repeat. The order of the tests matters: "CREATE OR ALTER " also begins with "CREATE ",
// so the strict group has to come first or its failures would pass as expected. The patterns are
// English, like the engine messages they are compared with.
bool errorEsperado(const Error& e, const std::string& sentencia) {
    // The statement's leading words, blanks collapsed: what kind of repeat
    // it may meet.
    std::string inicio;
    // Looks at the first 80 characters only and folds any run of white space into one blank, so
    // "create\n   table X" becomes "CREATE TABLE X" and matches the prefixes below.
    for (char c : mayusculas(recorta(sentencia).substr(0, 80))) {
        const bool blanco = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blanco && (inicio.empty() || inicio.back() == ' ')) continue;
        inicio += blanco ? ' ' : c;
    }
    const auto empieza = [&](std::string_view p) { return inicio.starts_with(p); };
    const auto alguno = [&](std::initializer_list<const char*> patrones) {
        for (const char* p : patrones)
            if (contieneSinMayusculas(e.message(), p)) return true;
        return false;
    };
    // Creating or replacing in place never meets a harmless repeat: "already
    // exists" there means another kind of object holds the name (a table or
    // a view named like a procedure), and the object is not in place.
    if (empieza("CREATE OR ALTER ") || empieza("RECREATE ") || empieza("ALTER PROCEDURE ") ||
        empieza("SET TERM"))
        return false;
    // Dropping or switching off what an older version or another ERP
    // release may lack.
    if (empieza("DROP ") || empieza("ALTER TRIGGER ") || empieza("GRANT ") ||
        empieza("REVOKE "))
        return alguno({"does not exist", "not found"});
    // A second run meets the tables, columns, keys, indices and generators
    // of the first. A unique key of a system table is hit by a second
    // column or index of the same name.
    if (empieza("CREATE ") || empieza("ALTER TABLE ") || empieza("ALTER INDEX "))
        return alguno({"already exists", "does not exist", "not found", "second PRIMARY KEY",
                       "already in use", "on table \"RDB$"});
    // Seed data and the rest, as every earlier version took them.
    return alguno({"already exists", "does not exist", "not found", "second PRIMARY KEY",
                   "already in use", "on table \"RDB$"});
}

// Reads a setting from the root of the settings tree (padre_id 0). A missing row gives nullopt,
// which differs from a row with an empty value. Callers either check for the table first or catch
// the error of a failed query.
std::optional<std::string> leeRegistroRaiz(Transaction& tr, const std::string& nombre) {
    Statement q(tr, "select valor from exp_registro where padre_id = 0 and nombre = :n");
    q.set("n", nombre);
    if (!q.fetch()) return std::nullopt;
    return q.field(0).asString();
}

// Updates first and inserts only when no row was hit, so a repeated run does not add a second
// entry. It does not commit: the mark takes effect only when the caller commits tr.
void escribeRegistroRaiz(Transaction& tr, const std::string& nombre, const std::string& valor) {
    Statement u(tr, "update exp_registro set valor = :v where padre_id = 0 and nombre = :n");
    u.set("v", valor);
    u.set("n", nombre);
    u.execute();
    if (u.rowsAffected() > 0) return;
    Statement i(tr,
                "insert into exp_registro (nombre, tipo, padre_id, valor)"
                " values (:n, 'V', 0, :v)");
    i.set("n", nombre);
    i.set("v", valor);
    i.execute();
}

// Builds the text for a statement blocked by other sessions: what could not be changed, what to
// do, and, where it can be found out, who holds it. It changes nothing itself;
// mensajeConcurrencia() shows the text and stops the run.
std::string textoConcurrencia(fb::Attachment& db, const std::string& sentencia,
                              const std::string& mensajeError) {
    const std::string s = mayusculas(sentencia);
    // Finds the name in the upper-case copy but cuts it from the original; both have the same
    // length, so the offsets agree. For "CREATE TRIGGER TR_A FOR X" the keyword is at 7, the
    // search starts at 14 and the name is found at 15 to 18. Procedure names may also end at "(",
    // since the parameter list can follow without a blank.
    const auto nombreTras = [&](size_t pos, bool parentesis) {
        size_t b = s.find_first_not_of(" \t\r\n", pos);
        if (b == std::string::npos) return std::string();
        size_t e = s.find_first_of(parentesis ? " \t\r\n(" : " \t\r\n", b);
        return sentencia.substr(b, e == std::string::npos ? std::string::npos : e - b);
    };
    std::string msg;
    std::string pronombre = "la";
    if (auto p = s.find("PROCEDURE"); p != std::string::npos) {
        msg = "No fue posible actualizar el procedimiento " + nombreTras(p + 9, true);
        pronombre = "lo";
    } else if (auto t = s.find("TRIGGER"); t != std::string::npos) {
        msg = "No fue posible actualizar el trigger " + nombreTras(t + 7, false);
        pronombre = "lo";
    } else if (auto b = s.find("TABLE"); b != std::string::npos) {
        msg = "No fue posible actualizar la tabla " + nombreTras(b + 5, false);
    } else {
        msg = "No fue posible actualizar la base de datos";
    }
    msg += "\nPorque otros usuarios " + pronombre + " están usando\n";
    msg += "Cierre todos los sistemas y vuelva a intentar.";

    // Who holds the database: the owner of the conflicting transaction when
    // the engine names it, else every other user attachment.
    std::string filas;
    // The lookup uses a transaction of its own. Firebird freezes the monitoring tables at their
    // first read in a transaction, so a new one gets the current sessions.
    try {
        Transaction tr(db, fb::TransactionOptions::read());
        std::string encabezado;
        std::unique_ptr<Statement> q;
        const std::string m = mayusculas(mensajeError);
        const auto pos = m.find("CONCURRENT TRANSACTION");
        if (pos != std::string::npos) {
            encabezado = "Bloqueo detectado: ";
            // In "concurrent transaction number is 123" the digits start 33 characters after the
            // start of the phrase. A message that ends earlier gives an empty number instead of an
            // out-of-range substr().
            const std::string numero =
                mensajeError.size() > pos + 33 ? mensajeError.substr(pos + 33) : std::string();
            q = std::make_unique<Statement>(
                tr,
                "select distinct a.mon$user, a.mon$remote_process from mon$attachments a"
                " join mon$transactions t on t.mon$attachment_id = a.mon$attachment_id"
                " where t.mon$transaction_id = :t");
            q->set("t", static_cast<int64_t>(helpers::ValEntero(numero)));
        } else {
            encabezado = "Usuarios conectados: ";
            q = std::make_unique<Statement>(
                tr,
                "select a.mon$user, a.mon$remote_process from mon$attachments a"
                " where a.mon$attachment_id <> current_connection and a.mon$system_flag = 0");
        }
        bool alguna = false;
        while (q->fetch()) {
            // The heading is added with the first row, so a query without rows leaves the message
            // as it is.
            if (!alguna) filas += "\n\n" + encabezado;
            alguna = true;
            const std::string usuario = recorta(q->field(0).asString());
            const std::string proceso = recorta(q->field(1).asString());
            if (proceso.empty()) continue;
            // The heading ends in a blank, so a blank at the end means no session has been listed
            // yet and a line break is enough; later entries get a dashed line. Testing the text
            // rather than the row count also works when the first rows were skipped for having no
            // process name.
            if (filas.back() != ' ')
                filas += std::string(24, '-') + "\n";
            else
                filas += "\n";
            filas += "Usuario: " + usuario + "\nSistema: " + nombreArchivo(proceso) + "\n";
        }
        // The statement belongs to tr, so it is released before the transaction ends.
        q.reset();
        tr.rollback();
    } catch (const Error&) {
        // The listing only helps the user; the message stands without it.
    }
    return msg + filas;
}

TPreparacionDB::TPreparacionDB(fb::Attachment& db, std::string passwordReplicacion, Interaccion io)
    : db_(db), passwordReplicacion_(std::move(passwordReplicacion)), io_(std::move(io)) {}

void TPreparacionDB::log(const std::string& texto) {
    if (io_.log) io_.log(texto);
}

void TPreparacionDB::registraOmitido(std::string_view paso, const std::string& sentencia,
                                     const Error& e, bool esperado) {
    resultado_.omitidos.push_back(
        {std::string(paso), primeraLinea(sentencia), e.code(), e.message(), esperado});
}

// Besides reporting, this clears Continua, so a conflict met by any step that calls it keeps the
// database from being marked. caja chooses whether a message box appears in addition to the log.
void TPreparacionDB::mensajeConcurrencia(const std::string& sentencia, const Error& e, bool caja) {
    const std::string texto = textoConcurrencia(db_, sentencia, e.message());
    Continua = false;
    log(texto);
    if (caja && io_.avisa) io_.avisa("Error de concurrencia", texto, true);
}

// Handles one failed script statement for corre(). Returning true lets the runner go on with the
// next statement, false stops the script. A lock conflict always stops it; another unexpected
// error stops it only when detiene is set and is otherwise logged and passed over.
bool TPreparacionDB::onScriptError(std::string_view paso, const std::string& sentencia,
                                   const Error& e, bool detiene) {
    if (esBloqueo(e)) {
        registraOmitido(paso, sentencia, e, false);
        mensajeConcurrencia(mayusculas(primeraLinea(sentencia)), e, true);
        return false;
    }
    const bool esperado = errorEsperado(e, sentencia);
    registraOmitido(paso, sentencia, e, esperado);
    // Objects that already exist are the normal case of a repeated run; any
    // other failure is shown so that it does not go unnoticed.
    if (!esperado) log("  <> " + primeraLinea(sentencia) + ": " + e.message());
    if (!esperado && detiene) {
        // A procedure or grant that is not in place would leave the client
        // running against a half-prepared database: no mark, and the log
        // says which statement failed.
        Continua = false;
        return false;
    }
    return true;
}

// Returns false only when the script was stopped; statements that failed and were skipped still
// count as a finished script. Steps that ignore the result lose nothing, because a lock conflict
// has already cleared Continua on the way.
bool TPreparacionDB::corre(std::string_view paso, const std::string& script, bool detiene) {
    fb::ScriptRunner runner(db_);
    runner.onError([&](const fb::ScriptError& err) {
        return onScriptError(paso, err.text, err.error, detiene);
    });
    const fb::ScriptResult r = runner.run(script);
    return !r.stopped;
}

// Goes through checks, consent, the run and the mark. Each early return leaves the text that was
// shown in rechazo and confirmada unset, so a caller can tell a refusal from a run that failed.
ResultadoPreparacion TPreparacionDB::ejecuta() {
    resultado_ = {};
    {
        Transaction tr(db_, fb::TransactionOptions::read());
        if (existeTabla(tr, "EXP_REGISTRO")) {
            std::optional<std::string> servidor, marca;
            try {
                servidor = leeRegistroRaiz(tr, "Server_DB");
                marca = leeRegistroRaiz(tr, "Cliente_DB");
            } catch (const Error&) {
                // Unreadable settings do not stop the preparation.
            }
            // A caller that supplies no confirma callback is taken to answer no, here and at the
            // next question.
            if (servidor && !servidor->empty()) {
                const std::string texto =
                    "La empresa ya está configurada como Servidor Vorlat, no debería mezclar "
                    "Servidor y Cliente en la misma base de datos.\r\r¿Desea continuar?";
                if (!io_.confirma ||
                    !io_.confirma(Pregunta::MezclaServidor, "Actualizar base de datos", texto)) {
                    resultado_.rechazo = texto;
                    return resultado_;
                }
            }
            // The versions are compared as text, character by character. That follows their
            // numeric order only while they have the same length: "9" ranks above "10".
            if (marca && *marca > kVersionDB) {
                const std::string texto =
                    "La base de datos no es compatible, es necesario actualizar la versión del "
                    "sistema";
                if (io_.avisa) io_.avisa("Aviso del sistema", texto, false);
                resultado_.rechazo = texto;
                return resultado_;
            }
        }
        tr.rollback();
    }
    const std::string pregunta = "¿Desea actualizar la base de datos para usar Vorlat Cliente?";
    if (!io_.confirma ||
        !io_.confirma(Pregunta::Actualizar, "Actualizar la base de datos", pregunta)) {
        resultado_.rechazo = pregunta;
        return resultado_;
    }
    resultado_.confirmada = true;
    preparacion();
    if (!Continua) {
        // Whatever stopped the run, the operator must not take it for done.
        log("");
        log("<> La base de datos no se marcó como preparada: corrija lo indicado y ejecute de "
            "nuevo la preparación");
    }
    if (Continua) {
        try {
            Transaction tr(db_);
            escribeRegistroRaiz(tr, "Cliente_DB", std::string(kVersionDB));
            tr.commit();
            // Set after the commit, so that actualizado is not reported for a mark that did not
            // reach the database.
            resultado_.actualizado = true;
        } catch (const Error& e) {
            log(e.message());
            log("<> La base de datos no se marcó como preparada: corrija lo indicado y ejecute de "
                "nuevo la preparación");
            // preparacion() has already copied a true Continua into the result, so both have to be
            // corrected here.
            Continua = false;
            resultado_.continua = false;
            return resultado_;
        }
        if (io_.avisa)
            io_.avisa("Aviso del sistema",
                      "Recuerde reiniciar las sesiones de Microsip y Maestranza que estén activas "
                      "para que este cambio tome efecto",
                      false);
    }
    return resultado_;
}

// Continua is reset here, which lets the same object run again. Whatever way pasos() ends, by
// return or by Error, its final value is copied into the result.
bool TPreparacionDB::preparacion() {
    log("Inicia");
    Continua = true;
    try {
        pasos();
    } catch (const Error& e) {
        // A failure outside the statements that each step handles (the
        // connection broke, a catalogue query failed) ends the run.
        log(e.message());
        Continua = false;
    }
    resultado_.continua = Continua;
    return Continua;
}

// The order follows from what the steps need. Tables come before the branch updates that read
// them, and the required scripts and guards come before the triggers. The early returns apply up
// to the ERP guards; from there on the later steps test Continua one by one.
void TPreparacionDB::pasos() {
    try {
        log(" - Creando las tablas.");
        corre("tablas", textoScript(Script::Tablas));
        log("   Listo");

        {
            Transaction tr(db_);
            // A missing TIPO column identifies a branch table from before the types existed. The
            // test matters because actualizaSucursales() sets every branch to 'N' first; doing
            // that on each run would wipe the types already assigned.
            const bool sinTipo = !existeColumna(tr, "EXP_SYNC_SUCURSALES", "TIPO");
            tr.rollback();
            if (sinTipo) {
                log(" - Actualizando las sucursales.");
                actualizaSucursales();
                log("   Listo");
            }
        }
        log(" - Actualizando la sucursal principal.");
        sucursalPrincipal();
        log("   Listo");

        log(" - Creando los índices.");
        corre("indices", textoScript(Script::Indices));
        log("   Listo");
    } catch (const Error& e) {
        // Steps before the procedures only log their failure.
        log(e.message());
    }

    if (Continua) {
        log(" - Actualizando los procedimientos.");
        try {
            // The last argument makes any unexpected failure stop the script, since the client
            // cannot work with a missing procedure.
            if (!corre("procedimientos", textoScript(Script::Procs), true)) Continua = false;
        } catch (const Error& e) {
            if (esBloqueo(e)) {
                log("No fue posible actualizar la base de datos porque hay usuarios conectados.");
                log("Cierre todas las sesiones abiertas de Microsip y Maestranza e intente de "
                    "nuevo.");
            } else {
                log(e.message());
            }
            Continua = false;
        }
        if (!Continua) return;
        log("   Listo");
    }
    // A lock conflict in an earlier script already failed the run; changing
    // the ERP's objects after it would only leave a half-done upgrade.
    if (!Continua) return;

    log(" - Actualizando los triggers de Microsip.");
    if (!parchaMicrosip()) {
        Continua = false;
        return;
    }
    log("   Listo");

    try {
        if (!corre("permisos", textoScript(Script::Permisos), true)) Continua = false;
    } catch (const Error& e) {
        log(e.message());
        Continua = false;
    }
    if (Continua) permisosGeneradores();

    // This runs even if the grants failed, and so does the seed data further down. Only the
    // generator grants, the repairs and the user step depend on Continua, and a cleared Continua
    // still keeps the mark from being written.
    instalaTriggers();
    log(" - Se crearon los triggers.");

    if (Continua) reparaciones();

    try {
        // A lock conflict in this script clears Continua through onScriptError(), which is why it
        // is tested again below.
        corre("datos", textoScript(Script::Datos));
    } catch (const Error& e) {
        log(e.message());
    }

    if (Continua) {
        log(" - Se insertaron los datos.");
        // A failure here leaves Continua alone: the database is still marked as prepared, and
        // usuarioCreado tells the window to offer the separate user dialog.
        creaUsuario();
        log("");
        log("* Terminado *");
    }
}

void TPreparacionDB::actualizaSucursales() {
    {
        Transaction tr(db_);
        // Each column is added and committed by itself, so one that already exists does not undo
        // the others. Firebird also needs the change committed before the update below can use the
        // new column.
        for (const char* c :
             {"TIPO char(1)", "msp_version varchar(20)", "autorizacion varchar(100)"}) {
            const std::string sentencia = std::string("ALTER TABLE EXP_SYNC_SUCURSALES ADD ") + c;
            try {
                tr.execute(sentencia);
                tr.commit();
            } catch (const Error& e) {
                if (tr.active()) tr.rollback();
                registraOmitido("sucursales", c, e, errorEsperado(e, sentencia));
            }
        }
    }
    // Every branch starts as 'N', then those marked as local become 'L'; branch 3 is looked up
    // under the name '_Sucursal_3'. Both updates share one transaction, so no half-typed table
    // remains. The 'P' mark is added afterwards by sucursalPrincipal().
    Transaction tr(db_);
    tr.execute("update exp_sync_sucursales set tipo = 'N'");
    // Branches kept in this same database were marked in the settings tree
    // as Inventarios/Traspasos/_Sucursal_<id>/"Sucursal local" = 'S'.
    tr.execute(
        "update exp_sync_sucursales s set s.tipo = 'L' where exists ("
        " select 1 from exp_registro inv"
        " join exp_registro tra on tra.padre_id = inv.registro_id and tra.nombre = 'Traspasos'"
        " join exp_registro suc on suc.padre_id = tra.registro_id"
        "  and suc.nombre = '_Sucursal_' || s.sucursal_id"
        " join exp_registro v on v.padre_id = suc.registro_id"
        "  and v.nombre = 'Sucursal local' and v.valor = 'S'"
        " where inv.padre_id = 0 and inv.nombre = 'Inventarios')");
    tr.commit();
}

// Makes the type 'P' agree with the branch number stored in the root setting "Sucursal". It runs
// on each preparation and changes nothing when the right branch alone already has the mark.
void TPreparacionDB::sucursalPrincipal() {
    Transaction tr(db_);
    int propia = 0;
    try {
        if (auto v = leeRegistroRaiz(tr, "Sucursal")) {
            const std::string t = recorta(*v);
            // Text with anything but digits and minus signs counts as no number: "12a" gives 0,
            // the same as a missing setting, rather than branch 12.
            const bool numero = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
            });
            propia = numero ? helpers::ValEntero(t) : 0;
        }
    } catch (const Error&) {
        propia = 0;
    }
    // An aggregate query always returns one row, so the fetch needs no test. With a count of 0 the
    // minimum is null, but then the first case below decides without looking at it.
    Statement q(tr, "select count(*), min(sucursal_id) from exp_sync_sucursales where tipo = 'P'");
    q.fetch();
    const int64_t cuantas = q.field(0).asInt64();
    const int64_t menor = q.field(1).asInt64();
    q.close();
    const auto marcaPropia = [&] {
        Statement u(tr, "update exp_sync_sucursales set tipo = 'P' where sucursal_id = :s");
        u.set("s", static_cast<int64_t>(propia));
        u.execute();
    };
    // Without a branch number of its own (not configured yet) the database
    // cannot tell which branch is principal: the marks stay as they are
    // rather than losing the one that exists.
    if (propia == 0) {
        tr.commit();
        return;
    }
    // Suppose this database is branch 3. With no 'P' it is simply marked; with 'P' on 3 alone
    // nothing happens; with 'P' on 5, or on both 3 and 5, the marks are cleared and 3 is set. When
    // the count is 1, the minimum is that single marked branch.
    if (cuantas == 0) {
        marcaPropia();
    } else if (cuantas > 1 || menor != propia) {
        tr.execute("update exp_sync_sucursales set tipo = 'N' where tipo = 'P'");
        marcaPropia();
    }
    tr.commit();
}

// Applies the guards one at a time, each in its own transaction. Two entries for the same trigger
// need this: the second reads the source the first has already committed. A false result stops the
// run, but guards committed before it stay, and the next run recognises them and moves on.
bool TPreparacionDB::parchaMicrosip() {
    for (const Parche& p : parchesMicrosip()) {
        Transaction tr(db_);
        std::string fuente;
        std::string tabla;
        int tipo = 0, posicion = 0;
        bool inactivo = false;
        bool existe = false;
        if (p.procedimiento) {
            Statement q(tr,
                        "select rdb$procedure_source from rdb$procedures"
                        " where rdb$procedure_name = :n");
            q.set("n", std::string(p.objeto));
            if (q.fetch()) {
                existe = true;
                fuente = q.field(0).asString();
            }
        } else {
            Statement q(tr,
                        "select rdb$trigger_source, rdb$relation_name, rdb$trigger_type,"
                        " rdb$trigger_sequence, rdb$trigger_inactive from rdb$triggers"
                        " where rdb$trigger_name = :n");
            q.set("n", std::string(p.objeto));
            if (q.fetch()) {
                existe = true;
                fuente = q.field(0).asString();
                tabla = recorta(q.field(1).asString());
                tipo = q.field(2).asInt();
                posicion = q.field(3).asInt();
                // Kept so that the trigger can be recreated in the state it had; inserting a guard
                // must not switch on a trigger that was off.
                inactivo = q.field(4).asInt() == 1;
            }
        }

        bool anclaVista = false;
        const std::optional<std::string> fuenteNueva = parchaFuente(fuente, p, anclaVista);
        // A missing object or anchor means this ERP differs from the one the
        // guards were written for: the replication user would run into the
        // unguarded code, so the run stops here instead of passing silently.
        if (!existe || !anclaVista) {
            log(std::string("[") + p.objeto + "]\n" +
                (existe ? std::string("No se encontró el texto \"") + p.ancla + "\""
                        : std::string("No existe en la base de datos")));
            tr.rollback();
            return false;
        }
        // The anchor was seen but needs no guard, so the object is left alone and no lock on it is
        // needed.
        if (!fuenteNueva) {
            tr.rollback();
            continue;
        }
        std::string sql;
        try {
            if (p.procedimiento) {
                // The catalogue stores a procedure's source without its header, so the parameter
                // lists are put together again from the parameter tables. Sorting by type and
                // number keeps the order in which callers pass and receive them.
                Statement q(tr,
                            "select trim(pp.rdb$parameter_name), pp.rdb$parameter_type,"
                            " f.rdb$field_type, f.rdb$field_length, f.rdb$character_length,"
                            " f.rdb$field_precision, f.rdb$field_scale, f.rdb$field_sub_type,"
                            " f.rdb$segment_length"
                            " from rdb$procedure_parameters pp"
                            " join rdb$fields f on f.rdb$field_name = pp.rdb$field_source"
                            " where pp.rdb$procedure_name = :n"
                            " order by pp.rdb$parameter_type, pp.rdb$parameter_number");
                q.set("n", std::string(p.objeto));
                std::vector<std::string> entradas, salidas;
                while (q.fetch()) {
                    const int ft = q.field(2).asInt();
                    const bool texto = ft == 14 || ft == 37 || ft == 40;
                    // Text lengths are taken in characters, because rdb$field_length counts bytes:
                    // ten UTF8 characters are stored as 40. The byte length only stands in when no
                    // character length is recorded. Other types use their precision.
                    const int longitud =
                        texto ? (q.field(4).isNull() ? q.field(3).asInt() : q.field(4).asInt())
                              : q.field(5).asInt();
                    std::string linea = helpers::NombreTipoFB(
                        "  " + q.field(0).asString(), ft, longitud, q.field(8).asInt(),
                        q.field(7).asInt(), q.field(6).asInt());
                    (q.field(1).asInt() == 0 ? entradas : salidas).push_back(linea);
                }
                const auto junta = [](const std::vector<std::string>& v) {
                    std::string s;
                    for (size_t i = 0; i < v.size(); ++i) s += (i ? ",\n" : "") + v[i];
                    return s;
                };
                sql = std::string("create or alter procedure ") + p.objeto;
                // The parentheses are left out when there are no input parameters, and the returns
                // clause when there are no output ones.
                sql += entradas.empty() ? "\n" : "(\n" + junta(entradas) + ")\n";
                if (!salidas.empty()) sql += "returns (\n" + junta(salidas) + ")\n";
                // Firebird's stored procedure source starts after the AS, so it is added here; a
                // trigger's stored source already contains it, and the other branch adds none.
                sql += "as\n" + *fuenteNueva;
            } else {
                sql = std::string("create or alter trigger ") + p.objeto + " for " + tabla + "\n";
                sql += inactivo ? "inactive " : "active ";
                // A trigger of type 5 at position 0 gets the line "active before delete position
                // 0".
                sql += textoEvento(tipo) + std::to_string(posicion) + "\n";
                sql += *fuenteNueva;
            }
            tr.execute(sql);
            tr.commit();
        } catch (const Error& e) {
            if (tr.active()) tr.rollback();
            // A refused metadata update names the object in use or the lock.
            const bool enUso = esBloqueo(e) || (e.is(fb::ErrorKind::MetadataUpdate) &&
                                                e.is(fb::ErrorKind::ObjectInUse));
            if (enUso) {
                // The short text "TRIGGER name" is enough for textoConcurrencia() to find the kind
                // and the name. It only goes to the log, without a message box.
                mensajeConcurrencia(
                    std::string(p.procedimiento ? "PROCEDURE " : "TRIGGER ") + p.objeto, e, false);
            } else {
                log(std::string("[") + p.objeto + "]\n" + e.message());
            }
            registraOmitido("parches", sql, e, false);
            return false;
        }
    }
    return true;
}

// Grants all generators in one transaction: if one grant fails, none of them stays. The failure is
// recorded among the skipped statements, but Continua is not touched.
void TPreparacionDB::permisosGeneradores() {
    Transaction tr(db_);
    try {
        std::vector<std::string> nombres;
        {
            Statement q(tr,
                        "select trim(rdb$generator_name) from rdb$generators"
                        " where rdb$generator_name starting with 'GEN'"
                        " and rdb$system_flag is distinct from 1");
            while (q.fetch()) nombres.push_back(q.field(0).asString());
        }
        for (const std::string& n : nombres) {
            // The name is quoted to keep its exact spelling, and a quote inside it is doubled:
            // A\"B would otherwise end early, so it becomes \"A\"\"B\".
            std::string citado = "\"";
            for (char c : n) {
                citado += c;
                if (c == '"') citado += '"';
            }
            citado += "\"";
            tr.execute("grant usage on sequence " + citado + " to usuario_microsip");
        }
        tr.commit();
        log(" - Se dieron permisos.");
    } catch (const Error& e) {
        if (tr.active()) tr.rollback();
        registraOmitido("permisos", "grant usage on sequence", e, false);
    }
}

void TPreparacionDB::instalaTriggers() {
    // A table counts as switched on when it has at least one active trigger whose name starts with
    // TR_S. This must be read before the script replaces those triggers, or the user's choice
    // would be lost. On a database without such triggers the set is empty.
    std::set<std::string> activas;
    {
        Transaction tr(db_);
        Statement q(tr,
                    "select distinct trim(rdb$relation_name) from rdb$triggers"
                    " where rdb$trigger_name starting with 'TR_S'"
                    " and coalesce(rdb$trigger_inactive, 0) = 0"
                    " and rdb$relation_name is not null");
        while (q.fetch()) activas.insert(q.field(0).asString());
        q.close();
        tr.rollback();
    }
    const std::string& script = textoScript(Script::Triggers);
    Transaction tr(db_);
    size_t inicio = 0;
    // The script is cut at each '^'. Pieces without CREATE, such as terminator lines, are passed
    // over, and a last piece without a closing '^' is still taken.
    while (inicio < script.size()) {
        size_t fin = script.find('^', inicio);
        if (fin == std::string::npos) fin = script.size();
        std::string pieza = script.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (pieza.find("CREATE") == std::string::npos) continue;

        // Takes whichever spelling, "TR_" or "tr_", comes first in the piece, since that is the
        // trigger's own name and a later one may belong to the body.
        size_t t = pieza.find("TR_");
        const size_t t2 = pieza.find("tr_");
        if (t == std::string::npos || (t2 != std::string::npos && t2 < t)) t = t2;
        if (t == std::string::npos) continue;
        const size_t blanco = pieza.find(' ', t);
        const std::string nombre = pieza.substr(t, blanco - t);
        std::string tabla;
        // The table name starts five characters after the blank that ends the trigger name, the
        // length of " FOR ". In "TR_S_A FOR CLIENTES" the blank is at 6, so the name starts at 11.
        if (blanco != std::string::npos && blanco + 5 < pieza.size()) {
            const size_t finTabla = pieza.find_first_of("\n ", blanco + 5);
            tabla = mayusculas(pieza.substr(blanco + 5, finTabla == std::string::npos
                                                            ? std::string::npos
                                                            : finTabla - blanco - 5));
            // With Windows line ends the name would keep a carriage return and never match an
            // entry in activas.
            if (!tabla.empty() && tabla.back() == '\r') tabla.pop_back();
        }
        // A table the user has not switched on gets its triggers inactive.
        if (!activas.count(tabla)) {
            // Putting "IN" in front of the word turns "ACTIVE " into "INACTIVE ". The lower-case
            // form becomes "INactive ", which the engine accepts because keywords ignore case.
            size_t a = pieza.find("ACTIVE ");
            if (a == std::string::npos) a = pieza.find("active ");
            if (a != std::string::npos) pieza.insert(a, "IN");
        }
        // Each trigger is committed by itself, so one failure does not undo the others. A lock
        // conflict ends the step and clears Continua, a table this ERP lacks is noted as expected,
        // and any other error is logged while the loop continues.
        try {
            tr.execute(pieza);
            tr.commit();
        } catch (const Error& e) {
            if (tr.active()) tr.rollback();
            if (esBloqueo(e)) {
                registraOmitido("triggers", pieza, e, false);
                mensajeConcurrencia(mayusculas(primeraLinea(pieza)), e, true);
                return;
            }
            if (contieneSinMayusculas(e.message(), "table unknown")) {
                // This ERP version has no such table.
                registraOmitido("triggers", pieza, e, true);
                continue;
            }
            registraOmitido("triggers", pieza, e, false);
            log("  <> " + nombre + " (" + std::to_string(e.code()) + ")\n" + e.message());
        }
    }
}

// Gives log rows without an order number the next generator values, in the order of their ids:
// rows 5, 8 and 9 get three increasing numbers. With soloNulos false, rows holding 0 are numbered
// as well and the empty maxima are filled.
void TPreparacionDB::reparaOrden(bool soloNulos) {
    Transaction tr(db_);
    tr.execute(std::string("execute block as declare variable v integer; begin"
                           " for select exp_sync_id from exp_sync_id where vorlat_orden is null") +
               (soloNulos ? "" : " or vorlat_orden = 0") +
               " order by exp_sync_id into :v do"
               " update exp_sync_id set vorlat_orden = gen_id(gen_kr_sync_orden, 1)"
               " where exp_sync_id = :v; end");
    // Must follow the numbering above, because it reads the new values: for each table it takes
    // the highest order among the rows up to max_cons, or 0 when there are none. The shared commit
    // keeps both changes together.
    if (!soloNulos) {
        tr.execute(
            "update exp_sync_tmax t set t.max_vorlat = coalesce((select max(i.vorlat_orden)"
            " from exp_sync_id i where i.tabla_id = t.tabla_id"
            " and i.exp_sync_id <= t.max_cons), 0)"
            " where t.max_vorlat is null");
    }
    tr.commit();
}

// The two repairs are independent; each one logs its failure and leaves Continua as it is, so
// neither stops the preparation.
void TPreparacionDB::reparaciones() {
    try {
        reparaOrden(false);
    } catch (const Error& e) {
        log("Fix 2:\n" + e.message());
    }
    Transaction tr(db_);
    try {
        // Removes the lowest id of every repeated key: of 4 and 9 it keeps 9. One pass takes one
        // row per group, so a key stored three times still has two rows afterwards.
        Statement d(tr,
                    "delete from datos_adicionales where datos_adicionales_id in ("
                    " select min(datos_adicionales_id) from datos_adicionales"
                    " group by nom_tabla, elem_id, tipo_reg having count(*) > 1)");
        d.execute();
        // Runs only after rows were really deleted, and in the same transaction, so a rollback
        // restores both.
        if (d.rowsAffected() > 0) tr.execute("delete from exp_sync_id where tabla_id = 63");
        tr.commit();
    } catch (const Error& e) {
        if (tr.active()) tr.rollback();
        log("Fix 2:\n" + e.message());
    }
}

// Returns whether the account existed beforehand, which only changes the wording of the callers'
// messages. That is read once before any attempt, so a retry after a half-finished one still
// reports it correctly. Failures reach the caller as exceptions.
bool creaUsuarioVorlat(fb::Attachment& admin, const std::string& password) {
    bool existia = false;
    {
        Transaction tr(admin, fb::TransactionOptions::read());
        Statement q(tr, "select 1 from sec$users where sec$user_name = 'EXP_SYNC_USER'");
        existia = q.fetch();
        q.close();
        tr.rollback();
    }
    if (password.empty()) throw Error("No se configuró la contraseña del usuario de replicación");
    // The security database is shared by every database of the server;
    // another session changing users at the same moment is waited out.
    for (int intento = 1;; ++intento) {
        try {
            fb::createOrAlterUser(admin, "EXP_SYNC_USER", password);
            // The replication account connects with the ERP's role.
            fb::grantRole(admin, "USUARIO_MICROSIP", "EXP_SYNC_USER");
            return existia;
        } catch (const Error& e) {
            // Only a lock conflict is worth another try; other errors leave at once. The waits are
            // 200, 400, 600 and 800 ms, so the fifth failure is passed on after two seconds of
            // waiting. Repeating both calls does no harm to an account that the first call already
            // created.
            if (e.kind() != fb::ErrorKind::LockConflict || intento == 5) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * intento));
        }
    }
}

void TPreparacionDB::creaUsuario() {
    try {
        const bool existia = creaUsuarioVorlat(db_, passwordReplicacion_);
        log(existia ? " - Se actualizó el usuario de Vorlat" : " - Se creó el usuario de Vorlat");
        resultado_.usuarioCreado = true;
    } catch (const Error& e) {
        log("Error al crear el usuario de Vorlat:\n" + e.message());
    }
}

// Checks readiness without changing anything. The tests go from cheap to detailed and the first
// that fails sets mensaje and returns, so lista becomes true only at the very end.
EstadoDB VerificaDB(fb::Attachment& db) {
    EstadoDB estado;
    Transaction tr(db, fb::TransactionOptions::read());
    if (!existeTabla(tr, "EXP_REGISTRO")) {
        estado.mensaje = "Es necesario actualizar la base de datos";
        return estado;
    }
    std::string marca = "0";
    try {
        // A database without the mark, or one whose mark cannot be read, is treated as version
        // "0".
        marca = leeRegistroRaiz(tr, "Cliente_DB").value_or("0");
    } catch (const Error&) {
        marca = "0";
    }
    estado.marca = marca;
    // The mark must match exactly. An older database and a newer one are both refused; only the
    // advice differs, updating the database or updating the system.
    if (marca != kVersionDB) {
        estado.mensaje =
            marca > kVersionDB
                ? "La base de datos no es compatible, es necesario actualizar el sistema"
                : "Es necesario actualizar la base de datos para continuar";
        return estado;
    }
    // Without the commit trigger the log rows would never get their order
    // number and nothing would be sent.
    Statement q(tr,
                "select 1 from rdb$triggers where rdb$trigger_name = 'TR_KR_SYNC_ORDEN'"
                " and coalesce(rdb$trigger_inactive, 0) = 0");
    if (!q.fetch()) {
        estado.mensaje =
            "Falta el trigger de orden de la replicación, es necesario actualizar "
            "la base de datos";
        return estado;
    }
    q.close();
    // Every procedure of the install script, as a procedure: a table or a
    // view left under one of their names would be read without an error.
    Statement p(tr, "select 1 from rdb$procedures where rdb$procedure_name = :p");
    // One statement is executed again for each name, so its cursor is closed before the next
    // round. The first missing procedure ends the check and is named in the message.
    for (const std::string& nombre : procedimientosInstalados()) {
        p.set("p", nombre);
        p.execute();
        const bool existe = !p.eof();
        p.close();
        if (!existe) {
            estado.mensaje = "Falta el procedimiento " + nombre +
                             ", es necesario actualizar la base de datos";
            return estado;
        }
    }
    estado.lista = true;
    return estado;
}

}  // namespace vorlat::setup
