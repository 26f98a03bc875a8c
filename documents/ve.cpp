/*
 * Handles the sales documents as they arrive from another database: it looks up the local copy by
 * type and folio, removes or updates it, rebuilds its links to other sales documents and names the
 * procedure that applies it. The constructor tells the shared document engine which detail tables
 * travel and how to query them, and the overrides act on one row record, `FilaDocto`, that they
 * fill in and read back. `describe` sets the type, folio and derived keys that the later steps
 * use, and `busca` sets the local id and status that decide whether a row is ignored, deleted,
 * patched or written in full. Links are rebuilt after the details are saved, because line links
 * need the local line ids. Credits of a removed charge are kept outside the row, in tables of the
 * shared `TDocumentos`, until the new charge exists.
 */
#include "documents/ve.h"

#include <memory>

#include "documents/cxc.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;

// Widens to 64 bits because `Value` holds its integers as `int64_t`, the alternative that
// `idDeValor` reads back.
Value entero(int id) {
    return Value(int64_t{id});
}

// Gives -1 for a null or for a value that isn't a 64-bit integer, so callers can treat it as "not
// found" with their `> 0` and `< 1` tests.
int idDeValor(const Value& v) {
    if (const auto* n = std::get_if<int64_t>(&v)) return static_cast<int>(*n);
    return -1;
}

// A negative index gives an empty string, the same as a null field, so the result of `fieldIndex`
// can be passed without a check of its own.
std::string textoDe(memtable::MemTable& t, int i) {
    return i < 0 || t.field(i).isNull() ? std::string() : t.field(i).asString();
}

// Two ways to reach the rows of one document: `kDelDocto` serves tables that carry the document's
// id, `kDeLineas` those that know only the line's id and must go through `doctos_ve_det`.
const char* const kDelDocto = "WHERE %%.docto_ve_id=:id";
const char* const kDeLineas =
    "WHERE %%.docto_ve_det_id in (select docto_ve_det_id from doctos_ve_det where docto_ve_id = "
    ":id)";

}  // namespace

TFamiliaVE::TFamiliaVE() {
    deTabla("DOCTOS_VE");
    columnaId = "DOCTO_VE_ID";
    etiquetaPartidas = "DET";
    rechazaCancelados = false;  // told with the family's own text (busca)
    textoEliminado = "   -> Eliminado";
    opcionesAplicacion.textoAviso = "    Aplicando el documento de venta";
    // 15, 50, 85, 120, 270, ... 1020 ms, then 1020 ms; the wait runs to
    // its end whatever the connection does.
    opcionesAplicacion.incremento2 = std::chrono::milliseconds(150);
    opcionesAplicacion.esperaMaxima2 = std::chrono::milliseconds(1000);
    opcionesAplicacion.miraConexion = false;
    // The closures outlive the constructor, so they copy the pointer itself. That is enough while
    // `tabla` is a string literal; a pointer into a temporary string would dangle when the query
    // is finally built.
    const auto delDocto = [](const char* tabla) {
        return [tabla](TexpSQL& eng) { return consultaDirecta(eng, tabla, kDelDocto, "DOCTOS_VE"); };
    };
    const auto deLineas = [](const char* tabla) {
        return [tabla](TexpSQL& eng) {
            return consultaDirecta(eng, tabla, kDeLineas, "DOCTOS_VE_DET");
        };
    };
    // Built apart from the list because `opcional` has to be set on it before it is moved in.
    EtiquetaDetalle impdet = etiqueta(
        "IMPDET",
        [](TexpSQL& eng) {
            // The check runs when the query is asked for, against the database in use, so a
            // database without this table yields an empty query instead of a failing one.
            if (!eng.ExisteTabla("IMPUESTOS_DOCTOS_VE_DET")) return std::string();
            return consultaDirecta(eng, "IMPUESTOS_DOCTOS_VE_DET", kDeLineas, "DOCTOS_VE_DET");
        },
        false, 10145, "IMPUESTOS_DOCTOS_VE_DET", "DOCTO_VE_DET_ID", "DET", false, true);
    impdet.opcional = true;
    etiquetas = {
        etiqueta("IMP", delDocto("IMPUESTOS_DOCTOS_VE"), false, 10141, "IMPUESTOS_DOCTOS_VE",
                 "DOCTO_VE_ID"),
        etiqueta("VENC", delDocto("VENCIMIENTOS_CARGOS_VE"), false, 10142,
                 "VENCIMIENTOS_CARGOS_VE", "DOCTO_VE_ID"),
        etiqueta("DET", delDocto("DOCTOS_VE_DET"), true, 10143, "DOCTOS_VE_DET", "DOCTO_VE_ID"),
        etiqueta("DISC", deLineas("DESGLOSE_EN_DISCRETOS_VE"), false, 10144,
                 "DESGLOSE_EN_DISCRETOS_VE", "DOCTO_VE_DET_ID", "DET"),
        std::move(impdet),
        etiqueta(
            "SUB",
            [](TexpSQL&) {
                return std::string(
                    "select s.docto_ve_det_id, s.sub_movto_ve_id from sub_movtos_ve s join "
                    "doctos_ve_det d on d.docto_ve_det_id=s.docto_ve_det_id where d.docto_ve_id = "
                    ":id");
            },
            false, 10146, "SUB_MOVTOS_VE", "DOCTO_VE_DET_ID", "DET"),
        etiqueta("LIGAS",
                 [](TexpSQL&) {
                     // The other document goes as type and folio, since its id means nothing in
                     // another database. Direction 1 says this document is the source of the link,
                     // 2 that it is the destination. `ligasVE` reads these columns by position, so
                     // their order must be kept.
                     return std::string(
                         "select 1 direccion, v.tipo_docto, v.folio from doctos_ve_ligas l join "
                         "doctos_ve v on v.docto_ve_id=l.docto_ve_dest_id where "
                         "l.docto_ve_fte_id = :id\r\nunion all\r\nselect 2, v.tipo_docto, "
                         "v.folio from doctos_ve_ligas l join doctos_ve v on "
                         "v.docto_ve_id=l.docto_ve_fte_id where l.docto_ve_dest_id = :id");
                 }),
        etiqueta("LIGASD",
                 [](TexpSQL&) {
                     // Both ends are described here: the other line by type, folio and position,
                     // and this one by its id at the origin, which `ligasDetVE` matches with the
                     // DET rows. That method also reads by position and needs the six columns in
                     // this order.
                     return std::string(
                         "select 1 direccion, d.posicion, v.tipo_docto, v.folio, o.posicion "
                         "posicion_otra, d.docto_ve_det_id from doctos_ve_ligas_det l join "
                         "doctos_ve_det d on d.docto_ve_det_id=l.docto_ve_det_fte_id join "
                         "doctos_ve_det o on o.docto_ve_det_id=l.docto_ve_det_dest_id join "
                         "doctos_ve v on v.docto_ve_id=o.docto_ve_id where d.docto_ve_id = "
                         ":id\r\nunion all\r\nselect 2, d.posicion, v.tipo_docto, v.folio, "
                         "o.posicion, d.docto_ve_det_id from doctos_ve_ligas_det l join "
                         "doctos_ve_det d on d.docto_ve_det_id=l.docto_ve_det_dest_id join "
                         "doctos_ve_det o on o.docto_ve_det_id=l.docto_ve_det_fte_id join "
                         "doctos_ve v on v.docto_ve_id=o.docto_ve_id where d.docto_ve_id = :id");
                 }),
        // The free fields of each kind of document; the four last share one
        // number of the generic save.
        etiqueta("LIBFAQ", delDocto("LIBRES_FAC_VE"), false, 10147, "LIBRES_FAC_VE",
                 "DOCTO_VE_ID"),
        etiqueta("LIBREM", delDocto("LIBRES_REM_VE"), false, 10149, "LIBRES_REM_VE",
                 "DOCTO_VE_ID"),
        etiqueta("LIBDEVREM", delDocto("LIBRES_DEVREM_VE"), false, 10149, "LIBRES_DEVREM_VE",
                 "DOCTO_VE_ID"),
        etiqueta("LIBCOT", delDocto("LIBRES_COT_VE"), false, 10148, "LIBRES_COT_VE",
                 "DOCTO_VE_ID"),
        etiqueta("LIBDEVFAC", delDocto("LIBRES_DEVFAC_VE"), false, 10149, "LIBRES_DEVFAC_VE",
                 "DOCTO_VE_ID"),
        etiqueta("LIBPEDV", delDocto("LIBRES_PED_VE"), false, 10149, "LIBRES_PED_VE",
                 "DOCTO_VE_ID"),
    };
    for (auto& e : etiquetasFiscales("VE", "DOCTOS_VE")) etiquetas.push_back(std::move(e));
    reglasMaestro.duplicadoFiscal =
        "<> Ya existe otro documento fiscal en Ventas con el mismo folio\r\n"
        "   No se deben repetir los documentos fiscales de Ventas y Punto de Venta";
}

// Case matters: "R" is a remission and "r" its return, and the inventory keys differ the same way
// ("F" gives "V", "D" gives "v"). Both keys are cleared first, so a type without derived documents
// leaves them empty, and `elimina` then skips that part. An unknown type "Z" comes back as "[Z]"
// with no keys.
std::string TFamiliaVE::tipoVE(const std::string& tipo, std::string& inventario,
                               std::string& cxc) {
    inventario.clear();
    cxc.clear();
    if (tipo == "F") {
        inventario = "V";
        cxc = "F";
        return "Factura";
    }
    if (tipo == "D") {
        inventario = "v";
        cxc = "D";
        return "Devolución";
    }
    if (tipo == "R") {
        inventario = "R";
        return "Remisión";
    }
    if (tipo == "r") {
        inventario = "r";
        return "Devolución de remisión";
    }
    if (tipo == "C") return "Cotizacion";
    if (tipo == "P") return "Pedido";
    return "[" + tipo + "]";
}

void TFamiliaVE::iniciaLote(TexpSQL& eng, int) {
    eng.AlmacenesXsucursal();
    eng.AlmacenPredeterminado();
}

void TFamiliaVE::describe(TexpSQL&, FilaDocto& f) {
    f.tipo = f.campo("TIPO_DOCTO");
    f.folio = f.campo("FOLIO");
    if (f.tipo.empty()) {
        // A deleted document brings its type and folio in the log columns.
        f.tipo = f.campo("D_NOMBRE1");
        f.folio = f.campo("D_NOMBRE2");
    }
    // `tipoVE` also fills the two keys that `elimina` and the cancellation steps need. Only the
    // description gets the formatted folio; `f.folio` stays as received for the lookups.
    f.descripcion = tipoVE(f.tipo, f.claveInventario, f.claveCxC) + ": " +
                    helpers::FolioNormal(f.folio);
    // Only a complete document is applied; quotations never are.
    f.aplicar = f.tipo != "C" && f.campo("ESTATUS") != "C" && f.dTipoFila == "U";
}

void TFamiliaVE::busca(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    if (auto* venc = tabla(eng, "VENC")) venc->close();
    // The credits copied from a removed charge belong to this row only.
    if (d.mImpCC.isOpen()) d.mImpCC.emptyTable();
    if (d.mImpCCImp.isOpen()) d.mImpCCImp.emptyTable();
    std::string estatus;
    // The lookup also returns the local status, from which the next two flags come: "C" means
    // cancelled here, "T" stamped here. `f.timbrado` therefore speaks of the local copy, not of
    // the incoming one.
    f.ID = d.ID_doctoVE(f.tipo, f.folio, estatus, f.fechaLocal);
    f.canceladoLocal = estatus == "C";
    f.timbrado = estatus == "T";
    // A local cancellation is final unless the incoming row is cancelled too: local "C" with
    // incoming "N" is ignored, local "C" with incoming "C" goes on.
    if (f.canceladoLocal && f.campo("ESTATUS") != "C") {
        eng.ErrorLog("  <> El documento [" + f.descripcion +
                     "] está cancelado, se ignoran los cambios.");
        f.manejada = true;
    }
}

// With `completo` false only the lines go, and the header and derived documents stay. With it
// true, a transaction is started and the inventory document, the charge, the lines and the header
// are removed in that order. On success the transaction is left open, so the caller has to finish
// it; on false, nothing of a full removal remains.
bool TFamiliaVE::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    TDocumentos& d = TDocumentos::de(eng);
    // Only a deletion is refused here. Overwriting a stamped document is decided in
    // `cambioEstatus`, which also compares the incoming certificate.
    if (f.dTipo == "D" && f.timbrado) {
        eng.ErrorLog("  <> El documento [" + f.descripcion + "] está timbrado, no se puede eliminar.");
        return false;
    }
    const Value id = entero(f.ID);
    try {
        if (!completo) {
            if (f.ID > 0) d.ejecuta("delete from doctos_ve_det where docto_ve_id = :id", {{"id", id}});
            return true;
        }
        eng.TStart();
        bool sigue = true;
        if (!f.claveInventario.empty() || !f.claveCxC.empty()) {
            int docIN = -1, docCC = -1;
            if (f.ID > 0)
                for (const auto& l :
                     d.filas("select docto_dest_id, clave_sis_dest from doctos_entre_sis where "
                             "clave_sis_fte = 'VE' and docto_fte_id = :id",
                             {{"id", id}})) {
                    const auto* s = std::get_if<std::string>(&l[1]);
                    if (!s) continue;
                    // The last one of each system stands for the document.
                    if (*s == "IN") docIN = idDeValor(l[0]);
                    if (*s == "CC") docCC = idDeValor(l[0]);
                }
            // The recorded link to the derived document is tried first. If it is missing, or
            // removal through it fails, the document is sought by internal key and folio. With
            // neither a link nor a key there is nothing to remove and `sigue` stays true. The
            // charge below follows the same pattern, but only once the inventory part has
            // succeeded.
            if (docIN > 0) {
                sigue = d.EliminaIN(docIN, "");
                if (!sigue && !f.claveInventario.empty())
                    sigue = d.elimina_docto_in_interno(f.claveInventario, f.folio);
            } else if (!f.claveInventario.empty()) {
                sigue = d.elimina_docto_in_interno(f.claveInventario, f.folio);
            }
            if (sigue) {
                if (docCC > 0) {
                    // An invoice's or remission's charge keeps the credits
                    // applied to it for the new one.
                    sigue = d.EliminaCC(docCC, true, f.tipo == "F" || f.tipo == "R");
                    if (!sigue && !f.claveCxC.empty())
                        sigue = d.elimina_docto_cc_interno(f.claveCxC, f.folio);
                } else if (!f.claveCxC.empty()) {
                    sigue = d.elimina_docto_cc_interno(f.claveCxC, f.folio);
                }
            }
        }
        if (!sigue) {
            // Nothing removed by halves: the document stays as it was.
            eng.TRollback();
            return false;
        }
        // Lines go before the header they belong to. An id below 1 means there is no local copy,
        // so only derived documents found by key could have been removed.
        if (f.ID > 0) {
            d.ejecuta("delete from doctos_ve_det where docto_ve_id = :id", {{"id", id}});
            d.ejecuta("delete from doctos_ve where docto_ve_id = :id", {{"id", id}});
        }
        return true;
    } catch (const fb::Error& e) {
        // The rollback comes before the error is examined, so the inventory document and the
        // charge already removed return even when the failure came from the last delete. A foreign
        // key violation becomes a plain refusal; other errors travel on to the caller.
        eng.TRollback();
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            // Another document was made from this one (a remission turned
            // into an invoice): it stays as it is.
            eng.Log(" <> No se reemplaza porque tiene referencias a otros datos en Ventas");
            eng.Log(" <> Se ignoran los cambios");
            return false;
        }
        throw;
    }
}

// Returns false once the row is settled here, by a header update or a refusal, and true when the
// record still has to be written. It may change `f.dTipo` on the way, but not `f.aplicar`, which
// `describe` already decided from the row's own type.
bool TFamiliaVE::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    const bool cancela = f.campo("ESTATUS") == "C";
    // An unstamped copy never replaces a stamped document, unless it
    // cancels it.
    const bool sinTimbre = f.timbrado && f.campo("CFDI_CERTIFICADO") == "N" && !cancela;
    if (f.dTipo == "E" && f.ID >= 1 && !d.noTienePartidas("DOCTOS_VE_DET", "DOCTO_VE_ID", f.ID)) {
        // A status change of a known document: its header, fiscal stamps and
        // substitution data; the lines stay.
        if (sinTimbre) {
            eng.ErrorLog("  <> El documento [" + f.descripcion +
                         "] está timbrado, se ignoran los cambios.");
            f.manejada = true;
            return false;
        }
        // The documents derived from the sale are removed before the header is saved as cancelled,
        // while the local id and both keys still lead to them.
        if (cancela) d.EliminaDocsLigasVentas(f.ID, "VE", f.folio, f.claveInventario, f.claveCxC);
        if (!guardaEncabezado(eng, f)) return false;
        // Both "XML" and "XMLSUST" come under this filter.
        pideDetalles(eng, f, "XMLSUST");
        if (f.sinError) guardaPropias(eng, f, "XMLSUST");
        return false;
    }
    // Known here without lines: completed like an "X" row, so what its
    // application made here stays. Unknown: the whole document. Neither is
    // applied (only a "U" row is, describe).
    if (f.dTipo == "E" && f.ID >= 1)
        f.dTipo = "X";
    else if (f.dTipo != "U" && f.dTipo != "X" && f.ID < 1)
        f.dTipo = "U";
    // Needed again after the change of type: an "E" row for a stamped document without lines skips
    // the branch above, becomes "X" and would otherwise let an unstamped copy through.
    if (sinTimbre && (f.dTipo == "U" || f.dTipo == "X")) {
        eng.ErrorLog("  <> El documento [" + f.descripcion +
                     "] está timbrado, se ignoran los cambios.");
        f.manejada = true;
        return false;
    }
    return true;
}

// Does for a document written in full what `cambioEstatus` does for a status change. The `&&`
// stops at an earlier error, so nothing is removed for a row that has already failed.
void TFamiliaVE::antesEscribir(TexpSQL& eng, FilaDocto& f) {
    if (f.campo("ESTATUS") == "C")
        f.sinError = f.sinError && TDocumentos::de(eng).EliminaDocsLigasVentas(
                                       f.ID, "VE", f.folio, f.claveInventario, f.claveCxC);
}

// The order counts: `ligasDetVE` looks up the document link that `ligasVE` writes, and skips the
// line when there is none.
void TFamiliaVE::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    ligasVE(eng, f);
    if (f.sinError) ligasDetVE(eng, f);
}

void TFamiliaVE::ligasVE(TexpSQL& eng, FilaDocto& f) {
    auto* ligas = tabla(eng, "LIGAS");
    if (!ligas || !ligas->isOpen() || ligas->isEmpty() || ligas->fieldCount() < 3) return;
    TDocumentos& d = TDocumentos::de(eng);
    for (ligas->first(); !ligas->eof(); ligas->next()) {
        const int direccion = helpers::ValEntero(textoDe(*ligas, 0));
        std::string estatus;
        Timestamp fecha;
        const int otro = d.ID_doctoVE(textoDe(*ligas, 1), textoDe(*ligas, 2), estatus, fecha);
        if (otro < 1) continue;  // not asked for: it links itself when it comes
        // Turns the direction into source and destination. With this document at 40 and the other
        // at 75, direction 1 links 40 to 75 and direction 2 links 75 to 40.
        const int fte = direccion == 1 ? f.ID : otro;
        const int dest = direccion == 1 ? otro : f.ID;
        const engine::TDocumentos::Parametros par = {{"fte", entero(fte)}, {"dest", entero(dest)}};
        // The pair is deleted before it is inserted, so a second delivery, or the second pass in
        // `despuesAplicar`, leaves one link and not two.
        d.ejecuta(
            "DELETE FROM doctos_ve_ligas WHERE docto_ve_fte_id = :fte and docto_ve_dest_id = :dest",
            par);
        d.ejecuta(
            "UPDATE or INSERT INTO doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, "
            "docto_ve_dest_id) VALUES (-1, :docto_ve_fte_id, :docto_ve_dest_id)",
            {{"docto_ve_fte_id", entero(fte)}, {"docto_ve_dest_id", entero(dest)}});
    }
}

void TFamiliaVE::ligasDetVE(TexpSQL& eng, FilaDocto& f) {
    auto* ligas = tabla(eng, "LIGASD");
    auto* det = tabla(eng, "DET");
    if (!ligas || !ligas->isOpen() || ligas->isEmpty() || ligas->fieldCount() < 6) return;
    if (!det || !det->isOpen()) return;
    TDocumentos& d = TDocumentos::de(eng);
    const int colOrigen = det->fieldIndex("DOCTO_VE_DET_ID");
    const int colID = det->fieldIndex("ID");
    if (colOrigen < 0 || colID < 0) return;
    for (ligas->first(); !ligas->eof(); ligas->next()) {
        const int direccion = helpers::ValEntero(textoDe(*ligas, 0));
        // The other line is found by its document's type and folio plus its position, the only
        // data that mean the same in both databases. The folio is first put in its stored form by
        // `folioGuardado`.
        const auto otra = d.fila(
            "select d.docto_ve_det_id, v.docto_ve_id from doctos_ve_det d join doctos_ve v on "
            "v.docto_ve_id=d.docto_ve_id where v.tipo_docto=:t and v.folio=:f and d.posicion=:p",
            {{"t", Value(textoDe(*ligas, 2))},
             {"f", Value(engine::folioGuardado(textoDe(*ligas, 3)))},
             {"p", entero(helpers::ValEntero(textoDe(*ligas, 4)))}});
        if (!otra) continue;  // the other document is not here
        const int otraLinea = idDeValor((*otra)[0]);
        const int otroDocto = idDeValor((*otra)[1]);
        // This line's local id, which the generic save recorded.
        const std::string origen = textoDe(*ligas, 5);
        // Translates the origin's line id into the local one. If the link brings "900", the DET
        // row whose `DOCTO_VE_DET_ID` is 900 is sought and its `ID` column, say 312, is the local
        // line. The scan moves the cursor of DET, and with no match `linea` stays -1 and the link
        // is skipped.
        int linea = -1;
        for (det->first(); !det->eof(); det->next())
            if (textoDe(*det, colOrigen) == origen) {
                linea = helpers::ValEntero(textoDe(*det, colID));
                break;
            }
        if (linea < 1 || otraLinea < 1) continue;
        const int fte = direccion == 1 ? f.ID : otroDocto;
        const int dest = direccion == 1 ? otroDocto : f.ID;
        // The line link hangs from the document link, so its id is looked up in the same
        // source-to-destination order in which `ligasVE` stored it.
        const int liga = d.idDe(
            "SELECT docto_ve_liga_id FROM doctos_ve_ligas WHERE docto_ve_fte_id = "
            ":docto_ve_fte_id and docto_ve_dest_id = :docto_ve_dest_id",
            {{"docto_ve_fte_id", entero(fte)}, {"docto_ve_dest_id", entero(dest)}});
        if (liga < 1) continue;
        d.ejecuta(
            "UPDATE or INSERT INTO doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, "
            "docto_ve_det_dest_id) VALUES (:lig, :fte_id, :dest_id)",
            {{"lig", entero(liga)},
             {"fte_id", entero(direccion == 1 ? linea : otraLinea)},
             {"dest_id", entero(direccion == 1 ? otraLinea : linea)}});
    }
}

// Hands the statement over without running it. `f.ID` must already be the local id, so the
// document has to be saved first.
TFamiliaDoc::Sentencia TFamiliaVE::sentenciaAplicacion(TexpSQL&, FilaDocto& f) {
    return {"execute procedure aplica_docto_ve :id", {{"id", entero(f.ID)}}};
}

// The links are redone only for an applied document, but the credits are looked for in either
// case.
void TFamiliaVE::despuesAplicar(TexpSQL& eng, FilaDocto& f) {
    if (f.aplicar) {
        // The application may have touched the links; a failure of this
        // second pass leaves the first one's.
        try {
            ligasVE(eng, f);
            ligasDetVE(eng, f);
        } catch (const std::exception&) {
        }
    }
    // The charge the sale created gets back the credits applied to the one
    // removed before it was written again.
    const int cc = TDocumentos::de(eng).idDe(
        "select docto_dest_id from doctos_entre_sis where docto_fte_id=:id and clave_sis_fte='VE'"
        " and clave_sis_dest='CC' and tipo_docto='C'",
        {{"id", entero(f.ID)}});
    // Last step of a chain: `busca` empties the kept credits, `elimina` asks `EliminaCC` to keep
    // those of an invoice or remission, and here they go to the new charge. Without a charge, or
    // if the receivables family isn't registered, nothing is done.
    if (cc > 0)
        if (auto* fcc = dynamic_cast<TFamiliaCC*>(familiaDoc(familias::idDe("DOCTOS_CC"))))
            fcc->ReInsertaImpDocCC(eng, cc);
}

void TFamiliaVE::resumen(TexpSQL& eng, FilaDocto& f) {
    Decimal neto;
    // A missing column or a null amount leaves `neto` as constructed, so the summary line is
    // logged anyway.
    if (const int i = f.lote->fieldIndex("IMPORTE_NETO"); i >= 0 && !f.lote->field(i).isNull())
        neto = f.lote->field(i).asDecimal();
    eng.Log("    Importe: " + textoImporte(neto));
}

void registraVE() {
    registraFamiliaDoc(std::make_shared<TFamiliaVE>());
}

}  // namespace vorlat::documentos
