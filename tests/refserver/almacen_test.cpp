/*
 * Exercises the row store, the password hash and the byte encoding of rows and lists. The store
 * tests share a fixture with branches 1 and 2: batches go in through guardaLote, maxSrv gives the
 * upper bound, and respuesta returns what one branch has still to receive below it. Reading an
 * answer moves nothing; only avanzaEntrega moves a branch's delivery mark, so a test can ask
 * repeatedly and compare. One test uses a file instead, to close the store and open it again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_branch.h"
#include "refserver/almacen.h"
#include "refserver/clave.h"

namespace vorlat::refserver::prueba {
namespace {

using session::tipo::kEntero;

// The last column's name can be changed, which is how a test gets a batch with another header
// while the values keep their positions: index 0 is the order, 1 the ID, 2 the kind and 3 the
// text.
std::vector<session::Columna> cabecera(const char* extra = "NOMBRE") {
    return {col("VORLAT_ORDEN", kEntero, 4), col("ID", kEntero, 4), col("D_TIPO"), col(extra)};
}

Lote lote(int origen, int tabla, std::vector<Fila> filas, const char* extra = "NOMBRE") {
    Lote l;
    l.origen = origen;
    l.tabla = tabla;
    l.columnas = cabecera(extra);
    l.filas = std::move(filas);
    return l;
}

// gtest builds a new fixture for each test, and the store lives in SQLite memory, so server
// numbers and marks start afresh and no test sees another's rows.
class AlmacenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int id : {1, 2}) {
            Nodo n;
            n.id = id;
            n.nombre = "S" + std::to_string(id);
            a.guardaNodo(n, "pw" + std::to_string(id), 1000);
        }
    }
    Almacen a{":memory:"};
};

TEST_F(AlmacenTest, ResentRowsAreStoredOnceAndChangedOnesReplaced) {
    EXPECT_EQ(
        a.guardaLote(lote(1, 5, {fila({"1", "10", "U", "Uno"}), fila({"2", "11", "U", "Dos"})})),
        2);
    // The origin lost the server's MAX and sends the same rows again.
    EXPECT_EQ(
        a.guardaLote(lote(1, 5, {fila({"1", "10", "U", "Uno"}), fila({"2", "11", "U", "Dos"})})),
        0);
    EXPECT_EQ(a.cuentaFilas(), 2);
    // The mark equals the highest VORLAT_ORDEN received from origin 1 for table 5, here 2; the
    // repeated batch has not moved it.
    EXPECT_EQ(a.marcaEnvio(1, 5), 2);
    // A changed re-send replaces the row with a new server number.
    EXPECT_EQ(a.guardaLote(lote(1, 5, {fila({"2", "11", "U", "Dos bis"})})), 1);
    EXPECT_EQ(a.cuentaFilas(), 2);
    const auto r = a.respuesta(2, 5, a.maxSrv(5), 100);
    ASSERT_EQ(r.filas.size(), 2u);
    // The replaced row took a number above 2, so it now follows the row with ID 10 in the answer,
    // and index 1 is the changed one.
    EXPECT_EQ(texto(r.filas[1].valores[3]), "Dos bis");
    EXPECT_GT(r.filas[1].srv, 2);
}

TEST_F(AlmacenTest, AnswerStopsAtLimitAndBeforeAnotherShape) {
    a.guardaLote(lote(1, 5, {fila({"1", "10", "U", "a"}), fila({"2", "11", "U", "b"})}));
    a.guardaLote(lote(1, 5, {fila({"3", "12", "U", "c"})}, "OTRA"));
    // The bound is taken once, after both batches, and reused for each answer, so the last
    // assertion on finLote can compare with a fixed number.
    const int64_t objetivo = a.maxSrv(5);
    auto r = a.respuesta(2, 5, objetivo, 100);
    EXPECT_EQ(r.filas.size(), 2u);  // the third row has another header
    EXPECT_TRUE(r.mas);
    // While more remains, finLote is the number of the last row handed over, not the bound; the
    // branch can therefore advance to it without skipping the row that has the other header.
    EXPECT_EQ(r.finLote, r.filas.back().srv);
    r = a.respuesta(2, 5, objetivo, 1);
    EXPECT_EQ(r.filas.size(), 1u);
    EXPECT_TRUE(r.mas);
    // With the mark at 2 the next answer starts at the third row. It is now alone, so its own
    // header can be used, nothing remains, and finLote reaches the bound.
    a.avanzaEntrega(2, 5, 2);
    r = a.respuesta(2, 5, objetivo, 100);
    ASSERT_EQ(r.filas.size(), 1u);
    EXPECT_EQ(r.columnas.back().nombre, "OTRA");
    EXPECT_FALSE(r.mas);
    EXPECT_EQ(r.finLote, objetivo);
    // The origin never gets its own rows; marks never go down.
    EXPECT_TRUE(a.respuesta(1, 5, objetivo, 100).filas.empty());
    a.avanzaEntrega(2, 5, 1);
    EXPECT_EQ(a.marcaEntrega(2, 5), 2);
}

TEST_F(AlmacenTest, TransferRowsGoToTheirPartiesAndADeletionToFormerDestinations) {
    Nodo n;
    n.id = 3;
    n.nombre = "S3";
    a.guardaNodo(n, "", 1000);
    Lote l;
    l.origen = 1;
    l.tabla = 1001;
    l.columnas = {col("VORLAT_ORDEN", kEntero, 4), col("D_TIPO"), col("EXP_TRASP_ID", kEntero, 4),
                  col("ORIGEN", kEntero, 4), col("DESTINO", kEntero, 4)};
    l.filas = {fila({"1", "I", "70", "1", "2"})};
    a.guardaLote(l);
    // The destination changes from 2 to 3: a deletion, then the new row.
    l.filas = {fila({"2", "D", "70", "1", "3"}), fila({"3", "I", "70", "1", "3"})};
    a.guardaLote(l);
    // Gives each row as its order followed by its kind, such as "1I". No mark is advanced, so each
    // call returns the branch's whole history for the table.
    auto orden = [&](int nodo) {
        std::vector<std::string> v;
        for (const auto& f : a.respuesta(nodo, 1001, a.maxSrv(1001), 100).filas) {
            v.push_back(texto(f.valores[0]) + texto(f.valores[1]));
        }
        return v;
    };
    EXPECT_EQ(orden(2), (std::vector<std::string>{"1I", "2D"}));
    EXPECT_EQ(orden(3), (std::vector<std::string>{"2D", "3I"}));
    EXPECT_TRUE(orden(1).empty());
}

TEST_F(AlmacenTest, ServerMadeRowGoesOnlyToItsBranchWithTheNewKindAndTheDetails) {
    Nodo n;
    n.id = 3;
    n.nombre = "S3";
    a.guardaNodo(n, "", 1000);
    Lote l;
    l.origen = 1;
    l.tabla = 1015;
    l.columnas = {col("VORLAT_ORDEN", kEntero, 4), col("D_TIPO"), col("DOCTO_CC_ID", kEntero, 4),
                  col("FOLIO")};
    l.filas = {fila({"1", "U", "500", "A1"}), fila({"2", "U", "501", "A2"})};
    session::RecordSet imptes;
    imptes.columnas = {col("IMPORTE")};
    imptes.filas = {fila({"100.00"})};
    // One entry per row, in the same order: document 500 has a detail list and 501 has none.
    l.detalles = {ListaNombrada{{"IMPTES", imptes}}, std::nullopt};
    a.guardaLote(l);
    // Asks for document 500 of origin 1 to be delivered to branch 3 with kind Z. The two sent rows
    // took the first numbers, so the new one must be above 2.
    const int64_t srv = a.entregaComo(3, 1015, 1, "500", "Z");
    EXPECT_GT(srv, 2);

    auto tipos = [&](int nodo) {
        std::vector<std::string> v;
        for (const auto& f : a.respuesta(nodo, 1015, a.maxSrv(1015), 100).filas) {
            v.push_back(texto(f.valores[2]) + texto(f.valores[1]));
        }
        return v;
    };
    EXPECT_EQ(tipos(3), (std::vector<std::string>{"500U", "501U", "500Z"}));
    EXPECT_EQ(tipos(2), (std::vector<std::string>{"500U", "501U"}));
    EXPECT_TRUE(tipos(1).empty());  // never back to the origin
    // The details are looked up by the new row's own number, so the list sent with document 500
    // must be reachable from the made row as well.
    const auto det = a.detalles(srv);
    ASSERT_TRUE(det.has_value());
    ASSERT_EQ(det->size(), 1u);
    EXPECT_EQ((*det)[0].first, "IMPTES");

    // The origin sending its rows again leaves the server's row alone.
    a.guardaLote(l);
    EXPECT_TRUE(a.fila(srv).has_value());
    // Deleted or unknown documents cannot be delivered.
    l.filas = {fila({"3", "D", "501", ""})};
    l.detalles = {std::nullopt};
    a.guardaLote(l);
    EXPECT_THROW(a.entregaComo(3, 1015, 1, "501", "Z"), ErrorAlmacen);
    // Origin 2 never sent document 500, so the number alone is not enough: a document is
    // identified together with its origin.
    EXPECT_THROW(a.entregaComo(3, 1015, 2, "500", "Z"), ErrorAlmacen);
}

// A deletion comes as the origin logs it: the log's id, no document
// columns. It still closes the document: neither delivered again nor
// served to a nested request.
TEST_F(AlmacenTest, ADeletedDocumentIsKnownByTheLogIdAndNotServedAgain) {
    Lote l;
    l.origen = 1;
    l.tabla = 1015;
    l.columnas = {col("VORLAT_ORDEN", kEntero, 4), col("ID", kEntero, 4), col("D_TIPO"),
                  col("DOCTO_CC_ID", kEntero, 4), col("FOLIO")};
    // ID and DOCTO_CC_ID are both 700 here. The deletion below carries only the ID, so that column
    // is the one link back to this document.
    l.filas = {fila({"1", "700", "U", "700", "A1"})};
    l.detalles = {ListaNombrada{}};
    a.guardaLote(l);
    ASSERT_TRUE(a.ultimoDocto(1, 1015, "700").has_value());
    l.filas = {fila({"2", "700", "D", nullptr, nullptr})};
    a.guardaLote(l);
    EXPECT_FALSE(a.ultimoDocto(1, 1015, "700").has_value());
    EXPECT_THROW(a.entregaComo(2, 1015, 1, "700", "Z"), ErrorAlmacen);
}

TEST_F(AlmacenTest, StoreSurvivesReopening) {
    const auto archivo =
        std::filesystem::temp_directory_path() / ("almacen-" + std::to_string(::getpid()) + ".db");
    // A file left by an earlier process with the same id would add its rows to the counts below.
    std::filesystem::remove(archivo);
    {
        // The inner scope destroys the store before the next one opens the file, so the second
        // block can read only what reached the disk.
        Almacen x(archivo.string());
        Nodo n;
        n.id = 3;
        n.nombre = "Sur";
        x.guardaNodo(n, "clave-secreta-3", 1000);
        x.guardaLote(lote(3, 5, {fila({"1", "10", "U", "a"})}));
        x.avanzaEntrega(1, 5, 1);
    }
    {
        Almacen x(archivo.string());
        EXPECT_EQ(x.cuentaFilas(), 1);
        EXPECT_EQ(x.marcaEntrega(1, 5), 1);
        EXPECT_EQ(x.nodosConClave("clave-secreta-3"), std::vector<int>{3});
        EXPECT_EQ(x.nodo(3)->nombre, "Sur");
    }
    // The password is nowhere in the files in the clear.
    for (const auto& f : {archivo, std::filesystem::path(archivo.string() + "-wal")}) {
        // SQLite usually deletes the -wal file when the last connection closes, so its absence is
        // normal.
        if (!std::filesystem::exists(f)) continue;
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str().find("clave-secreta-3"), std::string::npos);
    }
    std::filesystem::remove(archivo);
    std::filesystem::remove(archivo.string() + "-wal");
    std::filesystem::remove(archivo.string() + "-shm");
}

TEST(ClaveTest, SaltedHashVerifiesOnlyThePassword) {
    // Not made of hex digits, so it cannot turn up in a hash by chance.
    const std::string h1 = hashClave("secreto", 1000);
    const std::string h2 = hashClave("secreto", 1000);
    EXPECT_NE(h1, h2);  // a fresh salt each time
    EXPECT_EQ(h1.find("secreto"), std::string::npos);
    EXPECT_TRUE(verificaClave("secreto", h1));
    EXPECT_TRUE(verificaClave("secreto", h2));
    EXPECT_FALSE(verificaClave("secretO", h1));
    EXPECT_FALSE(verificaClave("", h1));
    // Malformed stored hashes must give false and not throw: an empty text, one with no fields, a
    // count that is not a number, an unknown scheme and a field that is not hex.
    for (const char* malo :
         {"", "secreto", "pbkdf2-sha256$x$00$00", "md5$1000$00$00", "pbkdf2-sha256$1000$zz$00"}) {
        EXPECT_FALSE(verificaClave("secreto", malo)) << malo;
    }
}

TEST(CodificacionTest, StoredRowsAndListsRoundTrip) {
    // Covers a null next to an empty string, which must stay distinct, then control characters
    // within text, then binary data. The length 3 is explicit because the literal would otherwise
    // end at its first zero byte.
    Fila f{Value{}, std::string(""), std::string("ñ\x02\x03"), Bytes{std::string("\0\x01\xff", 3)}};
    EXPECT_EQ(decodificaFila(codificaFila(f)), f);
    session::RecordSet rs;
    rs.columnas = {col("A"), col("B", session::tipo::kBlob, 8)};
    rs.filas = {{std::string("x"), Bytes{"y"}}};
    // The second table has columns but no rows; its header must survive the trip too.
    const ListaNombrada l{{"DET", rs}, {"VACIA", session::RecordSet{rs.columnas, {}}}};
    EXPECT_EQ(decodificaLista(codificaLista(l)), l);
    // A row cut to 5 bytes must throw instead of decoding to a shorter row.
    EXPECT_THROW(decodificaFila(codificaFila(f).substr(0, 5)), std::runtime_error);
}

}  // namespace
}  // namespace vorlat::refserver::prueba
