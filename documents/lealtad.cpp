/*
 * Replicates three loyalty tables: electronic points, point cards and the benefits of card
 * products. registraLealtad gives the engine a send and a receive function for each table. A
 * sender selects the rows numbered above the branch's mark, in log order and under the ceiling
 * from topeSeguro, and hands the query to the transport. A receiver turns the names in a batch
 * into local ids, writes the rows, commits, and only then confirms them, so a confirmed row is one
 * already stored or deliberately skipped. Points are committed and confirmed row by row, while
 * cards and benefits are written as one transaction per batch and confirmed in a second pass.
 */
#include "documents/lealtad.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "engine/recorta.h"
#include "engine/replica/replica.h"
#include "engine/texpsql.h"
#include "session/consulta_fb.h"
#include "session/recordset.h"
#include "shell/helpers/familias.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TexpSQL;
using engine::TQuery;
using engine::TReplica;

constexpr std::string_view kPuntos = "EXP_PUNTOS";
constexpr std::string_view kTarjetas = "EXP_TARJETAS";
constexpr std::string_view kBeneficios = "EXP_TARJETAS_BEN";

int idDe(std::string_view tabla) {
    return familias::idDe(tabla);
}

// The label for log lines and pending counts: the family's module name, or the table name when the
// family is unknown or has no module.
std::string modulo(std::string_view tabla) {
    const familias::FilaFamilia* f = familias::familia(idDe(tabla));
    return f && !f->modulo.empty() ? std::string(f->modulo) : std::string(tabla);
}

// The senders' queries, prepared once per session.
struct ConsultasLealtad : engine::ExtensionMotor {
    // These pointers come from eng.creaQuery and are not deleted here; null means the query has
    // not been created yet.
    TQuery* ultimo = nullptr;
    // One send query per family id, so changing the text of one family's query leaves the others
    // prepared.
    std::map<int, TQuery*> envio;
};

// Finds the query holder in the engine's extension slot and creates it on first use. The
// static_cast relies on the key "consultas-lealtad" holding nothing but this type.
ConsultasLealtad& consultasDe(TexpSQL& eng) {
    auto& e = eng.extension("consultas-lealtad");
    if (!e) e = std::make_unique<ConsultasLealtad>();
    return static_cast<ConsultasLealtad&>(*e);
}

// The condition that keeps a change query short of any commit number that
// may still appear above the mark (the catalog sender's rule): the receiver
// confirms the last row it got, so a row numbered below it and published
// later would never be sent.
std::string topeSeguro(TexpSQL& eng, int id, int64_t marca) {
    ConsultasLealtad& c = consultasDe(eng);
    // The query is created once and then run again with new parameters, since its text does not
    // depend on the family or the mark.
    if (!c.ultimo) {
        c.ultimo = &eng.creaQuery(true, "qLealtadUltimo");
        c.ultimo->SQL(
            "select max(vorlat_orden) from exp_sync_id where tabla_id = :tabla and vorlat_orden > "
            ":marca");
    }
    fb::Statement& q = c.ultimo->q();
    q.set("tabla", Value(int64_t{id}));
    q.set("marca", Value(marca));
    q.execute();
    std::optional<int64_t> ultimo;
    // The aggregate returns a row even when nothing matches, with a null in it, so both the end of
    // the data and a null must count as "no newer row".
    if (!q.eof() && !q.field(0).isNull()) ultimo = q.field(0).asInt64();
    q.close();
    // With nothing logged above the mark the change query has no rows to hold back, so it needs no
    // ceiling.
    if (!ultimo) return {};
    // A horizon of 120, for instance, adds the line "and x.vorlat_orden<=120", and the caller's
    // "order by 1" follows on the next line. Rows above the horizon wait for a later send.
    const auto h = TReplica::de(eng).consultas().horizonteSeguro(marca, ultimo);
    return h ? "  and x.vorlat_orden<=" + std::to_string(*h) + "\r\n" : std::string();
}

// Sends the rows of the family's query after the branch's mark.
void enviaDesde(TexpSQL& eng, int id, int64_t marca, const std::string& sql) {
    // A reference into the map, so the pointer created on the next line is stored there for the
    // following sends. A family seen for the first time starts as null.
    TQuery*& q = consultasDe(eng).envio[id];
    if (!q) q = &eng.creaQuery(true, "qLealtad" + std::to_string(id));
    // The text changes when the ceiling or the row limit does, because both are written into it as
    // numbers. Otherwise the query is kept and only the mark is set again.
    if (q->textoSQL() != sql) q->SQL(sql);
    q->q().set("m", Value(marca));
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    session::enviaConsulta(*t, q->q());
}

// A row's cliente_id may hold a client's id or a card's, so the query joins both tables and takes
// the name from the one that matches; rows matching neither are left out. Column order matters,
// because recibePuntos reads these same positions by number, with partida as number 13.
void enviaPuntos(TexpSQL& eng, int iSucursal) {
    const int id = idDe(kPuntos);
    eng.Log("Enviando: Puntos electrónicos");
    eng.CteMsg("Enviando Puntos electrónicos", engine::kColorTextoVentana);
    const int64_t m = eng.getMaxTabla(iSucursal, id);
    eng.TStart();
    // A limit above zero becomes "first N". Combined with the ordering by log number it takes the
    // oldest pending rows, so the rest still lie above the mark for the next send. Zero or less
    // sends everything.
    const int limite = settings::limitesEnvio().maximoExistencias;
    // Client points and card points in one query, in log order: sent in two
    // queries, a client point logged after a card point would move the mark
    // past the card point before it was ever sent. S_TIPO tells the kind of
    // each row (1 a client's, 2 a card's).
    const std::string sql =
        std::string("select ") + (limite > 0 ? "first " + std::to_string(limite) + " " : "") +
        "x.vorlat_orden, coalesce(c.nombre, d.clave) nombre, a.nombre articulo, p.tipo_docto, "
        "p.folio, p.naturaleza, p.unidades,\r\n"
        "  p.valor_puntos, p.sistema, p.fecha, x.d_tipo, x.exp_origen, "
        "iif(c.cliente_id is null, 2, 1) s_tipo, p.partida\r\n"
        "from exp_puntos p\r\n"
        "  join exp_sync_id x on x.id=p.exp_puntos_id and x.tabla_id = " +
        std::to_string(id) +
        "\r\n"
        "  left join clientes c on c.cliente_id=p.cliente_id\r\n"
        "  left join articulos_discretos d on d.art_discreto_id=p.cliente_id\r\n"
        "  left join articulos a on a.articulo_id=p.articulo_id\r\n"
        "where x.vorlat_orden>:m\r\n"
        "  and (c.cliente_id is not null or d.art_discreto_id is not null)\r\n" +
        topeSeguro(eng, id, m) + "order by 1";
    enviaDesde(eng, id, m, sql);
}

void enviaTarjetas(TexpSQL& eng, int iSucursal) {
    const int id = idDe(kTarjetas);
    eng.Log("Enviando: Tarjetas de puntos");
    eng.CteMsg("Enviando Tarjetas de puntos", engine::kColorTextoVentana);
    const int64_t m = eng.getMaxTabla(iSucursal, id);
    eng.TStart();
    // Without the table the query could not be prepared, so an empty record set is sent as the
    // answer instead. With no transport this path simply returns, whereas enviaDesde throws.
    if (!eng.ExisteTabla(std::string(kTarjetas))) {
        if (session::TTransport* t = eng.transporte()) t->enviaRecordSet(session::RecordSet{});
        return;
    }
    // The column order is the one recibeTarjetas reads by number, from the serial key at 1 to
    // u_modifica at 14. The inner joins leave out cards whose client or serial is missing.
    enviaDesde(eng, id, m,
               "select x.vorlat_orden, d.clave, c.nombre, t.estatus, t.f_vigencia, t.placas, "
               "t.marca, t.modelo, t.f_nacimiento\r\n"
               "  ,t.f_alta,t.u_alta,t.f_cancela,t.u_cancela,t.f_modifica,t.u_modifica\r\n"
               "from exp_tarjetas t\r\n"
               "  join exp_sync_id x on x.id=t.exp_tarjeta_id and x.tabla_id = " +
                   std::to_string(id) +
                   "\r\n"
                   "  join clientes c on c.cliente_id = t.cliente_id\r\n"
                   "  join articulos_discretos  d on d.art_discreto_id= t.art_discreto_id\r\n"
                   "where x.vorlat_orden>:m\r\n" +
                   topeSeguro(eng, id, m) + "order by 1");
}

void enviaBeneficios(TexpSQL& eng, int iSucursal) {
    const int id = idDe(kBeneficios);
    eng.Log("Enviando: Beneficios");
    eng.CteMsg("Enviando Beneficios", engine::kColorTextoVentana);
    const int64_t m = eng.getMaxTabla(iSucursal, id);
    eng.TStart();
    if (!eng.ExisteTabla(std::string(kBeneficios))) {
        if (session::TTransport* t = eng.transporte()) t->enviaRecordSet(session::RecordSet{});
        return;
    }
    // Both names come from articulos, first the card product and then the article it benefits.
    // recibeBeneficios reads them at positions 1 and 2, and the units at 3.
    enviaDesde(eng, id, m,
               "select x.vorlat_orden, a.nombre tarjeta, aa.nombre articulo, t.unidades\r\n"
               "from exp_tarjetas_ben t\r\n"
               "  join exp_sync_id x on x.id=t.exp_tar_ben_id and x.tabla_id = " +
                   std::to_string(id) +
                   "\r\n"
                   "  join articulos a on a.articulo_id = t.tarjeta_id\r\n"
                   "  join articulos aa on aa.articulo_id = t.articulo_id\r\n"
                   "where x.vorlat_orden>:m\r\n" +
                   topeSeguro(eng, id, m) + "order by 1");
}

// --- receiving ---

// The connection still holds: a lost one is never taken for alive again.
// The batch stops there; the rows not confirmed come again in a later
// session, and writing them again changes nothing (points are replaced by
// folio, nature and line, cards by serial, benefits by card product).
bool enLinea(TexpSQL& eng) {
    session::TTransport* t = eng.transporte();
    // Both the engine's own flag and the transport's state must agree, so either one reporting a
    // loss is enough to stop.
    return eng.fConectado && t && t->conectado();
}

session::TTransport& transporte(TexpSQL& eng) {
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    return *t;
}

// A column the batch does not have reads the same as a null one, as empty text. The helpers below
// follow the same rule but return a null Value, which is then stored as NULL.
std::string texto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

Value entero(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount() || t.field(i).isNull()) return Value{};
    return Value(t.field(i).asInt64());
}

Value valorTexto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount() || t.field(i).isNull()) return Value{};
    return Value(t.field(i).asString());
}

Value fecha(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount() || t.field(i).isNull()) return Value{};
    return Value(t.field(i).asDate());
}

Value marcaTiempo(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount() || t.field(i).isNull()) return Value{};
    return Value(t.field(i).asTimestamp());
}

// The log number is the first column of each family's query; a null one counts as 0.
int64_t orden(memtable::MemTable& t) {
    return t.field(0).isNull() ? 0 : t.field(0).asInt64();
}

// The first n characters (not bytes) of a UTF-8 text.
std::string primeros(const std::string& s, std::size_t n) {
    std::size_t c = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character, so only the others are counted. With
        // "año" and n = 2, "ñ" takes two bytes, the count reaches 3 at byte 3, and the cut returns
        // the whole "añ".
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++c > n) return s.substr(0, i);
    }
    return s;
}

// A failure ends the batch through the dispatcher's error handling, which
// reports it to the server: the rows not confirmed stay pending there, and
// the session's end counts them.
[[noreturn]] void falla(TexpSQL& eng, std::string_view tabla, std::size_t pendientes,
                        const std::string& que, const std::exception& e) {
    // The rollback comes first so that none of the unfinished work remains. For points that is the
    // current row, as earlier ones are already committed; for cards and benefits it is the whole
    // batch.
    eng.TRollback();
    eng.anotaPendientes(modulo(tabla), static_cast<int>(pendientes));
    throw std::runtime_error(que + ": " + engine::mensajeDeError(e));
}

void interrumpido(TexpSQL& eng, std::string_view tabla, std::size_t pendientes) {
    eng.Log("  <> Se perdió la conexión: " + std::to_string(pendientes) + " registros de " +
            modulo(tabla) + " quedan sin confirmar");
}

void puntoIgnorado(TexpSQL& eng, const std::string& clave) {
    eng.Log("  <> No fue posible localizar la serie/lote para guardar el beneficio");
    eng.Log("     [" + clave + "]");
    eng.Log("  <> Se ignora");
}

bool recibePuntos(TexpSQL& eng, memtable::MemTable& lote, int iSucursal) {
    const int id = idDe(kPuntos);
    session::TTransport& t = transporte(eng);
    eng.TStart();
    eng.CteMsg("Recibiendo Puntos electrónicos", engine::kColorTextoVentana);
    const int64_t filas = lote.isOpen() ? static_cast<int64_t>(lote.recordCount()) : 1;
    if (!eng.ExisteTabla(std::string(kPuntos))) {
        // Points cannot be kept here; the batch is confirmed whole so that
        // the server stops offering it.
        eng.Log("  <> No existe la tabla " + std::string(kPuntos) + ": se confirman " +
                std::to_string(filas) + " registros sin guardarlos");
        // Confirming the last row's number covers the rows before it too, so one message is enough
        // for the batch.
        lote.last();
        if (enLinea(eng)) {
            auto p = bloqueConfirmacion(iSucursal, id, orden(lote), 1);
            t.enviaStr("PUNMAX", &p);
        }
        t.RTablasClear(false);
        return true;
    }
    TDocumentos& d = TDocumentos::de(eng);
    TReplica& r = TReplica::de(eng);
    const int iTipo = lote.fieldIndex("S_TIPO");
    int cuenta = 0;
    // Counts the rows already confirmed, so recordCount() - fila is what remains, the current row
    // included. If the third of 10 rows fails, fila is 2 and 8 are reported as pending.
    std::size_t fila = 0;
    lote.first();
    while (!lote.eof()) {
        // Remembers the row being handled, because the requests to the server further down may
        // move the batch's cursor.
        const std::size_t n = lote.recNo();
        const std::string folio = texto(lote, 4);
        try {
            // The row replaces the local one of the same folio, nature and
            // line, even when it is then ignored.
            d.ejecuta(
                "DELETE FROM exp_puntos\r\nWHERE folio = :n\r\n  and naturaleza = :nat\r\n  and "
                "partida = :partida",
                {{"n", valorTexto(lote, 4)}, {"nat", valorTexto(lote, 5)},
                 {"partida", entero(lote, 13)}});
            const std::string nomArt = texto(lote, 2);
            // Stays at -1 when the row names no article, and the insert then stores NULL as its
            // articulo_id.
            int articulo = -1;
            if (!engine::recorta(nomArt).empty()) {
                articulo = d.idDe("select articulo_id\r\nfrom articulos\r\nwhere nombre=:n",
                                  {{"n", Value(nomArt)}});
                if (articulo < 1) {
                    // The request takes its search values from this shared list, so it is emptied
                    // first to keep values of an earlier request out.
                    r.meta().limpiaDato();
                    r.meta().agregaDato(Value(nomArt));
                    articulo = r.SolicitaArticulos(iSucursal);
                }
            }
            const std::string clave = texto(lote, 1);
            // A batch without the S_TIPO column, or with a null in it, is read as client points.
            const int64_t tipo = iTipo >= 0 && !lote.field(iTipo).isNull()
                                     ? lote.field(iTipo).asInt64()
                                     : 1;
            int pkID = 0;
            if (tipo == 1) {
                pkID = d.idDe("select cliente_id\r\nfrom clientes\r\nwhere nombre=:n",
                              {{"n", Value(clave)}});
                if (pkID < 1) {
                    r.meta().limpiaDato();
                    r.meta().agregaDato(Value(clave));
                    pkID = r.SolicitaClientes(iSucursal);
                }
            } else if (articulo < 1) {
                // A card is requested by article name and key together, so without an article it
                // cannot be located. pkID stays 0, nothing is inserted, and the row is still
                // confirmed so that it is not offered again.
                puntoIgnorado(eng, clave);
            } else {
                // The shortened key serves both the local search and the request, so the two look
                // for the same serial; the log shows the full one.
                const std::string corta = primeros(clave, 20);
                pkID = d.idDe("select art_discreto_id\r\nfrom articulos_discretos\r\nwhere clave=:n",
                              {{"n", Value(corta)}});
                if (pkID < 1) {
                    r.meta().limpiaDato();
                    r.meta().agregaDato(Value(nomArt));
                    r.meta().agregaDato(Value(corta));
                    // Cleared so that a value of 1 or more afterwards can only come from the
                    // request.
                    pkID = 0;
                    r.SolicitaDatos(pkID, -1, iSucursal, "ARTICULOS_DISCRETOS", "  ", nullptr);
                    if (pkID < 1) puntoIgnorado(eng, clave);
                }
            }
            // The insert and the confirmation read the batch's current row, so it must be this one
            // again before going on.
            if (lote.recNo() != n) lote.setRecNo(n);
            // Asking the server may have found the connection gone: an owner
            // not found then means nothing.
            if (!enLinea(eng)) {
                // This also brings back the local row deleted at the start of the step, which
                // would otherwise be lost with no replacement.
                eng.TRollback();
                interrumpido(eng, kPuntos, lote.recordCount() - fila);
                break;
            }
            if (pkID >= 1) {
                // The folio is looked up first among the point-of-sale documents and then among
                // the inventory ones. If neither has it, the points are still stored, with
                // docto_id 0.
                int docto = d.idDe("SELECT docto_pv_id\r\nFROM doctos_pv\r\nWHERE folio = :n",
                                   {{"n", Value(folio)}});
                if (docto < 1)
                    docto = d.idDe("SELECT docto_in_id\r\nFROM doctos_in\r\nWHERE folio = :n",
                                   {{"n", Value(folio)}});
                if (docto < 1) docto = 0;
                // cliente_id receives the client's id or the card's, whichever was resolved above;
                // the send query relies on this when it joins both tables.
                d.ejecuta(
                    "INSERT INTO exp_puntos\r\n"
                    "(exp_puntos_id, cliente_id, docto_id, articulo_id, tipo_docto,\r\n"
                    "  folio, naturaleza, unidades, valor_puntos, sistema,fecha,partida)\r\n"
                    "VALUES (gen_id(GEN_EXP_PUNTOS,1), :cliente_id, :docto_id, :articulo_id, "
                    ":tipo_docto,\r\n"
                    "  :folio, :naturaleza, :unidades, :valor_puntos, :sistema,:fecha,:partida)",
                    {{"cliente_id", Value(int64_t{pkID})},
                     {"docto_id", Value(int64_t{docto})},
                     {"articulo_id", articulo >= 1 ? Value(int64_t{articulo}) : Value{}},
                     {"tipo_docto", valorTexto(lote, 3)},
                     {"folio", valorTexto(lote, 4)},
                     {"naturaleza", valorTexto(lote, 5)},
                     {"unidades", entero(lote, 6)},
                     {"valor_puntos", entero(lote, 7)},
                     {"sistema", valorTexto(lote, 8)},
                     {"fecha", marcaTiempo(lote, 9)},
                     {"partida", entero(lote, 13)}});
                const std::string valor = texto(lote, 7);
                eng.Log("  " + valor + (valor == "1" ? " punto" : " puntos"));
                ++cuenta;
            }
            // The commit must come before the confirmation: a row confirmed first and then not
            // saved would not be offered again. Ignored rows are committed too, which makes their
            // deletion final.
            eng.TCommit();
        } catch (const std::exception& e) {
            falla(eng, kPuntos, lote.recordCount() - fila,
                  "Puntos del folio [" + folio + "]", e);
        }
        // The row is already saved here but not confirmed. It arrives again later and replaces
        // itself through the delete above.
        if (!enLinea(eng)) {
            interrumpido(eng, kPuntos, lote.recordCount() - fila);
            break;
        }
        auto p = bloqueConfirmacion(iSucursal, id, orden(lote), filas);
        t.enviaStr("PUNMAX", &p);
        lote.next();
        ++fila;
    }
    eng.Log(" Registros: " + std::to_string(cuenta));
    eng.Log("");
    t.RTablasClear(false);
    return true;
}

bool recibeTarjetas(TexpSQL& eng, memtable::MemTable& lote, int iSucursal) {
    const int id = idDe(kTarjetas);
    session::TTransport& t = transporte(eng);
    if (!eng.ExisteTabla(std::string(kTarjetas))) {
        // Left unconfirmed: the server offers them again once the module is
        // installed here.
        eng.Log("  <> No existe la tabla " + std::string(kTarjetas) + ": " +
                std::to_string(lote.recordCount()) + " registros quedan sin confirmar");
        return true;
    }
    eng.TStart();
    eng.CteMsg("Recibiendo Tarjetas", engine::kColorTextoVentana);
    TDocumentos& d = TDocumentos::de(eng);
    int cuenta = 0;
    // This first pass only writes. Nothing is confirmed until the commit after the loop, because
    // an error in a later card undoes the earlier ones as well.
    for (lote.first(); !lote.eof(); lote.next()) {
        const std::string clave = texto(lote, 1);
        try {
            int tarjeta = d.idDe("select art_discreto_id\r\nfrom articulos_discretos\r\nwhere clave=:n",
                                 {{"n", Value(clave)}});
            int cliente = d.idDe("select cliente_id\r\nfrom clientes\r\nwhere nombre=:n",
                                 {{"n", valorTexto(lote, 2)}});
            if (tarjeta < 1) tarjeta = 0;
            if (cliente < 1) cliente = 0;
            // The card of a serial number is replaced whole.
            d.ejecuta("DELETE FROM exp_tarjetas\r\nWHERE art_discreto_id = :n",
                      {{"n", Value(int64_t{tarjeta})}});
            d.ejecuta(
                "INSERT INTO exp_tarjetas\r\n"
                "(cliente_id, art_discreto_id, estatus, f_vigencia, placas,\r\n"
                "  marca, modelo,f_nacimiento,f_alta,u_alta,f_cancela,u_cancela,f_modifica,"
                "u_modifica)\r\n"
                "VALUES ( :cliente_id, :art_discreto_id, :estatus, :f_vigencia,  :placas,\r\n"
                "  :marca, :modelo, :f_nacimiento,:f_alta,:u_alta,:f_cancela,:u_cancela,"
                ":f_modifica,:u_modifica)",
                {{"cliente_id", Value(int64_t{cliente})},
                 {"art_discreto_id", Value(int64_t{tarjeta})},
                 {"estatus", valorTexto(lote, 3)},
                 {"f_vigencia", fecha(lote, 4)},
                 {"placas", valorTexto(lote, 5)},
                 {"marca", valorTexto(lote, 6)},
                 {"modelo", valorTexto(lote, 7)},
                 {"f_nacimiento", fecha(lote, 8)},
                 {"f_alta", fecha(lote, 9)},
                 {"u_alta", valorTexto(lote, 10)},
                 {"f_cancela", fecha(lote, 11)},
                 {"u_cancela", valorTexto(lote, 12)},
                 {"f_modifica", fecha(lote, 13)},
                 {"u_modifica", valorTexto(lote, 14)}});
            ++cuenta;
        } catch (const std::exception& e) {
            // Nothing of the batch stays: it comes again whole.
            falla(eng, kTarjetas, lote.recordCount(), "Tarjeta [" + clave + "]", e);
        }
    }
    eng.Log(" Registros: " + std::to_string(cuenta));
    eng.Log("");
    eng.TCommit();
    const int64_t filas = static_cast<int64_t>(lote.recordCount());
    std::size_t fila = 0;
    for (lote.first(); !lote.eof(); lote.next(), ++fila) {
        // Checked before each confirmation. The cards are already committed, so a loss here only
        // means that the unconfirmed ones are received and replaced again.
        if (!enLinea(eng)) {
            interrumpido(eng, kTarjetas, lote.recordCount() - fila);
            break;
        }
        auto p = bloqueConfirmacion(iSucursal, id, orden(lote), filas);
        t.enviaStr("TARMAX", &p);
    }
    return true;
}

bool recibeBeneficios(TexpSQL& eng, memtable::MemTable& lote, int iSucursal) {
    const int id = idDe(kBeneficios);
    session::TTransport& t = transporte(eng);
    if (!eng.ExisteTabla(std::string(kBeneficios))) {
        eng.Log("  <> No existe la tabla " + std::string(kBeneficios) + ": " +
                std::to_string(lote.recordCount()) + " registros quedan sin confirmar");
        return true;
    }
    eng.TStart();
    eng.CteMsg("Recibiendo Tarjetas", engine::kColorTextoVentana);
    TDocumentos& d = TDocumentos::de(eng);
    // The card product of each row, to confirm a product's rows together.
    std::vector<int> productos;
    // The product of the previous row. The delete runs when it changes, so rows of products 7, 7,
    // 9 delete on the first and third rows only. This needs a product's rows to be consecutive.
    int anterior = 0;
    for (lote.first(); !lote.eof(); lote.next()) {
        const std::string producto = texto(lote, 1);
        try {
            int tarjeta = d.idDe("select articulo_id\r\nfrom articulos\r\nwhere nombre=:n",
                                 {{"n", Value(producto)}});
            int articulo = d.idDe("select articulo_id\r\nfrom articulos\r\nwhere nombre=:n",
                                  {{"n", valorTexto(lote, 2)}});
            if (tarjeta < 1) tarjeta = 0;
            if (articulo < 1) articulo = 0;
            // A card product's benefits arrive together and replace the
            // local set.
            if (anterior == 0 || anterior != tarjeta)
                d.ejecuta("DELETE FROM exp_tarjetas_ben\r\nWHERE tarjeta_id = :n",
                          {{"n", Value(int64_t{tarjeta})}});
            d.ejecuta(
                "INSERT INTO EXP_TARJETAS_BEN\r\n(tarjeta_id, articulo_id, unidades)\r\n"
                "VALUES (:tarjeta_id, :articulo_id, :unidades)",
                {{"tarjeta_id", Value(int64_t{tarjeta})},
                 {"articulo_id", Value(int64_t{articulo})},
                 {"unidades", entero(lote, 3)}});
            anterior = tarjeta;
            // Gets one entry per row, in batch order, because a failing row ends the whole
            // function. The second pass depends on that to use the row number as index.
            productos.push_back(tarjeta);
        } catch (const std::exception& e) {
            falla(eng, kBeneficios, lote.recordCount(), "Beneficio de [" + producto + "]", e);
        }
    }
    eng.Log(" Registros: " + std::to_string(lote.recordCount()));
    eng.Log("");
    eng.TCommit();
    // A product's rows are confirmed by the last of them (a mark covers the
    // rows before it): a connection lost between two rows of one product
    // must not leave the server offering only the rest of it, which would
    // replace the product's whole set with that rest.
    std::size_t fila = 0;
    for (lote.first(); !lote.eof(); lote.next(), ++fila) {
        // The last row of the batch closes its product, as does a row followed by a different one.
        // With products 7, 7, 9 the rows at 1 and 2 are confirmed and the one at 0 is skipped.
        const bool ultimoDelProducto =
            fila + 1 >= productos.size() || productos[fila + 1] != productos[fila];
        if (!ultimoDelProducto) continue;
        if (!enLinea(eng)) {
            interrumpido(eng, kBeneficios, lote.recordCount() - fila);
            break;
        }
        t.enviaMax(iSucursal, id, static_cast<int32_t>(orden(lote)), 1);
    }
    return true;
}

// Adapts a sender that needs just the engine and the branch to the engine's signature, whose extra
// list of strings is ignored. The receivers already have the expected form and are stored as they
// are.
template <typename Envia>
engine::Familia familia(Envia envia,
                        bool (*recibe)(TexpSQL&, memtable::MemTable&, int)) {
    engine::Familia f;
    f.envia = [envia](TexpSQL& eng, int iSucursal, const std::vector<std::string>&) {
        envia(eng, iSucursal);
    };
    f.recibe = recibe;
    return f;
}

}  // namespace

// Builds the confirmation as five texts in fixed order: branch, family, the log number twice, and
// the batch's row count. Branch 3, family 9, number 57 and 10 rows give "3", "9", "57", "57",
// "10".
std::vector<std::string> bloqueConfirmacion(int iSucursal, int idFamilia, int64_t orden,
                                            int64_t filasLote) {
    return {std::to_string(iSucursal), std::to_string(idFamilia), std::to_string(orden),
            std::to_string(orden), std::to_string(filasLote)};
}

// Links each table's family id to its sender and receiver. The engine has no handlers from here
// for these families until this has run.
void registraLealtad() {
    engine::registraFamilia(idDe(kPuntos), familia(enviaPuntos, recibePuntos));
    engine::registraFamilia(idDe(kTarjetas), familia(enviaTarjetas, recibeTarjetas));
    engine::registraFamilia(idDe(kBeneficios), familia(enviaBeneficios, recibeBeneficios));
}

}  // namespace vorlat::documentos
