/*
 * Finds, removes and links the sales, purchase, receivables, payables and inventory documents of a
 * database, and stores their fiscal data and payment forms. The searches turn a type or concept
 * plus a folio into a local id, or -1; the removals clear an old document and its dependants, and
 * the saving methods replace the rows that hang from it. SQL goes mostly through filas, fila, idDe
 * and ejecuta, which keep one prepared query per text on the engine's update transaction. These
 * methods issue no commit themselves, while several error paths roll the whole transaction back.
 */
#include "engine/doctos/doctos.h"

#include <algorithm>
#include <ctime>
#include <random>
#include <stdexcept>

#include "engine/recorta.h"
#include "session/parametros.h"
#include "shell/helpers/helpers.h"

namespace vorlat::engine {

namespace {

const std::string kCrLf = "\r\n";
const char* const kExtension = "documentos";

// Value holds integers as int64_t, so an int id is widened here. The two overloads keep the
// parameter lists below short.
Value v(int id) {
    return Value(int64_t{id});
}
Value v(const std::string& s) {
    return Value(s);
}

// Reads an id from whatever type the column has. Text is read up to the first character that is
// not a digit, so "12A" gives 12; null, dates and text without a number give -1.
int comoId(const Value& x) {
    if (const auto* i = std::get_if<int64_t>(&x)) return static_cast<int>(*i);
    if (const auto* d = std::get_if<Decimal>(&x))
        return static_cast<int>(d->rescaled(0).unscaled());
    if (const auto* s = std::get_if<std::string>(&x)) {
        try {
            return std::stoi(*s);
        } catch (const std::exception&) {
            return -1;
        }
    }
    return -1;
}

// Null, dates and decimals give empty text, so a test such as == "S" is simply false for a null
// column.
std::string comoTexto(const Value& x) {
    if (const auto* s = std::get_if<std::string>(&x)) return *s;
    if (const auto* i = std::get_if<int64_t>(&x)) return std::to_string(*i);
    return {};
}

// A null or a value of another type gives a default Timestamp.
Timestamp comoFecha(const Value& x) {
    if (const auto* t = std::get_if<Timestamp>(&x)) return *t;
    return {};
}

// The byte is taken as unsigned because std::toupper is undefined for negative values, which
// accented characters would give.
std::string mayusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

// Searches by folio pass through here so that they compare with the nine-position form in which
// folios are stored. A folio used as it arrives could miss its document.
std::string folioGuardado(const std::string& folio) {
    return helpers::FolioRelleno(folio, 9);
}

// A missing field, a closed or empty table and a null all give empty text. The index is tested
// first, so field() is not reached with -1.
std::string textoCampo(memtable::MemTable& t, const std::string& campo) {
    const int i = t.fieldIndex(campo);
    if (i < 0 || !t.isOpen() || t.isEmpty() || t.field(i).isNull()) return {};
    return t.field(i).asString();
}

// The two credit tables are opened at once, since EliminaCC asks whether mImpCC is empty even when
// no credits were copied.
TDocumentos::TDocumentos(TexpSQL& eng) : eng_(eng), r_(TReplica::de(eng)) {
    preparaImpCC();
}

// One instance per engine, created on first use and kept among the engine's extensions. The slot
// is taken by reference so that the new object is stored in it. The cast relies on this key
// holding a TDocumentos and nothing else.
TDocumentos& TDocumentos::de(TexpSQL& eng) {
    auto& e = eng.extension(kExtension);
    if (!e) e = std::make_unique<TDocumentos>(eng);
    return static_cast<TDocumentos&>(*e);
}

// --- query helpers ---

TQuery& TDocumentos::consulta(const std::string& sql) {
    // The key is the complete SQL text, so values belong in parameters: a text with ids written
    // into it would add a new prepared query for each id. The queries run on the update
    // transaction and thus see its uncommitted changes.
    auto it = consultas_.find(sql);
    if (it != consultas_.end()) return *it->second;
    TQuery& q = eng_.creaQuery(false, "qDoc");
    q.SQL(sql);
    // The engine owns the query; the map just points to it.
    consultas_.emplace(sql, &q);
    return q;
}

// Copies the complete result into memory and closes the cursor, so a caller can run other
// statements, even the same text, while it walks the rows.
std::vector<TDocumentos::Fila> TDocumentos::filas(const std::string& sql, const Parametros& p) {
    eng_.TStart();
    fb::Statement& q = consulta(sql).q();
    // The statement is reused, so a cursor left open by an earlier use is closed before new
    // parameters are set.
    q.close();
    for (const auto& [n, x] : p) q.set(n, x);
    std::vector<Fila> res;
    q.execute();
    // A statement without output columns, such as a plain DELETE, has been executed by now and
    // gives no rows.
    if (q.columnCount() == 0) return res;
    if (!q.isSelect()) {
        // EXECUTE PROCEDURE or INSERT ... RETURNING: one row of outputs.
        Fila f;
        for (size_t i = 0; i < q.columnCount(); ++i) f.push_back(q.columnValue(i));
        res.push_back(std::move(f));
        return res;
    }
    // execute() stands on the first row; fetch() hands it out first.
    while (q.fetch()) {
        Fila f;
        for (size_t i = 0; i < q.columnCount(); ++i) f.push_back(q.columnValue(i));
        res.push_back(std::move(f));
    }
    q.close();
    return res;
}

// Gives the first row, or nothing when there is none. The complete result is read first, so large
// queries should limit themselves with "first 1".
std::optional<TDocumentos::Fila> TDocumentos::fila(const std::string& sql, const Parametros& p) {
    auto f = filas(sql, p);
    if (f.empty()) return std::nullopt;
    return std::move(f.front());
}

// Returns the number of rows touched. EliminaDocsLigasVentas relies on a 0 to know that a linked
// document was not there.
uint64_t TDocumentos::ejecuta(const std::string& sql, const Parametros& p) {
    eng_.TStart();
    fb::Statement& q = consulta(sql).q();
    q.close();
    for (const auto& [n, x] : p) q.set(n, x);
    q.execute();
    const uint64_t n = q.rowsAffected();
    q.close();
    return n;
}

// Takes the first column of the first row as an id. No row, null, zero and negative numbers all
// become -1, so callers can test with < 0 or > 0 alike.
int TDocumentos::idDe(const std::string& sql, const Parametros& p) {
    const auto f = fila(sql, p);
    if (!f || f->empty()) return -1;
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

// --- finding documents ---

int TDocumentos::ID_doctoVE(const std::string& tipo, const std::string& folio, std::string& Estatus,
                            Timestamp& FechaC) {
    // "N" and an empty date are set before the search and remain when nothing is found, so the
    // returned id tells whether they mean anything. Status "C" wins over a stamped document: one
    // that is cancelled and has its certificate gives "C", not "T".
    Estatus = "N";
    FechaC = {};
    const auto f = fila(
        "SELECT docto_ve_id, estatus, cfdi_certificado, fecha_hora_creacion FROM doctos_ve WHERE "
        "tipo_docto = :tipo and folio = :folio",
        {{"tipo", v(tipo)}, {"folio", v(folioGuardado(folio))}});
    if (!f) return -1;
    if (comoTexto((*f)[1]) == "C")
        Estatus = "C";
    else if (comoTexto((*f)[2]) == "S")
        Estatus = "T";
    FechaC = comoFecha((*f)[3]);
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

namespace {

// Point-of-sale and purchase documents are found the same way: by type and
// stored folio, with their status and creation time.
constexpr const char* kDoctoPV =
    "SELECT docto_pv_id, estatus, fecha_hora_creacion FROM doctos_pv WHERE tipo_docto = :tipo "
    "and folio = :folio";
// The columns must keep the same order as in kDoctoPV, because ID_doctoPorTipo reads them by
// position.
constexpr const char* kDoctoCM =
    "SELECT docto_cm_id, estatus, fecha_hora_creacion FROM doctos_cm WHERE tipo_docto = :tipo "
    "and folio = :folio";

}  // namespace

// Expects a query that gives id, status and creation time, in that order, with parameters :tipo
// and :folio. Cancelado and FechaC are reset first, so a document that is not found leaves no
// values from an earlier call.
int TDocumentos::ID_doctoPorTipo(const char* sql, const std::string& tipo, const std::string& folio,
                                 bool& Cancelado, Timestamp& FechaC) {
    Cancelado = false;
    FechaC = {};
    const auto f = fila(sql, {{"tipo", v(tipo)}, {"folio", v(folioGuardado(folio))}});
    if (!f) return -1;
    Cancelado = comoTexto((*f)[1]) == "C";
    FechaC = comoFecha((*f)[2]);
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

// Cancellation here is the status "C", unlike the receivables, payables and inventory searches,
// which read an 'S' in the column cancelado.
int TDocumentos::ID_doctoPV(const std::string& tipo, const std::string& folio, bool& Cancelado,
                            Timestamp& FechaC) {
    return ID_doctoPorTipo(kDoctoPV, tipo, folio, Cancelado, FechaC);
}

int TDocumentos::ID_doctoCM(const std::string& tipo, const std::string& folio, bool& Cancelado,
                            Timestamp& FechaC) {
    return ID_doctoPorTipo(kDoctoCM, tipo, folio, Cancelado, FechaC);
}

// Besides its outputs it leaves the id of the concept in eng_.iConcepto. That happens when the
// document is found; otherwise the engine keeps the previous concept.
int TDocumentos::ID_doctoCC(const std::string& concepto, const std::string& folio, bool& Cancelado,
                            bool& Timbrado, Timestamp& FechaC) {
    Cancelado = Timbrado = false;
    FechaC = {};
    const auto f = fila(
        "SELECT d.docto_cc_id, d.cancelado, d.cfdi_certificado, d.fecha_hora_creacion, "
        "c.concepto_cc_id FROM doctos_cc d JOIN conceptos_cc c ON "
        "c.concepto_cc_id=d.concepto_cc_id WHERE c.nombre = :concepto and d.folio = :folio",
        {{"concepto", v(concepto)}, {"folio", v(folioGuardado(folio))}});
    if (!f) return -1;
    Cancelado = comoTexto((*f)[1]) == "S";
    Timbrado = comoTexto((*f)[2]) == "S";
    FechaC = comoFecha((*f)[3]);
    eng_.iConcepto = comoId((*f)[4]);
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

// An unknown concept throws, while a missing document gives -1. Tipo receives the internal code of
// the concept, or "*" when it has none, and is set even if the document does not exist.
int TDocumentos::ID_doctoIN(const std::string& concepto, const std::string& folio,
                            std::string& Tipo, bool& Cancelado, Timestamp& FechaC) {
    Cancelado = false;
    FechaC = {};
    const auto c = fila("SELECT concepto_in_id, id_interno FROM conceptos_in WHERE nombre = :n",
                        {{"n", v(concepto)}});
    if (!c)
        throw std::runtime_error("  <> No existe el concepto de inventarios: [" + concepto + "]");
    Tipo = comoTexto((*c)[1]);
    if (Tipo.empty()) Tipo = "*";
    const auto f = fila(
        "SELECT docto_in_id, cancelado, fecha_hora_creacion FROM doctos_in WHERE concepto_in_id = "
        ":con and folio = :folio",
        {{"con", (*c)[0]}, {"folio", v(folioGuardado(folio))}});
    if (!f) return -1;
    Cancelado = comoTexto((*f)[1]) == "S";
    FechaC = comoFecha((*f)[2]);
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

// Supplier and concept are part of the key, together with the folio. If either name is unknown the
// answer is -1, the same as for a document that does not exist.
int TDocumentos::ID_doctoCP(const std::string& prov, const std::string& concepto,
                            const std::string& folio, bool& Cancelado, Timestamp& FechaC) {
    Cancelado = false;
    FechaC = {};
    const int p = idDe("SELECT proveedor_id FROM proveedores WHERE nombre = :n", {{"n", v(prov)}});
    const int c =
        idDe("SELECT concepto_cp_id FROM conceptos_cp WHERE nombre = :n", {{"n", v(concepto)}});
    if (p < 0 || c < 0) return -1;
    const auto f = fila(
        "SELECT docto_cp_id, cancelado, fecha_hora_creacion FROM doctos_cp WHERE proveedor_id = "
        ":p and concepto_cp_id = :c and folio = :folio",
        {{"p", v(p)}, {"c", v(c)}, {"folio", v(folioGuardado(folio))}});
    if (!f) return -1;
    Cancelado = comoTexto((*f)[1]) == "S";
    FechaC = comoFecha((*f)[2]);
    const int id = comoId((*f)[0]);
    return id > 0 ? id : -1;
}

// The name is loaded into the replica's data before the cache is consulted, so it is in place for
// a request of the client whichever way the call ends.
int TDocumentos::ID_clienteID(const std::string& nombre) {
    r_.meta().limpiaDato();
    r_.meta().agregaDato(Value(nombre));
    if (auto it = clientes_.find(nombre); it != clientes_.end()) return it->second;
    const int id = idDe("SELECT cliente_id FROM clientes WHERE nombre = :n", {{"n", v(nombre)}});
    // Failed searches are not remembered, so a client that arrives later is found on the next
    // call.
    if (id > 0) clientes_[nombre] = id;
    return id;
}

// --- removing documents ---

void TDocumentos::preparaImpCC() {
    using memtable::FieldType;
    // The field names repeat the column names of the two queries in EliminaCC, since copiaFilas
    // pairs them by name. A field renamed on one side alone would stay without data and raise no
    // error.
    mImpCC.clearFields();
    for (const char* c : {"IMPTE_DOCTO_CC_ID", "DOCTO_CC_ID", "DOCTO_CC_ACR_ID"})
        mImpCC.addField(c, FieldType::Integer);
    mImpCC.addField("FECHA", FieldType::Date);
    for (const char* c : {"CANCELADO", "APLICADO", "ESTATUS", "TIPO_IMPTE"})
        mImpCC.addField(c, FieldType::String, 1);
    for (const char* c : {"IMPORTE", "IMPUESTO", "IVA_RETENIDO", "ISR_RETENIDO", "DSCTO_PPAG"})
        mImpCC.addField(c, FieldType::Decimal, 15, 2);
    mImpCC.addField("PCTJE_COMIS_COB", FieldType::Float);
    mImpCC.open();
    mImpCCImp.clearFields();
    for (const char* c : {"IMPTE_DOCTO_CC_IMPTO_ID", "IMPTE_DOCTO_CC_ID", "IMPUESTO_ID"})
        mImpCCImp.addField(c, FieldType::Integer);
    for (const char* c : {"IMPORTE", "IMPUESTO"}) mImpCCImp.addField(c, FieldType::Decimal, 15, 2);
    mImpCCImp.addField("PCTJE_IMPUESTO", FieldType::Float);
    mImpCCImp.open();
}

namespace {

// Copies a query's rows into a memory table column by column by name.
void copiaFilas(fb::Statement& q, memtable::MemTable& destino) {
    // Rows are added to what the table already holds; emptying it is up to the caller. Null
    // columns and columns without a field of the same name are skipped.
    while (q.fetch()) {
        destino.append();
        for (size_t i = 0; i < q.columnCount(); ++i) {
            const auto& col = q.column(i);
            const int k = destino.fieldIndex(col.name);
            if (k < 0 || q.columnIsNull(i)) continue;
            Value x = q.columnValue(i);
            // A percentage may arrive as a Decimal while its field is Float, so it is converted
            // before being stored.
            if (destino.fieldDefs()[k].type == memtable::FieldType::Float) {
                if (const auto* d = std::get_if<Decimal>(&x)) x = d->toDouble();
            }
            destino.setValue(k, std::move(x));
        }
        destino.post();
    }
}

}  // namespace

// Removes the amounts of a receivables document and, with Completo, the document itself. With
// copiarCreditos the amounts that other documents apply to it are first kept in mImpCC and
// mImpCCImp, replacing an earlier copy. True lets the caller go on; false means that the document
// stays. The error paths roll back the whole update transaction, including work done before this
// call.
bool TDocumentos::EliminaCC(int ID, bool Completo, bool copiarCreditos) {
    eng_.TStart();
    std::string sp;
    try {
        if (copiarCreditos) {
            mImpCC.emptyTable();
            mImpCCImp.emptyTable();
            // The second condition leaves out the document's own amounts: what is copied are the
            // rows by which other documents are applied to it.
            fb::Statement& q = consulta(
                                   "SELECT impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, fecha, "
                                   "cancelado, aplicado, estatus, tipo_impte, importe, impuesto, "
                                   "iva_retenido, isr_retenido, dscto_ppag, pctje_comis_cob FROM "
                                   "importes_doctos_cc WHERE docto_cc_acr_id = :id and docto_cc_id "
                                   "<> :id")
                                   .q();
            q.close();
            q.set("id", v(ID));
            q.execute();
            copiaFilas(q, mImpCC);
            q.close();
            // The taxes of those same amounts. They are reached through importes_doctos_cc, so
            // both copies have to be made before the deletions below.
            fb::Statement& qi =
                consulta(
                    "SELECT t.impte_docto_cc_impto_id, t.impte_docto_cc_id, t.impuesto_id, "
                    "t.importe, t.impuesto, t.pctje_impuesto FROM importes_doctos_cc_imptos t JOIN "
                    "importes_doctos_cc i ON i.impte_docto_cc_id=t.impte_docto_cc_id WHERE "
                    "i.docto_cc_acr_id = :id and i.docto_cc_id <> :id")
                    .q();
            qi.close();
            qi.set("id", v(ID));
            qi.execute();
            copiaFilas(qi, mImpCCImp);
            qi.close();
        }
        ejecuta("DELETE FROM importes_doctos_cc WHERE docto_cc_id = :id", {{"id", v(ID)}});
        if (!mImpCC.isEmpty())
            ejecuta("DELETE FROM importes_doctos_cc WHERE docto_cc_acr_id = :id", {{"id", v(ID)}});
        // The counter keeps two names of this object apart even if the random part repeats. With
        // 4821 drawn and the counter at 3 the name is "CC4821_3".
        sp = "CC" + std::to_string(std::random_device{}() % 10000) + "_" +
             std::to_string(++consecutivoSP_);
        eng_.TSavePoint(sp);
        if (Completo) {
            // The procedure does its work while its rows are fetched, so it is read to the end
            // through filas even though the result is not used. It comes before the deletion of
            // the document.
            filas("select eliminados from exp_elimina_cc(:id)", {{"id", v(ID)}});
            ejecuta("delete from doctos_cc where docto_cc_id=:id", {{"id", v(ID)}});
        }
        eng_.TReleaseSavePoint(sp);
        return true;
    } catch (const fb::Error& e) {
        eng_.TRollback();
        // Something else in the database refers to the document, so it is kept and the caller is
        // told to leave it as it is.
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng_.Log(" <> No se reemplaza porque tiene referencias a otros datos en CxC");
            eng_.Log(" <> Se ignoran los cambios");
            return false;
        }
        // An exception raised by the database's own rules is logged, sent on when there is a
        // transport, and answered with true so that the caller continues.
        if (e.kind() == fb::ErrorKind::UserException) {
            const std::string texto = helpers::TextoErrorFirebird(e.message());
            eng_.Log("  " + texto);
            eng_.Log("  Se ignora");
            if (auto* t = eng_.transporte()) t->enviaError(texto);
            return true;
        }
        // Other database errors, a lock conflict for instance, go up to the caller after the
        // rollback; errors that do not come from the database are reported below and give false.
        throw;
    } catch (const std::exception& e) {
        eng_.TRollback();
        eng_.ErrorLog("(E)Error al eliminar CxC: " + std::string(e.what()));
        return false;
    }
}

bool TDocumentos::EliminaCP(int ID, bool todo) {
    eng_.TStart();
    try {
        // Counts the amounts of type 'R' applied to the document that are not cancelled. One is
        // enough to keep it.
        const auto n = fila(
            "select count(*) from importes_doctos_cp where docto_cp_acr_id=:id and tipo_impte='R' "
            "and cancelado<>'S'",
            {{"id", v(ID)}});
        if (n && comoId((*n)[0]) > 0) {
            // The caller's pending changes are dropped as well, so a refused replacement leaves
            // nothing half done.
            eng_.TRollback();
            eng_.Log(" <> No se reemplaza porque tiene créditos aplicados en CxP");
            eng_.Log(" <> Se ignoran los cambios");
            return false;
        }
        ejecuta("DELETE FROM importes_doctos_cp WHERE docto_cp_id = :id", {{"id", v(ID)}});
        if (todo) ejecuta("DELETE FROM doctos_cp WHERE docto_cp_id = :id", {{"id", v(ID)}});
        return true;
    } catch (const fb::Error& e) {
        eng_.TRollback();
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng_.Log(" <> No se reemplaza porque tiene referencias a otros datos en CxP");
            eng_.Log(" <> Se ignoran los cambios");
            return false;
        }
        throw;
    }
}

// The nature may be passed when it is known; empty text makes the method read it from the
// document. For an exit, nature "S", the stock rows of the pieces it moved are removed too.
bool TDocumentos::EliminaIN(int ID, std::string naturaleza) {
    try {
        ejecuta("UPDATE doctos_in SET sistema_origen='IN' WHERE docto_in_id = :id",
                {{"id", v(ID)}});
        if (naturaleza.empty()) {
            const auto f = fila("SELECT naturaleza_concepto FROM doctos_in WHERE docto_in_id = :id",
                                {{"id", v(ID)}});
            if (f) naturaleza = comoTexto((*f)[0]);
        }
        if (naturaleza == "S") {
            // The rows are reached through the document's lines, so they must be found and deleted
            // while the document still exists. The search is limited to articles of type 'S' and
            // to the warehouse of each line.
            const auto ex = filas(
                "SELECT DISTINCT e.exis_discreto_id FROM doctos_in_det d JOIN "
                "desglose_en_discretos g ON g.docto_in_det_id=d.docto_in_det_id JOIN "
                "articulos_discretos a ON a.art_discreto_id=g.art_discreto_id and a.tipo='S' JOIN "
                "exis_discretos e ON e.art_discreto_id=a.art_discreto_id and "
                "e.almacen_id=d.almacen_id WHERE d.docto_in_id = :id",
                {{"id", v(ID)}});
            for (const auto& f : ex)
                ejecuta("DELETE FROM exis_discretos WHERE exis_discreto_id = :exi_dis_id",
                        {{"exi_dis_id", f[0]}});
        }
        ejecuta("DELETE FROM doctos_in WHERE docto_in_id = :id", {{"id", v(ID)}});
        return true;
    } catch (const fb::Error& e) {
        eng_.TRollback();
        // As in the other removals, a reference from other data keeps the document and gives
        // false; the remaining database errors are thrown again.
        if (e.kind() == fb::ErrorKind::ForeignKeyViolation) {
            eng_.Log(" <> No se reemplaza porque tiene referencias a otros datos en Inventarios");
            eng_.Log(" <> Se ignoran los cambios");
            return false;
        }
        throw;
    }
}

// Removes the receivables document with this internal concept and folio, together with its
// automatic payments. An unknown concept or no document counts as done and gives true.
bool TDocumentos::elimina_docto_cc_interno(const std::string& id_interno,
                                           const std::string& folio) {
    const int con = idDe("SELECT concepto_cc_id FROM conceptos_cc WHERE id_interno = :id_interno",
                         {{"id_interno", v(id_interno)}});
    if (con < 0) return true;
    const std::string f9 = folioGuardado(folio);
    // The automatic payments applied to the document (created with it, within
    // about nine seconds), then the document itself.
    auto docs = filas(
        "SELECT DISTINCT r.docto_cc_id, r.naturaleza_concepto FROM doctos_cc d JOIN "
        "importes_doctos_cc i ON i.docto_cc_acr_id=d.docto_cc_id and i.tipo_impte<>'C' JOIN "
        "doctos_cc r ON r.docto_cc_id=i.docto_cc_id and r.docto_cc_id<>d.docto_cc_id JOIN "
        "conceptos_cc k ON k.concepto_cc_id=r.concepto_cc_id and k.id_interno='P' WHERE "
        "d.concepto_cc_id = :con_id and d.folio = :folio and r.sistema_origen<>'CC' and "
        "abs(datediff(millisecond from d.fecha_hora_creacion to r.fecha_hora_creacion)) <= 9000",
        {{"con_id", v(con)}, {"folio", v(f9)}});
    const auto propio = filas(
        "SELECT docto_cc_id, naturaleza_concepto FROM doctos_cc WHERE concepto_cc_id = :con_id and "
        "folio = :folio",
        {{"con_id", v(con)}, {"folio", v(f9)}});
    // The document goes last, after the payments whose amounts refer to it.
    docs.insert(docs.end(), propio.begin(), propio.end());
    bool res = true;
    for (const auto& d : docs) {
        const int id = comoId(d[0]);
        if (id <= 0) continue;
        // Credits are copied for documents of nature "C" alone. On a refusal the loop stops;
        // EliminaCC has rolled back by then, so the removals made before it in this loop are
        // undone too.
        res = EliminaCC(id, true, comoTexto(d[1]) == "C");
        if (!res) break;
    }
    return res;
}

// The payables counterpart, where the supplier is also part of the key. With an unknown concept or
// supplier, or no such document, there is nothing to remove and the answer is true.
bool TDocumentos::elimina_docto_cp_interno(const std::string& id_interno,
                                           const std::string& proveedor, const std::string& folio) {
    const int con = idDe("SELECT concepto_cp_id FROM conceptos_cp WHERE id_interno = :id_interno",
                         {{"id_interno", v(id_interno)}});
    const int prov =
        idDe("SELECT proveedor_id FROM proveedores WHERE nombre = :n", {{"n", v(proveedor)}});
    if (con < 0 || prov < 0) return true;
    const int id = idDe(
        "SELECT docto_cp_id FROM doctos_cp WHERE concepto_cp_id = :con_id and proveedor_id = "
        ":prov_id and folio = :folio",
        {{"con_id", v(con)}, {"prov_id", v(prov)}, {"folio", v(folioGuardado(folio))}});
    return id > 0 ? EliminaCP(id, true) : true;
}

// The nature read here is passed on, which saves EliminaIN a query. A missing concept or document
// gives true.
bool TDocumentos::elimina_docto_in_interno(const std::string& id_interno,
                                           const std::string& folio) {
    const int con = idDe("SELECT concepto_in_id FROM conceptos_in WHERE id_interno = :id_interno",
                         {{"id_interno", v(id_interno)}});
    if (con < 0) return true;
    const auto f = fila(
        "SELECT docto_in_id, naturaleza_concepto FROM doctos_in WHERE concepto_in_id = :con_id and "
        "folio = :folio",
        {{"con_id", v(con)}, {"folio", v(folioGuardado(folio))}});
    if (!f || comoId((*f)[0]) <= 0) return true;
    return EliminaIN(comoId((*f)[0]), comoTexto((*f)[1]));
}

// Clears what was generated from a sale so that it can be cancelled. Point-of-sale documents look
// for their receivables by internal concept and folio; the others first check for a payment. False
// stops the cancellation.
bool TDocumentos::EliminaDocsLigasVentas(int ID, const std::string& Sistema,
                                         const std::string& folio, const std::string& idIN,
                                         const std::string& idCC) {
    // A derived receivables document that other local data refers to stays;
    // that is reported and the rest goes on, so the cancellation itself is
    // not held back for good.
    bool ccRetenido = false;
    // 1. A payment applied to the receivables document of the sale.
    if (Sistema != "PV") {
        const auto pago = fila(
            "SELECT c.docto_cc_id, c.folio FROM doctos_entre_sis d JOIN importes_doctos_cc i ON "
            "i.docto_cc_acr_id=d.docto_dest_id and i.tipo_impte='R' JOIN doctos_cc c ON "
            "c.docto_cc_id=i.docto_cc_id and c.cancelado<>'S' WHERE clave_sis_fte = :sis and "
            "docto_fte_id = :id",
            {{"sis", v(Sistema)}, {"id", v(ID)}});
        if (pago && !comoTexto((*pago)[1]).empty()) {
            const std::string f = comoTexto((*pago)[1]);
            // A folio without lower-case letters marks a payment that blocks the change:
            // "A00000012" stops here, and so does one made of digits alone. "a00000012" contains a
            // lower-case letter, so that payment is removed and the work goes on.
            if (f == mayusculas(f)) {
                eng_.ErrorLog(" <> Tiene créditos aplicados en CxC, no se modificará.");
                eng_.Log("");
                return false;
            }
            // With its applications and links, as any receivables removal.
            if (!EliminaCC(comoId((*pago)[0]), true, false)) return false;
        }
    } else if (!elimina_docto_cc_interno(idCC, folio)) {
        ccRetenido = true;
    }
    // 2. Every document generated from it.
    const auto ligas = filas(
        "SELECT clave_sis_dest, docto_dest_id FROM doctos_entre_sis WHERE clave_sis_fte = :sis and "
        "docto_fte_id = :id",
        {{"sis", v(Sistema)}, {"id", v(ID)}});
    for (const auto& l : ligas) {
        const int dest = comoId(l[1]);
        if (comoTexto(l[0]) == "CC") {
            // Once a receivables document has been held back, the remaining links to receivables
            // are skipped, while those to inventory are still processed.
            if (ccRetenido) continue;
            if (!EliminaCC(dest, true, false)) {
                ccRetenido = true;
                continue;
            }
            if (ejecuta("DELETE FROM doctos_cc WHERE docto_cc_id = :id", {{"id", v(dest)}}) == 0 &&
                !idCC.empty())
                if (!elimina_docto_cc_interno(idCC, folio)) ccRetenido = true;
        } else {
            // Zero rows means that the link points to a document that is no longer there. It is
            // then looked for by internal concept and folio, provided the caller gave a concept.
            if (ejecuta("DELETE FROM doctos_in WHERE docto_in_id = :id", {{"id", v(dest)}}) == 0 &&
                !idIN.empty())
                if (!elimina_docto_in_interno(idIN, folio)) return false;
        }
    }
    // Reported once at the end, however many receivables documents were kept.
    if (ccRetenido)
        eng_.ErrorLog("  <> Se conserva el documento de CxC generado por [" + folio +
                      "]: tiene referencias a otros datos");
    return true;
}

// --- links ---

void TDocumentos::Guarda_DOCTOS_ENTRE_SIS(int idDest, int idFuente, const std::string& cveDest,
                                          const std::string& cveFte, const std::string& Tipo) {
    // Old links are cleared from the side of the source and from that of the destination before
    // the new one is written, so saving the same pair twice leaves a single row.
    ejecuta("DELETE FROM doctos_entre_sis WHERE docto_fte_id = :fte and clave_sis_dest = :cve_dest",
            {{"fte", v(idFuente)}, {"cve_dest", v(cveDest)}});
    ejecuta("DELETE FROM doctos_entre_sis WHERE docto_dest_id = :dest and clave_sis_fte = :cve_fte",
            {{"dest", v(idDest)}, {"cve_fte", v(cveFte)}});
    ejecuta(
        "INSERT INTO doctos_entre_sis (docto_dest_id, clave_sis_dest, clave_sis_fte, "
        "docto_fte_id, tipo_docto) VALUES (:dest, :cve_dest, :cve_fte, :fte, :tipo)",
        {{"dest", v(idDest)},
         {"cve_dest", v(cveDest)},
         {"cve_fte", v(cveFte)},
         {"fte", v(idFuente)},
         {"tipo", v(Tipo)}});
}

// Each row gives the source system in field 0, its document type in 1 and the kind of link in 3.
// The source is searched with the folio of the document itself. Rows of another system, or whose
// source does not exist in this database, are passed over.
void TDocumentos::Procesa_LIGAS_ENTRE_SIS(int ID, const std::string& Folio,
                                          memtable::MemTable& mLigas, const std::string& sistema) {
    if (!mLigas.isOpen() || mLigas.fieldCount() < 4) return;
    for (mLigas.first(); !mLigas.eof(); mLigas.next()) {
        const std::string sis = mLigas.field(0).asString();
        const std::string tipo = mLigas.field(1).asString();
        const std::string tipoLiga = mLigas.field(3).asString();
        bool cancelado = false;
        Timestamp fecha;
        std::string estatus;
        int fuente = -1;
        if (sis == "PV")
            fuente = ID_doctoPV(tipo, Folio, cancelado, fecha);
        else if (sis == "VE")
            fuente = ID_doctoVE(tipo, Folio, estatus, fecha);
        else if (sis == "CM")
            fuente = ID_doctoCM(tipo, Folio, cancelado, fecha);
        else
            continue;
        if (fuente > 0) Guarda_DOCTOS_ENTRE_SIS(ID, fuente, sistema, sis, tipoLiga);
    }
}

// Used from the side of the sale: id is the sale, and its receivables document is found by folio,
// origin system and internal concept 'D' or 'p'. When there is none yet no link is written;
// LigaCC_PVVE covers the opposite direction for the point of sale.
void TDocumentos::LigaPVVE_CC(int id, const std::string& folio, const std::string& sistema) {
    const int cc = idDe(
        "SELECT first 1 d.docto_cc_id FROM doctos_cc d JOIN conceptos_cc c ON "
        "c.concepto_cc_id=d.concepto_cc_id WHERE d.folio = :folio and c.id_interno in ('D', 'p') "
        "and d.sistema_origen = :sis",
        {{"folio", v(folioGuardado(folio))}, {"sis", v(sistema)}});
    if (cc < 0) return;
    // Without a MATCHING clause Firebird compares by primary key, so repeating the link updates
    // its row and does not add a second one.
    ejecuta(
        "UPDATE or INSERT INTO doctos_entre_sis (docto_dest_id, clave_sis_dest, clave_sis_fte, "
        "docto_fte_id, tipo_docto) VALUES (:dest, 'CC', :sis, :fte, 'R')",
        {{"dest", v(cc)}, {"sis", v(sistema)}, {"fte", v(id)}});
}

// Used from the side of receivables: id is the destination and the source is a point-of-sale
// document of type 'P' with the same folio. Other systems are left alone.
void TDocumentos::LigaCC_PVVE(int id, const std::string& folio, const std::string& sistema) {
    if (sistema != "PV") return;
    const int pv =
        idDe("SELECT docto_pv_id FROM doctos_pv WHERE tipo_docto = 'P' and folio = :folio",
             {{"folio", v(folioGuardado(folio))}});
    if (pv < 0) return;
    ejecuta(
        "UPDATE or INSERT INTO doctos_entre_sis (docto_dest_id, clave_sis_dest, clave_sis_fte, "
        "docto_fte_id, tipo_docto) VALUES (:dest, 'CC', 'PV', :fte, 'R')",
        {{"dest", v(id)}, {"fte", v(pv)}});
}

// --- fiscal data ---

namespace {

// Looks the CFDI up by uuid, asking the server for it when missing.
int cfdiPorUuid(TDocumentos& d, int iSucursal, const std::string& uuid) {
    const std::string sql = "SELECT cfdi_id FROM repositorio_cfdi WHERE uuid = :UID";
    int id = d.idDe(sql, {{"UID", Value(uuid)}});
    if (id > 0) return id;
    // The request takes its key from the replica's data list, so the list is emptied and the uuid
    // put in. A caller that had its own values there must load them again.
    d.replica().meta().limpiaDato();
    d.replica().meta().agregaDato(Value(uuid));
    int pedido = -1;
    d.replica().SolicitaDatos(pedido, -1, iSucursal, "REPOSITORIO_CFDI", "  ", nullptr);
    // The request does not hand back the id, so the table is searched a second time; -1 means that
    // the CFDI could not be obtained.
    return d.idDe(sql, {{"UID", Value(uuid)}});
}

// An index of -1, that is, a column that did not arrive, gives a null, so it can go straight into
// a parameter.
Value valorCol(memtable::MemTable& t, int i) {
    if (i < 0 || i >= t.fieldCount()) return {};
    return t.value(i);
}

}  // namespace

// Keeps one received XML per system and document: a second call for the same pair updates the row.
// The link to the CFDI is written when the database has REPOSITORIO_CFDI and the data brings a
// UUID column.
void TDocumentos::Guarda_CFD_RECIBIDOS(int doctoID, const std::string& sistema,
                                       memtable::MemTable& mXML) {
    if (!mXML.isOpen() || mXML.isEmpty()) return;
    const std::string xml = textoCampo(mXML, "XML");
    const bool conUuid = mXML.hasField("UUID");
    std::string uuid = conUuid ? textoCampo(mXML, "UUID") : std::string();
    if (uuid.empty()) {
        // When the UUID column brings nothing, the value is cut from the XML: the 36 characters
        // after the first UUID=" mark, which is the length of a uuid with its hyphens.
        const std::string marca = "UUID=\"";
        const auto p = xml.find(marca);
        if (p != std::string::npos) uuid = xml.substr(p + marca.size(), 36);
    }
    const bool repositorio = eng_.ExisteTabla("REPOSITORIO_CFDI");
    Value cfdi;
    if (repositorio && conUuid && !uuid.empty()) {
        const int id = cfdiPorUuid(*this, eng_.iSucursalMsp, uuid);
        // A CFDI that could not be found leaves the value null, and the XML is stored without the
        // link.
        if (id > 0) cfdi = v(id);
    }
    // Gives the id of the row already stored, or -1 for a new one, the same -1 that the other
    // inserts of this file pass. MATCHING decides between update and insert by system and
    // document, not by this id.
    int existente = idDe(
        "SELECT cfd_recibido_id FROM cfd_recibidos WHERE clave_sistema = :sis and docto_id = :id",
        {{"sis", v(sistema)}, {"id", v(doctoID)}});
    Parametros p = {{"cid", v(existente)},
                    {"sis", v(sistema)},
                    {"id", v(doctoID)},
                    {"fecha", mXML.hasField("FECHA") ? mXML.value("FECHA") : Value{}},
                    {"xml", v(xml)}};
    if (repositorio && conUuid) {
        p.emplace_back("cfdi", cfdi);
        ejecuta(
            "UPDATE or INSERT INTO cfd_recibidos (cfd_recibido_id, clave_sistema, docto_id, fecha, "
            "xml, cfdi_id) VALUES (:cid, :sis, :id, :fecha, :xml, :cfdi) MATCHING "
            "(clave_sistema, docto_id)",
            p);
    } else {
        ejecuta(
            "UPDATE or INSERT INTO cfd_recibidos (cfd_recibido_id, clave_sistema, docto_id, fecha, "
            "xml) VALUES (:cid, :sis, :id, :fecha, :xml) MATCHING (clave_sistema, docto_id)",
            p);
    }
}

// Field 0 groups the rows: the first row of a group stores the use of the folio and the following
// ones can just add cancellations. Rows in the order A, A, B give two uses and up to three
// cancellations. Rows of one group must come together. False means that the fiscal data could not
// be stored; no rollback is done here.
bool TDocumentos::guarda_USOS_FOLIOS_FISCALES(int iSucursal, const std::string& sistema,
                                              int docto_id, memtable::MemTable& DD) {
    // Fields up to number 9 are read without further tests, so fewer than ten columns count as
    // nothing to store.
    if (!DD.isOpen() || DD.isEmpty() || DD.fieldCount() < 10) return true;
    bool borrado = false;
    std::string grupoAnterior;
    bool primero = true;
    Value usoId;
    for (DD.first(); !DD.eof(); DD.next()) {
        const std::string grupo = DD.field(0).asString();
        const std::string uuid = DD.field(9).asString();
        // The flag is needed because the first group may be empty text, which would equal the
        // initial grupoAnterior and be taken as a continuation.
        if (primero || grupo != grupoAnterior) {
            primero = false;
            grupoAnterior = grupo;
            eng_.Log("  CFDI [" + uuid + "]");
            const std::string serie = DD.field(1).asString();
            const std::string sqlSerie =
                "SELECT folios_fiscales_id FROM folios_fiscales WHERE serie = :serie";
            int folios = idDe(sqlSerie, {{"serie", v(serie)}});
            if (folios < 0) {
                r_.meta().limpiaDato();
                // Fields 1 to 3 identify the series for the server; field 1, the serie, is what
                // the local search uses before and after the request.
                for (int c = 1; c <= 3; ++c) r_.meta().agregaDato(DD.value(c));
                int pedido = -1;
                r_.SolicitaDatos(pedido, -1, iSucursal, "FOLIOS_FISCALES", "  ", nullptr);
                folios = idDe(sqlSerie, {{"serie", v(serie)}});
            }
            if (folios < 0) {
                eng_.ErrorLog("  <> No fue posible encontrar el folio fiscal del XML, serie: [" +
                              serie + "]");
                return false;
            }
            Value cfdi;
            // A row without a uuid is accepted and stored with a null CFDI; one with a uuid must
            // have its CFDI in the database or obtain it.
            if (!recorta(uuid).empty()) {
                const int id = cfdiPorUuid(*this, iSucursal, uuid);
                if (id < 0) {
                    eng_.ErrorLog("  <> (1) No fue posible encontrar el REPOSITORIO_CDFI [" + uuid +
                                  "]");
                    return false;
                }
                cfdi = v(id);
            }
            // The old rows go once per call, after the first series and CFDI are known to exist,
            // so a failure up to that point leaves them in place. Deleting again for the second
            // group would erase the first.
            if (!borrado) {
                ejecuta("DELETE FROM usos_folios_fiscales WHERE sistema=:sis and docto_id = :id",
                        {{"sis", v(sistema)}, {"id", v(docto_id)}});
                borrado = true;
            }
            try {
                // The row goes in with -1 and RETURNING gives the id it received, which the
                // cancellations below need.
                const auto f = fila(
                    "INSERT INTO usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, "
                    "fecha, sistema, docto_id, xml, prov_cert, fecha_hora_timbrado, uuid, cfdi_id) "
                    "VALUES (-1, :ff, :folio, :fecha, :sis, :id, :xml, :prov, :timbrado, :uuid, "
                    ":cfdi) RETURNING uso_folio_id",
                    {{"ff", v(folios)},
                     {"folio", DD.value(4)},
                     {"fecha", DD.value(5)},
                     {"sis", v(sistema)},
                     {"id", v(docto_id)},
                     {"xml", DD.value(6)},
                     {"prov", DD.value(7)},
                     {"timbrado", DD.value(8)},
                     {"uuid", DD.value(9)},
                     {"cfdi", cfdi}});
                if (f) usoId = (*f)[0];
            } catch (const fb::Error& e) {
                if (e.kind() != fb::ErrorKind::UserException) continue;
                // The duplicate is recognised by the exception's name inside the message, because
                // its kind is shared by the other exceptions raised by the database.
                if (e.message().find("EX_LLAVE_DUPLICADA") != std::string::npos)
                    eng_.ErrorLog(
                        "<> Ya existe otro documento fiscal con el mismo folio" + kCrLf +
                        "   No se deben repetir los documentos fiscales de Ventas y Punto de "
                        "Venta");
                else
                    eng_.ErrorLog(e.message());
                return false;
            }
        }
        // Fields 10 to 13 hold the cancellation, so more than 13 columns are required. A null date
        // in field 10 means that the use has not been cancelled.
        if (DD.fieldCount() > 13 && !DD.field(10).isNull() && !isNull(usoId)) {
            ejecuta(
                "INSERT INTO usos_folios_fiscales_cancelados (uso_folio_id, fecha_cancelacion, "
                "prov_cancelacion, fecha_hora_cancelacion_cfdi, xml_acuse) VALUES (:uso, :f, :p, "
                ":fh, :x)",
                {{"uso", usoId},
                 {"f", DD.value(10)},
                 {"p", DD.value(11)},
                 {"fh", DD.value(12)},
                 {"x", DD.value(13)}});
        }
    }
    return true;
}

// Stores the relation between a document and the CFDI that replace or are replaced. Field 0
// chooses where: 1 goes to datos_adicionales and 2 to the repository row of the document's own
// CFDI. Field 1 is the uuid, and rows without one are skipped.
bool TDocumentos::guardaXMLSustituto(int iSucursal, const std::string& sistema, int docto_id,
                                     memtable::MemTable& DD) {
    if (!DD.isOpen() || DD.isEmpty() || DD.fieldCount() < 4) return true;
    bool borrado = false;
    std::optional<int> propio;
    for (DD.first(); !DD.eof(); DD.next()) {
        const std::string uuid = DD.field(1).asString();
        if (recorta(uuid).empty()) continue;
        const int cfdi = cfdiPorUuid(*this, iSucursal, uuid);
        // A CFDI that cannot be obtained stops the work with false; rows already written in this
        // call stay in the transaction for the caller to decide.
        if (cfdi < 0) {
            eng_.ErrorLog("  <> (2) No fue posible encontrar el REPOSITORIO_CDFI [" + uuid + "]");
            return false;
        }
        const int tipo = comoId(DD.value(0));
        if (tipo == 1) {
            // The deletion happens with the first row of this type alone. With two such rows, the
            // first clears the old data and both are inserted; deleting each time would leave just
            // the last.
            if (!borrado) {
                ejecuta(
                    "DELETE FROM datos_adicionales WHERE nom_tabla = :nom_tb and elem_id = :ele_id "
                    "and tipo_reg = :tp_reg",
                    {{"nom_tb", v(sistema)}, {"ele_id", v(docto_id)}, {"tp_reg", DD.value(3)}});
                borrado = true;
            }
            ejecuta(
                "INSERT INTO datos_adicionales (datos_adicionales_id, nom_tabla, elem_id, "
                "tipo_reg, clave) VALUES (-1, :nom_tb, :ele_id, :tp_reg, :clave)",
                {{"nom_tb", v(sistema)},
                 {"ele_id", v(docto_id)},
                 {"tp_reg", DD.value(3)},
                 {"clave", v(std::to_string(cfdi))}});
        } else if (tipo == 2 && eng_.ExisteCampo("REPOSITORIO_CFDI", "CFDI_SUSTITUTO_ID")) {
            // The optional tells "not searched yet" apart from the -1 of a document without a
            // CFDI, so the search runs once however many rows there are.
            if (!propio) {
                // The table of folios knows the system by two letters, so the end of the name is
                // taken: "DOCTOS_VE" gives "VE".
                const std::string sis =
                    sistema.size() >= 2 ? sistema.substr(sistema.size() - 2) : sistema;
                propio = idDe(
                    "SELECT r.cfdi_id FROM USOS_FOLIOS_FISCALES u JOIN repositorio_cfdi r ON "
                    "r.cfdi_id=u.cfdi_id WHERE DOCTO_ID = :id  AND SISTEMA = :sis",
                    {{"id", v(docto_id)}, {"sis", v(sis)}});
            }
            ejecuta(
                "UPDATE repositorio_cfdi SET cfdi_sustituto_id = :cfd_sus_id, es_sustituto = "
                ":es_sus WHERE cfdi_id = :cfd_id",
                {{"cfd_sus_id", v(cfdi)}, {"es_sus", DD.value(2)}, {"cfd_id", v(*propio)}});
        }
    }
    return true;
}

// --- payment forms ---

ColumnasFormaCobro TDocumentos::PreparaFormasCobroDoctos(memtable::MemTable& M) {
    // Resolves the positions once for GuardaFormasCobroDoctos. REFERENCIA is looked up when this
    // database has that column, because a position of 0 or more makes the insert name it.
    // FORMA_COBRO_ID_1 carries the name of the payment form, not an id.
    ColumnasFormaCobro c;
    if (eng_.ExisteCampo("FORMAS_COBRO_DOCTOS", "REFERENCIA"))
        c.referencia = M.fieldIndex("REFERENCIA");
    c.formaCobro = M.fieldIndex("FORMA_COBRO_ID_1");
    c.numCta = M.fieldIndex("NUM_CTA_PAGO");
    c.claveSis = M.fieldIndex("CLAVE_SIS_FORMA_COB");
    return c;
}

// Replaces the payment forms of a document and, for receivables with a bank account, passes the
// payment on to the bank module. A form unknown here is requested from the server once; if it is
// still missing it is reported and skipped, and the rest are stored.
void TDocumentos::GuardaFormasCobroDoctos(memtable::MemTable& M, const std::string& tabla, int ID,
                                          const ColumnasFormaCobro& c, bool TieneCuentaBancaria,
                                          int iSucursal) {
    // Comes before the test for an empty table, so that a document arriving without payment forms
    // also loses its old ones.
    ejecuta("DELETE FROM formas_cobro_doctos WHERE nom_tabla_doctos = :tabla and docto_id = :id",
            {{"tabla", v(tabla)}, {"id", v(ID)}});
    if (!M.isOpen() || M.isEmpty()) return;
    const bool pv = tabla == "DOCTOS_PV";
    // The point of sale has a catalog of its own without a bank concept. The constant 0 keeps two
    // columns in both queries, so the second can be read in either case.
    const std::string sqlForma =
        pv ? "SELECT forma_cobro_id, 0 FROM formas_cobro WHERE nombre = :nom"
           : "SELECT forma_cobro_cc_id, concepto_ba_id FROM formas_cobro_cc WHERE nombre = :nom";
    Value conceptoBa;
    for (M.first(); !M.eof(); M.next()) {
        const std::string nombre = c.formaCobro >= 0 ? M.field(c.formaCobro).asString() : "";
        auto f = fila(sqlForma, {{"nom", v(nombre)}});
        if (!f) {
            r_.meta().limpiaDato();
            r_.meta().agregaDato(Value(nombre));
            int pedido = -1;
            r_.SolicitaDatos(pedido, -1, iSucursal, pv ? "FORMAS_COBRO" : "FORMAS_COBRO_CC", "  ",
                             nullptr);
            f = fila(sqlForma, {{"nom", v(nombre)}});
        }
        if (!f) {
            eng_.ErrorLog("  <> No existe la forma de cobro: [" + nombre + "]");
            continue;
        }
        // Overwritten on each row, so the bank step below works with the concept of the last form
        // that was found.
        conceptoBa = (*f)[1];
        Parametros p = {{"tabla", v(tabla)},
                        {"id", v(ID)},
                        {"forma", (*f)[0]},
                        {"cta", valorCol(M, c.numCta)},
                        {"sis", valorCol(M, c.claveSis)}};
        // The two inserts differ in the column referencia, which not every database has; naming it
        // where it is missing would make the statement fail.
        if (c.referencia >= 0) {
            p.emplace_back("refer", valorCol(M, c.referencia));
            ejecuta(
                "INSERT INTO formas_cobro_doctos (forma_cobro_doc_id, nom_tabla_doctos, docto_id, "
                "forma_cobro_id, num_cta_pago, clave_sis_forma_cob, referencia) VALUES (-1, "
                ":tabla, :id, :forma, :cta, :sis, :refer)",
                p);
        } else {
            ejecuta(
                "INSERT INTO formas_cobro_doctos (forma_cobro_doc_id, nom_tabla_doctos, docto_id, "
                "forma_cobro_id, num_cta_pago, clave_sis_forma_cob) VALUES (-1, :tabla, :id, "
                ":forma, :cta, :sis)",
                p);
        }
    }
    if (tabla != "DOCTOS_CC" || !TieneCuentaBancaria || !eng_.GetIntegracion_BA_CC()) return;
    // Also reached when no form was found: the concept is then still null and comoId gives -1.
    if (comoId(conceptoBa) <= 0) {
        eng_.Log(" <> La forma de cobro no tiene un concepto bancario, no se aplica en Bancos.");
        return;
    }
    // The period is that of the local date of this computer, not of the document. tm_year counts
    // from 1900 and tm_mon from 0, so 124 and 2 stand for March 2024.
    const std::time_t t = std::time(nullptr);
    std::tm hoy{};
    localtime_r(&t, &hoy);
    try {
        ejecuta("EXECUTE PROCEDURE exp_integracion_ba_cc(:docto_id,:conba_id,:yy,:mm,'N')",
                {{"docto_id", v(ID)},
                 {"conba_id", conceptoBa},
                 {"yy", v(std::to_string(hoy.tm_year + 1900))},
                 {"mm", v(helpers::DosDigitos(hoy.tm_mon + 1))}});
    } catch (const fb::Error& e) {
        // A refusal by the bank module is logged and the document keeps its payment forms; another
        // database error undoes the transaction and goes up.
        if (e.kind() != fb::ErrorKind::UserException) {
            eng_.TRollback();
            throw;
        }
        eng_.Log("   > No se aplica en bancos porque: ");
        std::string detalle;
        size_t ini = 0;
        const std::string& m = e.message();
        // Searches the message line by line for the first one with "@@" and turns its pieces into
        // a list: "@@Cuenta@@Periodo cerrado" becomes "Cuenta, Periodo cerrado". Without such a
        // line the complete message is logged.
        while (ini <= m.size()) {
            size_t fin = m.find('\n', ini);
            if (fin == std::string::npos) fin = m.size();
            std::string linea = m.substr(ini, fin - ini);
            if (linea.find("@@") != std::string::npos) {
                std::string unida;
                size_t a = 0;
                while (true) {
                    const size_t b = linea.find("@@", a);
                    // When there is no further mark, b is npos and the length becomes larger than
                    // the text, so substr takes the rest of the line. Empty pieces, like the one
                    // before a leading "@@", are dropped.
                    const std::string pieza = recorta(linea.substr(a, b - a));
                    if (!pieza.empty()) unida += (unida.empty() ? "" : ", ") + pieza;
                    if (b == std::string::npos) break;
                    a = b + 2;
                }
                detalle = unida;
                break;
            }
            ini = fin + 1;
        }
        eng_.Log("     " + (detalle.empty() ? m : detalle));
    }
}

// --- helpers ---

void TDocumentos::AplicaLigasInvFisDet(int invfis_id, int ient, int isal) {
    // Points each line of the physical count to the entry line of the same article. An id of 0 or
    // less means that no entry was generated. The count in the condition leaves lines without a
    // match as they are; without it the subquery would set them to null.
    if (ient > 0)
        ejecuta(
            "UPDATE doctos_invfis_det f SET docto_in_det_id_ent = (select first 1 "
            "d.docto_in_det_id from doctos_in_det d where d.docto_in_id = :doc and d.articulo_id = "
            "f.articulo_id) WHERE f.docto_invfis_id = :inv and (select count(*) from doctos_in_det "
            "d where d.docto_in_id = :doc and d.articulo_id = f.articulo_id) > 0",
            {{"doc", v(ient)}, {"inv", v(invfis_id)}});
    // The same for the exit document, in its own column, so a count can have both links.
    if (isal > 0)
        ejecuta(
            "UPDATE doctos_invfis_det f SET docto_in_det_id_sal = (select first 1 "
            "d.docto_in_det_id from doctos_in_det d where d.docto_in_id = :doc and d.articulo_id = "
            "f.articulo_id) WHERE f.docto_invfis_id = :inv and (select count(*) from doctos_in_det "
            "d where d.docto_in_id = :doc and d.articulo_id = f.articulo_id) > 0",
            {{"doc", v(isal)}, {"inv", v(invfis_id)}});
}

// True when the table has no row with this id in the given column. The names form part of the
// text, so consulta keeps one prepared query for each pair of table and column.
bool TDocumentos::noTienePartidas(const std::string& docto, const std::string& campo, int id) {
    // Names come from the families' code; the id is a parameter.
    return !fila("select first 1 " + campo + " from " + docto + " where " + campo + "=:id",
                 {{"id", v(id)}});
}

// Gives the readable name of a point-of-sale type and sets idIN for "V" and "D"; the others leave
// it empty. Case matters: "P" is a payment and "p" a payment receipt, just as "M" and "m" are
// different codes. An unknown type comes back in brackets, "X" as "[X]".
std::string TDocumentos::NombrePV(const std::string& Tipo, std::string& idIN) {
    idIN.clear();
    if (Tipo == "V") {
        idIN = "M";
        return "Venta de mostrador";
    }
    if (Tipo == "D") {
        idIN = "m";
        return "Devolución de mostrador";
    }
    if (Tipo == "I") return "Ingreso";
    if (Tipo == "F") return "Factura";
    if (Tipo == "R") return "Retiro";
    if (Tipo == "P") return "Pago";
    if (Tipo == "C") return "Nota de crédito";
    if (Tipo == "p") return "Recibo de pago";
    if (Tipo == "S") return "Cobro de servicios";
    if (Tipo == "O") return "Órden de venta";
    return "[" + Tipo + "]";
}

// Moves the request from 'P' to 'E' and touches no other status, so repeating the call has no
// effect.
void TDocumentos::MarcaReq(int ID) {
    ejecuta("UPDATE exp_requerimientos SET estatus = 'E' WHERE exp_req_id = :id and estatus='P'",
            {{"id", v(ID)}});
}

// Works like MarcaReq, with the further condition that the transfer is of type 'S'; the rest keep
// their status.
void TDocumentos::MarcaTraspaso(int ID) {
    ejecuta(
        "UPDATE exp_traspasos SET estatus = 'E' WHERE exp_trasp_id = :id and estatus='P' and "
        "tipo='S'",
        {{"id", v(ID)}});
}

// Gives at least 1: a closed or empty table counts as one record and a table with five as 5, so
// the result can be used as a divisor or a total.
int TDocumentos::NumRegistros(const memtable::MemTable& t) {
    if (!t.isOpen()) return 1;
    return std::max<int>(1, static_cast<int>(t.recordCount()));
}

}  // namespace vorlat::engine
