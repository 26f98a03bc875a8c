/*
 * Reports how replication stands in one company database and grades it. leeEstado drives the work:
 * leeTablas reads run history, capture triggers, marks, pending rows and errors from the database,
 * an optional probe asks whether the server answers, and califica then turns the figures into a
 * level with reasons. califica has to come last, because it judges both the tables and the probe
 * result. textoEstado and jsonEstado render the finished report without touching the database. A
 * failed read does not end the report: its message is kept in errorLectura, and grading and
 * rendering leave out what could not be read.
 */
#include "maintenance/estado.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "engine/estado_sync.h"
#include "engine/replica/replica.h"
#include "maintenance/purga.h"
#include "platform/fb/statement.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/nombre_registro.h"

namespace vorlat::maintenance {

namespace {

// Null stays distinguishable from a real time: an empty fin means the run has not ended, and an
// empty oldest change means there is no age to grade.
std::optional<Timestamp> tiempo(const fb::Field& f) {
    if (f.isNull()) return std::nullopt;
    return f.asTimestamp();
}

// Null becomes an empty string, which later code tests for: an empty name is replaced by the
// table's id, and an empty message is left off the run's line.
std::string texto(const fb::Field& f) {
    return f.isNull() ? std::string() : f.asString();
}

// Day numbers carry the time of day as a fraction, so a difference of 1.5 days gives 36 hours. The
// result is negative when `desde` is later than `hasta`; edad clamps that case.
double horasEntre(const Timestamp& desde, const Timestamp& hasta) {
    return (hasta.toDayNumber() - desde.toDayNumber()) * 24.0;
}

// The newest run is the one with the highest consecutivo, not the latest date. No row at all gives
// nullopt, while a row with a null resultado gives -1, which resultadoTexto words as "en curso".
std::optional<CorridaEstado> ultimaCorrida(fb::Transaction& tr, const std::string& tipo) {
    fb::Statement q(tr,
                    "select first 1 fecha, fin, resultado, mensaje from exp_sync_errores "
                    "where tipo = :tipo order by consecutivo desc");
    q.set("tipo", tipo);
    q.execute();
    if (q.eof()) return std::nullopt;
    CorridaEstado c;
    c.inicio = q.field(size_t{0}).asTimestamp();
    c.fin = tiempo(q.field(size_t{1}));
    c.resultado = q.field(size_t{2}).isNull() ? -1 : q.field(size_t{2}).asInt();
    c.mensaje = texto(q.field(size_t{3}));
    return c;
}

// A whole number above 0, else the default.
int entero(const std::string& s, int defecto) {
    // Blanks are dropped anywhere in the text, not just at the ends, so " 12 " and "1 2" both read
    // as 12.
    const std::string t = [&] {
        std::string r;
        for (char c : s)
            if (c != ' ' && c != '\t' && c != '\r') r += c;
        return r;
    }();
    // Six digits at most keeps the value within 999999, so std::stoi below can neither overflow
    // nor throw. A sign or a decimal point is not a digit: "-3" and "2.5" both give the default.
    if (t.empty() || t.size() > 6) return defecto;
    for (char c : t)
        if (c < '0' || c > '9') return defecto;
    const int v = std::stoi(t);
    return v > 0 ? v : defecto;
}

// Collects everything in `tablas`, keyed by table id, and marks in `listadas` the ids worth
// showing: active triggers, pending rows or a recorded error. The blocks depend on their order:
// the branch number selects the marks, the marks feed the gap check, and the sessions must be
// loaded before failures are counted.
void leeTablas(engine::TdataCliente& dm, InformeEstado& e) {
    fb::Transaction tr(dm.fbDatabase, fb::TransactionOptions::read());
    {
        // Ages are measured against the database's clock, not this machine's, so a wrong local
        // clock does not distort them.
        fb::Statement q(tr, "select current_timestamp from rdb$database");
        q.execute();
        e.ahora = q.field(size_t{0}).asTimestamp();
    }
    const std::optional<std::string> suc =
        settings::leeSinCrear(tr, settings::clave::kSucursal);
    // A missing branch setting gives 0, and textoEstado then leaves the branch out of its heading.
    e.sucursal = suc ? helpers::ValEntero(*suc) : 0;

    std::map<int, TablaEstado> tablas;
    std::set<int> listadas;
    {
        // Catalogue tables with a group, and whether their capture triggers
        // ("TR_S...") are active.
        fb::Statement q(tr,
                        "select s.id, trim(s.nombre), trim(s.grupo),"
                        " count(t.rdb$trigger_name),"
                        " sum(iif(coalesce(t.rdb$trigger_inactive, 0) = 0 and"
                        " t.rdb$trigger_name is not null, 1, 0))"
                        " from exp_sync_tablas s"
                        " left join rdb$triggers t on trim(t.rdb$relation_name) = upper(s.nombre)"
                        " and t.rdb$trigger_name starting with 'TR_S'"
                        " where s.grupo is not null group by 1, 2, 3");
        q.setTrimFixedChar(true);
        for (q.execute(); q.fetch();) {
            TablaEstado t;
            t.id = q.field(size_t{0}).asInt();
            t.nombre = texto(q.field(size_t{1}));
            t.grupo = texto(q.field(size_t{2}));
            const int64_t todos = q.field(size_t{3}).asInt64();
            const int64_t activos = q.field(size_t{4}).asInt64();
            // The test for no triggers must come first, since 0 active of 0 would otherwise read
            // as "sí". With three triggers, 3 active gives "sí", 2 gives "parcial" and 0 gives
            // "no".
            t.disparadores = todos == 0 ? "-" : activos == todos ? "sí" : activos == 0 ? "no" : "parcial";
            if (activos > 0) listadas.insert(t.id);
            tablas[t.id] = std::move(t);
        }
    }
    // Finds a table or adds a bare entry for an id that the catalogue query did not return, such
    // as one without a group. The returned reference stays valid while others are added, because
    // std::map does not move its elements. An added entry is shown only if its id also gets into
    // `listadas`.
    auto tabla = [&](int id) -> TablaEstado& {
        auto it = tablas.find(id);
        if (it != tablas.end()) return it->second;
        TablaEstado t;
        t.id = id;
        t.disparadores = "-";
        return tablas[id] = std::move(t);
    };
    {
        fb::Statement q(tr,
                        "select tabla_id, max_vorlat from exp_sync_tmax where sucursal_id = :suc");
        q.set("suc", e.sucursal);
        for (q.execute(); q.fetch();)
            if (!q.field(size_t{1}).isNull())
                tabla(q.field(size_t{0}).asInt()).marca = q.field(size_t{1}).asInt64();
    }
    {
        // Committed rows (numbered at commit) above this branch's mark.
        fb::Statement q(tr,
                        "select x.tabla_id, count(*), min(x.f_sync) from exp_sync_id x"
                        " left join exp_sync_tmax m on m.sucursal_id = :suc and"
                        " m.tabla_id = x.tabla_id"
                        " where x.vorlat_orden > coalesce(m.max_vorlat, 0) group by 1");
        q.set("suc", e.sucursal);
        for (q.execute(); q.fetch();) {
            const int id = q.field(size_t{0}).asInt();
            // Changes of tables that are not sent would stay above the mark forever, so they must
            // not count as pending.
            if (!tablaQueSeEnvia(id)) continue;
            TablaEstado& t = tabla(id);
            t.pendientes = q.field(size_t{1}).asInt64();
            if (auto f = tiempo(q.field(size_t{2}))) t.horasPendiente = horasEntre(*f, e.ahora);
            listadas.insert(id);
        }
    }
    {
        // Rows the change query would not reach yet: above the first gap
        // in the numbering that may still fill (the session's own rule and
        // gap registry).
        engine::TexpSQL eng(dm, nullptr, nullptr);
        auto& c = engine::TReplica::de(eng).consultas();
        c.setArchivoHuecos(engine::archivoHuecosSesion());
        c.setEsperaHueco(std::chrono::seconds(settings::limitesEnvio().esperaHueco));
        for (auto& [id, t] : tablas) {
            // Without pending rows nothing can be held back, which saves the horizon lookup and a
            // count for that table.
            if (t.pendientes == 0) continue;
            const std::optional<int64_t> h = c.horizonteSeguro(t.marca);
            // No horizon means no gap is holding rows back, so retenidos keeps its initial value.
            if (!h) continue;
            fb::Statement q(tr,
                            "select count(*) from exp_sync_id where tabla_id = :t and"
                            " vorlat_orden > :h");
            q.set("t", id);
            q.set("h", *h);
            q.execute();
            // Example: with mark 100, rows 101, 102, 105 and 106, and a horizon of 102, four rows
            // are pending and two are held back. The count starts at the horizon rather than the
            // mark and runs later than the pending count, so it is capped to keep retenidos from
            // exceeding pendientes.
            t.retenidos = std::min(t.pendientes, q.field(size_t{0}).asInt64());
        }
        // Ends whatever the engine's queries left open on the shared transactions. The update
        // transaction is rolled back, so this block leaves no change of its own through it.
        if (dm.fbViewTrans.active()) dm.fbViewTrans.commit();
        if (dm.fbUpdateTrans.active()) dm.fbUpdateTrans.rollback();
    }

    // Sessions that ended, the latest first.
    struct Sesion {
        int64_t n;
        int resultado;
    };
    std::vector<Sesion> sesiones;
    {
        // Sessions still running are left out: they neither add to a table's run of failures nor
        // end it. The descending order matters, because the count below walks back from the latest
        // session.
        fb::Statement q(tr,
                        "select consecutivo, resultado from exp_sync_errores where tipo = :tipo"
                        " and fin is not null order by consecutivo desc");
        q.set("tipo", std::string(engine::kTipoSesion));
        for (q.execute(); q.fetch();)
            sesiones.push_back({q.field(size_t{0}).asInt64(),
                                q.field(size_t{1}).isNull() ? -1 : q.field(size_t{1}).asInt()});
    }
    // Per table: the sessions with an error and the first error of each.
    std::map<int, std::map<int64_t, Timestamp>> conError;
    std::map<int, int64_t> ultimo;
    {
        fb::Statement q(tr,
                        "select tabla_id, sesion, min(fecha), max(consecutivo) from"
                        " exp_sync_errores where tipo = :tipo and tabla_id is not null"
                        " group by 1, 2");
        q.set("tipo", std::string(engine::kTipoErrorTabla));
        for (q.execute(); q.fetch();) {
            const int id = q.field(size_t{0}).asInt();
            // Errors without a session are gathered under 0. They can still supply the table's
            // last error, even when no session matches them.
            const int64_t s = q.field(size_t{1}).isNull() ? 0 : q.field(size_t{1}).asInt64();
            conError[id][s] = q.field(size_t{2}).asTimestamp();
            // The new map entry starts at 0, so the maximum over the table's sessions ends as the
            // consecutivo of its latest error, whose text is fetched below.
            int64_t& u = ultimo[id];
            u = std::max(u, q.field(size_t{3}).asInt64());
        }
    }
    fb::Statement qe(tr, "select fecha, mensaje from exp_sync_errores where consecutivo = :n");
    for (auto& [id, porSesion] : conError) {
        TablaEstado& t = tabla(id);
        listadas.insert(id);
        qe.set("n", ultimo[id]);
        qe.execute();
        if (!qe.eof()) {
            t.fechaError = qe.field(size_t{0}).asTimestamp();
            t.error = texto(qe.field(size_t{1}));
        }
        qe.close();
        // A session that ended early may never have reached the table: only
        // one that ended well without an error of it ends the run.
        for (const Sesion& s : sesiones) {
            // Example, latest first: session 9 has an error, 8 failed without reaching the table,
            // 7 has an error, 6 ended well without one. The count is 2: session 8 is passed over
            // and 6 stops the walk.
            auto it = porSesion.find(s.n);
            if (it != porSesion.end()) {
                ++t.sesionesConError;
                // Overwritten at every older failing session, so it ends as the first error of the
                // oldest session in the run.
                t.desde = it->second;
            } else if (s.resultado == static_cast<int>(engine::ResultadoCorrida::Correcta)) {
                break;
            }
        }
    }
    e.sesion = ultimaCorrida(tr, engine::kTipoSesion);
    e.existencias = ultimaCorrida(tr, engine::kTipoExistencias);
    e.purga = ultimaCorrida(tr, engine::kTipoPurga);
    tr.commit();

    // Walking the map gives the report its order by table id. The entries are moved out, so
    // `tablas` must not be used after this loop.
    for (auto& [id, t] : tablas) {
        if (!listadas.count(id)) continue;
        if (t.nombre.empty()) t.nombre = std::to_string(id);
        t.nombre = helpers::NombreModulo(id, t.nombre);
        e.tablas.push_back(std::move(t));
    }
}

// Ten characters of date, a separator and eight of time make 19, which cuts off fractions of a
// second. lineaCorrida relies on this layout when it takes the time from position 11.
std::string fecha(const Timestamp& t) {
    std::string s = t.toIso();
    return s.substr(0, 19);
}

// Minutes are truncated, not rounded. 1.5 hours is 90 minutes and gives "1 h 30 min"; 50 hours is
// 3000 minutes, past the 48-hour limit, and gives "2 d 2 h".
std::string edad(double horas) {
    if (horas < 0) horas = 0;
    const long minutos = static_cast<long>(horas * 60.0);
    char b[32];
    if (minutos < 60)
        std::snprintf(b, sizeof b, "%ld min", minutos);
    else if (minutos < 48 * 60)
        std::snprintf(b, sizeof b, "%ld h %02ld min", minutos / 60, minutos % 60);
    else
        std::snprintf(b, sizeof b, "%ld d %ld h", minutos / (24 * 60), (minutos / 60) % 24);
    return b;
}

// The numbers are those stored in exp_sync_errores. califica treats 2 and above as a failure, so
// the order of the codes matters there too. The default also covers the -1 that ultimaCorrida sets
// for a null result.
std::string resultadoTexto(int r) {
    switch (r) {
        case 0:
            return "correcta";
        case 1:
            return "continúa";
        case 2:
            return "fallida";
        case 3:
            return "sin servidor";
        default:
            return "en curso";
    }
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "sí" takes
// three bytes but counts as 2. Padding by byte length would shift the columns of rows with
// accents.
std::size_t caracteres(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Left-aligned in `ancho` characters (cut when longer), or right-aligned.
std::string col(const std::string& s, std::size_t ancho, bool derecha = false) {
    std::string t = engine::primerosCaracteres(s, ancho);
    // The subtraction is unsigned, so the text must already be cut to `ancho` characters; a longer
    // one would wrap to a huge padding length.
    const std::string relleno(ancho - caracteres(t), ' ');
    return derecha ? relleno + t : t + relleno;
}

std::string json(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            r += b;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "\"";
}

std::string jsonFecha(const std::optional<Timestamp>& t) {
    return t ? json(fecha(*t)) : "null";
}

// A run that was never recorded becomes a bare null rather than an object with empty members, so a
// reader can tell it from a run still in progress, whose fin alone is null.
std::string jsonCorrida(const std::optional<CorridaEstado>& c) {
    if (!c) return "null";
    return "{\"inicio\":" + json(fecha(c->inicio)) + ",\"fin\":" + jsonFecha(c->fin) +
           ",\"resultado\":" + json(resultadoTexto(c->resultado)) +
           ",\"mensaje\":" + json(c->mensaje) + "}";
}

// The end shows the time without its date, and is left out while the run has none. A message is
// shown unless the run ended correctly.
std::string lineaCorrida(const char* titulo, const std::optional<CorridaEstado>& c) {
    std::string l = col(titulo, 22);
    if (!c) return l + "ninguna registrada";
    l += fecha(c->inicio);
    if (c->fin) l += " a " + fecha(*c->fin).substr(11);
    l += "  " + resultadoTexto(c->resultado);
    if (!c->mensaje.empty() && c->resultado != 0) l += ": " + c->mensaje;
    return l;
}

}  // namespace

// Never lets a standard exception from the database read escape: its text goes into the report.
// The probe still runs after such a failure, so the report can tell whether the server answers
// even when the database does not.
InformeEstado leeEstado(engine::TdataCliente& dm, const OpcionesEstado& op) {
    InformeEstado e;
    e.empresa = op.empresa;
    e.servidor = op.servidor;
    try {
        leeTablas(dm, e);
    } catch (const std::exception& ex) {
        e.errorLectura = ex.what();
        // An incomplete list would be graded as if it were the whole, so none is kept.
        e.tablas.clear();
    }
    // Without a probe function the answer stays empty, meaning "not asked", which is neither
    // graded as a failure nor printed as one.
    if (op.sondeaServidor) e.servidorAlcanzable = op.sondeaServidor();
    califica(e, op.umbrales);
    return e;
}

// Starts from a clean level and list, so it can be applied again to the same report with other
// thresholds.
void califica(InformeEstado& e, const UmbralesEstado& u) {
    e.codigo = kEstadoBien;
    e.motivos.clear();
    auto motivo = [&](int nivel, const std::string& m) {
        // The level can only rise, so a later warning does not lower an earlier call for
        // attention.
        e.codigo = std::max(e.codigo, nivel);
        e.motivos.push_back(m);
    };
    if (!e.errorLectura.empty()) motivo(kEstadoAtencion, "No se pudo leer la base de datos");
    for (const auto& t : e.tablas) {
        // The stricter threshold is tested first, so a table gives at most one reason for failures
        // and one for age. With thresholds 1 and 3, two failed sessions give a warning and three
        // call for attention. A threshold of 0 would flag tables without failures, and entero
        // accepts no 0 from the settings.
        if (t.sesionesConError >= u.fallasAtencion)
            motivo(kEstadoAtencion, t.nombre + ": falla " + std::to_string(t.sesionesConError) +
                                        " sesiones seguidas");
        else if (t.sesionesConError >= u.fallasAviso)
            motivo(kEstadoAviso, t.nombre + ": falla " + std::to_string(t.sesionesConError) +
                                     (t.sesionesConError == 1 ? " sesión" : " sesiones seguidas"));
        if (t.horasPendiente && *t.horasPendiente >= u.horasAtencion)
            motivo(kEstadoAtencion, t.nombre + ": cambios sin enviar desde hace " +
                                        edad(*t.horasPendiente));
        else if (t.horasPendiente && *t.horasPendiente >= u.horasAviso)
            motivo(kEstadoAviso,
                   t.nombre + ": cambios sin enviar desde hace " + edad(*t.horasPendiente));
    }
    // After a failed read an empty session means "not read", not "none", so the runs are judged
    // only when the read succeeded. A missing session is itself a reason, while missing
    // existencias or purga runs are not.
    if (e.errorLectura.empty()) {
        if (!e.sesion)
            motivo(kEstadoAviso, "No hay sesiones registradas");
        else if (e.sesion->fin && e.sesion->resultado >= 2)
            motivo(kEstadoAviso, "La última sesión terminó " + resultadoTexto(e.sesion->resultado));
        if (e.existencias && e.existencias->fin && e.existencias->resultado >= 2)
            motivo(kEstadoAviso, "Falló el último cálculo de existencias");
        if (e.purga && e.purga->fin && e.purga->resultado >= 2)
            motivo(kEstadoAviso, "Falló la última depuración");
    }
    if (e.servidorAlcanzable && !*e.servidorAlcanzable)
        motivo(kEstadoAviso, "El servidor " + e.servidor + " no responde");
}

// After a failed read it prints the error in place of the runs and omits the tables, but still
// gives the server, the result and the reasons.
std::string textoEstado(const InformeEstado& e) {
    std::string s;
    s += "Estado de la replicación";
    if (!e.empresa.empty()) s += " - " + e.empresa;
    if (e.sucursal > 0) s += " - sucursal " + std::to_string(e.sucursal);
    s += "\n";
    if (!e.errorLectura.empty()) {
        s += "\nNo se pudo leer la base de datos: " + e.errorLectura + "\n";
    } else {
        s += "Consultado: " + fecha(e.ahora) + "\n\n";
        s += lineaCorrida("Última sesión:", e.sesion) + "\n";
        s += lineaCorrida("Últimas existencias:", e.existencias) + "\n";
        s += lineaCorrida("Última depuración:", e.purga) + "\n";
    }
    s += col("Servidor:", 22) + (e.servidor.empty() ? std::string("sin configurar") : e.servidor);
    if (e.servidorAlcanzable) s += *e.servidorAlcanzable ? "  responde" : "  no responde";
    s += "\n\n";
    if (e.errorLectura.empty()) {
        s += col("Tabla", 28) + " " + col("Grupo", 14) + " " + col("Captura", 7) + " " +
             col("Marca", 10, true) + " " + col("Pendientes", 10, true) + " " +
             col("Más antiguo", 12, true) + " " + col("Retenidos", 9, true) + " " +
             col("Sesiones con error", 18, true) + "\n";
        // The sum is the eight column widths plus the seven single spaces between them, 115 in
        // all. It has to follow any change to the widths in the heading and the rows.
        s += std::string(28 + 14 + 7 + 10 + 10 + 12 + 9 + 18 + 7, '-') + "\n";
        for (const auto& t : e.tablas) {
            s += col(t.nombre, 28) + " " + col(t.grupo, 14) + " " + col(t.disparadores, 7) +
                 " " + col(std::to_string(t.marca), 10, true) + " " +
                 col(std::to_string(t.pendientes), 10, true) + " " +
                 col(t.horasPendiente ? edad(*t.horasPendiente) : "-", 12, true) + " " +
                 col(std::to_string(t.retenidos), 9, true) + " " +
                 col(t.sesionesConError > 0 ? std::to_string(t.sesionesConError) : "-", 18, true) +
                 "\n";
        }
        bool titulo = false;
        for (const auto& t : e.tablas) {
            // Any table with a recorded error is listed, even when a good session has since ended
            // its run; the count of sessions is then left out.
            if (!t.fechaError) continue;
            if (!titulo) s += "\nÚltimos errores\n";
            titulo = true;
            s += "  " + t.nombre + " (" + std::to_string(t.id) + "), " + fecha(*t.fechaError);
            if (t.sesionesConError > 0)
                s += ", " + std::to_string(t.sesionesConError) +
                     (t.sesionesConError == 1 ? " sesión" : " sesiones seguidas") +
                     (t.desde ? " desde " + fecha(*t.desde) : std::string());
            s += ":\n    " + t.error + "\n";
        }
    }
    s += "\n";
    static const char* const kVeredicto[] = {"bien", "aviso", "requiere atención"};
    // The clamp keeps the index inside the three words, while the number in parentheses shows the
    // code unclamped.
    s += "Resultado: " + std::string(kVeredicto[std::clamp(e.codigo, 0, 2)]) + " (" +
         std::to_string(e.codigo) + ")\n";
    for (const auto& m : e.motivos) s += "  " + m + "\n";
    return s;
}

// Values that are unknown are written as null rather than omitted, so the set of keys stays the
// same for every report. After a failed read, consultado is null, error_lectura holds the text and
// the table list is empty.
std::string jsonEstado(const InformeEstado& e) {
    std::string s = "{";
    s += "\"codigo\":" + std::to_string(e.codigo);
    s += ",\"motivos\":[";
    for (std::size_t i = 0; i < e.motivos.size(); ++i)
        s += (i ? "," : "") + json(e.motivos[i]);
    s += "]";
    s += ",\"empresa\":" + json(e.empresa);
    s += ",\"sucursal\":" + std::to_string(e.sucursal);
    s += ",\"consultado\":" + (e.errorLectura.empty() ? json(fecha(e.ahora)) : "null");
    s += ",\"error_lectura\":" + (e.errorLectura.empty() ? "null" : json(e.errorLectura));
    s += ",\"servidor\":{\"direccion\":" + json(e.servidor) + ",\"responde\":" +
         (e.servidorAlcanzable ? (*e.servidorAlcanzable ? "true" : "false") : "null") + "}";
    s += ",\"ultima_sesion\":" + jsonCorrida(e.sesion);
    s += ",\"ultimas_existencias\":" + jsonCorrida(e.existencias);
    s += ",\"ultima_depuracion\":" + jsonCorrida(e.purga);
    s += ",\"tablas\":[";
    for (std::size_t i = 0; i < e.tablas.size(); ++i) {
        const auto& t = e.tablas[i];
        // Preset to the bare word null, which stays when the table has no age; otherwise it is
        // overwritten with an unquoted number, such as 1.50 for an hour and a half.
        char horas[32] = "null";
        if (t.horasPendiente) std::snprintf(horas, sizeof horas, "%.2f", *t.horasPendiente);
        s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(t.id) +
             ",\"nombre\":" + json(t.nombre) + ",\"grupo\":" + json(t.grupo) +
             ",\"captura\":" + json(t.disparadores) + ",\"marca\":" + std::to_string(t.marca) +
             ",\"pendientes\":" + std::to_string(t.pendientes) +
             ",\"horas_pendiente\":" + horas + ",\"retenidos\":" + std::to_string(t.retenidos) +
             ",\"ultimo_error\":" +
             (t.fechaError ? "{\"fecha\":" + json(fecha(*t.fechaError)) +
                                 ",\"mensaje\":" + json(t.error) + "}"
                           : std::string("null")) +
             ",\"sesiones_con_error\":" + std::to_string(t.sesionesConError) +
             ",\"desde\":" + jsonFecha(t.desde) + "}";
    }
    s += "]}\n";
    return s;
}

// Each setting is read on its own and falls back to the default in UmbralesEstado when it is
// empty, zero or not a whole number, so one bad value does not affect the others.
UmbralesEstado umbralesDe(const std::function<std::string(const std::string&)>& valorIni) {
    UmbralesEstado u;
    u.fallasAviso = entero(valorIni("estado_fallas_aviso"), u.fallasAviso);
    u.fallasAtencion = entero(valorIni("estado_fallas_atencion"), u.fallasAtencion);
    u.horasAviso = entero(valorIni("estado_horas_aviso"), u.horasAviso);
    u.horasAtencion = entero(valorIni("estado_horas_atencion"), u.horasAtencion);
    return u;
}

}  // namespace vorlat::maintenance
