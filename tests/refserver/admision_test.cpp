// How the relay admits connections: sockets that never identify themselves
// hold handshake places, never session slots; a branch beyond the limits
// hears "busy" as the handshake's answer; bursts of connects wait in the
// listen queue; refusals are logged once per burst.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "fake_branch.h"
#include "platform/net/socket.h"
#include "relay_support.h"
#include "session/agreed.h"

namespace vorlat::refserver::prueba {
namespace {

void esperaSinError(const FakeBranch::Resultado& r) {
    EXPECT_TRUE(r.aceptada) << r.mensaje;
    EXPECT_EQ(r.error, "");
}

// A branch session that identifies itself and then stays silent, holding
// its session slot.
struct SesionCallada {
    net::Socket s;
    std::unique_ptr<session::TTransport> t;
    bool abre(uint16_t puerto, int id, const std::string& nombre, const std::string& pw) {
        if (!s.connect("127.0.0.1", puerto)) return false;
        t = std::make_unique<session::TTransport>(s);
        t->setTimeoutLectura(10000);
        std::vector<std::string> p{"2024-05-01 10:00:00",
                                   session::credencialSaludo(session::guardaPassword(pw)),
                                   "     Vorlat [4.6.1.90]",
                                   "u",
                                   "e",
                                   "i",
                                   "w"};
        t->enviaStr(std::string(session::kComandoSaludo), &p);
        if (t->leeMsg() != session::kRespuestaAceptada) return false;
        std::vector<std::string> h{std::to_string(id),
                                   session::codificaTexto(std::to_string(id)),
                                   "4.6.1.90",
                                   "1",
                                   "Koruma",
                                   "",
                                   session::pruebaSucursal(nombre)};
        t->enviaStr("HELLO", &h);
        return t->leeString() == "ESTATUS";
    }
};

std::vector<std::unique_ptr<net::Socket>> ociosos(uint16_t puerto, int n) {
    std::vector<std::unique_ptr<net::Socket>> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(std::make_unique<net::Socket>());
        EXPECT_TRUE(v.back()->connect("127.0.0.1", puerto)) << i;
    }
    return v;
}

int lineasCon(const BitacoraServidor& b, const std::string& texto) {
    int n = 0;
    for (const auto& l : b.lineas()) n += l.find(texto) != std::string::npos;
    return n;
}

}  // namespace

// Many silent sockets (far more than the session slots) do not keep a
// branch out: they are not identified, so they hold no session slot.
TEST_F(RelayTest, SilentSocketsDoNotHoldSessionSlots) {
    cfg.maxSesiones = 2;
    cfg.maxSaludosPorDireccion = 0;
    cfg.plazoSaludo = 30000;  // they stay for the whole test
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    auto silenciosos = ociosos(puerto, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FakeBranch a(1, "Matriz", "uno");
    a.agrega(5, "ARTICULOS", articulos(1, 3));
    esperaSinError(a.sesion(puerto));
    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(b.recibidas[5].size(), 3u);
    EXPECT_EQ(servidor->rechazadas(), 0);
}

// With every session slot taken by identified branches, the next branch
// hears "busy" as the answer to its greeting (which it logs and ends on),
// and gets in once a slot is free.
TEST_F(RelayTest, BranchBeyondTheSessionLimitHearsBusy) {
    cfg.maxSesiones = 1;
    registra(1, "Matriz", "uno");
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    SesionCallada ocupa;
    ASSERT_TRUE(ocupa.abre(puerto, 1, "Matriz", "uno"));
    FakeBranch b(2, "Centro", "dos");
    const auto r = b.sesion(puerto);
    EXPECT_FALSE(r.aceptada);
    EXPECT_EQ(r.mensaje, kOcupadoSesiones);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(servidor->rechazadas(), 1);
    ocupa.s.close();
    ASSERT_TRUE(servidor->esperaSesiones(2, 10000));
    esperaSinError(b.sesion(puerto));
}

// Unidentified connections from one address beyond its cap hear "busy";
// a flood of them writes one log line with the count, not one each. The
// relay keeps serving branches meanwhile.
TEST_F(RelayTest, ConnectionsBeyondTheCapPerAddressHearBusyAndAreLoggedOncePerBurst) {
    cfg.maxSaludosPorDireccion = 3;
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    auto silenciosos = ociosos(puerto, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FakeBranch b(2, "Centro", "dos");
    const auto r = b.sesion(puerto);
    EXPECT_FALSE(r.aceptada);
    EXPECT_EQ(r.mensaje, kOcupadoDireccion);
    constexpr int kInundacion = 150;
    for (int i = 0; i < kInundacion; ++i) {
        net::Socket s;
        ASSERT_TRUE(s.connect("127.0.0.1", puerto)) << i;
        s.close();
    }
    // The burst ends after a quiet second; its line follows.
    for (int i = 0; i < 50 && lineasCon(bitacora, "Conexiones rechazadas") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lineasCon(bitacora, "Conexiones rechazadas: " + std::to_string(kInundacion + 1)), 1);
    EXPECT_EQ(lineasCon(bitacora, "Rechazada"), 0);
    EXPECT_EQ(servidor->rechazadas(), kInundacion + 1);
    silenciosos.clear();
    for (int i = 0; i < 50 && servidor->sesionesTerminadas() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    esperaSinError(b.sesion(puerto));
}

// A burst of connects larger than the handshake places waits in the listen
// queue: every connect completes at once (a short queue drops the excess,
// whose connects then wait for the system to retry), and a branch behind
// the silent ones is served once their time is up.
TEST_F(RelayTest, BurstOfConnectsWaitsInTheListenQueue) {
    cfg.maxSaludos = 4;
    cfg.maxSaludosPorDireccion = 0;
    cfg.plazoSaludo = 1000;
    registra(2, "Centro", "dos");
    const uint16_t puerto = arranca();
    std::vector<std::unique_ptr<net::Socket>> rafaga;
    for (int i = 0; i < 200; ++i) {
        rafaga.push_back(std::make_unique<net::Socket>());
        rafaga.back()->setConnectTimeout(500);
        ASSERT_TRUE(rafaga.back()->connect("127.0.0.1", puerto))
            << i << ": " << rafaga.back()->lastErrorText();
    }
    rafaga.clear();
    FakeBranch b(2, "Centro", "dos");
    esperaSinError(b.sesion(puerto));
    EXPECT_EQ(servidor->rechazadas(), 0);
}

}  // namespace vorlat::refserver::prueba
