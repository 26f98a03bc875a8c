/*
 * Exchanges requisitions between branches by filling in the steps of TFamiliaDoc for headers,
 * lines and kit components. A received row is matched to its local copy by origin and folio, since
 * the sender's id means nothing here. What busca finds is kept in an EstadoReq on the engine, and
 * the status check, the removal and the header save all read it, so busca has to run before them.
 * The header save then yields the local id under which lines and kits are stored. Articles travel
 * by name and are looked up again on arrival.
 */
#include "documents/requerimientos.h"

#include <string>
#include <vector>

#include "documents/traspasos.h"
#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "session/recordset.h"
#include "session/transport.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;

// Columns of a requisition row, by position; the rest by name.
enum Col {
    // Counted from zero along the select list of consultaRequerimientos, where vorlat_orden is 0,
    // d_tipo is 1 and exp_req_id is 2. Inserting or moving a column near the front of that query
    // shifts these positions too.
    kId = 2,
    kOrigen = 3,
    kDestino = 4,
    kFolio = 5,
    kEstatus = 6,
    kEstatusDoc = 7,
};

// An unknown column, a table past its last row and a null all give an empty string, so callers
// need no checks but can't tell these cases from an empty text.
std::string texto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

std::string texto(memtable::MemTable& t, const char* nombre) {
    return texto(t, t.fieldIndex(nombre));
}

// Keeps the column's own type so that it can be bound as a query parameter; a position out of
// range or a finished table gives an empty Value.
Value valor(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.eof()) return Value{};
    return t.value(i);
}

Value valor(memtable::MemTable& t, const char* nombre) {
    return valor(t, t.fieldIndex(nombre));
}

bool nulo(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// Used for the log line only. An unlisted code is shown as it came, in brackets: "X" gives " (X)".
std::string textoEstatus(const std::string& e) {
    if (e == "P") return "Pendiente";
    if (e == "R") return "Parcial";
    if (e == "S") return "Surtido";
    if (e == "C") return "Cancelado";
    return " (" + e + ")";
}

// The local copy of the row in work.
struct EstadoReq : engine::ExtensionMotor {
    // Stays at -1 while no local copy is known; the code that uses it tests for an id above zero.
    int id = -1;
    std::string estatus, estatusDoc;
    // Lines stored for this row, counted by guardaPartidas and logged by despuesDetalles.
    int lineas = 0;
};

// Created on first use and kept with the engine, because the family object is registered once and
// its save functions are static. The cast is unchecked, so the key "requerimientos" must hold no
// other extension type.
EstadoReq& estado(TexpSQL& eng) {
    auto& e = eng.extension("requerimientos");
    if (!e) e = std::make_unique<EstadoReq>();
    return static_cast<EstadoReq&>(*e);
}

// Sends the article's name instead of its id; guardaPartidas turns the name back into a local id.
const char* const kDetalle =
    "select d.partida, a.nombre, d.solicitado, d.enviado, d.costo, d.clave_articulo\r\n"
    "from exp_requerimientos_det d\r\n"
    "  join articulos a on a.articulo_id = d.articulo_id\r\n"
    "where d.exp_req_id = :id\r\n"
    "order by d.partida";
// Despite their aliases, juego_id and articulo_id carry article names here, and guardaJuegos reads
// them as names.
const char* const kJuegos =
    "select j.partida, a.nombre juego_id, c.nombre articulo_id, j.clave, j.unidades, j.orden, "
    "j.costo\r\n"
    "from kr_req_juegos j\r\n"
    "  join articulos a on a.articulo_id = j.juego_id\r\n"
    "  join articulos c on c.articulo_id = j.articulo_id\r\n"
    "where j.exp_req_id = :id\r\n"
    "order by j.partida, j.orden";

class TFamiliaReq : public TFamiliaDoc {
  public:
    TFamiliaReq() {
        deTabla("REQUERIMIENTOS");
        columnaId = "EXP_REQ_ID";
        etiquetaPartidas = "DET";
        confirmacion = "REQMAX";
        noReemplazo = NoReemplazo::NoAplica;
        rechazaCancelados = false;
        EtiquetaDetalle det = etiqueta("DET", [](TexpSQL&) { return std::string(kDetalle); });
        det.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaPartidas(eng, f, t);
        };
        // As for transfers, the requisition counts as sent when the
        // destination has it (REQMAX), not when a server stores it.
        EtiquetaDetalle upd = etiqueta("UPD", nullptr);
        EtiquetaDetalle jgo = etiqueta("JGO", [](TexpSQL&) { return std::string(kJuegos); });
        jgo.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaJuegos(eng, f, t);
        };
        etiquetas = {det, upd, jgo};
    }

  protected:
    std::string consultaEnvio(TexpSQL& eng, int iSucursal) override {
        return consultaRequerimientos(eng, iSucursal);
    }

    // Sets the folio that busca searches by and the sender's id that the request for lines uses. A
    // deletion is not logged here, since its header may be gone and its status with it.
    void describe(TexpSQL& eng, FilaDocto& f) override {
        memtable::MemTable& l = *f.lote;
        f.folio = texto(l, kFolio);
        f.idOrigen = texto(l, kId);
        f.descripcion = f.folio;
        if (f.dTipo != "D")
            eng.Log(" Folio: " + f.folio + " Estatus: " + textoEstatus(texto(l, kEstatusDoc)));
    }

    // The state is cleared before the search, so a requisition that isn't found can't inherit the
    // id, status or line count of the previous row. f.ID is set only when a local copy exists.
    void busca(TexpSQL& eng, FilaDocto& f) override {
        EstadoReq& e = estado(eng);
        e = EstadoReq{};
        const auto r = TDocumentos::de(eng).fila(
            "SELECT exp_req_id, estatus_doc, estatus\r\n"
            "FROM exp_requerimientos\r\n"
            "WHERE origen = :origen and folio = :folio",
            {{"origen", valor(*f.lote, kOrigen)}, {"folio", Value(f.folio)}});
        if (!r || nulo((*r)[0])) return;
        e.id = helpers::ValEntero(session::textoValor((*r)[0]));
        e.estatusDoc = session::textoValor((*r)[1]);
        e.estatus = session::textoValor((*r)[2]);
        f.ID = e.id;
    }

    // Judges the incoming status against the local one read by busca. A refused row is marked as
    // handled, which makes cuentaConfirmacion answer 1 for it instead of counting its lines.
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override {
        EstadoReq& e = estado(eng);
        const std::string entrante = texto(*f.lote, kEstatusDoc);
        if (e.estatusDoc == "C") {
            eng.Log("  <> El requerimiento está cancelado, se ignoran los cambios");
            f.manejada = true;
            return false;
        }
        // Only a step back from supplied is questioned: an incoming "C" or "S" over a local "S"
        // goes straight on.
        if (e.estatusDoc == "S" && (entrante == "P" || entrante == "R")) {
            const auto c = TDocumentos::de(eng).fila(
                "select sum(case when t.estatus='C' then 1 else 0 end)\r\n"
                "from exp_req_transp e\r\n"
                "  join exp_traspasos t on t.exp_trasp_id=e.exp_trasp_id\r\n"
                "where e.exp_req_id=:id",
                {{"id", Value(int64_t{e.id})}});
            // The sum is null when no transfer is linked, and that counts as none cancelled. With
            // two linked transfers, one of them "C", the sum is 1 and an incoming "P" is accepted.
            const bool hayCancelado =
                c && !nulo((*c)[0]) && helpers::ValEntero(session::textoValor((*c)[0])) > 0;
            if (!hayCancelado) {
                eng.Log("  <> El requerimiento ya está surtido, se ignoran los cambios");
                f.manejada = true;
                return false;
            }
        }
        // With this value elimina keeps the header and clears only the kits.
        f.dTipo = "U";
        return true;
    }

    bool elimina(TexpSQL& eng, FilaDocto& f, bool) override {
        EstadoReq& e = estado(eng);
        // Without a local copy there is nothing to clear: a new requisition may go on, while a
        // deletion reports that it removed nothing.
        if (e.id <= 0) return f.dTipo != "D";
        TDocumentos& d = TDocumentos::de(eng);
        const TDocumentos::Parametros p = {{"id", Value(int64_t{e.id})}};
        d.ejecuta("delete from kr_req_juegos where exp_req_id = :id", p);
        if (f.dTipo != "D") return true;  // the record is rewritten in place
        // The links to transfers go only with a real deletion. An update must keep them, because
        // cambioEstatus needs them to find a cancelled transfer.
        d.ejecuta("delete from exp_req_transp where exp_req_id = :id", p);
        return d.ejecuta("DELETE FROM exp_requerimientos\r\nWHERE exp_req_id=:id", p) > 0;
    }

    void pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) override {
        if (eng.doReqv2) {
            TFamiliaDoc::pideDetalles(eng, f, filtro);
            return;
        }
        // Older servers: the lines alone, as one set.
        session::TTransport* t = eng.transporte();
        // Both values are the sender's own, taken from the received row; the local id would not
        // identify the requisition there.
        std::vector<std::string> p = {f.idOrigen, f.folio};
        t->enviaStr("DOCDET", &p);
        if (session::TRTabla* tb = tabla(eng, "DET")) {
            tb->close();
            t->recibeDataSet(*tb, true);
            tb->Recibida = true;
        }
        // A connection lost during the exchange may leave the lines incomplete, so the row is
        // marked as failed; guardaEncabezado returns false once this flag is down.
        if (!eng.fConectado || !t->conectado()) {
            eng.fConectado = false;
            f.sinError = false;
        }
    }

    // Writes the header, takes the local id from the result and empties the old lines, so that
    // guardaPartidas inserts into a clean set.
    bool guardaEncabezado(TexpSQL& eng, FilaDocto& f) override {
        EstadoReq& e = estado(eng);
        memtable::MemTable& l = *f.lote;
        TDocumentos& d = TDocumentos::de(eng);
        // The sales invoice that supplies it, by its folio.
        Value docto;
        // If the invoice isn't found here, docto_id stays null, but the folio text is still stored
        // in folio_doc.
        const std::string folioDoc = texto(l, "FOLIO_DOC");
        if (!folioDoc.empty()) {
            const int id = d.idDe(
                "SELECT docto_ve_id\r\nFROM doctos_ve\r\nWHERE folio = :folio\r\n  and "
                "tipo_docto='F'",
                {{"folio", Value(folioDoc)}});
            if (id > 0) docto = Value(int64_t{id});
        }
        // "Sent" once reached is not lost to a copy still pending.
        std::string estatus = texto(l, kEstatus);
        if (estatus == "P" && e.estatus == "E") estatus = "E";
        // The warehouse assigned to the destination branch, or else the default one. It matters
        // only for a new requisition: the coalesce in the statement below prefers the warehouse
        // already stored, so a later copy doesn't move it.
        int almacen = d.idDe("select almacen_id from exp_sync_sucursales where sucursal_id = :v",
                             {{"v", valor(l, kDestino)}});
        if (almacen <= 0) almacen = eng.AlmacenPredeterminado();
        // Matches on origin and folio, the same key busca uses, so a requisition received twice
        // updates one record. RETURNING gives the id whether the row was inserted or updated.
        const auto r = d.fila(
            "UPDATE or INSERT INTO exp_requerimientos (exp_req_id, origen, destino, folio, "
            "estatus, estatus_doc, fecha, observaciones, almacen_id, f_alta, u_alta, f_modifica, "
            "u_modifica, f_cancela, u_cancela, docto_id, folio_doc, clave_sis)\r\n"
            "VALUES (:id, :origen, :destino, :folio, :estatus, :estatus_doc, :fecha, "
            ":observaciones, coalesce((select almacen_id from exp_requerimientos where origen = "
            ":origen and folio = :folio), :almacen_id), :f_alta, :u_alta, :f_modifica, "
            ":u_modifica, :f_cancela, :u_cancela, :docto_id, :folio_doc, :clave_sis)\r\n"
            "MATCHING (origen,folio)\r\n"
            "RETURNING exp_req_id",
            {{"id", e.id > 0 ? Value(int64_t{e.id}) : Value{}},
             {"origen", valor(l, kOrigen)},
             {"destino", valor(l, kDestino)},
             {"folio", Value(f.folio)},
             {"estatus", Value(estatus)},
             {"estatus_doc", valor(l, kEstatusDoc)},
             {"fecha", valor(l, "FECHA")},
             {"observaciones", valor(l, "OBSERVACIONES")},
             {"almacen_id", almacen > 0 ? Value(int64_t{almacen}) : Value{}},
             {"f_alta", valor(l, "F_ALTA")},
             {"u_alta", valor(l, "U_ALTA")},
             {"f_modifica", valor(l, "F_MODIFICA")},
             {"u_modifica", valor(l, "U_MODIFICA")},
             {"f_cancela", valor(l, "F_CANCELA")},
             {"u_cancela", valor(l, "U_CANCELA")},
             {"docto_id", docto},
             {"folio_doc", valor(l, "FOLIO_DOC")},
             {"clave_sis", valor(l, "CLAVE_SIS")}});
        if (!r || nulo((*r)[0])) throw std::runtime_error("No se guardó el requerimiento");
        f.ID = helpers::ValEntero(session::textoValor((*r)[0]));
        eng.fLocalDocID = f.ID;
        // Lines are replaced as a whole, not merged: one dropped at the origin disappears here,
        // and a repeated delivery doesn't double them. This needs the id returned above, so it
        // can't come earlier.
        d.ejecuta("DELETE FROM exp_requerimientos_det\r\nWHERE exp_req_id = :id",
                  {{"id", Value(int64_t{f.ID})}});
        return f.sinError && eng.fConectado;
    }

    void despuesDetalles(TexpSQL& eng, FilaDocto&) override {
        eng.Log(" Registros: " + std::to_string(estado(eng).lineas));
    }

    // Deletions and handled rows have no lines to count and answer 1, as does a row without a DET
    // table. Otherwise it is the number of lines received, so 12 lines give 12.
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override {
        if (f.dTipo == "D" || f.manejada) return 1;
        auto* t = tabla(eng, "DET");
        return t ? TDocumentos::NumRegistros(*t) : 1;
    }

    Confirmacion confirmacionDe(TexpSQL& eng, FilaDocto& f, int32_t orden) override {
        // The server hears a PING first (the older servers expect it).
        if (session::TTransport* t = eng.transporte()) t->enviaStr("PING");
        // The fourth value is the requisition's id at its origin, not the local one; the REQMAX
        // command reads it back as prm[3]. For branch 3, order 250, origin id 48 and 5 lines, the
        // values are 3, the table id, 250, 48 and 5.
        return {confirmacion,
                {std::to_string(f.iSucursal), std::to_string(id), std::to_string(orden),
                 texto(*f.lote, kId), std::to_string(cuentaConfirmacion(eng, f))}};
    }

  private:
    static bool guardaPartidas(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        EstadoReq& e = estado(eng);
        TDocumentos& d = TDocumentos::de(eng);
        for (t.first(); !t.eof(); t.next()) {
            // The position is saved before the lookup and restored after it. If the lookup moved
            // the cursor, the quantities read below would belong to another line.
            const auto marca = t.bookmark();
            const int art = articuloPorNombre(eng, f.iSucursal, texto(t, "NOMBRE"));
            t.gotoBookmark(marca);
            d.ejecuta(
                "INSERT INTO exp_requerimientos_det (exp_req_id, partida, articulo_id, "
                "solicitado, enviado, costo, clave_articulo) values (:id, :partida, :art, "
                ":solicitado, :enviado, :costo, :clave)",
                {{"id", Value(int64_t{f.ID})},
                 {"partida", valor(t, "PARTIDA")},
                 {"art", Value(int64_t{art})},
                 {"solicitado", valor(t, "SOLICITADO")},
                 {"enviado", valor(t, "ENVIADO")},
                 {"costo", valor(t, "COSTO")},
                 {"clave", valor(t, "CLAVE_ARTICULO")}});
            ++e.lineas;
        }
        // Success depends on the connection alone, so a requisition without lines also passes.
        return eng.fConectado;
    }

    // Clears the kits under the local id before inserting, so the set received replaces what was
    // there and an empty set leaves none.
    static bool guardaJuegos(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        TDocumentos& d = TDocumentos::de(eng);
        d.ejecuta("delete from kr_req_juegos where exp_req_id = :id",
                  {{"id", Value(int64_t{f.ID})}});
        for (t.first(); !t.eof(); t.next()) {
            const auto marca = t.bookmark();
            const int juego = articuloPorNombre(eng, f.iSucursal, texto(t, "JUEGO_ID"));
            t.gotoBookmark(marca);
            // The second name is read only after the position is restored, and it is restored
            // again before the remaining columns are read, so both ids and the amounts come from
            // the same row.
            const int art = articuloPorNombre(eng, f.iSucursal, texto(t, "ARTICULO_ID"));
            t.gotoBookmark(marca);
            d.ejecuta(
                "insert into kr_req_juegos (exp_req_id, partida, juego_id, articulo_id, clave, "
                "unidades, costo, orden) values (:id, :partida, :juego, :art, :clave, :unidades, "
                ":costo, :orden)",
                {{"id", Value(int64_t{f.ID})},
                 {"partida", valor(t, "PARTIDA")},
                 {"juego", Value(int64_t{juego})},
                 {"art", Value(int64_t{art})},
                 {"clave", valor(t, "CLAVE")},
                 {"unidades", valor(t, "UNIDADES")},
                 {"costo", valor(t, "COSTO")},
                 {"orden", valor(t, "ORDEN")}});
        }
        return eng.fConectado;
    }
};

}  // namespace

// Starts from the change log and not from the requisitions, so that deletions can be sent: their
// header may no longer exist, and the folio then comes from d_nombre1. A logged change that isn't
// a deletion is left out if its requisition is gone.
std::string consultaRequerimientos(TexpSQL& eng, int iSucursal) {
    const int tabla = familias::idDe("REQUERIMIENTOS");
    std::string sql =
        "select xx.vorlat_orden, xx.d_tipo, xx.id exp_req_id, r.origen, r.destino,\r\n"
        "  coalesce(r.folio, xx.d_nombre1) folio, r.estatus, r.estatus_doc, r.fecha, "
        "r.observaciones,\r\n"
        "  r.f_alta, r.u_alta, r.f_modifica, r.u_modifica, r.f_cancela, r.u_cancela, "
        "xx.exp_origen,\r\n"
        "  r.docto_id, r.folio_doc, r.clave_sis\r\n"
        "from exp_sync_id xx\r\n"
        "  left join exp_requerimientos r on r.exp_req_id = xx.id\r\n"
        "where xx.tabla_id = " +
        std::to_string(tabla) + "\r\n  and (r.exp_req_id is not null or xx.d_tipo = 'D')\r\n";
    // The helpers' conditions continue the where clause, and the first refers to the requisition
    // by its alias "r", so that alias must stay. Column 1 is vorlat_orden, which sends the changes
    // in ascending log order.
    return sql + condicionPartes(eng, iSucursal, "r", false) + condicionMarca(eng, iSucursal, tabla) + "order by 1";
}

void registraRequerimientos() {
    auto familia = std::make_shared<TFamiliaReq>();
    registraFamiliaDoc(familia);
    // The server's notice that the requisition reached its destination;
    // the dispatcher then stores the mark.
    engine::registraComando("REQMAX", [](TexpSQL& eng, int, std::vector<std::string>& prm) {
        // The id is the fourth parameter, so a shorter message is ignored before any transaction
        // starts.
        if (prm.size() < 4) return;
        eng.TStart();
        // This is the id this branch gave its own requisition, returned unchanged by the
        // destination, so it needs no lookup by folio.
        TDocumentos::de(eng).MarcaReq(helpers::ValEntero(prm[3]));
        eng.TCommit();
    });
}

}  // namespace vorlat::documentos
