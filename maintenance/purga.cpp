/*
 * Trims the replication log and its error history in one transaction, then deletes old .log files.
 * DepuraCola drives it: it connects, opens a run record, calls purgaRegistros, closes the record
 * with the outcome, and only then logs the counts and moves on to the files. A database failure
 * returns before any file is touched. ResultadoPurga carries the day limits read from the registry
 * to the messages and the file step. The SQL conditions come from shared helpers, so what is
 * counted, marked and deleted is chosen by the same rules.
 */
#include "maintenance/purga.h"

#include "engine/estado_sync.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>

#include "platform/fb/error.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/os/paths.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/texto.h"
#include "shell/settings/nombre_registro.h"

namespace vorlat::maintenance {
namespace {

// Unsent rows are kept at most this long, whatever the setting says.
constexpr int kDiasSinEnviar = 90;

// Plain tables are 1 to 990; the families and special sets the send cycle
// serves come from the table of families.
std::string condicionSeEnvia() {
    // The outer parentheses in both results matter, since callers put NOT and AND around this
    // text. The case with no families needs its own form because an empty IN () is not valid SQL.
    std::string ids;
    for (const auto& f : familias::familias())
        if (f.purgaTrasEnvio) ids += (ids.empty() ? "" : ",") + std::to_string(f.id);
    if (ids.empty()) return "(X.TABLA_ID BETWEEN 1 AND 990)";
    return "(X.TABLA_ID BETWEEN 1 AND 990 OR X.TABLA_ID IN (" + ids + "))";
}

// At or below the table's send mark for the branch (:SUC; null: no mark).
constexpr const char* kEnviado =
    "(X.VORLAT_ORDEN > 0 AND X.VORLAT_ORDEN <= COALESCE((SELECT M.MAX_VORLAT FROM EXP_SYNC_TMAX M"
    " WHERE M.SUCURSAL_ID = :SUC AND M.TABLA_ID = X.TABLA_ID), 0))";

// CURRENT_DATE has no time of day, so the cut falls at midnight: with 30 days on 31 March, rows
// dated before 1 March qualify.
std::string antesDe(int dias) {
    return "X.F_SYNC < CURRENT_DATE - " + std::to_string(dias);
}

// What goes: older than the limit and sent, or of a table never sent, or
// unsent past the longest wait.
std::string condicionBorrado(int dias) {
    // The age limit applies to every branch of the OR. With a limit of 30 days, a sent row goes at
    // 31 days, an unsent one of 45 days stays, and an unsent one of 91 days goes. A limit above 90
    // makes the last branch true for whatever passes the first test.
    return antesDe(dias) + " AND (NOT " + condicionSeEnvia() + " OR " + kEnviado + " OR " +
           antesDe(kDiasSinEnviar) + ")";
}

bool contieneSinMayusculas(std::string_view texto, std::string_view buscado) {
    return std::search(texto.begin(), texto.end(), buscado.begin(), buscado.end(),
                       [](char a, char b) {
                           // The cast to unsigned char is required: std::tolower is undefined for
                           // the negative values a plain char can take with accented letters.
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       }) != texto.end();
}

std::optional<int> entero(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    const std::string s = helpers::QuitaEspacios(*v);
    // Nine digits at most keep std::stoi within an int (999999999 fits), and the digit test
    // rejects signs, so neither can make it throw.
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(s);
}

void purgaRegistros(fb::Attachment& db, ResultadoPurga& r) {
    // One snapshot for the counts, the mark of what went and the delete.
    fb::Transaction tr(db, {fb::Isolation::Concurrency, false, false, false});
    // Both limits are kept in the result because DepuraCola needs them after this transaction
    // ends, one for its messages and one for the log files.
    r.diasCola = settings::diasDepuracion(
        settings::leeSinCrear(tr, settings::clave::kDiasColaReplicacion.clave),
        settings::clave::kDiasColaReplicacion);
    r.diasLogs = settings::diasDepuracion(
        settings::leeSinCrear(tr, settings::clave::kDiasLogs.clave), settings::clave::kDiasLogs);
    const std::optional<int> sucursal =
        entero(settings::leeSinCrear(tr, settings::clave::kSucursal));
    // Each statement using kEnviado must have :SUC bound. A null branch matches no mark, COALESCE
    // gives 0, and no order is both above 0 and at most 0, so nothing counts as sent and rows of
    // sent tables wait out the 90 days.
    auto ponSucursal = [&](fb::Statement& q) {
        if (sucursal)
            q.set("SUC", *sucursal);
        else
            q.setNull("SUC");
    };

    {
        // Must run before the delete, which removes the expired rows counted here. With a limit of
        // 30 days, an unsent row of 45 days adds to the third column (kept) and one of 100 days to
        // the fourth (expired).
        fb::Statement q(
            tr,
            "SELECT X.TABLA_ID, MAX(T.NOMBRE),\r\n"
            "  SUM(IIF(" +
                antesDe(kDiasSinEnviar) +
                ", 0, 1)),\r\n"
                "  SUM(IIF(" +
                antesDe(kDiasSinEnviar) +
                ", 1, 0))\r\n"
                "FROM EXP_SYNC_ID X LEFT JOIN EXP_SYNC_TABLAS T ON T.ID = X.TABLA_ID\r\n"
                "WHERE " +
                antesDe(r.diasCola) + " AND " + condicionSeEnvia() + " AND NOT " + kEnviado +
                "\r\n"
                "GROUP BY X.TABLA_ID ORDER BY 1",
            "qPendientes");
        q.setTrimFixedChar(true);
        ponSucursal(q);
        for (q.execute(); q.fetch();) {
            ResultadoPurga::Pendientes p;
            p.tabla = q.field(size_t{0}).asInt();
            p.nombre = q.field(size_t{1}).isNull() ? "" : q.field(size_t{1}).asString();
            p.conservados = q.field(size_t{2}).asInt64();
            p.vencidos = q.field(size_t{3}).asInt64();
            r.pendientes.push_back(p);
        }
    }
    // Stays 0 when no row qualifies, as MAX is then null. It has to be read before the delete,
    // while the rows are still there.
    int64_t hasta = 0;
    {
        fb::Statement q(tr, "SELECT MAX(X.VORLAT_ORDEN) FROM EXP_SYNC_ID X WHERE " +
                                condicionBorrado(r.diasCola));
        ponSucursal(q);
        q.execute();
        if (q.fetch() && !q.field(size_t{0}).isNull()) hasta = q.field(size_t{0}).asInt64();
    }
    {
        fb::Statement q(tr, "DELETE FROM EXP_SYNC_ID X WHERE " + condicionBorrado(r.diasCola),
                        "qPurga");
        ponSucursal(q);
        q.execute();
        r.registros = static_cast<int64_t>(q.rowsAffected());
    }
    const std::optional<std::string> anterior =
        settings::leeSinCrear(tr, settings::clave::kColaDepuradaHasta);
    // The stored mark only rises: a run that deletes only rows numbered at or below it leaves it
    // alone.
    if (r.registros > 0 && hasta > helpers::ValEntero(anterior.value_or(""))) {
        fb::Statement q(tr,
                        "UPDATE OR INSERT INTO EXP_REGISTRO (NOMBRE, TIPO, PADRE_ID, VALOR)"
                        " VALUES (:NOMBRE, 'V', 0, :VALOR) MATCHING (NOMBRE, PADRE_ID)");
        q.set("NOMBRE", settings::nombreRegistro(settings::clave::kColaDepuradaHasta.nombre));
        q.set("VALOR", std::to_string(hasta));
        q.execute();
    }
    {
        // The status report's history goes with the log it describes.
        fb::Statement q(tr,
                        "DELETE FROM EXP_SYNC_ERRORES WHERE FECHA < CURRENT_DATE - " +
                            std::to_string(r.diasCola),
                        "qPurgaErrores");
        q.execute();
    }
    // The delete, the raised mark and the trimmed error history take effect together, so the mark
    // cannot claim rows that are still in the log.
    tr.commit();
    r.correcta = true;
}

Timestamp horaLocal(std::filesystem::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const std::time_t tt = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
    // localtime_r fills the caller's own struct, unlike localtime with its shared buffer, which
    // matters because the purge can run on a separate thread.
    localtime_r(&tt, &tm);
    Timestamp ts;
    ts.date = Date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // A tm may carry second 60 for a leap second, so it is held to 59.
    ts.time = Time::fromHms(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59));
    return ts;
}

bool terminaEnLog(const std::filesystem::path& p) {
    const std::string e = p.extension().string();
    // The length check turns the substring search into an exact match: ".LOG" passes, ".log1" does
    // not.
    return e.size() == 4 && contieneSinMayusculas(e, ".log");
}

int purgaArchivos(const std::filesystem::path& carpeta, int dias, const Clock& reloj) {
    Timestamp hoy;
    hoy.date = reloj.localNow().date;  // today at midnight
    int borrados = 0;
    std::error_code ec;
    // The error_code forms do not throw: a missing or unreadable folder ends the loop and gives 0.
    for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin;
         it.increment(ec)) {
        // Errors on a single file go to their own code, so one that cannot be read or removed is
        // skipped and the scan goes on.
        std::error_code e2;
        if (!it->is_regular_file(e2) || !terminaEnLog(it->path())) continue;
        const auto t = it->last_write_time(e2);
        if (e2) continue;
        const double edad = hoy.toDayNumber() - horaLocal(t).toDayNumber();
        // Age runs back from today's midnight. With a limit of 30, a file written 30.5 days before
        // it truncates to 30 and stays, and one of 31 days goes. Files written today have a
        // negative age and stay.
        if (static_cast<long long>(edad) <= dias) continue;  // whole days, truncated
        if (std::filesystem::remove(it->path(), e2) && !e2) ++borrados;
    }
    return borrados;
}

}  // namespace

bool tablaQueSeEnvia(int tabla) {
    // Must agree with condicionSeEnvia, which states the same rule in SQL; a change to the range
    // or the family flag belongs in both.
    if (tabla >= 1 && tabla <= 990) return true;
    const familias::FilaFamilia* f = familias::familia(tabla);
    return f && f->purgaTrasEnvio;
}

std::string conMiles(int64_t n) {
    const bool negativo = n < 0;
    // Adding 1 before negating avoids overflow on the lowest int64_t, whose positive value does
    // not fit the type; the 1 is given back in unsigned arithmetic.
    std::string d = std::to_string(negativo ? -(n + 1) + 1ULL : static_cast<uint64_t>(n));
    std::string r;
    for (std::size_t i = 0; i < d.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with
        // 6 left and one with 3 left, giving 1,234,567.
        if (i > 0 && (d.size() - i) % 3 == 0) r += ',';
        r += d[i];
    }
    return negativo ? "-" + r : r;
}

ResultadoPurga DepuraCola(const OpcionesPurga& op) {
    ResultadoPurga r;
    const FnLog& log = op.log;
    engine::TdataCliente dm;
    if (!conecta(dm, op.conexion, log)) return r;
    r.conectada = true;
    const int64_t corrida = engine::abreCorrida(dm.fbDatabase, engine::kTipoPurga, 0);
    try {
        purgaRegistros(dm.fbDatabase, r);
        engine::cierraCorrida(dm.fbDatabase, corrida, engine::ResultadoCorrida::Correcta,
                              "Registros depurados: " + conMiles(r.registros), 0);
    } catch (const std::exception& e) {
        engine::cierraCorrida(dm.fbDatabase, corrida, engine::ResultadoCorrida::Fallida, e.what(),
                              0);
        r.error = e.what();
        // purgaRegistros fills the result as it goes, so a failure midway can leave counts of
        // deletes that were never committed.
        r.registros = 0;
        r.pendientes.clear();
        // A lock conflict and an update conflict both mean others are
        // using the log.
        const auto* fbe = dynamic_cast<const fb::Error*>(&e);
        if (fbe && fbe->kind() == fb::ErrorKind::LockConflict)
            log("<> No fue posible depurar la cola de replicación porque otros usuarios la están "
                "usando");
        else
            log("<> Error en la depuración de la cola de replicación: " + r.error);
        return r;
    }
    if (r.registros > 0) {
        log("");
        log(r.registros == 1
                ? std::string("Se depuró un registro de la cola de replicación")
                : "Se depuraron " + conMiles(r.registros) + " registros de la cola de replicación");
        log("");
    }
    for (const auto& p : r.pendientes) {
        const std::string tabla =
            helpers::NombreModulo(p.tabla, p.nombre) + " (" + std::to_string(p.tabla) + ")";
        // A table can have both kinds of row, so these are two separate tests and may log two
        // lines.
        if (p.conservados > 0)
            log("<> " + tabla + ": " +
                (p.conservados == 1
                     ? std::string("se conserva un registro sin enviar")
                     : "se conservan " + conMiles(p.conservados) + " registros sin enviar") +
                " de más de " + std::to_string(r.diasCola) + " días");
        if (p.vencidos > 0)
            log("<> " + tabla + ": " +
                (p.vencidos == 1
                     ? std::string("se eliminó un registro sin enviar")
                     : "se eliminaron " + conMiles(p.vencidos) + " registros sin enviar") +
                " de más de " + std::to_string(kDiasSinEnviar) + " días");
    }
    const std::filesystem::path carpeta =
        op.carpetaLogs.empty() ? os::programDir() / "logs" : op.carpetaLogs;
    r.archivos = purgaArchivos(carpeta, r.diasLogs, op.reloj ? *op.reloj : systemClock());
    if (r.archivos > 0) {
        log("");
        log(r.archivos == 1 ? std::string("Se eliminó un archivo log")
                            : "Se eliminaron " + std::to_string(r.archivos) + " archivos log");
        log("");
    }
    return r;
}

// The task owns its options by move, and the ResultadoPurga is dropped, so on this path the
// outcome shows only in the log and the run record.
TPurgeSync::TPurgeSync(OpcionesPurga op, std::function<void()> alTerminar)
    : hilo_(std::make_unique<THiloTarea>([op = std::move(op)] { DepuraCola(op); },
                                         std::move(alTerminar))) {}

}  // namespace vorlat::maintenance
