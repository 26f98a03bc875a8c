/*
 * Tests the scripted server against which branch sessions are tried. Each test registers a script
 * with onSession, then connects a FakeBranch or a bare client that sends chosen messages. A script
 * that cannot go on leaves its reason in errors(), which is how a test sees the server side of a
 * failure. waitSessions has to return before errors, transcripts or variables filled by the script
 * are read, since the script may still be running when the client is done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fake_branch.h"
#include "refserver/doble.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {
namespace {

using session::RecordSet;

// Columns without rows: a valid record set that offers the branch no tables.
RecordSet listaVacia() {
    RecordSet rs;
    rs.columnas = {col("ID", session::tipo::kEntero, 4), col("NOMBRE"), col("COMPLETA"),
                   col("MAXIMO", session::tipo::kEntero, 4)};
    return rs;
}

// The opening every script shares: handshake, HELLO, ESTATUS both ways.
void abre(ScriptSession& s, const std::string& password) {
    s.expectHandshake();
    EXPECT_EQ(s.password(), password);
    s.accept();
    const auto hello = s.expect("HELLO");
    EXPECT_EQ(hello.line(0), "7");
    EXPECT_EQ(session::decodificaTexto(hello.line(1)), "7");
    EXPECT_EQ(session::nombreDePrueba(hello.line(6)), "Norte");
    s.sendEstatus({"N", "4.6.1.87", "ConfirmarTCP:S"});
    EXPECT_EQ(s.expect("ESTATUS").line(0), "ConfirmarTCP:S");
    // Confirmations start only once both sides have announced ConfirmarTCP:S; the status exchange
    // itself runs without them.
    s.setConfirmarTCP(true);
}

TEST(TestServerTest, StrictScriptDrivesHandshakeStatusAndEnd) {
    TestServer ts(Modo::Estricto);
    ts.onSession([](ScriptSession& s) {
        abre(s, "secreto");
        s.send("LISTATB");
        s.sendRecordSet(listaVacia());
        s.expect("FIN");  // nothing to send either
    });
    FakeBranch b(7, "Norte", "secreto");
    const auto r = b.sesion(ts.port());
    ASSERT_TRUE(ts.waitSessions(1));
    EXPECT_TRUE(ts.errors().empty()) << ts.errors().front();
    EXPECT_TRUE(r.aceptada);
    const auto t = ts.transcripts().at(0);
    const std::string todo = [&] {
        std::string s;
        for (const auto& l : t) s += l + "\n";
        return s;
    }();
    // The transcript must show the HELLO the client sent, yet never the password, which the script
    // itself can read through s.password().
    EXPECT_EQ(todo.find("secreto"), std::string::npos) << todo;
    EXPECT_NE(todo.find("C> HELLO [7 |"), std::string::npos) << todo;
}

// More than one data block: the record set passes 24,576 characters.
RecordSet grande() {
    RecordSet rs;
    rs.columnas = {col("VORLAT_ORDEN", session::tipo::kEntero, 4),
                   col("NOMBRE", session::tipo::kTexto, 200)};
    // Each name has at least 100 characters (39 of text, 60 of x and the number), so 600 rows pass
    // 60,000 characters, more than twice the block limit, while a name stays within the column's
    // 200.
    for (int i = 1; i <= 600; ++i) {
        rs.filas.push_back({std::to_string(i), "Artículo de prueba con un nombre largo " +
                                                   std::string(60, 'x') + std::to_string(i)});
    }
    return rs;
}

// A bare client: handshake with a password, then whatever the test sends.
struct ClienteCrudo {
    // The transport is built on this socket, so the socket is declared first and destroyed last.
    net::Socket s;
    std::unique_ptr<session::TTransport> t;
    explicit ClienteCrudo(uint16_t puerto) {
        EXPECT_TRUE(s.connect("127.0.0.1", puerto));
        t = std::make_unique<session::TTransport>(s);
        // A bounded read makes a script that never answers fail the test instead of hanging it.
        t->setTimeoutLectura(5000);
        std::vector<std::string> p{"2024-05-01 10:00:00",
                                   session::credencialSaludo(session::guardaPassword("pw")),
                                   "v",
                                   "u",
                                   "e",
                                   "i",
                                   "w"};
        // The script has to reach accept() for this to succeed; commands may follow only after the
        // accepted reply.
        t->enviaStr(std::string(session::kComandoSaludo), &p);
        EXPECT_EQ(t->leeMsg(), session::kRespuestaAceptada);
    }
};

TEST(TestServerTest, WrongConfirmationMakesTheSendingBranchFail) {
    TestServer ts;
    ts.onSession([](ScriptSession& s) {
        abre(s, "secreto");
        // Set after the opening, when confirmations are already on. The branch then gets a
        // confirmation that is off by one for the rows it sends, and must end with an error.
        s.fallas().desvioConfirmacion = 1;
        s.send("ENVIA", {"5", "ARTICULOS", "0"});
        s.recvRecordSet();
    });
    FakeBranch b(7, "Norte", "secreto");
    b.agrega(5, "ARTICULOS", grande());
    const auto r = b.sesion(ts.port());
    ASSERT_TRUE(ts.waitSessions(1));
    EXPECT_NE(r.error.find("TCP error de confirmación"), std::string::npos) << r.error;
    ASSERT_EQ(ts.errors().size(), 1u);  // the script lost its branch
}

TEST(TestServerTest, DropAfterBlocksCutsTheBranchOffMidSet) {
    TestServer ts;
    ts.onSession([](ScriptSession& s) {
        abre(s, "secreto");
        // The cut comes after one block, so the set has to be longer than that for the branch to
        // be left in the middle of it.
        s.fallas().cortarTrasBloques = 1;
        s.send("LISTATB");
        s.sendRecordSet(grande());
    });
    FakeBranch b(7, "Norte", "secreto");
    const auto r = b.sesion(ts.port());
    ASSERT_TRUE(ts.waitSessions(1));
    EXPECT_NE(r.error, "");
    ASSERT_EQ(ts.errors().size(), 1u);
    // The injected cut ends the script as well, so it is recorded like any other script error.
    EXPECT_EQ(ts.errors()[0], "corte inyectado");
}

TEST(TestServerTest, OldVersionMakesTheBranchLeaveWithoutReply) {
    TestServer ts;
    std::atomic<bool> respondio = false;
    ts.onSession([&](ScriptSession& s) {
        s.fallas().versionAntigua = true;
        s.expectHandshake();
        s.accept();
        s.expect("HELLO");
        s.sendEstatus({"N", "4.6.1.87", "ConfirmarTCP:S"});
        s.expect("ESTATUS");
        // Reached only if the branch answers with its own ESTATUS. It must leave instead, so
        // expect() fails and the flag stays false.
        respondio = true;
    });
    FakeBranch b(7, "Norte", "secreto");
    const auto r = b.sesion(ts.port());
    ASSERT_TRUE(ts.waitSessions(1));
    EXPECT_NE(r.error.find("4.6.1.60"), std::string::npos);
    EXPECT_FALSE(respondio);
    ASSERT_EQ(ts.errors().size(), 1u);
    EXPECT_NE(ts.errors()[0].find("Conexión perdida"), std::string::npos) << ts.errors()[0];
}

TEST(TestServerTest, PingBeforeANamedListEndsTheListForTheClientReader) {
    TestServer ts;
    ts.onSession([](ScriptSession& s) {
        s.expectHandshake();
        s.accept();
        s.expect("DOCDET2");
        s.fallas().pingAntesDeLista = true;
        s.sendNamedList({{"DET", grande()}});
        s.expect("FIN");
    });
    ClienteCrudo c(ts.port());
    std::vector<std::string> d{"501", "A1", ""};
    c.t->enviaStr("DOCDET2", &d);
    c.t->RTablasRecibeDinamico();
    // The client's list reader stops at the PING: no table, and the list
    // that follows is left to be misread as commands.
    EXPECT_TRUE(c.t->RTablasDyn().empty());
    EXPECT_EQ(c.t->leeString(), "<go>");
    // The client never sends the FIN the script waits for; closing the socket is what lets the
    // session end.
    c.s.close();
    ASSERT_TRUE(ts.waitSessions(1));
}

// The same exchange runs in both modes; fallaGuion says whether the script must end with an error.
struct CasoModo {
    const char* nombre;
    Modo modo;
    bool fallaGuion;
};

class ModoTest : public ::testing::TestWithParam<CasoModo> {};

TEST_P(ModoTest, KeepAliveBetweenCommands) {
    TestServer ts(GetParam().modo);
    std::vector<std::string> saltados;
    ts.onSession([&](ScriptSession& s) {
        s.expectHandshake();
        s.accept();
        s.expect("FIN");
        // Runs only if expect got past the PING. In strict mode the script fails before this, so
        // the list stays empty and is not checked.
        saltados = s.skipped();
    });
    {
        ClienteCrudo c(ts.port());
        // The PING arrives where the script expects FIN: the lenient mode skips it and notes it,
        // the strict one takes it as an error.
        c.t->enviaStr("PING");
        c.t->enviaStr("FIN");
        ASSERT_TRUE(ts.waitSessions(1));
    }
    EXPECT_EQ(ts.errors().size(), GetParam().fallaGuion ? 1u : 0u);
    if (!GetParam().fallaGuion) {
        EXPECT_EQ(saltados, std::vector<std::string>{"PING"});
    }
}

// The last argument names the cases, giving test names that end in Lenient and Strict instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Modos, ModoTest,
                         ::testing::Values(CasoModo{"Lenient", Modo::Indulgente, false},
                                           CasoModo{"Strict", Modo::Estricto, true}),
                         [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace vorlat::refserver::prueba
