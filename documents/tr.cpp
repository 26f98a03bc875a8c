/*
 * Sends transfer CFDI documents to other branches and saves the ones that arrive, through a family
 * class whose steps the generic save calls. A row travels with the two-part natural key of its
 * origin document instead of that document's id, and documentoOrigen turns the key back into a
 * local id on arrival. The folio set by describe is what busca searches with, and the id busca
 * finds is what elimina works on, so the three depend on that order.
 */
#include "documents/tr.h"

#include <cctype>
#include <optional>
#include <string>

#include "documents/familia.h"
#include "documents/traspasos.h"
#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "session/recordset.h"
#include "shell/helpers/familias.h"

namespace vorlat::documentos {

namespace {

// The origin document of a DOCTOS_TR row, by its system: inventory by
// concept and folio, point of sale and sales by type and folio. Missing:
// the row cannot be written and the save ends.
std::optional<int> documentoOrigen(engine::TexpSQL& eng, memtable::MemTable& fila,
                                   const std::string& indent) {
    // An absent column and a null one both read as empty text, so nothing below has to tell them
    // apart.
    const auto texto = [&](const char* c) {
        const int i = fila.fieldIndex(c);
        return i >= 0 && !fila.field(i).isNull() ? fila.field(i).asString() : std::string();
    };
    std::string sis = texto("CLAVE_SIS");
    // The cast matters: toupper is undefined for a negative char. With it "in" takes the same
    // branch as "IN".
    for (auto& c : sis) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string v1 = texto("DOCTO_ORIGEN_ID_1"), v2 = texto("DOCTO_ORIGEN_ID_2");
    std::string desc, sql;
    if (sis == "IN") {
        desc = "Inventarios";
        sql =
            "select d.docto_in_id from doctos_in d join conceptos_in c on "
            "c.concepto_in_id=d.concepto_in_id where c.nombre=:a and d.folio=:b";
    } else if (sis == "PV") {
        desc = "Punto de venta";
        sql = "select docto_pv_id from doctos_pv where tipo_docto=:a and folio=:b";
    } else if (sis == "VE") {
        desc = "Venta";
        sql = "select docto_ve_id from doctos_ve where tipo_docto=:a and folio=:b";
    }
    // An unknown system leaves the SQL empty, so the id is -1 with no query run and ends in the
    // same failure as a search without result. For "PV", "F", "A12" the search is in doctos_pv for
    // type F and folio A12.
    const int id = sql.empty() ? -1
                               : engine::TDocumentos::de(eng).idDe(
                                     sql, {{"a", Value(v1)}, {"b", Value(v2)}});
    if (id <= 0) {
        eng.Log(indent + "   No se encontró el documento de " + (desc.empty() ? sis : desc) +
                ": [" + v1 + "] [" + v2 + "]");
        return std::nullopt;
    }
    eng.Log(indent + "   " + desc + ": [" + v1 + "] [" + v2 + "]");
    return id;
}

// Transfer CFDIs ("Traslados"): the header by the generic save, which
// finds the origin document by its system; the lines; the fiscal stamps.
class TFamiliaTR : public TFamiliaDoc {
  public:
    TFamiliaTR() {
        deTabla("DOCTOS_TR");
        columnaId = "DOCTO_TR_ID";
        etiquetaPartidas = "DET";
        lineaEnvio = "Enviando: Traslados";
        rechazaCancelados = false;
        // Another creation time here: reported in the local log, the row
        // confirmed and the document left as it is.
        noReemplazo = NoReemplazo::RechazarConfirmar;
        noReemplazoAlServidor = false;
        // The send query carries docto_origen_id_1 and docto_origen_id_2 but no docto_origen_id,
        // so the reference has to be resolved by this function.
        reglasMaestro.referencias["DOCTOS_TR"] = documentoOrigen;
        etiquetas = {etiqueta(
            "DET",
            [](engine::TexpSQL& eng) {
                return consultaDirecta(eng, "DOCTOS_TR_DET", "WHERE %%.docto_tr_id = :id",
                                       "DOCTOS_TR");
            },
            true, 10271, "DOCTOS_TR_DET", "DOCTO_TR_ID", "", true)};
        etiquetas.push_back(etiquetasFiscales("TR", "DOCTOS_TR").front());
    }

  protected:
    std::string consultaEnvio(engine::TexpSQL& eng, int iSucursal) override {
        // This is the table id of the family, the one exp_sync_id rows are filed under, not the id
        // of a document.
        const int tabla = id;
        // Only existing documents of a known origin system, each with its
        // origin's natural key; at most 100 per send.
        return "select first 100 xx.vorlat_orden, xx.id, xx.id2, xx.d_nombre1, xx.d_nombre2, "
               "xx.d_tipo, xx.exp_origen,\r\n"
               "  d.docto_tr_id, d.folio, d.fecha, d.hora, d.clave_sis,\r\n"
               "  case d.clave_sis when 'IN' then ci.nombre when 'PV' then pv.tipo_docto else "
               "ve.tipo_docto end docto_origen_id_1,\r\n"
               "  case d.clave_sis when 'IN' then di.folio when 'PV' then pv.folio else "
               "ve.folio end docto_origen_id_2,\r\n"
               "  d.clave_cliente, d.nombre_cliente, d.dir_consig, l.nombre "
               "lugar_expedicion_id_1, d.cancelado, d.enviado,\r\n"
               "  d.cfdi_certificado, d.usuario_creador, d.fecha_hora_creacion, "
               "d.usuario_ult_modif, d.fecha_hora_ult_modif\r\n"
               "from exp_sync_id xx\r\n"
               "  join doctos_tr d on d.docto_tr_id = xx.id\r\n"
               "  left join lugares_expedicion l on l.lugar_expedicion_id = "
               "d.lugar_expedicion_id\r\n"
               "  left join doctos_in di on d.clave_sis = 'IN' and di.docto_in_id = "
               "d.docto_origen_id\r\n"
               "  left join conceptos_in ci on ci.concepto_in_id = di.concepto_in_id\r\n"
               "  left join doctos_pv pv on d.clave_sis = 'PV' and pv.docto_pv_id = "
               "d.docto_origen_id\r\n"
               "  left join doctos_ve ve on d.clave_sis = 'VE' and ve.docto_ve_id = "
               "d.docto_origen_id\r\n"
               "where xx.tabla_id = " +
               std::to_string(tabla) +
               "\r\n"
               "  and ((d.clave_sis = 'IN' and di.docto_in_id is not null) or (d.clave_sis = 'PV' "
               "and pv.docto_pv_id is not null) or (d.clave_sis = 'VE' and ve.docto_ve_id is not "
               "null))\r\n" +
               condicionMarca(eng, iSucursal, tabla) + "order by 1";
    }

    void describe(engine::TexpSQL&, FilaDocto& f) override {
        f.folio = f.campo("FOLIO");
        // D_NOMBRE1 stands in when the row has no folio; busca would otherwise look for an empty
        // one.
        if (f.folio.empty()) f.folio = f.campo("D_NOMBRE1");
        f.descripcion = "Folio: " + f.folio;
    }

    void busca(engine::TexpSQL& eng, FilaDocto& f) override {
        const auto r = engine::TDocumentos::de(eng).fila(
            "SELECT docto_tr_id, cancelado, fecha_hora_creacion\r\n"
            "FROM doctos_tr\r\n"
            "WHERE folio = :fol",
            {{"fol", Value(f.folio)}});
        // Without a row, or with a null id in it, the fields of f stay as they came and the
        // document counts as not being here.
        if (!r || std::holds_alternative<std::monostate>((*r)[0])) return;
        f.ID = static_cast<int>(std::get<int64_t>((*r)[0]));
        f.canceladoLocal = session::textoValor((*r)[1]) == "S";
        // A null creation time leaves fechaLocal untouched.
        if (const auto* t = std::get_if<Timestamp>(&(*r)[2])) f.fechaLocal = *t;
    }

    bool cambioEstatus(engine::TexpSQL& eng, FilaDocto& f) override {
        // Types other than E and X become U in both fields before the base class decides, so it
        // sees only those three.
        if (f.dTipo != "E" && f.dTipo != "X") f.dTipo = f.dTipoFila = "U";
        return TFamiliaDoc::cambioEstatus(eng, f);
    }

    bool elimina(engine::TexpSQL& eng, FilaDocto& f, bool completo) override {
        // With no local document a deletion reports false, as nothing was deleted, while any other
        // type reports true because there is nothing to clear.
        if (f.ID <= 0) return f.dTipo != "D";
        engine::TDocumentos& d = engine::TDocumentos::de(eng);
        const engine::TDocumentos::Parametros p = {{"id", Value(int64_t{f.ID})}};
        d.ejecuta("delete from doctos_tr_det where docto_tr_id = :id", p);
        // A partial clearing stops after the lines: the header row and its use of fiscal folios
        // stay in place.
        if (!completo) return true;
        d.ejecuta("delete from usos_folios_fiscales where sistema = 'TR' and docto_id = :id", p);
        // The header goes last, after the rows that refer to it by id, and the result tells
        // whether a header was really deleted.
        const bool borrado = d.ejecuta("DELETE FROM doctos_tr\r\nWHERE docto_tr_id = :id", p) > 0;
        return borrado;
    }
};

}  // namespace

void registraReglasTR() {
    registraFamiliaDoc(std::make_shared<TFamiliaTR>());
}

}  // namespace vorlat::documentos
