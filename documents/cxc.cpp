/*
 * Exchanges receivables documents by concept and folio, and settles the cases where several
 * branches credit one charge or spend one advance. An incoming row passes through describe and
 * busca, then cambioEstatus and elimina. After that antesDetalles writes its amounts and advances,
 * and despuesDetalles puts back the credits of other documents that had been set aside. EstadoCC
 * remembers the rows handled and the amounts written, so that neither is repeated. Save points
 * allow a single refused amount or use to be dropped while the rest of the document goes on.
 */
#include "documents/cxc.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "documents/importes.h"
#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "session/agreed.h"
#include "session/consulta_fb.h"
#include "session/transport.h"
#include "shell/helpers/helpers.h"

namespace vorlat::documentos {

namespace {

using engine::TDocumentos;
using engine::TReplica;
using session::textoValor;

// What the family keeps for the whole session.
struct EstadoCC : engine::ExtensionMotor {
    // "DOCTO_CC_ID" + D_TIPO of the rows handled: a document that arrives
    // twice (requested as related, then in its batch) is handled once.
    std::set<std::string> fListaIDs;
    // "docto_cc_id+docto_cc_acr_id" of the amounts written for the current
    // document, so a buffered credit is not put back twice.
    std::set<std::string> listaCCIds;
    // Grows through the session so that each save point gets its own name. reparteSaldo and
    // AnticiposCC both draw from it under different prefixes.
    int savePoints = 0;
};

// Creates the state on first use. The cast is unchecked, so the "estado-cxc" slot must hold
// nothing but an EstadoCC.
EstadoCC& estado(TexpSQL& eng) {
    auto& e = eng.extension("estado-cxc");
    if (!e) e = std::make_unique<EstadoCC>();
    return static_cast<EstadoCC&>(*e);
}

Value entero(int64_t v) {
    return Value(v);
}

// Goes through unsigned char because std::toupper is undefined for negative values, which bytes of
// accented text can be. busca uses it to recognise folios with lower-case letters.
std::string mayus(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An absent column, a finished table and a NULL all read as empty, so a test for empty cannot tell
// them apart.
std::string texto(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// Cents of a money column of the current row (exact).
int64_t centavos(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || t.eof() || t.field(i).isNull()) return 0;
    // No floating point is involved: 12.5 is rescaled to 12.50 and gives 1250.
    return t.field(i).asDecimal().rescaled(2).unscaled();
}

// The way back from cents: 1250 with scale 2 is shown as 12.50.
std::string textoCentavos(int64_t c) {
    return textoImporte(Decimal(c, 2));
}

std::string descripcionDe(const std::string& concepto, const std::string& folio) {
    return concepto + ": " + helpers::FolioNormal(folio);
}

// The balance of a charge: its non-cancelled amounts, charges positive and
// credits negative.
constexpr const char* kSaldoCargo =
    "select coalesce(sum(iif(tipo_impte = 'C', 1, -1) * (importe + impuesto - iva_retenido - "
    "isr_retenido - dscto_ppag)), 0) from importes_doctos_cc where docto_cc_acr_id = :id and "
    "cancelado = 'N'";

// The three selects of consultaImportes share this list, and their final "order by 6" relies on
// tipo_impte being the sixth column. Inserting a column before it would change the order of the
// rows without any error.
constexpr const char* kColumnasImporte =
    "i.impte_docto_cc_id, i.fecha, i.cancelado, i.aplicado, i.estatus, i.tipo_impte, i.importe, "
    "i.impuesto, i.iva_retenido, i.isr_retenido, i.dscto_ppag, i.pctje_comis_cob";

// The amounts of a document with the natural keys of the two documents each
// one joins: (a) its own, (b) other documents' applied to it (only
// documents with upper-case folios: internal ones stay local), (c) its own
// applied to other documents.
std::string consultaImportes() {
    // A null key pair stands for the document itself, so the receiver fills in its own local id
    // there. The first select casts its nulls to give the key columns a type for the whole union.
    // Ordering by tipo_impte puts charges (C) ahead of credits (R), so a charge exists before
    // something is applied to it.
    const std::string c = kColumnasImporte;
    return "select " + c +
           ", cast(null as varchar(50)) docto_cc_id_1, cast(null as char(9)) docto_cc_id_2, "
           "cast(null as varchar(50)) docto_cc_acr_id_1, cast(null as char(9)) docto_cc_acr_id_2, "
           "i.docto_cc_id, i.docto_cc_acr_id from importes_doctos_cc i where i.docto_cc_id = :id "
           "and i.docto_cc_acr_id = :id\r\nunion all\r\nselect " +
           c +
           ", k.nombre, d.folio, null, null, i.docto_cc_id, i.docto_cc_acr_id from "
           "importes_doctos_cc i join doctos_cc d on d.docto_cc_id = i.docto_cc_id join "
           "conceptos_cc k on k.concepto_cc_id = d.concepto_cc_id where i.docto_cc_acr_id = :id "
           "and i.docto_cc_id <> :id and d.folio = upper(d.folio)\r\nunion all\r\nselect " +
           c +
           ", null, null, k.nombre, d.folio, i.docto_cc_id, i.docto_cc_acr_id from "
           "importes_doctos_cc i join doctos_cc d on d.docto_cc_id = i.docto_cc_acr_id join "
           "conceptos_cc k on k.concepto_cc_id = d.concepto_cc_id where i.docto_cc_id = :id and "
           "i.docto_cc_acr_id <> :id\r\norder by 6";
}

// The advances of a document with natural keys: the uses it made (each
// with its advance, the charge it pays and the advance's own document) and
// the advances it created, without a use. The advance's balance does not
// travel: every branch derives it from the amount and its own uses.
std::string consultaAnticipos(TexpSQL& eng) {
    // A database without these tables gets an empty statement and sends no advances.
    if (!eng.ExisteTabla("ANTICIPOS_CC") || !eng.ExisteTabla("USOS_ANTICIPOS_CC")) return {};
    // A typed null takes the place of the missing column, so the result keeps its shape. The
    // receiver then applies coalesce to it.
    const std::string pdA = eng.ExisteCampo("ANTICIPOS_CC", "POR_DEPOSITAR")
                                ? "a.por_depositar"
                                : "cast(null as char(1))";
    const std::string pdU = eng.ExisteCampo("USOS_ANTICIPOS_CC", "POR_DEPOSITAR")
                                ? "u.por_depositar"
                                : "cast(null as char(1))";
    // Both halves of the union start with these eight columns, so a change here reaches both at
    // once.
    const std::string anticipo =
        "c.nombre cliente_id_1, a.fecha anticipo_fecha, a.folio anticipo_folio, a.importe "
        "anticipo_importe, a.impuesto anticipo_impuesto, " +
        pdA + " anticipo_por_depositar, ka.nombre anticipo_concepto, da.folio anticipo_docto_folio";
    // The joins to the advance's own document are outer ones: an advance without a document still
    // has to travel.
    const std::string joins =
        " join clientes c on c.cliente_id = a.cliente_id left join doctos_cc da on "
        "da.docto_cc_id = a.docto_cc_id left join conceptos_cc ka on ka.concepto_cc_id = "
        "da.concepto_cc_id";
    // The second half ends in nine nulls where the first has the use. The null TIPO_USO is how
    // AnticiposCC tells an advance that was created from one that was used.
    return "select " + anticipo + ", u.tipo_uso, u.fecha, u.importe, u.impuesto, " + pdU +
           " por_depositar, u.fecha_hora, kc.nombre docto_cc_acr_id_1, dc.folio "
           "docto_cc_acr_id_2, u.docto_cc_acr_id from usos_anticipos_cc u join anticipos_cc a "
           "on a.anticipo_cc_id = u.anticipo_cc_id" +
           joins +
           " join doctos_cc dc on dc.docto_cc_id = u.docto_cc_acr_id join conceptos_cc kc on "
           "kc.concepto_cc_id = dc.concepto_cc_id where u.docto_cc_id = :id\r\nunion all\r\n"
           "select " +
           anticipo + ", null, null, null, null, null, null, null, null, null from anticipos_cc a" +
           joins + " where a.docto_cc_id = :id";
}

// An amount of a receivables document from a received or buffered row,
// under this branch's ids of the document and the charge (and, when given,
// another amount); its new id, or none.
std::optional<int64_t> insertaImporte(TDocumentos& d, memtable::MemTable& m, int64_t docto,
                                      int64_t cargo, std::optional<Value> importe = {}) {
    // Named as the re-insertion of buffered credits always named them.
    const auto fila = d.fila(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, fecha, cancelado, "
        "aplicado, estatus, tipo_impte, docto_cc_acr_id, importe, impuesto, iva_retenido, "
        "isr_retenido, dscto_ppag, pctje_comis_cob) values (-1, :doc_cc_id, :fec, :can, :apl, "
        ":sta, :tp_imp, :doc_cc_acr_id, :impte, :imp, :iva_ret, :isr_ret, :dsc_ppa, "
        ":pct_com_cob) returning impte_docto_cc_id",
        {{"doc_cc_id", entero(docto)},
         {"fec", m.value("FECHA")},
         {"can", m.value("CANCELADO")},
         {"apl", m.value("APLICADO")},
         {"sta", m.value("ESTATUS")},
         {"tp_imp", m.value("TIPO_IMPTE")},
         {"doc_cc_acr_id", entero(cargo)},
         {"impte", importe ? *importe : m.value("IMPORTE")},
         {"imp", m.value("IMPUESTO")},
         {"iva_ret", m.value("IVA_RETENIDO")},
         {"isr_ret", m.value("ISR_RETENIDO")},
         {"dsc_ppa", m.value("DSCTO_PPAG")},
         {"pct_com_cob", m.value("PCTJE_COMIS_COB")}});
    // The insert sends -1 as the id and reads the stored one back. ReInsertaImpDocCC needs that id
    // to attach the taxes to the new amount.
    if (!fila) return std::nullopt;
    return std::get<int64_t>((*fila)[0]);
}

}  // namespace

TFamiliaCC::TFamiliaCC() {
    deTabla("DOCTOS_CC");
    columnaId = "DOCTO_CC_ID";
    noReemplazo = NoReemplazo::OmitirSinConfirmar;
    noReemplazoAlServidor = false;
    registroConsulta = "CC";
    etiquetas = {
        etiqueta(
            "VENC",
            [](TexpSQL& eng) {
                return consultaDirecta(eng, "VENCIMIENTOS_CARGOS_CC", "WHERE %%.docto_cc_id=:id",
                                       "DOCTOS_CC");
            },
            false, 10151, "VENCIMIENTOS_CARGOS_CC", "DOCTO_CC_ID"),
        etiqueta("SUBM",
                 [](TexpSQL&) {
                     return std::string(
                         "select s.docto_cc_id, k.nombre concepto, d.folio from sub_movtos_cc s "
                         "join doctos_cc d on d.docto_cc_id = s.sub_movto_id join conceptos_cc k "
                         "on k.concepto_cc_id = d.concepto_cc_id where s.docto_cc_id = :id");
                 }),
        etiqueta(
            "IMPTES", [](TexpSQL&) { return consultaImportes(); }, true),
        etiqueta(
            "IMPDOC",
            [](TexpSQL&) {
                // Covers both sides, the amounts of this document and those applied to it, because
                // IMPTES brings both and their taxes hang from it.
                return std::string(
                    "select t.impte_docto_cc_impto_id, t.impte_docto_cc_id, m.nombre "
                    "impuesto_id_1, t.importe, t.pctje_impuesto, t.impuesto from "
                    "importes_doctos_cc_imptos t join importes_doctos_cc i on "
                    "i.impte_docto_cc_id = t.impte_docto_cc_id join impuestos m on "
                    "m.impuesto_id = t.impuesto_id where i.docto_cc_id = :id or "
                    "i.docto_cc_acr_id = :id");
            },
            false, 10154, "IMPORTES_DOCTOS_CC_IMPTOS", "IMPTE_DOCTO_CC_ID", "IMPTES"),
        etiqueta("ANTCC", [](TexpSQL& eng) { return consultaAnticipos(eng); }),
        etiqueta("LIGENTRE",
                 [](TexpSQL&) {
                     // Here the receivables document is the destination and the point of sale or
                     // sales document the source, so the source's type and folio travel as the
                     // key.
                     return std::string(
                         "select 'PV' sistema, p.tipo_docto, p.folio, l.tipo_docto tipo_liga from "
                         "doctos_entre_sis l join doctos_pv p on p.docto_pv_id = l.docto_fte_id "
                         "where l.clave_sis_fte = 'PV' and l.clave_sis_dest = 'CC' and "
                         "l.docto_dest_id = :id\r\nunion all\r\nselect 'VE', v.tipo_docto, "
                         "v.folio, l.tipo_docto from doctos_entre_sis l join doctos_ve v on "
                         "v.docto_ve_id = l.docto_fte_id where l.clave_sis_fte = 'VE' and "
                         "l.clave_sis_dest = 'CC' and l.docto_dest_id = :id");
                 }),
    };
    const auto fiscales = etiquetasFiscales("CC", "DOCTOS_CC");
    // Inserting before the last element keeps LIGENTRE at the end of the list. The position end()
    // - 1 requires that the list is not empty.
    etiquetas.insert(etiquetas.end() - 1, fiscales.begin(), fiscales.end());
    // One of these rules captures this, so the family object must stay at the same address for as
    // long as the rules are used.
    reglasImportes_ = reglasImportes();
}

std::string TFamiliaCC::descripcionEnvio(TexpSQL& eng, int ID) {
    const auto r = TDocumentos::de(eng).fila(
        "select k.nombre, d.folio from doctos_cc d join conceptos_cc k on k.concepto_cc_id = "
        "d.concepto_cc_id where d.docto_cc_id = :id",
        {{"id", entero(ID)}});
    if (!r) return std::to_string(ID);
    return " - [" + textoValor((*r)[0]) + ": " + textoValor((*r)[1]) + "]";
}

std::string TFamiliaCC::filtroEnvio(TexpSQL& eng, bool unDocumento) {
    // Collections still waiting for their deposit stay home unless the
    // server asks for them; a single document goes anyway: the branch that
    // asks for it needs it now.
    if (unDocumento || eng.opciones().activa("CobrosSinDepositar")) return {};
    return "%%.estatus<>'P'";
}

// Answers the request that despuesDetalles makes: DETZ in position 3, the concept in 4 and the
// folio in 5. False means the request is not for this method. After a failure it still returns
// true, because the request was taken.
bool TFamiliaCC::enviaEspecial(TexpSQL& eng, int, const std::vector<std::string>& prm) {
    if (prm.size() < 6 || prm[3] != "DETZ") return false;
    // The credits applied to a charge.
    int paso = 1;
    try {
        const std::string& concepto = prm[4];
        // The folio is brought to its stored form because the query compares it for equality.
        const std::string folio = helpers::FolioRelleno(prm[5], 9);
        eng.Log("  Enviando créditos de [" + concepto + " " + helpers::FolioNormal(folio) + "]");
        eng.CteMsg("Enviando CxC", engine::kColorTextoVentana);
        eng.TStart();
        TDocumentos& d = TDocumentos::de(eng);
        paso = 2;
        std::vector<int64_t> ids;
        // A credit can have several amounts on the same charge; distinct lists its document once.
        for (const auto& r : d.filas(
                 "select distinct c.docto_cc_id, k.nombre, c.folio from doctos_cc a join "
                 "conceptos_cc ka on ka.concepto_cc_id = a.concepto_cc_id join importes_doctos_cc "
                 "i on i.docto_cc_acr_id = a.docto_cc_id and i.tipo_impte <> 'C' join doctos_cc c "
                 "on c.docto_cc_id = i.docto_cc_id join conceptos_cc k on k.concepto_cc_id = "
                 "c.concepto_cc_id where ka.nombre = :concepto and a.folio = :folio",
                 {{"concepto", Value(concepto)}, {"folio", Value(folio)}})) {
            ids.push_back(std::get<int64_t>(r[0]));
            eng.Log(" - [" + textoValor(r[1]) + ": " + textoValor(r[2]) + "]");
        }
        paso = 3;
        TReplica& rep = TReplica::de(eng);
        registraDetalles(eng);
        std::string alias;
        // Passing false keeps the deposit filter in force, so collections waiting for their
        // deposit are left out here too unless the option is active. The call also fills in the
        // alias used in the condition below.
        std::string sql = rep.consultas().getSQLdoc(tablaMaestra, "FROM " + tablaMaestra, "", alias,
                                                    filtroEnvio(eng, false));
        std::string lista;
        for (auto i : ids) lista += (lista.empty() ? "" : ",") + std::to_string(i);
        // An empty "in ()" is not valid SQL. With -1 the query still runs and returns no rows, so
        // the requester gets an empty answer.
        if (ids.empty()) {
            eng.Log("  El documento no tiene créditos asignados");
            lista = "-1";
        }
        // Ids from this database, never from the request.
        sql += (mayus(sql).find("WHERE") == std::string::npos ? "WHERE " : "  and ") + alias +
               ".docto_cc_id in (" + lista + ")";
        paso = 4;
        engine::TQuery& q = *eng.qDet[9];
        q.SQL(sql);
        session::EnvioConsulta e;
        e.limite = limiteEnvio();
        session::enviaConsulta(*eng.transporte(), q.q(), e);
    } catch (const std::exception& e) {
        // The step number separates reading the credits (2) from building the query (3) and
        // sending it (4). Rows may already be on their way when it fails, so the connection is
        // marked as down.
        eng.Log("ECC: (" + std::to_string(paso) + ") " + e.what());
        eng.fConectado = false;
    }
    return true;
}

void TFamiliaCC::describe(TexpSQL& eng, FilaDocto& f) {
    f.tipo = f.campo("CONCEPTO_CC_ID_1");
    f.folio = f.campo("FOLIO");
    const bool borrado = f.folio.empty();
    // If either part of the key is missing, both are taken from the deletion columns, so a concept
    // from one source is not paired with a folio from the other.
    if (f.tipo.empty() || borrado) {
        f.tipo = f.campo("D_ID1_1");
        f.folio = f.campo("D_NOMBRE1");
    }
    f.descripcion = descripcionDe(f.tipo, f.folio) + (borrado ? " + " : "");
    (void)eng;
}

// Leaves the local id in f.ID, and may change f.dTipo or set f.manejada to finish the row here.
void TFamiliaCC::busca(TexpSQL& eng, FilaDocto& f) {
    EstadoCC& s = estado(eng);
    TDocumentos& d = TDocumentos::de(eng);
    // Document 812 arriving as U is remembered as "812U", so a second U is skipped while a Z of
    // the same document still goes through. The key uses dTipoFila because dTipo is rewritten by
    // this family. Deletions are not held back by the list.
    const std::string clave = f.idOrigen + f.dTipoFila;
    if (s.fListaIDs.count(clave) && f.dTipoFila != "D") {
        eng.Log("  Ya se procesó en esta sesión");
        f.manejada = true;
        return;
    }
    s.fListaIDs.insert(clave);
    bool timbrado = false;
    // Status going from P to N, together with a previous folio that starts with Z, marks a payment
    // that has just been deposited.
    if (f.campo("ESTATUS_ANT") == "P" && f.campo("ESTATUS") == "N") {
        const std::string previo = f.campo("D_NOMBRE1");
        if (previo.starts_with("Z")) {
            // A payment recorded with a provisional folio was deposited and
            // got its final one: both local copies go, the document is
            // written anew.
            const std::string conceptoPrevio =
                f.campo("D_ID1_1").empty() ? f.tipo : f.campo("D_ID1_1");
            // The concept may have changed along with the folio, so the previous concept is used
            // for the old copy and the current one for the new copy. Either may be missing here.
            const std::vector<std::pair<std::string, std::string>> copias = {
                {conceptoPrevio, previo}, {f.tipo, f.folio}};
            for (const auto& [c, fo] : copias) {
                bool canc = false, timb = false;
                Timestamp fc;
                const int id = d.ID_doctoCC(c, fo, canc, timb, fc);
                if (id < 1) continue;
                // If a copy cannot be removed, the row ends here, since writing the document anew
                // would leave the payment recorded twice.
                if (!d.EliminaCC(id, true, false)) {
                    f.manejada = true;
                    return;
                }
                // When the header is already gone, this statement affects no row.
                d.ejecuta("delete from doctos_cc where docto_cc_id = :id", {{"id", entero(id)}});
            }
            f.dTipo = "U";
            // With no local id, the rest of the process writes it as a new document.
            f.ID = -1;
            return;
        }
    }
    f.ID = d.ID_doctoCC(f.tipo, f.folio, f.canceladoLocal, timbrado, f.fechaLocal);
    f.timbrado = timbrado;
    // A status change needs a document to act on. Without one, the row becomes a complete
    // document.
    if (f.dTipo == "E" && f.ID < 1) f.dTipo = "U";
    // Lower-case letters mark an internal folio: "a00000012" differs from its upper-case form,
    // while "A00000012" does not.
    if (f.folio != mayus(f.folio)) {
        // Microsip's internal documents stay local, unless this branch asked
        // for one as related to another document: it then gets a new local
        // folio.
        if (!eng.boolGenFolioCobrosInternos) {
            eng.Log("  <> Se ignoran los documentos internos de Microsip");
            f.manejada = true;
            return;
        }
        const auto r = d.fila("execute procedure gen_folio_cobros_ventas");
        if (!r || textoValor((*r)[0]).empty()) throw std::runtime_error("Sin folio para cobros");
        f.folio = textoValor((*r)[0]);
        const int i = f.lote->fieldIndex("FOLIO");
        // The new folio is written into the batch row as well, so that the stored header and the
        // description in f agree on it.
        f.lote->edit();
        f.lote->setValue(i, Value(f.folio));
        f.lote->post();
        // The first search used the internal folio, so it has to be repeated with the one just
        // generated.
        f.ID = d.ID_doctoCC(f.tipo, f.folio, f.canceladoLocal, timbrado, f.fechaLocal);
        f.timbrado = timbrado;
        if (f.ID < 1 && f.dTipo == "E") f.dTipo = "U";
    }
}

bool TFamiliaCC::entranteCancelado(FilaDocto& f) {
    // Deletions are handled before the cancelled copy is protected.
    return f.dTipo == "D" || f.campo("CANCELADO") == "S";
}

bool TFamiliaCC::protegido(FilaDocto& f) {
    // Only documents captured in receivables are protected; the ones the
    // point of sale or sales generated follow their source.
    return f.campo("SISTEMA_ORIGEN") == "CC";
}

// Handles three cases: a real deletion, the undoing of a failed row and the clearing of amounts
// before a rewrite. False leaves the document in place.
bool TFamiliaCC::elimina(TexpSQL& eng, FilaDocto& f, bool completo) {
    TDocumentos& d = TDocumentos::de(eng);
    if (f.ID < 1) return true;
    if (f.dTipo == "D") {
        // With bank integration, the check may veto the deletion with a text. It can also delete
        // the bank movement itself, so it must not be called only to ask.
        if (eng.GetIntegracion_BA_CC()) {
            const std::string m =
                Doctos_cc_exceptions(eng, f.ID, eng.iConcepto, f.campo("NATURALEZA_CONCEPTO"));
            if (!m.empty()) {
                eng.Log(m);
                return false;
            }
        }
        // A stamped document has fiscal effect outside this database, so the deletion is refused
        // and logged.
        if (f.timbrado) {
            eng.Log("  <> El documento [" + f.descripcion +
                    "] está timbrado, no se puede eliminar");
            return false;
        }
        eng.TStart();
        // The uses and advances go first because their rows point to the document. The advances it
        // had used get their balance recalculated.
        quitaAnticipos(eng, f.ID, true);
        return d.EliminaCC(f.ID, true, false);
    }
    if (f.comprometio) {
        // A failed row takes back what it had committed before a request:
        // the header goes too, never left without its amounts.
        quitaAnticipos(eng, f.ID, true);
        return d.EliminaCC(f.ID, true, false);
    }
    // Rewritten in place: its amounts go, and the credits other documents
    // applied to a charge are kept to be put back.
    (void)completo;
    // The credits of other documents are copied only when the nature is not R; ReInsertaImpDocCC
    // later writes those copies back.
    return d.EliminaCC(f.ID, false, f.campo("NATURALEZA_CONCEPTO") != "R");
}

// Returns true when the document must be written in full, and false when the row was settled here
// or failed. It also resets the state that belongs to a single document.
bool TFamiliaCC::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    // Pairs left over from an earlier document would make ReInsertaImpDocCC skip credits that it
    // has to put back.
    estado(eng).listaCCIds.clear();
    // Credits another row copied and did not put back are not this one's.
    if (d.mImpCC.isOpen()) d.mImpCC.emptyTable();
    if (d.mImpCCImp.isOpen()) d.mImpCCImp.emptyTable();
    if (f.dTipo == "Z") {
        // Only dTipo changes. dTipoFila stays at Z, and by it despuesDetalles knows that the
        // credits must still be requested.
        f.dTipo = "U";
        return true;
    }
    if (f.dTipo == "E") {
        if (!guardaEncabezado(eng, f)) return false;
        // A header without amounts is incomplete, so a mere status change is turned into a full
        // rewrite.
        if (d.noTienePartidas("IMPORTES_DOCTOS_CC", "DOCTO_CC_ID", f.ID)) {
            f.dTipo = "U";
            return true;
        }
        // A status change does not alter the amounts, so only the fiscal XML and the links to the
        // source documents are requested.
        pideDetalles(eng, f, "XML;LIGENTRE");
        if (!f.sinError) return false;
        guardaPropias(eng, f, "XML;LIGENTRE");
        if (!f.sinError) return false;
        if (auto* l = tabla(eng, "LIGENTRE"); l && l->isOpen() && !l->isEmpty())
            d.Procesa_LIGAS_ENTRE_SIS(f.ID, f.folio, *l, "CC");
        return false;
    }
    if (f.dTipo == "X") {
        // Only the cancellation of its amounts changed.
        pideDetalles(eng, f, "");
        if (!f.sinError) return false;
        if (!guardaEncabezado(eng, f) || f.ID < 1) return false;
        // Whatever is not exactly S, an empty value included, is stored as N.
        d.ejecuta("update importes_doctos_cc set cancelado = :c where docto_cc_id = :id",
                  {{"c", Value(f.campo("CANCELADO") == "S" ? std::string("S") : std::string("N"))},
                   {"id", entero(f.ID)}});
        return false;
    }
    return true;
}

void TFamiliaCC::antesDetalles(TexpSQL& eng, FilaDocto& f) {
    // Later rows of the batch that refer to this document find it here.
    TReplica::de(eng).meta().recuerdaFK(
        "DOCTOS_CC",
        session::codificaTexto(f.tipo) + "\r\n" + session::codificaTexto(f.folio) + "\r\n", f.ID);
    // Without a local id there is nothing the amounts could hang from.
    if (f.ID < 1) return;
    // The amounts first: they bring a charge this branch lacks, which an
    // advance's use then finds.
    f.sinError = f.sinError && ImportesCC(eng, f);
    // An advances table that came (even empty) is the whole truth of the
    // document's uses.
    if (auto* a = tabla(eng, "ANTCC"); f.sinError && a && a->isOpen())
        f.sinError = AnticiposCC(eng, f, *a);
}

// The shared amounts code does the work, calling back into the rules below for what is particular
// to receivables.
bool TFamiliaCC::ImportesCC(TexpSQL& eng, FilaDocto& f) {
    return aplicaImportes(eng, *this, f, reglasImportes_);
}

// Each key is a concept and a folio in that order, the order in which describe and busca read k[0]
// and k[1].
ReglasImportes TFamiliaCC::reglasImportes() {
    ReglasImportes r;
    r.etiqueta = "IMPTES";
    r.columnaDocto = "DOCTO_CC_ID";
    r.columnaCargo = "DOCTO_CC_ACR_ID";
    r.llaveDocto = {"DOCTO_CC_ID_1", "DOCTO_CC_ID_2"};
    r.llaveCargo = {"DOCTO_CC_ACR_ID_1", "DOCTO_CC_ACR_ID_2"};
    r.sqlNaturaleza = "select naturaleza from conceptos_cc where nombre = :nombre";
    r.prefijoSavePoint = "IMPCCCP";
    r.opcionOmite = "OmiteSaldoEx_CxC";
    r.seIgnora = "      <> Se ignora.";
    r.describe = [](const std::vector<std::string>& k) { return descripcionDe(k[0], k[1]); };
    r.busca = [](TexpSQL& eng, FilaDocto&, const std::vector<std::string>& k) {
        bool canc = false, timb = false;
        Timestamp fc;
        return TDocumentos::de(eng).ID_doctoCC(k[0], k[1], canc, timb, fc);
    };
    // Returns 0 when the insert gave back no id.
    r.escribe = [](TexpSQL& eng, memtable::MemTable& m, int propio, int cargo) -> int64_t {
        return insertaImporte(TDocumentos::de(eng), m, propio, cargo).value_or(0);
    };
    r.reporteExcedido = [](TexpSQL& eng, FilaDocto& f, memtable::MemTable&, int cargo,
                           int64_t neto) {
        // The balance is read when the report is made, so it reflects the amounts applied until
        // then. A question mark stands in when no row is found.
        const auto sal = TDocumentos::de(eng).fila(kSaldoCargo, {{"id", entero(cargo)}});
        return "  <> El importe de [" + f.descripcion + "] excede el saldo del cargo\r\n" +
               "         Importe a aplicar: " + textoCentavos(neto) +
               " Saldo del cargo: " + (sal ? textoValor((*sal)[0]) : std::string("?"));
    };
    r.reparte = [this](TexpSQL& eng, FilaDocto& f, memtable::MemTable& m, int cargo, int64_t neto,
                       int64_t& aplicado) {
        return reparteSaldo(eng, f, m, cargo, neto, aplicado);
    };
    // Builds the same "document+charge" text as ReInsertaImpDocCC, so an amount that came in
    // IMPTES is not also put back from the buffer.
    r.escrito = [](TexpSQL& eng, int propio, int cargo) {
        estado(eng).listaCCIds.insert(std::to_string(propio) + "+" + std::to_string(cargo));
    };
    return r;
}

// Credits taken at different branches on one charge that together exceed
// it: every branch shares the charge out the same way, whatever order the
// credits arrive in. In order of their documents' creation (then concept
// and folio) each credit gets what it asks for while the charge lasts; a
// later one gets what is left, or nothing. A local credit later than the
// incoming one gives back what the incoming one is owed. The operator is
// told the charge, every credit on it and the excess.
int64_t TFamiliaCC::reparteSaldo(TexpSQL& eng, FilaDocto& f, memtable::MemTable& m, int cargo,
                                 int64_t neto, int64_t& aplicado) {
    // Returns the id of the new amount, 0 if the incoming credit gets nothing, or -1 if the
    // database refused the operation. In that last case the changes are undone and aplicado must
    // not be relied on.
    TDocumentos& d = TDocumentos::de(eng);
    struct Credito {
        int64_t id = 0;  // amount id (0: the incoming one)
        int64_t ms = 0;  // creation time of its document, to the millisecond
        std::string concepto, folio;
        int64_t neto = 0;
    };
    // Firebird counts time in ten-thousandths of a second, so dividing by 10 gives milliseconds:
    // 10:00 is 360,000,000 fractions, or 36,000,000 ms. The day number is turned into the same
    // unit before the two are added.
    const auto ms = [](const Timestamp& x) {
        return static_cast<int64_t>(x.date.days) * 86400000 + x.time.fractions / 10;
    };
    // Fixed-width folios come padded with blanks. They are trimmed so that the incoming credit and
    // the stored ones are ordered by the same text.
    const auto recorta = [](std::string x) {
        while (!x.empty() && x.back() == ' ') x.pop_back();
        return x;
    };
    std::vector<Credito> creditos;
    Credito entrante;
    entrante.concepto = f.tipo;
    entrante.folio = recorta(f.folio);
    entrante.neto = neto;
    // Without a creation time the value stays 0, which places the incoming credit ahead of the
    // dated ones.
    if (const int i = f.lote->fieldIndex("FECHA_HORA_CREACION");
        i >= 0 && !f.lote->field(i).isNull())
        entrante.ms = ms(f.lote->field(i).asTimestamp());
    creditos.push_back(entrante);
    int64_t total = 0;  // the charge: its balance plus the credits on it
    // A balance may arrive as a decimal or as a whole number; a whole number is in currency units
    // and is multiplied by 100. Null counts as zero.
    const auto centavosDe = [](const Value& v) -> int64_t {
        if (const auto* x = std::get_if<Decimal>(&v)) return x->rescaled(2).unscaled();
        if (const auto* n = std::get_if<int64_t>(&v)) return *n * 100;
        return 0;
    };
    if (const auto sal = d.fila(kSaldoCargo, {{"id", entero(cargo)}}))
        total = centavosDe((*sal)[0]);
    // The charge's own amounts and cancelled ones are excluded: the first are not credits and the
    // second take nothing from the balance.
    for (const auto& r :
         d.filas("select i.impte_docto_cc_id, d.fecha_hora_creacion, k.nombre, d.folio, "
                 "i.importe + i.impuesto - i.iva_retenido - i.isr_retenido - i.dscto_ppag from "
                 "importes_doctos_cc i join doctos_cc d on d.docto_cc_id = i.docto_cc_id join "
                 "conceptos_cc k on k.concepto_cc_id = d.concepto_cc_id where i.docto_cc_acr_id = "
                 ":cargo and i.docto_cc_id <> :cargo and i.tipo_impte <> 'C' and i.cancelado = 'N'",
                 {{"cargo", entero(cargo)}})) {
        Credito c;
        c.id = std::get<int64_t>(r[0]);
        if (const auto* t = std::get_if<Timestamp>(&r[1])) c.ms = ms(*t);
        c.concepto = recorta(textoValor(r[2]));
        c.folio = recorta(textoValor(r[3]));
        c.neto = centavosDe(r[4]);
        // The balance already has this credit taken off, so adding it back rebuilds the charge:
        // 30.00 left after a credit of 70.00 makes 100.00.
        total += c.neto;
        creditos.push_back(c);
    }
    // The order depends only on data that travels with the documents, so each branch arrives at
    // the same one. Credits equal in all three fields keep the order above, with the incoming one
    // first.
    std::stable_sort(creditos.begin(), creditos.end(), [](const Credito& a, const Credito& b) {
        return std::tie(a.ms, a.concepto, a.folio) < std::tie(b.ms, b.concepto, b.folio);
    });
    std::string lista, descuentos;
    int64_t resta = total, pedido = 0;
    aplicado = 0;
    // Lowering the local credits and inserting the incoming one stand or fall together under this
    // save point.
    const std::string sp = "IMPCCRP" + std::to_string(++estado(eng).savePoints);
    eng.TSavePoint(sp);
    try {
        // Take a charge of 100.00 with a local credit of 70.00 from 10:00, and an incoming one of
        // 50.00 from 09:00. The incoming one goes first and gets its 50.00, which leaves 50.00.
        // The local one asks for 70.00, gets 50.00 and is lowered by 20.00. The total asked for is
        // 120.00, so the excess reported is 20.00.
        for (const auto& c : creditos) {
            pedido += c.neto;
            // The share is at most what was asked for and at least zero, even when the charge is
            // already overdrawn. std::clamp requires that c.neto is not negative.
            const int64_t toca = std::clamp<int64_t>(resta, 0, c.neto);
            resta -= toca;
            const std::string nombre = "[" + descripcionDe(c.concepto, c.folio) + "]";
            lista += (lista.empty() ? "" : ", ") + nombre + " " + textoCentavos(c.neto);
            if (toca < c.neto)
                descuentos +=
                    (descuentos.empty() ? "" : ", ") + nombre + " " + textoCentavos(c.neto - toca);
            if (c.id == 0) {
                aplicado = toca;
            } else if (toca < c.neto) {
                // Only importe is lowered. As taxes and withholdings stay the same, the net falls
                // by exactly the same amount.
                d.ejecuta(
                    "update importes_doctos_cc set importe = importe - :menos where "
                    "impte_docto_cc_id = :id",
                    {{"menos", Value(Decimal(c.neto - toca, 2))}, {"id", entero(c.id)}});
            }
        }
        int64_t id = 0;
        // With no share left, no amount is written and the result is 0, since a zero row would add
        // nothing to the charge.
        if (aplicado > 0) {
            // The whole cut is taken from importe. With 43.10 plus 6.90 tax the net is 50.00; if
            // 30.00 is granted, importe becomes 23.10 and the net 30.00.
            const Decimal importe(centavos(m, "IMPORTE") - (neto - aplicado), 2);
            const auto r = insertaImporte(d, m, f.ID, cargo, Value(importe));
            if (r) id = *r;
        }
        eng.TReleaseSavePoint(sp);
        const auto k = d.fila(
            "select k.nombre, c.folio from doctos_cc c join conceptos_cc k on k.concepto_cc_id = "
            "c.concepto_cc_id where c.docto_cc_id = :id",
            {{"id", entero(cargo)}});
        const std::string nomCargo =
            k ? descripcionDe(recorta(textoValor((*k)[0])), recorta(textoValor((*k)[1])))
              : std::to_string(cargo);
        eng.ErrorLog("  <> Los cobros del cargo [" + nomCargo + "] exceden su saldo: " + lista +
                     "; excedente " + textoCentavos(pedido - std::max<int64_t>(total, 0)) +
                     ", se descuenta de " + descuentos);
        return id;
    } catch (const fb::Error& e) {
        // Rolling back to a save point leaves it in existence, so it is released as well.
        eng.TRollBackSavePoint(sp);
        eng.TReleaseSavePoint(sp);
        eng.ErrorLog("  <> No fue posible repartir el saldo del cargo entre sus cobros [" +
                     f.descripcion + "]: " + helpers::TextoErrorFirebird(e.message()));
        return -1;
    }
}

// The balance of an advance: its amount less every use recorded here. The
// replication account's deletions of uses do not give the amount back (the
// ERP's trigger skips it), so the balance is derived, never carried.
void TFamiliaCC::recalculaAnticipo(TexpSQL& eng, int64_t anticipo) {
    // The coalesce covers an advance without uses. An advance of 100.00 plus 16.00 tax, with 58.00
    // used, is left at 58.00.
    TDocumentos::de(eng).ejecuta(
        "update anticipos_cc a set saldo = a.importe + a.impuesto - coalesce((select "
        "sum(u.importe + u.impuesto) from usos_anticipos_cc u where u.anticipo_cc_id = "
        "a.anticipo_cc_id), 0) where a.anticipo_cc_id = :id",
        {{"id", entero(anticipo)}});
}

// Removes the uses made by a document and restores the balance of each advance they touched. With
// creados it also removes the advances the document created, as is needed when the document itself
// is about to go.
void TFamiliaCC::quitaAnticipos(TexpSQL& eng, int docto, bool creados) {
    if (docto < 1 || !eng.ExisteTabla("USOS_ANTICIPOS_CC")) return;
    TDocumentos& d = TDocumentos::de(eng);
    // The ids are gathered before the delete, because afterwards no row tells which advances were
    // touched.
    std::vector<int64_t> tocados;
    for (const auto& r :
         d.filas("select distinct anticipo_cc_id from usos_anticipos_cc where docto_cc_id = :id",
                 {{"id", entero(docto)}}))
        tocados.push_back(std::get<int64_t>(r[0]));
    d.ejecuta("delete from usos_anticipos_cc where docto_cc_id = :id", {{"id", entero(docto)}});
    for (auto a : tocados) recalculaAnticipo(eng, a);
    // An advance still used elsewhere stays and keeps the document from
    // going (the ERP refuses that deletion as well).
    if (creados)
        d.ejecuta(
            "delete from anticipos_cc a where a.docto_cc_id = :id and not exists (select 1 from "
            "usos_anticipos_cc u where u.anticipo_cc_id = a.anticipo_cc_id)",
            {{"id", entero(docto)}});
}

// False stops the document: antesDetalles copies the result into f.sinError. That happens when the
// client or the charge is missing, or on an unexpected database error. A database without the two
// tables has nowhere to keep advances and returns true.
bool TFamiliaCC::AnticiposCC(TexpSQL& eng, FilaDocto& f, memtable::MemTable& a) {
    if (!eng.ExisteTabla("ANTICIPOS_CC") || !eng.ExisteTabla("USOS_ANTICIPOS_CC")) return true;
    TDocumentos& d = TDocumentos::de(eng);
    EstadoCC& s = estado(eng);
    const bool pdA = eng.ExisteCampo("ANTICIPOS_CC", "POR_DEPOSITAR");
    const bool pdU = eng.ExisteCampo("USOS_ANTICIPOS_CC", "POR_DEPOSITAR");
    // The uses that came replace the ones this document had here.
    quitaAnticipos(eng, f.ID, false);
    for (a.first(); !a.eof(); a.next()) {
        const std::string cliente = texto(a, "CLIENTE_ID_1");
        const std::string folio = texto(a, "ANTICIPO_FOLIO");
        const auto cte =
            d.fila("select cliente_id from clientes where nombre = :n", {{"n", Value(cliente)}});
        // An advance belongs to a client found by name, so without that client it cannot be
        // stored.
        if (!cte) {
            eng.ErrorLog("  <> Falta el cliente [" + cliente + "] del anticipo [" + folio + "]");
            return false;
        }
        const bool uso = !texto(a, "TIPO_USO").empty();
        // The document that created the advance: this one, or found by its
        // concept and folio (none yet: left empty until it arrives).
        Value docto;
        if (!uso) {
            docto = entero(f.ID);
        } else if (const std::string k = texto(a, "ANTICIPO_CONCEPTO"); !k.empty()) {
            bool canc = false, timb = false;
            Timestamp fc;
            const int id = d.ID_doctoCC(k, texto(a, "ANTICIPO_DOCTO_FOLIO"), canc, timb, fc);
            // An id below 1 leaves docto null. The update below reads that as keeping the document
            // already stored, and the insert leaves the column empty.
            if (id > 0) docto = entero(id);
        }
        // Client, date and folio identify an advance across databases, so one that several
        // documents use is stored once.
        const auto previo = d.fila(
            "select anticipo_cc_id from anticipos_cc where cliente_id = :c and fecha = :f and "
            "folio = :folio",
            {{"c", (*cte)[0]}, {"f", a.value("ANTICIPO_FECHA")}, {"folio", Value(folio)}});
        int64_t anticipo = 0;
        TDocumentos::Parametros p = {{"importe", a.value("ANTICIPO_IMPORTE")},
                                     {"impuesto", a.value("ANTICIPO_IMPUESTO")},
                                     {"docto", docto}};
        // Parameters are added only when the statement text will contain them, so each push must
        // follow the same condition as its column.
        if (pdA) p.push_back({"pd", a.value("ANTICIPO_POR_DEPOSITAR")});
        if (previo) {
            anticipo = std::get<int64_t>((*previo)[0]);
            p.push_back({"id", entero(anticipo)});
            d.ejecuta(std::string("update anticipos_cc set importe = :importe, impuesto = "
                                  ":impuesto, docto_cc_id = coalesce(:docto, docto_cc_id)") +
                          (pdA ? ", por_depositar = coalesce(:pd, por_depositar)" : "") +
                          " where anticipo_cc_id = :id",
                      p);
        } else {
            // A new advance is inserted with a balance of 0, and recalculaAnticipo sets the real
            // one right after.
            p.push_back({"c", (*cte)[0]});
            p.push_back({"f", a.value("ANTICIPO_FECHA")});
            p.push_back({"folio", Value(folio)});
            const auto r = d.fila(
                std::string("insert into anticipos_cc (anticipo_cc_id, cliente_id, fecha, folio, "
                            "docto_cc_id, importe, impuesto, saldo") +
                    (pdA ? ", por_depositar" : "") +
                    ") values (-1, :c, :f, :folio, :docto, :importe, :impuesto, 0" +
                    (pdA ? ", coalesce(:pd, 'N')" : "") + ") returning anticipo_cc_id",
                p);
            anticipo = std::get<int64_t>((*r)[0]);
        }
        // The balance has to be current before the use is inserted, because the database can
        // refuse a use that exceeds it.
        recalculaAnticipo(eng, anticipo);
        eng.Log("  Anticipo: [" + helpers::FolioNormal(folio) + "]");
        if (!uso) continue;

        const std::string k = texto(a, "DOCTO_CC_ACR_ID_1"), kf = texto(a, "DOCTO_CC_ACR_ID_2");
        bool canc = false, timb = false;
        Timestamp fc;
        const int cargo = d.ID_doctoCC(k, kf, canc, timb, fc);
        // antesDetalles applies the amounts before the advances, so a charge they brought is found
        // by now. If it is still missing, the use has nothing to pay and the document fails.
        if (cargo < 1) {
            eng.ErrorLog("  <> Falta el documento [" + descripcionDe(k, kf) +
                         "] para aplicar el anticipo [" + helpers::FolioNormal(folio) + "]");
            return false;
        }
        TDocumentos::Parametros u = {
            {"anticipo", entero(anticipo)},   {"docto", entero(f.ID)},
            {"tipo", a.value("TIPO_USO")},    {"cargo", entero(cargo)},
            {"fecha", a.value("FECHA")},      {"importe", a.value("IMPORTE")},
            {"impuesto", a.value("IMPUESTO")}};
        if (pdU) u.push_back({"pd", a.value("POR_DEPOSITAR")});
        u.push_back({"fh", a.value("FECHA_HORA")});
        // Each use has its own save point, so a refused one can be undone without losing the uses
        // and amounts already written.
        const std::string sp = "ANTCC" + std::to_string(++s.savePoints);
        eng.TSavePoint(sp);
        try {
            d.ejecuta(std::string("insert into usos_anticipos_cc (uso_anticipo_cc_id, "
                                  "anticipo_cc_id, docto_cc_id, tipo_uso, docto_cc_acr_id, "
                                  "fecha, importe, impuesto") +
                          (pdU ? ", por_depositar" : "") +
                          ", fecha_hora) values (-1, :anticipo, :docto, :tipo, :cargo, :fecha, "
                          ":importe, :impuesto" +
                          (pdU ? ", coalesce(:pd, 'N')" : "") +
                          ", coalesce(:fh, current_timestamp))",
                      u);
            eng.TReleaseSavePoint(sp);
        } catch (const fb::Error& e) {
            eng.TRollBackSavePoint(sp);
            eng.TReleaseSavePoint(sp);
            const auto es = [&](const char* n) { return fb::isUserException(e, n); };
            // This refusal and the next leave out only the current use, and the loop goes on.
            // Other errors end the document.
            if (es("EX_MODIFICACION_PROHIBIDA")) {
                eng.Log("  " + helpers::TextoErrorFirebird(e.message()));
                eng.Log("    <> Se ignora");
            } else if (es("EX_ANTICIPO_INSUFICIENTE")) {
                // Two branches spent the same advance: the use that came
                // second is reported and left out; its amount stays.
                const auto sal = d.fila("select saldo from anticipos_cc where anticipo_cc_id = :id",
                                        {{"id", entero(anticipo)}});
                eng.ErrorLog(
                    "  <> El importe excede al saldo de anticipos [" + helpers::FolioNormal(folio) +
                    "] en [" + f.descripcion + "]\r\n         Importe a aplicar: " +
                    textoCentavos(centavos(a, "IMPORTE") + centavos(a, "IMPUESTO")) +
                    " Saldo del anticipo: " + (sal ? textoValor((*sal)[0]) : std::string("?")));
            } else {
                eng.ErrorLog("  <> Error al guardar los anticipos: " +
                             helpers::TextoErrorFirebird(e.message()));
                return false;
            }
        }
    }
    return true;
}

// Completes the document once its details are stored: credits set aside, submovements, links to
// source documents and, for a charge resent with type Z, the request for its credits.
void TFamiliaCC::despuesDetalles(TexpSQL& eng, FilaDocto& f) {
    TDocumentos& d = TDocumentos::de(eng);
    // With -1 each credit returns to the charge it was on, whose id has not changed because the
    // rewrite was done in place.
    ReInsertaImpDocCC(eng, -1);
    if (auto* sm = tabla(eng, "SUBM"); sm && sm->isOpen()) {
        for (sm->first(); !sm->eof(); sm->next()) {
            bool canc = false, timb = false;
            Timestamp fc;
            const int sub =
                d.ID_doctoCC(texto(*sm, "CONCEPTO"), texto(*sm, "FOLIO"), canc, timb, fc);
            // A submovement that is not here yet is passed over without an error.
            if (sub < 1) continue;
            try {
                // Matching on both ids makes the statement repeatable: receiving the same document
                // again leaves a single row.
                d.ejecuta(
                    "update or insert into sub_movtos_cc (docto_cc_id, sub_movto_id) values "
                    "(:docto_cc_id, :sub_movto_id) matching (docto_cc_id, sub_movto_id)",
                    {{"docto_cc_id", entero(f.ID)}, {"sub_movto_id", entero(sub)}});
            } catch (const fb::Error& e) {
                eng.ErrorLog("Error al guardar sub_movtos_cc: " + e.message());
                // Unlike the missing submovement above, a database error marks the document as
                // failed and skips the remaining steps.
                f.sinError = false;
                return;
            }
        }
    }
    if (f.campo("NATURALEZA_CONCEPTO") == "R" && f.campo("SISTEMA_ORIGEN") == "PV")
        d.LigaCC_PVVE(f.ID, f.folio, "PV");
    if (auto* l = tabla(eng, "LIGENTRE"); l && l->isOpen() && !l->isEmpty())
        d.Procesa_LIGAS_ENTRE_SIS(f.ID, f.folio, *l, "CC");
    if (f.sinError && f.dTipoFila == "Z" && f.campo("NATURALEZA_CONCEPTO") == "C") {
        // The commit comes before the request so that the charge is already stored when its
        // credits arrive to be applied.
        eng.TCommit();
        // These three fields are the ones enviaEspecial reads at the other end.
        solicitaDocto(eng, f, f.idOrigen, "los créditos.", "DETZ\r\n" + f.tipo + "\r\n" + f.folio);
    }
}

// Returns a function that restores both flags to the values they had on entry, not to false, so a
// request made inside another one does not switch off the outer one's flags. It holds eng by
// reference, so the engine must outlive it.
std::function<void()> TFamiliaCC::entraSolicitud(TexpSQL& eng) {
    const bool solicitaba = eng.boolSesionsolicita, generaba = eng.boolGenFolioCobrosInternos;
    eng.boolSesionsolicita = true;
    return [&eng, solicitaba, generaba] {
        eng.boolSesionsolicita = solicitaba;
        eng.boolGenFolioCobrosInternos = generaba;
    };
}

// When clase is empty the batch is listed, which leaves it positioned at its end. The flag set
// here stays on until the function from entraSolicitud restores it.
void TFamiliaCC::loteSolicitado(TexpSQL& eng, memtable::MemTable& lote,
                                const std::string& clase) {
    if (clase.empty())
        for (lote.first(); !lote.eof(); lote.next())
            eng.Log("    -> " +
                    descripcionDe(texto(lote, "CONCEPTO_CC_ID_1"), texto(lote, "FOLIO")));
    // An internal document asked for as related gets a local folio.
    eng.boolGenFolioCobrosInternos = true;
}

void TFamiliaCC::solicitudVacia(TexpSQL& eng, const std::string&) {
    eng.Log("  [No hay datos]");
}

// Writes the credits set aside back under new ids, followed by their taxes. An acrID of 0 or more
// sends them all to that charge, while a negative one leaves each on its own.
void TFamiliaCC::ReInsertaImpDocCC(TexpSQL& eng, int acrID) {
    TDocumentos& d = TDocumentos::de(eng);
    EstadoCC& s = estado(eng);
    memtable::MemTable& b = d.mImpCC;
    if (!b.isOpen() || b.isEmpty()) return;
    std::map<int64_t, int64_t> nuevos;  // buffered amount id -> its new id
    for (b.first(); !b.eof(); b.next()) {
        const int64_t docto = b.field("DOCTO_CC_ID").asInt64();
        const int64_t cargo = acrID >= 0 ? acrID : b.field("DOCTO_CC_ACR_ID").asInt64();
        const std::string clave = std::to_string(docto) + "+" + std::to_string(cargo);
        // One call both tests and records the pair. A pair that came with the document is already
        // in the set, so the received amount prevails over the buffered one.
        if (!s.listaCCIds.insert(clave).second) continue;
        try {
            const auto r = insertaImporte(d, b, docto, cargo);
            if (r) nuevos[b.field("IMPTE_DOCTO_CC_ID").asInt64()] = *r;
        } catch (const fb::Error& e) {
            // A credit the rewritten charge no longer has room for stays
            // out, as Microsip would refuse it too.
            if (e.kind() != fb::ErrorKind::UserException) eng.Log("  <> " + e.message());
        }
    }
    memtable::MemTable& ti = d.mImpCCImp;
    if (ti.isOpen()) {
        for (ti.first(); !ti.eof(); ti.next()) {
            // If buffered amount 40 was written again as 95, its taxes go to 95. Taxes of an
            // amount that was not put back have no entry in the map and are dropped.
            const auto it = nuevos.find(ti.field("IMPTE_DOCTO_CC_ID").asInt64());
            if (it == nuevos.end()) continue;
            try {
                d.ejecuta(
                    "insert into importes_doctos_cc_imptos (impte_docto_cc_impto_id, "
                    "impte_docto_cc_id, impuesto_id, importe, impuesto, pctje_impuesto) values "
                    "(-1, "
                    ":impte, :impuesto_id, :importe, :impuesto, :pctje)",
                    {{"impte", entero(it->second)},
                     {"impuesto_id", ti.value("IMPUESTO_ID")},
                     {"importe", ti.value("IMPORTE")},
                     {"impuesto", ti.value("IMPUESTO")},
                     {"pctje", ti.value("PCTJE_IMPUESTO")}});
            } catch (const fb::Error& e) {
                if (e.kind() != fb::ErrorKind::UserException) eng.Log("  <> " + e.message());
            }
        }
    }
    // Put back once: the buffer belongs to this document only.
    b.emptyTable();
    // The taxes are emptied together with their amounts, since their ids refer only to that set.
    if (ti.isOpen()) ti.emptyTable();
}

// Queues for sending again the active credits applied to the given charges. The whole list shares
// one transaction, so an error leaves nothing queued.
void TFamiliaCC::CuadrarCxC(TexpSQL& eng, const std::vector<std::string>& lstID) {
    TDocumentos& d = TDocumentos::de(eng);
    try {
        eng.TStart();
        int n = 0;
        for (const auto& x : lstID) {
            const int id = helpers::ValEntero(x);
            // Entries that do not give a positive id are passed over.
            if (id < 1) continue;
            // The charge's own amounts are left out, and distinct queues a credit once per charge
            // even if it has several amounts on it. The number of rows inserted is added to the
            // count.
            n += static_cast<int>(d.ejecuta(
                "insert into exp_sync_id (tabla_id, id, d_tipo) select distinct 1015, "
                "i.docto_cc_id, 'U' from importes_doctos_cc i "
                "where i.docto_cc_acr_id = :id and i.docto_cc_id <> :id and i.tipo_impte = 'R' "
                "and i.cancelado <> 'S'",
                {{"id", entero(id)}}));
        }
        eng.TCommit();
        eng.Log("  Cobros por enviar de nuevo: " + std::to_string(n));
    } catch (const std::exception& e) {
        eng.TRollback();
        eng.Log("Cxc(P): " + std::string(e.what()));
    }
}

// Builds an in-memory table, owned by the caller, with two kinds of rows: C for the balance of a
// charge and P for the part of a payment that rests on no valid charge.
std::unique_ptr<memtable::MemTable> TFamiliaCC::SaldosCC(TexpSQL& eng) {
    eng.Log("Generando saldos de CxC...");
    auto t = std::make_unique<memtable::MemTable>("mSaldosCC");
    // Rows are appended as the query returns them, so these fields must follow the order of its
    // columns.
    t->addField("ID", memtable::FieldType::Integer);
    t->addField("FOLIO", memtable::FieldType::String, 60);
    t->addField("SALDO", memtable::FieldType::Decimal, 18, 4);
    t->addField("TIPO", memtable::FieldType::String, 1);
    t->addField("CANCELADO", memtable::FieldType::String, 1);
    t->open();
    TDocumentos& d = TDocumentos::de(eng);
    eng.TStart();
    const std::string neto =
        "(i.importe + i.impuesto - i.iva_retenido - i.isr_retenido - i.dscto_ppag)";
    // In the first half the test for cancelled amounts sits in the outer join, not in the where: a
    // charge without active amounts still appears, with 0. The second half uses an inner join, so
    // a payment without active amounts does not appear. There, an amount counts when its charge
    // does not exist or is cancelled.
    for (const auto& r : d.filas(
             "select c.docto_cc_id, k.nombre || '_' || c.folio, coalesce(sum(iif(i.tipo_impte = "
             "'C', 1, -1) * " +
             neto +
             "), 0), 'C', c.cancelado from doctos_cc c join conceptos_cc "
             "k on k.concepto_cc_id = c.concepto_cc_id left join importes_doctos_cc i on "
             "i.docto_cc_acr_id = c.docto_cc_id and i.cancelado = 'N' where "
             "c.naturaleza_concepto = 'C' group by 1, 2, 4, 5\r\nunion all\r\nselect "
             "c.docto_cc_id, k.nombre || '_' || c.folio, coalesce(sum(" +
             neto +
             "), 0), 'P', "
             "c.cancelado from doctos_cc c join conceptos_cc k on k.concepto_cc_id = "
             "c.concepto_cc_id join importes_doctos_cc i on i.docto_cc_id = c.docto_cc_id and "
             "i.cancelado = 'N' left join doctos_cc a on a.docto_cc_id = i.docto_cc_acr_id where "
             "c.naturaleza_concepto = 'R' and c.cancelado = 'N' and (a.docto_cc_id is null or "
             "a.cancelado = 'S') group by 1, 2, 4, 5"))
        t->appendRow(r);
    eng.Log("  " + std::to_string(t->recordCount()) + " registros");
    eng.Log("");
    return t;
}

// Returns the text of the refusal, or an empty string when the document may be deleted.
std::string TFamiliaCC::Doctos_cc_exceptions(TexpSQL& eng, int id, int conceptoID,
                                             const std::string& naturaleza) {
    TDocumentos& d = TDocumentos::de(eng);
    try {
        const auto r =
            d.fila("select result from exp_exception_cxc(:id, :con, :nat)",
                   {{"id", entero(id)}, {"con", entero(conceptoID)}, {"nat", Value(naturaleza)}});
        // No row and a NULL result both count as 0, which raises no objection.
        const int64_t res =
            r && !std::holds_alternative<std::monostate>((*r)[0]) ? std::get<int64_t>((*r)[0]) : 0;
        switch (res) {
            case 1:
                return "  <> No se permite eliminar un cobro incluido en un depósito.";
            case 2:
                return "  <> No se permite eliminar un anticipo que tenga aplicaciones o "
                       "devolución.";
            case 3:
                return "  <> No se permite eliminar un cobro cuyo movimiento bancario ya está "
                       "conciliado.";
            case 4: {
                const auto ba = d.fila(
                    "select b.docto_ba_id, b.conciliado from doctos_entre_sis e join doctos_ba b "
                    "on b.docto_ba_id = e.docto_dest_id where e.clave_sis_fte = 'CC' and "
                    "e.clave_sis_dest = 'BA' and e.docto_fte_id = :id",
                    {{"id", entero(id)}});
                // Refuses if the linked bank movement is not found or its conciliado is other than
                // N. Otherwise the movement is deleted here, ahead of the receivables document, so
                // an empty result in this case has already changed data.
                if (!ba || textoValor((*ba)[1]) != "N")
                    return "  <> No se permite eliminar un Cobro cuyo movimiento bancario tiene "
                           "póliza.";
                d.ejecuta("delete from doctos_ba where docto_ba_id = :idBA", {{"idBA", (*ba)[0]}});
                return {};
            }
            default:
                return {};
        }
    } catch (const fb::Error& e) {
        // The rollback undoes the open transaction. A foreign key violation then becomes a refusal
        // text, and any other error goes on to the caller.
        eng.TRollback();
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng.Log(" <> No se reemplaza porque tiene referencias a otros datos en CxC");
            return " <> Se ignoran los cambios";
        }
        throw;
    }
}

// Counts as one however many amounts it brings, unlike purchases, which count their lines.
int TFamiliaCC::cuentaConfirmacion(TexpSQL&, FilaDocto&) {
    return 1;
}

void TFamiliaCC::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.Log("Error CC: " + std::string(e.what()));
}

// The registry and the command share one instance through shared_ptr, so it stays alive as long as
// either of them holds it.
void registraCC() {
    auto familia = std::make_shared<TFamiliaCC>();
    registraFamiliaDoc(familia);
    engine::registraComando("CUADRA_CxC",
                            [familia](TexpSQL& eng, int, std::vector<std::string>& prm) {
                                familia->CuadrarCxC(eng, prm);
                            });
}

}  // namespace vorlat::documentos
