/*
 * Runs the exchange of one document family between the local database and the server, leaving to
 * the family's hooks whatever differs from one family to the next. A send builds the master query,
 * publishes the detail queries in the engine's list and streams the result. A received batch goes
 * through recibe, which hands each row to procesa for the decisions and writes and then to
 * completa for the commit and the confirmation. The steps report to each other through the flags
 * of FilaDocto, mainly sinError, while the connection state, the current local document and the
 * session tables are shared through the engine and its transport. A family must be registered
 * before the dispatcher or familiaDoc can reach it.
 */
#include "documents/familia.h"

#include <exception>
#include <map>
#include <mutex>

#include "engine/familias.h"
#include "engine/replica/replica.h"
#include "platform/fb/error.h"
#include "session/consulta_fb.h"
#include "shell/helpers/familias.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::documentos {

namespace {

// Guards familias_ alone; the engine's own registrations are made after it is released.
std::mutex mRegistro;
std::map<int, std::shared_ptr<TFamiliaDoc>> familias_;

// The sender's prepared detail queries of each family, kept for the session.
struct ConsultasEnvio : engine::ExtensionMotor {
    // Each list runs parallel to the family's etiquetas: position i holds the query of tag i, or
    // null when that tag has none here.
    std::map<int, std::vector<engine::TQuery*>> porFamilia;
    // One master query per family id, created on the first send and given new SQL on each later
    // one.
    std::map<int, engine::TQuery*> maestro;
};

// The cast relies on the name "consultas-envio" belonging to this type alone; another extension
// stored under it would be read as the wrong class.
ConsultasEnvio& consultasDe(TexpSQL& eng) {
    auto& e = eng.extension("consultas-envio");
    if (!e) e = std::make_unique<ConsultasEnvio>();
    return static_cast<ConsultasEnvio&>(*e);
}

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which accented letters give where char is signed.
std::string mayus(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Puts the batch back on a row: a nested batch or a look-up may move it.
void ponFila(memtable::MemTable& t, std::size_t fila) {
    if (t.recNo() != fila) t.setRecNo(fila);
}

}  // namespace

// No batch, an unknown column, a position past the end and a null all give the same empty text, so
// callers cannot tell a missing column from an empty one.
std::string FilaDocto::campo(const std::string& nombre) const {
    if (!lote) return {};
    const int i = lote->fieldIndex(nombre);
    if (i < 0 || lote->eof() || lote->field(i).isNull()) return {};
    return lote->field(i).asString();
}

// --- sending ---

std::vector<engine::TQuery*>& TFamiliaDoc::consultasEnvio(TexpSQL& eng) {
    // The reference stays valid while other families are added, because std::map does not move its
    // elements. An empty list means not built yet.
    auto& lista = consultasDe(eng).porFamilia[id];
    if (lista.empty()) {
        // Kept only whole: a query that fails leaves nothing half-built.
        std::vector<engine::TQuery*> nueva;
        for (const auto& et : etiquetas) {
            engine::TQuery* q = nullptr;
            if (et.consulta) {
                const std::string sql = et.consulta(eng);
                if (!sql.empty()) {
                    q = &eng.creaQuery(true, "qDet" + et.etiqueta);
                    q->SQL(sql);
                    // Prepared now only when optional (others when first run).
                    try {
                        // Preparing here brings out a missing table or column while the tag can
                        // still be dropped, before the server asks for its rows.
                        if (et.opcional) q->q().prepare();
                    } catch (const fb::Error& e) {
                        // A dynamic SQL error on an optional tag turns into a null slot. Anything
                        // else leaves the function with lista still empty, so the next send builds
                        // it again from the start.
                        if (!et.opcional || e.kind() != fb::ErrorKind::DynamicSql) throw;
                        q = nullptr;
                    }
                }
            }
            // Null is stored too: registraDetalles pairs queries and tags by position, and a
            // skipped slot would shift all the later ones.
            nueva.push_back(q);
        }
        lista = std::move(nueva);
    }
    return lista;
}

// Gives the family its identity, so it has to run before registraFamiliaDoc reads id. A table
// without a row in the table of families is a programming error and throws; a row without a module
// name uses the table's name.
void TFamiliaDoc::deTabla(std::string_view tabla) {
    const familias::FilaFamilia* f = familias::familia(familias::idDe(tabla));
    if (!f) throw std::logic_error("Familia sin fila en la tabla de familias: " + std::string(tabla));
    id = f->id;
    tablaMaestra = std::string(f->tabla);
    nombreModulo = std::string(f->modulo.empty() ? f->tabla : f->modulo);
}

EtiquetaDetalle& TFamiliaDoc::etiquetaDe(const std::string& etiqueta) {
    for (auto& e : etiquetas)
        if (e.etiqueta == etiqueta) return e;
    throw std::logic_error("Etiqueta desconocida: " + etiqueta);
}

// Looked up on each send, so a changed setting counts from the next one. A family without a row
// gets 0.
int TFamiliaDoc::limiteEnvio() const {
    const familias::FilaFamilia* f = familias::familia(id);
    return f ? settings::limitesEnvio().porNombre(f->limite) : 0;
}

std::string TFamiliaDoc::descripcionEnvio(TexpSQL&, int ID) {
    return std::to_string(ID);
}

void TFamiliaDoc::registraDetalles(TexpSQL& eng) {
    engine::TReplica& r = engine::TReplica::de(eng);
    // The list belongs to the whole engine and may still hold another family's queries, so it is
    // emptied before this family's tags go in.
    r.meta().listaRDet.clear();
    auto& qs = consultasEnvio(eng);
    for (std::size_t i = 0; i < etiquetas.size(); ++i) {
        const auto& et = etiquetas[i];
        // Two kinds of null differ here. A tag with no query function is still registered, with a
        // null query; a tag whose function gave no usable query is left out altogether.
        if (et.consulta && !qs[i]) continue;  // not in this database
        r.meta().listaRDet.addUQ(et.etiqueta, qs[i]);
    }
}

// Chooses the master SQL in one of three ways: the family's own change query, the generic change
// query with the family's limit, or the query of one document when ID is above 0.
void TFamiliaDoc::envia(TexpSQL& eng, int iSucursal, int ID) {
    eng.Log(ID > 0               ? std::string("  Enviando documento:")
            : lineaEnvio.empty() ? "Enviando: " + nombreModulo
                                 : lineaEnvio);
    eng.CteMsg(lineaEnvio.empty() ? "Enviando " + nombreModulo : lineaEnvio,
               engine::kColorTextoVentana);
    eng.TStart();
    engine::TReplica& r = engine::TReplica::de(eng);
    // Registered in order: the server's DOCDET2 requests are answered from
    // this list, in this order, until another sender registers its own.
    registraDetalles(eng);
    std::string sql;
    // The assignment inside the condition is intended: an empty consultaEnvio falls through to the
    // generic query below, and the hook is not called when one document was asked for.
    if (ID <= 0 && !(sql = consultaEnvio(eng, iSucursal)).empty()) {
        // the family's own selection
    } else if (ID <= 0) {
        sql = r.consultas().getSQL(iSucursal, id, tablaMaestra, limiteEnvio(),
                                   filtroEnvio(eng, false));
    } else {
        eng.Log("Enviando documento: " + descripcionEnvio(eng, ID));
        std::string alias;
        sql = r.consultas().getSQLdoc(tablaMaestra, "FROM " + tablaMaestra, "", alias,
                                      filtroEnvio(eng, true));
        // The filter may already have brought a WHERE, so the text is searched in upper case to
        // choose how the id condition is joined. With alias "d" and columnaId "DOCTO_PV_ID" the
        // condition reads "d.DOCTO_PV_ID=:docto_id".
        sql += (mayus(sql).find("WHERE") == std::string::npos ? "WHERE " : "  and ") + alias + "." +
               columnaId + "=:docto_id";
    }
    // A reference to the map's slot, so that the query created on the next line is kept for later
    // sends.
    engine::TQuery*& qm = consultasDe(eng).maestro[id];
    if (!qm) qm = &eng.creaQuery(true, "qMaestro" + std::to_string(id));
    engine::TQuery& q = *qm;
    q.SQL(sql);
    // The parameter exists only in the SQL of the single-document branch, so it is not set for a
    // send of changes.
    if (ID > 0) q.q().set("docto_id", Value(int64_t{ID}));
    if (!registroConsulta.empty()) eng.DebugQuery(q.q(), registroConsulta);
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    session::enviaConsulta(*t, q.q());
}

// --- receiving ---

session::TRTabla* TFamiliaDoc::tabla(TexpSQL& eng, const std::string& etiqueta) {
    session::TTransport* t = eng.transporte();
    if (!t) return nullptr;
    // Tables with another Sesion value are passed over even when the name matches, so a tag finds
    // the set of the current batch.
    for (const auto& x : t->RTablas())
        if (x->Sesion == 0 && x->Nombre() == etiqueta) return x.get();
    return nullptr;
}

// Two flags share a name here: the local sinError ends the batch, while f.sinError tells whether
// the current row failed. Nested batches pass registraMax as false, which turns off both the
// confirmations and the count of pending rows.
void TFamiliaDoc::recibe(TexpSQL& eng, memtable::MemTable& lote, int iSucursal, bool registraMax) {
    session::TTransport* t = eng.transporte();
    if (!t) throw std::runtime_error("sin conexión con el servidor");
    eng.CteMsg("Recibiendo " + nombreModulo, engine::kColorTextoVentana);
    engine::TReplica::de(eng).meta().olvidaFK();
    for (const auto& et : etiquetas) t->RCreaTabla(et.etiqueta).setTag(et.conID ? 2 : 0);
    FilaDocto f;
    f.iSucursal = iSucursal;
    f.lote = &lote;
    bool sinError = true;
    std::exception_ptr alDespachador;
    try {
        iniciaLote(eng, iSucursal);
        lote.first();
        std::size_t fila = lote.recNo();
        while (!lote.eof() && sinError && eng.fConectado) {
            ponFila(lote, fila);
            // A new state for each row, so no id, flag or description of the previous document
            // reaches this one.
            f = FilaDocto{};
            f.iSucursal = iSucursal;
            f.lote = &lote;
            f.nomCte = f.campo("CLIENTE_ID_1");
            try {
                const Siguiente s = procesa(eng, f);
                // completa reads the order number from the current row, so the cursor must be back
                // here first; otherwise a nested batch could make it confirm another row.
                ponFila(lote, fila);
                if (s == Siguiente::Detiene) {
                    sinError = false;
                } else if (f.dTipo != "-") {
                    sinError = completa(eng, f, registraMax);
                }
            } catch (const std::exception& e) {
                // The rollback comes first because retiraParcial, further down, starts a
                // transaction of its own to remove what was already committed.
                eng.TRollback();
                errorFila(eng, f, e);
                eng.RegistraErrorSiNoHay(e.what());
                eng.Log("");
                sinError = false;
                retiraParcial(eng, f);
                // Kept rather than thrown, so that the pending rows are still counted and the
                // session tables cleared before the dispatcher sees the error.
                if (errorAlDespachador) alDespachador = std::current_exception();
            }
            ponFila(lote, fila);
            // A failed document stops the set: it and the rest stay
            // unconfirmed, and the session says so at its end.
            if (!f.sinError && !eng.fConectado && !f.descripcion.empty())
                eng.Log("  <> Se deshizo el documento [" + f.descripcion + "]");
            // The failed row counts as pending too: with 10 rows and a failure on row 4, 10 - 4 +
            // 1 = 7 are noted.
            if (!sinError && registraMax && eng.fConectado)
                eng.anotaPendientes(nombreModulo,
                                    static_cast<int>(lote.recordCount() - fila) + 1);
            lote.next();
            ++fila;
        }
    } catch (...) {
        // The same cleanup as on the normal way out, for errors raised outside a row's own try,
        // such as one from iniciaLote. Without it the next batch would start with this one's
        // session tables and document id.
        t->RTablasClear(false);
        eng.fLocalDocID = -2;
        eng.fLocalMasterFF = "-";
        throw;
    }
    t->RTablasClear(false);
    eng.fLocalDocID = -2;
    eng.fLocalMasterFF = "-";
    if (alDespachador) std::rethrow_exception(alDespachador);
}

void TFamiliaDoc::errorFila(TexpSQL& eng, FilaDocto&, const std::exception& e) {
    eng.Log("Error (" + nombreModulo + "): " + e.what());
}

// Decides what a row's change code leads to and does the writing, but neither commits nor rolls
// back: it leaves sinError, manejada and dTipo for recibe and completa. The refusals come before
// any removal, so a refused document keeps its local copy untouched.
Siguiente TFamiliaDoc::procesa(TexpSQL& eng, FilaDocto& f) {
    // Only this document's rows in the session tables.
    for (const auto& et : etiquetas)
        if (auto* t = tabla(eng, et.etiqueta)) t->close();
    // The code is kept twice: dTipo may be changed to "-" to skip the row, while dTipoFila later
    // decides whether the document is linked and applied.
    f.dTipoFila = f.campo("D_TIPO");
    f.dTipo = f.dTipoFila;
    f.idOrigen = f.campo(columnaId);
    describe(eng, f);
    eng.Log("  " + f.descripcion);
    eng.CteMsg("Recibiendo: " + nombreModulo + "\r" + f.descripcion, engine::kColorTextoVentana);
    eng.TStart();
    busca(eng, f);
    eng.fLocalDocID = f.ID;
    eng.fLocalMasterFF = columnaId;
    // Handled (or passed over) by the family's own look-up.
    if (f.manejada || f.dTipo == "-" || !f.sinError) return Siguiente::Continua;

    // A local cancelled copy lets through just the row that cancels it. Any other row is marked
    // handled with sinError still set, so completa confirms it and the server does not repeat it.
    if (rechazaCancelados && f.canceladoLocal && !entranteCancelado(f)) {
        if (canceladoAlServidor)
            eng.ErrorLog("  <> El documento [" + f.descripcion +
                         "] está cancelado, se ignoran los cambios");
        else
            eng.Log("  <> El documento está cancelado, se ignoran los cambios");
        f.manejada = true;
        return Siguiente::Continua;
    }
    // When elimina declines without clearing sinError, nothing was removed and the text is not
    // logged, yet the row still counts as handled.
    if (f.dTipo == "D") {
        if (elimina(eng, f, true) && f.sinError) eng.Log(textoEliminado);
        f.manejada = true;
        return Siguiente::Continua;
    }
    // The check needs all four: a family that takes part, the replace option turned off, a local
    // copy to protect, and the family's agreement that this copy is protected.
    if (noReemplazo != NoReemplazo::NoAplica && eng.opciones().desactivada("ReemplazaFolios") && f.ID >= 1 &&
        protegido(f)) {
        const std::string creada = f.campo("FECHA_HORA_CREACION");
        Timestamp entrante;
        // entrante keeps its default value only when the column is missing or null. In that case
        // creada is empty too, the comparison below is skipped and the document is replaced.
        if (const int i = f.lote->fieldIndex("FECHA_HORA_CREACION");
            i >= 0 && !f.lote->field(i).isNull())
            entrante = f.lote->field(i).asTimestamp();
        // Creation times compared to the millisecond: the wire carries day
        // fractions, which cannot keep the database's ten-thousandths.
        const auto ms = [](const Timestamp& x) {
            // Time fractions are ten-thousandths of a second, so dividing by 10 gives
            // milliseconds: 12:00:00.1234 is 432001234 fractions and becomes 43200123, the same as
            // 12:00:00.1230. The cast comes before the product because days times 86400000 does
            // not fit in 32 bits.
            return static_cast<int64_t>(x.date.days) * 86400000 + x.time.fractions / 10;
        };
        if (!creada.empty() && ms(entrante) != ms(f.fechaLocal)) {
            if (noReemplazoAlServidor)
                eng.ErrorLog("  <> El documento [" + f.descripcion + "] no se debe reemplazar");
            else
                eng.Log("  <> El documento no se debe reemplazar");
            // The "-" makes recibe skip completa, so the row is not confirmed and the batch goes
            // on with the next one.
            if (noReemplazo == NoReemplazo::OmitirSinConfirmar) {
                f.dTipo = "-";
                return Siguiente::Continua;
            }
            f.manejada = true;
            return Siguiente::Continua;
        }
    }
    // False means the status change was all there was to do, and completa then commits or rolls
    // back according to f.sinError.
    if (!cambioEstatus(eng, f)) return Siguiente::Continua;
    // The whole local document must go before it is written again. If elimina leaves it alone,
    // nothing is written over it.
    if (f.dTipo == "U") {
        if (!elimina(eng, f, true)) {
            if (f.sinError) f.manejada = true;
            return Siguiente::Continua;
        }
    } else if (f.dTipo == "X") {
        // Only the detail rows go, and the header is then saved over the same f.ID. The answer is
        // not needed, since a failure shows in f.sinError.
        elimina(eng, f, false);
    } else {
        // Other codes change nothing here, and with sinError still set the row is committed and
        // confirmed.
        return Siguiente::Continua;
    }
    if (f.sinError) antesEscribir(eng, f);
    if (f.sinError) escribeDocumento(eng, f);
    return Siguiente::Continua;
}

bool TFamiliaDoc::entranteCancelado(FilaDocto& f) {
    return f.campo("ESTATUS") == "C";
}

// Sends the origin's id, the description and the filter, then waits until the session tables have
// been filled.
void TFamiliaDoc::pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) {
    session::TTransport* t = eng.transporte();
    std::vector<std::string> p = {f.idOrigen, f.descripcion, filtro};
    t->enviaStr("DOCDET2", &p);
    t->RTablasRecibe();
    // Either side may notice the loss first. Copying it to eng.fConectado stops the loop in recibe
    // and keeps completa from confirming.
    if (!eng.fConectado || !t->conectado()) {
        eng.fConectado = false;
        f.sinError = false;
    }
}

bool TFamiliaDoc::detallesRecibidos(TexpSQL& eng, FilaDocto& f) {
    if (etiquetaPartidas.empty()) return true;
    auto* t = tabla(eng, etiquetaPartidas);
    // Either sign is enough: an open set, or one marked as received.
    if (t && (t->Recibida || t->isOpen())) return true;
    // Lost on the way (a document without lines still gets its empty
    // set): writing the header alone would leave half a document; the
    // server sends the row again.
    eng.ErrorLog("  <> No llegaron las partidas del documento [" + f.descripcion +
                 "], se intentará de nuevo");
    f.sinError = false;
    return false;
}

bool TFamiliaDoc::cambioEstatus(TexpSQL& eng, FilaDocto& f) {
    if (f.dTipo != "E") return true;
    // Both codes change, because escribeDocumento looks at dTipoFila: left as "E", the document
    // would be written but never linked or applied.
    if (f.ID < 1) {
        // Unknown here: the whole document, applied like any other.
        f.dTipo = "U";
        f.dTipoFila = "U";
        return true;
    }
    // The answer can be dropped because guardaEncabezado also records a failure in f.sinError.
    guardaEncabezado(eng, f);
    return false;
}

// The order matters: the details are fetched before anything is written, the header goes first
// because it settles f.ID, and the details, the family's own tags and the application all depend
// on that id. Each step stops the rest by clearing f.sinError.
void TFamiliaDoc::escribeDocumento(TexpSQL& eng, FilaDocto& f) {
    pideDetalles(eng, f, "");
    if (!f.sinError || !detallesRecibidos(eng, f)) return;
    // Parent sets are looked up by their id at the origin.
    for (const auto& et : etiquetas) {
        if (et.padre.empty()) continue;
        for (const auto& padre : etiquetas) {
            if (padre.etiqueta != et.padre) continue;
            auto* tp = tabla(eng, padre.etiqueta);
            const std::string indice = "i" + padre.etiqueta;
            // The index is named after the parent's tag, so several child tags of one parent find
            // it already there and do not add it twice.
            if (tp && tp->isOpen() && tp->hasField(et.columnaLiga) && !tp->hasIndex(indice))
                tp->addIndex(indice, et.columnaLiga);
        }
    }
    if (!guardaEncabezado(eng, f)) return;
    antesDetalles(eng, f);
    guardaDetalles(eng, f);
    if (!f.sinError) return;
    guardaPropias(eng, f);
    if (!f.sinError) return;
    despuesDetalles(eng, f);
    // An "X" row ends here, written in full but neither linked nor applied.
    if (!f.sinError || f.dTipoFila != "U") return;
    liga(eng, f);
    if (f.sinError && f.aplicar) aplica(eng, f);
    if (f.sinError) despuesAplicar(eng, f);
}

void TFamiliaDoc::guardaDetalles(TexpSQL& eng, FilaDocto& f) {
    engine::TReplica& r = engine::TReplica::de(eng);
    for (const auto& et : etiquetas) {
        if (!f.sinError) return;
        // Tags without a table number are left to their guarda function, which guardaPropias runs
        // later.
        if (et.idTabla == 0) continue;
        // Looked up once per session, not once per document.
        if (et.siExisteTabla && !r.meta().existeTabla(et.tabla)) continue;
        auto* t = tabla(eng, et.etiqueta);
        if (!t) continue;
        const bool conFilas = t->isOpen() && !t->isEmpty();
        if (!conFilas && !et.aunVacia) continue;
        memtable::MemTable* padre = nullptr;
        if (!et.padre.empty()) {
            padre = tabla(eng, et.padre);
            // Child rows reach their local parent through the parent's set, so without that set
            // they cannot be placed.
            if (!padre || !padre->isOpen()) continue;
            // For a tag with a parent, aunVacia has no effect: an empty child set is not saved.
            if (!conFilas) continue;
        }
        if (conFilas) t->first();
        const int res = r.guardaDatos(et.idTabla, et.tabla, *t, "  ", f.iSucursal, false, f.ID,
                                      padre, et.columnaLiga, 0);
        // A result of -1 does not count as a failure, here or in guardaEncabezado; anything lower
        // fails the document.
        if (res < -1) f.sinError = false;
    }
}

bool TFamiliaDoc::guardaEncabezado(TexpSQL& eng, FilaDocto& f) {
    // The local id hides the member of the same name, hence this->id. The final 1 limits the save
    // to the current row, since lote holds the whole batch.
    const int id = engine::TReplica::de(eng).guardaDatos(this->id, tablaMaestra, *f.lote, "",
                                                         f.iSucursal, false, f.ID, nullptr, "-", 1);
    f.sinError = f.sinError && id >= -1 && eng.fConectado;
    // Only a positive result replaces f.ID; otherwise the id found by busca stays.
    if (f.sinError && id > 0) f.ID = id;
    eng.fLocalDocID = f.ID;
    return f.sinError;
}

void TFamiliaDoc::guardaPropias(TexpSQL& eng, FilaDocto& f, const std::string& filtro) {
    for (const auto& et : etiquetas) {
        if (!f.sinError) return;
        if (!et.guarda) continue;
        // A tag passes when its name occurs in the filter's text: "FMC,XML" runs both tags, in the
        // order of the tag table rather than of the filter.
        if (!filtro.empty() && filtro.find(et.etiqueta) == std::string::npos) continue;
        auto* t = tabla(eng, et.etiqueta);
        // A guarda function can count on an open set with at least one row, placed on the first.
        if (!t || !t->isOpen() || t->isEmpty()) continue;
        t->first();
        if (!et.guarda(eng, f, *t)) f.sinError = false;
    }
}

void TFamiliaDoc::aplica(TexpSQL& eng, FilaDocto& f) {
    const Sentencia s = sentenciaAplicacion(eng, f);
    // Having nothing to apply is a success: f.sinError stays set and despuesAplicar still runs.
    if (s.sql.empty()) return;
    // The statement runs on the engine's application query, touched by
    // nobody else while the thread runs.
    engine::TQuery& q = *eng.qAplica;
    // Prepared once while the statement stays the same (every document of
    // a batch of sales): each execution sets every parameter.
    if (!q.tieneSQL() || q.textoSQL() != s.sql) q.SQL(s.sql);
    for (const auto& [n, v] : s.parametros) q.q().set(n, v);
    const Aplicacion a = aplicaEnFondo(
        eng, [this, &f, &q] { ejecutaAplicacion(f, q); }, opcionesAplicacion);
    // The three failures differ only in what is reported; each leaves the switch and clears
    // f.sinError, which makes completa roll the document back.
    switch (a.resultado) {
        case ResultadoAplicacion::Aplicado:
            return;
        case ResultadoAplicacion::Error:
            eng.ErrorLog(errorAplicacion(eng, f, a));
            eng.Log("");
            break;
        case ResultadoAplicacion::TiempoFuera:
            eng.ErrorLog("  <> No fue posible aplicar el documento (time out)");
            eng.Log("");
            break;
        case ResultadoAplicacion::Desconectado:
            eng.Log("  <> Se perdió la conexión mientras se aplicaba el documento");
            break;
    }
    f.sinError = false;
}

void TFamiliaDoc::ejecutaAplicacion(FilaDocto&, engine::TQuery& q) {
    q.q().execute();
    // The same query serves the next document, so it is closed after each run.
    q.q().close();
}

std::string TFamiliaDoc::errorAplicacion(TexpSQL&, FilaDocto&, const Aplicacion& a) {
    return helpers::TextoErrorFirebird(a.mensaje);
}

void TFamiliaDoc::resumen(TexpSQL& eng, FilaDocto&) {
    (void)eng;
}

// Counts the first tag directly under the document that has both local ids and a table number.
// Without such a tag, or without its session table, the answer is 1.
int TFamiliaDoc::cuentaConfirmacion(TexpSQL& eng, FilaDocto&) {
    for (const auto& et : etiquetas)
        if (et.padre.empty() && et.conID && et.idTabla) {
            auto* t = tabla(eng, et.etiqueta);
            return t ? engine::TDocumentos::NumRegistros(*t) : 1;
        }
    return 1;
}

void TFamiliaDoc::retiraParcial(TexpSQL& eng, FilaDocto& f) {
    // A nested batch committed the shared transaction while this document
    // was half written: the rollback cannot take that part back, so the
    // document is removed (it comes again, unconfirmed, in a later session).
    if (!f.comprometio || f.ID <= 0 || !eng.dm().fbDatabase.connected()) return;
    // elimina works on a copy with sinError set again, because f still has to tell recibe that the
    // row failed.
    FilaDocto g = f;
    g.sinError = true;
    try {
        eng.TStart();
        if (elimina(eng, g, true) && g.sinError) {
            eng.TCommit();
            eng.Log("  <> Se retiró lo que se alcanzó a guardar del documento [" + f.descripcion +
                    "]");
        } else {
            eng.TRollback();
        }
    } catch (const std::exception& e) {
        // The error is logged and goes no further: this also runs inside the error handling of
        // recibe, where a second exception would hide the first and break off the cleanup of the
        // row.
        eng.TRollback();
        eng.Log("  <> No fue posible retirar el documento incompleto [" + f.descripcion +
                "]: " + e.what());
    }
}

// Ends the row's transaction and answers whether the batch may go on.
bool TFamiliaDoc::completa(TexpSQL& eng, FilaDocto& f, bool registraMax) {
    if (!f.sinError) {
        eng.TRollback();
        retiraParcial(eng, f);
        return false;
    }
    // A row undone on purpose goes on to the confirmation below, just like a committed one.
    if (f.deshacer)
        eng.TRollback();
    else
        eng.TCommit();
    // If the connection went down, nothing is confirmed and the batch ends.
    if (!eng.fConectado) return false;
    if (f.dTipo != "D") resumen(eng, f);
    eng.Log("");
    if (registraMax) {
        // The order number is taken by position, so it must be the first column of the batch. The
        // confirmation follows the commit: if the line drops between the two, the server sends a
        // saved row again instead of counting an unsaved one as done.
        const int32_t orden = static_cast<int32_t>(f.lote->field(0).asInt64());
        Confirmacion c = confirmacionDe(eng, f, orden);
        eng.transporte()->enviaStr(c.comando, &c.parametros);
    }
    return true;
}

TFamiliaDoc::Confirmacion TFamiliaDoc::confirmacionDe(TexpSQL& eng, FilaDocto& f,
                                                      int32_t orden) {
    // For branch 3, family 1005, order 812 and a count of 4, the default is "MAX" with 3, 1005,
    // 812 and 4.
    Confirmacion c{confirmacion,
                   {std::to_string(f.iSucursal), std::to_string(id), std::to_string(orden)}};
    const int32_t cuenta = cuentaConfirmacion(eng, f);
    // A count of 0 or less is left out for "MAX"; other commands get it whatever its value, so
    // their number of parameters does not change.
    if (cuenta > 0 || c.comando != "MAX") c.parametros.push_back(std::to_string(cuenta));
    return c;
}

void TFamiliaDoc::solicitudVacia(TexpSQL& eng, const std::string& descripcion) {
    eng.ErrorLog("No se encontró el documento [" + descripcion + "]");
}

// Runs recibe inside the handling of another row. That inner call clears the session tables and
// resets the current document, so both are saved first and put back on either way out.
bool TFamiliaDoc::solicitaDocto(TexpSQL& eng, FilaDocto& fila, const std::string& idOrigen,
                                const std::string& descripcion, const std::string& clase) {
    session::TTransport* t = eng.transporte();
    if (!t) return false;
    const int sesion = t->RTablasGuardaSesion();
    const int docID = eng.fLocalDocID;
    const std::string maestro = eng.fLocalMasterFF;
    const std::function<void()> sale = entraSolicitud(eng);
    const auto restaura = [&] {
        t->RTablasRestaura(sesion);
        eng.fLocalDocID = docID;
        eng.fLocalMasterFF = maestro;
        if (sale) sale();
    };
    bool encontrado = false;
    try {
        eng.Log(descripcion.empty() ? "   Solicitando los documentos relacionados"
                                    : "   Solicitando " + descripcion);
        t->enviaSolicitud(std::to_string(id), tablaMaestra, idOrigen, clase);
        memtable::MemTable lote(tablaMaestra);
        t->recibeDataSet(lote, true);
        if (!lote.isOpen() || lote.isEmpty()) {
            solicitudVacia(eng, descripcion);
        } else {
            const auto n = lote.recordCount();
            eng.Log("   " +
                    (n == 1 ? std::string("1 documento") : std::to_string(n) + " documentos"));
            loteSolicitado(eng, lote, clase);
            // Each nested document commits the shared transaction, which
            // also commits what the outer document wrote so far.
            fila.comprometio = true;
            recibe(eng, lote, fila.iSucursal, false);
            // True does not prove that the document was saved: recibe can report a failed row and
            // still return normally. A caller that needs the document must look it up again.
            encontrado = eng.fConectado;
        }
    } catch (...) {
        restaura();
        throw;
    }
    restaura();
    return encontrado;
}

// --- shared by the tag tables ---

std::string textoImporte(const Decimal& d) {
    const Decimal r = d.rescaled(2);
    int64_t u = r.unscaled();
    const bool neg = u < 0;
    if (neg) u = -u;
    std::string entero = std::to_string(u / 100);
    // Goes from right to left, so a comma already inserted does not move the places still to come:
    // for "1234567" they are 4 and then 1.
    for (int i = static_cast<int>(entero.size()) - 3; i > 0; i -= 3) entero.insert(i, ",");
    const int64_t c = u % 100;
    return (neg ? "-" : "") + entero + "." + (c < 10 ? "0" : "") + std::to_string(c);
}

std::string consultaDirecta(TexpSQL& eng, const std::string& tabla, const std::string& where,
                            const std::string& omitir) {
    return engine::TReplica::de(eng).consultas().getSQLdirecto(tabla, where, omitir);
}

// Leaves opcional, reglas and guarda at their defaults; a family that needs them sets them on the
// result.
EtiquetaDetalle etiqueta(std::string etiqueta, std::function<std::string(TexpSQL&)> consulta,
                         bool conID, int idTabla, std::string tabla, std::string liga,
                         std::string padre, bool aunVacia, bool siExisteTabla) {
    EtiquetaDetalle e;
    e.etiqueta = std::move(etiqueta);
    e.consulta = std::move(consulta);
    e.conID = conID;
    e.idTabla = idTabla;
    e.tabla = std::move(tabla);
    e.columnaLiga = std::move(liga);
    e.padre = std::move(padre);
    e.aunVacia = aunVacia;
    e.siExisteTabla = siExisteTabla;
    return e;
}

// The folio range travels as its series, first and last number instead of its local id. The left
// join keeps stamps that were never cancelled, with their cancellation columns null.
std::string consultaUsosFiscales(const std::string& sistema) {
    // The system is one of the family's fixed codes, never wire text.
    return "select u.uso_folio_id, f.serie folios_fiscales_id_1, f.folio_ini "
           "folios_fiscales_id_2, f.folio_fin folios_fiscales_id_3, u.folio, u.fecha, u.xml, "
           "u.prov_cert, u.fecha_hora_timbrado, u.uuid, c.fecha_cancelacion, "
           "c.prov_cancelacion, c.fecha_hora_cancelacion_cfdi, c.xml_acuse from "
           "usos_folios_fiscales u join folios_fiscales f on "
           "f.folios_fiscales_id=u.folios_fiscales_id left join "
           "usos_folios_fiscales_cancelados c on c.uso_folio_id=u.uso_folio_id where "
           "u.sistema='" +
           sistema + "' and u.docto_id = :id order by 1";
}

std::string consultaXMLSustituto(TexpSQL& eng, const std::string& nomTabla,
                                 const std::string& sistema) {
    // Empty text makes consultasEnvio leave the tag out for this database.
    if (!eng.ExisteCampo("DATOS_ADICIONALES", "CLAVE")) return std::string();
    std::string sql =
        "select 1 tipo, r.uuid, 'N' sustituto, d.tipo_reg from datos_adicionales d join "
        "repositorio_cfdi r on cast(r.cfdi_id as varchar(50))=d.clave where "
        "d.nom_tabla='" +
        nomTabla + "' and d.elem_id = :id";
    // Rows of tipo 2 are added only where the substitute's column exists. Both halves must keep
    // the same four columns in the same order, which is why a constant 0 fills the last one.
    if (eng.ExisteCampo("REPOSITORIO_CFDI", "CFDI_SUSTITUTO_ID"))
        sql +=
            "\r\nunion all\r\nselect 2, s.uuid, r.es_sustituto, 0 from "
            "usos_folios_fiscales u join repositorio_cfdi r on r.cfdi_id=u.cfdi_id join "
            "repositorio_cfdi s on s.cfdi_id=r.cfdi_sustituto_id where u.sistema='" +
            sistema + "' and u.docto_id = :id";
    return sql;
}

// None of the three tags has a table number, so guardaDetalles passes them by and their guarda
// functions do the saving. The lambdas copy the system and the table name because they outlive
// this call.
std::vector<EtiquetaDetalle> etiquetasFiscales(const std::string& sistema,
                                               const std::string& nomTabla) {
    // The point of sale keeps its own payment forms; the other systems use
    // receivables' ones.
    const bool formasPV = nomTabla == "DOCTOS_PV";
    EtiquetaDetalle xml = etiqueta("XML", [sistema](TexpSQL&) { return consultaUsosFiscales(sistema); });
    xml.guarda = [sistema](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        return engine::TDocumentos::de(eng).guarda_USOS_FOLIOS_FISCALES(f.iSucursal, sistema, f.ID,
                                                                        t);
    };
    EtiquetaDetalle fmc = etiqueta("FMC", [nomTabla, formasPV](TexpSQL& eng) {
        // Older layouts may lack the column, so it is sent only where the local table has it.
        const std::string ref =
            eng.ExisteCampo("FORMAS_COBRO_DOCTOS", "REFERENCIA") ? ", d.referencia" : "";
        const std::string formas =
            formasPV ? " from formas_cobro_doctos d join formas_cobro c on "
                       "c.forma_cobro_id=d.forma_cobro_id"
                     : " from formas_cobro_doctos d join formas_cobro_cc c on "
                       "c.forma_cobro_cc_id = d.forma_cobro_id";
        return "select d.docto_id, c.nombre forma_cobro_id_1, d.num_cta_pago, "
               "d.clave_sis_forma_cob" +
               ref + formas + " where d.nom_tabla_doctos='" + nomTabla + "' and d.docto_id = :id";
    });
    // Returns true in any case, so this save can fail the document only by throwing.
    fmc.guarda = [nomTabla](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        engine::TDocumentos& d = engine::TDocumentos::de(eng);
        const auto cols = d.PreparaFormasCobroDoctos(t);
        // Only a document with a bank account moves money in banks.
        d.GuardaFormasCobroDoctos(t, nomTabla, f.ID, cols, !f.campo("CUENTA_BAN_ID_1").empty(),
                                  f.iSucursal);
        return true;
    };
    EtiquetaDetalle sust = etiqueta(
        "XMLSUST", [nomTabla, sistema](TexpSQL& eng) { return consultaXMLSustituto(eng, nomTabla, sistema); });
    sust.guarda = [nomTabla](TexpSQL& eng, FilaDocto& f, memtable::MemTable& t) {
        return engine::TDocumentos::de(eng).guardaXMLSustituto(f.iSucursal, nomTabla, f.ID, t);
    };
    return {std::move(xml), std::move(fmc), std::move(sust)};
}

// --- registration ---

void registraFamiliaDoc(std::shared_ptr<TFamiliaDoc> familia) {
    // The id is the key of every registration below, so it must be set by now. Registering the
    // same id again replaces the entry in familias_.
    const int id = familia->id;
    {
        std::lock_guard<std::mutex> l(mRegistro);
        familias_[id] = familia;
    }
    // What the generic save and the outgoing queries must know of the
    // family's tables.
    engine::ReglasGuardado maestro = familia->reglasMaestro;
    // Set on a copy, so the family's own reglasMaestro stays as it was declared.
    maestro.documento = true;
    engine::registraReglasGuardado(id, std::move(maestro));
    for (const auto& et : familia->etiquetas)
        if (et.idTabla) engine::registraReglasGuardado(et.idTabla, et.reglas);
    for (const auto& [numero, reglas] : familia->reglasPropias)
        engine::registraReglasGuardado(numero, reglas);
    for (const auto& [tabla, reglas] : familia->reglasConsulta)
        engine::registraReglasConsulta(tabla, reglas);
    engine::Familia f;
    // The captured shared_ptr keeps the family alive for as long as the dispatcher holds the
    // function.
    f.envia = [familia](TexpSQL& eng, int iSucursal, const std::vector<std::string>& prm) {
        if (familia->enviaEspecial(eng, iSucursal, prm)) return;
        // The third value is the document's id: "4711" sends that document, while a shorter list
        // gives 0 and sends the branch's changes.
        const int ID = prm.size() > 2 ? helpers::ValEntero(prm[2]) : 0;
        familia->envia(eng, iSucursal, ID);
    };
    f.recibe = [familia](TexpSQL& eng, memtable::MemTable& datos, int iSucursal) {
        familia->recibe(eng, datos, iSucursal, true);
        // A failed row does not show in this answer; it shows in the log, in the pending count or
        // as an exception.
        return true;
    };
    engine::registraFamilia(id, std::move(f));
}

// The pointer is not owned by the caller and stays good while the registry keeps that entry. The
// lock covers the search, not the later use of the family.
TFamiliaDoc* familiaDoc(int id) {
    std::lock_guard<std::mutex> l(mRegistro);
    auto it = familias_.find(id);
    return it == familias_.end() ? nullptr : it->second.get();
}

}  // namespace vorlat::documentos
