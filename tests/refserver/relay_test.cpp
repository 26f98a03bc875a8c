/*
 * Runs a real relay on a loopback port and checks it from outside, through emulated branches and
 * the store behind it. The usual path is: register the branches, start the relay, let an origin
 * branch hold a session that uploads its rows, then let a second branch hold one and compare what
 * arrived. Sessions block until they end, so their order in a test is the order in which the store
 * sees the data. The emulated branches keep marks and received rows between sessions, so tests
 * clear a record before checking what one session brought. A few tests speak the protocol by hand
 * over a socket, to stop or break it at a chosen point.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "refserver/admin.h"
#include "relay_support.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {

using session::RecordSet;
using session::tipo::kEntero;

// Joins the contents of the transcript folder into one string, or gives an empty one if the folder
// does not exist. Directory order is unspecified, so callers should search for text within a line
// and not rely on the order of sessions.
std::string RelayTest::transcripciones() const {
    std::string todo;
    const auto carpeta = dir_ / "transcripciones";
    if (!std::filesystem::exists(carpeta)) return todo;
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) {
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        todo += ss.str();
    }
    return todo;
}

// Both ends are included: articulos(1, 3) gives log numbers 1 to 3, ids 101 to 103, names
// "Articulo 1" to "Articulo 3" and prices "1.5" to "3.5". The name sits in column 5, which the
// tests read by index.
RecordSet articulos(int desde, int hasta, const std::string& prefijo) {
    RecordSet rs;
    rs.columnas = {
        col("VORLAT_ORDEN", kEntero, 4),         col("ID", kEntero, 4),         col("D_NOMBRE1"),
        col("D_TIPO", session::tipo::kTexto, 1), col("EXP_ORIGEN", kEntero, 4), col("NOMBRE"),
        col("PRECIO", session::tipo::kMoneda, 8)};
    for (int i = desde; i <= hasta; ++i) {
        rs.filas.push_back({std::to_string(i), std::to_string(100 + i), Value{}, std::string("U"),
                            Value{}, prefijo + std::to_string(i), std::to_string(i) + ".5"});
    }
    return rs;
}

// Numbers the documents in a row from primerOrden: 501 and 502 from 10 get log numbers 10 and 11.
// The document id is in column 1 and again in column 4, and the folio is the id with "A" in front.
RecordSet ventas(std::initializer_list<std::pair<const char*, const char*>> doctosTipo,
                 int primerOrden) {
    RecordSet rs;
    rs.columnas = {col("VORLAT_ORDEN", kEntero, 4),          col("ID", kEntero, 4),
                   col("D_TIPO", session::tipo::kTexto, 1),  col("EXP_ORIGEN", kEntero, 4),
                   col("DOCTO_PV_ID", kEntero, 4),           col("FOLIO", session::tipo::kTexto, 9),
                   col("IMPORTE", session::tipo::kMoneda, 8)};
    int orden = primerOrden;
    for (const auto& [docto, tipo] : doctosTipo) {
        rs.filas.push_back({std::to_string(orden++), std::string(docto), std::string(tipo), Value{},
                            std::string(docto), "A" + std::string(docto), std::string("99.90")});
    }
    return rs;
}

// The result depends only on the article name, so a test can build it again and compare it by
// value with what the other branch received.
ListaNombrada detalleVenta(const std::string& articulo) {
    RecordSet det;
    det.columnas = {col("ARTICULO_ID_1"), col("UNIDADES", session::tipo::kFlotante, 8)};
    det.filas = {{articulo, std::string("2")}, {articulo + " bis", std::string("1.25")}};
    RecordSet cob;
    cob.columnas = {col("FORMA_COBRO_ID_1"), col("IMPORTE", session::tipo::kMoneda, 8)};
    cob.filas = {{std::string("Efectivo"), std::string("99.90")}};
    return {{"DET", det}, {"COB", cob}};
}

namespace {

// A session that stops with rows pending passes too, since that sets continua and not error; tests
// that care check continua themselves.
void esperaSinError(const FakeBranch::Resultado& r) {
    EXPECT_TRUE(r.aceptada) << r.mensaje;
    EXPECT_EQ(r.error, "");
}

}  // namespace

// The basic round trip for a catalog: upload, delivery under new numbers, and no second delivery
// to either side.
TEST_F(RelayTest, CatalogRowsTravelFromOneBranchToAnother) {
    registra(1, "Matriz", "clave-uno");
    registra(2, "Centro", "clave-dos");
    const uint16_t puerto = arranca();

    FakeBranch a(1, "Matriz", "clave-uno");
    a.agrega(5, "ARTICULOS", articulos(1, 3));
    esperaSinError(a.sesion(puerto));
    // The relay's MAX reached A, so A's mark stands at its last log number and later sessions
    // offer nothing from this table.
    EXPECT_EQ(a.marcas[5], 3);
    EXPECT_EQ(almacen->cuentaFilas(), 3);

    FakeBranch b(2, "Centro", "clave-dos");
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[5].size(), 3u);
    EXPECT_EQ(b.columnasRecibidas[5], articulos(1, 1).columnas);
    // Column 0 becomes the server's own number, rising; the rest arrives
    // unchanged.
    int64_t previo = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        Fila esperada = articulos(1, 3).filas[i];
        Fila llegada = b.recibidas[5][i];
        // Starting from 0, this requires positive and strictly rising numbers without fixing their
        // values.
        EXPECT_GT(entero(llegada[0]), previo);
        previo = entero(llegada[0]);
        // Cleared on both sides so that the comparison covers the remaining columns.
        esperada[0] = llegada[0] = Value{};
        EXPECT_EQ(llegada, esperada);
    }
    // B confirmed; its next session brings nothing and A never gets its own rows back.
    b.recibidas.clear();
    // The map had to be cleared first: it keeps rows from earlier sessions, and the [5] lookups
    // above would create an entry by themselves.
    esperaSinError(b.sesion(puerto));
    EXPECT_TRUE(b.recibidas.empty());
    a.recibidas.clear();
    esperaSinError(a.sesion(puerto));
    EXPECT_TRUE(a.recibidas.empty());
    EXPECT_EQ(almacen->cuentaFilas(), 3);
}

// A document travels as a header plus its detail sets, while a deleted one travels as a header
// alone.
TEST_F(RelayTest, PointOfSaleDocumentsTravelWithTheirDetails) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();

    FakeBranch a(1, "Matriz", "uno");
    a.agrega(1005, "DOCTOS_PV", ventas({{"501", "U"}, {"502", "D"}}, 10));
    a.detallesPropios["501"] = detalleVenta("Tornillo");
    esperaSinError(a.sesion(puerto));
    // Numbering started at 10, so the second header is 11; the deleted document moves the mark
    // like the other.
    EXPECT_EQ(a.marcas[1005], 11);
    // Details are asked only for the document that was not deleted.
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "DOCDET2"), 1);

    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[1005].size(), 2u);
    // Column 4 is DOCTO_PV_ID, the id under which the details are requested.
    EXPECT_EQ(texto(b.recibidas[1005][0][4]), "501");
    ASSERT_TRUE(b.detallesRecibidos.count("501"));
    EXPECT_EQ(b.detallesRecibidos["501"], detalleVenta("Tornillo"));
    // The deleted document came without a details request.
    EXPECT_FALSE(b.detallesRecibidos.count("502"));

    // Per-row confirmations moved B's mark: nothing is delivered again.
    b.recibidas.clear();
    esperaSinError(b.sesion(puerto));
    EXPECT_TRUE(b.recibidas.empty());
}

// Checks the relay's own filtering: A uploads four detail sets, and B asks for the same document
// again with a filter in the third line.
TEST_F(RelayTest, DetailFilterSendsOnlyMatchingTags) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(1005, "DOCTOS_PV", ventas({{"501", "E"}}, 1));
    ListaNombrada det = detalleVenta("Clavo");
    session::RecordSet xml;
    xml.columnas = {col("UUID")};
    xml.filas = {{std::string("ABC-123")}};
    // Added to DET and COB, so the filter has two sets to leave out and two to keep.
    det.emplace_back("XML", xml);
    det.emplace_back("XMLSUST", xml);
    a.detallesPropios["501"] = det;
    esperaSinError(a.sesion(puerto));

    FakeBranch b(2, "Centro", "dos");
    // By the time the hook runs, recepcion has already fetched the unfiltered details under "501";
    // the filtered answer goes under a key of its own so the two do not mix.
    b.alAplicar = [](FakeBranch& f, session::TTransport& t, int tabla, const Fila& row,
                     const std::vector<session::Columna>&) {
        if (tabla != 1005) return;
        std::vector<std::string> d{texto(row[4]), "Folio", "XMLSUST"};
        t.enviaStr("DOCDET2", &d);
        f.detallesRecibidos["filtrado"] = leeLista(t);
    };
    esperaSinError(b.sesion(puerto));
    ListaNombrada filtrado = b.detallesRecibidos["filtrado"];
    ASSERT_EQ(filtrado.size(), 2u);  // "XML" and "XMLSUST" occur in the filter
    EXPECT_EQ(filtrado[0].first, "XML");
    EXPECT_EQ(filtrado[1].first, "XMLSUST");
}

// Covers the row limit in both directions. An origin that stops early is asked again within one
// session, while a receiver needs one session for each portion.
TEST_F(RelayTest, PendingRowsContinueOverSeveralRoundsAndSessions) {
    // Set before arranca, because the relay gets the configuration when it is constructed.
    cfg.limiteCatalogos = 2;
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();

    // The origin stops at 2 rows with ZZ; the server asks again in the same session.
    FakeBranch a(1, "Matriz", "uno");
    a.maximoCatalogos = 2;
    a.agrega(5, "ARTICULOS", articulos(1, 5));
    esperaSinError(a.sesion(puerto));
    // Five rows at two per answer: rows 1 and 2, rows 3 and 4, then row 5.
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ENVIA"), 3);
    EXPECT_EQ(a.marcas[5], 5);
    EXPECT_EQ(almacen->cuentaFilas(), 5);

    // The server answers 2 rows at a time with ZZ; B ends each session
    // pending and the next one continues.
    FakeBranch b(2, "Centro", "dos");
    std::vector<bool> continua;
    // The bound of five keeps the test from looping forever if the relay reports pending rows
    // every time.
    for (int i = 0; i < 5; ++i) {
        const auto r = b.sesion(puerto);
        esperaSinError(r);
        continua.push_back(r.continua);
        if (!r.continua) break;
    }
    // The sessions bring 2, 2 and 1 rows; the last one has nothing left to announce.
    EXPECT_EQ(continua, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(b.recibidas[5].size(), 5u);
    // The received rows add up over the sessions, so this also shows that none was lost, repeated
    // or put out of order at the borders.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(texto(b.recibidas[5][i][5]), "Articulo " + std::to_string(i + 1));
    }
}

// Restarts the relay twice around a half-finished delivery, so rows, details and delivery marks
// all have to come back from the store file.
TEST_F(RelayTest, RowsSurviveARestartOfTheServer) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(5, "ARTICULOS", articulos(1, 2));
    a.agrega(1005, "DOCTOS_PV", ventas({{"77", "U"}}, 3));
    a.detallesPropios["77"] = detalleVenta("Martillo");
    esperaSinError(a.sesion(puerto));

    // The configured port is 0, so a restarted relay may listen on another one; the old number
    // must not be used again.
    puerto = reinicia();
    FakeBranch b(2, "Centro", "dos");
    // With two articles on offer, B keeps the first, confirms it and stops; the documents table is
    // not requested in this session.
    b.fallarTrasFilas = 1;  // applies one article, then fails
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(b.recibidas[5].size(), 1u);

    puerto = reinicia();
    b.fallarTrasFilas = -1;
    b.recibidas.clear();
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[5].size(), 1u);  // only the unconfirmed one again
    EXPECT_EQ(texto(b.recibidas[5][0][5]), "Articulo 2");
    // The document arrives now, because the stop in the session before came ahead of its table.
    ASSERT_EQ(b.recibidas[1005].size(), 1u);
    EXPECT_EQ(b.detallesRecibidos["77"], detalleVenta("Martillo"));

    // A's rows are not asked again after the restart: its mark came back.
    a.comandos.clear();
    // comandos was cleared so that the count covers this session alone.
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ENVIA"), 0);
}

// Both branches upload to and download from the same table at once. Each emulated branch is used
// by a single thread, and the results are read after the joins.
TEST_F(RelayTest, TwoBranchesInSessionAtTheSameTime) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    FakeBranch b(2, "Centro", "dos");
    a.agrega(5, "ARTICULOS", articulos(1, 40, "A-"));
    b.agrega(5, "ARTICULOS", articulos(1, 40, "B-"));
    // One round may not be enough: a branch can finish receiving before the other has uploaded.
    // The later rounds pick up what the first one missed.
    for (int ronda = 0; ronda < 3; ++ronda) {
        FakeBranch::Resultado ra, rb;
        std::thread ta([&] { ra = a.sesion(puerto); });
        std::thread tb([&] { rb = b.sesion(puerto); });
        ta.join();
        tb.join();
        esperaSinError(ra);
        esperaSinError(rb);
    }
    // 40 rows from each branch, stored once although three rounds were run.
    EXPECT_EQ(almacen->cuentaFilas(), 80);
    // The rows of the three rounds are counted together here, so exactly 40 also rules out a
    // second delivery.
    ASSERT_EQ(a.recibidas[5].size(), 40u);
    ASSERT_EQ(b.recibidas[5].size(), 40u);
    for (const auto& f : a.recibidas[5]) EXPECT_TRUE(texto(f[5]).starts_with("B-"));
    for (const auto& f : b.recibidas[5]) EXPECT_TRUE(texto(f[5]).starts_with("A-"));
}

// One refusal case. The id, name and password are what the caller claims, and aceptaSaludo tells
// at which step the relay turns it away: false at the greeting, true after HELLO.
struct Rechazo {
    const char* caso;
    int id;
    const char* nombre;
    const char* password;
    bool aceptaSaludo;
    const char* razon;
};

// Joins the relay fixture with the parameter, so each case gets its own store folder and relay.
class RefusalTest : public RelayTest, public ::testing::WithParamInterface<Rechazo> {};

// A stores two rows first, so the test can show that a refused caller neither adds rows nor
// receives them, and that B is served as usual afterwards.
TEST_P(RefusalTest, RefusedSessionLeavesStoreAndOtherBranchesAlone) {
    const Rechazo& c = GetParam();
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(5, "ARTICULOS", articulos(1, 2));
    esperaSinError(a.sesion(puerto));

    FakeBranch intruso(c.id, c.nombre, c.password);
    intruso.agrega(5, "ARTICULOS", articulos(10, 12, "Intruso "));
    const auto r = intruso.sesion(puerto);
    EXPECT_EQ(r.aceptada, c.aceptaSaludo);
    // The reason arrives by two ways: a refused greeting returns it as the reply, while a refusal
    // after HELLO comes as a MSG command. An accepted greeting without a message gives an empty
    // text, which fails the search below.
    const std::string razon =
        c.aceptaSaludo ? (intruso.mensajes.empty() ? "" : intruso.mensajes[0]) : r.mensaje;
    EXPECT_NE(razon.find(c.razon), std::string::npos) << razon;
    EXPECT_TRUE(intruso.recibidas.empty());
    // Just A's two articles; the three rows offered by the refused caller are not there.
    EXPECT_EQ(almacen->cuentaFilas(), 2);

    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(b.recibidas[5].size(), 2u);
    EXPECT_NE(bitacora.lineas().size(), 0u);
}

// A password that belongs to some branch gets past the greeting, so "uno" with id 2 is refused
// only once HELLO names the branch. In the last case id and password match, but the proof is built
// from another name. The first field becomes part of the test's name, so it must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Casos, RefusalTest,
    ::testing::Values(Rechazo{"WrongPassword", 2, "Centro", "otra", false, "Credencial no válida"},
                      Rechazo{"UnknownBranch", 9, "Nueve", "dos", true, "Sucursal no registrada"},
                      Rechazo{"PasswordOfAnotherBranch", 2, "Centro", "uno", true,
                              "no es la de la sucursal"},
                      Rechazo{"WrongProofName", 2, "Otra", "dos", true, "prueba"}),
    [](const auto& i) { return std::string(i.param.caso); });

// One session is driven by hand and left open, since the emulator would run its session to the end
// before returning.
TEST_F(RelayTest, SecondSessionOfTheSameBranchIsRefused) {
    registra(2, "Centro", "dos");
    cfg.timeoutLectura = 3000;
    const uint16_t puerto = arranca();
    // A first session that identifies itself and then stays silent.
    net::Socket s;
    ASSERT_TRUE(s.connect("127.0.0.1", puerto));
    session::TTransport t(s);
    std::vector<std::string> p{"2024-05-01 10:00:00",
                               session::credencialSaludo(session::guardaPassword("dos")),
                               "     Vorlat [4.6.1.90]",
                               "u",
                               "e",
                               "i",
                               "w"};
    t.enviaStr(std::string(session::kComandoSaludo), &p);
    ASSERT_EQ(t.leeMsg(), session::kRespuestaAceptada);
    // The same seven lines that the emulator sends: id, served branches and version first, the
    // proof built from the branch name last.
    std::vector<std::string> h{"2", session::codificaTexto("2"),      "4.6.1.90", "1", "Koruma",
                               "",  session::pruebaSucursal("Centro")};
    t.enviaStr("HELLO", &h);
    // Waiting for this command matters: without it B could connect before the first session counts
    // as open, and the refusal would not be certain.
    ASSERT_EQ(t.leeString(), "ESTATUS");  // the first session is in place

    FakeBranch b(2, "Centro", "dos");
    const auto r = b.sesion(puerto);
    ASSERT_EQ(b.mensajes.size(), 1u);
    EXPECT_NE(b.mensajes[0].find("ya tiene una sesión abierta"), std::string::npos);
    // The refusal ends in an orderly way, with the message and then FIN, and not with a dropped
    // connection.
    EXPECT_EQ(b.comandos.back(), "FIN");
    s.close();
    // Once the first one is gone, the branch gets in again.
    ASSERT_TRUE(servidor->esperaSesiones(2, 10000));
    b.mensajes.clear();
    // Allows up to 50 more waits of 20 ms, about one second, for the count to reach two.
    for (int i = 0; i < 50 && servidor->sesionesTerminadas() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    esperaSinError(b.sesion(puerto));
    // mensajes was cleared after the refusal, so an empty list means that this session was not
    // refused.
    EXPECT_TRUE(b.mensajes.empty());
}

// Follows the upload by hand up to the first ENVIA and answers it with a damaged block, then
// repeats the upload with the emulator.
TEST_F(RelayTest, MalformedBlockEndsOnlyThatSessionAndStoresNothing) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(5, "ARTICULOS", articulos(1, 2));
    a.alAplicar = nullptr;
    // A answers ENVIA with a block whose bytes are not a zlib stream.
    net::Socket s;
    ASSERT_TRUE(s.connect("127.0.0.1", puerto));
    session::TTransport t(s);
    std::vector<std::string> p{"2024-05-01 10:00:00",
                               session::credencialSaludo(session::guardaPassword("uno")),
                               "v",
                               "u",
                               "e",
                               "i",
                               "w"};
    t.enviaStr(std::string(session::kComandoSaludo), &p);
    ASSERT_EQ(t.leeMsg(), session::kRespuestaAceptada);
    std::vector<std::string> h{"1", session::codificaTexto("1"),      "4.6.1.90", "1", "Koruma",
                               "",  session::pruebaSucursal("Matriz")};
    t.enviaStr("HELLO", &h);
    ASSERT_EQ(t.leeString(), "ESTATUS");
    // The lines after a command have to be read even if unused, or the next read would take them
    // for a command.
    leeLineas(t);
    std::vector<std::string> e{"ConfirmarTCP:S"};
    t.enviaStr("ESTATUS", &e);
    ASSERT_EQ(t.leeString(), "LISTATB");
    leeConjunto(t);
    t.enviaStr("RECIBE_DATOS");
    session::RecordSet lista;
    lista.columnas = {col("ID", session::tipo::kEntero, 4), col("NOMBRE"), col("COMPLETA"),
                      col("MAXIMO", session::tipo::kEntero, 4)};
    // The null in COMPLETA offers the table for a send by mark, and the relay answers the offer
    // with ENVIA.
    lista.filas = {{std::string("5"), std::string("ARTICULOS"), Value{}, std::string("0")}};
    t.enviaRecordSet(lista);
    ASSERT_EQ(t.leeString(), "ENVIA");
    leeLineas(t);
    // The length matches the five characters of "basur", so the framing holds and the fault lies
    // in the content alone.
    s.sendLine("5");
    s.sendString("basur");
    s.sendLine("FF");
    // The relay works in its own threads; the store is counted only after the session has ended
    // there.
    ASSERT_TRUE(servidor->esperaSesiones(1, 10000));
    EXPECT_EQ(almacen->cuentaFilas(), 0);

    // The same branch, well-behaved, is served normally afterwards.
    esperaSinError(a.sesion(puerto));
    // No mark was confirmed for the damaged block, so A still offers both articles from the
    // beginning.
    EXPECT_EQ(almacen->cuentaFilas(), 2);
    bool registrado = false;
    // The search runs over the whole log because the position of the entry is not fixed.
    for (const auto& l : bitacora.lineas())
        registrado |= l.find("Bloque dañado") != std::string::npos;
    EXPECT_TRUE(registrado);
}

// A branch-list session answers with the registered branches, in id order here, and moves no rows.
TEST_F(RelayTest, BranchListSession) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch b(2, "Centro", "dos");
    const auto rs = b.sucursales(puerto);
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->filas.size(), 2u);
    EXPECT_EQ(texto(rs->filas[0][0]), "1");
    EXPECT_EQ(texto(rs->filas[0][1]), "Matriz");
    EXPECT_EQ(texto(rs->filas[1][4]), "N");
}

namespace {

// Puts five fixed columns in front of the extra ones, so the first extra value is at index 5 and
// the second at 6. The id is ten times the log number: starting at 3, the first row has number 3
// and id 30. A nullptr in the rows becomes a null. Column 2 holds "viejo" as the old key unless a
// test overwrites it.
session::RecordSet catalogo(const std::vector<session::Columna>& extra,
                            std::vector<std::vector<const char*>> filas, int primerOrden) {
    session::RecordSet rs;
    rs.columnas = {col("VORLAT_ORDEN", kEntero, 4), col("ID", kEntero, 4), col("D_NOMBRE1"),
                   col("D_TIPO", session::tipo::kTexto, 1), col("EXP_ORIGEN", kEntero, 4)};
    for (const auto& c : extra) rs.columnas.push_back(c);
    int orden = primerOrden;
    for (const auto& f : filas) {
        Fila v{std::to_string(orden), std::to_string(orden * 10), std::string("viejo"),
               std::string("U"), Value{}};
        for (const char* x : f) v.push_back(x ? Value{std::string(x)} : Value{});
        rs.filas.push_back(std::move(v));
        ++orden;
    }
    return rs;
}

}  // namespace

// While applying a document, a branch may ask the relay for records it refers to. The test sends
// such requests from the hook and checks the answers after the session.
TEST_F(RelayTest, NestedRequestsAreAnsweredFromTheStore) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    // The log numbers run on across the tables: forms 1 and 2, article 3, prices 4 and 5, document
    // 6.
    a.agrega(20, "FORMAS_COBRO", catalogo({col("NOMBRE")}, {{"Efectivo"}, {"Tarjeta"}}, 1));
    a.agrega(5, "ARTICULOS", catalogo({col("NOMBRE")}, {{"Clavo"}}, 3));
    a.agrega(6, "PRECIOS_ARTICULOS",
             catalogo({col("ARTICULO_ID_1"), col("PRECIO")}, {{"Clavo", "1.5"}, {"Otro", "2"}}, 4));
    a.agrega(1005, "DOCTOS_PV", ventas({{"501", "U"}}, 6));
    a.detallesPropios["501"] = detalleVenta("Clavo");
    esperaSinError(a.sesion(puerto));

    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));  // B now has everything, marks passed
    ASSERT_EQ(b.recibidas[1005].size(), 1u);

    // A sells again: a return that links to 501, which B will ask for.
    a.agrega(1005, "DOCTOS_PV", ventas({{"600", "U"}}, 7));
    a.detallesPropios["600"] = detalleVenta("Clavo");
    esperaSinError(a.sesion(puerto));

    // Collects the answers inside the hook, so that the checks can wait until the session is over.
    struct Anidado {
        Conjunto forma, formaDesconocida, docto, articulo, articuloDesconocido, cliente;
        ListaNombrada satelites, detalleDocto, clienteLista;
        std::string despuesDeArticuloVacio;
    } n;
    b.alAplicar = [&](FakeBranch&, session::TTransport& t, int tabla, const Fila&,
                      const std::vector<session::Columna>&) {
        // Document 600 is the one new row for B, so the requests below are sent once.
        if (tabla != 1005) return;
        // Table "0" asks for a record by name within the named table; the name travels encoded.
        t.enviaSolicitud("0", "FORMAS_COBRO", session::codificaTexto("Tarjeta"));
        n.forma = leeConjunto(t);
        t.enviaSolicitud("0", "FORMAS_COBRO", session::codificaTexto("Cheque"));
        n.formaDesconocida = leeConjunto(t);
        // With a real table number, the third line holds the document id, where the normal cycle
        // sends "0" or "1".
        t.enviaSolicitud("1005", "DOCTOS_PV", "501");
        n.docto = leeConjunto(t);
        std::vector<std::string> d{"501", "Folio", ""};
        t.enviaStr("DOCDET2", &d);
        n.detalleDocto = leeLista(t);
        std::vector<std::string> art{session::codificaTexto("Clavo")};
        t.enviaStr("ARTICULO", &art);
        n.articulo = leeConjunto(t);
        // A found article is followed by its satellite list, which must be read before the next
        // request.
        n.satelites = leeLista(t);
        std::vector<std::string> nada{session::codificaTexto("Tuerca")};
        t.enviaStr("ARTICULO", &nada);
        // No list is read here: an unknown article gets the empty set alone, and waiting for more
        // would put the dialogue out of step. A client differs, as the list below shows.
        n.articuloDesconocido = leeConjunto(t);
        std::vector<std::string> cli{session::codificaTexto("Juan")};
        t.enviaStr("CLIENTE", &cli);
        n.cliente = leeConjunto(t);
        n.clienteLista = leeLista(t);
        t.enviaMax(2, 1, -1);
        // Reported during B's session, so the store is expected to hold it under branch 2.
        t.enviaError("Error al guardar: prueba ñ");
        t.enviaMax(1, 20, 2);      // another branch's number: ignored
        t.enviaMax(2, 5, 999999);  // past what was ever stored: capped
    };
    b.recibidas.clear();
    esperaSinError(b.sesion(puerto));
    // Just document 600: the nested requests do not count as deliveries, and 501 was confirmed
    // earlier.
    ASSERT_EQ(b.recibidas[1005].size(), 1u);

    // The record by its name, in single-record shape.
    ASSERT_EQ(n.forma.rs.filas.size(), 1u);
    const auto& forma = n.forma.rs.filas[0];
    EXPECT_TRUE(isNull(forma[0]));
    EXPECT_TRUE(isNull(forma[2]));  // old-key column cleared
    EXPECT_EQ(texto(forma[3]), "U");
    EXPECT_EQ(texto(forma[5]), "Tarjeta");
    EXPECT_TRUE(n.formaDesconocida.rs.filas.empty());
    // The linked document and its details, from the same origin.
    ASSERT_EQ(n.docto.rs.filas.size(), 1u);
    // A linked document comes with number "0" and not with null, unlike the record found by name.
    EXPECT_EQ(texto(n.docto.rs.filas[0][0]), "0");
    EXPECT_EQ(texto(n.docto.rs.filas[0][4]), "501");
    EXPECT_EQ(n.detalleDocto, detalleVenta("Clavo"));
    // The article with its prices, and nothing after an unknown one.
    ASSERT_EQ(n.articulo.rs.filas.size(), 1u);
    EXPECT_EQ(texto(n.articulo.rs.filas[0][5]), "Clavo");
    ASSERT_EQ(n.satelites.size(), 1u);
    // A has sent two prices, but the one for "Otro" must not come along with "Clavo".
    EXPECT_EQ(n.satelites[0].first, "PRECIOS_ARTICULOS");
    ASSERT_EQ(n.satelites[0].second.filas.size(), 1u);
    // Index 6 is PRECIO: five fixed columns, then ARTICULO_ID_1 at 5.
    EXPECT_EQ(texto(n.satelites[0].second.filas[0][6]), "1.5");
    EXPECT_TRUE(n.articuloDesconocido.rs.filas.empty());
    ASSERT_EQ(almacen->errores().size(), 1u);
    EXPECT_EQ(almacen->errores()[0], std::make_pair(2, std::string("Error al guardar: prueba ñ")));
    // The claim for branch 1 came through B's session, so branch 1's mark has not moved to 2.
    EXPECT_EQ(almacen->marcaEntrega(1, 20), 0);
    // The mark stops at the highest number stored for the table; at 999999, later articles would
    // count as already delivered.
    EXPECT_EQ(almacen->marcaEntrega(2, 5), almacen->maxSrv(5));
    // An unknown client still gets its (empty) list.
    EXPECT_TRUE(n.cliente.rs.filas.empty());
    EXPECT_TRUE(n.clienteLista.empty());
}

// Transfers are routed by destination and not sent to every branch, and their delivery is reported
// back to the branch that sent them.
TEST_F(RelayTest, TransfersGoOnlyToTheirBranchesAndTheOriginLearnsOfDelivery) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    registra(3, "Sur", "tres");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    session::RecordSet tr;
    tr.columnas = {col("VORLAT_ORDEN", kEntero, 4), col("D_TIPO"),
                   col("EXP_TRASP_ID", kEntero, 4), col("ORIGEN", kEntero, 4),
                   col("DESTINO", kEntero, 4),      col("FOLIO")};
    // Three transfers from branch 1 to branches 2, 4 and 3, in that order.
    tr.filas = {fila({"1", "I", "70", "1", "2", "T00070"}),
                fila({"2", "I", "71", "1", "4", "T00071"}),  // branch 4 is kept at B's database
                fila({"3", "I", "72", "1", "3", "T00072"})};
    a.agrega(1001, "TRASPASOS", tr);
    for (const char* d : {"70", "71", "72"}) a.detallesPropios[d] = detalleVenta("Caja");
    esperaSinError(a.sesion(puerto));

    FakeBranch b(2, "Centro", "dos");
    // Sent as the second line of HELLO; it makes B receive transfers for branch 4 as well as its
    // own.
    b.servidas = "2,4";
    esperaSinError(b.sesion(puerto));
    // Transfer 72 is for branch 3 and must not show up here.
    ASSERT_EQ(b.recibidas[1001].size(), 2u);
    EXPECT_EQ(texto(b.recibidas[1001][0][2]), "70");
    EXPECT_EQ(texto(b.recibidas[1001][1][2]), "71");
    EXPECT_EQ(b.detallesRecibidos["70"], detalleVenta("Caja"));

    FakeBranch c(3, "Sur", "tres");
    c.servidas = "3";
    esperaSinError(c.sesion(puerto));
    ASSERT_EQ(c.recibidas[1001].size(), 1u);
    EXPECT_EQ(texto(c.recibidas[1001][0][2]), "72");

    // B's TRMAX per row becomes a delivery notice in A's next session.
    esperaSinError(a.sesion(puerto));
    // Two deliveries to B and one to C, all gathered by the time A connects again.
    ASSERT_EQ(a.avisos.size(), 3u);
    std::set<std::string> doctos;
    for (const auto& av : a.avisos) {
        EXPECT_EQ(av[0], "TRMAX");
        // The notice carries A's id and A's mark, not the id and number with which the receiver
        // confirmed.
        EXPECT_EQ(av[1], "1");
        EXPECT_EQ(av[2], "1001");
        EXPECT_EQ(av[3], "3");  // A's own send mark
        doctos.insert(av[4]);
    }
    // Compared as a set, so the order of the notices is left open.
    EXPECT_EQ(doctos, (std::set<std::string>{"70", "71", "72"}));
    // Notices go once.
    a.avisos.clear();
    esperaSinError(a.sesion(puerto));
    EXPECT_TRUE(a.avisos.empty());
}

// Follows a complete send from upload to delivery: A replaces the whole table, the store keeps it
// as a snapshot, and B is served from that.
TEST_F(RelayTest, CompleteDeliveryFromASnapshot) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(7, "MONEDAS", catalogo({col("NOMBRE")}, {{"Peso"}, {"Dólar"}}, 1));
    // Makes A send all its rows without log numbers, whatever its mark says.
    a.propias[7].completa = true;
    esperaSinError(a.sesion(puerto));
    EXPECT_FALSE(a.propias[7].completa);  // cleared by MAX -1
    int64_t objetivo = -1;
    // objetivo receives the number that B's mark is compared with at the end of the test.
    const auto foto = almacen->foto(7, &objetivo);
    ASSERT_TRUE(foto);
    EXPECT_EQ(foto->filas.size(), 2u);

    FakeBranch b(2, "Centro", "dos");
    // Requests a complete delivery for B, which would otherwise be served by its mark.
    almacen->marcaCompleta(2, 7, true);
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[7].size(), 2u);
    // Rows of a complete set carry no number, so B confirms them with -1 instead of a row number.
    EXPECT_TRUE(isNull(b.recibidas[7][0][0]));
    EXPECT_EQ(texto(b.recibidas[7][1][5]), "Dólar");
    EXPECT_FALSE(almacen->pideCompleta(2, 7));
    // The mark has reached the snapshot's number, so the same rows do not come again in the normal
    // cycle.
    EXPECT_GE(almacen->marcaEntrega(2, 7), objetivo);
}

// The transcript must show both directions of the dialogue but hide the password, and the relay's
// log must not contain the password either.
TEST_F(RelayTest, TranscriptShowsTheDialogueWithoutSecrets) {
    registra(1, "Matriz", "contraseña-de-matriz");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "contraseña-de-matriz");
    a.agrega(5, "ARTICULOS", articulos(1, 1));
    esperaSinError(a.sesion(puerto));
    // Stopping the relay first lets the transcript be read when no session is still writing to it.
    servidor->detiene();
    const std::string t = transcripciones();
    EXPECT_EQ(t.find("contraseña-de-matriz"), std::string::npos);
    EXPECT_NE(t.find("C> VORLAT_SALUDO ["), std::string::npos) << t;
    // The mask stands in place of a hidden field, so the line still shows that one was sent.
    EXPECT_NE(t.find("| ******** |"), std::string::npos) << t;
    EXPECT_NE(t.find("C> HELLO [1 | 1 | 4.6.1.90"), std::string::npos) << t;
    // The last field is 0 because the table was not offered as complete.
    EXPECT_NE(t.find("S> ENVIA [5 | ARTICULOS | 0]"), std::string::npos) << t;
    // One article in the seven columns that articulos builds.
    EXPECT_NE(t.find("C>   (conjunto) 1 fila, 7 columnas"), std::string::npos) << t;
    // Branch 1, table 5, log number 1, one row.
    EXPECT_NE(t.find("S> MAX [1 | 5 | 1 | 1]"), std::string::npos) << t;
    for (const auto& l : bitacora.lineas())
        EXPECT_EQ(l.find("contraseña-de-matriz"), std::string::npos);
}

// Applied stock counts need their costs as well. The relay collects them from the origin during
// the upload and serves them from the store later.
TEST_F(RelayTest, CountCostsAreCollectedForAppliedCountsAndServed) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    session::RecordSet tomas;
    tomas.columnas = {col("VORLAT_ORDEN", kEntero, 4),
                      col("D_TIPO"),
                      col("DOCTO_INVFIS_ID", kEntero, 4),
                      col("FOLIO"),
                      col("APLICADO"),
                      col("CANCELADO")};
    // Count 900 is applied and not cancelled, while 901 is not yet applied, so the two rows differ
    // just in what decides about the costs.
    tomas.filas = {fila({"1", "U", "900", "F900", "S", "N"}),
                   fila({"2", "U", "901", "F901", "N", "N"})};
    a.agrega(1013, "DOCTOS_INVFIS", tomas);
    session::RecordSet costos;
    costos.columnas = {col("ARTICULO"), col("UNIDADES"), col("COSTO_UNITARIO")};
    costos.filas = {fila({"Clavo", "10", "0.35"})};
    a.costosPropios["900"] = costos;
    esperaSinError(a.sesion(puerto));
    // Only the applied, not cancelled count is asked for its costs.
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "TINV_CTO"), 1);

    FakeBranch b(2, "Centro", "dos");
    std::map<std::string, session::RecordSet> recibidos;
    b.alAplicar = [&](FakeBranch&, session::TTransport& t, int tabla, const Fila& row,
                      const std::vector<session::Columna>&) {
        if (tabla != 1013) return;
        // Column 2 holds the count's id, the key under which the origin keeps the costs.
        std::vector<std::string> p{texto(row[2])};
        t.enviaStr("TINV_CTO", &p);
        recibidos[texto(row[2])] = leeConjunto(t).rs;
    };
    esperaSinError(b.sesion(puerto));
    // Compares columns and rows, so the set has to pass through the store unchanged.
    EXPECT_EQ(recibidos["900"], costos);
    // B asks for the costs of both counts; for 901 none were collected, and the answer is an empty
    // set.
    EXPECT_TRUE(recibidos["901"].filas.empty());
}

// Headers and details have to be stored together. The connection is cut at the first detail
// request, when the relay already has both headers.
TEST_F(RelayTest, BatchCutWhileCollectingDetailsIsStoredWholeOnTheResend) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(1005, "DOCTOS_PV", ventas({{"501", "U"}, {"502", "U"}}, 1));
    a.detallesPropios["501"] = detalleVenta("Uno");
    a.detallesPropios["502"] = detalleVenta("Dos");
    a.cortarEnDetalle = true;
    // The emulator's own text for a cut it made on purpose, so another kind of failure would not
    // pass.
    EXPECT_EQ(a.sesion(puerto).error, "corte");
    // The relay notices the cut in its own time; counting rows earlier could look at the store
    // before the session is finished there.
    ASSERT_TRUE(servidor->esperaSesiones(1, 10000));
    EXPECT_EQ(almacen->cuentaFilas(), 0);  // no header without its details
    // Without a confirmation A's mark stays at 0, which is why the next session offers both
    // documents again.
    EXPECT_EQ(a.marcas[1005], 0);

    a.cortarEnDetalle = false;
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(almacen->cuentaFilas(), 2);
    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(b.recibidas[1005].size(), 2u);
    EXPECT_EQ(b.detallesRecibidos["502"], detalleVenta("Dos"));
}

// The message is put into the store by the admin command while the relay is running, and the next
// session has to find it there.
TEST_F(RelayTest, QueuedMessageReachesTheBranchOnce) {
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(
        ejecutaAdmin({"notice", "add", "2", "MSG", "Cierre a las 20:00", "--store", cfg.almacen},
                     in, out, err),
        0)
        << err.str();
    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(b.mensajes, std::vector<std::string>{"Cierre a las 20:00"});
    esperaSinError(b.sesion(puerto));
    // mensajes adds up over sessions, so a size of one after the second session shows that the
    // message was not sent again.
    EXPECT_EQ(b.mensajes.size(), 1u);
}

// Connections that never finish the handshake are closed when its time is
// up, so they cannot hold every session slot and keep a branch out.
TEST_F(RelayTest, ConnectionsThatDoNotFinishTheHandshakeFreeTheirSlots) {
    // As many slots as there are silent connections below, so a single one that is not released
    // could be noticed.
    cfg.maxSesiones = 3;
    // One second for the whole greeting, well below the ten-second read time-out set by the
    // fixture.
    cfg.plazoSaludo = 1000;
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    // dice sends as much of the greeting as the case wants and then returns, leaving the
    // connection open and quiet.
    struct Caso {
        const char* nombre;
        std::function<void(net::Socket&)> dice;
    };
    const Caso casos[] = {
        {"nada", [](net::Socket&) {}},
        {"solo la palabra", [](net::Socket& s) { s.sendLine(session::kComandoSaludo); }},
        {"bloque a medias",
         [](net::Socket& s) {
             s.sendLine(session::kComandoSaludo);
             // Announces a block of 200 but sends three characters, so the relay is left waiting
             // inside the block.
             s.sendString("200\r\nabc");
         }},
    };
    // Holds the sockets open until the test ends. If they were closed here, the slots would be
    // freed by the client's side and the time limit would go untested.
    std::vector<std::unique_ptr<net::Socket>> ociosos;
    for (const auto& c : casos) {
        ociosos.push_back(std::make_unique<net::Socket>());
        ASSERT_TRUE(ociosos.back()->connect("127.0.0.1", puerto)) << c.nombre;
        c.dice(*ociosos.back());
    }
    // Each is closed by the relay (a reset, not this read's own time-out).
    for (std::size_t i = 0; i < ociosos.size(); ++i) {
        ociosos[i]->recvAvailable(20000);
        EXPECT_EQ(ociosos[i]->lastError(), 10054) << casos[i].nombre;
    }
    // Waits until the three sessions have ended in the relay before B asks for a slot.
    ASSERT_TRUE(servidor->esperaSesiones(3, 10000));
    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    bool registrado = false;
    for (const auto& l : bitacora.lineas())
        registrado |= l.find("Saludo no terminado a tiempo") != std::string::npos;
    EXPECT_TRUE(registrado);
}

// A record whose latest stored change deletes it, or renames it away, is
// not found by a lookup: a branch that lags behind and still refers to it
// must not get it back. Nothing is asked of the origin for it either.
TEST_F(RelayTest, LookupsDoNotFindRecordsDeletedOrRenamedAtTheirOrigin) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    // The five rows are log entries in order: for one article the later entry decides. Column 2
    // holds the old name and column 5 the new one.
    session::RecordSet arts = catalogo(
        {col("NOMBRE")}, {{"Tornillo"}, {"Tuerca"}, {nullptr}, {"Tuerca M8"}, {"Arandela"}}, 1);
    arts.filas[0][2] = Value{};                  // created
    arts.filas[1][2] = Value{};                  // created
    // The new name is null in this row, so the old name in column 2 is what ties the deletion to
    // the first row.
    arts.filas[2][2] = std::string("Tornillo");  // deleted
    arts.filas[2][3] = std::string("D");
    arts.filas[3][2] = std::string("Tuerca");  // renamed
    // Created and left alone; it shows that the lookups do find what still exists.
    arts.filas[4][2] = Value{};
    a.agrega(5, "ARTICULOS", arts);
    esperaSinError(a.sesion(puerto));

    FakeBranch b(2, "Centro", "dos");
    std::map<std::string, std::size_t> encontrados;
    b.alAplicar = [&](FakeBranch&, session::TTransport& t, int tabla, const Fila&,
                      const std::vector<session::Columna>&) {
        // Runs for the first article row only: after the first pass the map is filled, so the
        // remaining rows skip the requests.
        if (tabla != 5 || !encontrados.empty()) return;
        for (const char* n : {"Tornillo", "Tuerca", "Tuerca M8", "Arandela"}) {
            t.enviaSolicitud("0", "ARTICULOS", session::codificaTexto(n));
            encontrados[std::string("ENVIA ") + n] = leeConjunto(t).rs.filas.size();
        }
        for (const char* n : {"Tornillo", "Arandela"}) {
            std::vector<std::string> art{session::codificaTexto(n)};
            t.enviaStr("ARTICULO", &art);
            const auto c = leeConjunto(t);
            encontrados[std::string("ARTICULO ") + n] = c.rs.filas.size();
            // The satellite list follows only a found article; reading it after an empty set would
            // wait for something that is not sent.
            if (!c.rs.filas.empty()) leeLista(t);
        }
    };
    esperaSinError(b.sesion(puerto));
    // The renamed article is found by its new name and not by the old one, and both kinds of
    // request agree on the deleted one.
    EXPECT_EQ(encontrados, (std::map<std::string, std::size_t>{{"ENVIA Tornillo", 0},
                                                               {"ENVIA Tuerca", 0},
                                                               {"ENVIA Tuerca M8", 1},
                                                               {"ENVIA Arandela", 1},
                                                               {"ARTICULO Tornillo", 0},
                                                               {"ARTICULO Arandela", 1}}));
    // The origin is not asked for what it deleted.
    a.comandos.clear();
    // Lookups that found nothing could have left requests for A; this session shows that they did
    // not.
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ARTICULO"), 0);
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ENVIA"), 0);
}

// A lookup that misses cannot be answered at once, because the origin may not be connected. The
// relay answers with an empty set, asks the origin in its next session and delivers the record in
// the normal cycle.
TEST_F(RelayTest, LookupsTheStoreMissesAreFetchedFromTheOrigin) {
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    FakeBranch a(1, "Matriz", "uno");
    // A payment form and an article exist at A but were never logged for
    // sending (log number 0 here); A has listed FORMAS_COBRO before, so it
    // can be asked for it.
    session::RecordSet formas = catalogo({col("NOMBRE")}, {{"Efectivo"}, {"Vales"}}, 1);
    // With 0 the row is not above A's starting mark of 0, so envia leaves it out; a lookup by name
    // can still find it.
    formas.filas[1][0] = std::string("0");
    a.agrega(20, "FORMAS_COBRO", formas);
    a.agrega(5, "ARTICULOS", catalogo({col("NOMBRE")}, {{"Otro"}}, 2));
    a.agrega(1005, "DOCTOS_PV", ventas({{"501", "U"}}, 3));
    a.detallesPropios["501"] = detalleVenta("Tuerca");
    session::RecordSet tuerca = catalogo({col("NOMBRE")}, {{"Tuerca"}}, 9);
    // Records sent as answers to a request by name carry no log number, so it is cleared here and
    // in the price below.
    tuerca.filas[0][0] = Value{};
    session::RecordSet precio =
        catalogo({col("ARTICULO_ID_1"), col("PRECIO")}, {{"Tuerca", "3"}}, 9);
    precio.filas[0][0] = Value{};
    a.agrega(6, "PRECIOS_ARTICULOS",
             catalogo({col("ARTICULO_ID_1"), col("PRECIO")}, {{"Otro", "1"}}, 1));
    // Kept apart from the tables A offers, so the article can reach the relay only as the answer
    // to an ARTICULO request.
    a.catalogosPropios["Tuerca"] = {tuerca, {{"PRECIOS_ARTICULOS", precio}}};
    esperaSinError(a.sesion(puerto));

    FakeBranch b(2, "Centro", "dos");
    std::vector<std::size_t> respuestas;
    b.alAplicar = [&](FakeBranch&, session::TTransport& t, int tabla, const Fila&,
                      const std::vector<session::Columna>&) {
        // The document is what leads B to ask, as a sale whose article or payment form is not
        // known yet.
        if (tabla != 1005) return;
        t.enviaSolicitud("0", "FORMAS_COBRO", session::codificaTexto("Vales"));
        respuestas.push_back(leeConjunto(t).rs.filas.size());
        std::vector<std::string> art{session::codificaTexto("Tuerca")};
        t.enviaStr("ARTICULO", &art);
        respuestas.push_back(leeConjunto(t).rs.filas.size());
    };
    esperaSinError(b.sesion(puerto));
    // Both answers are empty for now, and no satellite list was read after the article's empty
    // set.
    EXPECT_EQ(respuestas, (std::vector<std::size_t>{0, 0}));

    // A's next session answers the server's own requests; B's next cycle
    // brings the records.
    a.comandos.clear();
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ARTICULO"), 1);
    // The one ENVIA is the lookup of "Vales" by name; A has no new rows of its own to be asked
    // for.
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ENVIA"), 1);
    // Removes the hook so that this session makes no further lookups and shows the normal cycle
    // alone.
    b.alAplicar = nullptr;
    b.recibidas.clear();
    esperaSinError(b.sesion(puerto));
    ASSERT_EQ(b.recibidas[20].size(), 1u);  // "Efectivo" came in the first session
    EXPECT_EQ(texto(b.recibidas[20][0][5]), "Vales");
    ASSERT_EQ(b.recibidas[5].size(), 1u);
    EXPECT_EQ(texto(b.recibidas[5][0][5]), "Tuerca");
    ASSERT_EQ(b.recibidas[6].size(), 1u);  // the price of "Otro" came before
    // In the price table column 5 is ARTICULO_ID_1 and column 6 the price, so this row belongs to
    // the article fetched with it.
    EXPECT_EQ(texto(b.recibidas[6][0][5]), "Tuerca");
    EXPECT_EQ(texto(b.recibidas[6][0][6]), "3");
    // Asked once: the tasks are done.
    a.comandos.clear();
    esperaSinError(a.sesion(puerto));
    EXPECT_EQ(std::count(a.comandos.begin(), a.comandos.end(), "ARTICULO"), 0);
}

}  // namespace vorlat::refserver::prueba
