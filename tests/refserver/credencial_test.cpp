// Branch credentials in the store: the keyed index that finds the one
// branch whose slow hash is checked, and stores made before the index.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "fake_branch.h"
#include "refserver/almacen.h"
#include "refserver/clave.h"
#include "relay_support.h"

namespace vorlat::refserver::prueba {
namespace {

std::string contenido(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sha256Hex(const std::string& s) {
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), h);
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : h) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

unsigned modo(const std::filesystem::path& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A store as the relay wrote it before the credential index: the branch
// table without the index column, readable by everyone.
void almacenAntiguo(const std::filesystem::path& f,
                    const std::vector<std::tuple<int, std::string, std::string>>& nodos) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(f.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table nodo(id integer primary key, nombre text not null, "
                           "estatus text not null default 'A', tipo text not null default 'N', "
                           "fecha_alta real not null default 0, concentra integer not null "
                           "default 0, servidas text not null default '', version text not "
                           "null default '', hash text not null default '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& [id, nombre, pw] : nodos) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "insert into nodo(id, nombre, hash) values(?, ?, ?)", -1, &s,
                           nullptr);
        const std::string h = hashClave(pw, 1000);
        sqlite3_bind_int(s, 1, id);
        sqlite3_bind_text(s, 2, nombre.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, h.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    ::chmod(f.c_str(), 0644);
}

class CredencialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("credencial-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

}  // namespace

// Each password finds its own branch and no other; a wrong one, an empty
// one or one that differs by a letter finds none. Two branches that share
// a password are both found (HELLO then tells them apart). The second pass
// finds the same from the verifications the first one remembered, with no
// slow hash for a right password and still one for a wrong one.
TEST_F(CredencialTest, EachPasswordIdentifiesOnlyItsBranches) {
    Almacen a((dir_ / "relay.db").string());
    const std::vector<std::pair<int, std::string>> nodos = {
        {1, "uno"}, {2, "dos"}, {3, "tres"}, {4, "compartida"}, {5, "compartida"}};
    for (const auto& [id, pw] : nodos) {
        Nodo n;
        n.id = id;
        n.nombre = "S" + std::to_string(id);
        a.guardaNodo(n, pw, 1000);
    }
    struct Caso {
        const char* password;
        std::vector<int> esperados;
    };
    const Caso casos[] = {{"uno", {1}}, {"dos", {2}}, {"tres", {3}}, {"compartida", {4, 5}},
                          {"Uno", {}},  {"un", {}},   {"", {}},      {"cuatro", {}},
                          {"dos ", {}}};
    for (const bool recordadas : {false, true}) {
        for (const auto& c : casos) {
            const auto antes = a.verificacionesLentas();
            EXPECT_EQ(a.nodosConClave(c.password), c.esperados) << c.password;
            const int64_t lentas = std::string_view(c.password).empty() ? 0
                                   : c.esperados.empty()                ? 1
                                   : recordadas                         ? 0
                                                : static_cast<int64_t>(c.esperados.size());
            EXPECT_EQ(a.verificacionesLentas() - antes, lentas) << c.password << " " << recordadas;
        }
    }
    EXPECT_EQ(a.sinIndice(), 0);

    // A new password moves the branch in the index; the old one is gone.
    Nodo n;
    n.id = 2;
    n.nombre = "S2";
    a.guardaNodo(n, "nueva", 1000);
    EXPECT_TRUE(a.nodosConClave("dos").empty());
    EXPECT_EQ(a.nodosConClave("nueva"), std::vector<int>{2});
    // Renaming without a password keeps it.
    n.nombre = "Otra";
    a.guardaNodo(n, "", 1000);
    EXPECT_EQ(a.nodosConClave("nueva"), std::vector<int>{2});
}

// A remembered verification counts only while the branch's row keeps the
// index and the hash it was made against: a password changed by another
// process on the same file (the administration command), set again with a
// new salt, or a stored hash replaced under an unchanged index, is
// verified afresh against what the file now holds.
TEST_F(CredencialTest, RememberedVerificationEndsWhenTheStoredHashChanges) {
    const auto archivo = (dir_ / "relay.db").string();
    Almacen relay(archivo);
    for (const auto& [id, pw] : {std::pair{1, "uno"}, {2, "dos"}, {3, "tres"}}) {
        Nodo n;
        n.id = id;
        n.nombre = "S" + std::to_string(id);
        relay.guardaNodo(n, pw, 1000);
        ASSERT_EQ(relay.nodosConClave(pw), std::vector<int>{id});  // remembered from here
    }
    {
        Almacen admin(archivo);
        Nodo n;
        n.id = 2;
        n.nombre = "S2";
        admin.guardaNodo(n, "nueva", 1000);
        n.id = 3;
        n.nombre = "S3";
        admin.guardaNodo(n, "tres", 1000);  // same password, new salt
    }
    // Branch 1's hash replaced by one of another password, its index left.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archivo.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "update nodo set hash=? where id=1", -1, &st, nullptr);
    const std::string otro = hashClave("otra", 1000);
    sqlite3_bind_text(st, 1, otro.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);

    struct Caso {
        const char* password;
        std::vector<int> esperados;
        int64_t lentas;
    };
    const Caso casos[] = {{"dos", {}, 1},  // its index moved: a miss
                          {"nueva", {2}, 1}, {"nueva", {2}, 0}, {"tres", {3}, 1},
                          {"tres", {3}, 0},  {"uno", {}, 1},    {"uno", {}, 1}};
    for (const auto& c : casos) {
        const auto antes = relay.verificacionesLentas();
        EXPECT_EQ(relay.nodosConClave(c.password), c.esperados) << c.password;
        EXPECT_EQ(relay.verificacionesLentas() - antes, c.lentas) << c.password;
    }
}

// The store keeps neither the password nor a plain fast hash of it, and
// its files are readable by their owner only (the index secret is there).
TEST_F(CredencialTest, StoreHoldsNoPasswordNorPlainHashAndIsOwnerOnly) {
    const auto archivo = dir_ / "relay.db";
    {
        Almacen a(archivo.string());
        Nodo n;
        n.id = 7;
        n.nombre = "Siete";
        a.guardaNodo(n, "clave-de-siete", 1000);
        EXPECT_EQ(a.nodosConClave("clave-de-siete"), std::vector<int>{7});
    }
    const std::string todo = contenido(archivo) + contenido(archivo.string() + "-wal");
    EXPECT_EQ(todo.find("clave-de-siete"), std::string::npos);
    EXPECT_EQ(todo.find(sha256Hex("clave-de-siete")), std::string::npos);
    EXPECT_EQ(modo(archivo), 0600u);
    // Another store has another secret: the same password indexes apart.
    Almacen otro((dir_ / "otro.db").string());
    Nodo n;
    n.id = 7;
    n.nombre = "Siete";
    otro.guardaNodo(n, "clave-de-siete", 1000);
    EXPECT_EQ(otro.nodosConClave("clave-de-siete"), std::vector<int>{7});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "otro.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "select indice from nodo where id=7", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    const std::string indice = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_FALSE(indice.empty());
    EXPECT_EQ(todo.find(indice), std::string::npos);
}

// A store made before the index opens with the index column and a secret,
// owner-only. Its branches are found by the branch HELLO names, with their
// own password only; each is indexed by its first good check.
TEST_F(CredencialTest, OldStoreMigratesAndIndexesEachBranchOnItsOwnPassword) {
    const auto archivo = dir_ / "antiguo.db";
    almacenAntiguo(archivo, {{2, "Centro", "dos"}, {3, "Sur", "tres"}});
    Almacen a(archivo.string());
    EXPECT_EQ(modo(archivo), 0600u);
    EXPECT_EQ(a.sinIndice(), 2);
    EXPECT_TRUE(a.nodosConClave("dos").empty());   // not indexed yet
    EXPECT_FALSE(a.verificaSinIndice(2, "tres"));  // another branch's password
    EXPECT_FALSE(a.verificaSinIndice(2, "otra"));
    EXPECT_FALSE(a.verificaSinIndice(9, "dos"));  // no such branch
    EXPECT_EQ(a.sinIndice(), 2);
    EXPECT_TRUE(a.verificaSinIndice(2, "dos"));
    EXPECT_EQ(a.sinIndice(), 1);
    EXPECT_EQ(a.nodosConClave("dos"), std::vector<int>{2});
    EXPECT_TRUE(a.nodosConClave("tres").empty());
    // A branch-list session names no branch: every branch without index is
    // checked.
    EXPECT_TRUE(a.sinIndiceConClave("dos").empty());
    EXPECT_EQ(a.sinIndiceConClave("tres"), std::vector<int>{3});
    EXPECT_EQ(a.sinIndice(), 0);
    EXPECT_EQ(a.nodosConClave("tres"), std::vector<int>{3});
    EXPECT_EQ(a.nodo(3)->nombre, "Sur");
}

// Through the relay: on a store from before the index, a branch with its
// own password gets in (and is indexed), a wrong password or another
// branch's is refused and stores nothing.
TEST_F(RelayTest, OldStoreServesItsBranchesAndRefusesOthersPasswords) {
    almacen.reset();
    for (const char* x : {"", "-wal", "-shm"}) std::filesystem::remove(cfg.almacen + x);
    almacenAntiguo(cfg.almacen, {{2, "Centro", "dos"}, {3, "Sur", "tres"}});
    abreAlmacen();
    const uint16_t puerto = arranca();

    struct Caso {
        const char* caso;
        int id;
        const char* nombre;
        const char* password;
    };
    for (const Caso& c : {Caso{"wrong", 2, "Centro", "otra"}, Caso{"other's", 2, "Centro", "tres"},
                          Caso{"unknown", 9, "Nueve", "dos"}}) {
        FakeBranch intruso(c.id, c.nombre, c.password);
        intruso.agrega(5, "ARTICULOS", articulos(1, 2, "Intruso "));
        const auto r = intruso.sesion(puerto);
        const std::string razon = intruso.mensajes.empty() ? r.mensaje : intruso.mensajes[0];
        EXPECT_FALSE(razon.empty()) << c.caso;
        EXPECT_TRUE(intruso.recibidas.empty()) << c.caso;
        EXPECT_TRUE(std::find(intruso.comandos.begin(), intruso.comandos.end(), "ESTATUS") ==
                    intruso.comandos.end())
            << c.caso;
    }
    EXPECT_EQ(almacen->cuentaFilas(), 0);
    EXPECT_EQ(almacen->sinIndice(), 2);

    FakeBranch b(2, "Centro", "dos");
    b.agrega(5, "ARTICULOS", articulos(1, 3));
    const auto r = b.sesion(puerto);
    EXPECT_TRUE(r.aceptada) << r.mensaje;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(almacen->cuentaFilas(), 3);
    EXPECT_EQ(almacen->sinIndice(), 1);
    EXPECT_EQ(almacen->nodosConClave("dos"), std::vector<int>{2});

    FakeBranch sur(3, "Sur", "tres");
    const auto r3 = sur.sesion(puerto);
    EXPECT_TRUE(r3.aceptada) << r3.mensaje;
    EXPECT_EQ(sur.recibidas[5].size(), 3u);
    EXPECT_EQ(almacen->sinIndice(), 0);

    // Every branch indexed: a wrong password is refused at the greeting.
    FakeBranch otra(2, "Centro", "otra");
    const auto r2 = otra.sesion(puerto);
    EXPECT_FALSE(r2.aceptada);
    EXPECT_EQ(r2.mensaje, "Credencial no válida");
}

// Through the running relay: a branch whose login it remembers, given a
// new password by the administration command (another process on the same
// store), is refused with the old one and served with the new one; its
// password never lets another branch in, before or after.
TEST_F(RelayTest, PasswordChangedWhileTheRelayRunsEndsTheRememberedLogin) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    struct Intento {
        int id;
        const char* nombre;
        const char* password;
        bool entra;
    };
    const auto intenta = [&](const Intento& i) {
        FakeBranch b(i.id, i.nombre, i.password);
        const auto r = b.sesion(puerto);
        const bool entro = r.aceptada && r.error.empty() && r.msLogin >= 0;
        EXPECT_EQ(entro, i.entra) << i.id << " " << i.password << ": " << r.mensaje << " "
                                  << (b.mensajes.empty() ? "" : b.mensajes[0]);
    };
    for (const Intento& i : {Intento{2, "Centro", "dos", true}, Intento{2, "Centro", "dos", true},
                             Intento{1, "Matriz", "dos", false}, Intento{1, "Matriz", "uno", true}})
        intenta(i);
    {
        Almacen admin(cfg.almacen);
        Nodo n;
        n.id = 2;
        n.nombre = "Centro";
        admin.guardaNodo(n, "nueva", 1000);
    }
    const auto antes = almacen->verificacionesLentas();
    for (const Intento& i :
         {Intento{2, "Centro", "dos", false}, Intento{2, "Centro", "nueva", true},
          Intento{1, "Matriz", "nueva", false}, Intento{2, "Centro", "nueva", true},
          Intento{2, "Centro", "uno", false}})
        intenta(i);
    // The old password and the new one's first login: one slow hash each;
    // the new one's second login is remembered.
    EXPECT_EQ(almacen->verificacionesLentas() - antes, 2);
}

}  // namespace vorlat::refserver::prueba
