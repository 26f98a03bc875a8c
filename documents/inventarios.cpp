/*
 * Receives inventory documents and physical counts from another branch and writes them to the
 * local database, as two families that registraIN registers. Each constructor states which detail
 * tables travel and how they are read; the overrides then name a row, find its local copy, remove
 * it and finish the new one. For inventory documents, links to counts and source documents are
 * kept in LigasPrevias before the removal and put back after the application, so those steps must
 * run in that order, one row at a time. A count to be applied here is turned into entry and exit
 * adjustments, costed with data fetched by the TINV_CTO command.
 */
#include "documents/inventarios.h"

#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "session/consulta_fb.h"
#include "session/transport.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TReplica;
using session::textoValor;

Value entero(int64_t v) {
    return Value(v);
}

// A missing column, a table at its end and a null all read as "", so callers test for emptiness
// and cannot tell the three apart.
std::string texto(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// A null or a value of another type gives -1, so a test for "above 0" covers both an id and its
// absence.
int64_t enteroDe(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    return -1;
}

// What a document linked before it was removed, to link the new copy the
// same way (one row in work at a time: inventory batches nest nothing).
struct LigasPrevias : engine::ExtensionMotor {
    std::string descripcion;  // the previous row, to pass over repeats
    int conteo = -1;          // the physical count that pointed to it
    bool entrada = true;      // ... as its entry (or exit) document
    // The three describe one doctos_entre_sis row. busca resets only fuente, so the two texts mean
    // something just while fuente is above 0.
    std::string sistema, tipoLiga;
    int fuente = -1;
};

// Created at first use and kept in the engine object, so it outlives a row: busca compares with
// the previous one, and elimina leaves data for despuesAplicar.
LigasPrevias& previas(TexpSQL& eng) {
    auto& e = eng.extension("ligas-in");
    if (!e) e = std::make_unique<LigasPrevias>();
    return static_cast<LigasPrevias&>(*e);
}

// The source of a document derived from another system, by the internal
// key of its concept: system, the source's type and the link type.
struct Fuente {
    const char* clave;
    const char* sistema;
    const char* tipo;
    const char* liga;
};
// Keys differ by case alone: "C" leads to type C of CM and "c" to type D. They must be compared
// exactly, and each may appear only once.
constexpr Fuente kFuentes[] = {
    {"C", "CM", "C", "N"}, {"c", "CM", "D", "N"}, {"P", "CM", "R", "N"},
    {"r", "CM", "r", "p"}, {"M", "PV", "V", "N"}, {"m", "PV", "D", "N"},
    {"V", "VE", "F", "N"}, {"v", "VE", "D", "N"}, {"R", "VE", "R", "N"},
};

// The last-purchase-cost records, written after the application by their
// natural key.
constexpr int kUltimosCostos = 10124;

// For tables keyed by line instead of by document: the subquery turns the document's id into the
// ids of its lines.
const char* const kDeLineas =
    "WHERE %%.docto_in_det_id in (select docto_in_det_id from doctos_in_det where docto_in_id = "
    ":id)";

}  // namespace

// --- inventory documents ---

TFamiliaIN::TFamiliaIN() {
    deTabla("DOCTOS_IN");
    columnaId = "DOCTO_IN_ID";
    etiquetaPartidas = "DET";
    noReemplazo = NoReemplazo::RechazarConfirmar;
    noReemplazoAlServidor = false;
    canceladoAlServidor = false;
    opcionesAplicacion.textoAviso = "    Aplicando el documento de inventarios";
    opcionesAplicacion.esperaInicial = std::chrono::milliseconds(5);
    opcionesAplicacion.incremento = std::chrono::milliseconds(35);
    opcionesAplicacion.esperaMaxima = std::chrono::milliseconds(100);
    opcionesAplicacion.incremento2 = std::chrono::milliseconds(150);
    opcionesAplicacion.esperaMaxima2 = std::chrono::milliseconds(1000);
    // The steps below fetch these tables again by tag, so a tag renamed here must be renamed there
    // too.
    etiquetas = {
        etiqueta(
            "DET",
            [](TexpSQL& eng) {
                return consultaDirecta(eng, "DOCTOS_IN_DET", "WHERE %%.docto_in_id=:id",
                                       "DOCTOS_IN");
            },
            true, 10121, "DOCTOS_IN_DET", "DOCTO_IN_ID"),
        etiqueta(
            "SUB",
            [](TexpSQL&) {
                // The table holds only line ids, so the document is reached by joining its lines.
                return std::string(
                    "select s.docto_in_det_id, s.sub_movto_id from sub_movtos_in s join "
                    "doctos_in_det d on d.docto_in_det_id = s.docto_in_det_id where "
                    "d.docto_in_id = :id");
            },
            false, 10122, "SUB_MOVTOS_IN", "DOCTO_IN_DET_ID", "DET"),
        etiqueta(
            "DISCR",
            [](TexpSQL&) {
                // The id of a lot or serial number is local to each database, so its article name
                // and its own key travel as ART_DISCRETO_ID_1 and _2. GuardaDiscretos turns the
                // pair back into a local id.
                return std::string(
                    "select g.desglose_discreto_id, g.docto_in_det_id, a.nombre "
                    "art_discreto_id_1, r.clave art_discreto_id_2, g.unidades, r.tipo from "
                    "desglose_en_discretos g join articulos_discretos r on r.art_discreto_id "
                    "= g.art_discreto_id join articulos a on a.articulo_id = r.articulo_id "
                    "join doctos_in_det d on d.docto_in_det_id = g.docto_in_det_id where "
                    "d.docto_in_id = :id");
            },
            true),
        etiqueta("PEDIM",
                 [](TexpSQL&) {
                     // Carries the line's id at the origin and the key of the pedimento;
                     // despuesDetalles translates both to local ids.
                     return std::string(
                         "select x.docto_in_det_id, p.clave from desglose_en_pedimentos x join "
                         "pedimentos p on p.pedimento_id = x.pedimento_id join doctos_in_det d on "
                         "d.docto_in_det_id = x.docto_in_det_id where d.docto_in_id = :id");
                 }),
        etiqueta(
            "LIGENTRE",
            [](TexpSQL&) {
                // One branch of the union per source system. The source is named by type and folio
                // because its id means nothing in another database.
                return std::string(
                    "select 'PV' sistema, p.tipo_docto, p.folio, l.tipo_docto tipo_liga from "
                    "doctos_entre_sis l join doctos_pv p on p.docto_pv_id = l.docto_fte_id "
                    "where l.clave_sis_fte = 'PV' and l.clave_sis_dest = 'IN' and "
                    "l.docto_dest_id = :id\r\nunion all\r\nselect 'CM', c.tipo_docto, c.folio, "
                    "l.tipo_docto from doctos_entre_sis l join doctos_cm c on c.docto_cm_id = "
                    "l.docto_fte_id where l.clave_sis_fte = 'CM' and l.clave_sis_dest = 'IN' "
                    "and l.docto_dest_id = :id\r\nunion all\r\nselect 'VE', v.tipo_docto, "
                    "v.folio, l.tipo_docto from doctos_entre_sis l join doctos_ve v on "
                    "v.docto_ve_id = l.docto_fte_id where l.clave_sis_fte = 'VE' and "
                    "l.clave_sis_dest = 'IN' and l.docto_dest_id = :id");
            }),
        etiqueta("ULTCOST",
                 [](TexpSQL& eng) {
                     // A database without this table answers an empty statement. The receiving
                     // side makes the same test in despuesAplicar, since either end may lack it.
                     if (!eng.ExisteTabla("DOCTOS_IN_DET_COMPRAS")) return std::string();
                     return consultaDirecta(eng, "DOCTOS_IN_DET_COMPRAS", kDeLineas,
                                            "DOCTOS_IN_DET");
                 }),
    };
    // With a concentrating server a transfer's destination warehouse does
    // not decide where the document goes, and the lines follow their
    // document.
    reglasConsulta["DOCTOS_IN"].almacenesSinFiltro = {"ALMACEN_DESTINO_ID"};
    reglasConsulta["DOCTOS_IN_DET"].sinFiltroAlmacen = true;
    reglasPropias[kUltimosCostos].porLlaveNatural = true;
}

// A deletion brings its folio in D_NOMBRE1 and other rows in FOLIO. Without a concept name both
// type and folio are taken from the D_ columns; if the type is still empty, busca passes over the
// row.
void TFamiliaIN::describe(TexpSQL&, FilaDocto& f) {
    f.tipo = f.campo("CONCEPTO_IN_ID_1");
    f.folio = f.dTipo == "D" ? f.campo("D_NOMBRE1") : f.campo("FOLIO");
    if (f.tipo.empty()) {
        f.tipo = f.campo("D_ID1_1");
        f.folio = f.campo("D_NOMBRE1");
    }
    f.descripcion = f.tipo + ": " + helpers::FolioNormal(f.folio);
}

void TFamiliaIN::busca(TexpSQL& eng, FilaDocto& f) {
    LigasPrevias& p = previas(eng);
    if (f.tipo.empty()) {
        f.manejada = true;  // nothing names the document
        return;
    }
    // The row type is part of the comparison, so a header row followed by a whole copy of the same
    // document is not a repeat. Only the row just before is remembered: in A, B, A the second A is
    // worked again.
    const std::string repetida = f.dTipoFila + f.descripcion;
    if (repetida == p.descripcion) {
        eng.Log("  Repetido");
        f.manejada = true;
        return;
    }
    p.descripcion = repetida;
    // Cleared before the search so that links kept for the previous document are never given to
    // this one. The side in entrada needs no reset, as it is read only when conteo is above 0.
    p.conteo = -1;
    p.fuente = -1;
    std::string clave;
    // The call also fills the internal key and the local cancelled flag and date. The key later
    // decides whether a count may point here and which source to look for.
    f.ID = TDocumentos::de(eng).ID_doctoIN(f.tipo, f.folio, clave, f.canceladoLocal, f.fechaLocal);
    f.claveInventario = clave;
}

bool TFamiliaIN::entranteCancelado(FilaDocto&) {
    // A document cancelled here is never changed, not even cancelled again.
    return false;
}

bool TFamiliaIN::protegido(FilaDocto& f) {
    // Only documents captured in inventory are protected.
    return f.campo("SISTEMA_ORIGEN") == "IN";
}

bool TFamiliaIN::elimina(TexpSQL& eng, FilaDocto& f, bool) {
    TDocumentos& d = TDocumentos::de(eng);
    if (f.dTipo == "D") {
        eng.Log("  Eliminando: " + f.descripcion);
    } else {
        // Anything but a deletion replaces the local copy, so its links are read and loosened
        // while the old id still exists. A deletion keeps none, as no new copy will take them.
        GuardaLigasPreviasIN(eng, f);
    }
    // Nothing to remove counts as success, so a document that is new here goes on to be written.
    if (f.ID < 1) return true;
    return d.EliminaIN(f.ID, f.campo("NATURALEZA_CONCEPTO"));
}

// Acts only on a cancelled document that exists here, and only on lines still at 'N', so running
// it twice changes nothing more.
void TFamiliaIN::cancelaPartidas(TexpSQL& eng, FilaDocto& f) {
    if (f.campo("CANCELADO") != "S" || f.ID < 1) return;
    TDocumentos::de(eng).ejecuta(
        "update doctos_in_det set cancelado = 'S' where docto_in_id = :id and cancelado = 'N'",
        {{"id", entero(f.ID)}});
}

bool TFamiliaIN::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    if (f.dTipo == "E" && f.ID >= 1) eng.Log(" - Se actualiza el encabezado.");
    if (!TFamiliaDoc::cambioEstatus(eng, f)) {
        // When the base step answers false without an error the lines are marked here; a document
        // that goes on gets the same treatment at the end of despuesAplicar.
        if (f.sinError) cancelaPartidas(eng, f);
        return false;
    }
    if (f.dTipo == "U" && eng.opciones().activa("RecalcSalidasIN")) {
        const std::string nat = f.campo("NATURALEZA_CONCEPTO");
        const int c = f.lote->fieldIndex("APLICADO");
        // The N put in the row makes sentenciaAplicacion choose the plain update to 'S' instead of
        // the procedure call. Documents of any other nature, or batches without the APLICADO
        // column, keep the value they came with.
        if ((nat == "E" || nat == "S") && c >= 0) {
            // Microsip applies it here and costs the exits itself.
            f.lote->edit();
            f.lote->setValue(c, Value(std::string("N")));
            f.lote->post();
        }
    }
    return true;
}

bool TFamiliaIN::detallesRecibidos(TexpSQL& eng, FilaDocto& f) {
    if (!TFamiliaDoc::detallesRecibidos(eng, f)) return false;
    auto* det = tabla(eng, "DET");
    if (det && det->isOpen() && !det->isEmpty()) return true;
    // The removed copy stays removed: the origin has no lines for it.
    eng.Log("  <> El documento no tiene partidas [" + f.descripcion + "]");
    eng.Log("");
    // Marked as handled while sinError stays as it was: a document without lines is passed over,
    // not failed.
    f.manejada = true;
    return false;
}

void TFamiliaIN::antesDetalles(TexpSQL& eng, FilaDocto&) {
    // Every line goes to the branch's warehouse unless warehouses travel
    // as they are; the generic save maps them, given that there is one.
    if (!eng.fUsarAlmacenes && eng.iAlm <= 0)
        throw std::runtime_error("No hay un almacén predeterminado en la empresa");
}

void TFamiliaIN::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    auto* det = tabla(eng, "DET");
    // Done before the rest because a failure here must stop the document: the early return leaves
    // f.aplicar as it was.
    if (auto* dis = tabla(eng, "DISCR"); dis && det && dis->isOpen() && !dis->isEmpty()) {
        if (!GuardaDiscretos(eng, *dis, *det, f.campo("NATURALEZA_CONCEPTO"),
                             "DESGLOSE_EN_DISCRETOS", "DESGLOSE_DISCRETO_ID", "DOCTO_IN_DET_ID",
                             f.iSucursal)) {
            f.sinError = false;
            return;
        }
    }
    if (auto* ped = tabla(eng, "PEDIM"); ped && det && ped->isOpen()) {
        for (ped->first(); !ped->eof(); ped->next()) {
            const int pid = d.idDe("select pedimento_id from pedimentos where clave = :clave",
                                   {{"clave", Value(texto(*ped, "CLAVE"))}});
            const auto linea = det->lookup("DOCTO_IN_DET_ID", {ped->value("DOCTO_IN_DET_ID")});
            // A missing pedimento or line costs only this row: it is logged and the document goes
            // on.
            if (pid < 1 || !linea) {
                eng.Log("  <> Sin pedimento [" + texto(*ped, "CLAVE") + "]");
                continue;
            }
            const auto rec = det->recordAt(*linea);
            // Matching on both columns means a pair already present is not added again when the
            // document is written a second time.
            d.ejecuta(
                "update or insert into desglose_en_pedimentos (docto_in_det_id, pedimento_id) "
                "values (:docto_in_det_id, :pedimento_id) matching (docto_in_det_id, pedimento_id)",
                {{"docto_in_det_id", (*rec)["ID"]}, {"pedimento_id", entero(pid)}});
        }
    }
    // A document cancelled at either end is stored but not applied.
    f.aplicar = f.campo("CANCELADO") != "S" && !f.canceladoLocal;
}

// For each row finds its line by the id at the origin, turns the article name and key into a local
// lot or serial, and inserts the units under the line's local id. Rows whose line or lot cannot be
// found are skipped, so false means only that the connection was lost; a missing lookup query or
// key column throws.
bool TFamiliaIN::GuardaDiscretos(TexpSQL& eng, memtable::MemTable& mDis, memtable::MemTable& mDet,
                                 const std::string& naturaleza, const std::string& tabla,
                                 const std::string& campoid, const std::string& campodetid,
                                 int iSucursal) {
    TDocumentos& d = TDocumentos::de(eng);
    TReplica& r = TReplica::de(eng);
    engine::TQuery* busca = r.meta().QueryUQ("ARTICULOS_DISCRETOS");
    const int col = mDis.fieldIndex("ART_DISCRETO_ID_1");
    if (!busca || col < 0)
        throw std::runtime_error("No hay rutina interna para: [ARTICULOS_DISCRETOS]");
    // Names of tables and columns come from this code, never from the wire.
    const std::string ins = "insert into " + tabla + " (" + campoid + ", " + campodetid +
                            ", art_discreto_id, unidades) values (-1, :doc_det_id, :art_dis_id, "
                            ":und)";
    for (mDis.first(); !mDis.eof(); mDis.next()) {
        const auto linea = mDet.lookup(campodetid, {mDis.value(campodetid)});
        if (!linea) continue;
        const auto marca = mDis.bookmark();
        int art = r.meta().BuscaIdFK(col, mDis, "ARTICULOS_DISCRETOS", busca);
        // Only -1 leads to a request; another value below 1 goes straight to the message below.
        // One request is made per row, and its result is judged by searching again.
        if (art == -1) {
            r.SolicitaDatos(art, -1, iSucursal, "ARTICULOS_DISCRETOS", "  ", nullptr);
            // The search reads the current row of mDis, so the cursor must be back on it before
            // the second try.
            mDis.gotoBookmark(marca);
            r.meta().olvidaFK();
            art = r.meta().BuscaIdFK(col, mDis, "ARTICULOS_DISCRETOS", busca);
        }
        if (art < 1) {
            eng.Log("  <> No existe el lote o serie [" + texto(mDis, "ART_DISCRETO_ID_1") + "] [" +
                    texto(mDis, "ART_DISCRETO_ID_2") + "]");
            continue;
        }
        // An entry of a type S piece first drops what exis_discretos holds for it. The delete
        // names no warehouse, so it clears the piece in all of them, and it must come before the
        // insert.
        if (texto(mDis, "TIPO") == "S" && naturaleza == "E")
            d.ejecuta("delete from exis_discretos where art_discreto_id = :art_dis_id",
                      {{"art_dis_id", entero(art)}});
        const auto rec = mDet.recordAt(*linea);
        d.ejecuta(ins, {{"doc_det_id", (*rec)["ID"]},
                        {"art_dis_id", entero(art)},
                        {"und", mDis.value("UNIDADES")}});
    }
    return eng.fConectado;
}

// Two ways to apply: a document that came unapplied is just updated to 'S', while any other is
// handed to the procedure with its date. Without a FECHA column the date goes as an empty value.
TFamiliaDoc::Sentencia TFamiliaIN::sentenciaAplicacion(TexpSQL&, FilaDocto& f) {
    if (f.campo("APLICADO") == "N")
        return {"update doctos_in set aplicado = 'S' where docto_in_id = :id",
                {{"id", entero(f.ID)}}};
    Value fecha;
    if (const int i = f.lote->fieldIndex("FECHA"); i >= 0) fecha = f.lote->value(i);
    return {"execute procedure kr_aplica_docto_in :id, :f", {{"id", entero(f.ID)}, {"f", fecha}}};
}

void TFamiliaIN::despuesAplicar(TexpSQL& eng, FilaDocto& f) {
    if (auto* u = tabla(eng, "ULTCOST");
        u && u->isOpen() && !u->isEmpty() && eng.ExisteTabla("DOCTOS_IN_DET_COMPRAS")) {
        // Takes the lines table as well, because these records belong to lines, whose ids here
        // differ from those at the origin.
        const int res =
            TReplica::de(eng).guardaDatos(kUltimosCostos, "DOCTOS_IN_DET_COMPRAS", *u, "  ", f.iSucursal,
                                          false, f.ID, tabla(eng, "DET"), "DOCTO_IN_DET_ID", 0);
        // Only results below -1 are failures. One of them leaves before the links are restored and
        // the lines cancelled.
        if (res < -1) {
            f.sinError = false;
            return;
        }
    }
    // f.ID is by now the id of the new copy, which is what the kept links must point to.
    RestauraLigasIN(eng, f);
    cancelaPartidas(eng, f);
}

void TFamiliaIN::GuardaLigasPreviasIN(TexpSQL& eng, FilaDocto& f) {
    LigasPrevias& p = previas(eng);
    if (f.ID < 1) return;
    TDocumentos& d = TDocumentos::de(eng);
    // Other keys skip this part and conteo stays at -1, the value busca gave it, so
    // RestauraLigasIN leaves the counts alone.
    if (f.claveInventario == "IF") {
        // Any nature other than "S" is taken as an entry. The choice is remembered because the
        // same column must be filled again later.
        p.entrada = f.campo("NATURALEZA_CONCEPTO") != "S";
        const std::string col = p.entrada ? "docto_in_id_ent" : "docto_in_id_sal";
        p.conteo = d.idDe("select docto_invfis_id from doctos_invfis where " + col + " = :id",
                          {{"id", entero(f.ID)}});
        if (p.conteo > 0) {
            // The count must stop pointing to the document before elimina removes it; the header
            // goes first and then that side's column in every line of the count.
            d.ejecuta("update doctos_invfis set " + col + " = null where docto_invfis_id = :c",
                      {{"c", entero(p.conteo)}});
            const std::string det = p.entrada ? "docto_in_det_id_ent" : "docto_in_det_id_sal";
            d.ejecuta("update doctos_invfis_det set " + det + " = null where docto_invfis_id = :c",
                      {{"c", entero(p.conteo)}});
        }
    }
    // The link is only read here. Without one, fuente stays at -1 and RestauraLigasIN may look for
    // a source itself.
    if (const auto r =
            d.fila("select clave_sis_fte, docto_fte_id, tipo_docto from doctos_entre_sis where "
                   "clave_sis_dest = 'IN' and docto_dest_id = :id",
                   {{"id", entero(f.ID)}})) {
        p.sistema = textoValor((*r)[0]);
        p.fuente = static_cast<int>(enteroDe((*r)[1]));
        p.tipoLiga = textoValor((*r)[2]);
    }
}

// Links the new copy in two independent parts. The count goes first, if one was kept. The source
// document then comes from the received links, or else from the one kept before the removal, or
// else from a search by folio.
void TFamiliaIN::RestauraLigasIN(TexpSQL& eng, FilaDocto& f) {
    LigasPrevias& p = previas(eng);
    TDocumentos& d = TDocumentos::de(eng);
    if (p.conteo > 0) {
        d.ejecuta(std::string("update doctos_invfis set ") +
                      (p.entrada ? "docto_in_id_ent" : "docto_in_id_sal") +
                      " = :id where docto_invfis_id = :c",
                  {{"id", entero(f.ID)}, {"c", entero(p.conteo)}});
        // Only the side that was kept gets the new id and the other goes as 0: a kept entry with
        // id 40 passes 40 and 0, a kept exit passes 0 and 40.
        d.AplicaLigasInvFisDet(p.conteo, p.entrada ? f.ID : 0, p.entrada ? 0 : f.ID);
    }
    auto* l = tabla(eng, "LIGENTRE");
    if (l && l->isOpen() && !l->isEmpty()) {
        // Received links win over the kept ones, and the return makes sure the old source is not
        // written as well.
        d.Procesa_LIGAS_ENTRE_SIS(f.ID, f.folio, *l, "IN");
        return;
    }
    if (p.fuente < 1) {
        // No link came: the source is the document of the same folio that
        // the concept's internal key names.
        for (const auto& x : kFuentes) {
            // Key "v", for example, looks in VE for a document of type D with this folio and would
            // link it with type N. A key outside the table leaves fuente below 1, and no link is
            // written.
            if (f.claveInventario != x.clave) continue;
            bool canc = false;
            Timestamp fc;
            // The VE search hands back a text where the other two hand back a flag. These outputs
            // are needed only to make the calls and are not used afterwards.
            std::string est;
            const std::string sis = x.sistema;
            if (sis == "CM")
                p.fuente = d.ID_doctoCM(x.tipo, f.folio, canc, fc);
            else if (sis == "PV")
                p.fuente = d.ID_doctoPV(x.tipo, f.folio, canc, fc);
            else
                p.fuente = d.ID_doctoVE(x.tipo, f.folio, est, fc);
            p.sistema = sis;
            p.tipoLiga = x.liga;
        }
    }
    if (p.fuente > 0) d.Guarda_DOCTOS_ENTRE_SIS(f.ID, p.fuente, "IN", p.sistema, p.tipoLiga);
}

void TFamiliaIN::resumen(TexpSQL& eng, FilaDocto&) {
    if (auto* det = tabla(eng, "DET"); det && det->isOpen())
        eng.Log("  Partidas: " + std::to_string(det->recordCount()));
}

// --- physical counts ---

TFamiliaTomaInv::TFamiliaTomaInv() {
    deTabla("DOCTOS_INVFIS");
    columnaId = "DOCTO_INVFIS_ID";
    nombreModulo = "Tomas de Inventario";  // its send caption differs from the log's name
    noReemplazo = NoReemplazo::OmitirSinConfirmar;
    rechazaCancelados = false;  // told apart in busca, with the count's own words
    noReemplazoAlServidor = false;
    etiquetas = {
        etiqueta(
            "DET",
            [](TexpSQL&) {
                // Lines travel with the article's name, since its id is local, and in the order
                // they were captured by id.
                return std::string(
                    "select d.docto_invfis_det_id, d.docto_invfis_id, d.clave_articulo, "
                    "a.nombre articulo_id_1, d.unidades from doctos_invfis_det d join "
                    "articulos a on a.articulo_id = d.articulo_id where d.docto_invfis_id = "
                    ":id order by d.docto_invfis_det_id");
            },
            true, 10131, "DOCTOS_INVFIS_DET", "DOCTO_INVFIS_ID"),
        etiqueta(
            "DIS",
            [](TexpSQL&) {
                // Uses the same pair of article name and key as the DISCR table of inventory
                // documents. Nothing in this class writes the rows; the table, key and parent
                // given below serve for that.
                return std::string(
                    "select g.desgl_discreto_invfis_id, g.docto_invfis_det_id, a.nombre "
                    "art_discreto_id_1, r.clave art_discreto_id_2, g.unidades from "
                    "desglose_en_discretos_invfis g join articulos_discretos r on "
                    "r.art_discreto_id = g.art_discreto_id join articulos a on a.articulo_id "
                    "= r.articulo_id join doctos_invfis_det d on d.docto_invfis_det_id = "
                    "g.docto_invfis_det_id where d.docto_invfis_id = :id");
            },
            false, 10133, "DESGLOSE_EN_DISCRETOS_INVFIS", "DOCTO_INVFIS_DET_ID", "DET"),
    };
}

// The folio alone identifies a count. D_NOMBRE1 is the fallback for rows that bring no FOLIO.
void TFamiliaTomaInv::describe(TexpSQL&, FilaDocto& f) {
    f.folio = f.campo("FOLIO");
    if (f.folio.empty()) f.folio = f.campo("D_NOMBRE1");
    f.descripcion = "Folio: " + helpers::FolioNormal(f.folio);
}

void TFamiliaTomaInv::busca(TexpSQL& eng, FilaDocto& f) {
    const auto r = TDocumentos::de(eng).fila(
        "select docto_invfis_id, cancelado, aplicado, fecha_hora_creacion from doctos_invfis "
        "where folio = :folio",
        {{"folio", Value(f.folio)}});
    // Without a local count f.ID stays as it came, and the later tests for an id below 1 treat it
    // as new.
    if (!r) return;
    f.ID = static_cast<int>(enteroDe((*r)[0]));
    f.canceladoLocal = textoValor((*r)[1]) == "S";
    if (const auto* t = std::get_if<Timestamp>(&(*r)[3])) f.fechaLocal = *t;
    // A deletion leaves here, with the id, cancelled flag and date already filled, because the
    // tests below are about accepting changes.
    if (f.dTipo == "D") return;
    // A count to apply here is judged by its adjustment documents
    // (AplicaTomaInv): its plain copy may have arrived applied just before.
    if (f.canceladoLocal) {
        eng.Log("<> La toma de inventarios está cancelada, se ignoran los cambios");
        f.manejada = true;
    } else if (textoValor((*r)[2]) == "S" && f.dTipo != "R") {
        // An applied count is closed to changes. An "R" row gets through and is settled in
        // AplicaTomaInv, which looks at the adjustments the header points to.
        eng.Log("<> La toma de inventarios ya está aplicada, se ignoran los cambios");
        f.manejada = true;
    }
}

bool TFamiliaTomaInv::elimina(TexpSQL& eng, FilaDocto& f, bool) {
    if (f.dTipo == "D") eng.Log("  Eliminando: " + helpers::FolioNormal(f.folio));
    if (f.ID < 1) return true;
    try {
        // The header stays: only its lines go.
        TDocumentos::de(eng).ejecuta("delete from doctos_invfis_det where docto_invfis_id = :id",
                                     {{"id", entero(f.ID)}});
    } catch (const fb::Error& e) {
        // The rollback comes before the error is examined, so neither the refusal nor the rethrow
        // leaves a half-done transaction open. A foreign key violation means other data refers to
        // the lines, and false keeps the local count.
        eng.TRollback();
        if (e.kind() != fb::ErrorKind::ForeignKeyViolation) throw;
        eng.Log(" <> No se reemplaza el documento porque tiene referencias a otros datos");
        eng.Log(" <> Se ignoran los cambios");
        return false;
    }
    return true;
}

bool TFamiliaTomaInv::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    if (f.dTipo == "R") {
        // Only dTipo changes, so the following steps treat the row as a complete document.
        // dTipoFila still says "R", and despuesDetalles relies on that to start the application.
        f.dTipo = "U";
        // A count this branch never had is written whole, its header like a
        // complete document's (the generic save skips the header of an "R"
        // row). One it has keeps its header: it points to the adjustments
        // applied here.
        if (f.ID < 1) {
            const int i = f.lote->fieldIndex("D_TIPO");
            if (i >= 0) {
                f.lote->edit();
                f.lote->setValue(i, Value(std::string("U")));
                f.lote->post();
            }
        }
        return true;
    }
    // A header row is saved on the spot, and false ends it there, leaving the lines as they are.
    if (f.dTipo == "E") {
        guardaEncabezado(eng, f);
        return false;
    }
    return true;
}

// The newer protocol is left to the base family; only the older one is spoken here, with one
// request and two answers.
void TFamiliaTomaInv::pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) {
    if (eng.doReqv2) {
        TFamiliaDoc::pideDetalles(eng, f, filtro);
        return;
    }
    // Servers of the older protocol answer the two tables one after the
    // other.
    session::TTransport* t = eng.transporte();
    std::vector<std::string> p = {f.idOrigen, f.folio};
    t->enviaStr("DOCDET", &p);
    auto* det = tabla(eng, "DET");
    auto* dis = tabla(eng, "DIS");
    if (!det || !dis) throw std::runtime_error("Faltan las tablas de la toma de inventarios");
    // Both tables are emptied of the previous count before anything is read, so an answer that
    // fails halfway cannot leave old lines behind.
    det->close();
    dis->close();
    // The two answers share one connection, so they must be read in the order they are sent: the
    // lines, then their lots and serials.
    t->recibeDataSet(*det, true, true);
    t->recibeDataSet(*dis, true);
    // Either sign of a lost connection sets both flags, so neither the session nor this document
    // goes on with partial lines.
    if (!eng.fConectado || !t->conectado()) {
        eng.fConectado = false;
        f.sinError = false;
    }
}

void TFamiliaTomaInv::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    // An unapplied or cancelled count has no adjustments to link or create, so its lines are all
    // it needs.
    if (f.campo("APLICADO") != "S" || f.campo("CANCELADO") != "N") return;
    if (f.dTipoFila == "R") {
        f.sinError = AplicaTomaInv(eng, f);
        return;
    }
    // The count came already applied: its lines are tied to the adjustment documents the local
    // header names. A null side reads as -1 and is passed as 0.
    const auto r = TDocumentos::de(eng).fila(
        "select docto_in_id_ent, docto_in_id_sal from doctos_invfis where docto_invfis_id = :id",
        {{"id", entero(f.ID)}});
    if (r) {
        const int64_t ent = enteroDe((*r)[0]), sal = enteroDe((*r)[1]);
        TDocumentos::de(eng).AplicaLigasInvFisDet(f.ID, ent > 0 ? static_cast<int>(ent) : 0,
                                                  sal > 0 ? static_cast<int>(sal) : 0);
    }
}

// Compares each counted line with the stock and gathers the differences in at most one entry and
// one exit document, marked as applied only once all lines and links are written. False is for a
// lost connection or a count not found; an already applied count or a missing costing method is
// logged and answers true, so the document does not fail.
bool TFamiliaTomaInv::AplicaTomaInv(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    session::TTransport* t = eng.transporte();
    eng.Log("  Aplicando la toma de inventario");
    // The other end searches by its own id, hence idOrigen and not f.ID. The answer must be read
    // in full before anything else uses the connection.
    std::vector<std::string> p = {f.idOrigen};
    t->enviaStr("TINV_CTO", &p);
    memtable::MemTable cto("CTO");
    t->recibeDataSet(cto, true);
    if (!eng.fConectado || !t->conectado()) return false;
    // Built only when the answer brought the column; the line loop asks for the index again and
    // does without these costs if it is absent.
    if (cto.isOpen() && cto.hasField("NOMBRE")) cto.addIndex("iartID", "NOMBRE");

    const auto cab = d.fila(
        "select docto_in_id_ent, docto_in_id_sal, almacen_id, fecha, folio from doctos_invfis "
        "where docto_invfis_id = :id",
        {{"id", entero(f.ID)}});
    if (!cab) return false;
    // One adjustment is enough to call the count applied. Going on would adjust the stock a second
    // time.
    if (enteroDe((*cab)[0]) > 0 || enteroDe((*cab)[1]) > 0) {
        eng.Log(" <> La toma de inventarios ya está aplicada.");
        return true;
    }
    const std::string metodo = eng.MetodoCosteo();
    if (metodo.empty()) {
        eng.Log(
            "  No se puede aplicar la toma de Inventarios porque no está definido el método "
            "de costo en Inventarios");
        return true;
    }
    const Value almacen = (*cab)[2], fecha = (*cab)[3];
    const std::string folioConteo = textoValor((*cab)[4]);
    int64_t docEnt = -1, docSal = -1;
    int conceptoAjuste = -1;
    // The adjustment documents, each created at its first line.
    const auto documento = [&](bool entrada) -> int64_t {
        // The reference picks the variable of the side asked for, so the first call stores the new
        // id and later calls return it. A count with no shortages never creates the exit document
        // nor uses up a folio for it.
        int64_t& doc = entrada ? docEnt : docSal;
        if (doc > 0) return doc;
        std::string folio;
        const int concepto = ConceptoIN_interno(d, "F", folio);
        // The lines read this variable, so documento must be called before the line is inserted.
        conceptoAjuste = concepto;
        doc = eng.getDOCTO_ID();
        // Goes in unapplied: its lines do not exist yet, and the change to 'S' waits for the end
        // of the method.
        d.ejecuta(
            "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
            "fecha, almacen_id, descripcion, sistema_origen, usuario_creador, cancelado, "
            "aplicado) values (:id, :concepto, :folio, :naturaleza, current_date, :almacen, "
            ":descripcion, 'IF', 'VORLAT', 'N', 'N')",
            {{"id", entero(doc)},
             {"concepto", entero(concepto)},
             {"folio", Value(folio)},
             {"naturaleza", Value(std::string(entrada ? "E" : "S"))},
             {"almacen", almacen},
             {"descripcion",
              Value("Creado por Vorlat\r\nDe la toma de inventarios: " + folioConteo)}});
        return doc;
    };
    int n = 0;
    for (const auto& l :
         d.filas("select d.docto_invfis_det_id, d.articulo_id, d.clave_articulo, d.unidades, "
                 "a.nombre, a.costo_ultima_compra from doctos_invfis_det d join articulos a on "
                 "a.articulo_id = d.articulo_id where d.docto_invfis_id = :id order by "
                 "d.docto_invfis_det_id",
                 {{"id", entero(f.ID)}})) {
        // The stock is taken at the date of the count, while the adjustment itself is dated on the
        // day it is made.
        const auto exi = d.fila("select existencia from exival_art(:art, :alm, :fecha, 'N')",
                                {{"art", l[1]}, {"alm", almacen}, {"fecha", fecha}});
        // Both figures are brought to five decimals so that their unscaled values can be
        // subtracted. Counted 12.5 against a stock of 15 gives 1250000 - 1500000 = -250000, an
        // exit of 2.50000 units.
        const Decimal contado = std::get<Decimal>(l[3]).rescaled(5);
        // No stock figure counts as zero, so the whole counted quantity becomes an entry.
        const Decimal hay = exi && std::holds_alternative<Decimal>((*exi)[0])
                                ? std::get<Decimal>((*exi)[0]).rescaled(5)
                                : Decimal(0, 5);
        const int64_t ajuste = contado.unscaled() - hay.unscaled();
        if (ajuste == 0) continue;  // already at the counted units
        const bool entrada = ajuste > 0;
        // Units are stored positive; the document and the movement type carry the direction.
        const Decimal unidades(entrada ? ajuste : -ajuste, 5);
        // The article's last purchase cost is the starting point, and a cost received for the same
        // article name replaces it. With neither, the line is written at cost zero.
        Decimal costo = std::holds_alternative<Decimal>(l[5]) ? std::get<Decimal>(l[5]) : Decimal{};
        if (cto.isOpen() && cto.hasIndex("iartID")) {
            cto.setIndex("iartID");
            if (cto.findKey({l[4]}) && !cto.field("COSTO_UNITARIO").isNull())
                costo = cto.field("COSTO_UNITARIO").asDecimal();
        }
        const Decimal c6 = costo.rescaled(6);
        // units (5 decimals) x unit cost (6 decimals), rounded to cents.
        __extension__ using Ancho = __int128;
        // The product can pass the 64-bit range: 100,000 units at a cost of 10,000 are 10^10 times
        // 10^10, or 10^20, against a limit near 9.2 x 10^18.
        const Ancho producto = static_cast<Ancho>(unidades.unscaled()) * c6.unscaled();
        const Ancho escala = 1000000000;  // 10^(5 + 6 - 2)
        // Adding half the scale before dividing rounds halves up. For 1.5 units at 0.33, 150000 x
        // 330000 = 49500000000; with 500000000 added and divided by the scale it is 50, that is
        // 0.50.
        const Ancho redondeado = (producto + escala / 2) / escala;
        const int64_t doc = documento(entrada);
        // The id to link is the one the statement returns, not the -1 it is given.
        const auto linea = d.fila(
            "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
            "clave_articulo, articulo_id, tipo_movto, unidades, costo_unitario, costo_total, "
            "metodo_costeo, cancelado, aplicado, fecha) values (-1, :doc, :alm, :concepto, :clave, "
            ":art, :tipo, :unid, :costo, :total, :metodo, 'N', 'N', current_date) returning "
            "docto_in_det_id",
            {{"doc", entero(doc)},
             {"concepto", entero(conceptoAjuste)},
             {"alm", almacen},
             {"clave", l[2]},
             {"art", l[1]},
             {"tipo", Value(std::string(entrada ? "E" : "S"))},
             {"unid", Value(unidades)},
             {"costo", Value(c6)},
             {"total", Value(Decimal(static_cast<int64_t>(redondeado), 2))},
             {"metodo", Value(metodo.substr(0, 1))}});
        // Ties the counted line to its adjustment line, on the column of the side that was used;
        // the other column is not touched.
        d.ejecuta(std::string("update doctos_invfis_det set ") +
                      (entrada ? "docto_in_det_id_ent" : "docto_in_det_id_sal") +
                      " = :linea where docto_invfis_det_id = :id",
                  {{"linea", linea ? (*linea)[0] : Value{}}, {"id", l[0]}});
        // Lines that already matched left the loop earlier, so n counts adjusted articles, not
        // counted ones.
        if (++n % 350 == 0) eng.Log("   " + std::to_string(n) + " artículos");
    }
    eng.Log("   " + std::to_string(n) + " artículos");
    // A side without differences is written as null. These ids are what the test near the top
    // reads when the same count arrives again.
    d.ejecuta(
        "update doctos_invfis set docto_in_id_ent = :ent, docto_in_id_sal = :sal where "
        "docto_invfis_id = :id",
        {{"ent", docEnt > 0 ? entero(docEnt) : Value{}},
         {"sal", docSal > 0 ? entero(docSal) : Value{}},
         {"id", entero(f.ID)}});
    // Microsip applies them: the stock follows.
    for (int64_t doc : {docEnt, docSal})
        if (doc > 0)
            d.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = :id",
                      {{"id", entero(doc)}});
    return true;
}

// Answers the concept's id and hands out its next folio through sigFolio, advancing the stored one
// at once, so the entry and exit documents of a count do not share a folio. Without such a
// concept, or one whose folios are not automatic, it throws before changing anything.
int TFamiliaTomaInv::ConceptoIN_interno(TDocumentos& d, const std::string& id_interno,
                                        std::string& sigFolio) {
    const auto f = d.fila(
        "SELECT concepto_in_id, folio_autom, sig_folio FROM conceptos_in WHERE id_interno = :id",
        {{"id", Value(id_interno)}});
    if (!f)
        throw std::runtime_error(
            "<> No se puede generar el documento para aplicar la Toma de Inventarios porque no hay "
            "un concepto de Toma de Inventarios.");
    if (textoValor((*f)[1]) != "S")
        throw std::runtime_error(
            "<> No se puede generar el documento para aplicar la Toma de Inventarios porque el "
            "concepto no tiene folios automáticos.");
    sigFolio = textoValor((*f)[2]);
    const int64_t id = enteroDe((*f)[0]);
    d.ejecuta("UPDATE conceptos_in SET sig_folio = :sig_folio WHERE concepto_in_id = :con_id",
              {{"sig_folio", Value(helpers::FolioSiguiente(sigFolio, 9))}, {"con_id", entero(id)}});
    return static_cast<int>(id);
}

// The answering end of TINV_CTO: sends the lines of both adjustment documents of its own count.
// AplicaTomaInv finds them by NOMBRE and reads COSTO_UNITARIO, so those column names must stay.
void TFamiliaTomaInv::EnviaCostosTomaInv(TexpSQL& eng, int ID) {
    eng.TStart();
    engine::TQuery& q = *eng.qDet[9];
    q.SQL(
        "select a.nombre, l.unidades, l.costo_unitario from doctos_invfis f join doctos_in_det l "
        "on l.docto_in_id = f.docto_in_id_ent or l.docto_in_id = f.docto_in_id_sal join "
        "articulos a on a.articulo_id = l.articulo_id where f.docto_invfis_id = :id");
    q.q().set("id", entero(ID));
    session::enviaConsulta(*eng.transporte(), q.q());
}

void registraIN() {
    registraFamiliaDoc(std::make_shared<TFamiliaIN>());
    auto tomas = std::make_shared<TFamiliaTomaInv>();
    registraFamiliaDoc(tomas);
    // The command shares ownership of the family object, which therefore lives as long as either
    // needs it. A call without parameters asks for id 0 and still sends an answer, because the
    // other end is waiting to read one.
    engine::registraComando("TINV_CTO", [tomas](TexpSQL& eng, int, std::vector<std::string>& prm) {
        tomas->EnviaCostosTomaInv(eng, prm.empty() ? 0 : helpers::ValEntero(prm[0]));
    });
}

}  // namespace vorlat::documentos
