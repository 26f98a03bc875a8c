/*
 * Brings point-of-sale documents from the replication log into DOCTOS_PV and its child tables,
 * applies them and ties them to the inventory and receivables documents derived from them.
 * iniciaLote loads the company settings that the application statement needs, and describe works
 * out the type, folio and derived keys on which search, removal and application rest. liga
 * rebuilds the links between documents and leaves in pendientes_ those whose target must wait,
 * which despuesAplicar then requests. So for one row liga has to run before despuesAplicar, and
 * nothing may reset pendientes_ in between.
 */
#include "documents/pv.h"

#include <memory>

#include "documents/cxc.h"
#include "engine/recorta.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "session/transport.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TReplica;

Value entero(int id) {
    return Value(int64_t{id});
}

// The company settings a batch reads, kept with the session.
struct AjustesPV : engine::ExtensionMotor {
    // These values stand when the registry lacks a setting or holds a blank one.
    std::string integIN = "N", integCC = "N", metodoCosteo = "P";
    int cteEventual = 0;
};

// Creates the settings with their defaults on first use, so a call made before iniciaLote still
// gets a usable object.
AjustesPV& ajustes(TexpSQL& eng) {
    auto& e = eng.extension("ajustes-pv");
    if (!e) e = std::make_unique<AjustesPV>();
    return static_cast<AjustesPV&>(*e);
}

std::string mensajeSaldo(const std::string& cliente) {
    return "  <> No fue posible actualizar el saldo del cliente [" + cliente +
           "] porque otro usuario tiene bloqueado el registro.";
}

// A row of the client balances held by another user (the message names
// the locked table).
bool bloqueoSaldos(fb::ErrorKind tipo, const std::string& m) {
    // Both tests are needed: a lock on some other table must not be reported as a client's
    // balance. The search in the text is case-sensitive.
    return tipo == fb::ErrorKind::LockConflict && m.find("SALDOS") != std::string::npos;
}

// A missing column, a set without a current row and a null all give a default Decimal, so callers
// can add up optional amounts without checks of their own.
Decimal decimalDe(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return Decimal{};
    return t.field(i).asDecimal();
}

// For tables that hang from a line instead of the document: :id is still the document's id, and
// the subquery reaches the lines.
const char* const kDeLineas =
    "WHERE %%.docto_pv_det_id in (select docto_pv_det_id from doctos_pv_det where docto_pv_id = "
    ":id)";

}  // namespace

TFamiliaPV::TFamiliaPV() {
    deTabla("DOCTOS_PV");
    columnaId = "DOCTO_PV_ID";
    etiquetaPartidas = "DET";
    opcionesAplicacion.textoAviso = "    Aplicando el documento de PV";
    // The stored function keeps only the pointer to the table name, so callers must pass a string
    // that outlives the family, as the literals below do. The same holds for deLineas.
    const auto dePadre = [](const char* tabla) {
        return [tabla](TexpSQL& eng) {
            return consultaDirecta(eng, tabla, "WHERE %%.docto_pv_id=:id", "DOCTOS_PV");
        };
    };
    const auto deLineas = [](const char* tabla) {
        return [tabla](TexpSQL& eng) {
            return consultaDirecta(eng, tabla, kDeLineas, "DOCTOS_PV_DET");
        };
    };
    // DET and COB are listed ahead of the tags that name them as parent: SUB, TELEC, DISCR and
    // IMPDET hang from DET, and REFER from COB.
    etiquetas = {
        etiqueta("COB", dePadre("DOCTOS_PV_COBROS"), true, 10051, "DOCTOS_PV_COBROS", "DOCTO_PV_ID",
                 "", true),
        etiqueta("IMPTO", dePadre("IMPUESTOS_DOCTOS_PV"), false, 10052, "IMPUESTOS_DOCTOS_PV",
                 "DOCTO_PV_ID"),
        etiqueta("DET", dePadre("DOCTOS_PV_DET"), true, 10053, "DOCTOS_PV_DET", "DOCTO_PV_ID"),
        etiqueta(
            "SUB",
            [](TexpSQL&) {
                return std::string(
                    "select s.docto_pv_det_id, s.sub_movto_pv_id from sub_movtos_pv s join "
                    "doctos_pv_det d on d.docto_pv_det_id=s.docto_pv_det_id where d.docto_pv_id = "
                    ":id");
            },
            false, 10054, "SUB_MOVTOS_PV", "DOCTO_PV_DET_ID", "DET"),
        etiqueta("TELEC", deLineas("DOCTOS_PV_DET_TRAN_ELECT"), false, 10055,
                 "DOCTOS_PV_DET_TRAN_ELECT", "DOCTO_PV_DET_ID", "DET"),
        etiqueta("DISCR", deLineas("DESGLOSE_EN_DISCRETOS_PV"), false, 10056,
                 "DESGLOSE_EN_DISCRETOS_PV", "DOCTO_PV_DET_ID", "DET"),
        etiqueta(
            "IMPDET",
            [](TexpSQL& eng) {
                // A database without this table gets an empty query instead of one that would fail
                // on it.
                if (!eng.ExisteTabla("IMPUESTOS_DOCTOS_PV_DET")) return std::string();
                return consultaDirecta(eng, "IMPUESTOS_DOCTOS_PV_DET", kDeLineas, "DOCTOS_PV_DET");
            },
            false, 10057, "IMPUESTOS_DOCTOS_PV_DET", "DOCTO_PV_DET_ID", "DET", false, true),
        etiqueta(
            "REFER",
            [](TexpSQL& eng) {
                return consultaDirecta(
                    eng, "DOCTOS_PV_COBROS_REFER",
                    "WHERE %%.docto_pv_cobro_id in (select docto_pv_cobro_id from "
                    "doctos_pv_cobros where docto_pv_id = :id)",
                    "DOCTOS_PV_COBROS");
            },
            false, 10058, "DOCTOS_PV_COBROS_REFER", "DOCTO_PV_COBRO_ID", "COB"),
        etiqueta(
            "LIGAS",
            [](TexpSQL&) {
                // Direction 1 lists the documents where this one is the source, 2 those where it
                // is the destination. For document 10 with links 10 to 20 and 5 to 10, the rows
                // carry direction 1 with id 20, and direction 2 with id 5. liga reads the four
                // columns by position, so their order must not change.
                return std::string(
                    "select 1 direccion, p.tipo_docto, p.folio, l.docto_pv_dest_id docto_id from "
                    "doctos_pv_ligas l join doctos_pv p on p.docto_pv_id=l.docto_pv_dest_id where "
                    "l.docto_pv_fte_id = :id\r\nunion all\r\nselect 2, p.tipo_docto, p.folio, "
                    "l.docto_pv_fte_id from doctos_pv_ligas l join doctos_pv p on "
                    "p.docto_pv_id=l.docto_pv_fte_id where l.docto_pv_dest_id = :id");
            }),
    };
    for (auto& e : etiquetasFiscales("PV", "DOCTOS_PV")) etiquetas.push_back(std::move(e));
    // The electronic-transaction lines carry their key as a plain column.
    etiquetaDe("TELEC").reglas.llaveComoColumna = true;
    reglasMaestro.duplicadoFiscal =
        "<> Ya existe otro documento fiscal en Ventas con el mismo folio\r\n"
        "   No se deben repetir los documentos fiscales de Ventas y Punto de Venta";
    // Invoices without a warehouse go to every branch.
    reglasConsulta["DOCTOS_PV"].pasaSinAlmacen = "(%%.tipo_docto='F' and %%.almacen_id is null)";
}

// The letter case matters: V gives M and f, while D gives m and d. Other types leave both keys
// empty, which elimina and despuesAplicar read as having no derived document.
void TFamiliaPV::clavesDerivadas(const std::string& tipo, std::string& inventario,
                                 std::string& cxc) {
    inventario.clear();
    cxc.clear();
    if (tipo == "V") {
        inventario = "M";
        cxc = "f";
    } else if (tipo == "D") {
        inventario = "m";
        cxc = "d";
    }
}

// A payment of 120 against a total of 100 gives 100, while one of 80 stays 80.
Decimal TFamiliaPV::topeCobro(const Decimal& importe, const Decimal& total) {
    return importe > total ? total : importe;
}

std::string TFamiliaPV::descripcionEnvio(TexpSQL& eng, int ID) {
    const auto f = TDocumentos::de(eng).fila(
        "select tipo_docto, folio from doctos_pv where docto_pv_id = :id", {{"id", entero(ID)}});
    // The document may be gone by now, and then its id in brackets is the only text left to show.
    if (!f) return "[" + std::to_string(ID) + "]";
    const auto texto = [](const Value& v) {
        const auto* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    };
    return TDocumentos::NombrePV(texto((*f)[0])) + " " + helpers::FolioNormal(texto((*f)[1]));
}

void TFamiliaPV::iniciaLote(TexpSQL& eng, int) {
    AjustesPV& a = ajustes(eng);
    // Back to the defaults first, so a setting removed from the registry does not survive from an
    // earlier batch.
    a = AjustesPV{};
    // Only entries directly under the root entry PreferenciasEmpresa count; the same name
    // elsewhere in the registry is not read.
    const auto filas = TDocumentos::de(eng).filas(
        "select r.nombre, r.valor from registry r join registry p on p.elemento_id=r.padre_id and "
        "p.padre_id=0 and p.nombre='PreferenciasEmpresa' where r.nombre in ('INTEG_IN_PV', "
        "'INTEG_CC_PV', 'METODO_COSTEO', 'CLIENTE_EVENTUAL_PV_ID')");
    for (const auto& f : filas) {
        const auto* n = std::get_if<std::string>(&f[0]);
        const auto* v = std::get_if<std::string>(&f[1]);
        if (!n || !v) continue;
        const std::string valor = engine::recorta(*v);
        if (valor.empty()) continue;
        const std::string nombre = engine::recorta(*n);
        // The query asks for four names, so the last else can only be CLIENTE_EVENTUAL_PV_ID. A
        // name added to the query needs a branch of its own, or it would overwrite that id.
        if (nombre == "INTEG_IN_PV")
            a.integIN = valor;
        else if (nombre == "INTEG_CC_PV")
            a.integCC = valor;
        else if (nombre == "METODO_COSTEO")
            a.metodoCosteo = valor;
        else
            a.cteEventual = helpers::ValEntero(valor);
    }
}

void TFamiliaPV::describe(TexpSQL&, FilaDocto& f) {
    f.tipo = f.campo("TIPO_DOCTO");
    if (f.tipo.empty()) f.tipo = f.campo("D_NOMBRE1");
    f.folio = f.campo("FOLIO");
    if (f.folio.empty()) f.folio = f.campo("D_NOMBRE2");
    // sentenciaAplicacion gives an empty statement for the same three types, so both lists must
    // change together. A cancelled document is not applied whatever its type.
    f.aplicar = !(f.tipo == "R" || f.tipo == "I" || f.tipo == "o" || f.campo("ESTATUS") == "C");
    // Has to come after the type is settled, including its fallback to D_NOMBRE1.
    clavesDerivadas(f.tipo, f.claveInventario, f.claveCxC);
    f.descripcion = TDocumentos::NombrePV(f.tipo) + ": " + helpers::FolioNormal(f.folio);
}

// Clears leftovers of the row before, ahead of any removal for this one; otherwise despuesAplicar
// could put back credits that belonged to another document.
void TFamiliaPV::busca(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    // The credits copied from a removed charge belong to this row only.
    if (d.mImpCC.isOpen()) d.mImpCC.emptyTable();
    if (d.mImpCCImp.isOpen()) d.mImpCCImp.emptyTable();
    // The search goes by type and folio, so describe must have filled both.
    f.ID = d.ID_doctoPV(f.tipo, f.folio, f.canceladoLocal, f.fechaLocal);
}

// With completo false it clears the rows about to be rewritten and keeps the header with its id.
// With true it removes the derived documents first and then the document itself. False is returned
// when a derived document could not be removed or when other data still refer to this one; other
// database errors are thrown on after the rollback.
bool TFamiliaPV::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    TDocumentos& d = TDocumentos::de(eng);
    const Value id = entero(f.ID);
    try {
        if (!completo) {
            if (f.ID > 0) {
                d.ejecuta("delete from doctos_pv_det where docto_pv_id = :id", {{"id", id}});
                d.ejecuta("delete from impuestos_doctos_pv where docto_pv_id = :id", {{"id", id}});
                d.ejecuta("delete from doctos_pv_cobros where docto_pv_id = :id", {{"id", id}});
            }
            return true;
        }
        // Each step below runs only if the one before it succeeded, so a charge that cannot be
        // removed also keeps the inventory document and the sale.
        bool sigue = true;
        if (!f.claveInventario.empty() || !f.claveCxC.empty()) {
            // -1 means no link was found. The first link of each system wins, and later ones are
            // ignored.
            int docIN = -1, docCC = -1;
            if (f.ID > 0) {
                for (const auto& l :
                     d.filas("select docto_dest_id, clave_sis_dest from doctos_entre_sis where "
                             "clave_sis_fte = 'PV' and docto_fte_id = :id",
                             {{"id", id}})) {
                    const auto* s = std::get_if<std::string>(&l[1]);
                    const auto* n = std::get_if<int64_t>(&l[0]);
                    if (!s || !n) continue;
                    if (*s == "IN" && docIN < 0) docIN = static_cast<int>(*n);
                    if (*s == "CC" && docCC < 0) docCC = static_cast<int>(*n);
                }
                if (!f.claveCxC.empty() && docCC > 0)
                    sigue = d.EliminaCC(docCC, true, f.tipo == "V");
            }
            // A deleted document's folio comes in D_NOMBRE2 (f.folio), so
            // the derived documents are also found by key and folio.
            if (sigue && !f.claveCxC.empty())
                sigue = d.elimina_docto_cc_interno(f.claveCxC, f.folio);
            // The inventory document is removed by its linked id when there is one, and by key and
            // folio only otherwise. Receivables differ: the search by key and folio runs even
            // after a removal by id.
            if (sigue && !f.claveInventario.empty())
                sigue = docIN > 0 ? d.EliminaIN(docIN, "")
                                  : d.elimina_docto_in_interno(f.claveInventario, f.folio);
        }
        if (!sigue) return false;
        if (f.ID > 0) {
            d.ejecuta("delete from doctos_pv_det where docto_pv_id = :id", {{"id", id}});
            d.ejecuta("delete from doctos_pv where docto_pv_id = :id", {{"id", id}});
        }
        return true;
    } catch (const fb::Error& e) {
        // Undoes what this transaction had deleted, derived documents included, before the kind of
        // error is looked at, so both ways out leave no half-removed document.
        eng.TRollback();
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng.ErrorLog("El documento [" + f.descripcion + "]\r\n" +
                         " <> No se reemplaza porque tiene referencias a otros datos en PdV.\r\n" +
                         " <> Se ignoran los cambios");
            return false;
        }
        throw;
    }
}

// Works only on rows whose dTipo is E; others pass with true. A cancellation first removes the
// linked documents. A row that is not cancelled and finds no local lines becomes a U, so it saves
// its header here but skips the stamps.
bool TFamiliaPV::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    const bool cancelado = f.campo("ESTATUS") == "C";
    if (f.dTipo == "E") {
        if (cancelado)
            f.sinError =
                d.EliminaDocsLigasVentas(f.ID, "PV", f.folio, f.claveInventario, f.claveCxC);
        else if (d.noTienePartidas("DOCTOS_PV_DET", "DOCTO_PV_ID", f.ID))
            f.dTipo = "U";
        // The order of the tests matters: the header is not written once the removal of linked
        // documents has failed.
        if (!f.sinError || !guardaEncabezado(eng, f)) return false;
        // A stamped invoice or credit note brings its fiscal stamps.
        if (f.dTipo == "E" && (f.tipo == "F" || f.tipo == "C")) {
            // The request can itself clear sinError, hence the test before the stamps are saved
            // and the one after.
            pideDetalles(eng, f, "XML");
            if (f.sinError) guardaPropias(eng, f, "XML");
        }
        if (!f.sinError) return false;
    }
    return true;
}

// Gives a cancelled document the same removal of linked documents as cambioEstatus. There is no
// return value, so the outcome travels in f.sinError.
void TFamiliaPV::antesEscribir(TexpSQL& eng, FilaDocto& f) {
    if (f.campo("ESTATUS") == "C")
        f.sinError = TDocumentos::de(eng).EliminaDocsLigasVentas(f.ID, "PV", f.folio,
                                                                 f.claveInventario, f.claveCxC);
}

void TFamiliaPV::antesDetalles(TexpSQL& eng, FilaDocto& f) {
    auto* cob = tabla(eng, "COB");
    if (!cob || !cob->isOpen() || f.tipo == "S") return;
    if (cob->recordCount() == 1) {
        cob->first();
        // Each amount is brought to four decimals and added as an integer, so no cents are lost:
        // 100.00 and 16.00 become 1000000 and 160000, or 1160000 at scale 4.
        const auto suma4 = [&](const char* c) {
            return decimalDe(*f.lote, c).rescaled(4).unscaled();
        };
        const Decimal total(suma4("IMPORTE_NETO") + suma4("TOTAL_IMPUESTOS") +
                                suma4("IMPORTE_DONATIVO") + suma4("TOTAL_FPGC"),
                            4);
        const int i = cob->fieldIndex("IMPORTE");
        if (i >= 0 && !cob->field(i).isNull()) {
            // Same scale as the total, so that the comparison below sees a difference only when
            // the cap really applied.
            const Decimal pago = cob->field(i).asDecimal().rescaled(4);
            const Decimal tope = topeCobro(pago, total);
            if (!(tope == pago)) {
                cob->edit();
                // The column may have arrived with another numeric type, and then the capped
                // amount is written as a double.
                if (cob->fieldDefs()[i].type == memtable::FieldType::Decimal)
                    cob->setValue(i, Value(tope));
                else
                    cob->setValue(i, Value(tope.toDouble()));
                cob->post();
            }
        }
    }
    // Leaves the payments at their first row for the code that reads them next.
    cob->first();
}

// Replaces the document's links in both directions with those that came. Sources that are missing
// here are requested at once, while missing destinations wait in pendientes_ when this document is
// going to be applied.
void TFamiliaPV::liga(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    if (f.tipo == "P") d.LigaPVVE_CC(f.ID, f.folio, "PV");
    // Done before the early return, so a row without links cannot inherit the pending ones of
    // another.
    pendientes_.clear();
    auto* ligas = tabla(eng, "LIGAS");
    if (!ligas || !ligas->isOpen()) return;
    // Copied first: a request for a missing document runs a nested batch.
    std::vector<Liga> lista, pendientes;
    if (ligas->fieldCount() >= 4)
        for (ligas->first(); !ligas->eof(); ligas->next())
            lista.push_back({static_cast<int>(ligas->field(0).asInt64()),
                             ligas->field(1).asString(), ligas->field(2).asString(),
                             ligas->field(3).asString()});
    // Runs even when the list is empty: links that did not come are dropped.
    d.ejecuta("delete from doctos_pv_ligas where docto_pv_fte_id = :id or docto_pv_dest_id = :id",
              {{"id", entero(f.ID)}});
    for (const auto& l : lista) {
        bool cancelado = false;
        Timestamp fecha;
        int otro = d.ID_doctoPV(l.tipo, l.folio, cancelado, fecha);
        // A document made from this one needs it applied first. If this one will not be applied
        // there is nothing to wait for, and the request is made below.
        if (otro < 0 && l.direccion == 1 && f.aplicar) {
            pendientes.push_back(l);
            continue;
        }
        if (otro < 0) {
            solicitaDocto(eng, f, l.idOtro,
                          TDocumentos::NombrePV(l.tipo) + ": " + helpers::FolioNormal(l.folio));
            // The request yields no id here, so the document is searched again by type and folio.
            otro = d.ID_doctoPV(l.tipo, l.folio, cancelado, fecha);
        }
        // Still not here after the request: the link is left out and the row goes on without an
        // error.
        if (otro < 0) continue;
        enlaza(eng, f.ID, otro, l.direccion);
    }
    // Stored only now, because a nested batch started by solicitaDocto can pass through this same
    // object and reset the member.
    pendientes_ = std::move(pendientes);
}

// With id 10 and otro 20, direction 1 stores 10 as source and 20 as destination; any other value
// stores them the other way round.
void TFamiliaPV::enlaza(TexpSQL& eng, int id, int otro, int direccion) {
    TDocumentos& d = TDocumentos::de(eng);
    const int fte = direccion == 1 ? id : otro;
    const int dest = direccion == 1 ? otro : id;
    // The nested batch of the other document may already have written this link from its side, so
    // it is checked before inserting.
    if (!d.fila("select 1 from doctos_pv_ligas where docto_pv_fte_id = :f and "
                "docto_pv_dest_id = :d",
                {{"f", entero(fte)}, {"d", entero(dest)}}))
        d.ejecuta(
            "INSERT INTO doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
            "VALUES (-1, :docto_pv_fte_id, :docto_pv_dest_id)",
            {{"docto_pv_fte_id", entero(fte)}, {"docto_pv_dest_id", entero(dest)}});
}

// Picks the stored procedure by the first letter of the type. V and D have one each with the same
// five parameters, other types share a general one, and I, R and o return an empty statement.
TFamiliaDoc::Sentencia TFamiliaPV::sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) {
    const AjustesPV& a = ajustes(eng);
    const std::string tp = f.tipo.substr(0, 1);
    Sentencia s;
    if (tp == "I" || tp == "R" || tp == "o") return s;
    if (tp == "D" || tp == "V") {
        s.sql = tp == "D" ? "execute procedure aplica_devvta_pv :id, :in, :ct, :cc, :cs"
                          : "execute procedure aplica_vta_pv :id, :in, :ct, :cc, :cs";
        s.parametros = {{"id", entero(f.ID)},
                        {"in", Value(a.integIN)},
                        {"ct", Value(a.metodoCosteo)},
                        {"cc", Value(a.integCC)},
                        {"cs", entero(a.cteEventual)}};
        return s;
    }
    // Here the receivables flag is reduced to S or N, while the two procedures above receive it as
    // read from the registry. This one also takes the whole type, not just its first letter.
    s.sql =
        "EXECUTE PROCEDURE EXP_APLICA_DOCTO_PV :id, :integ_cc, :integ_in, :cteevent, :met_costo, "
        ":tipo_doc";
    s.parametros = {{"id", entero(f.ID)},
                    {"integ_cc", Value(std::string(a.integCC == "S" ? "S" : "N"))},
                    {"integ_in", Value(a.integIN)},
                    {"cteevent", entero(a.cteEventual)},
                    {"met_costo", Value(a.metodoCosteo)},
                    {"tipo_doc", Value(f.tipo)}};
    return s;
}

// A lock on the balances is told with the client's name; other errors get the text taken from the
// Firebird message.
std::string TFamiliaPV::errorAplicacion(TexpSQL&, FilaDocto& f, const Aplicacion& a) {
    if (bloqueoSaldos(a.tipo, a.mensaje)) return mensajeSaldo(f.nomCte);
    return helpers::TextoErrorFirebird(a.mensaje);
}

// Links the new charge or credit to the sale, then fetches the documents that liga left waiting.
// It looks for the receivables document only when the company integrates them, since otherwise
// none is expected.
void TFamiliaPV::despuesAplicar(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    if (!f.claveCxC.empty() && ajustes(eng).integCC == "S") {
        // The internal key leads to the concept, and concept plus folio to the document. Without
        // the concept the second search is skipped. The folio is compared in its stored form,
        // hence folioGuardado.
        const int con = d.idDe("select concepto_cc_id from conceptos_cc where id_interno = :k",
                               {{"k", Value(f.claveCxC)}});
        const int cc =
            con < 0 ? -1
                    : d.idDe(
                          "select docto_cc_id from doctos_cc where concepto_cc_id = "
                          ":c and folio = :folio",
                          {{"c", entero(con)}, {"folio", Value(engine::folioGuardado(f.folio))}});
        if (cc > 0) {
            // elimina later reads doctos_entre_sis to find this document by id when the sale is
            // replaced.
            d.Guarda_DOCTOS_ENTRE_SIS(cc, f.ID, "CC", "PV", f.tipo == "V" ? "C" : "R");
            // A sale's charge made anew gets back the credits that were
            // applied to the one removed.
            if (f.tipo == "V")
                if (auto* fcc = dynamic_cast<TFamiliaCC*>(familiaDoc(familias::idDe("DOCTOS_CC"))))
                    fcc->ReInsertaImpDocCC(eng, cc);
        }
    }
    // Now that this one is applied, the documents made from it.
    const std::vector<Liga> pendientes = std::move(pendientes_);
    // The loop works on the local list because the nested batches it starts go through liga, which
    // clears and refills the member.
    pendientes_.clear();
    for (const auto& l : pendientes) {
        // This document is whole: a request that fails takes back only
        // its own document.
        f.comprometio = true;
        eng.TCommit();
        solicitaDocto(eng, f, l.idOtro,
                      TDocumentos::NombrePV(l.tipo) + ": " + helpers::FolioNormal(l.folio));
        bool cancelado = false;
        Timestamp fecha;
        const int otro = d.ID_doctoPV(l.tipo, l.folio, cancelado, fecha);
        // liga deleted the old links, so a document that still did not arrive stays unlinked.
        if (otro > 0) enlaza(eng, f.ID, otro, l.direccion);
    }
}

// The number of lines is logged only when the DET set is open and has rows; otherwise the amount
// stands alone.
void TFamiliaPV::resumen(TexpSQL& eng, FilaDocto& f) {
    auto* det = tabla(eng, "DET");
    const std::string monto = textoImporte(decimalDe(*f.lote, "IMPORTE_NETO"));
    if (det && det->isOpen() && !det->isEmpty())
        eng.Log("    Partidas: " + std::to_string(det->recordCount()) + " Importe: " + monto);
    else
        eng.Log("    Importe: " + monto);
}

// The sender is told the number of lines, or 1 when there is no DET set to count.
int TFamiliaPV::cuentaConfirmacion(TexpSQL& eng, FilaDocto&) {
    auto* det = tabla(eng, "DET");
    return det ? TDocumentos::NumRegistros(*det) : 1;
}

// A lock on the balances goes to the error log with the client's name and ends there. Other errors
// are logged with a class label, which is fixed text and need not match the C++ type: fb::Error is
// written as EFBError.
void TFamiliaPV::errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) {
    const std::string m = e.what();
    const auto* fbe = dynamic_cast<const fb::Error*>(&e);
    if (fbe && bloqueoSaldos(fbe->kind(), m)) {
        eng.ErrorLog(mensajeSaldo(f.nomCte));
        return;
    }
    std::string clase = "Exception";
    if (dynamic_cast<const fb::Error*>(&e))
        clase = "EFBError";
    else if (dynamic_cast<const session::ExpTransportException*>(&e))
        clase = "ExpTransportException";
    eng.Log("pvE (" + clase + "): " + m);
}

// A single object is registered and serves nested batches too, which is why liga and
// despuesAplicar take care over when they touch pendientes_.
void registraPV() {
    registraFamiliaDoc(std::make_shared<TFamiliaPV>());
}

}  // namespace vorlat::documentos
