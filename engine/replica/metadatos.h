#pragma once

// Metadata of the company tables for replication: column lists, primary
// keys, natural keys, foreign keys (declared ones plus the ERP's implicit
// references), SQL aliases, and the lookup queries that turn a natural key
// back into a local id. Ids are local to each database, so outgoing rows
// carry the natural key of every referenced record instead of its id.
//
// Everything is read once per session and cached here; metadata changes made
// during a session are not seen by it.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/texpsql.h"
#include "platform/memtable/memtable.h"

namespace vorlat::engine {

// Queries by table name (or tag), kept sorted by name (ASCII, ignoring
// case), so detail tables and an article's satellite tables go out in the
// same order whatever order they were registered in. Does not own the
// queries (the engine does). Adding a name again replaces its query.
class TListaUQ {
  public:
    void addUQ(const std::string& tabla, TQuery* Query, bool PrepareQ = false);
    TQuery* getUQ(const std::string& tabla) const;
    bool contiene(const std::string& tabla) const;
    void clear() { Lista.clear(); }
    // (name, query) sorted by name.
    const std::vector<std::pair<std::string, TQuery*>>& entradas() const { return Lista; }

  private:
    std::vector<std::pair<std::string, TQuery*>>::const_iterator busca(
        const std::string& tabla) const;

    std::vector<std::pair<std::string, TQuery*>> Lista;
};

// One foreign key: column, referenced table ("" when the reference has no
// table, e.g. DOCTO_ID of the fiscal tables) and referenced column.
struct LlaveForanea {
    std::string campo;
    std::string tabla;
    std::string destino;
};

// Where ExpandeLlave writes: the select list or the conditions of a lookup.
enum class FormaLlave { Select, Condicion };

class TMetadatos {
  public:
    explicit TMetadatos(TexpSQL& eng);
    TMetadatos(const TMetadatos&) = delete;
    TMetadatos& operator=(const TMetadatos&) = delete;

    TexpSQL& motor() { return eng_; }

    // Column names in position order; noIDs drops every name ending in "_ID".
    void get_FF(const std::string& tabla, std::vector<std::string>& lista, bool noIDs = false);
    // Whether the column is declared NOT NULL (itself or by its domain).
    bool obligatoria(const std::string& tabla, const std::string& campo);
    // Primary-key columns in key order.
    void get_PK(const std::string& tabla, std::vector<std::string>& lista);
    // Natural-key columns: fixed for some tables, else the columns of the
    // first unique index that backs no constraint.
    void get_UQ(const std::string& tabla, std::vector<std::string>& lista);
    // Foreign keys as three parallel lists.
    void get_FK(const std::string& tabla, std::vector<std::string>& campos_fk,
                std::vector<std::string>& tablas_fk, std::vector<std::string>& campos_dest);
    const std::vector<LlaveForanea>& llavesForaneas(const std::string& tabla);
    // The foreign key of `campo` in `tabla`, or null.
    const LlaveForanea* llaveDe(const std::string& tabla, const std::string& campo);

    // SQL alias for a table; without reuse a table that has one gets another.
    std::string getAlias(const std::string& tabla, bool reusar = true);
    // Forget every alias so that a query's aliases start afresh.
    void vaciaAlias() { mAlias.clear(); }

    std::string ListaCampos(const std::string& tabla, const std::string& prefijo = {},
                            bool noIDs = false);
    void tiposCampos(const std::string& tabla, std::vector<std::string>& lfd,
                     std::vector<std::string>& ltp);

    // Walks the natural key of `tabla` (alias `alias`), replacing every
    // foreign key by the referenced table's natural key. Select form emits
    // "alias.col prefijo_n" + separador per value; condition form emits
    // "alias.col=:aliasn" + CR LF + "  and ". Joins go to `joins`, one line
    // each, ending in CR LF.
    void ExpandeLlave(const std::string& tabla, const std::string& prefijo, std::string& salida,
                      FormaLlave forma, const std::string& separador, const std::string& tipoJoin,
                      std::vector<std::string>& joins, const std::string& alias, int& n);
    // The select form that also writes, when `esLlave`, a condition per value
    // into `filtro`; joins are inner for a key and LEFT otherwise.
    void ExpandeLlaveFiltro(const std::string& tabla, const std::string& prefijo,
                            std::string& salida, bool esLlave, std::string& filtro,
                            std::vector<std::string>& joins, const std::string& alias, int& n);

    // The query that finds a local record of `tabla` by its natural key
    // (cached as "UQ-" + tabla); "" when the table has no key to look by.
    std::string SQLBuscaId(const std::string& tabla, const std::vector<std::string>& pk,
                           const std::vector<std::string>& campos_dest,
                           const std::vector<std::string>& tablas_fk,
                           const std::vector<std::string>& campos_fk,
                           const std::vector<std::string>& uq);
    // Builds, prepares and stores in listaUQ the lookup query of each table.
    // Firebird errors are logged and end the loop; they are not raised.
    void PreparaBusquedas(const std::vector<std::string>& tablas, const std::string& excepto = {});
    // The lookup query of one table (null when it has none).
    TQuery* QueryUQ(const std::string& tabla);

    // Resolves the natural key held in DD's current row from column i on
    // (one column per parameter of `query`, the lookup of `tabla`) to a
    // local id: -1 not found, -2 null reference, a negative multiple of 100
    // when a step failed (then the session is marked to stop). Never throws.
    int BuscaIdFK(int i, memtable::MemTable& DD, const std::string& tabla, TQuery* query);
    // The key values of the last look-up (BuscaIdFK, BuscaIdUQ), encoded
    // with codificaTexto, one line each.
    const std::vector<std::string>& dato() const { return dato_; }
    void limpiaDato() { dato_.clear(); }
    // Adds a value to dato in its wire text form.
    void agregaDato(const Value& v);
    // dato as one text: every line followed by CR LF.
    std::string textoDato() const;
    // Remembers a resolved natural key (the cache BuscaIdFK reads).
    void recuerdaFK(const std::string& tabla, const std::string& texto, int id);
    // Forgets every resolved natural key (after local deletes).
    void olvidaFK() { mFKdato.clear(); }

    // Built SQL texts of this session ("UQ-", "SID-", "DS-", "DOC-" + ...).
    const std::pair<std::string, std::string>* textoCache(const std::string& clave) const;
    void guardaTexto(const std::string& clave, std::string sql, std::string alias = {});

    // Whether the relation exists, looked up once per session.
    bool existeTabla(const std::string& tabla);

    TListaUQ listaUQ;
    TListaUQ listaRDet;

  private:
    void expande(const std::string& tabla, const std::string& prefijo, std::string& salida,
                 FormaLlave forma, const std::string& separador, const std::string& tipoJoin,
                 std::vector<std::string>& joins, const std::string& alias, int& n, bool esLlave,
                 std::string* filtro, int profundidad);
    void agregaFK(std::vector<LlaveForanea>& lista, const std::string& campo,
                  const std::string& tabla, const std::string& destino);
    TQuery& consulta();

    TexpSQL& eng_;
    TQuery* qMeta_ = nullptr;
    std::map<std::string, std::vector<std::string>> mFF;
    std::map<std::string, std::vector<std::string>> mPK;
    std::map<std::string, std::vector<std::string>> mUQ;
    std::map<std::string, std::vector<LlaveForanea>> mFK;
    std::map<std::string, bool> tablasExistentes_;
    std::map<std::string, std::set<std::string>> mObligatorias;
    // (tabla, alias) in the order given.
    std::vector<std::pair<std::string, std::string>> mAlias;
    std::map<std::string, std::pair<std::string, std::string>> mUQ_sql;
    // Resolved natural keys: (tabla, key text) -> local id.
    std::map<std::pair<std::string, std::string>, int> mFKdato;
    std::vector<std::string> dato_;
};

// True when the name ends in "_ID", ignoring case.
bool terminaEnId(const std::string& nombre);

}  // namespace vorlat::engine
