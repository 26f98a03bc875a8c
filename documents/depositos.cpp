#include "documents/depositos.h"

#include <ctime>

#include "engine/doctos/doctos.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;

Value entero(int64_t v) {
    return Value(v);
}

std::string texto(memtable::MemTable& t, int i) {
    if (i < 0 || i >= static_cast<int>(t.fieldCount()) || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// The current local year ("yyyy") and month ("mm").
std::pair<std::string, std::string> anioMes() {
    const std::time_t ahora = std::time(nullptr);
    std::tm tm{};
    localtime_r(&ahora, &tm);
    return {std::to_string(tm.tm_year + 1900), helpers::DosDigitos(tm.tm_mon + 1)};
}

}  // namespace

TFamiliaDepositos::TFamiliaDepositos() {
    deTabla("DEPOSITOS_CC");
    columnaId = "DEPOSITO_CC_ID";
    // What the sender and the receiver's status line call it (the dispatcher
    // shows the family's name from the table of families).
    nombreModulo = "Depósitos de CxC";
    etiquetaPartidas = "DET";
    noReemplazo = NoReemplazo::NoAplica;
    rechazaCancelados = false;
    // The lines travel as the concept and folio of each collected document;
    // the receiver resolves them itself.
    etiquetas = {etiqueta("DET", [](TexpSQL&) {
        return std::string(
            "select n.nombre, c.folio\r\n"
            "from depositos_cc_det d\r\n"
            "  join doctos_cc c on c.docto_cc_id=d.docto_cc_id\r\n"
            "  join conceptos_cc n on n.concepto_cc_id=c.concepto_cc_id\r\n"
            "where d.deposito_cc_id=:id\r\n"
            "order by d.deposito_cc_det_id");
    })};
}

void TFamiliaDepositos::describe(TexpSQL&, FilaDocto& f) {
    std::string fecha;
    if (const int i = f.lote->fieldIndex("FECHA"); i >= 0 && !f.lote->field(i).isNull())
        fecha = helpers::FechaHoraCorta(f.lote->field(i).asTimestamp()).substr(0, 11);
    f.descripcion = "Cuenta: " + f.campo("CUENTA_BAN_ID_1") + " [" + fecha + "]";
}

void TFamiliaDepositos::busca(TexpSQL& eng, FilaDocto& f) {
    f.ID = -1;
    const int i = f.lote->fieldIndex("FECHA_HORA_CREACION");
    const std::string cuenta = f.campo("CUENTA_BAN_ID_1");
    if (i < 0 || f.lote->field(i).isNull() || cuenta.empty()) return;
    // The creation time as the generic save writes it.
    f.ID = TDocumentos::de(eng).idDe(
        "select deposito_cc_id from depositos_cc m join cuentas_bancarias c on "
        "c.cuenta_ban_id=m.cuenta_ban_id where c.nombre=:nom and m.fecha_hora_creacion=:fec",
        {{"nom", Value(cuenta)}, {"fec", f.lote->field(i).value()}});
}

bool TFamiliaDepositos::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    if (f.dTipo == "U") return true;
    // Any other change touches the header only; the lines stay.
    guardaEncabezado(eng, f);
    return false;
}

bool TFamiliaDepositos::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    // A received deposit is upserted and its lines written again after the
    // header; only a deposit deleted at its origin goes here.
    if (!completo || f.dTipo != "D" || f.ID < 1) return true;
    TDocumentos& d = TDocumentos::de(eng);
    d.ejecuta("delete from depositos_cc_det where deposito_cc_id=:id", {{"id", entero(f.ID)}});
    d.ejecuta("delete from depositos_cc where deposito_cc_id=:id", {{"id", entero(f.ID)}});
    return true;
}

void TFamiliaDepositos::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    const Value deposito = entero(f.ID);
    d.ejecuta("delete from depositos_cc_det where deposito_cc_id=:id", {{"id", deposito}});
    const bool aplicado = f.campo("APLICADO") == "S";
    Value fecha;
    if (const int i = f.lote->fieldIndex("FECHA_HORA_ULT_MODIF");
        i >= 0 && !f.lote->field(i).isNull())
        fecha = Value(f.lote->field(i).asTimestamp().date);
    if (auto* t = tabla(eng, "DET"); t && t->isOpen() && !t->isEmpty()) {
        for (t->first(); !t->eof(); t->next()) {
            const std::string concepto = texto(*t, 0), folio = texto(*t, 1);
            bool cancelado = false, timbrado = false;
            Timestamp creado;
            const int docto = d.ID_doctoCC(concepto, folio, cancelado, timbrado, creado);
            eng.Log("    " + concepto + ": " + helpers::FolioNormal(folio));
            if (docto < 1) {
                // Nothing of the deposit is written, and it is not asked
                // for again.
                eng.Log("    < No se encontró el documento, se ignora el depósito >");
                f.deshacer = true;
                return;
            }
            // The system's trigger gives the line its id and takes the
            // collection out of any other deposit.
            d.ejecuta(
                "INSERT INTO depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) "
                "VALUES (:id, :dep_id, :doc_id)",
                {{"id", entero(-1)}, {"dep_id", deposito}, {"doc_id", entero(docto)}});
            if (aplicado)
                d.ejecuta(
                    "UPDATE doctos_cc SET aplicado = :apl, estatus = :est, fecha_aplicacion = "
                    ":fecha, integ_ba='S', contabilizado_ba='N' WHERE docto_cc_id = :id",
                    {{"apl", Value(std::string("S"))},
                     {"est", Value(std::string("N"))},
                     {"fecha", fecha},
                     {"id", entero(docto)}});
        }
    }
    if (!aplicado) return;
    // The bank movement, when the payment form names a bank concept here.
    const int concepto = d.idDe("SELECT concepto_ba_id FROM formas_cobro_cc WHERE nombre = :nombre",
                                {{"nombre", Value(f.campo("FORMA_COBRO_CC_ID_1"))}});
    if (concepto < 1) return;
    const auto [anio, mes] = anioMes();
    d.ejecuta("EXECUTE PROCEDURE exp_integracion_ba_cc(:docto_id,:conba_id,:yy,:mm,'S')",
              {{"docto_id", deposito},
               {"conba_id", entero(concepto)},
               {"yy", Value(anio)},
               {"mm", Value(mes)}});
}

void TFamiliaDepositos::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.ErrorLog(helpers::TextoErrorFirebird(engine::mensajeDeError(e)));
}

void registraDepositos() {
    registraFamiliaDoc(std::make_shared<TFamiliaDepositos>());
}

}  // namespace vorlat::documentos
