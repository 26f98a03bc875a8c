/*
 * Exchanges purchasing documents between databases, matching them by type and folio because ids
 * differ from one to another. The constructor ties each detail set to a tagged query. On arrival,
 * describe fills the keys, busca turns them into a local id, and elimina clears the local copy
 * along with what was generated from it. Links are written by natural key, and one whose other end
 * is not here yet is skipped. Applying a document runs from sentenciaAplicacion through
 * ejecutaAplicacion to despuesAplicar, which share three members.
 */
#include "documents/compras.h"

#include "platform/fb/error.h"
#include "session/agreed.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using session::textoValor;

Value entero(int64_t v) {
    return Value(v);
}

// Reads by position, so the indexes the callers use depend on the column order of the select lists
// in the constructor. A missing column, a table already at its end and a NULL all come back as an
// empty string.
std::string texto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// The name of a purchase type in messages and the internal keys of the
// payables and inventory concepts its application generates.
struct TipoCM {
    // Case is significant: R is a receipt and r is the return of one, so this code must be
    // compared exactly.
    const char* tipo;
    const char* nombre;
    // When empty, elimina does not look for a payables document by concept.
    const char* cxp;
    const char* inventario;
};
// A purchase C has the keys C and C, a purchase return D has D and a lower-case c, and an order O
// has neither, so elimina has no key to search with for an order.
constexpr TipoCM kTipos[] = {
    {"C", "Compra: ", "C", "C"},          {"R", "Recepción: ", "", "P"},
    {"D", "Devolución: ", "D", "c"},      {"O", "Orden de compra: ", "", ""},
    {"r", "Dev de recepción: ", "", "p"},
};

// Returns a pointer into the constant table, or nullptr for an unknown code, so callers must test
// it first.
const TipoCM* tipoDe(const std::string& t) {
    for (const auto& x : kTipos)
        if (t == x.tipo) return &x;
    return nullptr;
}

// An unknown code still gives a readable message: type X yields "X: ".
std::string nombreTipo(const std::string& t) {
    const TipoCM* x = tipoDe(t);
    return x ? x->nombre : t + ": ";
}

// Reaches the rows through their lines: the table is keyed by line id, while the only parameter at
// hand is the document's id.
constexpr const char* kDeLineas =
    "WHERE %%.docto_cm_det_id in (select docto_cm_det_id from doctos_cm_det where docto_cm_id = "
    ":id)";

}  // namespace

TFamiliaCM::TFamiliaCM() {
    deTabla("DOCTOS_CM");
    columnaId = "DOCTO_CM_ID";
    etiquetaPartidas = "DET";
    noReemplazo = NoReemplazo::OmitirSinConfirmar;
    noReemplazoAlServidor = false;
    canceladoAlServidor = false;
    opcionesAplicacion.textoAviso = "    Aplicando el documento de compras -";
    opcionesAplicacion.incremento2 = std::chrono::milliseconds(150);
    opcionesAplicacion.esperaMaxima2 = std::chrono::milliseconds(1000);
    // The returned lambda runs long after the constructor has ended. It keeps only the pointer to
    // the table name, which must therefore be a literal or something else that outlives the
    // family.
    const auto dePadre = [](const char* tabla) {
        return [tabla](TexpSQL& eng) {
            return consultaDirecta(eng, tabla, "WHERE %%.docto_cm_id=:id", "DOCTOS_CM");
        };
    };
    // The inner lambda takes tabla by value for the same reason: it must not refer to this call's
    // arguments when it runs later.
    const auto libres = [&](const char* tag, const char* tabla) {
        return etiqueta(
            tag,
            [tabla](TexpSQL& eng) {
                // A database without this table gets an empty statement instead of one that would
                // fail on an unknown table.
                if (!eng.ExisteTabla(tabla)) return std::string();
                return consultaDirecta(eng, tabla, "WHERE %%.docto_cm_id=:id", "DOCTOS_CM");
            },
            false, 100906, tabla, "DOCTO_CM_ID", "", false, true);
    };
    // LIGAS, LIGAS_DET, ENTRESIS and XML give only a tag and a query, with no target table. Their
    // rows are resolved by LigasCM, LigasDetCM, EntreSisCM and the guarda function set below.
    // DISCR hangs from DET through the line id.
    etiquetas = {
        etiqueta("PROEVE", dePadre("DOCTOS_CM_PROEVE"), false, 100901, "DOCTOS_CM_PROEVE",
                 "DOCTO_CM_ID"),
        etiqueta("IMPTO", dePadre("IMPUESTOS_DOCTOS_CM"), false, 100902, "IMPUESTOS_DOCTOS_CM",
                 "DOCTO_CM_ID"),
        etiqueta("VENC", dePadre("VENCIMIENTOS_CARGOS_CM"), false, 100903, "VENCIMIENTOS_CARGOS_CM",
                 "DOCTO_CM_ID"),
        etiqueta("DET", dePadre("DOCTOS_CM_DET"), true, 100904, "DOCTOS_CM_DET", "DOCTO_CM_ID"),
        etiqueta(
            "DISCR",
            [](TexpSQL& eng) {
                return consultaDirecta(eng, "DESGLOSE_EN_DISCRETOS_CM", kDeLineas, "DOCTOS_CM_DET");
            },
            false, 100905, "DESGLOSE_EN_DISCRETOS_CM", "DOCTO_CM_DET_ID", "DET"),
        etiqueta("LIGAS",
                 [](TexpSQL&) {
                     // Direction 1 means this document is the source of the link and the row names
                     // its destination; 2 is the reverse. If receipt R 15 became purchase C 40,
                     // the receipt sends (1, C, 40) and the purchase sends (2, R, 15), so either
                     // one can restore the link.
                     return std::string(
                         "select 1 direccion, c.tipo_docto, c.folio from doctos_cm_ligas l join "
                         "doctos_cm c on c.docto_cm_id = l.docto_cm_dest_id where "
                         "l.docto_cm_fte_id = :id\r\nunion all\r\nselect 2, c.tipo_docto, c.folio "
                         "from doctos_cm_ligas l join doctos_cm c on c.docto_cm_id = "
                         "l.docto_cm_fte_id where l.docto_cm_dest_id = :id");
                 }),
        etiqueta("LIGAS_DET",
                 [](TexpSQL&) {
                     // Lines have no natural key of their own, so each end is given as a document
                     // plus the line's posicion. LigasDetCM reads the five columns by index, and
                     // both halves must keep this order.
                     return std::string(
                         "select 1 direccion, d.posicion, c.tipo_docto, c.folio, o.posicion "
                         "posicion_otra from doctos_cm_ligas_det x join doctos_cm_det d on "
                         "d.docto_cm_det_id = x.docto_cm_det_fte_id join doctos_cm_det o on "
                         "o.docto_cm_det_id = x.docto_cm_det_dest_id join doctos_cm c on "
                         "c.docto_cm_id = o.docto_cm_id where d.docto_cm_id = :id\r\nunion "
                         "all\r\nselect 2, d.posicion, c.tipo_docto, c.folio, o.posicion from "
                         "doctos_cm_ligas_det x join doctos_cm_det d on d.docto_cm_det_id = "
                         "x.docto_cm_det_dest_id join doctos_cm_det o on o.docto_cm_det_id = "
                         "x.docto_cm_det_fte_id join doctos_cm c on c.docto_cm_id = o.docto_cm_id "
                         "where d.docto_cm_id = :id");
                 }),
        etiqueta("ENTRESIS",
                 [](TexpSQL&) {
                     // EntreSisCM reads these columns by index. An inventory document has no
                     // supplier, so its half sends null there to keep the later columns in place.
                     return std::string(
                         "select 'CP' sistema, p.nombre proveedor, k.nombre concepto, d.folio, "
                         "l.tipo_docto tipo_liga from doctos_entre_sis l join doctos_cp d on "
                         "d.docto_cp_id = l.docto_dest_id join conceptos_cp k on "
                         "k.concepto_cp_id = d.concepto_cp_id join proveedores p on "
                         "p.proveedor_id = d.proveedor_id where l.clave_sis_fte = 'CM' and "
                         "l.clave_sis_dest = 'CP' and l.docto_fte_id = :id\r\nunion all\r\nselect "
                         "'IN', null, k.nombre, d.folio, l.tipo_docto from doctos_entre_sis l "
                         "join doctos_in d on d.docto_in_id = l.docto_dest_id join conceptos_in k "
                         "on k.concepto_in_id = d.concepto_in_id where l.clave_sis_fte = 'CM' and "
                         "l.clave_sis_dest = 'IN' and l.docto_fte_id = :id");
                 }),
        etiqueta("XML",
                 [](TexpSQL& eng) {
                     // Both the linking column and the repository table must exist before the
                     // query names them; otherwise it would fail to prepare, so the uuid is then
                     // left out.
                     const bool uuid = eng.ExisteCampo("CFD_RECIBIDOS", "CFDI_ID") &&
                                       eng.ExisteTabla("REPOSITORIO_CFDI");
                     return std::string("select c.fecha, c.xml") + (uuid ? ", r.uuid" : "") +
                            " from cfd_recibidos c" +
                            (uuid ? " left join repositorio_cfdi r on r.cfdi_id = c.cfdi_id" : "") +
                            " where c.clave_sistema = 'CM' and c.docto_id = :id";
                 }),
        libres("LIBCM", "LIBRES_COM_CM"),
        libres("LIBDEVCM", "LIBRES_DEVCOM_CM"),
        libres("LIBOC", "LIBRES_OCO_CM"),
        libres("LIBRERCM", "LIBRES_REC_CM"),
        libres("LIBREDRCM", "LIBRES_DEVREC_CM"),
    };
    // The rows are stored under this branch's id with the system key CM, the same key the query
    // above filters by.
    etiquetaDe("XML").guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        TDocumentos::de(eng).Guarda_CFD_RECIBIDOS(f.ID, "CM", t);
        return true;
    };
}

// A document that can no longer be read is described by its bare id.
std::string TFamiliaCM::descripcionEnvio(TexpSQL& eng, int ID) {
    const auto r = TDocumentos::de(eng).fila(
        "select tipo_docto, folio from doctos_cm where docto_cm_id = :id", {{"id", entero(ID)}});
    if (!r) return std::to_string(ID);
    return nombreTipo(textoValor((*r)[0])) + helpers::FolioNormal(textoValor((*r)[1]));
}

// Sets the type and folio that busca searches with and the two concept keys that elimina falls
// back on.
void TFamiliaCM::describe(TexpSQL&, FilaDocto& f) {
    f.tipo = f.campo("TIPO_DOCTO");
    f.folio = f.campo("FOLIO");
    // A deletion, or a row without a type, takes its key from D_NOMBRE1 and D_NOMBRE2 in place of
    // the header columns.
    if (f.dTipo == "D" || f.tipo.empty()) {
        f.tipo = f.campo("D_NOMBRE1");
        f.folio = f.campo("D_NOMBRE2");
    }
    // With an unknown type both keys stay empty, and elimina then depends on the stored links
    // alone.
    const TipoCM* t = tipoDe(f.tipo);
    f.claveCxC = t ? t->cxp : "";  // the payables key, in the receivables slot
    f.claveInventario = t ? t->inventario : "";
    f.aplicar = f.campo("ESTATUS") != "C";
    f.descripcion = nombreTipo(f.tipo) + helpers::FolioNormal(f.folio);
    if (const std::string prov = f.campo("FOLIO_PROV"); !prov.empty())
        f.descripcion += " Doc. Prov.: " + helpers::FolioNormal(prov);
}

// The lookup also fills canceladoLocal and fechaLocal. An id below 1 means this database has no
// such document, which elimina and cambioEstatus test for.
void TFamiliaCM::busca(TexpSQL& eng, FilaDocto& f) {
    f.ID = TDocumentos::de(eng).ID_doctoCM(f.tipo, f.folio, f.canceladoLocal, f.fechaLocal);
    if (f.dTipo == "D") return;
    // The supplier's folio in its stored form.
    const int i = f.lote->fieldIndex("FOLIO_PROV");
    if (i >= 0 && !f.lote->field(i).isNull()) {
        const std::string prov = f.lote->field(i).asString();
        if (!prov.empty()) {
            // The batch row itself is changed, so later reads of FOLIO_PROV, such as the payables
            // search in elimina, get the stored form.
            f.lote->edit();
            f.lote->setValue(i, Value(helpers::FolioRelleno(prov, 9)));
            f.lote->post();
        }
    }
}

// With completo false only the lines and taxes go, and the header keeps its id for a rewrite in
// place. With completo true the generated documents, the links and the header go as well. A false
// result means the local document is to be left alone.
bool TFamiliaCM::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    TDocumentos& d = TDocumentos::de(eng);
    // Having nothing to delete counts as success, so a new document can go on.
    if (f.ID < 1) return true;
    const Value id = entero(f.ID);
    try {
        if (!completo) {
            d.ejecuta("DELETE FROM doctos_cm_det WHERE docto_cm_id = :id", {{"id", id}});
            d.ejecuta("DELETE FROM impuestos_doctos_cm WHERE docto_cm_id = :id", {{"id", id}});
            return true;
        }
        // std::get throws if the column is not held as int64_t, so this helper is only for queries
        // whose first column is an integer count.
        const auto cuenta = [&](const char* sql) {
            const auto r = d.fila(sql, {{"id", id}});
            return r ? std::get<int64_t>((*r)[0]) : 0;
        };
        // Replacing the purchase would delete a payables document that credits already point to.
        // This refusal and the next come before the first delete, so a refused document stays
        // whole.
        if (cuenta("SELECT count(*) FROM doctos_entre_sis d join importes_doctos_cp i on "
                   "i.docto_cp_acr_id=d.docto_dest_id and i.tipo_impte='R' WHERE clave_sis_fte = "
                   "'CM' and docto_fte_id = :id") > 0) {
            eng.ErrorLog("<> La [" + f.descripcion +
                         "] tiene créditos aplicados, se ignoran los cambios");
            return false;
        }
        // The link runs from the receipt as source to the purchase as destination, hence the join
        // on docto_cm_fte_id.
        if (cuenta("select count(*) from doctos_cm r join doctos_cm_ligas l on "
                   "l.docto_cm_fte_id=r.docto_cm_id join doctos_cm c on "
                   "c.docto_cm_id=l.docto_cm_dest_id and c.tipo_docto='C' where "
                   "r.tipo_docto='R' and r.docto_cm_id=:id") > 0) {
            eng.ErrorLog("<> La [" + f.descripcion +
                         "] ya fue convertida en compra, se ignoran los cambios.");
            return false;
        }
        // The documents its application generated, by link, else by the
        // concepts' internal keys and the folios they took.
        bool sigue = true, quitoCP = false, quitoIN = false;
        // The flags record which systems had a link; only a system without one is searched by key
        // and folio further down. The first refusal stops the loop.
        for (const auto& l : d.filas("SELECT clave_sis_dest, docto_dest_id FROM doctos_entre_sis "
                                     "WHERE clave_sis_fte = 'CM' and docto_fte_id = :id",
                                     {{"id", id}})) {
            if (!sigue) break;
            const std::string sis = textoValor(l[0]);
            const int dest = static_cast<int>(std::get<int64_t>(l[1]));
            if (sis == "CP") {
                sigue = d.EliminaCP(dest, true);
                quitoCP = true;
            } else if (sis == "IN") {
                sigue = d.EliminaIN(dest, "");
                quitoIN = true;
            }
        }
        if (sigue && !quitoIN && !f.claveInventario.empty())
            sigue = d.elimina_docto_in_interno(f.claveInventario, f.folio);
        if (sigue && !quitoCP && !f.claveCxC.empty()) {
            // The payables document is looked for under the supplier's folio when there is one,
            // and under the purchase's own folio otherwise.
            const std::string prov = f.campo("FOLIO_PROV");
            sigue = d.elimina_docto_cp_interno(f.claveCxC, f.campo("PROVEEDOR_ID_1"),
                                               prov.empty() ? f.folio : prov);
        }
        if (!sigue) return false;
        // Its links go with it: a link left behind would make the ERP take
        // the document written again for applied.
        d.ejecuta("DELETE FROM doctos_entre_sis WHERE clave_sis_fte = 'CM' and docto_fte_id = :id",
                  {{"id", id}});
        // Lines go before the header that their docto_cm_id points to.
        d.ejecuta("DELETE FROM doctos_cm_det WHERE docto_cm_id = :id", {{"id", id}});
        d.ejecuta("DELETE FROM doctos_cm WHERE docto_cm_id = :id", {{"id", id}});
        return true;
    } catch (const fb::Error& e) {
        // The rollback comes before the error is examined, so that no deletion made above stays
        // half done.
        eng.TRollback();
        // A row elsewhere that still refers to the document counts as a refusal, not as a failure:
        // it is logged and the changes are dropped.
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng.Log(" <> No se reemplaza [" + f.descripcion +
                    "] porque tiene referencias a otros datos en Compras\r\n <> Se ignoran los "
                    "cambios");
            return false;
        }
        f.sinError = false;
        throw;
    }
}

// Type E with a local copy is settled here without touching the lines; everything else goes to the
// base. False comes back even when all went well, so a failure has to be read from f.sinError.
bool TFamiliaCM::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    if (f.dTipo != "E" || f.ID < 1) return TFamiliaDoc::cambioEstatus(eng, f);
    // A status change: the header, and the received CFDI.
    if (!guardaEncabezado(eng, f)) return false;
    pideDetalles(eng, f, "XML");
    if (f.sinError) guardaPropias(eng, f, "XML");
    return false;
}

void TFamiliaCM::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    if (f.campo("ESTATUS") != "C") {
        // The document link goes first because LigasDetCM hangs its rows from it and skips a line
        // whose document link does not exist.
        LigasCM(eng, f);
        LigasDetCM(eng, f);
    }
    // A complete document links what was generated from it after its
    // application.
    if (f.dTipoFila != "U") EntreSisCM(eng, f);
}

// The integration flag and costing method are read now because ejecutaAplicacion receives no
// engine to ask. Clearing the report keeps an earlier document's text from being logged for this
// one.
TFamiliaDoc::Sentencia TFamiliaCM::sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) {
    integIN_ = eng.GetIntegracion_CM_IN();
    metodoCosteo_ = eng.MetodoCosteo();
    reporteParcial_.clear();
    return {"EXECUTE PROCEDURE APLICA_DOCTO_CM :id", {{"id", entero(f.ID)}}};
}

void TFamiliaCM::ejecutaAplicacion(FilaDocto& f, engine::TQuery& q) {
    try {
        q.q().execute();
        q.q().close();
    } catch (const fb::Error& e) {
        // A return beyond the supplier's balance still takes its goods out
        // where purchases feed inventory; payables do not get it.
        if (f.tipo != "D" || !fb::isUserException(e, "EX_SALDO_CARGO_EXCEDIDO")) throw;
        const std::string texto = helpers::TextoErrorFirebird(e.message());
        // Without integration there is no inventory half to generate, so the report alone remains
        // and the return counts as handled.
        if (!integIN_) {
            reporteParcial_ = texto + "\r\n  No se aplicará en CxP";
            return;
        }
        reporteParcial_ = texto + "\r\n  Se aplicará solo en Inventarios";
        // In Firebird a failed statement undoes only its own work, so the same transaction can go
        // on and generate just the inventory document. An error raised here leaves the method, as
        // this handler does not catch it.
        q.SQL("EXECUTE PROCEDURE GENERA_DOCTO_IN_CM :id, :metcost");
        q.q().set("id", entero(f.ID));
        q.q().set("metcost", Value(metodoCosteo_));
        q.q().execute();
        q.q().close();
    }
}

// The report is logged here because ejecutaAplicacion has no engine to log with; it is then
// cleared.
void TFamiliaCM::despuesAplicar(TexpSQL& eng, FilaDocto& f) {
    if (!reporteParcial_.empty()) {
        eng.ErrorLog("  <> [" + f.descripcion + "] " + reporteParcial_);
        reporteParcial_.clear();
    }
    EntreSisCM(eng, f);
    // despuesDetalles may have written these links already. Both methods look for an existing row
    // before they insert, so a second pass adds only what is lacking.
    if (!f.canceladoLocal && f.campo("ESTATUS") != "C") {
        LigasCM(eng, f);
        LigasDetCM(eng, f);
    }
}

void TFamiliaCM::LigasCM(TexpSQL& eng, FilaDocto& f) {
    auto* l = tabla(eng, "LIGAS");
    if (!l || !l->isOpen() || l->isEmpty() || f.ID < 1) return;
    TDocumentos& d = TDocumentos::de(eng);
    for (l->first(); !l->eof(); l->next()) {
        bool canc = false;
        Timestamp fc;
        const int otro = d.ID_doctoCM(texto(*l, 1), texto(*l, 2), canc, fc);
        // The other document is not in this database yet. Its own LIGAS rows carry the same link
        // seen from the other side.
        if (otro < 1) continue;
        const bool fuente = texto(*l, 0) == "1";
        // If the purchase received has local id 500 and its row reads (2, R, 15), with that
        // receipt at local id 320, fuente is false, so the source is 320 and the destination 500.
        const Value fte = entero(fuente ? f.ID : otro), dest = entero(fuente ? otro : f.ID);
        if (d.fila("SELECT docto_cm_liga_id FROM doctos_cm_ligas WHERE docto_cm_fte_id = :fte "
                   "and docto_cm_dest_id = :dest",
                   {{"fte", fte}, {"dest", dest}}))
            continue;
        d.ejecuta(
            "INSERT INTO doctos_cm_ligas (docto_cm_liga_id, docto_cm_fte_id, docto_cm_dest_id) "
            "VALUES (-1, :docto_cm_fte_id, :docto_cm_dest_id)",
            {{"docto_cm_fte_id", fte}, {"docto_cm_dest_id", dest}});
    }
}

// Needs three things already stored: this document's line, the other document's line and the link
// between the two documents. A row that lacks one of them is skipped without an error.
void TFamiliaCM::LigasDetCM(TexpSQL& eng, FilaDocto& f) {
    auto* l = tabla(eng, "LIGAS_DET");
    if (!l || !l->isOpen() || l->isEmpty() || f.ID < 1) return;
    TDocumentos& d = TDocumentos::de(eng);
    const char* kLinea =
        "select docto_cm_det_id from doctos_cm_det where docto_cm_id = :d and posicion = :p";
    for (l->first(); !l->eof(); l->next()) {
        bool canc = false;
        Timestamp fc;
        const int otro = d.ID_doctoCM(texto(*l, 2), texto(*l, 3), canc, fc);
        if (otro < 1) continue;
        // Column 4 is the position in the other document and column 1 the position in this one.
        const int suya = d.idDe(kLinea, {{"d", entero(otro)}, {"p", l->value(4)}});
        const int mia = d.idDe(kLinea, {{"d", entero(f.ID)}, {"p", l->value(1)}});
        if (suya < 1 || mia < 1) continue;
        const bool fuente = texto(*l, 0) == "1";
        const int liga = d.idDe(
            "SELECT docto_cm_liga_id FROM doctos_cm_ligas WHERE docto_cm_fte_id = :fte and "
            "docto_cm_dest_id = :dest",
            {{"fte", entero(fuente ? f.ID : otro)}, {"dest", entero(fuente ? otro : f.ID)}});
        if (liga < 1) continue;
        const Value fte = entero(fuente ? mia : suya), dest = entero(fuente ? suya : mia);
        if (d.fila("select 1 from doctos_cm_ligas_det where docto_cm_liga_id = :lig and "
                   "docto_cm_det_fte_id = :fte_id and docto_cm_det_dest_id = :dest_id",
                   {{"lig", entero(liga)}, {"fte_id", fte}, {"dest_id", dest}}))
            continue;
        d.ejecuta(
            "INSERT INTO doctos_cm_ligas_det (docto_cm_liga_id, docto_cm_det_fte_id, "
            "docto_cm_det_dest_id) VALUES (:lig, :fte_id, :dest_id)",
            {{"lig", entero(liga)}, {"fte_id", fte}, {"dest_id", dest}});
    }
}

void TFamiliaCM::EntreSisCM(TexpSQL& eng, FilaDocto& f) {
    auto* l = tabla(eng, "ENTRESIS");
    if (!l || !l->isOpen() || l->isEmpty() || f.ID < 1) return;
    TDocumentos& d = TDocumentos::de(eng);
    for (l->first(); !l->eof(); l->next()) {
        const std::string sis = texto(*l, 0);
        const std::string desc = texto(*l, 2) + ": " + helpers::FolioNormal(texto(*l, 3));
        bool canc = false;
        Timestamp fc;
        int dest = -1;
        if (sis == "CP") {
            // Payables folios are looked up together with the supplier and the concept, while
            // inventory below needs only concept and folio.
            dest = d.ID_doctoCP(texto(*l, 1), texto(*l, 2), texto(*l, 3), canc, fc);
        } else if (sis == "IN") {
            std::string clave;
            try {
                dest = d.ID_doctoIN(texto(*l, 2), texto(*l, 3), clave, canc, fc);
            } catch (const std::runtime_error&) {
                dest = -1;  // a concept this company lacks: nothing to link
            }
        } else {
            continue;
        }
        // A generated document that is not found is logged and passed over, and the purchase
        // itself remains valid.
        if (dest < 1) {
            eng.Log(" * No se encontró el Doc ligado: " + desc);
            continue;
        }
        eng.Log(" Doc ligado: " + desc);
        d.Guarda_DOCTOS_ENTRE_SIS(dest, f.ID, sis, "CM", texto(*l, 4));
    }
}

// Confirms by the number of lines received, or 1 when there is no line table.
int TFamiliaCM::cuentaConfirmacion(TexpSQL& eng, FilaDocto&) {
    auto* det = tabla(eng, "DET");
    return det ? TDocumentos::NumRegistros(*det) : 1;
}

void TFamiliaCM::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.Log("Error CM: " + std::string(e.what()));
}

// A single instance serves all purchase documents, so the members that carry the application's
// state are shared from one document to the next.
void registraCM() {
    registraFamiliaDoc(std::make_shared<TFamiliaCM>());
}

}  // namespace vorlat::documentos
