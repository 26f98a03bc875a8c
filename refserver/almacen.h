#pragma once

// The relay's store: one SQLite file in WAL mode. Branches, the table
// registry, every stored row with its details, the marks in both
// directions, complete deliveries, queued notices and the errors branches
// reported. Rows get the server's own number (srv) in commit order; a row
// sent again by its origin (same origin, table and log number) replaces the
// stored one only when it changed. One connection serialized by a mutex:
// every method is one short unit of work and safe from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "refserver/crudo.h"

struct sqlite3;

namespace vorlat::refserver {

class ErrorAlmacen : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Nodo {
    int id = 0;
    std::string nombre;
    std::string estatus = "A";  // A active, I inactive (informative)
    std::string tipo = "N";     // SYNCS column 4
    double fechaAlta = 0;       // day number
    bool concentra = false;     // receives every transfer and requisition
    std::string servidas;       // comma list from the last HELLO
    std::string version;        // client version of the last HELLO
    std::string hash;           // salted hash of the password
};

struct FilaGuardada {
    int64_t srv = 0;
    int tabla = 0;
    int origen = 0;
    std::optional<int64_t> vorlat;
    std::string dTipo;
    std::string docto;
    std::vector<session::Columna> columnas;
    Fila valores;
};

// What an origin sent for one table in one round, stored atomically.
struct Lote {
    int origen = 0;
    int tabla = 0;
    std::vector<session::Columna> columnas;
    std::vector<Fila> filas;
    // Per row: the named list of details (only for families with details).
    std::vector<std::optional<ListaNombrada>> detalles;
    // Count costs (TINV_CTO) by document id.
    std::vector<std::pair<std::string, session::RecordSet>> costos;
};

struct Pendiente {
    int tabla = 0;
    std::string nombre;
    bool completa = false;
    int64_t objetivo = 0;  // highest srv of the table at list time
};

struct Respuesta {
    std::vector<session::Columna> columnas;
    std::vector<FilaGuardada> filas;
    bool mas = false;     // eligible rows remain up to the target
    int64_t finLote = 0;  // mark reached when the last row is confirmed
};

struct Aviso {
    int64_t id = 0;
    int nodo = 0;
    std::string comando;
    std::vector<std::string> lineas;
};

struct MarcaNodo {
    int nodo = 0;
    int tabla = 0;
    int64_t envio = 0;    // last origin log number confirmed to the node
    int64_t entrega = 0;  // last srv the node confirmed
    bool completa = false;
};

class Almacen {
  public:
    // Opens (creating when missing) the store file, readable by its owner
    // only (it holds the index secret); ":memory:" for a private in-memory
    // store. An older store gets the credential index on the way.
    explicit Almacen(const std::string& archivo);
    ~Almacen();
    Almacen(const Almacen&) = delete;
    Almacen& operator=(const Almacen&) = delete;

    // --- Branches ---
    // Adds or replaces a branch; the password is kept only as a salted hash
    // (empty password: keep the stored hash).
    void guardaNodo(const Nodo& n, const std::string& password, int iteraciones = 20000);
    std::optional<Nodo> nodo(int id);
    std::vector<Nodo> nodos();
    // Branches whose password matches (the handshake comes before HELLO):
    // the keyed index finds the candidates and only their slow hashes are
    // checked, so the cost does not grow with the number of branches. A
    // miss costs one slow hash too. A candidate whose index and stored
    // hash this process has already verified together is not hashed again
    // (see verificadas_), so a branch's later logins cost no slow hash.
    std::vector<int> nodosConClave(const std::string& password);
    // Branches whose hash predates the index (stores made before it had
    // one): their password can only be checked against the branch HELLO
    // names. A successful check indexes them.
    int sinIndice();
    bool verificaSinIndice(int id, const std::string& password);
    // Every branch without index whose password matches (a branch-list
    // session names no branch); they are indexed on the way.
    std::vector<int> sinIndiceConClave(const std::string& password);
    void registraSesion(int id, const std::string& servidas, const std::string& version);

    // --- Tables ---
    // Learns names and list order from a branch's RECIBE_DATOS list.
    void registraTablas(const std::vector<std::pair<int, std::string>>& lista);
    std::string nombreTabla(int id);
    std::optional<int> idTabla(const std::string& nombre);

    // --- Rows from origins ---
    // Returns how many rows were new or changed.
    int guardaLote(const Lote& lote);
    // Snapshot of a table sent complete; target = highest srv of the table.
    void guardaFoto(int origen, int tabla, const session::RecordSet& rs);
    std::optional<session::RecordSet> foto(int tabla, int64_t* objetivo = nullptr);

    // --- Deliveries ---
    std::vector<Pendiente> listaPara(int nodo);
    Respuesta respuesta(int nodo, int tabla, int64_t objetivo, int limite);
    std::optional<ListaNombrada> detalles(int64_t srv);
    std::optional<session::RecordSet> costos(int origen, const std::string& docto);
    int64_t marcaEntrega(int nodo, int tabla);
    void avanzaEntrega(int nodo, int tabla, int64_t marca);
    void marcaCompleta(int nodo, int tabla, bool completa);
    bool pideCompleta(int nodo, int tabla);
    int64_t maxSrv(int tabla);
    std::optional<FilaGuardada> fila(int64_t srv);
    // Latest row of a document of an origin; none once the origin deleted it.
    std::optional<FilaGuardada> ultimoDocto(int origen, int tabla, const std::string& docto);
    // Latest non-deleted rows of a table, the given origin's first.
    std::vector<FilaGuardada> vigentes(int tabla, int preferido);
    // Every stored change of a table, deletions included, newest first.
    std::vector<FilaGuardada> cambios(int tabla);
    // A server-made row for one branch only: a copy of the latest row
    // (with its details) of an origin's document, not deleted since, whose
    // change kind is replaced by `dTipo` (a charge "Z" whose credits the
    // branch must fetch, a count "R" the branch must apply). Returns its
    // number; throws ErrorAlmacen when the document is not stored.
    int64_t entregaComo(int destino, int tabla, int origen, const std::string& docto,
                        const std::string& dTipo);

    // --- Send marks (what each origin has had confirmed) ---
    int64_t marcaEnvio(int nodo, int tabla);

    // --- Notices and errors ---
    void agregaAviso(int nodo, const std::string& comando, const std::vector<std::string>& lineas);
    std::vector<Aviso> avisos(int nodo);
    void avisoEnviado(int64_t id);
    // Lookups a branch asked for that the store could not answer, to be
    // asked of the origin in its next session (lines as the request's).
    void agregaTarea(int nodo, const std::string& comando, const std::vector<std::string>& lineas);
    std::vector<Aviso> tareas(int nodo);
    void tareaHecha(int64_t id);
    // Tables a branch has listed as its own (it answers ENVIA only for those).
    void registraListadas(int nodo, const std::vector<int>& tablas);
    bool listada(int nodo, int tabla);

    void registraError(int nodo, const std::string& texto);
    std::vector<std::pair<int, std::string>> errores();

    std::vector<MarcaNodo> marcas();
    int64_t cuentaFilas();

    // Slow hashes computed to check a password so far (tests and
    // benchmarks tell a remembered verification from a new one).
    int64_t verificacionesLentas() const { return lentas_.load(); }

  private:
    struct Db;
    std::vector<std::string> partesDe(int origen, int tabla, const std::string& docto);
    bool elegible(const Nodo& n, int origen, const std::string& partes) const;
    FilaGuardada leeFila(void* stmt);
    std::vector<session::Columna> esquema(int64_t id);
    int64_t idEsquema(const std::vector<session::Columna>& cols);

    // Indexes a branch whose stored `hash` the password just matched.
    void indexa(int id, const std::string& password, const std::string& hash);
    bool verificaLenta(const std::string& password, const std::string& hash);
    void recuerda(const std::string& indice, int id, const std::string& hash);

    // Runs f(connection) on the branch-reading connection under its own
    // lock (the main one for an in-memory store).
    template <class F>
    auto conRamas(F&& f);

    std::mutex m_;
    std::unique_ptr<Db> db_;
    // A second connection for the branch reads of a login, so a handshake
    // never queues behind the sessions' work on the main connection (WAL
    // readers do not wait for the writer).
    std::unique_ptr<Db> ramas_;
    std::mutex mRamas_;
    std::mutex mVerificadas_;  // verificadas_ and senuelo_
    std::string secreto_;      // key of the credential index
    std::string senuelo_;      // hash checked on an index miss
    // Verified credentials of this process, never written anywhere: (index,
    // branch) -> the stored hash the password matched. An entry counts only
    // while the branch's row still has that index and that hash, so a new
    // password (set here or by another process on the same file) is
    // verified afresh. The index is what the store keeps anyway, so this
    // holds nothing the file does not.
    std::map<std::pair<std::string, int>, std::string> verificadas_;
    std::atomic<int64_t> lentas_ = 0;
};

}  // namespace vorlat::refserver
