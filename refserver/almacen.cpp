/*
 * Keeps what branches send in one SQLite database and works out what other branches still have to
 * receive. A stored row gets a growing number, srv, and a branch has a delivery mark per table:
 * guardaLote() and entregaComo() add rows, listaPara() finds tables with rows past the mark,
 * respuesta() reads them up to a target, and avanzaEntrega() moves the mark. m_ guards the main
 * connection; nodo() and nodosConClave() use a second one with its own lock when the store is a
 * plain file. idEsquema(), esquema(), partesDe() and leeFila() take no lock and need m_ held by
 * the caller.
 */
#include "refserver/almacen.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "refserver/clave.h"
#include "refserver/familias.h"

namespace vorlat::refserver {
namespace {

using session::Columna;
using session::RecordSet;

// Owns one prepared statement and finalizes it at the end of the scope. Parameters count from 1
// and result columns from 0, as in SQLite. The binders return the statement so that calls can be
// chained. Bindings survive run(), so a loop must bind again whatever differs, nulls included, and
// a statement still on a row has to be reset before it is bound again.
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        // On failure SQLite leaves s_ null, so nothing remains to be finalized when the
        // constructor throws.
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
            throw ErrorAlmacen(std::string("SQL: ") + sqlite3_errmsg(db));
        }
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary may be passed.
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& blob(int i, const std::string& v) {
        sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& nulo(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw ErrorAlmacen(std::string("SQL: ") + sqlite3_errmsg(db_));
    }
    // For statements whose result does not matter: a row that step() returned is dropped by the
    // reset, which also makes the statement ready for the next round.
    void run() {
        step();
        sqlite3_reset(s_);
    }
    int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
    bool esNulo(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    // Reads by length, so values with zero bytes inside come back whole. NULL and an empty value
    // both give an empty string; esNulo() tells them apart.
    std::string txt(int c) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, c)))
                 : std::string();
    }
    sqlite3_stmt* raw() { return s_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// Runs at each opening, hence "if not exists" throughout; a column added here would not reach a
// table that already exists. fila.srv is autoincrement, so a number is not reused after a delete
// and delivery marks stay valid. unique(origen, tabla, vorlat) still allows many rows with a null
// vorlat, since SQLite treats nulls as distinct.
const char* kEsquema = R"SQL(
create table if not exists nodo(
  id integer primary key, nombre text not null, estatus text not null default 'A',
  tipo text not null default 'N', fecha_alta real not null default 0,
  concentra integer not null default 0, servidas text not null default '',
  version text not null default '', hash text not null default '');
create table if not exists secreto(id integer primary key check(id = 1), valor blob not null);
create table if not exists tabla(id integer primary key, nombre text not null, orden integer);
create table if not exists esquema(id integer primary key, encabezado blob not null unique);
create table if not exists fila(
  srv integer primary key autoincrement, tabla integer not null, origen integer not null,
  vorlat integer, d_tipo text not null default '', docto text not null default '',
  partes text not null default '', esquema integer not null, valores blob not null,
  detalles blob, unique(origen, tabla, vorlat));
create index if not exists fila_tabla on fila(tabla, srv);
create index if not exists fila_docto on fila(origen, tabla, docto);
create table if not exists costo(origen integer, docto text, rs blob, primary key(origen, docto));
create table if not exists foto(tabla integer primary key, origen integer, esquema integer,
  filas blob, objetivo integer);
create table if not exists envio(nodo integer, tabla integer, marca integer,
  primary key(nodo, tabla));
create table if not exists entrega(nodo integer, tabla integer, marca integer not null default 0,
  completa integer not null default 0, primary key(nodo, tabla));
create table if not exists aviso(id integer primary key autoincrement, nodo integer,
  comando text, lineas text, enviado integer not null default 0);
create table if not exists tarea(id integer primary key autoincrement, nodo integer,
  comando text, lineas text, hecha integer not null default 0, unique(nodo, comando, lineas));
create table if not exists listada(nodo integer, tabla integer, primary key(nodo, tabla));
create table if not exists error(id integer primary key autoincrement, nodo integer,
  fecha text default current_timestamp, texto text);
)SQL";

// The last line gets its newline too, so an empty line survives the way through separaLineas(). A
// line that itself holds a newline would come back as two.
std::string uneLineas(const std::vector<std::string>& l) {
    std::string s;
    for (const auto& x : l) s += x + "\n";
    return s;
}

// A final newline adds no empty entry, because the loop stops once pos reaches the end. Text
// without one still gives its last piece: substr() cuts the oversized count to what is left.
std::vector<std::string> separaLineas(const std::string& s) {
    std::vector<std::string> l;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto e = s.find('\n', pos);
        l.push_back(s.substr(pos, e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return l;
}

// Blanks around an item and empty items are dropped, so ",3, 7," gives {3, 7}. At the last item e
// becomes the size and pos moves to size + 1, which ends the loop.
std::set<std::string> lista(const std::string& comas) {
    std::set<std::string> s;
    std::size_t pos = 0;
    while (pos <= comas.size()) {
        auto e = comas.find(',', pos);
        if (e == std::string::npos) e = comas.size();
        std::string x = comas.substr(pos, e - pos);
        x.erase(0, x.find_first_not_of(' '));
        x.erase(x.find_last_not_of(' ') + 1);
        if (!x.empty()) s.insert(x);
        pos = e + 1;
    }
    return s;
}

// Finds the text under which a row's document is looked up later. A fixed position in the family
// wins over its column name; position 1 serves when the family gives neither or the table has no
// family. An absent column or a row that is too short gives an empty text instead of a read past
// the end.
std::string doctoDe(int tabla, const std::vector<Columna>& cols, const Fila& f) {
    int pos = 1;  // catalogs: the record id
    if (const auto* fam = familia(tabla)) {
        pos = fam->posicionDocto >= 0
                  ? fam->posicionDocto
                  : (fam->columnaDocto.empty() ? 1 : columna(cols, fam->columnaDocto));
    }
    std::string docto;
    if (pos >= 0 && static_cast<std::size_t>(pos) < f.size()) docto = texto(f[pos]);
    // A deletion carries no document columns: its id is the log's own.
    if (docto.empty() && familia(tabla)) {
        const int id = columna(cols, "ID");
        if (id >= 0 && static_cast<std::size_t>(id) < f.size()) docto = texto(f[id]);
    }
    return docto;
}

// Rows without cells or with a null first cell do not count. A result of 0 tells guardaLote() that
// the batch has no log number to record.
int64_t vorlatMax(const Lote& lote) {
    int64_t m = 0;
    for (const auto& f : lote.filas) {
        if (!f.empty() && !isNull(f[0])) m = std::max(m, entero(f[0]));
    }
    return m;
}

}  // namespace

// sqlite3_close() accepts null, so a Db that was never opened can be destroyed. A failed open
// usually still yields a handle, and the destructor releases that one as well.
struct Almacen::Db {
    sqlite3* h = nullptr;
    ~Db() { sqlite3_close(h); }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(h, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "?";
            sqlite3_free(err);
            throw ErrorAlmacen("SQL: " + m);
        }
    }
};

// Rolls back unless committed.
class Transaccion {
  public:
    // "begin immediate" asks for the write lock at once rather than at the first write, so what is
    // read inside the transaction cannot be changed by another process before the write. Declare
    // the object before the statements that run in it: they are then finalized before a rollback.
    explicit Transaccion(sqlite3* h) : h_(h) { sqlite3_exec(h_, "begin immediate", 0, 0, 0); }
    ~Transaccion() {
        if (!hecha_) sqlite3_exec(h_, "rollback", 0, 0, 0);
    }
    void commit() {
        if (sqlite3_exec(h_, "commit", 0, 0, 0) != SQLITE_OK) {
            throw ErrorAlmacen(std::string("commit: ") + sqlite3_errmsg(h_));
        }
        // Reached only after a successful commit; if it failed, the destructor still rolls back.
        hecha_ = true;
    }

  private:
    sqlite3* h_;
    bool hecha_ = false;
};

namespace {
// The store and its journal files: owner only. SQLite gives the journal
// files the mode of the main file.
void soloDueno(const std::string& archivo) {
    if (archivo.empty() || archivo == ":memory:" || archivo.starts_with("file:")) return;
    // With the file created here as 0600, SQLite finds it in place and does not create it with
    // wider permissions. This is why the constructor calls the function before it opens the store.
    const int fd = ::open(archivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* sufijo : {"", "-wal", "-shm"}) {
        const std::string f = archivo + sufijo;
        struct stat st {};
        // A mode of 0644 leaves 044 under the mask and is narrowed; 0600 leaves 0 and is not
        // touched. A journal file that does not exist fails stat() and is skipped.
        if (::stat(f.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(f.c_str(), 0600);
    }
}
}  // namespace

Almacen::Almacen(const std::string& archivo) : db_(std::make_unique<Db>()) {
    soloDueno(archivo);
    if (sqlite3_open_v2(archivo.c_str(), &db_->h,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        throw ErrorAlmacen("No se pudo abrir el almacén " + archivo + ": " +
                           (db_->h ? sqlite3_errmsg(db_->h) : "?"));
    }
    // A lock held by another process is waited for up to ten seconds before SQLite reports the
    // database as busy.
    sqlite3_busy_timeout(db_->h, 10000);
    // In WAL mode readers go on while another connection writes, which the second connection
    // opened below relies on.
    db_->exec("pragma journal_mode=wal; pragma synchronous=normal; pragma foreign_keys=on;");
    db_->exec(kEsquema);
    bool conIndice = false;
    {
        // A nodo table without this column gets it below. The block finalizes the query before the
        // table is altered, and the index has to come after the column it covers.
        Stmt c(db_->h, "select 1 from pragma_table_info('nodo') where name='indice'");
        conIndice = c.step();
    }
    if (!conIndice) db_->exec("alter table nodo add column indice text not null default ''");
    db_->exec("create index if not exists nodo_indice on nodo(indice)");
    Stmt lee(db_->h, "select valor from secreto where id=1");
    if (lee.step()) {
        secreto_ = lee.txt(0);
    } else {
        // The secret is made once per store and must stay the same: indices computed with another
        // one would no longer match those in nodo. If two processes start together, the second
        // insert is ignored, and reading the row back makes both use the same value.
        secreto_ = secretoNuevo();
        Stmt s(db_->h, "insert or ignore into secreto(id, valor) values(1, ?)");
        s.blob(1, secreto_).run();
        Stmt otra(db_->h, "select valor from secreto where id=1");  // another process won
        if (otra.step()) secreto_ = otra.txt(0);
    }
    // With a second connection, branch lookups need not wait for work done under m_. A memory
    // store is private to its connection, so a second one would see an empty database; for such
    // names ramas_ stays null and conRamas() falls back to the main connection.
    if (!archivo.empty() && archivo != ":memory:" && !archivo.starts_with("file:")) {
        ramas_ = std::make_unique<Db>();
        if (sqlite3_open_v2(archivo.c_str(), &ramas_->h,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            throw ErrorAlmacen("No se pudo abrir el almacén " + archivo + ": " +
                               (ramas_->h ? sqlite3_errmsg(ramas_->h) : "?"));
        }
        sqlite3_busy_timeout(ramas_->h, 10000);
    }
}

// Runs f on the connection that applies, under that connection's lock. f must use the handle it is
// given and must not call methods that take the same lock again.
template <class F>
auto Almacen::conRamas(F&& f) {
    if (!ramas_) {
        std::lock_guard lock(m_);
        return f(db_->h);
    }
    std::lock_guard lock(mRamas_);
    return f(ramas_->h);
}

// Defaulted here, where Db is complete, because unique_ptr needs the full type to delete it.
Almacen::~Almacen() = default;

// Adds the branch or updates it by id. An update keeps fecha_alta, servidas and version, and with
// an empty password also hash and indice. The hash is computed before m_ is taken, so the slow
// work does not hold up other callers.
void Almacen::guardaNodo(const Nodo& n, const std::string& password, int iteraciones) {
    const std::string hash = password.empty() ? std::string() : hashClave(password, iteraciones);
    const std::string indice = password.empty() ? std::string() : indiceClave(secreto_, password);
    std::lock_guard lock(m_);
    Stmt s(db_->h,
           "insert into nodo(id, nombre, estatus, tipo, fecha_alta, concentra, hash, indice) "
           "values(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) on conflict(id) do update set nombre=?2, "
           "estatus=?3, tipo=?4, concentra=?6, hash=case when ?7='' then hash else ?7 end, "
           "indice=case when ?7='' then indice else ?8 end");
    s.bind(8, indice);
    s.bind(1, n.id)
        .bind(2, n.nombre)
        .bind(3, n.estatus)
        .bind(4, n.tipo)
        .bind(6, n.concentra ? 1 : 0);
    // bind() has no overload for double and would cut the value to an integer.
    sqlite3_bind_double(s.raw(), 5, n.fechaAlta);
    s.bind(7, hash).run();
    // A new password makes what was remembered for this branch useless. The keys are pairs of
    // index and id, hence first.second.
    if (!hash.empty()) {
        std::lock_guard v(mVerificadas_);
        std::erase_if(verificadas_, [&](const auto& e) { return e.first.second == n.id; });
    }
}

namespace {
// Reads the columns by position in the order of kColsNodo, so the two must change together. The
// statement has to be on a row.
Nodo leeNodo(Stmt& s) {
    Nodo n;
    n.id = static_cast<int>(s.i64(0));
    n.nombre = s.txt(1);
    n.estatus = s.txt(2);
    n.tipo = s.txt(3);
    n.fechaAlta = sqlite3_column_double(s.raw(), 4);
    n.concentra = s.i64(5) != 0;
    n.servidas = s.txt(6);
    n.version = s.txt(7);
    n.hash = s.txt(8);
    return n;
}
constexpr const char* kColsNodo =
    "select id, nombre, estatus, tipo, fecha_alta, concentra, servidas, version, hash from nodo";
}  // namespace

std::optional<Nodo> Almacen::nodo(int id) {
    return conRamas([&](sqlite3* h) -> std::optional<Nodo> {
        Stmt s(h, (std::string(kColsNodo) + " where id=?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return leeNodo(s);
    });
}

std::vector<Nodo> Almacen::nodos() {
    std::lock_guard lock(m_);
    Stmt s(db_->h, (std::string(kColsNodo) + " order by id").c_str());
    std::vector<Nodo> v;
    while (s.step()) v.push_back(leeNodo(s));
    return v;
}

namespace {
// Past this many remembered credentials the memory starts over (a chain
// has far fewer branches; only a flood of distinct passwords that share
// an index could fill it, which needs the index secret).
constexpr std::size_t kMaxVerificadas = 20000;
}  // namespace

// Password checks go through here, the decoy's included, so that lentas_ counts them.
bool Almacen::verificaLenta(const std::string& password, const std::string& hash) {
    ++lentas_;
    return verificaClave(password, hash);
}

// Starting over costs no more than new slow checks. The hash is kept with the entry, so the entry
// stops matching once the branch's stored hash changes, even if another process changed it.
void Almacen::recuerda(const std::string& indice, int id, const std::string& hash) {
    std::lock_guard lock(mVerificadas_);
    if (verificadas_.size() >= kMaxVerificadas) verificadas_.clear();
    verificadas_[{indice, id}] = hash;
}

// Branches may share a password, so the result lists the matches in id order. The index narrows
// the search to a few candidates; one of them counts if its current hash is remembered as verified
// or passes the slow check now. Branches without an index are not found here: verificaSinIndice()
// and sinIndiceConClave() handle those.
std::vector<int> Almacen::nodosConClave(const std::string& password) {
    std::vector<int> ok;
    if (password.empty()) return ok;
    const std::string indice = indiceClave(secreto_, password);
    auto candidatos = conRamas([&](sqlite3* h) {
        std::vector<std::pair<int, std::string>> v;
        Stmt s(h, "select id, hash from nodo where indice=? and hash<>'' order by id");
        s.bind(1, indice);
        while (s.step()) v.emplace_back(static_cast<int>(s.i64(0)), s.txt(1));
        return v;
    });
    std::vector<std::pair<int, std::string>> porVerificar;
    std::string senuelo;
    {
        std::lock_guard lock(mVerificadas_);
        for (auto& [id, hash] : candidatos) {
            const auto v = verificadas_.find({indice, id});
            if (v != verificadas_.end() && v->second == hash)
                ok.push_back(id);
            else
                porVerificar.emplace_back(id, std::move(hash));
        }
        // Without a candidate a decoy hash is checked instead, so an unknown password costs a slow
        // check too. The decoy is computed once and copied, because it is used after the lock is
        // released.
        if (candidatos.empty()) {
            if (senuelo_.empty()) senuelo_ = hashClave("senuelo");
            senuelo = senuelo_;
        }
    }
    // The slow hashes run outside any lock: other sessions go on meanwhile.
    if (candidatos.empty()) verificaLenta(password, senuelo);
    for (const auto& [id, hash] : porVerificar) {
        if (!verificaLenta(password, hash)) continue;
        recuerda(indice, id, hash);
        ok.push_back(id);
    }
    // Remembered ids were added first and newly checked ones after them: with 7 remembered and 3
    // just verified, {7, 3} becomes {3, 7}.
    std::sort(ok.begin(), ok.end());
    return ok;
}

// Counts branches that have a password but no index yet. count(*) yields a row even when nothing
// matches, so the result of step() needs no test.
int Almacen::sinIndice() {
    return conRamas([](sqlite3* h) {
        Stmt s(h, "select count(*) from nodo where indice='' and hash<>''");
        s.step();
        return static_cast<int>(s.i64(0));
    });
}

// The condition indice='' spares an index that guardaNodo() stored after the caller had read the
// hash. m_ is released before recuerda() takes its own lock.
void Almacen::indexa(int id, const std::string& password, const std::string& hash) {
    const std::string indice = indiceClave(secreto_, password);
    {
        std::lock_guard lock(m_);
        Stmt s(db_->h, "update nodo set indice=?2 where id=?1 and indice=''");
        s.bind(1, id).bind(2, indice).run();
    }
    recuerda(indice, id, hash);
}

// Returns false for a branch that already has an index, even with the right password;
// nodosConClave() answers for those. A success stores the index, so from then on the branch is
// found that way.
bool Almacen::verificaSinIndice(int id, const std::string& password) {
    if (password.empty()) return false;
    const std::string hash = conRamas([&](sqlite3* h) {
        Stmt s(h, "select hash from nodo where id=? and indice='' and hash<>''");
        s.bind(1, id);
        return s.step() ? s.txt(0) : std::string();
    });
    if (hash.empty() || !verificaLenta(password, hash)) return false;
    indexa(id, password, hash);
    return true;
}

// Costs one slow check per branch without an index, so it works on a copy of the list with m_
// released. Branches that match get their index and drop out of later calls.
std::vector<int> Almacen::sinIndiceConClave(const std::string& password) {
    std::vector<int> ok;
    if (password.empty()) return ok;
    std::vector<std::pair<int, std::string>> v;
    {
        std::lock_guard lock(m_);
        Stmt s(db_->h, "select id, hash from nodo where indice='' and hash<>'' order by id");
        while (s.step()) v.emplace_back(static_cast<int>(s.i64(0)), s.txt(1));
    }
    for (const auto& [id, hash] : v) {
        if (verificaLenta(password, hash)) {
            indexa(id, password, hash);
            ok.push_back(id);
        }
    }
    return ok;
}

// elegible() later reads servidas to decide which rows of other parties the branch receives. An
// unknown id changes nothing.
void Almacen::registraSesion(int id, const std::string& servidas, const std::string& version) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "update nodo set servidas=?2, version=?3 where id=?1");
    s.bind(1, id).bind(2, servidas).bind(3, version).run();
}

// The position in the list, counted from 1, becomes the order that listaPara() uses. Tables
// missing from the list keep their earlier name and order. The transaction keeps a half-updated
// order from being seen.
void Almacen::registraTablas(const std::vector<std::pair<int, std::string>>& l) {
    std::lock_guard lock(m_);
    Transaccion tx(db_->h);
    Stmt s(db_->h,
           "insert into tabla(id, nombre, orden) values(?1, ?2, ?3) "
           "on conflict(id) do update set nombre=?2, orden=?3");
    int orden = 0;
    for (const auto& [id, nombre] : l) {
        s.bind(1, id).bind(2, nombre).bind(3, ++orden).run();
    }
    tx.commit();
}

// A name stored by registraTablas() wins over the family's own; a table known to neither gives an
// empty string.
std::string Almacen::nombreTabla(int id) {
    {
        std::lock_guard lock(m_);
        Stmt s(db_->h, "select nombre from tabla where id=?");
        s.bind(1, id);
        if (s.step()) return s.txt(0);
    }
    if (const auto* f = familia(id)) return f->nombre;
    return {};
}

// Stored names match without regard to ASCII case, family names only exactly. If stored tables
// share a name, the lowest id is returned.
std::optional<int> Almacen::idTabla(const std::string& nombre) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select id from tabla where upper(nombre)=upper(?) order by id limit 1");
    s.bind(1, nombre);
    if (s.step()) return static_cast<int>(s.i64(0));
    for (const auto& f : familias()) {
        if (f.nombre == nombre) return f.id;
    }
    return std::nullopt;
}

// Equal headers share one row, so comparing ids is enough to compare shapes; guardaLote() and
// respuesta() depend on that. The select is needed because an ignored insert yields no id.
int64_t Almacen::idEsquema(const std::vector<Columna>& cols) {
    const std::string enc = codificaEncabezado(cols);
    Stmt ins(db_->h, "insert or ignore into esquema(encabezado) values(?)");
    ins.blob(1, enc).run();
    Stmt s(db_->h, "select id from esquema where encabezado=?");
    s.blob(1, enc);
    if (!s.step()) throw ErrorAlmacen("esquema perdido");
    return s.i64(0);
}

std::vector<Columna> Almacen::esquema(int64_t id) {
    Stmt s(db_->h, "select encabezado from esquema where id=?");
    s.bind(1, id);
    if (!s.step()) throw ErrorAlmacen("esquema desconocido " + std::to_string(id));
    return decodificaEncabezado(s.txt(0));
}

// Gives one entry per stored row of the document, so a document sent again under a new log number
// adds another list.
std::vector<std::string> Almacen::partesDe(int origen, int tabla, const std::string& docto) {
    std::vector<std::string> v;
    Stmt s(db_->h, "select partes from fila where origen=? and tabla=? and docto=?");
    s.bind(1, origen).bind(2, tabla).bind(3, docto);
    while (s.step()) v.push_back(s.txt(0));
    return v;
}

// Stores a batch and returns how many rows were written. Rows, costs and the origin's sent mark
// are committed together, so the mark never covers rows that a failure has undone.
int Almacen::guardaLote(const Lote& lote) {
    std::lock_guard lock(m_);
    Transaccion tx(db_->h);
    const int64_t esq = idEsquema(lote.columnas);
    const Familia* fam = familia(lote.tabla);
    const bool porPartes = fam && fam->ruta == Ruta::Partes;
    int dTipo = columna(lote.columnas, "D_TIPO");
    Stmt previo(db_->h,
                "select srv, esquema, valores, detalles from fila "
                "where origen=? and tabla=? and vorlat=?");
    Stmt borra(db_->h, "delete from fila where srv=?");
    Stmt ins(db_->h,
             "insert into fila(tabla, origen, vorlat, d_tipo, docto, partes, esquema, valores, "
             "detalles) values(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    int nuevas = 0;
    for (std::size_t i = 0; i < lote.filas.size(); ++i) {
        const Fila& f = lote.filas[i];
        const std::string valores = codificaFila(f);
        const std::optional<std::string> det = i < lote.detalles.size() && lote.detalles[i]
                                                   ? std::optional(codificaLista(*lote.detalles[i]))
                                                   : std::nullopt;
        std::optional<int64_t> vorlat;
        if (!f.empty() && !isNull(f[0])) vorlat = entero(f[0]);
        // A row with the same origin, table and log number is compared whole, details included. If
        // it changed, it is deleted and inserted again under a new srv, above the marks that had
        // passed the old one, so it goes out again. Unchanged, it keeps its srv and causes no new
        // delivery.
        if (vorlat) {
            previo.bind(1, lote.origen).bind(2, lote.tabla).bind(3, *vorlat);
            if (previo.step()) {
                const bool igual = previo.i64(1) == esq && previo.txt(2) == valores &&
                                   previo.esNulo(3) == !det.has_value() &&
                                   (!det || previo.txt(3) == *det);
                const int64_t srv = previo.i64(0);
                // previo has to leave its row before it can be bound for the next one. srv is read
                // first because the reset drops the row.
                sqlite3_reset(previo.raw());
                if (igual) continue;  // a re-send of what is stored
                borra.bind(1, srv).run();
            } else {
                sqlite3_reset(previo.raw());
            }
        }
        const std::string docto = doctoDe(lote.tabla, lote.columnas, f);
        std::string partes;
        // Cells 3 and 4 hold the parties: 3 and 7 give ",3,7,", and a party named twice appears
        // once. With no party the result is ",", which is not empty: elegible() then offers the
        // row only to branches with concentra, whereas an empty string offers it to every branch
        // but the origin.
        if (porPartes) {
            std::set<std::string> p;
            for (int k : {3, 4}) {
                if (static_cast<std::size_t>(k) < f.size() && !isNull(f[k])) p.insert(texto(f[k]));
            }
            // A deletion also goes to every branch that had the document
            // before: a changed destination must drop its copy. Other rows
            // go only to the current parties.
            const bool borrado =
                dTipo >= 0 && static_cast<std::size_t>(dTipo) < f.size() && texto(f[dTipo]) == "D";
            if (borrado) {
                // If earlier rows had ",1,3," and ",1,7,", a deletion that names 1 and 7 gets
                // ",1,3,7,", so branch 3 hears of it too.
                for (const auto& anterior : partesDe(lote.origen, lote.tabla, docto)) {
                    for (const auto& x : lista(anterior)) p.insert(x);
                }
            }
            for (const auto& x : p) partes += "," + x;
            partes += ",";
        }
        ins.bind(1, lote.tabla).bind(2, lote.origen);
        if (vorlat)
            ins.bind(3, *vorlat);
        else
            ins.nulo(3);
        ins.bind(4, dTipo >= 0 && static_cast<std::size_t>(dTipo) < f.size() ? texto(f[dTipo]) : "")
            .bind(5, docto)
            .bind(6, partes)
            .bind(7, esq)
            .blob(8, valores);
        // The null is bound explicitly, since the details of the previous row would otherwise
        // still be in place.
        if (det)
            ins.blob(9, *det);
        else
            ins.nulo(9);
        ins.run();
        ++nuevas;
    }
    // Costs sent again replace the earlier ones. The record set is stored as a list with a single
    // unnamed entry, which costos() unpacks.
    Stmt cst(db_->h, "insert or replace into costo(origen, docto, rs) values(?, ?, ?)");
    for (const auto& [docto, rs] : lote.costos) {
        cst.bind(1, lote.origen).bind(2, docto).blob(3, codificaLista({{"", rs}})).run();
    }
    // The mark also moves when the rows were re-sends, and max() keeps an older batch from pulling
    // it back. A batch without log numbers leaves it alone.
    if (vorlatMax(lote) > 0) {
        Stmt env(db_->h,
                 "insert into envio(nodo, tabla, marca) values(?1, ?2, ?3) on conflict do update "
                 "set marca=max(marca, ?3)");
        env.bind(1, lote.origen).bind(2, lote.tabla).bind(3, vorlatMax(lote)).run();
    }
    tx.commit();
    return nuevas;
}

// A table has one photo, and a new one replaces it whichever branch sent it. objetivo is the
// table's highest srv at that moment, read in the same transaction, so a row with a higher number
// was stored after the photo.
void Almacen::guardaFoto(int origen, int tabla, const RecordSet& rs) {
    std::lock_guard lock(m_);
    Transaccion tx(db_->h);
    const int64_t esq = idEsquema(rs.columnas);
    int64_t objetivo = 0;
    {
        Stmt s(db_->h, "select coalesce(max(srv), 0) from fila where tabla=?");
        s.bind(1, tabla);
        s.step();
        objetivo = s.i64(0);
    }
    Stmt s(db_->h,
           "insert or replace into foto(tabla, origen, esquema, filas, objetivo) "
           "values(?, ?, ?, ?, ?)");
    s.bind(1, tabla).bind(2, origen).bind(3, esq).blob(4, codificaLista({{"", rs}}));
    s.bind(5, objetivo).run();
    tx.commit();
}

// No photo gives nullopt, while a stored photo with an empty list gives an empty RecordSet.
// *objetivo is written only when a photo is found.
std::optional<RecordSet> Almacen::foto(int tabla, int64_t* objetivo) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select filas, objetivo from foto where tabla=?");
    s.bind(1, tabla);
    if (!s.step()) return std::nullopt;
    auto l = decodificaLista(s.txt(0));
    if (objetivo) *objetivo = s.i64(1);
    if (l.empty()) return RecordSet{};
    return std::move(l[0].second);
}

// The origin is tested first, so a branch does not get its own rows back even with concentra. For
// partes ",3,7,", branch 3 qualifies by its id and branch 5 with servidas "7, 8" through 7; branch
// 9 with neither does not. Ids are compared as text.
bool Almacen::elegible(const Nodo& n, int origen, const std::string& partes) const {
    if (origen == n.id) return false;
    if (partes.empty() || n.concentra) return true;
    const auto p = lista(partes);
    if (p.count(std::to_string(n.id))) return true;
    for (const auto& s : lista(n.servidas)) {
        if (p.count(s)) return true;
    }
    return false;
}

// Lists the tables that have something for the branch, each with its target. nodo() is called
// before the lock is taken because it may need m_ itself. An unknown branch gets an empty list.
std::vector<Pendiente> Almacen::listaPara(int id) {
    const auto n = nodo(id);
    if (!n) return {};
    std::lock_guard lock(m_);
    std::vector<Pendiente> v;
    // Tables in the order branches list them; tables never listed by a
    // branch (none yet) after them by id.
    Stmt tablas(db_->h,
                "select t, coalesce((select orden from tabla where id=t), 1000000), "
                "coalesce((select nombre from tabla where id=t), '') from "
                "(select distinct tabla t from fila union select tabla from foto) order by 2, 1");
    while (tablas.step()) {
        Pendiente p;
        p.tabla = static_cast<int>(tablas.i64(0));
        p.nombre = tablas.txt(2);
        if (p.nombre.empty()) {
            if (const auto* f = familia(p.tabla)) p.nombre = f->nombre;
        }
        if (!recibible(p.tabla) || p.nombre.empty()) continue;
        // The target also counts rows this branch may not receive, so its mark can move past them.
        Stmt obj(db_->h, "select coalesce(max(srv), 0) from fila where tabla=?");
        obj.bind(1, p.tabla);
        obj.step();
        p.objetivo = obj.i64(0);
        int64_t marca = 0;
        {
            Stmt e(db_->h, "select marca, completa from entrega where nodo=? and tabla=?");
            e.bind(1, id).bind(2, p.tabla);
            if (e.step()) {
                marca = e.i64(0);
                p.completa = e.i64(1) != 0;
            }
        }
        // A requested complete delivery counts only if there is a photo to serve. Without one the
        // table is judged by its changes, and the request stays stored.
        if (p.completa) {
            Stmt f(db_->h, "select 1 from foto where tabla=?");
            f.bind(1, p.tabla);
            p.completa = f.step();
        }
        bool hay = p.completa;
        // The search stops at the first row the branch may receive. If the rows past the mark are
        // all for others, the table is not listed.
        if (!hay) {
            Stmt c(db_->h, "select origen, partes from fila where tabla=? and srv>? order by srv");
            c.bind(1, p.tabla).bind(2, marca);
            while (!hay && c.step()) hay = elegible(*n, static_cast<int>(c.i64(0)), c.txt(1));
        }
        if (hay) v.push_back(std::move(p));
    }
    return v;
}

// Expects the columns of kColsFila in their order and a statement that is on a row. The header
// comes from a query of its own through esquema(). Column 8, partes, is not copied; respuesta()
// reads it from the statement.
FilaGuardada Almacen::leeFila(void* raw) {
    auto* s = static_cast<sqlite3_stmt*>(raw);
    FilaGuardada f;
    f.srv = sqlite3_column_int64(s, 0);
    f.tabla = sqlite3_column_int(s, 1);
    f.origen = sqlite3_column_int(s, 2);
    if (sqlite3_column_type(s, 3) != SQLITE_NULL) f.vorlat = sqlite3_column_int64(s, 3);
    auto txt = [&](int c) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, c)))
                 : std::string();
    };
    f.dTipo = txt(4);
    f.docto = txt(5);
    f.columnas = esquema(sqlite3_column_int64(s, 6));
    f.valores = decodificaFila(txt(7));
    return f;
}

namespace {
constexpr const char* kColsFila =
    "select srv, tabla, origen, vorlat, d_tipo, docto, esquema, valores, partes from fila ";
}

// The caller fixes objetivo, so rows stored meanwhile wait for a later round. finLote is where the
// mark may move: objetivo if nothing was cut, otherwise the last row taken. With a limit of 2,
// eligible rows 5, 8 and 9 and objetivo 12, the first answer has 5 and 8, mas set and finLote 8;
// from mark 8 the next has 9 and finLote 12.
Respuesta Almacen::respuesta(int id, int tabla, int64_t objetivo, int limite) {
    Respuesta r;
    const auto n = nodo(id);
    if (!n) return r;
    const int64_t marca = marcaEntrega(id, tabla);
    std::lock_guard lock(m_);
    r.finLote = objetivo;
    Stmt s(db_->h,
           (std::string(kColsFila) + "where tabla=? and srv>? and srv<=? order by srv").c_str());
    s.bind(1, tabla).bind(2, marca).bind(3, objetivo);
    int64_t esq = -1;
    while (s.step()) {
        if (!elegible(*n, static_cast<int>(s.i64(2)), s.txt(8))) continue;
        // One answer carries one header: a row of another shape, or one past
        // the limit, waits for the next answer.
        if (static_cast<int>(r.filas.size()) >= limite || (esq >= 0 && s.i64(6) != esq)) {
            r.mas = true;
            r.finLote = r.filas.back().srv;
            break;
        }
        esq = s.i64(6);
        r.filas.push_back(leeFila(s.raw()));
    }
    // The rows share one schema id, so the first row's header fits them all.
    if (!r.filas.empty()) r.columnas = r.filas.front().columnas;
    return r;
}

// nullopt covers both an unknown srv and a row stored without details.
std::optional<ListaNombrada> Almacen::detalles(int64_t srv) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select detalles from fila where srv=?");
    s.bind(1, srv);
    if (!s.step() || s.esNulo(0)) return std::nullopt;
    return decodificaLista(s.txt(0));
}

// Unlike foto(), an empty stored list counts as having no costs.
std::optional<RecordSet> Almacen::costos(int origen, const std::string& docto) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select rs from costo where origen=? and docto=?");
    s.bind(1, origen).bind(2, docto);
    if (!s.step()) return std::nullopt;
    auto l = decodificaLista(s.txt(0));
    if (l.empty()) return std::nullopt;
    return std::move(l[0].second);
}

// Without a stored mark the result is 0, which lies below every srv, since those start at 1.
int64_t Almacen::marcaEntrega(int nodo, int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select marca from entrega where nodo=? and tabla=?");
    s.bind(1, nodo).bind(2, tabla);
    return s.step() ? s.i64(0) : 0;
}

// A repeated or late confirmation cannot move the mark back: with 40 stored, 35 leaves 40. The
// completa flag is not touched.
void Almacen::avanzaEntrega(int nodo, int tabla, int64_t marca) {
    std::lock_guard lock(m_);
    Stmt s(db_->h,
           "insert into entrega(nodo, tabla, marca) values(?1, ?2, ?3) "
           "on conflict do update set marca=max(marca, ?3)");
    s.bind(1, nodo).bind(2, tabla).bind(3, marca).run();
}

// Changes the flag alone: an existing mark stays, and a new entry starts with the default mark 0.
void Almacen::marcaCompleta(int nodo, int tabla, bool completa) {
    std::lock_guard lock(m_);
    Stmt s(db_->h,
           "insert into entrega(nodo, tabla, completa) values(?1, ?2, ?3) "
           "on conflict do update set completa=?3");
    s.bind(1, nodo).bind(2, tabla).bind(3, completa ? 1 : 0).run();
}

// Gives the flag as stored, without asking whether a photo exists, as listaPara() does.
bool Almacen::pideCompleta(int nodo, int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select completa from entrega where nodo=? and tabla=?");
    s.bind(1, nodo).bind(2, tabla);
    return s.step() && s.i64(0) != 0;
}

int64_t Almacen::maxSrv(int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select coalesce(max(srv), 0) from fila where tabla=?");
    s.bind(1, tabla);
    s.step();
    return s.i64(0);
}

std::optional<FilaGuardada> Almacen::fila(int64_t srv) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, (std::string(kColsFila) + "where srv=?").c_str());
    s.bind(1, srv);
    if (!s.step()) return std::nullopt;
    return leeFila(s.raw());
}

// The highest srv decides. Rows added by entregaComo() count too, as they carry the same origin,
// table and document.
std::optional<FilaGuardada> Almacen::ultimoDocto(int origen, int tabla, const std::string& docto) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, (std::string(kColsFila) +
                    "where origen=? and tabla=? and docto=? order by srv desc limit 1")
                       .c_str());
    s.bind(1, origen).bind(2, tabla).bind(3, docto);
    // A document its origin deleted since is not served again.
    if (!s.step()) return std::nullopt;
    FilaGuardada f = leeFila(s.raw());
    if (f.dTipo == "D") return std::nullopt;
    return f;
}

// origen=? is 1 or 0 in SQLite, so descending order puts the preferred origin first and the newest
// rows first within each group. Deletion rows are left out, but not the earlier rows of the
// documents they delete; cambios() returns both.
std::vector<FilaGuardada> Almacen::vigentes(int tabla, int preferido) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, (std::string(kColsFila) +
                    "where tabla=? and d_tipo<>'D' order by origen=? desc, srv desc")
                       .c_str());
    s.bind(1, tabla).bind(2, preferido);
    std::vector<FilaGuardada> v;
    while (s.step()) v.push_back(leeFila(s.raw()));
    return v;
}

std::vector<FilaGuardada> Almacen::cambios(int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, (std::string(kColsFila) + "where tabla=? order by srv desc").c_str());
    s.bind(1, tabla);
    std::vector<FilaGuardada> v;
    while (s.step()) v.push_back(leeFila(s.raw()));
    return v;
}

// Copies the document's latest row, details included, with another D_TIPO. The copy's partes names
// just destino, so besides that branch only those with concentra or those serving it qualify. Its
// new srv lies above the existing marks, so listaPara() finds it for the next session.
int64_t Almacen::entregaComo(int destino, int tabla, int origen, const std::string& docto,
                             const std::string& dTipo) {
    std::lock_guard lock(m_);
    Transaccion tx(db_->h);
    Stmt s(db_->h,
           "select esquema, valores, detalles, d_tipo from fila where origen=? and tabla=? and "
           "docto=? order by srv desc limit 1");
    s.bind(1, origen).bind(2, tabla).bind(3, docto);
    // A document its origin deleted since is not brought back.
    if (!s.step() || s.txt(3) == "D") {
        throw ErrorAlmacen("No hay documento " + docto + " de la sucursal " +
                           std::to_string(origen) + " en la tabla " + std::to_string(tabla));
    }
    const int64_t esq = s.i64(0);
    const auto cols = esquema(esq);
    Fila f = decodificaFila(s.txt(1));
    const int c = columna(cols, "D_TIPO");
    if (c < 0 || static_cast<std::size_t>(c) >= f.size()) {
        throw ErrorAlmacen("Las filas de la tabla " + std::to_string(tabla) + " no tienen D_TIPO");
    }
    // The type is kept twice, in the encoded cells and in the column d_tipo; both get the new
    // value.
    f[c] = Value(dTipo);
    // No log number: the row is the server's own and never replaces what
    // the origin sends later.
    Stmt ins(db_->h,
             "insert into fila(tabla, origen, vorlat, d_tipo, docto, partes, esquema, valores, "
             "detalles) values(?1, ?2, null, ?3, ?4, ?5, ?6, ?7, ?8)");
    ins.bind(1, tabla).bind(2, origen).bind(3, dTipo).bind(4, docto);
    ins.bind(5, "," + std::to_string(destino) + ",").bind(6, esq).blob(7, codificaFila(f));
    if (s.esNulo(2))
        ins.nulo(8);
    else
        ins.blob(8, s.txt(2));
    ins.run();
    // Read before another insert can change it; m_ keeps other threads off this connection until
    // then.
    const int64_t srv = sqlite3_last_insert_rowid(db_->h);
    tx.commit();
    return srv;
}

int64_t Almacen::marcaEnvio(int nodo, int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select marca from envio where nodo=? and tabla=?");
    s.bind(1, nodo).bind(2, tabla);
    return s.step() ? s.i64(0) : 0;
}

// The same notice added twice is queued twice, unlike a task in agregaTarea().
void Almacen::agregaAviso(int nodo, const std::string& comando,
                          const std::vector<std::string>& lineas) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "insert into aviso(nodo, comando, lineas) values(?, ?, ?)");
    s.bind(1, nodo).bind(2, comando).bind(3, uneLineas(lineas)).run();
}

// Notices come in the order they were queued. Reading does not mark them, so one that
// avisoEnviado() has not confirmed comes up again.
std::vector<Aviso> Almacen::avisos(int nodo) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select id, comando, lineas from aviso where nodo=? and enviado=0 order by id");
    s.bind(1, nodo);
    std::vector<Aviso> v;
    while (s.step()) v.push_back({s.i64(0), nodo, s.txt(1), separaLineas(s.txt(2))});
    return v;
}

void Almacen::avisoEnviado(int64_t id) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "update aviso set enviado=1 where id=?");
    s.bind(1, id).run();
}

// The same command with the same lines exists once per branch. Adding it again reopens it under
// its old id, so it keeps its place in tareas().
void Almacen::agregaTarea(int nodo, const std::string& comando,
                          const std::vector<std::string>& lineas) {
    std::lock_guard lock(m_);
    Stmt s(db_->h,
           "insert into tarea(nodo, comando, lineas) values(?, ?, ?) "
           "on conflict do update set hecha=0");
    s.bind(1, nodo).bind(2, comando).bind(3, uneLineas(lineas)).run();
}

std::vector<Aviso> Almacen::tareas(int nodo) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select id, comando, lineas from tarea where nodo=? and hecha=0 order by id");
    s.bind(1, nodo);
    std::vector<Aviso> v;
    while (s.step()) v.push_back({s.i64(0), nodo, s.txt(1), separaLineas(s.txt(2))});
    return v;
}

void Almacen::tareaHecha(int64_t id) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "update tarea set hecha=1 where id=?");
    s.bind(1, id).run();
}

// Entries add up over calls: a table once listed stays listed, and listing it again changes
// nothing.
void Almacen::registraListadas(int nodo, const std::vector<int>& tablas) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "insert or ignore into listada(nodo, tabla) values(?, ?)");
    for (int t : tablas) s.bind(1, nodo).bind(2, t).run();
}

bool Almacen::listada(int nodo, int tabla) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select 1 from listada where nodo=? and tabla=?");
    s.bind(1, nodo).bind(2, tabla);
    return s.step();
}

// id and fecha come from the table's defaults, fecha as UTC time.
void Almacen::registraError(int nodo, const std::string& t) {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "insert into error(nodo, texto) values(?, ?)");
    s.bind(1, nodo).bind(2, t).run();
}

std::vector<std::pair<int, std::string>> Almacen::errores() {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select nodo, texto from error order by id");
    std::vector<std::pair<int, std::string>> v;
    while (s.step()) v.emplace_back(static_cast<int>(s.i64(0)), s.txt(1));
    return v;
}

// The union gives each pair found in envio or entrega once, and coalesce() shows 0 for the side
// that has no entry.
std::vector<MarcaNodo> Almacen::marcas() {
    std::lock_guard lock(m_);
    Stmt s(
        db_->h,
        "select n, t, coalesce((select marca from envio where nodo=n and tabla=t), 0), "
        "coalesce((select marca from entrega where nodo=n and tabla=t), 0), "
        "coalesce((select completa from entrega where nodo=n and tabla=t), 0) from "
        "(select nodo n, tabla t from envio union select nodo, tabla from entrega) order by 1, 2");
    std::vector<MarcaNodo> v;
    while (s.step()) {
        v.push_back({static_cast<int>(s.i64(0)), static_cast<int>(s.i64(1)), s.i64(2), s.i64(3),
                     s.i64(4) != 0});
    }
    return v;
}

// Counts rows, not documents: deletions and the copies made by entregaComo() are included.
int64_t Almacen::cuentaFilas() {
    std::lock_guard lock(m_);
    Stmt s(db_->h, "select count(*) from fila");
    s.step();
    return s.i64(0);
}

}  // namespace vorlat::refserver
