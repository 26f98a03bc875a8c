/*
 * Sends and receives stock transfers between branches, with their lines, lot breakdowns,
 * requisitions and kit components. consultaTraspasos selects the rows to send by branch and order
 * number; for an arriving row the family class describes it, finds the local copy, clears it and
 * writes header and details anew. These steps share one EstadoTraspaso kept in the engine:
 * describe resets it, so it has to run first, and busca fills in the local values the later steps
 * rely on. Articles, cost centres and customs references travel by name or key, and those unknown
 * here are requested from the server in the middle of the save.
 */
#include "documents/traspasos.h"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "session/consulta_fb.h"
#include "session/recordset.h"
#include "session/transport.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TReplica;

// Columns of a transfer row, by position (the receivers of every version
// read them so; the server relays them unchanged).
enum Col {
    // The numbers follow the select list of consultaTraspasos, so a column inserted in the middle
    // there would shift every later one and put values in the wrong fields without any error.
    kOrden = 0,
    kDTipo = 1,
    kId = 2,
    kOrigen = 3,
    kDestino = 4,
    kFolio = 5,
    kFolioRecepcion = 6,
    kTipo = 7,
    kEstatus = 8,
    kFecha = 9,
    kObservaciones = 10,
    kFAlta = 11,
    kUAlta = 12,
    kFModifica = 13,
    kUModifica = 14,
    kFCancela = 15,
    kUCancela = 16,
    // Position 17 is exp_origen, which nothing here reads by number, hence the jump from 16 to 18.
    kTipoDocto = 18,
    kCentroCosto = 19,
    kDNombre1 = 20,
    kConsTrasp = 21,
    kTotalImpuestos = 22,
    kDsctoImporte = 23,
    kTipoDscto = 24,
    kDsctoPctje = 25,
    kFEntrada = 26,
};

// Means that no reception folio has been assigned: guardaEncabezado writes it when neither the row
// nor the local record has one, and describe leaves it out of the folio shown.
const char* const kSinFolio = "000000000";

// A position out of range, a table at its end and a null all read as empty text. The range test
// comes first because the null test already uses the position, so a row with fewer columns is not
// read past its end.
std::string texto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// Keeps the column's own type for use as an SQL parameter; what is missing becomes a null, where
// texto would give an empty string.
Value valor(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.eof()) return Value{};
    return t.value(i);
}

std::string texto(memtable::MemTable& t, const char* nombre) {
    const int i = t.fieldIndex(nombre);
    return i < 0 ? std::string() : texto(t, i);
}

Value valor(memtable::MemTable& t, const char* nombre) {
    const int i = t.fieldIndex(nombre);
    return i < 0 ? Value{} : valor(t, i);
}

// Widening to int64_t here settles which type the Value holds, whatever integer the caller has.
Value entero(int64_t v) {
    return Value(v);
}

// Optional columns such as tipo_docto and folio_cm are stored as null rather than as empty text.
Value textoONulo(const std::string& s) {
    return s.empty() ? Value{} : Value(s);
}

// Serves the log only. An unknown letter gives empty text, so nothing fails on a status not listed
// here.
const char* textoEstatus(const std::string& e) {
    if (e == "P") return "Pendiente / Por recibir";
    if (e == "E") return "Enviado";
    if (e == "F") return "Confirmado";
    if (e == "C") return "Cancelado";
    if (e == "A") return "Inconsistente abierto";
    if (e == "B") return "Inconsistente cerrado";
    return "";
}

// A comma list of branch ids as SQL text: digits only, anything else
// dropped (the list is the engine's own, but it ends up in the SQL).
std::string listaIds(const std::string& lista) {
    // Digits gather in one run and any other character closes it; closing an empty run does
    // nothing, so repeated separators leave no empty item. "12, 7;x3" gives "12,7,3".
    std::string out, actual;
    const auto cierra = [&] {
        if (actual.empty()) return;
        out += (out.empty() ? "" : ",") + actual;
        actual.clear();
    };
    for (char c : lista) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            actual += c;
        else
            cierra();
    }
    // The last id has no separator after it, so it would be lost without this call.
    cierra();
    return out;
}

// What the receiver keeps of the local copy of the row in work, and the
// statements of the command TRSP.
struct EstadoTraspaso : engine::ExtensionMotor {
    // True for any record with the same origin and folio, even one of the other direction, in
    // which case idLocal stays -1.
    bool encontrado = false;
    int idLocal = -1;  // kept id (its direction matches), -1: a new one
    // Every local record with the row's origin and folio; elimina clears the details of all of
    // them, and not just those of the one kept.
    std::vector<int> coincidencias;
    std::string estatusLocal, tipoLocal, tipoDoctoLocal, folioRecepcionLocal, folioCmLocal;
    // In these ids -1 means none, and the code tests for greater than zero, so 0 counts as none
    // too.
    int doctoIn = -1;
    int centroCosto = -1;
    int almacen = -1;
    // The warehouse guardaEncabezado settled on, kept for cancela, which runs after the details
    // are saved.
    int almacenSucursal = -1;
    Value fModifica;
    std::map<int64_t, Value> partidasIn;  // line -> its Microsip inventory line
    std::string direccion;                // "S" outgoing here, "E" incoming
    std::string estatus;                  // as written
    std::string tipoDocto;                // as written
    int lineas = 0;
    // The step in progress, set before its work starts so that errorFila can log where an
    // exception arose.
    std::string paso;

    // A new row: nothing of the previous one.
    void reinicia() {
        // A row's field not cleared here would carry over to the next transfer: an old doctoIn,
        // for instance, would make cancela cancel the document of another transfer. The queries
        // below belong to the session rather than to a row and are kept.
        encontrado = false;
        idLocal = doctoIn = centroCosto = almacen = almacenSucursal = -1;
        coincidencias.clear();
        estatusLocal.clear();
        tipoLocal.clear();
        tipoDoctoLocal.clear();
        folioRecepcionLocal.clear();
        folioCmLocal.clear();
        fModifica = Value{};
        partidasIn.clear();
        direccion.clear();
        estatus.clear();
        tipoDocto.clear();
        lineas = 0;
    }

    // Queries of EnviaDetTraspaso, null until the first TRSP and reused afterwards. They come from
    // the engine by reference, so this struct does not delete them.
    engine::TQuery* qDet = nullptr;
    engine::TQuery* qDis = nullptr;
    engine::TQuery* qUpd = nullptr;
    engine::TQuery* qReq = nullptr;
};

// Created at first use and stored in the engine, so each engine has a state of its own. The cast
// holds only while nobody stores another type under the key "traspasos".
EstadoTraspaso& estado(TexpSQL& eng) {
    auto& e = eng.extension("traspasos");
    if (!e) e = std::make_unique<EstadoTraspaso>();
    return static_cast<EstadoTraspaso&>(*e);
}

// The local id of a record found by `sql` with one value; asked of the
// server (`tabla`'s natural key) when missing; an error when still missing.
int buscaOSolicita(TexpSQL& eng, int iSucursal, const std::string& sql, const std::string& tabla,
                   const std::string& clave, const std::string& error) {
    TDocumentos& d = TDocumentos::de(eng);
    // The statement passed in has to call its only parameter :v, since both searches bind the key
    // under that name.
    int id = d.idDe(sql, {{"v", Value(clave)}});
    if (id > 0) return id;
    TReplica& r = TReplica::de(eng);
    // The key travels in the replica's shared metadata, which is emptied first so that values of
    // an earlier request do not go along with it.
    r.meta().limpiaDato();
    r.meta().agregaDato(Value(clave));
    int pedido = -1;
    r.SolicitaDatos(pedido, -1, iSucursal, tabla, "  ", nullptr);
    r.meta().olvidaFK();
    // Checked before searching again: after a dropped link the record would be reported as not
    // found, and the log would blame the name for a failure of the connection.
    if (!eng.fConectado) throw std::runtime_error("se perdió la conexión");
    // The request is expected to leave the record in the local database, so the same search is
    // simply repeated to get its id.
    id = d.idDe(sql, {{"v", Value(clave)}});
    if (id <= 0) throw std::runtime_error(error);
    return id;
}

// Throws when the article cannot be obtained, so callers use the id without testing it.
int articulo(TexpSQL& eng, int iSucursal, const std::string& nombre) {
    return buscaOSolicita(eng, iSucursal, "select articulo_id from articulos where nombre = :v",
                          "ARTICULOS", nombre,
                          "No fue posible encontrar el artículo: [" + nombre + "]");
}

// Articles and customs references go out by name and key, as ids are local to a database. The
// column called pedimento_id therefore holds a key, and guardaPartidas reads it as one. The left
// join keeps the lines that have no customs reference.
const char* const kDetalle =
    "select d.partida, a.nombre, d.cantidad, d.recibido, d.costo, d.impuesto, d.pctje_dscto, "
    "d.costo_ent, d.clave_articulo, d.notas, p.clave pedimento_id\r\n"
    "from exp_traspasos_det d\r\n"
    "  join articulos a on a.articulo_id = d.articulo_id\r\n"
    "  left join pedimentos p on p.pedimento_id = d.pedimento_id\r\n"
    "where d.exp_trasp_id = :id\r\n"
    "order by d.partida";
// Two types travel: tipo belongs to the breakdown row, and tipo_discreto to the lot or serial
// itself, needed only when guardaDiscretos has to create it.
const char* const kDiscretos =
    "select t.partida, a.nombre, t.unidades, t.confirmados, d.clave, t.tipo, d.tipo tipo_discreto, "
    "d.fecha\r\n"
    "from exp_trasp_discretos t\r\n"
    "  join articulos_discretos d on d.art_discreto_id = t.art_discreto_id\r\n"
    "  join articulos a on a.articulo_id = d.articulo_id\r\n"
    "where t.exp_trasp_id = :id\r\n"
    "order by t.desglose_trasp_id";
// The two conditions keep the status from going backwards: a transfer already confirmed or
// cancelled is left alone, an incoming one is never touched, and running it twice changes nothing
// more.
const char* const kMarcaEnviado =
    "UPDATE exp_traspasos\r\n"
    "SET estatus = 'E'\r\n"
    "WHERE exp_trasp_id = :id\r\n"
    "  and estatus = 'P'\r\n"
    "  and tipo = 'S'";
// A requisition is named by folio and origin together, the pair guardaRequerimientos searches
// with.
const char* const kRequerimientos =
    "select r.folio folio_req, r.origen origen_req, t.folio folio_trasp, e.fecha\r\n"
    "from exp_req_transp e\r\n"
    "  join exp_requerimientos r on r.exp_req_id = e.exp_req_id\r\n"
    "  join exp_traspasos t on t.exp_trasp_id = e.exp_trasp_id\r\n"
    "where e.exp_trasp_id = :id";
// The articles table is joined twice, once for the kit and once for the component, so juego_id and
// articulo_id hold names in this result.
const char* const kJuegos =
    "select j.partida, a.nombre juego_id, c.nombre articulo_id, j.clave, j.unidades, j.orden, "
    "j.costo\r\n"
    "from kr_trasp_juegos j\r\n"
    "  join articulos a on a.articulo_id = j.juego_id\r\n"
    "  join articulos c on c.articulo_id = j.articulo_id\r\n"
    "where j.exp_trasp_id = :id\r\n"
    "order by j.partida, j.orden";

class TFamiliaTraspasos : public TFamiliaDoc {
  public:
    TFamiliaTraspasos() {
        deTabla("TRASPASOS");
        columnaId = "EXP_TRASP_ID";
        etiquetaPartidas = "DET";
        // confirmacionDe answers with this command, and registraTraspasos registers the handler of
        // the same name; the two have to change together.
        confirmacion = "TRMAX";
        lineaEnvio = "Enviando Traspasos";
        noReemplazo = NoReemplazo::NoAplica;
        // A cancelled transfer has its own refusal (cambioEstatus).
        rechazaCancelados = false;
        // Wraps a constant statement in the function form that etiqueta takes. Only the pointer is
        // captured, which is enough because the texts are string literals and last as long as the
        // program.
        auto fija = [](const char* sql) { return [sql](TexpSQL&) { return std::string(sql); }; };
        EtiquetaDetalle det = etiqueta("DET", fija(kDetalle));
        // The rows carry names where the table holds ids, so the lines need a save function of
        // their own; the same goes for the breakdowns, requisitions and kits.
        det.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaPartidas(eng, f, t);
        };
        EtiquetaDetalle dis = etiqueta("DIS", fija(kDiscretos));
        dis.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaDiscretos(eng, f, t);
        };
        // The statement that marks the transfer as sent runs when the
        // destination asked for the details itself (TRSP) or confirmed it
        // (the server's TRMAX notice). A server that stores the details
        // asks for them when the origin sends: running it then would call
        // the transfer sent before the destination has it, so the tag
        // travels empty.
        EtiquetaDetalle upd = etiqueta("UPD", nullptr);
        EtiquetaDetalle req = etiqueta("REQ", fija(kRequerimientos));
        req.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaRequerimientos(eng, f, t);
        };
        EtiquetaDetalle jgo = etiqueta("JGO", fija(kJuegos));
        jgo.guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
            return guardaJuegos(eng, f, t);
        };
        etiquetas = {det, dis, upd, req, jgo};
    }

    // TRSP (servers before the newer transfer protocol): the lines, the
    // breakdowns, the transfer marked as sent, the served requisitions,
    // as plain record sets in that order.
    void EnviaDetTraspaso(TexpSQL& eng, int ID) {
        session::TTransport* t = eng.transporte();
        if (!t) return;
        EstadoTraspaso& e = estado(eng);
        // The four are created together, so testing the first one is enough.
        if (!e.qDet) {
            e.qDet = &eng.creaQuery(true, "qTrspDet");
            e.qDet->SQL(kDetalle);
            e.qDis = &eng.creaQuery(true, "qTrspDis");
            e.qDis->SQL(kDiscretos);
            e.qUpd = &eng.creaQuery(false, "qTrspUpd");
            e.qUpd->SQL(kMarcaEnviado);
            e.qReq = &eng.creaQuery(true, "qTrspReq");
            e.qReq->SQL(kRequerimientos);
        }
        // The mark runs after the lines and breakdowns were handed to the transport, so an
        // exception while sending them skips it and the transfer stays pending.
        eng.TStart();
        const auto envia = [&](engine::TQuery& q) {
            // The query is reused between requests and may still be open with the previous
            // transfer's rows, so it is closed before the new id is set.
            q.q().close();
            q.q().set("id", entero(ID));
            session::enviaConsulta(*t, q.q());
        };
        envia(*e.qDet);
        envia(*e.qDis);
        e.qUpd->q().close();
        e.qUpd->q().set("id", entero(ID));
        e.qUpd->q().execute();
        e.qUpd->q().close();
        eng.TCommit();
        // pideDetalles reads DET, DIS and REQ in this same order. The update in between sends
        // nothing, so it takes no place in the sequence.
        envia(*e.qReq);
    }

  protected:
    std::string consultaEnvio(TexpSQL& eng, int iSucursal) override {
        return consultaTraspasos(eng, iSucursal);
    }

    void describe(TexpSQL& eng, FilaDocto& f) override {
        memtable::MemTable& l = *f.lote;
        EstadoTraspaso& e = estado(eng);
        // Has to precede everything else, because the fields below and those busca fills are added
        // to a clean state; coincidencias, for one, is only appended to.
        e.reinicia();
        const std::string tipo = texto(l, kTipo);
        // The list of local branches is loaded only while it is empty; the direction below cannot
        // be worked out without it.
        if (eng.sucursalesLocales().empty()) eng.SucursalesLocales(false);
        const auto& locales = eng.sucursalesLocales();
        e.direccion = tipo;
        // The type in the row is the sender's view and is turned round when the other end is here.
        // With local branch 3, an "S" from 1 to 3 becomes "E", and an "E" whose origin is 3
        // becomes "S". A row between two other branches keeps its type.
        if (tipo == "S" && locales.count(texto(l, kDestino)))
            e.direccion = "E";
        else if (tipo == "E" && locales.count(texto(l, kOrigen)))
            e.direccion = "S";
        f.tipo = e.direccion;
        // The deletion logged when a destination changes names the folio
        // the record had then.
        f.folio = texto(l, kFolio);
        if (f.dTipo == "D" && !texto(l, kDNombre1).empty()) f.folio = texto(l, kDNombre1);
        // The id at the origin, not a local one: it goes back in the detail request and the
        // confirmation, while local work uses f.ID.
        f.idOrigen = texto(l, kId);
        std::string folioTexto = helpers::FolioNormal(f.folio);
        // Shown in brackets only when it is a real folio and differs from the transfer's own; an
        // empty one, "-" and the zeros all count as none.
        const std::string recepcion = texto(l, kFolioRecepcion);
        if (!recepcion.empty() && recepcion != kSinFolio && recepcion != "-" &&
            recepcion != f.folio)
            folioTexto += "(" + helpers::FolioNormal(recepcion) + ")";
        f.descripcion = folioTexto;
        if (f.dTipo != "D")
            eng.Log(" Folio: " + folioTexto + " - " + textoEstatus(texto(l, kEstatus)));
        e.paso = "describe";
    }

    void busca(TexpSQL& eng, FilaDocto& f) override {
        EstadoTraspaso& e = estado(eng);
        e.paso = "busca";
        TDocumentos& d = TDocumentos::de(eng);
        // Origin and folio identify a transfer across databases; the id in the row belongs to its
        // origin and would match some other record here. The results are read by position below,
        // so the select list and the r[...] numbers have to agree.
        const auto filas = d.filas(
            "SELECT exp_trasp_id, estatus, docto_in_id, folio_recepcion, folio, f_modifica, "
            "centro_costo_id, almacen_id\r\n"
            ",(select almacen_id from exp_sync_sucursales where sucursal_id = destino), folio_cm, "
            "tipo_docto, tipo\r\n"
            "FROM exp_traspasos\r\n"
            "WHERE origen = :origen\r\n"
            "  and folio = :folio",
            {{"origen", valor(*f.lote, kOrigen)}, {"folio", Value(f.folio)}});
        const auto txt = [](const Value& v) {
            if (std::holds_alternative<std::monostate>(v)) return std::string();
            return session::textoValor(v);
        };
        // A null id becomes -1, the value the state uses for none.
        const auto id = [&](const Value& v) {
            const std::string s = txt(v);
            return s.empty() ? -1 : helpers::ValEntero(s);
        };
        // All matches are noted, but the local values are taken from the first row alone.
        for (const auto& r : filas) e.coincidencias.push_back(id(r[0]));
        if (filas.empty()) return;
        const auto& r = filas.front();
        e.encontrado = true;
        e.tipoLocal = txt(r[11]);
        // A record of the other direction still lends its status, folios and links, but its id is
        // not kept. If record 50 is "S" and the row is "E" here, idLocal stays -1, elimina deletes
        // 50 and guardaEncabezado draws a new id.
        if (e.tipoLocal == e.direccion) e.idLocal = id(r[0]);
        e.estatusLocal = txt(r[1]);
        e.doctoIn = id(r[2]);
        e.folioRecepcionLocal = txt(r[3]);
        e.fModifica = r[5];
        e.centroCosto = id(r[6]);
        e.almacen = id(r[7]);
        e.folioCmLocal = txt(r[9]);
        e.tipoDoctoLocal = txt(r[10]);
        f.ID = e.idLocal;
        f.canceladoLocal = e.estatusLocal == "C";
    }

    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override {
        EstadoTraspaso& e = estado(eng);
        // A row that is itself cancelled passes, and despuesDetalles then finds the local status
        // already "C" and does not cancel again. For the others, manejada records that the refusal
        // was a decision, not an error.
        if (e.estatusLocal == "C" && texto(*f.lote, kEstatus) != "C") {
            eng.Log("  <> El traspaso está cancelado, se ignoran los cambios");
            f.manejada = true;
            return false;
        }
        // Every other change rewrites the transfer whole.
        f.dTipo = "U";
        return true;
    }

    bool elimina(TexpSQL& eng, FilaDocto& f, bool) override {
        EstadoTraspaso& e = estado(eng);
        e.paso = "elimina";
        TDocumentos& d = TDocumentos::de(eng);
        const bool todo = f.dTipo == "D";
        // Has to be read before the loop below deletes those lines; guardaPartidas and
        // guardaDiscretos put the links back by line number. Lines with a null link stay out of
        // the map, and a line not found in it is written with null.
        if (!todo && e.idLocal > 0) {
            // The lines keep their link to the local Microsip document.
            for (const auto& r : d.filas("select partida, docto_in_det_id from exp_traspasos_det "
                                         "where exp_trasp_id = :id",
                                         {{"id", entero(e.idLocal)}}))
                if (!std::holds_alternative<std::monostate>(r[1]))
                    e.partidasIn[helpers::ValEntero(session::textoValor(r[0]))] = r[1];
        }
        // In the expression below the delete stands to the left of the ||, so it still runs for
        // each further record once this is true.
        bool borrado = false;
        // With matches 50 and 51 and 50 kept, the details of both go but only the header of 51;
        // for a deletion both headers go. Details are deleted before the header they belong to.
        for (int id : e.coincidencias) {
            const engine::TDocumentos::Parametros p = {{"id", entero(id)}};
            d.ejecuta("delete from exp_trasp_discretos where exp_trasp_id = :id", p);
            d.ejecuta("delete from kr_trasp_juegos where exp_trasp_id = :id", p);
            d.ejecuta("delete from exp_req_transp where exp_trasp_id = :id", p);
            d.ejecuta("delete from exp_traspasos_det where exp_trasp_id = :id", p);
            // The record kept is rewritten in place, so that the
            // clarifications attached to it stay.
            if (todo || id != e.idLocal)
                borrado = d.ejecuta("delete from exp_traspasos where exp_trasp_id = :id", p) > 0 ||
                          borrado;
        }
        // A deletion reports whether a header was really removed. For a rewrite, finding nothing
        // to clear is normal and counts as success.
        return todo ? borrado : true;
    }

    bool guardaEncabezado(TexpSQL& eng, FilaDocto& f) override {
        EstadoTraspaso& e = estado(eng);
        memtable::MemTable& l = *f.lote;
        TDocumentos& d = TDocumentos::de(eng);
        e.paso = "centro de costo";
        // The local cost centre stays when the row names none. A name given replaces it, and one
        // that cannot be obtained throws before the header is touched.
        int centro = e.centroCosto;
        const std::string nombreCentro = texto(l, kCentroCosto);
        if (!nombreCentro.empty())
            centro = buscaOSolicita(
                eng, f.iSucursal, "SELECT centro_costo_id FROM centros_costo WHERE nombre=:v",
                "CENTROS_COSTO", nombreCentro,
                "No fue posible encontrar el centro de costo: [" + nombreCentro + "]");
        e.paso = "encabezado";
        int id = e.idLocal;
        // Without a record to keep, a new id is drawn and the statement below inserts; with one,
        // the same statement updates it.
        if (id <= 0) id = static_cast<int>(eng.GetNextID("TRASPASOS", 1));
        // The reception folio comes from the branch that assigned it.
        std::string recepcion = texto(l, kFolioRecepcion);
        // Empty, "-" and the zeros all mean that the sender knows no reception folio, so they give
        // way to the one stored here instead of erasing it.
        if (recepcion.empty() || recepcion == "-" || recepcion == kSinFolio)
            recepcion = e.folioRecepcionLocal;
        if (recepcion.empty() || recepcion == "-") recepcion = kSinFolio;
        // A status this branch reached is not lost to an older one.
        const std::string recibido = texto(l, kEstatus);
        // "E" is not firm on the incoming side: a transfer its origin calls sent is still to be
        // received here.
        const std::set<std::string> firmes = e.direccion == "E"
                                                 ? std::set<std::string>{"F", "A", "B"}
                                                 : std::set<std::string>{"E", "F", "A", "B"};
        // Cancelled on either side wins, then a firm status received, then a firm local one, and
        // pending is what remains. Incoming, a received "E" over a local "F" stays "F", and with
        // no local record it becomes "P"; a received "F" replaces a local "A".
        if (recibido == "C" || e.estatusLocal == "C")
            e.estatus = "C";
        else if (firmes.count(recibido))
            e.estatus = recibido;
        else if (firmes.count(e.estatusLocal))
            e.estatus = e.estatusLocal;
        else
            e.estatus = "P";
        // The Microsip document behind the transfer is of the opposite
        // side's kind here: what the origin sold is bought here.
        e.tipoDocto = e.tipoDoctoLocal;
        // Only a record new to this branch gets its type from the row; an existing one keeps its
        // own, even when that is empty. "VEF" arrives as "CM" and "CMR" as "VEF", "CR" becomes
        // "CM" only when incoming, and any other type is stored as sent.
        if (!e.encontrado) {
            e.tipoDocto = texto(l, kTipoDocto);
            if (e.tipoDocto == "VEF" || e.tipoDocto == "REM")
                e.tipoDocto = "CM";
            else if (e.tipoDocto == "CMR" || e.tipoDocto == "CMC")
                e.tipoDocto = "VEF";
            else if (e.tipoDocto == "CR" && e.direccion == "E")
                e.tipoDocto = "CM";
        }
        // The record's own warehouse comes first, then that of the branch on this side, which is
        // the destination when incoming and the origin when outgoing, and last the default one. If
        // none is found the column is written as null.
        int almacen = e.almacen;
        if (almacen <= 0) {
            const std::string suc = texto(l, e.direccion == "E" ? kDestino : kOrigen);
            almacen = d.idDe("select almacen_id from exp_sync_sucursales where sucursal_id = :v",
                             {{"v", entero(helpers::ValEntero(suc))}});
            if (almacen <= 0) almacen = eng.AlmacenPredeterminado();
        }
        e.almacenSucursal = almacen;
        // Matching on the id makes this an update for a kept record and an insert otherwise. Every
        // listed column is overwritten, so the values known only here, docto_in_id and folio_cm,
        // are passed back as busca read them; without that the link to the local document would be
        // lost. A record found also keeps its own f_modifica.
        d.ejecuta(
            "UPDATE OR INSERT INTO exp_traspasos (exp_trasp_id, origen, destino, folio, "
            "folio_recepcion, tipo, estatus, fecha, observaciones, almacen_id, f_alta, u_alta, "
            "f_modifica, u_modifica, f_cancela, u_cancela, tipo_docto, docto_in_id, "
            "total_impuestos, folio_cm, f_entrada, centro_costo_id, cons_trasp, dscto_importe, "
            "tipo_dscto, dscto_pctje)\r\n"
            "VALUES (:id, :origen, :destino, :folio, :folio_recepcion, :tipo, :estatus, :fecha, "
            ":observaciones, :almacen_id, :f_alta, :u_alta, :f_modifica, :u_modifica, :f_cancela, "
            ":u_cancela, :tipo_docto, :docto_in_id, :total_impuestos, :folio_cm, :f_entrada, "
            ":centro_costo_id, :cons_trasp, :dscto_importe, :tipo_dscto, :dscto_pctje)\r\n"
            "MATCHING (exp_trasp_id)",
            {{"id", entero(id)},
             {"origen", valor(l, kOrigen)},
             {"destino", valor(l, kDestino)},
             {"folio", Value(f.folio)},
             {"folio_recepcion", Value(recepcion)},
             {"tipo", Value(e.direccion)},
             {"estatus", Value(e.estatus)},
             {"fecha", valor(l, kFecha)},
             {"observaciones", valor(l, kObservaciones)},
             {"almacen_id", almacen > 0 ? entero(almacen) : Value{}},
             {"f_alta", valor(l, kFAlta)},
             {"u_alta", valor(l, kUAlta)},
             {"f_modifica", e.encontrado ? e.fModifica : valor(l, kFModifica)},
             {"u_modifica", valor(l, kUModifica)},
             {"f_cancela", valor(l, kFCancela)},
             {"u_cancela", valor(l, kUCancela)},
             {"tipo_docto", textoONulo(e.tipoDocto)},
             {"docto_in_id", e.doctoIn > 0 ? entero(e.doctoIn) : Value{}},
             {"total_impuestos", valor(l, kTotalImpuestos)},
             {"folio_cm", textoONulo(e.folioCmLocal)},
             {"f_entrada", valor(l, kFEntrada)},
             {"centro_costo_id", centro > 0 ? entero(centro) : Value{}},
             {"cons_trasp", valor(l, kConsTrasp)},
             {"dscto_importe", valor(l, kDsctoImporte)},
             {"tipo_dscto", valor(l, kTipoDscto)},
             {"dscto_pctje", valor(l, kDsctoPctje)}});
        // The functions that save the details insert under f.ID, so it has to be set before they
        // run.
        f.ID = id;
        eng.fLocalDocID = id;
        return f.sinError && eng.fConectado;
    }

    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override {
        EstadoTraspaso& e = estado(eng);
        // Only the change to cancelled acts, not a repeat of it. It waits for the details because
        // cancela reads the breakdown rows that guardaDiscretos has just written.
        if (e.estatus == "C" && e.estatusLocal != "C") cancela(eng, f);
        eng.Log(" Partidas: " + std::to_string(e.lineas));
    }

    void pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) override {
        estado(eng).paso = "detalles";
        // The newer protocol is left to the base class; what follows is the asking side of
        // EnviaDetTraspaso.
        if (eng.doTraspv2) {
            TFamiliaDoc::pideDetalles(eng, f, filtro);
            return;
        }
        session::TTransport* t = eng.transporte();
        // The id comes first because the TRSP handler reads only that parameter.
        std::vector<std::string> p = {f.idOrigen, f.descripcion};
        t->enviaStr("TRSP", &p);
        // The sets are received in the order they were sent. Kit components are not among them, as
        // TRSP does not send any.
        for (const char* et : {"DET", "DIS", "REQ"}) {
            session::TRTabla* tb = tabla(eng, et);
            if (!tb) continue;
            tb->close();
            t->recibeDataSet(*tb, true);
            tb->Recibida = true;
        }
        // A link lost midway may leave a set incomplete, so the row is marked as failed and
        // guardaEncabezado will not report success.
        if (!eng.fConectado || !t->conectado()) {
            eng.fConectado = false;
            f.sinError = false;
        }
    }

    // A deletion has no lines and counts as 1, as does a transfer whose line table is absent; one
    // with 12 lines confirms 12.
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override {
        if (f.dTipo == "D") return 1;
        auto* t = tabla(eng, "DET");
        return t ? TDocumentos::NumRegistros(*t) : 1;
    }

    // The order of the values is fixed by the receiving side: the TRMAX handler takes the fourth,
    // the id at the origin, as prm[3].
    Confirmacion confirmacionDe(TexpSQL& eng, FilaDocto& f, int32_t orden) override {
        // Branch, table, the row's order number, the transfer's id at its
        // origin, the line count.
        return {confirmacion,
                {std::to_string(f.iSucursal), std::to_string(id), std::to_string(orden),
                 texto(*f.lote, kId), std::to_string(cuentaConfirmacion(eng, f))}};
    }

    void errorFila(TexpSQL& eng, FilaDocto&, const std::exception& ex) override {
        // The step is logged before the message because texts such as a lost connection do not
        // tell which part of the save was running.
        eng.Log("E: " + estado(eng).paso);
        eng.Log(ex.what());
    }

  private:
    // The lines: articles and customs references by their keys, asked of
    // the server when missing.
    static bool guardaPartidas(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        EstadoTraspaso& e = estado(eng);
        e.paso = "partidas";
        TDocumentos& d = TDocumentos::de(eng);
        for (t.first(); !t.eof(); t.next()) {
            // The searches below may go to the server in the middle of the loop, so the position
            // is restored after each one; the rest of the row is read only then.
            const auto marca = t.bookmark();
            const int art = articulo(eng, f.iSucursal, texto(t, "NOMBRE"));
            t.gotoBookmark(marca);
            Value pedimento;
            const std::string clave = texto(t, "PEDIMENTO_ID");
            if (!clave.empty()) {
                pedimento = entero(buscaOSolicita(
                    eng, f.iSucursal, "SELECT pedimento_id FROM pedimentos WHERE clave = :v",
                    "PEDIMENTOS", clave, "No fue posible encontrar el pedimento."));
                t.gotoBookmark(marca);
            }
            const int64_t partida = helpers::ValEntero(texto(t, "PARTIDA"));
            const auto in = e.partidasIn.find(partida);
            d.ejecuta(
                "INSERT INTO exp_traspasos_det (exp_trasp_id, partida, articulo_id, cantidad, "
                "recibido, costo, impuesto, pctje_dscto, costo_ent, docto_in_det_id, notas, "
                "pedimento_id, clave_articulo) values (:id, :partida, :art, :cantidad, "
                ":recibido, :costo, :impuesto, :pctje, :costo_ent, :in_det, :notas, :pedimento, "
                ":clave)",
                {{"id", entero(f.ID)},
                 {"partida", entero(partida)},
                 {"art", entero(art)},
                 {"cantidad", valor(t, "CANTIDAD")},
                 {"recibido", valor(t, "RECIBIDO")},
                 {"costo", valor(t, "COSTO")},
                 {"impuesto", valor(t, "IMPUESTO")},
                 {"pctje", valor(t, "PCTJE_DSCTO")},
                 {"costo_ent", valor(t, "COSTO_ENT")},
                 {"in_det", in == e.partidasIn.end() ? Value{} : in->second},
                 {"notas", valor(t, "NOTAS")},
                 {"pedimento", pedimento},
                 {"clave", valor(t, "CLAVE_ARTICULO")}});
            ++e.lineas;
        }
        // False after a lost connection, since the set may then be incomplete.
        return eng.fConectado;
    }

    // The lot and serial breakdowns; a lot or serial missing here is
    // created under its article.
    static bool guardaDiscretos(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        EstadoTraspaso& e = estado(eng);
        e.paso = "discretos";
        TDocumentos& d = TDocumentos::de(eng);
        for (t.first(); !t.eof(); t.next()) {
            const auto marca = t.bookmark();
            const int art = articulo(eng, f.iSucursal, texto(t, "NOMBRE"));
            t.gotoBookmark(marca);
            const std::string clave = texto(t, "CLAVE");
            // The key is searched within its article, because two articles may use the same lot or
            // serial key.
            int dis = d.idDe(
                "select art_discreto_id from articulos_discretos where articulo_id = :a and "
                "clave = :c",
                {{"a", entero(art)}, {"c", Value(clave)}});
            if (dis <= 0) {
                // A row that does not tell the type creates the lot or serial as "L".
                std::string tipo = texto(t, "TIPO_DISCRETO");
                if (tipo.empty()) tipo = "L";
                // The id is sent as -1 and the one stored is read back through the returning
                // clause, so the breakdown below refers to whatever the database kept.
                dis = d.idDe(
                    "insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo, "
                    "fecha) values (-1, :a, :c, :t, :f) returning art_discreto_id",
                    {{"a", entero(art)},
                     {"c", Value(clave)},
                     {"t", Value(tipo)},
                     {"f", valor(t, "FECHA")}});
            }
            const int64_t partida = helpers::ValEntero(texto(t, "PARTIDA"));
            // The breakdown takes the inventory link of the line it belongs to, from the same map
            // the lines used.
            const auto in = e.partidasIn.find(partida);
            d.ejecuta(
                "INSERT INTO exp_trasp_discretos (desglose_trasp_id, docto_in_det_id, "
                "exp_trasp_id, partida, art_discreto_id, unidades, confirmados, clave, tipo) "
                "values (gen_id(id_doctos, 1), :in_det, :id, :partida, :dis, :unidades, "
                ":confirmados, :clave, :tipo)",
                {{"in_det", in == e.partidasIn.end() ? Value{} : in->second},
                 {"id", entero(f.ID)},
                 {"partida", entero(partida)},
                 {"dis", entero(dis)},
                 {"unidades", valor(t, "UNIDADES")},
                 {"confirmados", valor(t, "CONFIRMADOS")},
                 {"clave", Value(clave)},
                 {"tipo", valor(t, "TIPO")}});
        }
        return eng.fConectado;
    }

    // The requisitions this transfer serves.
    static bool guardaRequerimientos(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        EstadoTraspaso& e = estado(eng);
        e.paso = "requerimientos";
        TDocumentos& d = TDocumentos::de(eng);
        for (t.first(); !t.eof(); t.next()) {
            const std::string folio = texto(t, "FOLIO_REQ");
            const int req =
                d.idDe("select exp_req_id from exp_requerimientos where folio = :f and origen = :o",
                       {{"f", Value(folio)}, {"o", valor(t, "ORIGEN_REQ")}});
            // Unlike a missing article, a missing requisition does not end the save: it is logged
            // and the transfer is stored without that link.
            if (req <= 0) {
                eng.Log("  <> No se encontró el requerimiento: " + helpers::FolioNormal(folio));
                continue;
            }
            const engine::TDocumentos::Parametros p = {{"r", entero(req)}, {"t", entero(f.ID)}};
            // Deleting the pair first keeps a single link when the same requisition comes twice in
            // the set.
            d.ejecuta("delete from exp_req_transp where exp_req_id = :r and exp_trasp_id = :t", p);
            d.ejecuta(
                "insert into exp_req_transp (exp_req_id, exp_trasp_id, fecha) values (:r, :t, "
                ":fecha)",
                {{"r", entero(req)}, {"t", entero(f.ID)}, {"fecha", valor(t, "FECHA")}});
        }
        return eng.fConectado;
    }

    // The kit components, replaced whole.
    static bool guardaJuegos(TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        EstadoTraspaso& e = estado(eng);
        e.paso = "juegos";
        TDocumentos& d = TDocumentos::de(eng);
        d.ejecuta("delete from kr_trasp_juegos where exp_trasp_id = :id", {{"id", entero(f.ID)}});
        for (t.first(); !t.eof(); t.next()) {
            const auto marca = t.bookmark();
            // Both columns hold article names, so each needs its own search, and the position is
            // restored after each of them.
            const int juego = articulo(eng, f.iSucursal, texto(t, "JUEGO_ID"));
            t.gotoBookmark(marca);
            const int art = articulo(eng, f.iSucursal, texto(t, "ARTICULO_ID"));
            t.gotoBookmark(marca);
            d.ejecuta(
                "insert into kr_trasp_juegos (exp_trasp_id, partida, juego_id, articulo_id, clave, "
                "unidades, costo, orden) values (:id, :partida, :juego, :art, :clave, :unidades, "
                ":costo, :orden)",
                {{"id", entero(f.ID)},
                 {"partida", valor(t, "PARTIDA")},
                 {"juego", entero(juego)},
                 {"art", entero(art)},
                 {"clave", valor(t, "CLAVE")},
                 {"unidades", valor(t, "UNIDADES")},
                 {"costo", valor(t, "COSTO")},
                 {"orden", valor(t, "ORDEN")}});
        }
        return eng.fConectado;
    }

    // A transfer cancelled now: its lots leave this branch's stock and the
    // Microsip document behind it is cancelled here (an inventory document
    // then travels as a status change).
    static void cancela(TexpSQL& eng, FilaDocto& f) {
        EstadoTraspaso& e = estado(eng);
        e.paso = "cancelación";
        TDocumentos& d = TDocumentos::de(eng);
        // Without a warehouse this is null, and since nothing equals null in SQL the query below
        // returns no lots and no stock changes.
        const Value alm = e.almacenSucursal > 0 ? entero(e.almacenSucursal) : Value{};
        // Lots with nothing left in this warehouse are skipped, so the procedure runs only where
        // there is stock to withdraw.
        for (const auto& r :
             d.filas("SELECT t.art_discreto_id,d.existencia\r\n"
                     "FROM exp_trasp_discretos t\r\n"
                     "  JOIN exis_discretos d on d.art_discreto_id = t.art_discreto_id\r\n"
                     "WHERE exp_trasp_id = :exp_trasp_id\r\n"
                     "  and d.existencia > 0\r\n"
                     "  and d.almacen_id = :alm",
                     {{"exp_trasp_id", entero(f.ID)}, {"alm", alm}}))
            d.ejecuta("EXECUTE PROCEDURE afecta_exis_discretos(:art,:alm,1,-1)",
                      {{"art", r[0]}, {"alm", alm}});
        // The document is found by its id when the transfer is linked to an inventory one,
        // otherwise by the local purchase folio. Both updates demand cancelado = 'N', so one
        // already cancelled matches nothing and the function ends below.
        std::optional<engine::TDocumentos::Fila> cancelado;
        if (e.doctoIn > 0) {
            cancelado = d.fila(
                "UPDATE doctos_in\r\n"
                "SET cancelado = 'S'\r\n"
                "WHERE docto_in_id = :id and cancelado = 'N'\r\n"
                "RETURNING naturaleza_concepto, folio",
                {{"id", entero(e.doctoIn)}});
        } else if (e.tipoDocto == "CM" && !e.folioCmLocal.empty()) {
            cancelado = d.fila(
                "UPDATE doctos_cm\r\n"
                "SET cancelado = 'S'\r\n"
                "WHERE tipo_docto = :t and folio=:f and cancelado = 'N'\r\n"
                "RETURNING tipo_docto, folio",
                {{"t", Value(std::string("C"))}, {"f", Value(e.folioCmLocal)}});
        }
        // An update that matched nothing returns a row of nulls.
        if (!cancelado || cancelado->size() < 2 ||
            std::holds_alternative<std::monostate>((*cancelado)[1]))
            return;
        eng.Log(" -> Se canceló el traspaso de Microsip: (" + session::textoValor((*cancelado)[0]) +
                ") " + session::textoValor((*cancelado)[1]));
        // Reached only when the update changed a document, so one cancelled earlier is not queued
        // for sending again.
        if (e.doctoIn > 0)
            d.ejecuta(
                "insert into exp_sync_id\r\n"
                "(tabla_id,id,d_tipo)\r\n"
                "values(1012,:id,'E');",
                {{"id", entero(e.doctoIn)}});
    }
};

}  // namespace

std::string condicionPartes(TexpSQL& eng, int iSucursal, const std::string& alias, bool conId2) {
    // With the list "3,5" and alias t the result is: and (t.destino in (3,5) or t.origen in (3,5)
    // or xx.id2 in (3,5)). Without a list only the given branch counts, and only when the server
    // does not concentrate and warehouses are in use; otherwise the text is empty and nothing is
    // filtered.
    const std::string lista = listaIds(eng.FSucursalesStr);
    std::string en;
    if (!lista.empty())
        en = " in (" + lista + ")";
    else if (!eng.fServerConcentra && eng.fUsarAlmacenes)
        en = " = " + std::to_string(iSucursal);
    else
        return {};
    return "  and (" + alias + ".destino" + en + " or " + alias + ".origen" + en +
           (conId2 ? " or xx.id2" + en : "") + ")\r\n";
}

std::string condicionMarca(TexpSQL& eng, int iSucursal, int iTabla) {
    // Gives the window of order numbers to send: with mark 500 and limit 620 it is 501 to 620. A
    // mark of zero sets no lower bound, and without a horizon there is no upper one.
    const int64_t marca = eng.getMaxTabla(iSucursal, iTabla);
    std::string sql;
    if (marca > 0) sql += "  and xx.vorlat_orden > " + std::to_string(marca) + "\r\n";
    // Never past a commit number that may still appear: the server's mark
    // would pass it for good.
    if (const auto tope = TReplica::de(eng).consultas().horizonteTabla(iTabla, marca))
        sql += "  and xx.vorlat_orden <= " + std::to_string(*tope) + "\r\n";
    return sql;
}

// Makes the search above reachable from outside its unnamed namespace; it throws in the same way
// when the article cannot be obtained.
int articuloPorNombre(TexpSQL& eng, int iSucursal, const std::string& nombre) {
    return articulo(eng, iSucursal, nombre);
}

std::string consultaTraspasos(TexpSQL& eng, int iSucursal) {
    const int tabla = familias::idDe("TRASPASOS");
    // The left join keeps deletions whose record is gone, and the last condition drops other
    // changes without a record. For such a deletion the folio comes from d_nombre1, and as origin
    // and destination are null, only xx.id2 can match it to a branch.
    std::string sql =
        "select xx.vorlat_orden, xx.d_tipo, xx.id exp_trasp_id, t.origen,\r\n"
        // The deletion logged when the destination changed goes to the old
        // destination, whatever the record says now.
        "  case when xx.d_tipo = 'D' and xx.id2 is not null then xx.id2 else t.destino end "
        "destino,\r\n"
        "  coalesce(t.folio, xx.d_nombre1) folio, t.folio_recepcion, t.tipo, t.estatus, t.fecha, "
        "t.observaciones,\r\n"
        "  t.f_alta, t.u_alta, t.f_modifica, t.u_modifica, t.f_cancela, t.u_cancela, "
        "xx.exp_origen, t.tipo_docto,\r\n"
        "  c.nombre centro_costo, xx.d_nombre1, t.cons_trasp, t.total_impuestos, "
        "t.dscto_importe, t.tipo_dscto,\r\n"
        "  t.dscto_pctje, t.f_entrada, t.folio_cm\r\n"
        "from exp_sync_id xx\r\n"
        "  left join exp_traspasos t on t.exp_trasp_id = xx.id\r\n"
        "  left join centros_costo c on c.centro_costo_id = t.centro_costo_id\r\n"
        "where xx.tabla_id = " +
        std::to_string(tabla) + "\r\n  and (t.exp_trasp_id is not null or xx.d_tipo = 'D')\r\n";
    // Both helpers return either nothing or text ending in a line break, so the pieces can be
    // joined as they are. Ascending order numbers let the mark advance without passing rows not
    // yet sent.
    return sql + condicionPartes(eng, iSucursal, "t", true) + condicionMarca(eng, iSucursal, tabla) + "order by 1";
}

void registraTraspasos() {
    auto familia = std::make_shared<TFamiliaTraspasos>();
    registraFamiliaDoc(familia);
    // The command holds the same instance as the family registry, and the captured shared pointer
    // keeps it alive as long as the handler exists.
    engine::registraComando("TRSP", [familia](TexpSQL& eng, int, std::vector<std::string>& prm) {
        familia->EnviaDetTraspaso(eng, prm.empty() ? 0 : helpers::ValEntero(prm[0]));
    });
    // The server's notice that the transfer reached its destination; the
    // dispatcher then stores the mark.
    engine::registraComando("TRMAX", [](TexpSQL& eng, int, std::vector<std::string>& prm) {
        // The id is the fourth value, so a shorter notice is ignored rather than read past its
        // end.
        if (prm.size() < 4) return;
        eng.TStart();
        TDocumentos::de(eng).MarcaTraspaso(helpers::ValEntero(prm[3]));
        eng.TCommit();
    });
}

}  // namespace vorlat::documentos
