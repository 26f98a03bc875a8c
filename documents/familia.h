#pragma once

// The shape every document family shares, written once. A family is its
// data (id, master table, the tag table of its detail tables, the
// confirmation command) and a few hooks (how a row is described and found,
// what each change code does, what follows the generic save of the
// details, the local application). The skeleton does the rest:
//
// Sending (`envia`): the tagged detail queries are prepared once per call
// and registered in order in the engine's `listaRDet`, so the server's
// "DOCDET2" requests are answered from them; then the master rows (the
// changes after the server's mark, at most the family's limit, or one
// document) go out as one record set.
//
// Receiving (`recibe`): the session tables are created with the tags, the
// batch is handled row by row while nothing failed and the connection
// holds; each row is its own transaction: found by natural key, refused
// when cancelled locally or not to be replaced, removed, written (header,
// details by the tag table, sub-details through their parent set), linked,
// applied in the background, committed, then confirmed with the family's
// confirmation command. A failure rolls the row back and ends the batch
// (the server, lacking a confirmation, sends the row again later).
//
//   class TFamiliaXX : public TFamiliaDoc { ... hooks ... };
//   registraFamiliaDoc(std::make_shared<TFamiliaXX>());   // at start-up

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/aplicacion.h"
#include "engine/doctos/doctos.h"
#include "engine/familias.h"
#include "engine/texpsql.h"
#include "platform/memtable/memtable.h"
#include "session/transport.h"

namespace vorlat::documentos {

using engine::TexpSQL;

struct FilaDocto;

// One detail table of a family: how the origin reads it and how the
// receiver writes it.
struct EtiquetaDetalle {
    std::string etiqueta;  // the tag on the wire and the session table's name
    // The sender's query for one document (every parameter gets the
    // document's id); empty text leaves the tag out here (a table or
    // column this database lacks). No function: the tag carries no rows.
    std::function<std::string(TexpSQL&)> consulta;
    bool conID = false;  // the session table gets the local id of each row ("ID")
    // Written by the generic save as this id into `tabla` (0: a hook of
    // the family writes it).
    int idTabla = 0;
    std::string tabla;
    std::string columnaLiga;     // the column that refers to the parent
    std::string padre;           // the parent's tag; empty: the document
    bool aunVacia = false;       // written even without rows
    bool siExisteTabla = false;  // written only where `tabla` exists locally
    // Left out of the sender where the database refuses to prepare its
    // query (a dynamic SQL error: a column or table this version lacks).
    bool opcional = false;
    // What the generic save must know of `idTabla` (a key written as a
    // plain column, a reference to the master resolved by natural key,
    // the option that lets an exceeded balance pass, ...).
    engine::ReglasGuardado reglas;
    // Written by this function instead of the generic save, after the
    // generic tags, when the set came with rows (false: the document
    // fails).
    std::function<bool(TexpSQL&, FilaDocto&, memtable::MemTable&)> guarda;
};

// What a family does with a local copy that has another creation time
// while the server asks not to replace documents.
enum class NoReemplazo {
    NoAplica,            // the family does not check
    OmitirSinConfirmar,  // reported and skipped; neither committed nor confirmed
    RechazarConfirmar,   // reported; committed and confirmed as handled
};

// One received row while it is handled (the receiving state of the row).
struct FilaDocto {
    int iSucursal = 0;
    memtable::MemTable* lote = nullptr;  // the batch, on this row
    std::string dTipo;                   // the change code as handled ("E" may become "U")
    std::string dTipoFila;               // the row's own change code
    std::string tipo;                    // type or concept of the document
    std::string folio;                   // FOLIO, or D_NOMBRE2 for a deleted one
    std::string descripcion;             // for the log and the status line
    std::string idOrigen;                // the document's id at its origin
    int ID = -1;                         // the local id (-1: none)
    bool canceladoLocal = false;
    Timestamp fechaLocal;
    bool aplicar = false;      // applied locally after writing
    bool sinError = true;      // no step failed
    bool timbrado = false;     // the local copy carries a fiscal stamp
    bool manejada = false;     // refused or removed: commit and confirm as handled
    // Left out on purpose: what it wrote is rolled back, and it is still
    // confirmed as handled (the server does not send it again).
    bool deshacer = false;
    bool comprometio = false;  // a nested batch committed meanwhile
    std::string nomCte;        // the client's name, for messages
    // Internal keys of the concepts of the inventory and receivables
    // documents the local application derives from this one (empty: none).
    std::string claveInventario, claveCxC;

    // The row's column as text ("" when missing or null).
    std::string campo(const std::string& nombre) const;
};

// What a row's handling answers: go on with the next row or stop.
enum class Siguiente { Continua, Detiene };

class TFamiliaDoc {
  public:
    virtual ~TFamiliaDoc() = default;

    // --- Data ---
    int id = 0;                // 1005
    std::string tablaMaestra;  // "DOCTOS_PV"
    std::string columnaId;     // "DOCTO_PV_ID"
    std::string nombreModulo;  // "Punto de Venta"
    std::string confirmacion = "MAX";  // the default confirmation's command
    std::vector<EtiquetaDetalle> etiquetas;
    // What the generic save must know of the header besides its being a
    // document (the message of a duplicate fiscal folio, ...).
    engine::ReglasGuardado reglasMaestro;
    // What the generic save must know of the numbers the family's hooks
    // write through it themselves (not in the tag table).
    std::map<int, engine::ReglasGuardado> reglasPropias;
    // How the warehouse filter applies to the family's tables, by name.
    std::map<std::string, engine::ReglasConsulta> reglasConsulta;
    // The tag of the document's lines; empty: the family has none to check.
    std::string etiquetaPartidas;
    NoReemplazo noReemplazo = NoReemplazo::OmitirSinConfirmar;
    bool rechazaCancelados = true;  // a locally cancelled copy is never changed
    // How those two refusals are told: with the document's description and
    // to the server too (ErrorLog), or only in the local log without it.
    bool noReemplazoAlServidor = true;
    bool canceladoAlServidor = true;
    // Label of the master query's record in the query log ("esql.sql") when
    // the family writes it there before sending; empty: not written.
    std::string registroConsulta;
    OpcionesAplicacion opcionesAplicacion;
    // An error escaping a row is also raised to the dispatcher once the row
    // is rolled back and reported and the batch has ended (the session's
    // receiving stops there); by default the batch ends and the session
    // goes on with the next table.
    bool errorAlDespachador = false;
    // The line logged when a "D" row removed the document.
    std::string textoEliminado = "  Eliminado";
    // The log and status line of a send of changes (empty: "Enviando: " and
    // the module's name).
    std::string lineaEnvio;

    // --- Skeleton ---

    // Sends the changes for the branch (ID <= 0) or the one document ID.
    void envia(TexpSQL& eng, int iSucursal, int ID);
    // Applies a received batch; registraMax confirms each handled row.
    void recibe(TexpSQL& eng, memtable::MemTable& lote, int iSucursal, bool registraMax);
    // Asks the server for one document of this family by its id at the
    // origin and applies it as a nested batch (unconfirmed); the current
    // session tables are set aside and put back whatever happens.
    // `clase`: the request's extra lines (a family's own kind of request;
    // empty: the document itself). True when the server had it and the
    // connection holds.
    bool solicitaDocto(TexpSQL& eng, FilaDocto& fila, const std::string& idOrigen,
                       const std::string& descripcion, const std::string& clase = {});
    // The session table of a tag (null when not created).
    static session::TRTabla* tabla(TexpSQL& eng, const std::string& etiqueta);
    // Writes the detail tables by the tag table (the hooks may call it).
    void guardaDetalles(TexpSQL& eng, FilaDocto& f);
    // Writes the header row (the family id, the local id f.ID, one row):
    // f.ID takes the id written; false (and sinError cleared) when the
    // save failed or the connection was lost.
    // A family that writes its header itself (not through the generic
    // save) overrides it.
    virtual bool guardaEncabezado(TexpSQL& eng, FilaDocto& f);
    // Runs the `guarda` functions of the tags that passed `filtro` (every
    // tag when empty) and came with rows, in tag-table order.
    void guardaPropias(TexpSQL& eng, FilaDocto& f, const std::string& filtro = {});
    // Applies the document in the background with the family's statement.
    void aplica(TexpSQL& eng, FilaDocto& f);

  protected:
    // Id, master table and module name from the table of families.
    void deTabla(std::string_view tabla);
    // The tag of that name in the tag table (throws when missing).
    EtiquetaDetalle& etiquetaDe(const std::string& etiqueta);

    // --- Hooks ---

    // Rows per send of the changes (by default the family's setting in the
    // table of families; none: no limit).
    virtual int limiteEnvio() const;
    // The log line for one document sent on request ("Enviando documento: ...").
    virtual std::string descripcionEnvio(TexpSQL& eng, int ID);
    // The family's own change query for the branch (rows chosen by a rule
    // of its own, e.g. by the branches a document travels between); empty:
    // the generic change query of the master table.
    virtual std::string consultaEnvio(TexpSQL&, int /*iSucursal*/) { return {}; }
    // A request of the family's own kind, told by the request's extra
    // lines (prm: the ENVIA lines): answered here when true.
    virtual bool enviaEspecial(TexpSQL&, int /*iSucursal*/, const std::vector<std::string>&) {
        return false;
    }
    // A condition the sent headers must meet ("%%" stands for the alias;
    // empty: none). unDocumento: one document asked for by its id.
    virtual std::string filtroEnvio(TexpSQL&, bool /*unDocumento*/) { return {}; }
    // Around a nested request: what to set before (the result, when
    // given, puts it back afterwards, whatever happens).
    virtual std::function<void()> entraSolicitud(TexpSQL&) { return {}; }
    // The requested batch arrived with rows, before it is applied.
    virtual void loteSolicitado(TexpSQL&, memtable::MemTable& /*lote*/,
                                const std::string& /*clase*/) {}
    // The server had nothing for a request.
    virtual void solicitudVacia(TexpSQL& eng, const std::string& descripcion);
    // Once per batch: read settings, prepare statements.
    virtual void iniciaLote(TexpSQL&, int /*iSucursal*/) {}
    // Type, folio, description and the apply flag of the row.
    virtual void describe(TexpSQL& eng, FilaDocto& f) = 0;
    // The local copy: ID, canceladoLocal, fechaLocal.
    virtual void busca(TexpSQL& eng, FilaDocto& f) = 0;
    // Whether the incoming row cancels the document (a locally cancelled
    // copy accepts only that); by default its ESTATUS is "C".
    virtual bool entranteCancelado(FilaDocto& f);
    // Whether a local copy with another creation time is protected from
    // replacement while the server asks not to replace documents (all by
    // default; families protect only the documents captured in them).
    virtual bool protegido(FilaDocto&) { return true; }
    // Asks the origin's details of the row (tags containing `filtro` when
    // not empty) into the session tables.
    virtual void pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro);
    // After the details arrived, before anything is written; false ends
    // the row there (handled when `manejada`, failed when not sinError).
    // By default a document whose lines (`etiquetaPartidas`) did not come
    // at all, not even as an empty set, fails: nothing of it is written and
    // it stays unconfirmed.
    virtual bool detallesRecibidos(TexpSQL& eng, FilaDocto& f);
    // Registers the detail queries in the engine's listaRDet, in order.
    void registraDetalles(TexpSQL& eng);
    // Removes the local document (completo) or only its detail rows;
    // false when it must be left alone (the row then counts as handled
    // unless sinError was cleared).
    virtual bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) = 0;
    // What "E" and other status-only rows do before the whole document is
    // written; answers whether the whole document follows. By default an
    // "E" row of a document this branch has writes its header alone; one
    // it lacks becomes the whole document ("U").
    virtual bool cambioEstatus(TexpSQL& eng, FilaDocto& f);
    // After the local copy was removed, before the whole document is
    // written again.
    virtual void antesEscribir(TexpSQL&, FilaDocto&) {}
    // Before the details (payment caps, ...).
    virtual void antesDetalles(TexpSQL&, FilaDocto&) {}
    // After the details: fiscal data, payment forms, ...
    virtual void despuesDetalles(TexpSQL&, FilaDocto&) {}
    // Only for complete documents ("U"): links, then the application.
    virtual void liga(TexpSQL&, FilaDocto&) {}
    // The statement that applies the document (empty: nothing to apply)
    // and its parameters.
    struct Sentencia {
        std::string sql;
        engine::TDocumentos::Parametros parametros;
    };
    virtual Sentencia sentenciaAplicacion(TexpSQL&, FilaDocto&) { return {}; }
    // Runs the prepared application statement on the application's own
    // thread (by default just that); a family may handle a refusal there
    // and run another statement on the same query. Nothing else of the
    // engine may be touched: the session thread logs afterwards.
    virtual void ejecutaAplicacion(FilaDocto& f, engine::TQuery& q);
    // The report of a failed application (the readable error by default).
    virtual std::string errorAplicacion(TexpSQL& eng, FilaDocto& f, const Aplicacion& a);
    // After a successful application.
    virtual void despuesAplicar(TexpSQL&, FilaDocto&) {}
    // The line logged after a committed row.
    virtual void resumen(TexpSQL& eng, FilaDocto& f);
    // The detail count sent with the confirmation.
    virtual int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f);
    // The whole confirmation of a committed row: the command and its
    // parameters (by default `confirmacion` with the branch, the family id,
    // the row's order number and, when above 0, the detail count).
    struct Confirmacion {
        std::string comando;
        std::vector<std::string> parametros;
    };
    virtual Confirmacion confirmacionDe(TexpSQL& eng, FilaDocto& f, int32_t orden);
    // The report of an error escaping a row.
    virtual void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e);

  private:
    friend void registraFamiliaDoc(std::shared_ptr<TFamiliaDoc> familia);
    Siguiente procesa(TexpSQL& eng, FilaDocto& f);
    void escribeDocumento(TexpSQL& eng, FilaDocto& f);
    bool completa(TexpSQL& eng, FilaDocto& f, bool registraMax);
    void retiraParcial(TexpSQL& eng, FilaDocto& f);
    std::vector<engine::TQuery*>& consultasEnvio(TexpSQL& eng);
};

// --- Shared by the families' tag tables ---

EtiquetaDetalle etiqueta(std::string etiqueta, std::function<std::string(TexpSQL&)> consulta,
                         bool conID = false, int idTabla = 0, std::string tabla = {},
                         std::string liga = {}, std::string padre = {}, bool aunVacia = false,
                         bool siExisteTabla = false);
// The plain query of a detail table with natural keys ("%%" in `where`
// stands for its alias; the reference to `omitir` is left out).
std::string consultaDirecta(TexpSQL& eng, const std::string& tabla, const std::string& where,
                            const std::string& omitir);
// The fiscal stamps of a document of system `sistema` ("PV", "CC", ...).
std::string consultaUsosFiscales(const std::string& sistema);
// The CFDI repository entries attached to a document of table `nomTabla`
// and the CFDI it substitutes ("" where the database lacks the columns).
std::string consultaXMLSustituto(TexpSQL& eng, const std::string& nomTabla,
                                 const std::string& sistema);
// The fiscal bundle of a family whose documents carry CFDI data: the tags
// "XML" (fiscal stamps), "FMC" (payment forms) and "XMLSUST" (related and
// substituted CFDI), with their queries and their saves, for system
// `sistema` ("PV", "CC", "VE", ...) and master table `nomTabla`.
std::vector<EtiquetaDetalle> etiquetasFiscales(const std::string& sistema,
                                               const std::string& nomTabla);
// "#,##0.00" of an amount, independent of the process locale.
std::string textoImporte(const Decimal& d);

// Registers the family's sender and receiver with the dispatcher.
void registraFamiliaDoc(std::shared_ptr<TFamiliaDoc> familia);
// The registered family of an id, or null.
TFamiliaDoc* familiaDoc(int id);

}  // namespace vorlat::documentos
