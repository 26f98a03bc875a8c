#include <gtest/gtest.h>

#include "fake_branch.h"
#include "refserver/doble.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {
namespace {

using session::RecordSet;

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
    EXPECT_EQ(todo.find("secreto"), std::string::npos) << todo;
    EXPECT_NE(todo.find("C> HELLO [7 |"), std::string::npos) << todo;
}

}  // namespace
}  // namespace vorlat::refserver::prueba
