#pragma once

// The benchmark's catalog: articles with one key and one price each, made at
// a branch as a user's change, read back as plain rows, and written into a
// fresh database by bare prepared upserts with a commit per row (the yard
// stick the replicated save is measured against).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/value.h"
#include "platform/fb/attachment.h"

namespace vorlat::bench {

// Article names begin with this text, key values with kPrefijoClave.
inline constexpr const char* kPrefijoArticulo = "Bench articulo ";
inline constexpr const char* kPrefijoClave = "BENCH";

// Inserts `n` articles, each with a principal key and a list price, in one
// transaction of `db`. Done as an ordinary user (not the replication
// account), so the capture triggers log every row for sending.
void generaArticulos(fb::Attachment& db, int n);

// The benchmark's rows of one table as read from a database.
struct Tabla {
    std::string nombre;
    std::string llave;                  // the primary-key column
    std::vector<std::string> columnas;  // every column, the key included
    std::vector<std::vector<Value>> filas;
};

// ARTICULOS, CLAVES_ARTICULOS and PRECIOS_ARTICULOS of the benchmark, in
// that order, each ordered by ARTICULO_ID.
std::vector<Tabla> leeCatalogo(fb::Attachment& db);

// How many of the benchmark's articles, keys and prices `db` holds.
struct Conteo {
    int64_t articulos = 0;
    int64_t claves = 0;
    int64_t precios = 0;
    int64_t total() const { return articulos + claves + precios; }
};
Conteo cuenta(fb::Attachment& db);

// Writes a catalog into `db` with one prepared "UPDATE OR INSERT ...
// RETURNING <key>" per table, key -1 (the database assigns the id), the
// article reference mapped to the new article ids, and a commit after every
// row on a read-committed nowait transaction. Rows go in the catalog's
// order, in as many pieces as the caller asks for, so that the baseline can
// run beside the replicated save under the same machine load.
//
// With `filasPorGrupo` above 1 each row gets a save point ("SAVEPOINT", as
// the client sets it) and the rows are committed together every
// `filasPorGrupo` rows or `msPorGrupo` milliseconds, and at the end of each
// piece: the limit of a save that keeps per-row failure isolation.
class EscritorLineaBase {
  public:
    EscritorLineaBase(fb::Attachment& db, const std::vector<Tabla>& catalogo,
                      int filasPorGrupo = 1, int msPorGrupo = 0);
    ~EscritorLineaBase();
    EscritorLineaBase(const EscritorLineaBase&) = delete;
    EscritorLineaBase& operator=(const EscritorLineaBase&) = delete;

    // Writes the next `n` rows (fewer at the end); returns how many.
    int64_t escribe(int64_t n);
    bool terminado() const;

  private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

}  // namespace vorlat::bench
