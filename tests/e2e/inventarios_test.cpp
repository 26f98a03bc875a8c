// Inventory documents and physical counts between branches: the stock of
// every article and warehouse ends where the origin left it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "refserver/almacen.h"

namespace vorlat::e2e {
namespace {

::testing::AssertionResult convergenAyB() {
    // Reads both databases as they stand at the moment of the call, so it belongs after the
    // sessions it has to judge, once they have ended.
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

// Holds relay settings for the life of the object. The relay is shared by the whole process, so
// the destructor sends an empty list; it runs even when an ASSERT leaves the test early, and later
// tests do not inherit the settings.
struct Ajustes {
    explicit Ajustes(std::vector<std::string> a) { red().ajustesRelay(std::move(a)); }
    ~Ajustes() { red().ajustesRelay({}); }
};

// Units and cost are text because they are pasted unquoted into the SQL: they must be valid
// numeric literals, and 1.4 reaches the database without passing through a double.
struct Linea {
    int articulo;
    const char* unidades;
    const char* costo;
};

// A document as a Microsip user makes it: header and lines unapplied, then
// applied. Concepts 15 "Entrada diversa", 16 "Salida diversa"; warehouse 1.
std::string documento(Sucursal& s, int concepto, const std::string& folio,
                      const std::vector<Linea>& lineas) {
    // Only 15 counts as an entry; another concept is written as an exit, with 'S' in the header
    // and in its lines.
    const bool entrada = concepto == 15;
    s.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + (entrada ? "E" : "S") + "', 1)");
    // The insert passes -1 as key, so the real one is read back by folio and concept. A folio must
    // therefore be used once per concept at a branch, or the lines could not be tied to one
    // document.
    const std::string id =
        s.escalar("select docto_in_id from doctos_in where folio = " + literal(folio) +
                  " and concepto_in_id = " + std::to_string(concepto));
    // The line total is left for the database to work out: units "5" at cost "30" are sent as 5 *
    // 30, which stores 150.
    for (const auto& l : lineas)
        s.ejecuta(
            "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
            "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
            id + ", 1, " + std::to_string(concepto) + ", " + std::to_string(l.articulo) + ", '" +
            (entrada ? "E" : "S") + "', " + l.unidades + ", " + l.costo + ", " + l.unidades +
            " * " + l.costo + ")");
    s.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + id);
    // This key belongs to the branch that made the document; the tests look the document up at the
    // other branch by folio.
    return id;
}

// Adds up the balance rows of one article in warehouse 1. The cast fixes two decimals, so stocks
// can be compared as text: 900 units read "900.00".
std::string existencia(Sucursal& s, int articulo) {
    return s.escalar(
        "select cast(sum(entradas_unidades - salidas_unidades) as numeric(18,2)) from saldos_in "
        "where almacen_id = 1 and articulo_id = " +
        std::to_string(articulo));
}

// recalcula chooses the relay setting and, with it, which cost the exit line should show at B once
// both sessions are over.
struct CasoIN {
    const char* nombre;
    bool recalcula;
    const char* costoSalida;  // the received exit line's unit cost at B
};

class InventariosES : public ::testing::TestWithParam<CasoIN> {};

TEST_P(InventariosES, EntradasYSalidasMuevenLaExistenciaEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // Must outlive both sessions below, since the setting is withdrawn when aj is destroyed at the
    // end of the test.
    Ajustes aj({std::string("RecalcSalidasIN:") + (GetParam().recalcula ? "S" : "N")});
    // Both cases run against the same branches, so the suffix keeps their folios apart: the exit
    // is SD0000611 with recalculation and SD0000621 without it.
    const std::string sufijo = GetParam().recalcula ? "1" : "2";
    // Taken before anything is sent. Equal stock at A and B would also be seen if neither had
    // moved; comparing with this value shows that the exit really reached B.
    const std::string antes = existencia(b, 1);
    documento(a, 15, "ED00006" + sufijo + "1", {{2, "5", "30"}, {3, "100", "1.4"}});
    const std::string salida = documento(a, 16, "SD00006" + sufijo + "1", {{1, "3", "0"}});
    // The exit's cost as the origin sent it, unlike this company's average
    // (80): kept by the system's own application, recalculated by Microsip's.
    a.ejecutaSinRegistro(
        "update doctos_in_det set costo_unitario = 99, costo_total = 297 where docto_in_id = " +
        salida);
    // The edited cost has to be in place before A's session, which sends the line as it then
    // stands: 3 units at 99 make 297, and the case without recalculation expects that 99 at B.
    ASSERT_TRUE(replicaAaB());
    EXPECT_NE(existencia(b, 1), antes);
    EXPECT_EQ(existencia(b, 1), existencia(a, 1));
    EXPECT_TRUE(convergenAyB());
    EXPECT_EQ(b.escalar("select cast(l.costo_unitario as numeric(18,2)) from doctos_in_det l "
                        "join doctos_in d on d.docto_in_id = l.docto_in_id where d.folio = "
                        "'SD00006" +
                        sufijo + "1'"),
              GetParam().costoSalida);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Casos, InventariosES,
                         ::testing::Values(CasoIN{"ConRecalculo", true, "80.00"},
                                           CasoIN{"SinRecalculo", false, "99.00"}),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(Inventarios, CancelarYEliminarUnDocumentoDevuelveLaExistencia) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = documento(a, 16, "SD0000630", {{2, "4", "0"}});
    // B must hold the applied document first; the cancellation then arrives as a change to a
    // document that has already moved its stock.
    ASSERT_TRUE(replicaAaB());
    ASSERT_TRUE(convergenAyB());
    a.ejecuta("update doctos_in set cancelado = 'S' where docto_in_id = " + id);
    // Below, the lowest and highest flag of the lines are joined: "SS" means that no line stays
    // uncancelled. A line left at 'N' would give "NN", or "NS" beside a cancelled one.
    ASSERT_TRUE(replicaAaB());
    // The lines are cancelled with their document, at the origin as at the
    // receiver.
    for (Sucursal* s : {&a, &b})
        EXPECT_EQ(s->escalar("select min(l.cancelado) || max(l.cancelado) from doctos_in_det l "
                             "join doctos_in d on d.docto_in_id = l.docto_in_id where d.folio = "
                             "'SD0000630'"),
                  "SS")
            << s->letra();
    EXPECT_TRUE(convergenAyB());
}

// The details the relay stored with every row of one document, taken
// away and put back: a server that lost them.
class DetallesPerdidos {
  public:
    // Works directly on the relay's SQLite file: it first saves the details of the matching rows
    // in memory, then sets them to null. The document is named by the key it has at its origin.
    DetallesPerdidos(int origen, int tabla, const std::string& docto) {
        if (sqlite3_open((red().raiz() / "relay.db").c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("relay.db");
        // The relay uses the same file, so a locked database is waited for up to 5000 ms instead
        // of failing at once.
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_stmt* s = nullptr;
        // Rows that already lack details are left out, so filas() counts only what was really
        // taken away.
        sqlite3_prepare_v2(db_,
                           "select srv, detalles from fila where origen = ? and tabla = ? and "
                           "docto = ? and detalles is not null",
                           -1, &s, nullptr);
        sqlite3_bind_int(s, 1, origen);
        sqlite3_bind_int(s, 2, tabla);
        sqlite3_bind_text(s, 3, docto.c_str(), -1, SQLITE_TRANSIENT);
        // SQLite keeps the blob's memory valid only until the next step, so each one is copied.
        // The explicit length keeps any zero bytes inside it.
        while (sqlite3_step(s) == SQLITE_ROW)
            guardados_.emplace_back(sqlite3_column_int64(s, 0),
                                    std::string(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                                                sqlite3_column_bytes(s, 1)));
        sqlite3_finalize(s);
        // Runs after the select is finalized, so the table is not changed while it is still being
        // read.
        for (const auto& [srv, d] : guardados_) pon(srv, nullptr);
    }
    // Closing does not restore anything: the details return only through devuelve().
    ~DetallesPerdidos() { sqlite3_close(db_); }
    std::size_t filas() const { return guardados_.size(); }
    void devuelve() {
        for (const auto& [srv, d] : guardados_) pon(srv, &d);
    }

  private:
    // A null pointer stores NULL, and a string stores its exact bytes. No transaction is open, so
    // each update commits by itself and the relay can see it in the next session.
    void pon(int64_t srv, const std::string* d) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "update fila set detalles = ? where srv = ?", -1, &s, nullptr);
        if (d)
            sqlite3_bind_blob(s, 1, d->data(), static_cast<int>(d->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 1);
        sqlite3_bind_int64(s, 2, srv);
        sqlite3_step(s);
        sqlite3_finalize(s);
    }
    sqlite3* db_ = nullptr;
    // Row key and original details, kept for the life of the object so that devuelve() can write
    // each blob back to its own row.
    std::vector<std::pair<int64_t, std::string>> guardados_;
};

// A document whose lines do not come with it is not written by halves: B
// keeps nothing of it, does not confirm it, says so, and takes it whole
// once the lines come.
TEST(Inventarios, UnDocumentoSinSusPartidasNoSeGuardaAMedias) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // Levels the branches first, so that the new document is what B's next sessions have to deal
    // with.
    ASSERT_TRUE(replicaAaB());
    const std::string antes = existencia(b, 3);
    const std::string id = documento(a, 15, "ED0000651", {{3, "6", "1.5"}});
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    // Has to come between A's session, which puts the rows on the relay, and B's first one, which
    // would otherwise take the document whole.
    DetallesPerdidos perdidos(a.id(), 1012, id);
    // With no rows found nothing would have been removed, and the sessions below would be testing
    // an ordinary delivery.
    ASSERT_GT(perdidos.filas(), 0u);

    // The second round shows that the document was left unconfirmed: it is offered again, reported
    // again and still leaves no header and no stock movement.
    for (int vez = 0; vez < 2; ++vez) {
        const Sesion sb = red().sesion(b);
        ASSERT_TRUE(sesionNormal(sb));
        // The log shortens the folio by dropping the zeros after its letters: ED0000651 is shown
        // as ED651.
        EXPECT_TRUE(sb.enLog("<> No llegaron las partidas del documento [Entrada diversa: ED651]"))
            << sb.log;
        EXPECT_EQ(b.escalar("select count(*) from doctos_in where folio = 'ED0000651'"), "0");
        EXPECT_EQ(existencia(b, 3), antes);
    }
    perdidos.devuelve();
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    // Exactly one line: the document came whole, and the two failed attempts left nothing behind
    // that would double it.
    EXPECT_EQ(b.escalar("select count(*) from doctos_in_det l join doctos_in d on d.docto_in_id "
                        "= l.docto_in_id where d.folio = 'ED0000651'"),
              "1")
        << sb.log;
    EXPECT_EQ(existencia(b, 3), existencia(a, 3));
    EXPECT_TRUE(convergenAyB());
}

struct CasoToma {
    const char* nombre;
    const char* version;  // the server's, in ESTATUS
    const char* pedido;   // how B asks for the count's lines
    const char* folio;
};

class InventariosTomaDetalle : public ::testing::TestWithParam<CasoToma> {};

// A count's lines reach B whichever way B must ask for them: the newer
// named detail sets or, from an older server, the two plain sets.
TEST_P(InventariosTomaDetalle, LasPartidasDeLaTomaLleganABComoEnA) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = GetParam().folio;
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, " +
        literal(folio) + ", 1, 'N')");
    const std::string cuenta =
        a.escalar("select docto_invfis_id from doctos_invfis where folio = " + literal(folio));
    // The first pair is spelled out so that the type of the list can be deduced from it; the
    // others follow that type.
    for (const auto& [art, unid] : {std::pair{3, "610"}, {2, "12"}, {1, "4"}})
        a.ejecuta(
            "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
            "unidades) values (-1, " +
            cuenta + ", " + std::to_string(art) + ", " + unid + ")");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    // Set after A's session, so the case's version affects only how B asks. The destructor puts
    // the relay back even if an ASSERT ends the test.
    struct Version {
        explicit Version(const char* v) { red().versionRelay(v); }
        ~Version() { red().versionRelay({}); }
    } version(GetParam().version);
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    // The " [" after the command matters: without it, looking for DOCDET would also accept
    // DOCDET2, and the older case could pass with the newer request.
    EXPECT_TRUE(sb.enTranscripcion(std::string("C> ") + GetParam().pedido + " ["))
        << sb.transcripcion;
    // Lines are compared by article name, not by keys that belong to one branch, and sorted so
    // that the order of insertion does not count.
    const std::string lineas =
        "select a.nombre || '|' || cast(l.unidades as numeric(18,2)) from doctos_invfis_det l "
        "join doctos_invfis d on d.docto_invfis_id = l.docto_invfis_id join articulos a on "
        "a.articulo_id = l.articulo_id where d.folio = " +
        literal(folio) + " order by 1";
    const auto enA = a.filas(lineas);
    // Two empty results would be equal too, so A must first show its three lines.
    ASSERT_EQ(enA.size(), 3u);
    EXPECT_EQ(b.filas(lineas), enA) << sb.log;
}

// Each case has its own folio because both counts stay in the same databases.
INSTANTIATE_TEST_SUITE_P(Casos, InventariosTomaDetalle,
                         ::testing::Values(CasoToma{"Actual", "4.6.1.87", "DOCDET2", "F00000661"},
                                           CasoToma{"Anterior", "4.6.1.80", "DOCDET", "F00000662"}),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(Inventarios, UnaTomaAplicadaEnAYEntregadaComoRDejaLasUnidadesContadasEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    ASSERT_TRUE(replicaAaB());
    // B's stock of the screws differs from A's before the count: 7 went
    // missing at B without a trace (nothing to send).
    b.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 16, 'SD0000640', 'S', 1)");
    const std::string merma =
        b.escalar("select docto_in_id from doctos_in where folio = 'SD0000640'");
    b.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades) values (-1, " +
        merma + ", 1, 16, 3, 'S', 7)");
    b.ejecutaSinRegistro("update doctos_in set aplicado = 'S' where docto_in_id = " + merma);
    // Read after B's loss is applied. The test needs this gap: with equal stocks, it could not
    // tell B's own adjustment from a copy of A's.
    const std::string tornillosA = existencia(a, 3), tornillosB = existencia(b, 3);
    ASSERT_NE(tornillosA, tornillosB);

    // A counts 900 screws and 43 screwdrivers; its adjustments (made by
    // the ERP when the count is applied) stay at A.
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, "
        "'F00000641', 1, 'N')");
    const std::string cuenta =
        a.escalar("select docto_invfis_id from doctos_invfis where folio = 'F00000641'");
    for (const auto& [art, unid] : {std::pair{3, "900"}, {2, "43"}})
        a.ejecuta(
            "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
            "unidades) values (-1, " +
            cuenta + ", " + std::to_string(art) + ", " + unid + ")");
    // Taken before the adjustment exists, since its lines are written as the difference between
    // these stocks and the counted units.
    const std::string antesTornillos = existencia(a, 3), antesDesarmadores = existencia(a, 2);
    a.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id, sistema_origen) values (-1, 11, 'IF0000641', 'E', 1, 'IF')");
    const std::string ajuste =
        a.escalar("select docto_in_id from doctos_in where folio = 'IF0000641'");
    // Enters what is missing to reach the count: with 40 screwdrivers in stock, 43 - 40 enters 3.
    a.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        ajuste + ", 1, 11, 2, 'E', 43 - " + antesDesarmadores + ", 27.5, 0)");
    // The screws go the other way, as an exit of the surplus: from 1000 in stock, 1000 - 900 takes
    // out 100.
    a.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        ajuste + ", 1, 11, 3, 'S', " + antesTornillos + " - 900, 1.5, 0)");
    a.ejecutaSinRegistro("update doctos_in set aplicado = 'S' where docto_in_id = " + ajuste);
    // Unlike the adjustment, this change goes through ejecuta, so the applied count is what A has
    // to send. It also ties the count to its adjustment document.
    a.ejecuta("update doctos_invfis set aplicado = 'S', docto_in_id_ent = " + ajuste +
              " where docto_invfis_id = " + cuenta);
    // Checks the preparation at A before anything travels, so that a wrong sum there is not taken
    // for a fault in B's session.
    ASSERT_EQ(existencia(a, 3), "900.00");
    ASSERT_EQ(existencia(a, 2), "43.00");

    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    // Follows A's session because the count must already be on the relay; it is named by its
    // origin and by A's key.
    red().almacen().entregaComo(b.id(), 1013, a.id(), cuenta, "R");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enTranscripcion("TINV_CTO [" + cuenta + "]")) << sb.transcripcion;
    EXPECT_TRUE(sb.enLog("Aplicando la toma de inventario")) << sb.log;
    // B has to reach the count from its own stock. Repeating A's exit would leave it 7 short, at
    // 893.00.
    EXPECT_EQ(existencia(b, 3), "900.00") << sb.log;
    EXPECT_EQ(existencia(b, 2), "43.00") << sb.log;
    // Valued with A's cost of the screwdrivers, under the adjustment concept.
    EXPECT_EQ(b.escalar("select cast(l.costo_unitario as numeric(18,2)) from doctos_in_det l "
                        "join doctos_in d on d.docto_in_id = l.docto_in_id where "
                        "d.sistema_origen = 'IF' and d.concepto_in_id = 11 and l.articulo_id = 2 "
                        "and l.tipo_movto = 'E'"),
              "27.50");
    EXPECT_TRUE(convergenAyB());

    // Delivered again: reported as applied, nothing moves.
    red().almacen().entregaComo(b.id(), 1013, a.id(), cuenta, "R");
    // Applying the count a second time must be harmless: B recognises it, says so and keeps its
    // 900 screws.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_TRUE(otra.enLog("La toma de inventarios ya está aplicada")) << otra.log;
    EXPECT_EQ(existencia(b, 3), "900.00");
}

// A count delivered as "R" to a branch that never had it: its header is
// written before its lines, and it is applied there.
TEST(Inventarios, UnaTomaEntregadaComoRAUnaSucursalQueNoLaTieneSeAplica) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    ASSERT_TRUE(replicaAaB());
    // 5 screws went missing at B without a trace.
    b.ejecutaSinRegistro(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 16, 'SD0000650', 'S', 1)");
    const std::string merma =
        b.escalar("select docto_in_id from doctos_in where folio = 'SD0000650'");
    b.ejecutaSinRegistro(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades) values (-1, " +
        merma + ", 1, 16, 3, 'S', 5)");
    b.ejecutaSinRegistro("update doctos_in set aplicado = 'S' where docto_in_id = " + merma);
    // Read as text and later pasted into the count as its units, so the count matches A's stock to
    // the cent.
    const std::string tornillosA = existencia(a, 3);
    ASSERT_NE(existencia(b, 3), tornillosA);

    // A counts exactly what it has: no adjustment at A.
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, "
        "'F00000651', 1, 'N')");
    const std::string cuenta =
        a.escalar("select docto_invfis_id from doctos_invfis where folio = 'F00000651'");
    a.ejecuta(
        "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
        "unidades) values (-1, " +
        cuenta + ", 3, " + tornillosA + ")");
    a.ejecuta("update doctos_invfis set aplicado = 'S' where docto_invfis_id = " + cuenta);
    // Comes before the relay calls below: the highest srv must already include this count, and the
    // delivery as "R" refers to it.
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    // B never gets the plain count, only the one to apply.
    red().almacen().avanzaEntrega(b.id(), 1013, red().almacen().maxSrv(1013));
    red().almacen().entregaComo(b.id(), 1013, a.id(), cuenta, "R");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Aplicando la toma de inventario")) << sb.log;
    // The join needs both header and line at B, so 1 shows that the count was stored there and its
    // line was not written twice.
    EXPECT_EQ(b.escalar("select count(*) from doctos_invfis_det d join doctos_invfis f on "
                        "f.docto_invfis_id = d.docto_invfis_id where f.folio = 'F00000651'"),
              "1")
        << sb.log;
    // The 5 missing screws are back, though A made no adjustment that B could have copied.
    EXPECT_EQ(existencia(b, 3), tornillosA) << sb.log;
    EXPECT_TRUE(convergenAyB());
    // Confirmed: not offered again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    // F651 is the short form in which the log would show folio F00000651.
    EXPECT_FALSE(otra.enLog("F651")) << otra.log;
}

}  // namespace
}  // namespace vorlat::e2e
