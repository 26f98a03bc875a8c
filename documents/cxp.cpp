/*
 * Fills in the shared document family's hooks for payables documents, both to send them and to
 * write the ones received. The constructor sets the tagged queries that gather a document's
 * details and the rules by which the shared engine applies amounts. On receipt, the supplier,
 * concept and folio taken from the incoming row lead to the local id in f.ID, on which the
 * removal, the amounts, the purchase link and the bank movement all work. Documents travel by
 * names and folios rather than ids, so each reference is resolved again in the receiving database.
 */
#include "documents/cxp.h"

#include "platform/fb/error.h"
#include "session/agreed.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using session::textoValor;

// Callers mostly hold int ids; the parameter widens them so that Value carries a 64-bit integer,
// the same alternative escribeImporte reads back.
Value entero(int64_t v) {
    return Value(v);
}

// Answers empty text for a missing column, a null, or a table standing past its last row, so a
// caller can't tell these apart from a text that is really empty.
std::string texto(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// FolioNormal serves the text shown only; searches are given the folio as it came.
std::string descripcionDe(const std::string& concepto, const std::string& folio) {
    return concepto + ": " + helpers::FolioNormal(folio);
}

// Shared by the three selects of the union so that their columns line up. The order matters:
// tipo_impte is the fifth column, and the union sorts by that position.
constexpr const char* kColumnasImporte =
    "i.impte_docto_cp_id, i.fecha, i.cancelado, i.aplicado, i.tipo_impte, i.importe, i.impuesto, "
    "i.iva_retenido, i.isr_retenido, i.dscto_ppag";

// The amounts of a document with the natural keys (concept, folio,
// supplier) of the two documents each one joins: (a) its own, (b) other
// documents' applied to it, (c) its own applied to other documents.
std::string consultaImportes() {
    const std::string c = kColumnasImporte;
    // Inner joins: an amount whose other document lacks its concept or supplier row gives no row
    // at all.
    const std::string otro =
        " join doctos_cp d on d.docto_cp_id = %s join conceptos_cp k on k.concepto_cp_id = "
        "d.concepto_cp_id join proveedores p on p.proveedor_id = d.proveedor_id";
    // Puts the column that leads to the other document in place of the single %s; 2 is the length
    // of that marker.
    const auto une = [&](const char* col) {
        std::string s = otro;
        s.replace(s.find("%s"), 2, col);
        return s;
    };
    // The first select names the columns and its casts give the empty keys a type. Say payment 20
    // settles charge 10: sending 20, the third select gives the key of 10 in docto_cp_acr_id_1 to
    // _3; sending 10, the second gives the key of 20 in docto_cp_id_1 to _3. An empty key thus
    // stands for the document being sent. The <> conditions keep an amount that joins a document
    // to itself in the first select alone.
    return "select " + c +
           ", cast(null as varchar(100)) docto_cp_id_1, cast(null as char(9)) docto_cp_id_2, "
           "cast(null as varchar(100)) docto_cp_id_3, cast(null as varchar(100)) "
           "docto_cp_acr_id_1, cast(null as char(9)) docto_cp_acr_id_2, cast(null as "
           "varchar(100)) docto_cp_acr_id_3, i.docto_cp_id, i.docto_cp_acr_id from "
           "importes_doctos_cp i where i.docto_cp_id = :id and i.docto_cp_acr_id = :id"
           "\r\nunion all\r\nselect " +
           c +
           ", k.nombre, d.folio, p.nombre, null, null, null, i.docto_cp_id, i.docto_cp_acr_id " +
           "from importes_doctos_cp i" + une("i.docto_cp_id") +
           " where i.docto_cp_acr_id = :id and i.docto_cp_id <> :id\r\nunion all\r\nselect " + c +
           ", null, null, null, k.nombre, d.folio, p.nombre, i.docto_cp_id, i.docto_cp_acr_id "
           "from importes_doctos_cp i" +
           une("i.docto_cp_acr_id") +
           " where i.docto_cp_id = :id and i.docto_cp_acr_id <> :id\r\norder by 5";
}

// An amount is rewritten where it exists (the same two documents), added
// otherwise.
int64_t escribeImporte(TexpSQL& eng, memtable::MemTable& m, int propio, int cargo) {
    TDocumentos& d = TDocumentos::de(eng);
    const int previo = d.idDe(
        "SELECT impte_docto_cp_id FROM importes_doctos_cp WHERE docto_cp_id = :doc_cp_id and "
        "docto_cp_acr_id = :doc_cp_acr_id",
        {{"doc_cp_id", entero(propio)}, {"doc_cp_acr_id", entero(cargo)}});
    // MATCHING looks at the id only. If the pair already has amount 57, row 57 is updated; if not,
    // -1 matches no row and one is inserted. RETURNING gives the id in either case.
    const auto r = d.fila(
        "UPDATE or INSERT INTO importes_doctos_cp (impte_docto_cp_id, docto_cp_id, fecha, "
        "cancelado, aplicado, tipo_impte, docto_cp_acr_id, importe, impuesto, iva_retenido, "
        "isr_retenido, dscto_ppag) VALUES (:id, :doc_cp_id, :fecha, :cancelado, :aplicado, "
        ":tipo, :doc_cp_acr_id, :importe, :impuesto, :iva, :isr, :dscto) MATCHING "
        "(impte_docto_cp_id) RETURNING impte_docto_cp_id",
        {{"id", entero(previo > 0 ? previo : -1)},
         {"doc_cp_id", entero(propio)},
         {"fecha", m.value("FECHA")},
         {"cancelado", m.value("CANCELADO")},
         {"aplicado", m.value("APLICADO")},
         {"tipo", m.value("TIPO_IMPTE")},
         {"doc_cp_acr_id", entero(cargo)},
         {"importe", m.value("IMPORTE")},
         {"impuesto", m.value("IMPUESTO")},
         {"iva", m.value("IVA_RETENIDO")},
         {"isr", m.value("ISR_RETENIDO")},
         {"dscto", m.value("DSCTO_PPAG")}});
    // 0 means that no row came back. std::get throws if the id is held as anything but a 64-bit
    // integer.
    return r ? std::get<int64_t>((*r)[0]) : 0;
}

}  // namespace

TFamiliaCP::TFamiliaCP() {
    deTabla("DOCTOS_CP");
    columnaId = "DOCTO_CP_ID";
    // A document whose amounts did not come at all is not written by halves.
    etiquetaPartidas = "IMP";
    noReemplazo = NoReemplazo::OmitirSinConfirmar;
    noReemplazoAlServidor = false;
    // The returned function keeps the pointer, not a copy of the text, so tabla must be a string
    // literal or something else that outlives the family.
    const auto directa = [](const char* tabla) {
        return [tabla](TexpSQL& eng) {
            return consultaDirecta(eng, tabla, "WHERE %%.docto_cp_id=:id", "DOCTOS_CP");
        };
    };
    etiquetas = {
        etiqueta("VENC", directa("VENCIMIENTOS_CARGOS_CP"), false, 10111, "VENCIMIENTOS_CARGOS_CP",
                 "DOCTO_CP_ID"),
        etiqueta("SUB", directa("SUB_MOVTOS_CP"), false, 10112, "SUB_MOVTOS_CP", "DOCTO_CP_ID"),
        etiqueta(
            "IMP", [](TexpSQL&) { return consultaImportes(); }, true),
        etiqueta(
            "IMPTO",
            [](TexpSQL&) {
                // The tax travels by its name, and impte_docto_cp_id ties it to its amount under
                // IMP. Only taxes of amounts whose docto_cp_id is this document are selected.
                return std::string(
                    "select t.impte_docto_cp_impto_id, t.impte_docto_cp_id, m.nombre "
                    "impuesto_id_1, t.importe, t.impuesto, t.pctje_impuesto from "
                    "importes_doctos_cp_imptos t join importes_doctos_cp i on "
                    "i.impte_docto_cp_id = t.impte_docto_cp_id join impuestos m on "
                    "m.impuesto_id = t.impuesto_id where i.docto_cp_id = :id");
            },
            false, 10114, "IMPORTES_DOCTOS_CP_IMPTOS", "IMPTE_DOCTO_CP_ID", "IMP"),
        etiqueta("XML",
                 [](TexpSQL& eng) {
                     // Checked each time the query is built, because it depends on the database.
                     // Without the column or the table the result has two columns instead of
                     // three; with both, the left join still keeps an XML that has no repository
                     // row.
                     const bool uuid = eng.ExisteCampo("CFD_RECIBIDOS", "CFDI_ID") &&
                                       eng.ExisteTabla("REPOSITORIO_CFDI");
                     return std::string("select c.fecha, c.xml") + (uuid ? ", r.uuid" : "") +
                            " from cfd_recibidos c" +
                            (uuid ? " left join repositorio_cfdi r on r.cfdi_id = c.cfdi_id" : "") +
                            " where c.clave_sistema = 'CP' and c.docto_id = :id";
                 }),
        etiqueta("LIGENTRE",
                 [](TexpSQL&) {
                     // despuesDetalles reads these columns by position: system 0, document type 1,
                     // folio 2, link type 3. Keep both in step.
                     return std::string(
                         "select 'CM' sistema, m.tipo_docto, m.folio, l.tipo_docto tipo_liga from "
                         "doctos_entre_sis l join doctos_cm m on m.docto_cm_id = l.docto_fte_id "
                         "where l.clave_sis_fte = 'CM' and l.clave_sis_dest = 'CP' and "
                         "l.docto_dest_id = :id");
                 }),
    };
    // This tag names no table to write to, so it brings its own way of saving, under the same 'CP'
    // key its query filters by.
    etiquetaDe("XML").guarda = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        TDocumentos::de(eng).Guarda_CFD_RECIBIDOS(f.ID, "CP", t);
        return true;
    };

    ReglasImportes& r = reglasImportes_;
    r.etiqueta = "IMP";
    r.columnaDocto = "DOCTO_CP_ID";
    r.columnaCargo = "DOCTO_CP_ACR_ID";
    // Concept, folio, supplier: the functions below take them as k[0], k[1] and k[2], and
    // consultaImportes selects them in this order.
    r.llaveDocto = {"DOCTO_CP_ID_1", "DOCTO_CP_ID_2", "DOCTO_CP_ID_3"};
    r.llaveCargo = {"DOCTO_CP_ACR_ID_1", "DOCTO_CP_ACR_ID_2", "DOCTO_CP_ACR_ID_3"};
    r.sqlNaturaleza = "select naturaleza from conceptos_cp where nombre = :nombre";
    r.prefijoSavePoint = "IMPCPCP";
    r.opcionOmite = "OmiteSaldoEx_CxP";
    r.seIgnora = "      <> Se ignora";
    r.describe = [](const std::vector<std::string>& k) { return descripcionDe(k[0], k[1]); };
    r.busca = [](TexpSQL& eng, FilaDocto& f, const std::vector<std::string>& k) {
        bool canc = false;
        Timestamp fc;
        // Both documents of an amount are the same supplier's.
        const std::string prov = k[2].empty() ? f.nomCte : k[2];
        // The supplier goes first here though it is last in the key. canc and fc are only filled
        // because the call asks for them; the amounts don't use them.
        return TDocumentos::de(eng).ID_doctoCP(prov, k[0], k[1], canc, fc);
    };
    // The family's request hooks tell the request and what came.
    r.solicitud = [](const std::string&) { return std::string(); };
    r.escribe = escribeImporte;
    r.reporteExcedido = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable&, int cargo, int64_t) {
        const auto k = TDocumentos::de(eng).fila(
            "select k.nombre, d.folio from doctos_cp d join conceptos_cp k on k.concepto_cp_id = "
            "d.concepto_cp_id where d.docto_cp_id = :id",
            {{"id", entero(cargo)}});
        // The charge is named only when it is another document that can be read; for an amount on
        // the document itself the general text is enough.
        if (cargo == f.ID || !k)
            return std::string("      <> El importe del crédito excede al saldo del cargo.");
        return "      <> El importe del crédito excede al saldo de [" +
               descripcionDe(textoValor((*k)[0]), textoValor((*k)[1])) + "]";
    };
}

// Falls back to the bare id when the document, its concept or its supplier isn't found, since the
// joins need all three.
std::string TFamiliaCP::descripcionEnvio(TexpSQL& eng, int ID) {
    const auto r = TDocumentos::de(eng).fila(
        "select p.nombre, k.nombre, d.folio from doctos_cp d join conceptos_cp k on "
        "k.concepto_cp_id = d.concepto_cp_id join proveedores p on p.proveedor_id = "
        "d.proveedor_id where d.docto_cp_id = :id",
        {{"id", entero(ID)}});
    if (!r) return std::to_string(ID);
    return " - [" + textoValor((*r)[0]) + " -> " + textoValor((*r)[1]) + ": " +
           helpers::FolioNormal(textoValor((*r)[2])) + "]";
}

// Leaves the batch standing past its last row; whoever reads it next must go back to the first.
void TFamiliaCP::loteSolicitado(TexpSQL& eng, memtable::MemTable& lote, const std::string&) {
    for (lote.first(); !lote.eof(); lote.next())
        eng.Log("    -> " + descripcionDe(texto(lote, "CONCEPTO_CP_ID_1"), texto(lote, "FOLIO")));
}

void TFamiliaCP::solicitudVacia(TexpSQL& eng, const std::string&) {
    eng.Log("  [No hay datos]");
}

// Sets the three values busca searches by, so it has to run first. A deletion, or a row without
// folio, takes all three from the D_ columns, never a mixture of both sources.
void TFamiliaCP::describe(TexpSQL&, FilaDocto& f) {
    f.nomCte = f.campo("PROVEEDOR_ID_1");
    f.tipo = f.campo("CONCEPTO_CP_ID_1");
    f.folio = f.campo("FOLIO");
    if (f.dTipo == "D" || f.folio.empty()) {
        f.nomCte = f.campo("D_ID1_1");
        f.tipo = f.campo("D_ID2_1");
        f.folio = f.campo("D_NOMBRE1");
    }
    f.descripcion = descripcionDe(f.tipo, f.folio);
}

// Also fills canceladoLocal and fechaLocal from the local copy. The other methods take an ID below
// 1 as a document that isn't here.
void TFamiliaCP::busca(TexpSQL& eng, FilaDocto& f) {
    f.ID =
        TDocumentos::de(eng).ID_doctoCP(f.nomCte, f.tipo, f.folio, f.canceladoLocal, f.fechaLocal);
}

bool TFamiliaCP::entranteCancelado(FilaDocto& f) {
    // Deletions are handled before the cancelled copy is protected.
    return f.dTipo == "D" || f.campo("CANCELADO") == "S";
}

bool TFamiliaCP::protegido(FilaDocto& f) {
    // Only documents captured in payables; the ones a purchase generated
    // follow their purchase.
    return f.campo("SISTEMA_ORIGEN") == "CP";
}

// A document that isn't here counts as removed. The last parameter is ignored: dTipo and
// comprometio decide between removing it whole and clearing it for rewriting.
bool TFamiliaCP::elimina(TexpSQL& eng, FilaDocto& f, bool) {
    if (f.ID < 1) return true;
    TDocumentos& d = TDocumentos::de(eng);
    // A deleted document goes whole, and so does what a failed row had
    // committed before a request (never a header without its amounts).
    if (f.dTipo == "D" || f.comprometio) return d.EliminaCP(f.ID, true);
    // Rewritten in place: its amounts go; due dates and sub-movements come
    // again with it.
    if (!d.EliminaCP(f.ID, false)) return false;
    // Cleared by document before the new rows arrive, so that old due dates and sub-movements
    // don't remain beside them.
    d.ejecuta("delete from vencimientos_cargos_cp where docto_cp_id = :id", {{"id", entero(f.ID)}});
    d.ejecuta("delete from sub_movtos_cp where docto_cp_id = :id", {{"id", entero(f.ID)}});
    return true;
}

// Does nothing after an earlier failure, which stays in sinError; otherwise the outcome of the
// amounts becomes the row's outcome.
void TFamiliaCP::antesDetalles(TexpSQL& eng, FilaDocto& f) {
    // The amounts first: their taxes hang from them.
    if (f.ID >= 1 && f.sinError) f.sinError = aplicaImportes(eng, *this, f, reglasImportes_);
}

void TFamiliaCP::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    // The purchase that generated it (its folio is the purchase's, not
    // this document's).
    if (auto* l = tabla(eng, "LIGENTRE"); l && l->isOpen()) {
        for (l->first(); !l->eof(); l->next()) {
            // Rows from another system, or with fewer than the four columns read below, are passed
            // over.
            if (l->fieldCount() < 4 || l->field(0).asString() != "CM") continue;
            bool canc = false;
            Timestamp fc;
            const int cm = d.ID_doctoCM(l->field(1).asString(), l->field(2).asString(), canc, fc);
            // A purchase this branch lacks leaves the document without its link, but doesn't stop
            // it.
            if (cm > 0) d.Guarda_DOCTOS_ENTRE_SIS(f.ID, cm, "CP", "CM", l->field(3).asString());
        }
    }
    // Must stay below the links, which are written whether or not banks are integrated.
    if (!eng.GetIntegracion_BA_CP()) return;
    // The bank movement is made anew from the document as it is now.
    for (const auto& r :
         d.filas("select docto_ba_id from get_movban_docto_cp(:id)", {{"id", entero(f.ID)}})) {
        // Each old movement goes together with the links that point to it as a bank document.
        d.ejecuta("delete from doctos_ba where docto_ba_id=:id", {{"id", r[0]}});
        d.ejecuta(
            "delete from doctos_entre_sis where clave_sis_dest = 'BA' and docto_dest_id = :id",
            {{"id", r[0]}});
    }
    // Called after the loop, so the removal can't reach the new movement. It is a selectable
    // procedure, run by reading its rows; the ids it returns aren't needed.
    d.filas("select docto_co_det_id from genera_docto_ba_cp(:id)", {{"id", entero(f.ID)}});
}

int TFamiliaCP::cuentaConfirmacion(TexpSQL&, FilaDocto&) {
    return 1;
}

void TFamiliaCP::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.Log("Error CP: " + std::string(e.what()));
}

// The constructor runs here, so the tags and amount rules are built at registration, not per
// document.
void registraCP() {
    registraFamiliaDoc(std::make_shared<TFamiliaCP>());
}

}  // namespace vorlat::documentos
