#pragma once

// The replication of plain tables within one session: the metadata and
// outgoing queries, the generic save of received rows, and the catalog
// requests (articles and clients fetched from other branches by natural
// key, and the answers this branch gives to the same requests).
//
// One TReplica per engine, attached to it on first use and destroyed with
// it, so every SQL text and look-up query is built once per session.
//
//   registraReplica();                 // once, at start-up
//   TReplica& r = TReplica::de(eng);   // inside a session

#include <map>
#include <string>
#include <vector>

#include "engine/replica/consultas.h"
#include "engine/replica/metadatos.h"
#include "engine/texpsql.h"
#include "platform/memtable/memtable.h"

namespace vorlat::engine {

// The gap registry file the sessions of this machine share.
std::filesystem::path archivoHuecosSesion();

class TReplica : public ExtensionMotor {
  public:
    explicit TReplica(TexpSQL& eng);
    // The session's replication state (created on first use).
    static TReplica& de(TexpSQL& eng);

    TexpSQL& motor() { return eng_; }
    TMetadatos& meta() { return meta_; }
    TConsultas& consultas() { return consultas_; }

    // --- Generic incoming save (guardado.cpp) ---

    // Applies the received rows of DD to `tabla`. Returns the local id of
    // the last record written (> 0), 0 or 1 for a row accepted without an
    // id, -1 when nothing was written, -2 when the caller must stop.
    int guardaDatos(int iTabla, const std::string& tabla, memtable::MemTable& DD,
                    const std::string& Indent, int iSucursal, bool enviarMax, int docID,
                    memtable::MemTable* mMaster, const std::string& fMaster, int Limite);
    // What the last finished save left: rows a failure left unconfirmed
    // (the failed one and those after it). A nested save (a fetched record)
    // finishes before its caller, so after a call this is the caller's.
    struct CuentaGuardado {
        int pendientes = 0;
    };
    CuentaGuardado& ultimaCuenta() { return ultimaCuenta_; }
    // Fetches from the server the record of `tabla` whose natural key is in
    // meta().dato() and saves it; with qIns, its parameter paramIdx gets the
    // id (or null).
    void SolicitaDatos(int& pkID, int paramIdx, int iSucursal, const std::string& tabla,
                       const std::string& Indent, TQuery* qIns);
    static std::string SQLGuarda(const std::string& tabla, const std::vector<std::string>& campos,
                                 const std::string& clausula, const std::vector<std::string>& pk);
    static std::string SQLElimina(const std::string& tabla, const std::vector<std::string>& uq);
    // The local id of DD's current row found by its natural key (the old key
    // first, then the row's own), or -1.
    int BuscaIdUQ(memtable::MemTable& DD, TQuery& query, int iTabla,
                  const std::vector<std::string>& uq);
    // Copies DD's column `columna` of the current row into parameter `param`.
    static void AsignaParametro(memtable::MemTable& DD, int columna, fb::Statement& q,
                                std::size_t param);

    // A catalog delete refused because local rows still refer to the record
    // is kept (by local id) and tried again after the later tables of the
    // session: at the origin the referring rows were usually deleted in the
    // same sitting, and their tables come after the record's own.
    void aplazaBaja(const std::string& tabla, const std::string& pk, int64_t id,
                    std::vector<std::string> claves);
    // A record written again after its delete was refused (re-created at
    // the origin) must not be deleted by the retry.
    void registroEscrito(const std::string& tabla, int64_t id);
    // Tries the deletes kept by earlier saves once more; called after each
    // received table.
    void reintentaBajas();
    std::size_t bajasAplazadas() const { return bajas_.size(); }

    // --- Catalog requests (solicitudes.cpp) ---

    // Requests the article (client) whose key is in meta().dato(), saves it
    // with its satellite tables; returns its local id or -1.
    int SolicitaArticulos(int iSucursal);
    int SolicitaClientes(int iSucursal);
    // Answers the server's ARTICULO / CLIENTE command (encoded name).
    void enviaArticulo(int iSucursal, const std::string& Articulo);
    void enviaCliente(int iSucursal, const std::string& Cliente);
    // True when none of the table's CLAVE_ARTICULO values exists locally.
    bool ClavesNuevas(memtable::MemTable& claves);
    // Sends the detail record sets of record ID from the tagged queries of
    // lst (or meta().listaRDet when null) as a named list; Tablas, when not
    // empty, keeps only the tags it contains.
    void EnviaRDetalle(int ID, const std::string& Folio, const std::string& Tablas, TListaUQ* lst);

  private:
    TexpSQL& eng_;
    CuentaGuardado ultimaCuenta_;
    TMetadatos meta_;
    TConsultas consultas_;

    // --- Statements of the generic save (guardado.cpp) ---
    // Prepared statements by SQL text, kept for the whole session. A save
    // borrows one while it runs, so a nested save of the same table (a
    // record fetched from the server) gets a statement of its own.
    TQuery& tomaConsulta(const std::string& sql, const std::string& nombre);
    void devuelveConsulta(TQuery& q);
    // Natural-key values of the local warehouse (iAlm), for look-ups made
    // while warehouses are not in use.
    std::vector<Value> llaveAlmacenLocal();
    std::map<std::string, std::vector<TQuery*>> consultasLibres_;
    // Saves running now: only the outermost commits in groups (a record
    // fetched in the middle of it commits as it always did).
    int guardadosEnCurso_ = 0;

    struct BajaAplazada {
        std::string tabla, pk;
        int64_t id;
        std::vector<std::string> claves;  // encoded, for the log
        int ronda;                        // the save that refused it
    };
    std::vector<BajaAplazada> bajas_;
    int ronda_ = 0;
};

// Registers the generic save, the outgoing-query builder and the commands
// ARTICULO, CLIENTE and DOCDET2 with the dispatcher. Call once at start-up.
void registraReplica();

}  // namespace vorlat::engine
