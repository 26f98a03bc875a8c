/*
 * Fills a database with benchmark articles, reads them back with their keys and prices as plain
 * rows, and writes such rows out again at a chosen commit pace. The writer depends on the order in
 * which the tables were read: articles go first, and the ids they receive are kept so that later
 * key and price rows can point at them. Its position, transaction and current prepared statement
 * last between calls, so a caller can take the catalog in pieces.
 */
#include "datos.h"

#include <chrono>
#include <stdexcept>
#include <unordered_map>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::bench {

namespace {

// Each key name must match the column name the query reports, letter for letter, because the
// writer finds the key by comparing the two strings.
struct Definicion {
    const char* nombre;
    const char* llave;
    const char* consulta;
};

// The article reference of keys and prices is what the mapping rewrites.
constexpr const char* kReferencia = "ARTICULO_ID";

// ARTICULOS has to stay first: the rows of the other two tables are written with article ids that
// exist only after their article has been saved.
const Definicion kTablas[] = {
    {"ARTICULOS", "ARTICULO_ID",
     "select * from articulos where nombre starting with 'Bench articulo ' order by "
     "articulo_id"},
    {"CLAVES_ARTICULOS", "CLAVE_ARTICULO_ID",
     "select * from claves_articulos where clave_articulo starting with 'BENCH' order by "
     "articulo_id"},
    {"PRECIOS_ARTICULOS", "PRECIO_ARTICULO_ID",
     "select p.* from precios_articulos p join articulos a on a.articulo_id = p.articulo_id "
     "where a.nombre starting with 'Bench articulo ' order by p.articulo_id"},
};

// Guards the id mapping: a value held as anything but int64_t throws instead of being converted.
int64_t entero(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    throw std::runtime_error("a key column does not hold an integer");
}

// "UPDATE OR INSERT INTO T (c1, ..., key) VALUES (:c1, ..., :key) RETURNING key",
// the shape the replicated save writes with.
std::string upsert(const Tabla& t) {
    // The key is left out of the loop and appended last, so columns K, A, B with key K give "(A,
    // B, K)" and "VALUES(:A,:B,:K)".
    std::string cols;
    std::string vals;
    for (const auto& c : t.columnas) {
        if (c == t.llave) continue;
        cols += c + ", ";
        vals += ":" + c + ",";
    }
    return "UPDATE OR INSERT INTO " + t.nombre + "\r\n(" + cols + t.llave + ")\r\nVALUES(" + vals +
           ":" + t.llave + ")\r\nRETURNING " + t.llave;
}

}  // namespace

void generaArticulos(fb::Attachment& db, int n) {
    // The count is pasted into the block's text below, so it is checked before a transaction is
    // opened.
    if (n < 1) throw std::invalid_argument("the article count must be at least 1");
    fb::Transaction tr(db);
    // The loop runs inside the server, so n articles cost one call. Each article's assigned id
    // comes back in aid and links its key and price. Prices repeat every 1000 articles: i = 250
    // gives 12.5, i = 1000 gives 10.
    tr.execute(
        "execute block as\n"
        "  declare i integer = 0;\n"
        "  declare n integer = " +
        std::to_string(n) +
        ";\n"
        "  declare aid integer;\n"
        "begin\n"
        "  while (i < n) do begin\n"
        "    i = i + 1;\n"
        "    insert into articulos (articulo_id, nombre)\n"
        "      values (-1, 'Bench articulo ' || lpad(:i, 7, '0')) returning articulo_id into "
        ":aid;\n"
        "    insert into claves_articulos (clave_articulo_id, clave_articulo, articulo_id,\n"
        "                                  rol_clave_art_id)\n"
        "      values (-1, 'BENCH' || lpad(:i, 7, '0'), :aid, 1);\n"
        "    insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id,\n"
        "                                   precio, moneda_id)\n"
        "      values (-1, :aid, 1, 10 + mod(:i, 1000) / 100.0, 1);\n"
        "  end\n"
        "end");
    tr.commit();
}

std::vector<Tabla> leeCatalogo(fb::Attachment& db) {
    std::vector<Tabla> r;
    fb::Transaction tr(db, fb::TransactionOptions::read());
    for (const auto& d : kTablas) {
        Tabla t;
        t.nombre = d.nombre;
        t.llave = d.llave;
        fb::Statement q(tr, d.consulta);
        q.execute();
        // Names come from the result itself, so position i in columnas and position i in every row
        // mean the same column.
        for (std::size_t i = 0; i < q.columnCount(); ++i) t.columnas.push_back(q.column(i).name);
        while (q.fetch()) {
            std::vector<Value> fila;
            fila.reserve(q.columnCount());
            for (std::size_t i = 0; i < q.columnCount(); ++i) fila.push_back(q.columnValue(i));
            t.filas.push_back(std::move(fila));
        }
        r.push_back(std::move(t));
    }
    tr.commit();
    return r;
}

Conteo cuenta(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    // The three counts are scalar subqueries over a one-row system table, so one fetch returns
    // them all, zeros included.
    fb::Statement q(tr,
                    "select (select count(*) from articulos where nombre starting with "
                    "'Bench articulo '),\n"
                    "  (select count(*) from claves_articulos where clave_articulo starting with "
                    "'BENCH'),\n"
                    "  (select count(*) from precios_articulos p join articulos a on "
                    "a.articulo_id = p.articulo_id where a.nombre starting with "
                    "'Bench articulo ')\n"
                    "from rdb$database");
    q.execute();
    if (!q.fetch()) throw std::runtime_error("the row count query returned no row");
    Conteo c{q.field(0).asInt64(), q.field(1).asInt64(), q.field(2).asInt64()};
    tr.commit();
    return c;
}

// The writer's position and open work. tabla and fila name the next row to write, and q is null
// whenever the current table's upsert still has to be prepared. The catalog is held by reference,
// so it must outlive the writer and stay unchanged.
struct EscritorLineaBase::Estado {
    Estado(fb::Attachment& db, const std::vector<Tabla>& c, int filas, int ms)
        : tr(db, fb::TransactionOptions::update()),
          catalogo(c),
          filasPorGrupo(filas),
          msPorGrupo(ms) {}

    // Prepares the upsert of the current table and finds its parameters.
    void abreTabla() {
        const Tabla& t = catalogo[tabla];
        q = std::make_unique<fb::Statement>(tr, upsert(t));
        q->prepare();
        // Parameters follow the upsert's order, with the key last, not the row's order, so each
        // column's place is looked up once per table.
        parametro.assign(t.columnas.size(), 0);
        for (std::size_t i = 0; i < t.columnas.size(); ++i) {
            const auto p = q->findParam(t.columnas[i]);
            if (!p) throw std::runtime_error("no parameter for " + t.columnas[i]);
            parametro[i] = *p;
        }
    }

    void escribeFila() {
        const Tabla& t = catalogo[tabla];
        const auto& valores = t.filas[fila];
        const bool esArticulo = t.nombre == "ARTICULOS";
        // Reusing one name moves the save point to the current row. With one row per commit there
        // is nothing earlier to protect.
        if (filasPorGrupo > 1) tr.execute("savepoint VORLAT_FILA");
        int64_t idOrigen = 0;
        for (std::size_t i = 0; i < t.columnas.size(); ++i) {
            const std::string& c = t.columnas[i];
            if (c == t.llave) {
                if (esArticulo) idOrigen = entero(valores[i]);
                // The source key is never written; for an article it is kept in idOrigen to pair
                // with the new id.
                q->set(parametro[i], Value(int64_t{-1}));
            } else if (!esArticulo && c == kReferencia) {
                const auto it = nuevoArticulo.find(entero(valores[i]));
                if (it == nuevoArticulo.end())
                    throw std::runtime_error(t.nombre + ": a row refers to an unknown article");
                q->set(parametro[i], Value(it->second));
            } else {
                q->set(parametro[i], valores[i]);
            }
        }
        q->execute();
        if (!q->fetch()) throw std::runtime_error(t.nombre + ": the upsert returned no key");
        const int64_t id = q->field(0).asInt64();
        // Ends this row's result before the commit that may follow, leaving the statement ready
        // for the next row.
        q->close();
        // With 3 rows per group and a long time limit, the counter reaches 3 on the third row and
        // commits. A limit of 0 ms is always met, so it commits every row whatever the group size.
        if (filasPorGrupo <= 1 || ++enGrupo >= filasPorGrupo ||
            std::chrono::steady_clock::now() - inicioGrupo >=
                std::chrono::milliseconds(msPorGrupo))
            cierraGrupo();
        // Reached only if the write, and any commit it triggered, did not throw.
        if (esArticulo) nuevoArticulo.emplace(idOrigen, id);
    }

    void cierraGrupo() {
        if (tr.active()) tr.commit();
        enGrupo = 0;
        inicioGrupo = std::chrono::steady_clock::now();
    }

    // Moves past the tables whose rows are all written.
    void saltaTerminadas() {
        // A loop, not a single test, so that empty tables are passed over too. Dropping q makes
        // the next write prepare the new table's upsert.
        while (tabla < catalogo.size() && fila >= catalogo[tabla].filas.size()) {
            ++tabla;
            fila = 0;
            q.reset();
        }
    }

    fb::Transaction tr;
    const std::vector<Tabla>& catalogo;
    std::size_t tabla = 0;
    std::size_t fila = 0;
    std::unique_ptr<fb::Statement> q;
    std::vector<std::size_t> parametro;
    std::unordered_map<int64_t, int64_t> nuevoArticulo;
    int filasPorGrupo;
    int msPorGrupo;
    int enGrupo = 0;
    std::chrono::steady_clock::time_point inicioGrupo = std::chrono::steady_clock::now();
};

EscritorLineaBase::EscritorLineaBase(fb::Attachment& db, const std::vector<Tabla>& catalogo,
                                     int filasPorGrupo, int msPorGrupo)
    : e_(std::make_unique<Estado>(db, catalogo, filasPorGrupo, msPorGrupo)) {
    // Leading empty tables are skipped here, so terminado() is already true for a catalog without
    // rows.
    e_->saltaTerminadas();
}

EscritorLineaBase::~EscritorLineaBase() = default;

bool EscritorLineaBase::terminado() const {
    return e_->tabla >= e_->catalogo.size();
}

int64_t EscritorLineaBase::escribe(int64_t n) {
    int64_t escritas = 0;
    // Time the caller spent between two pieces must not count against the group's limit.
    e_->inicioGrupo = std::chrono::steady_clock::now();
    while (escritas < n && !terminado()) {
        if (!e_->q) e_->abreTabla();
        e_->escribeFila();
        ++e_->fila;
        ++escritas;
        e_->saltaTerminadas();
    }
    // Commits a partly filled group, so no row stays uncommitted between calls.
    e_->cierraGrupo();
    return escritas;
}

}  // namespace vorlat::bench
