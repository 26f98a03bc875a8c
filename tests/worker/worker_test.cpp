// Whole sessions of the worker against the server's test double, on a
// prepared substitute company database.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "documents/existencias.h"
#include "empresa_replicacion.h"
#include "engine/familias.h"
#include "platform/fb/statement.h"
#include "platform/net/listener.h"
#include "refserver/doble.h"
#include "session/agreed.h"
#include "session/worker/worker.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/config_cliente.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

using refserver::Modo;
using refserver::ScriptSession;
using refserver::TestServer;
using worker::OpcionesWorker;
using worker::TClienteWorker;

// opciones gives this to the client and saludo compares it with what the server's side received,
// so a session whose password arrives altered fails in the script.
const char* const kPassword = "clave-de-la-sucursal";

// A log kept in memory. The session writes to it from its own thread while the test may be
// reading, so access to the lines goes through the mutex, and readers get a copy they can walk
// without holding it. Messages sent through Mensaje are dropped.
class Panel : public engine::IPanelLog {
  public:
    void Log(const std::string& linea) override {
        std::lock_guard l(m_);
        lineas_.push_back(linea);
    }
    void Mensaje(const std::string&, uint32_t) override {}
    std::vector<std::string> lineas() const {
        std::lock_guard l(m_);
        return lineas_;
    }
    // Whole lines are compared, indentation and prefix included: "  1 registro" does not match "
    // 12 registros". For a part of a line, search texto() instead. Both go through lineas() and
    // must not hold the mutex themselves, because std::mutex cannot be locked twice by one thread.
    bool tiene(const std::string& linea) const {
        const auto v = lineas();
        return std::find(v.begin(), v.end(), linea) != v.end();
    }
    std::string texto() const {
        std::string t;
        for (const auto& l : lineas()) t += l + "\n";
        return t;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lineas_;
};

struct Resultado {
    std::vector<std::string> mensajes;  // one per end callback
    int tablas = 0;                     // callbacks that brought a table
};

// The usual opening of the server's side.
void saludo(ScriptSession& s,
            std::vector<std::string> estatus = {"N", "4.6.1.87", "ConfirmarTCP:S"}) {
    // The steps follow the protocol: greeting and password, acceptance, the client's HELLO, then
    // ESTATUS from the server and from the client. A wrong password throws, which ends the script
    // and shows up among the double's errors. Scripts that check the opening itself, or need
    // exactly two status lines, write these steps out.
    s.expectHandshake();
    if (s.password() != kPassword) throw refserver::ErrorGuion("contraseña equivocada");
    s.accept();
    s.expect("HELLO");
    // Confirmation is decided by the number of lines, not by their text: the three default lines
    // turn it on, two leave it off. It is switched on only after the client's ESTATUS, when both
    // sides have finished the opening.
    const bool confirmar = estatus.size() > 2;
    s.sendEstatus(estatus);
    s.expect("ESTATUS");
    s.setConfirmarTCP(confirmar);
}

// Builds the answer to LISTATB. {5, "ARTICULOS"} becomes the row 5, ARTICULOS, null, 812. The
// fixed 812 is the mark that later tests expect back in MAX when a table is confirmed without
// saving rows. An empty list gives a set with its columns and no rows.
session::RecordSet listaTablas(const std::vector<std::pair<int, std::string>>& tablas) {
    session::RecordSet rs;
    rs.columnas = {{session::tipo::kEntero, 4, "ID"},
                   {session::tipo::kTexto, 50, "NOMBRE"},
                   {session::tipo::kEntero, 4, "COMPLETA"},
                   {session::tipo::kEntero, 4, "MAXIMO"}};
    for (const auto& [id, nombre] : tablas)
        rs.filas.push_back({Value(int64_t{id}), Value(nombre), Value(), Value(int64_t{812})});
    return rs;
}

// The tests share one company database and the engine's global registries of query generators,
// saves and commands. The usual path is sesion: it starts the double with a script, corre runs one
// client against it to the end, and then the script's errors become test failures. Tests that need
// their own log, other options, or the worker object after the session do the same steps by hand.
class WorkerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { empresa_ = new EmpresaReplicacion("worker"); }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }
    // The registries are emptied on both sides of each test. The functions registered there often
    // capture a test's local variables by reference, so one left behind would write to variables
    // that no longer exist.
    void SetUp() override { engine::limpiaRegistros(); }
    void TearDown() override { engine::limpiaRegistros(); }

    OpcionesWorker opciones(uint16_t puerto) {
        OpcionesWorker op;
        op.ip = "127.0.0.1";
        op.puerto = std::to_string(puerto);
        op.tLog = &panel_;
        op.conexion = empresa_->conexion();
        op.passwordSucursal = settings::Secreto(kPassword);
        op.carpeta = databaseFolder();
        // Ten seconds is the wait for the server's next command, short enough for a stuck session
        // to end soon. The tests about stopping raise it to 90 s, so that the wait running out
        // cannot be what ended the session.
        op.esperaComandoMs = 10000;
        op.conexionMs = 5000;
        return op;
    }

    // Runs one session to its end.
    Resultado corre(OpcionesWorker op) {
        // The callback holds shared pointers by value, so the result and its mutex live as long as
        // the callback does, whichever thread calls it. It may run more than once: a branch list
        // session reports twice.
        auto r = std::make_shared<Resultado>();
        auto m = std::make_shared<std::mutex>();
        op.pfin = [r, m](std::unique_ptr<memtable::MemTable> t, const std::string& msg) {
            std::lock_guard l(*m);
            r->mensajes.push_back(msg);
            if (t) ++r->tablas;
        };
        { TClienteWorker w(std::move(op)); }
        // The worker lives only inside the block above, and its destructor waits for the session
        // to end. That is why the result can be read here without the mutex.
        return *r;
    }

    // A session against the double running `guion`; the script must end
    // without errors.
    Resultado sesion(TestServer::Guion guion) {
        // The double must be listening before the options are made, because they take its port.
        // corre then blocks until the client is done, and waitSessions until the script is, so the
        // errors read below are complete.
        TestServer ts(Modo::Estricto);
        ts.onSession(std::move(guion));
        const Resultado r = corre(opciones(ts.port()));
        EXPECT_TRUE(ts.waitSessions(1));
        for (const auto& e : ts.errors()) ADD_FAILURE() << e << "\n" << panel_.texto();
        return r;
    }

    static EmpresaReplicacion* empresa_;
    Panel panel_;
};

EmpresaReplicacion* WorkerTest::empresa_ = nullptr;

TEST_F(WorkerTest, AWholeSessionIdentifiesTheBranchAndEndsWithFin) {
    std::vector<std::string> hello, estatus;
    const Resultado r = sesion([&](ScriptSession& s) {
        s.expectHandshake();
        if (s.password() != kPassword) throw refserver::ErrorGuion("contraseña equivocada");
        s.accept();
        hello = s.expect("HELLO").lineas;
        // saludo is not used here because it would send a third line. With two, the session runs
        // without the confirmation setting.
        s.sendEstatus({"N", "4.6.1.87"});  // exactly two lines
        estatus = s.expect("ESTATUS").lineas;
        s.send("PING");
        s.send("MSG", {"Hola sucursal"});
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({}));
        s.expect("FIN");  // nothing of its own to send
    });
    // The size is asserted first because the checks below index the lines directly. The second
    // line carries the branch number again in encoded form, and the last one must decode to the
    // branch's name.
    ASSERT_EQ(hello.size(), 7u);
    EXPECT_EQ(hello[0], std::to_string(kSucursal));
    EXPECT_EQ(session::decodificaTexto(hello[1]), std::to_string(kSucursal));
    EXPECT_EQ(hello[2], helpers::VersionPropia());
    EXPECT_EQ(hello[4], "Koruma");
    EXPECT_EQ(hello[5], "");
    EXPECT_EQ(session::nombreDePrueba(hello[6]), std::string(kNombreSucursal));
    EXPECT_EQ(estatus, (std::vector<std::string>{"ConfirmarTCP:S"}));
    // One call with an empty text is how a normal end looks to the caller. Failed sessions hand
    // over their reason here.
    EXPECT_EQ(r.mensajes, (std::vector<std::string>{""}));
    for (const char* l : {"Conectado", "Sucursal: Sucursal Centro",
                          "Mensaje del servidor: ", "  Hola sucursal", "* Terminado *"})
        EXPECT_TRUE(panel_.tiene(l)) << l << "\n" << panel_.texto();
    EXPECT_TRUE(panel_.lineas().front().starts_with("Conectando a: 127.0.0.1:"));
    // The Microsip branch of the branch administrator is the first one.
    EXPECT_TRUE(panel_.texto().find("Sucursal A.S.: ") != std::string::npos) << panel_.texto();
}

// The server's RECIBE_DATOS hands over its list and closes the exchange: the
// client reads the set, answers FIN and ends normally, saving nothing.
TEST_F(WorkerTest, RecibeDatosTakesTheServersListAndEndsWithFin) {
    // Counting the calls of a registered save makes "saves nothing" visible. The script adds the
    // other half: it expects FIN right after the list, so an ENVIA for either table would be an
    // error.
    int guardados = 0;
    engine::registraGuardadoGenerico(
        [&](engine::TexpSQL&, int, const std::string&, memtable::MemTable&, int) {
            ++guardados;
            return 0;
        });
    const Resultado r = sesion([](ScriptSession& s) {
        saludo(s);
        s.send("RECIBE_DATOS");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}, {6, "LINEAS_ARTICULOS"}}));
        s.expect("FIN");
    });
    EXPECT_EQ(r.mensajes, (std::vector<std::string>{""}));
    EXPECT_EQ(guardados, 0);
    EXPECT_TRUE(panel_.tiene("* Terminado *")) << panel_.texto();
}

TEST_F(WorkerTest, SessionsThatEndBeforeTheBranchIsIdentified) {
    // A port nobody listens on.
    uint16_t cerrado = 0;
    {
        net::Listener l;
        ASSERT_TRUE(l.listen("127.0.0.1", 0));
        cerrado = l.port();
    }
    // `ajusta` spoils one setting of an otherwise complete set of options. An empty `linea` marks
    // the database case, where the text depends on the server and only the start of the first log
    // line is checked.
    struct Caso {
        const char* nombre;
        std::function<void(OpcionesWorker&)> ajusta;
        std::string linea;    // expected in the log
        std::string mensaje;  // of the end callback
    };
    // The text comes from the same helper the program offers for socket errors, so the test does
    // not depend on its wording.
    const std::string rechazado = helpers::TextoErrorSocket(10061);
    const Caso casos[] = {
        {"empty host", [](OpcionesWorker& o) { o.ip = ""; },
         "<> Configure la dirección y puerto del servidor",
         "Configure la dirección y puerto del servidor"},
        {"empty port", [](OpcionesWorker& o) { o.puerto = " "; },
         "<> Configure la dirección y puerto del servidor",
         "Configure la dirección y puerto del servidor"},
        {"server unreachable", [&](OpcionesWorker& o) { o.puerto = std::to_string(cerrado); },
         "  [10061]: " + rechazado, rechazado},
        {"database unreachable",
         [](OpcionesWorker& o) {
             o.conexion->baseDatos =
                 firebirdServer().connectionPrefix() + (databaseFolder() / "falta.fdb").string();
         },
         "", ""},
    };
    // All cases start from the closed port, so none can reach a server by accident. In the
    // database case the first log line is already the database error, while a session that gets
    // further begins with "Conectando a": the database is opened before the server is called.
    for (const auto& c : casos) {
        Panel panel;
        OpcionesWorker op = opciones(cerrado);
        op.tLog = &panel;
        c.ajusta(op);
        auto mensajes = std::make_shared<std::vector<std::string>>();
        op.pfin = [mensajes](std::unique_ptr<memtable::MemTable>, const std::string& m) {
            mensajes->push_back(m);
        };
        { TClienteWorker w(std::move(op)); }
        ASSERT_EQ(mensajes->size(), 1u) << c.nombre << "\n" << panel.texto();
        if (!c.linea.empty()) {
            EXPECT_TRUE(panel.tiene(c.linea)) << c.nombre << "\n" << panel.texto();
            EXPECT_EQ((*mensajes)[0], c.mensaje) << c.nombre;
        } else {
            EXPECT_TRUE(
                panel.lineas().front().starts_with("No fue posible encontrar la base de datos: "))
                << panel.texto();
        }
        EXPECT_FALSE(panel.tiene("Conectado")) << c.nombre;
    }
}

TEST_F(WorkerTest, ARefusedHandshakeEndsWithTheServersReason) {
    const Resultado r = sesion([](ScriptSession& s) {
        s.expectHandshake();
        s.refuse("La sucursal no está registrada");
    });
    EXPECT_TRUE(panel_.tiene("La sucursal no está registrada")) << panel_.texto();
    EXPECT_EQ(r.mensajes, (std::vector<std::string>{"La sucursal no está registrada"}));
}

TEST_F(WorkerTest, BranchSettingThatIsNotAKnownBranchSendsNoHello) {
    // "abc" is not a number, and "99" is a number with no branch behind it. Each round has its own
    // log, so a line from the first value cannot satisfy the check for the second.
    for (const char* valor : {"abc", "99"}) {
        empresa_->registro("", "", "Sucursal", valor);
        Panel panel;
        TestServer ts(Modo::Estricto);
        std::vector<std::string> vistos;
        ts.onSession([&](ScriptSession& s) {
            s.expectHandshake();
            s.accept();
            // expect throws when the client closes without sending anything, which is the wanted
            // outcome here. The exception is swallowed and `vistos` stays empty; any HELLO would
            // be recorded in it.
            try {
                vistos.push_back(s.expect("HELLO").comando);
            } catch (const refserver::ErrorGuion&) {
                // The client closes without a word.
            }
        });
        OpcionesWorker op = opciones(ts.port());
        op.tLog = &panel;
        const Resultado r = corre(std::move(op));
        ts.waitSessions(1);
        EXPECT_TRUE(panel.tiene("Debe configurar una sucursal.")) << valor << "\n" << panel.texto();
        EXPECT_TRUE(vistos.empty()) << valor;
        EXPECT_EQ(r.mensajes.size(), 1u);
    }
    // The setting lives in the shared database, so the valid branch is put back for the tests that
    // follow.
    empresa_->registro("", "", "Sucursal", std::to_string(kSucursal));
}

TEST_F(WorkerTest, AnInactiveBranchStillRunsItsSession) {
    empresa_->empresa().ejecuta(
        "update exp_sync_sucursales set estatus = 'I' where sucursal_id = 2");
    sesion([](ScriptSession& s) {
        saludo(s);
        s.sendFin();
    });
    // Back to active at once, since later tests identify themselves as this same branch.
    empresa_->empresa().ejecuta(
        "update exp_sync_sucursales set estatus = 'A' where sucursal_id = 2");
    EXPECT_TRUE(panel_.tiene("* La sucursal configurada está inactiva *")) << panel_.texto();
    EXPECT_TRUE(panel_.tiene("* Terminado *"));
}

TEST_F(WorkerTest, ServerVersionRule) {
    struct Caso {
        const char* version;
        bool aceptada;
    };
    for (const Caso c : {Caso{"4.6.1.59", false}, Caso{"4.6.1.60", true}}) {
        Panel panel;
        TestServer ts(Modo::Estricto);
        bool respondio = false;
        ts.onSession([&](ScriptSession& s) {
            s.expectHandshake();
            s.accept();
            s.expect("HELLO");
            s.sendEstatus({"N", c.version});
            // An accepted server gets the client's own ESTATUS; a refused one sees the connection
            // close, and expect throws. `respondio` therefore tells the two apart without looking
            // at the log.
            try {
                s.expect("ESTATUS");
                respondio = true;
                s.sendFin();
            } catch (const refserver::ErrorGuion&) {
                // Refused: the client leaves.
            }
        });
        OpcionesWorker op = opciones(ts.port());
        op.tLog = &panel;
        corre(std::move(op));
        ts.waitSessions(1);
        EXPECT_EQ(respondio, c.aceptada) << c.version;
        EXPECT_EQ(panel.tiene("  La versión del servidor Vorlat debe ser al menos 4.6.1.60"),
                  !c.aceptada)
            << c.version << "\n"
            << panel.texto();
        EXPECT_EQ(panel.tiene("  Actualice el servidor"), !c.aceptada);
    }
}

// A cut inside the server's ESTATUS block is a lost connection, not an old
// server: the version lines would send the operator to update a server
// that is fine.
TEST_F(WorkerTest, AConnectionCutInsideEstatusIsReportedAsALostConnection) {
    struct Caso {
        const char* nombre;
        std::function<void(net::Socket&)> corte;
    };
    // A block is a line with its length followed by that many bytes. The cases cut it at each
    // stage: no length at all, a length of 40 with nothing after it, and 6 bytes out of the 40
    // announced.
    const Caso casos[] = {
        {"sin bloque", [](net::Socket&) {}},
        {"largo sin datos", [](net::Socket& s) { s.sendLine("40"); }},
        {"datos a medias", [](net::Socket& s) { s.sendString("40\r\nabcdef"); }},
    };
    for (const auto& c : casos) {
        Panel panel;
        TestServer ts(Modo::Estricto);
        ts.onSession([&](ScriptSession& s) {
            s.expectHandshake();
            s.accept();
            s.expect("HELLO");
            // Only the command goes out through the script. What follows is written straight to
            // the socket, because the script's own calls would send a complete block.
            s.send("ESTATUS");
            c.corte(s.transport().socket());
            s.transport().socket().close();
        });
        OpcionesWorker op = opciones(ts.port());
        op.tLog = &panel;
        const Resultado r = corre(std::move(op));
        ts.waitSessions(1);
        const std::string log = panel.texto();
        EXPECT_EQ(log.find("La versión del servidor"), std::string::npos) << c.nombre << "\n"
                                                                          << log;
        EXPECT_EQ(log.find("Actualice el servidor"), std::string::npos) << c.nombre;
        EXPECT_NE(log.find("<> Se perdió la conexión con el servidor al recibir ESTATUS"),
                  std::string::npos)
            << c.nombre << "\n"
            << log;
        EXPECT_TRUE(panel.tiene("* Terminado *")) << c.nombre;
        EXPECT_EQ(r.mensajes.size(), 1u) << c.nombre;
    }
}

// Stopping (closing the program, stopping the headless runner) ends a
// session that waits for the server's next command at once, not after the
// 90 s read, and keeps what the session had applied.
TEST_F(WorkerTest, StoppingEndsAWaitingSessionPromptlyAndKeepsWhatWasApplied) {
    using namespace std::chrono_literals;
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 88");
    TestServer ts(Modo::Estricto);
    ts.onSession([&](ScriptSession& s) {
        saludo(s);
        // The mark for table 88 serves as a signal. Once another connection can read it in the
        // database, the session has applied the command and is on its way to wait for the next
        // one.
        s.send("MAX", {"2", "88", "40"});
        try {
            s.expect("FIN");  // nothing comes: the client is stopped
        } catch (const std::exception&) {
        }
    });
    OpcionesWorker op = opciones(ts.port());
    op.esperaComandoMs = 90000;
    // A promise accepts one value only, so this also relies on the end callback running once in
    // such a session. The future is taken before the worker starts, and the shared pointer keeps
    // the promise alive for the callback.
    auto fin = std::make_shared<std::promise<std::string>>();
    op.pfin = [fin](std::unique_ptr<memtable::MemTable>, const std::string& msg) {
        fin->set_value(msg);
    };
    auto terminado = fin->get_future();
    TClienteWorker w(std::move(op));
    const auto marca = [&] {
        return e.filas(
            "select max_vorlat from exp_sync_tmax where sucursal_id = 2 and "
            "tabla_id = 88");
    };
    // Up to 200 tries at 50 ms, about 10 s, for the mark to appear. Stopping earlier could end the
    // session before it had applied anything, and the test would prove nothing.
    for (int i = 0; i < 200 && marca().empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(marca(), std::vector<std::string>{"40"}) << panel_.texto();
    w.Termina();
    // Far below the command read's 90 s.
    ASSERT_EQ(terminado.wait_for(30s), std::future_status::ready) << panel_.texto();
    // The future becomes ready inside the callback, when the session may still have lines to
    // write. espera waits for its real end, so the log and finNormal are final below.
    w.espera();
    EXPECT_EQ(marca(), std::vector<std::string>{"40"});
    EXPECT_TRUE(panel_.tiene("Sesión detenida")) << panel_.texto();
    EXPECT_TRUE(panel_.tiene("* Terminado *"));
    EXPECT_FALSE(w.finNormal());
    ts.waitSessions(1);
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 88");
}

// Stopping also ends a session stuck in a long local statement: the
// statement is cancelled on the database, its transaction is rolled back,
// and nothing is confirmed to the server. Without the cancel the session
// would wait out the minute the statement takes.
TEST_F(WorkerTest, StoppingCancelsALongLocalStatementAndKeepsNothingHalfDone) {
    using namespace std::chrono_literals;
    auto& e = empresa_->empresa();
    // A selectable procedure that takes its argument in milliseconds.
    e.ejecuta(
        "create or alter procedure prueba_lenta (ms integer) returns (n integer) as "
        "declare variable fin timestamp; begin "
        "fin = dateadd(:ms millisecond to cast('NOW' as timestamp)); n = 0; "
        "while (cast('NOW' as timestamp) < fin) do n = n + 1; suspend; end");
    e.ejecuta("grant execute on procedure prueba_lenta to public");
    const std::string lenta = "select n from prueba_lenta(60000)";
    // Counts the active statements whose text calls the procedure with this argument. The searched
    // text is put together from two pieces because the counting query is itself an active
    // statement: with the text in one piece it would find itself and the count would never be 0.
    const auto corriendo = [&] {
        return e
            .filas(
                "select count(*) from mon$statements where mon$state = 1 and "
                "mon$sql_text containing 'prueba_lenta(' || '60000)'")
            .front();
    };
    engine::GeneradorConsultas g;
    // Whatever table is asked for by value, the query is the slow one. That is how the first case
    // below gets the client to run it for an ENVIA.
    g.porValor = [&](engine::TexpSQL&, const std::string&, const std::string&) { return lenta; };
    engine::registraGeneradorConsultas(g);
    // A save that writes a row, then runs the slow statement on the same
    // transaction before it commits.
    engine::registraGuardadoGenerico(
        [&](engine::TexpSQL& eng, int, const std::string&, memtable::MemTable&, int) {
            // The insert comes before the slow query in the same transaction, and the commit after
            // it. When the query is cancelled the commit is not reached, so the inserted row can
            // only disappear through a rollback, and that is checked by its name at the end.
            eng.TStart();
            fb::Statement fila(eng.dm().fbUpdateTrans,
                               "insert into lineas_articulos (linea_articulo_id, nombre) values "
                               "(987654, 'Prueba detenida')");
            fila.execute();
            fb::Statement q(eng.dm().fbUpdateTrans, lenta);
            q.execute();
            eng.TCommit();
            return 0;
        });
    // One row is enough, but it is needed: an empty set is confirmed without calling the save.
    session::RecordSet fila;
    fila.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
    fila.filas = {{Value(int64_t{1})}};
    struct Caso {
        const char* nombre;
        std::function<void(ScriptSession&)> orden;  // makes the client run the statement
    };
    // The statement can run in two places, and a stop has to reach both: the query of an ENVIA,
    // which only reads, and the save of received rows, which has already written.
    const Caso casos[] = {
        {"outgoing query on its task",
         [](ScriptSession& s) {
             s.send("ENVIA", {"0", "ARTICULOS", session::codificaTexto("1")});
         }},
        {"save on the session thread",
         [&](ScriptSession& s) {
             s.send("LISTATB");
             s.sendRecordSet(listaTablas({{6, "LINEAS_ARTICULOS"}}));
             s.expect("ENVIA");
             s.sendRecordSet(fila);
         }},
    };
    const auto marcas = [&] {
        return e.filas("select tabla_id, max_vorlat from exp_sync_tmax order by 1");
    };
    for (const auto& c : casos) {
        Panel panel;
        const auto antes = marcas();
        TestServer ts(Modo::Estricto);
        // The starting 99 is no real count. If the script ended before storing its own number, the
        // check for 0 would fail instead of passing by chance. It is atomic because the double's
        // thread writes it.
        std::atomic<std::size_t> maxVistos = 99;
        ts.onSession([&](ScriptSession& s) {
            saludo(s);
            c.orden(s);
            try {
                s.expect("FIN");  // nothing comes: the client is stopped
            } catch (const std::exception&) {
            }
            maxVistos = s.seen("MAX").size();
        });
        OpcionesWorker op = opciones(ts.port());
        op.tLog = &panel;
        op.esperaComandoMs = 90000;
        auto w = std::make_unique<TClienteWorker>(std::move(op));
        // The stop must come while the statement runs, so the test waits up to about 10 s to see
        // it on the database. The count must be exactly 1.
        for (int i = 0; i < 200 && corriendo() == "0"; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(corriendo(), "1") << c.nombre << "\n" << panel.texto();
        // The time covers both the request to stop and the wait for the end. The statement alone
        // takes 60 s, so less than 20 s is possible only if it was cut short.
        const auto inicio = std::chrono::steady_clock::now();
        w->Termina();
        w->espera();
        const auto duracion = std::chrono::steady_clock::now() - inicio;
        EXPECT_LT(duracion, 20s) << c.nombre << ": the statement ran on\n" << panel.texto();
        EXPECT_EQ(corriendo(), "0") << c.nombre;
        EXPECT_TRUE(panel.tiene("* Terminado *")) << c.nombre << "\n" << panel.texto();
        // The log says the session was stopped, not that it finished.
        EXPECT_TRUE(panel.tiene("<> Sesión detenida antes de terminar: se deshizo lo que no se "
                                "había terminado de guardar; lo que no se confirmó al servidor "
                                "llegará en la siguiente sesión"))
            << c.nombre << "\n"
            << panel.texto();
        EXPECT_FALSE(w->finNormal()) << c.nombre;
        // The worker is destroyed before waiting for the double, so the client's side of the
        // connection is gone and the script's pending expect can end.
        w.reset();
        ASSERT_TRUE(ts.waitSessions(1)) << c.nombre;
        EXPECT_EQ(maxVistos, 0u) << c.nombre;
        EXPECT_EQ(marcas(), antes) << c.nombre;
        EXPECT_EQ(e.filas("select count(*) from lineas_articulos where nombre = 'Prueba detenida'"),
                  std::vector<std::string>{"0"})
            << c.nombre;
    }
}

// The server's ESTATUS line: its kind, its version (with the thresholds of
// the second transfer and requisition protocols) and its settings lines,
// as the engine sees them when the next command runs.
TEST_F(WorkerTest, StatusLinesSetTheSessionsFacts) {
    struct Caso {
        std::vector<std::string> estatus;
        std::string esperado;  // concentra alm cxc cxp salidas cobros noReemplaza trasp2 req2
    };
    const Caso casos[] = {
        {{"N", "4.6.1.69"}, "0000000|00"},
        {{"N", "4.6.1.70"}, "0000000|10"},
        {{"N", "4.6.1.86", "UsarAlm:S"}, "0100000|10"},
        {{"C", "4.6.1.87"}, "1100000|11"},               // a concentrator uses warehouses
        {{"C", "4.6.1.87", "UsarAlm:N"}, "1000000|11"},  // unless its settings say no
        {{"N", "4.7", "OmiteSaldoEx_CxC:S", "OmiteSaldoEx_CxP:S", "RecalcSalidasIN:S",
          "CobrosSinDepositar:S", "ReemplazaFolios:N", "sin dos puntos", "Otro:S"},
         "0011111|11"},
        {{"N", "4.6.1.87", "ReemplazaFolios:S", "UsarAlm:s"}, "0000000|11"},
    };
    for (const Caso& c : casos) {
        std::string visto;
        // The handler is registered again in each round because it writes to that round's `visto`.
        // It runs when the command after the opening arrives, so it sees the facts as a real
        // command would.
        engine::registraComando(
            "ARTICULO", [&](engine::TexpSQL& e, int, std::vector<std::string>&) {
                const auto& o = e.opciones();
                // The last entry asks whether the setting is explicitly off, not whether it is
                // missing. "ReemplazaFolios:N" gives 1, while "ReemplazaFolios:S" and no line at
                // all both give 0.
                for (bool b : {e.fServerConcentra, e.fUsarAlmacenes, o.activa("OmiteSaldoEx_CxC"),
                               o.activa("OmiteSaldoEx_CxP"), o.activa("RecalcSalidasIN"),
                               o.activa("CobrosSinDepositar"), o.desactivada("ReemplazaFolios")})
                    visto += b ? '1' : '0';
                visto += '|';
                visto += e.doTraspv2 ? '1' : '0';
                visto += e.doReqv2 ? '1' : '0';
            });
        sesion([&](ScriptSession& s) {
            s.expectHandshake();
            s.accept();
            s.expect("HELLO");
            s.sendEstatus(c.estatus);
            s.expect("ESTATUS");
            s.send("ARTICULO", {"x"});
            s.sendFin();
        });
        EXPECT_EQ(visto, c.esperado) << c.estatus[0] << " " << c.estatus[1];
    }
}

// Commands the server sends without waiting for an answer: the points and
// card marks are kept as marks (their fourth line is not a row count), the
// server's errors and messages reach the log, and a command that fails
// ends the session (with FIN) after "Cmd Error" and what failed.
TEST_F(WorkerTest, CommandsWithoutAnAnswerLeaveTheirTrace) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_tmax");
    engine::GeneradorConsultas g;
    // The query has one parameter, so the argument of the ENVIA below must be turned into a value
    // before it can run. That step is where the failure is provoked.
    g.porValor = [](engine::TexpSQL&, const std::string&, const std::string&) {
        return std::string("select cast(:f as timestamp) from rdb$database");
    };
    engine::registraGeneradorConsultas(g);
    sesion([](ScriptSession& s) {
        saludo(s);
        s.send("PUNMAX", {"2", "1030", "77", "5"});
        s.send("TARMAX", {"2", "1031", "78", "6"});
        s.send("ERROR", {session::codificaTexto("No existe la tabla ÑANDÚ")});
        s.send("MSG", {"Corte a las 18:00", "sucursal 2"});
        // A date the client cannot read: no record set, the session ends.
        s.send("ENVIA", {"0", "ARTICULOS", session::codificaTexto("<!d!>45291,5")});
        s.expect("FIN");
    });
    // The marks are the third lines, 77 and 78, stored under the tables named in the second. The
    // fourth lines, 5 and 6, must leave no trace, which the last loop checks in the log.
    EXPECT_EQ(e.filas("select tabla_id, max_vorlat from exp_sync_tmax where sucursal_id = 2 "
                      "order by tabla_id"),
              (std::vector<std::string>{"1030|77", "1031|78"}));
    const std::string log = panel_.texto();
    // The texts are compared with their line ends. A message of several lines arrives as one
    // entry: its first line is indented and the rest follow joined by "\r\n".
    for (const char* linea :
         {"<> Ocurrió un error en el servidor:\nNo existe la tabla ÑANDÚ\n\n",
          "Mensaje del servidor: \n  Corte a las 18:00\r\nsucursal 2\n",
          "Cmd Error: Fecha no válida en los parámetros de ARTICULOS: [<!d!>45291,5]\n"})
        EXPECT_NE(log.find(linea), std::string::npos) << linea << "\n" << log;
    for (const char* nunca : {"  5 registros", "  6 registros"})
        EXPECT_FALSE(panel_.tiene(nunca)) << log;
    e.ejecuta("delete from exp_sync_tmax");
}

TEST_F(WorkerTest, MarksFromTheServer) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_tmax");
    // Table 7 starts with both flags set, so that the mark of -1 sent below has something to
    // clear.
    e.ejecuta(
        "insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat, completa, error) "
        "values (2, 7, 30, 1, current_timestamp)");
    sesion([](ScriptSession& s) {
        saludo(s);
        s.send("MAX", {"2", "1100", "99", "5"});  // ids of 1100 and above are not kept
        s.send("MAX", {"2", "5", "40", "1"});
        s.send("MAX", {"2", "6", "41", "12"});
        // A second mark for the same table replaces the first, 40 by 45, in the same row. Without
        // a fourth line there is no number of rows to report.
        s.send("MAX", {"2", "5", "45"});
        s.send("MAX", {"2", "7", "-1"});  // resets the flags only
        s.send("MAX", {"2", "8", "-1"});  // and inserts nothing
        s.send("MAX", {"2", "x", "3"});   // not a number: reported, session goes on
        s.sendFin();
    });
    // -9 stands for null in the result. Table 5 holds its last mark; table 7 keeps its 30 although
    // -1 was sent and has lost both flags; tables 8 and 1100 have no row.
    EXPECT_EQ(
        e.filas("select tabla_id, max_vorlat, coalesce(completa, -9), "
                "iif(error is null, 'sin error', 'error') from exp_sync_tmax "
                "where sucursal_id = 2 order by tabla_id"),
        (std::vector<std::string>{"5|45|-9|sin error", "6|41|-9|sin error", "7|30|-9|sin error"}));
    EXPECT_TRUE(panel_.tiene("  1 registro")) << panel_.texto();
    EXPECT_TRUE(panel_.tiene("  12 registros"));
    const auto lineas = panel_.lineas();
    // The 5 rows were announced by the mark for table 1100, which is not kept, so their count must
    // not be logged either.
    EXPECT_EQ(std::count(lineas.begin(), lineas.end(), "  5 registros"), 0);
    EXPECT_TRUE(panel_.texto().find("MX: ") != std::string::npos);
    e.ejecuta("delete from exp_sync_tmax");
}

TEST_F(WorkerTest, EnviaOfAMissingTableSendsNothing) {
    sesion([](ScriptSession& s) {
        saludo(s);
        s.send("ENVIA", {"7", "NO_EXISTE", "0"});
        // The whole text is looked up as one table name. It matches nothing, so it is reported as
        // missing and no part of it is run.
        s.send("ENVIA", {"0", "ARTICULOS; delete from articulos", "x"});
        // Strict: a record set sent for either request would arrive where
        // the answer to the empty table list must be.
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({}));
        s.expect("FIN");
    });
    EXPECT_TRUE(panel_.tiene("No existe la tabla: [NO_EXISTE]")) << panel_.texto();
    EXPECT_TRUE(panel_.tiene("No existe la tabla: [ARTICULOS; delete from articulos]"))
        << panel_.texto();
}

TEST_F(WorkerTest, AdHocQueryBindsItsArgumentsAsParameters) {
    std::string tablaVista;
    engine::GeneradorConsultas g;
    // Keeps the name the engine passes on. The server asks for "articulos", and the check below
    // expects "ARTICULOS", so the name has been normalised before a query is generated.
    g.porValor = [&](engine::TexpSQL&, const std::string& tabla, const std::string&) {
        tablaVista = tabla;
        // The query only returns its two parameters, so the answer shows exactly what was bound to
        // each.
        return std::string(
            "select cast(:fecha as timestamp) fecha, cast(:texto as varchar(40)) texto "
            "from rdb$database");
    };
    engine::registraGeneradorConsultas(g);
    refserver::Conjunto respuesta, corta;
    sesion([&](ScriptSession& s) {
        // An argument that starts with "<!d!>" is a date given as its day number, and 45291.5 is
        // noon of that day. The second argument contains quotes and must come back whole, as it
        // does only when it is bound as a value and not pasted into the query.
        saludo(s);
        respuesta = s.ask("ENVIA", {"0", "articulos", session::codificaTexto("<!d!>45291.5"),
                                    session::codificaTexto("x' or '1'='1")});
        // Fewer arguments than parameters: reported, the query runs unbound.
        corta = s.ask("ENVIA", {"0", "ARTICULOS", session::codificaTexto("<!d!>45291.5")});
        s.sendFin();
    });
    EXPECT_EQ(tablaVista, "ARTICULOS");
    ASSERT_EQ(respuesta.rs.filas.size(), 1u);
    // The double keeps values as wire text: a date-time travels as its day number.
    EXPECT_EQ(respuesta.rs.columnas.at(0).tipo, session::tipo::kFechaHora);
    EXPECT_EQ(respuesta.rs.filas[0][0], Value(std::string("45291.5")));
    EXPECT_EQ(respuesta.rs.filas[0][1], Value(std::string("x' or '1'='1")));
    EXPECT_TRUE(panel_.tiene("Los parámetros no son equivalentes: ARTICULOS")) << panel_.texto();
    ASSERT_EQ(corta.rs.filas.size(), 1u);
    // The short request still gets its one row. With the parameters left unbound, the date column
    // is null.
    EXPECT_TRUE(isNull(corta.rs.filas[0][0]));
}

// Numbers and day numbers on the wire, both ways: what a query sends is the
// engine's value with '.' (also under a comma-decimal locale, where this
// suite runs a second time), and what arrives in a currency column stays
// digit for digit the sender's text, up to the 18 digits of NUMERIC(18,6).
TEST_F(WorkerTest, NumbersKeepEveryDigitAndThePointBothWays) {
    engine::GeneradorConsultas g;
    g.porValor = [](engine::TexpSQL&, const std::string&, const std::string&) {
        // The columns take the largest and smallest values of NUMERIC(18,6), a negative amount
        // with two decimals, and doubles that have no long decimal tail to show. The date comes in
        // as an argument, so it travels both ways.
        return std::string(
            "select cast(999999999999.999999 as numeric(18,6)) n1,"
            " cast(-0.000001 as numeric(18,6)) n2, cast(-9999999999999.99 as numeric(15,2)) n3,"
            " cast(1234.5 as numeric(9,2)) n4, cast(0.1 as double precision) d1,"
            " cast(:fecha as timestamp) f1, cast(2.5 as float) r1 from rdb$database");
    };
    engine::registraGeneradorConsultas(g);
    const std::vector<std::string> recibidos = {"999999999999.999999",
                                                "-999999999999.999999",
                                                "0.000001",
                                                "-0.000001",
                                                "9999999999999.99",
                                                "-0.01",
                                                "0",
                                                "123456789012345678"};
    std::vector<std::string> guardados;
    std::vector<std::string> tipos;
    engine::registraGuardadoGenerico(
        [&](engine::TexpSQL&, int, const std::string&, memtable::MemTable& datos, int) {
            // The save walks the received rows and records the two value columns; column 0 holds
            // the order number. The type is recorded as well as the text because a double keeps
            // only about 15 to 17 significant digits and would lose some of the 18 used here.
            for (datos.first(); !datos.eof(); datos.next()) {
                for (int k : {1, 2}) {
                    const Value& v = datos.field(k).value();
                    tipos.push_back(std::holds_alternative<Decimal>(v) ? "Decimal" : "otro");
                    guardados.push_back(datos.field(k).asString());
                }
            }
            return 0;
        });
    refserver::Conjunto enviado;
    sesion([&](ScriptSession& s) {
        saludo(s);
        enviado = s.ask("ENVIA", {"0", "ARTICULOS", session::codificaTexto("<!d!>45291.75")});
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}, {6, "LINEAS_ARTICULOS"}}));
        s.expect("ENVIA");
        session::RecordSet filas;
        filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"},
                          {session::tipo::kMoneda, 8, "PRECIO"},
                          // The code the sender's table types give NUMERIC(18,6).
                          {session::tipo::kFlotante, 8, "COSTO"}};
        int64_t orden = 0;
        // Each text is sent twice in a row, once in the currency column and once in the floating
        // column, so both column types must preserve it.
        for (const auto& r : recibidos) filas.filas.push_back({Value(++orden), Value(r), Value(r)});
        s.sendRecordSet(filas);
        s.expect("ENVIA");
        // The second table arrives empty, and its confirmation is the only MAX in the script. The
        // registered save of the first table returns without confirming, so no mark is sent for
        // that one.
        s.sendRecordSet(session::RecordSet{});
        s.expect("MAX");
        s.expect("FIN");
    });
    ASSERT_EQ(enviado.rs.filas.size(), 1u) << panel_.texto();
    // The scale of the column is kept, so 1234.5 read as NUMERIC(9,2) goes out as "1234.50", while
    // the doubles go out in their shortest form.
    const std::vector<Value> esperado = {Value(std::string("999999999999.999999")),
                                         Value(std::string("-0.000001")),
                                         Value(std::string("-9999999999999.99")),
                                         Value(std::string("1234.50")),
                                         Value(std::string("0.1")),
                                         Value(std::string("45291.75")),
                                         Value(std::string("2.5"))};
    EXPECT_EQ(enviado.rs.filas[0], esperado);
    std::vector<std::string> dobles;
    // The save records both columns of a row before the next row, so the expected list has every
    // text twice, side by side.
    for (const auto& r : recibidos) dobles.insert(dobles.end(), {r, r});
    EXPECT_EQ(guardados, dobles) << panel_.texto();
    EXPECT_EQ(tipos, std::vector<std::string>(dobles.size(), "Decimal"));
}

// Stock rows (table 1004) go in log order, at most "maximoExistencias" per
// answer, and after the mark the server confirmed: with the log written in
// another order than the stock rows, a send in storage order would confirm
// a mark past rows never sent.
TEST_F(WorkerTest, StockRowsGoInLogOrderUpToTheLimitAndAfterTheMark) {
    auto& e = empresa_->empresa();
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 1004");
    e.ejecuta("delete from exp_existencias");
    e.ejecuta("delete from exp_sync_id where tabla_id = 1004");
    // Twelve articles with their stock, logged last article first.
    e.ejecuta(
        "execute block as declare i integer = 1; declare a integer; begin"
        "  while (i <= 12) do begin"
        "    insert into articulos (articulo_id, nombre, linea_articulo_id, unidad_venta)"
        "      values (-1, 'EXIS ' || lpad(:i, 2, '0'), (select first 1 linea_articulo_id"
        "      from lineas_articulos), 'Pieza') returning articulo_id into :a;"
        "    insert into exp_existencias (articulo_id, sucursal_id, existencia, costo)"
        "      values (:a, 2, :i + 0.5, :i * 10);"
        "    i = i + 1;"
        "  end"
        "  for select articulo_id from articulos where nombre starting with 'EXIS '"
        "    order by nombre desc into :a do"
        "    insert into exp_sync_id (tabla_id, id, id2) values (1004, :a, 2);"
        "end");
    documentos::registraExistencias();
    settings::LimitesEnvio limites;
    // The limits are global to the program. They are published before the session and set back to
    // their defaults right after it, so other tests are not cut at 10 rows.
    limites.maximoExistencias = 10;
    settings::publicaLimites(limites);
    std::vector<refserver::Conjunto> respuestas;
    sesion([&](ScriptSession& s) {
        saludo(s);
        respuestas.push_back(s.ask("ENVIA", {"1004", "EXISTENCIAS", "0"}));
        const auto& filas = respuestas.back().rs.filas;
        // The next line reads the last row, which an empty set does not have. Throwing here turns
        // that into a script error with a clear text.
        if (filas.empty()) throw refserver::ErrorGuion("sin existencias");
        // The server confirms the first column of the last row it received, which is that row's
        // log number. The second request must go on from there.
        s.send("MAX", {std::to_string(kSucursal), "1004", session::textoValor(filas.back()[0])});
        respuestas.push_back(s.ask("ENVIA", {"1004", "EXISTENCIAS", "0"}));
        s.sendFin();
    });
    settings::publicaLimites({});
    // Later sessions of this suite must find nothing of the branch's own.
    e.ejecuta("delete from exp_existencias");
    e.ejecuta("delete from exp_sync_id where tabla_id = 1004");
    e.ejecuta("delete from exp_sync_tmax where tabla_id = 1004");
    ASSERT_EQ(respuestas.size(), 2u) << panel_.texto();
    EXPECT_TRUE(panel_.tiene("Enviando existencias")) << panel_.texto();
    // Reduces each row to the article's name and quantity, columns 8 and 10, so that the order of
    // the rows can be compared at a glance.
    const auto articulos = [](const refserver::Conjunto& c) {
        std::vector<std::string> v;
        for (const auto& f : c.rs.filas)
            v.push_back(session::textoValor(f.at(8)) + "|" + session::textoValor(f.at(10)));
        return v;
    };
    // Twelve rows under a limit of 10 make an answer of ten, from article 12 down to 3, and one of
    // two. In storage order the first answer would begin with article 1.
    EXPECT_EQ(articulos(respuestas[0]),
              (std::vector<std::string>{"EXIS 12|12.50000", "EXIS 11|11.50000", "EXIS 10|10.50000",
                                        "EXIS 09|9.50000", "EXIS 08|8.50000", "EXIS 07|7.50000",
                                        "EXIS 06|6.50000", "EXIS 05|5.50000", "EXIS 04|4.50000",
                                        "EXIS 03|3.50000"}));
    EXPECT_EQ(articulos(respuestas[1]),
              (std::vector<std::string>{"EXIS 02|2.50000", "EXIS 01|1.50000"}));
}

// A table sent by changes in several answers of one session: each answer
// stops at "maximoCatalogos" and says whether rows remain, and each starts
// after the mark the server confirmed in between.
TEST_F(WorkerTest, ChangesSentInRoundsOfOneSessionFollowTheConfirmedMark) {
    empresa_->empresa().ejecuta("delete from exp_sync_tmax where tabla_id = 77");
    settings::LimitesEnvio limites;
    limites.maximoCatalogos = 10;
    settings::publicaLimites(limites);
    engine::GeneradorConsultas g;
    // The generator reads the stored mark each time it is called, so the start of every answer
    // depends on the MAX that came before it. With a mark of 20 and a limit of 10 it selects 21 to
    // 25.
    g.cambios = [](engine::TexpSQL& eng, int iSucursal, int iTabla, const std::string&,
                   int limite) {
        // Numbers 1..25 after the branch's mark, as a change query reads
        // the log after it.
        return "select first " + std::to_string(limite) +
               " n vorlat_orden from (select row_number() over () n from rdb$types) where n <= "
               "25 and n > " +
               std::to_string(eng.getMaxTabla(iSucursal, iTabla)) + " order by n";
    };
    engine::registraGeneradorConsultas(g);
    std::vector<refserver::Conjunto> rondas;
    sesion([&](ScriptSession& s) {
        saludo(s);
        // Each round asks and then confirms the last number it received. The next ENVIA is read
        // after that MAX, so the mark is already stored when the query is made.
        for (const char* marca : {"10", "20", "25"}) {
            rondas.push_back(s.ask("ENVIA", {"77", "ARTICULOS", "0"}));
            s.send("MAX", {std::to_string(kSucursal), "77", marca});
        }
        s.sendFin();
    });
    settings::publicaLimites({});
    ASSERT_EQ(rondas.size(), 3u);
    // The pairs are the number of rows and whether more remain: 1 to 10, 11 to 20, and then only
    // 21 to 25. The last answer is shorter than the limit and must say that nothing remains. Round
    // i begins at i * 10 + 1.
    const std::vector<std::pair<std::size_t, bool>> esperado = {{10, true}, {10, true}, {5, false}};
    for (std::size_t i = 0; i < rondas.size(); ++i) {
        ASSERT_EQ(rondas[i].rs.filas.size(), esperado[i].first) << "round " << i;
        EXPECT_EQ(rondas[i].zz, esperado[i].second) << "round " << i;
        EXPECT_EQ(rondas[i].rs.filas[0][0], Value(std::to_string(i * 10 + 1))) << "round " << i;
    }
}

TEST_F(WorkerTest, AnUnknownCommandEndsTheSession) {
    const Resultado r = sesion([](ScriptSession& s) {
        saludo(s);
        s.send("COMANDO_QUE_NO_EXISTE_EN_ABSOLUTO");
        // The client is expected to leave without FIN, so expect throws. The error for a FIN that
        // does arrive has the same type and is raised inside the same try; its opening words tell
        // the two apart, and only that one is passed on.
        try {
            s.expect("FIN");
            throw refserver::ErrorGuion("the client answered an unknown command with FIN");
        } catch (const refserver::ErrorGuion& e) {
            if (std::string(e.what()).starts_with("the client")) throw;
        }
    });
    // The log shows the first 20 characters of the command, which cuts this name before its final
    // "E".
    EXPECT_TRUE(panel_.tiene("Comando desconocido: [COMANDO_QUE_NO_EXIST]")) << panel_.texto();
    EXPECT_EQ(r.mensajes.size(), 1u);
}

TEST_F(WorkerTest, ARowLimitedSetMakesTheNextSessionContinue) {
    refserver::Conjunto nada;
    std::vector<std::string> pedida;
    const Resultado r = sesion([&](ScriptSession& s) {
        saludo(s);
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}}));
        // The client asks for the listed table by number and name. The third line is 0, the same
        // value the server's requests use in these scripts.
        pedida = s.expect("ENVIA").lineas;
        session::RecordSet filas;
        filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"},
                          {session::tipo::kTexto, 50, "NOMBRE"}};
        filas.filas.push_back({Value(int64_t{900}), Value(std::string("Tornillo"))});
        s.sendRecordSet(filas, true);  // ZZ: more rows remain
        s.expect("FIN");
        s.expect("FIN");
    });
    EXPECT_EQ(pedida, (std::vector<std::string>{"5", "ARTICULOS", "0"}));
    // The session's only report carries this text in place of the empty one of a normal end, which
    // tells the caller that another session should follow.
    EXPECT_EQ(r.mensajes, (std::vector<std::string>{"-Continua-"}));
    EXPECT_TRUE(panel_.tiene("Recibiendo: ARTICULOS")) << panel_.texto();
    // Without a save the rows are not confirmed (no MAX was sent: strict script).
    EXPECT_TRUE(panel_.texto().find("<> No se guardaron 1 registros de ARTICULOS") !=
                std::string::npos);
}

TEST_F(WorkerTest, AFailedSaveIsReportedToTheServerAndTheSessionGoesOn) {
    engine::registraGuardadoGenerico(
        [](engine::TexpSQL&, int, const std::string&, memtable::MemTable&, int) -> int {
            throw std::runtime_error("violación de llave");
        });
    std::string error;
    sesion([&](ScriptSession& s) {
        saludo(s);
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}, {6, "LINEAS_ARTICULOS"}}));
        s.expect("ENVIA");
        session::RecordSet filas;
        filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
        // The set needs a row for the save to be called at all, and the failure under test happens
        // in there.
        filas.filas = {{Value(int64_t{1})}};
        s.sendRecordSet(filas);
        // The cycle stops at the first table: no ENVIA for the second one.
        error = session::decodificaTexto(s.expect("ERROR").line(0));
        s.expect("FIN");  // its own list is empty
    });
    // The exception's text is passed on behind a fixed prefix, and the same line goes to the
    // server and to the local log.
    EXPECT_EQ(error, "Error al guardar: violación de llave");
    EXPECT_TRUE(panel_.tiene(error)) << panel_.texto();
}

// The server answers nothing to FIN: when it drops the connection right
// after the branch's last confirmation and the branch has nothing of its
// own, the session must say the connection was lost, not end as normal.
// With the server still there the same session ends normally.
TEST_F(WorkerTest, AConnectionCutAfterTheLastConfirmationIsNoNormalEnd) {
    using namespace std::chrono_literals;
    // The save confirms its rows itself and takes a moment more, as a
    // commit does: meanwhile the server hangs up.
    engine::registraGuardadoGenerico(
        [](engine::TexpSQL& eng, int id, const std::string&, memtable::MemTable&, int suc) {
            // The MAX goes out before the pause. The script closes the connection as soon as it
            // arrives, while the save still has 300 ms to run, so the client meets the cut only
            // after its last confirmation has been sent.
            eng.transporte()->enviaMax(suc, id, 1, 1);
            std::this_thread::sleep_for(300ms);
            return 0;
        });
    // The second round is the same session without the cut. It shows that the report of a lost
    // connection depends on the cut and not on the slow save.
    for (const bool corta : {true, false}) {
        Panel panel;
        TestServer ts(Modo::Estricto);
        ts.onSession([&](ScriptSession& s) {
            saludo(s);
            s.send("LISTATB");
            s.sendRecordSet(listaTablas({{6, "LINEAS_ARTICULOS"}}));
            s.expect("ENVIA");
            session::RecordSet filas;
            filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
            filas.filas = {{Value(int64_t{1})}};
            s.sendRecordSet(filas);
            s.expect("MAX");
            if (corta)
                s.transport().socket().close();
            else
                s.expect("FIN");
        });
        OpcionesWorker op = opciones(ts.port());
        op.tLog = &panel;
        // corre is not used because finNormal has to be asked after the session, so the worker
        // must outlive it. espera waits for the end without destroying it.
        auto w = std::make_unique<TClienteWorker>(std::move(op));
        w->espera();
        ts.waitSessions(1);
        const bool perdida =
            panel.tiene("<> Se perdió la conexión con el servidor antes del fin de la sesión");
        EXPECT_EQ(perdida, corta) << panel.texto();
        EXPECT_EQ(w->finNormal(), !corta) << panel.texto();
        EXPECT_TRUE(panel.tiene("* Terminado *")) << panel.texto();
        // Only the complete session must leave the script without errors; the round that closes
        // its own connection is judged by the client's log alone.
        if (!corta)
            for (const auto& e : ts.errors()) ADD_FAILURE() << e << "\n" << panel.texto();
    }
}

// Rows a failure left unconfirmed are summed per module and named at the
// end of the session, which still ends normally; the runner reads them.
TEST_F(WorkerTest, RowsLeftUnconfirmedByAFailureAreNamedAtTheEnd) {
    engine::registraGuardadoGenerico(
        [](engine::TexpSQL& eng, int, const std::string& tabla, memtable::MemTable& datos, int) {
            // The save claims that all rows but one were left unconfirmed, and still returns 0, so
            // the session goes on to the next table.
            eng.anotaPendientes(tabla, static_cast<int>(datos.recordCount()) - 1);
            return 0;
        });
    Panel panel;
    TestServer ts(Modo::Estricto);
    ts.onSession([](ScriptSession& s) {
        saludo(s);
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}, {6, "LINEAS_ARTICULOS"}}));
        for (int i = 0; i < 2; ++i) {
            s.expect("ENVIA");
            session::RecordSet filas;
            filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
            // The last value of f is 2 * i + 1: the first table gets 2 rows and the second 4. Less
            // one each, the save notes 1 and 3 pending rows, the totals checked below.
            for (int64_t f = 0; f <= 2 * i + 1; ++f) filas.filas.push_back({Value(f + 1)});
            s.sendRecordSet(filas);
        }
        s.expect("FIN");
    });
    OpcionesWorker op = opciones(ts.port());
    op.tLog = &panel;
    TClienteWorker w(std::move(op));
    w.espera();
    ts.waitSessions(1);
    for (const auto& e : ts.errors()) ADD_FAILURE() << e << "\n" << panel.texto();
    EXPECT_TRUE(w.finNormal());
    EXPECT_EQ(w.pendientesPorError(),
              (std::vector<std::pair<std::string, int>>{{"ARTICULOS", 1}, {"LINEAS_ARTICULOS", 3}}));
    const auto l = panel.lineas();
    const auto fin = std::find(l.begin(), l.end(), "* Terminado *");
    ASSERT_NE(fin, l.end()) << panel.texto();
    const auto resumen = std::find(l.begin(), l.end(), "<> Pendientes por error: ARTICULOS 1");
    // The summary must come before the closing line. If it were missing, `resumen` would be the
    // end of the list, which is not before `fin`, so this check covers that case too.
    EXPECT_LT(resumen, fin) << panel.texto();
    EXPECT_TRUE(panel.tiene("<> Pendientes por error: LINEAS_ARTICULOS 3")) << panel.texto();
}

// A free-field table ("LIBRES_...") that arrives with 10 columns or fewer
// carries no field of its own beyond the log's: it is confirmed with the
// list's mark and not saved. With more columns it goes to the save, which
// confirms it itself.
TEST_F(WorkerTest, SmallFreeFieldSetsAreConfirmedWithoutSaving) {
    struct Caso {
        int columnas;
        bool guardada;
    };
    // 10 and 11 are the two sides of the limit, and 1 is the smallest set possible: the order
    // column alone.
    for (const Caso c : {Caso{1, false}, Caso{10, false}, Caso{11, true}}) {
        std::vector<std::string> guardados;
        engine::registraGuardadoGenerico([&](engine::TexpSQL&, int id, const std::string& tabla,
                                             memtable::MemTable& datos, int) {
            guardados.push_back(std::to_string(id) + "|" + tabla + "|" +
                                std::to_string(datos.fieldCount()));
            return 0;
        });
        std::vector<std::string> confirmacion;
        sesion([&](ScriptSession& s) {
            saludo(s);
            s.send("LISTATB");
            s.sendRecordSet(listaTablas({{202, "LIBRES_ARTICULOS"}}));
            s.expect("ENVIA");
            session::RecordSet filas;
            filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
            // The order column counts as the first, so the loop adds C2 up to the wanted number.
            // The row below is filled in step with it, since each row needs one value per column.
            for (int i = 2; i <= c.columnas; ++i)
                filas.columnas.push_back({session::tipo::kTexto, 20, "C" + std::to_string(i)});
            filas.filas.push_back({Value(int64_t{5})});
            for (int i = 2; i <= c.columnas; ++i) filas.filas[0].push_back(Value(std::string("x")));
            s.sendRecordSet(filas);
            // A MAX is expected only for the small sets. The registered save returns without
            // confirming, so for 11 columns the next thing the server hears is FIN.
            if (!c.guardada) confirmacion = s.expect("MAX").lineas;
            s.expect("FIN");
        });
        EXPECT_EQ(guardados, c.guardada ? std::vector<std::string>{"202|LIBRES_ARTICULOS|11"}
                                        : std::vector<std::string>{})
            << c.columnas;
        if (!c.guardada) {
            // The mark is 812, the maximum in the table list, and not 5, the order number of the
            // row that came in.
            EXPECT_EQ(confirmacion,
                      (std::vector<std::string>{std::to_string(kSucursal), "202", "812"}))
                << c.columnas;
        }
    }
}

TEST_F(WorkerTest, AReceivedSetThatCannotBeReadEndsTheExchange) {
    Panel panel;
    TestServer ts(Modo::Estricto);
    ts.onSession([](ScriptSession& s) {
        saludo(s);
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}}));
        s.expect("ENVIA");
        // This command arrives where the client expects the block of a record set. sesion is not
        // used because the client leaves without finishing the exchange, and only its own log and
        // report are checked.
        s.send("no-es-un-bloque");
    });
    OpcionesWorker op = opciones(ts.port());
    op.tLog = &panel;
    const Resultado r = corre(std::move(op));
    ts.waitSessions(1);
    // Out of step with the server: reported locally, nothing more is sent.
    EXPECT_TRUE(panel.texto().find("Error MG: ") != std::string::npos) << panel.texto();
    EXPECT_TRUE(panel.tiene("* Terminado *"));
    EXPECT_EQ(r.mensajes.size(), 1u);
}

TEST_F(WorkerTest, ReceivedRowsGoToTheGenericSave) {
    std::vector<std::string> guardado;
    engine::registraGuardadoGenerico([&](engine::TexpSQL&, int id, const std::string& tabla,
                                         memtable::MemTable& datos, int suc) {
        // One line per call, with the table's number, its name, the rows received and the branch.
        // The single line expected at the end also shows that the empty second table did not reach
        // the save.
        guardado.push_back(std::to_string(id) + "|" + tabla + "|" +
                           std::to_string(datos.recordCount()) + "|" + std::to_string(suc));
        return 0;
    });
    sesion([](ScriptSession& s) {
        saludo(s);
        s.send("LISTATB");
        s.sendRecordSet(listaTablas({{5, "ARTICULOS"}, {6, "LINEAS_ARTICULOS"}}));
        s.expect("ENVIA");
        session::RecordSet filas;
        filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
        filas.filas = {{Value(int64_t{1})}, {Value(int64_t{2})}};
        s.sendRecordSet(filas);
        auto segunda = s.expect("ENVIA");
        s.sendRecordSet(session::RecordSet{});  // "<FF>": no rows, the mark is confirmed
        auto max = s.expect("MAX");
        // The second table is confirmed with its number, 6, and the mark from the list, for the
        // branch that is connected. The first table has no MAX because its save did not send one.
        if (max.lineas != std::vector<std::string>{"2", "6", "812"})
            throw refserver::ErrorGuion("MAX inesperado");
        s.expect("FIN");
    });
    EXPECT_EQ(guardado, (std::vector<std::string>{"5|ARTICULOS|2|2"}));
    EXPECT_TRUE(panel_.tiene("  No hay datos")) << panel_.texto();
}

// Stock rows (table 1004) reach the generic save through the stock family,
// written into EXP_EXISTENCIAS; a save that cannot go on ends the exchange
// before the next table of the list.
TEST_F(WorkerTest, ReceivedStockGoesToTheGenericSaveUnderItsOwnTable) {
    for (const int resultado : {-2, 0}) {
        SCOPED_TRACE(resultado);
        // The registries are emptied in each round because the save captures that round's
        // variables. That removes the stock family too, so it has to be registered again before
        // the session.
        engine::limpiaRegistros();
        documentos::registraExistencias();
        std::vector<std::string> guardado;
        engine::registraGuardadoGenerico([&](engine::TexpSQL&, int id, const std::string& tabla,
                                             memtable::MemTable& datos, int suc) {
            guardado.push_back(std::to_string(id) + "|" + tabla + "|" +
                               std::to_string(datos.recordCount()) + "|" + std::to_string(suc));
            return resultado;
        });
        sesion([&](ScriptSession& s) {
            saludo(s);
            s.send("LISTATB");
            s.sendRecordSet(listaTablas({{1004, "EXISTENCIAS"}, {5, "ARTICULOS"}}));
            s.expect("ENVIA");
            session::RecordSet filas;
            filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
            filas.filas = {{Value(int64_t{1})}, {Value(int64_t{2})}};
            s.sendRecordSet(filas);
            // With -2 the client must not ask for the second table, so the script ends here. With
            // 0 it goes on through the rest of the list.
            if (resultado == -2) return;
            s.expect("ENVIA");
            s.sendRecordSet(session::RecordSet{});
            s.expect("MAX");
            s.expect("FIN");
        });
        EXPECT_EQ(guardado, (std::vector<std::string>{"1004|EXP_EXISTENCIAS|2|2"}));
        // Both rounds write to the same log. -2 runs first, so at that point the line for the
        // second table cannot be left over from a good round; changing the order would break this
        // check.
        EXPECT_EQ(panel_.tiene("Recibiendo: ARTICULOS"), resultado == 0) << panel_.texto();
    }
    engine::limpiaRegistros();
}

// Names of plain tables come from the server: only tables of the
// replication catalogue are taken, under the catalogue's spelling, whatever
// letter case the server used. A relation that exists but is not replicated
// is neither read nor written.
TEST_F(WorkerTest, TableNamesFromTheServerAreTakenFromTheReplicationCatalogue) {
    std::vector<std::string> guardado, generadas;
    engine::registraGuardadoGenerico(
        [&](engine::TexpSQL&, int id, const std::string& tabla, memtable::MemTable& datos, int) {
            guardado.push_back(std::to_string(id) + "|" + tabla + "|" +
                               std::to_string(datos.recordCount()));
            return 0;
        });
    engine::GeneradorConsultas g;
    g.porValor = [&](engine::TexpSQL&, const std::string& tabla, const std::string&) {
        generadas.push_back(tabla);
        return std::string("select 1 uno from rdb$database");
    };
    engine::registraGeneradorConsultas(g);
    std::vector<std::vector<std::string>> pedidas;
    sesion([&](ScriptSession& s) {
        saludo(s);
        // This one is sent without waiting for an answer because the table is outside the
        // catalogue and gets none. The next request uses ask, and would read the wrong answer if
        // anything had been sent for the first.
        s.send("ENVIA", {"0", "exp_sync_tmax", session::codificaTexto("1")});
        s.ask("ENVIA", {"0", "articulos"});
        s.send("LISTATB");
        s.sendRecordSet(
            listaTablas({{1, "articulos"}, {77, "EXP_SYNC_TMAX"}, {3, " lineas_articulos "}}));
        pedidas.push_back(s.expect("ENVIA").lineas);
        session::RecordSet filas;
        filas.columnas = {{session::tipo::kEntero, 4, "VORLAT_ORDEN"}};
        filas.filas = {{Value(int64_t{1})}};
        s.sendRecordSet(filas);
        pedidas.push_back(s.expect("ENVIA").lineas);
        s.sendRecordSet(session::RecordSet{});
        s.expect("MAX");
        s.expect("FIN");
    });
    // The generator was called once. The table outside the catalogue was turned away before any
    // query was made for it.
    EXPECT_EQ(generadas, (std::vector<std::string>{"ARTICULOS"}));
    EXPECT_TRUE(panel_.tiene("No existe la tabla: [exp_sync_tmax]")) << panel_.texto();
    EXPECT_EQ(pedidas, (std::vector<std::vector<std::string>>{{"1", "ARTICULOS", "0"},
                                                              {"3", "LINEAS_ARTICULOS", "0"}}));
    EXPECT_EQ(guardado, (std::vector<std::string>{"1|ARTICULOS|1"}));
    EXPECT_TRUE(panel_.tiene("<> Tabla fuera del catálogo de replicación: [EXP_SYNC_TMAX]"))
        << panel_.texto();
}

TEST_F(WorkerTest, ABranchListSessionReplacesTheBranchesAndReportsTwice) {
    auto& e = empresa_->empresa();
    TestServer ts(Modo::Estricto);
    ts.onSession([](ScriptSession& s) {
        s.expectHandshake();
        s.accept();
        // A session of this type sends SYNCS where the others send HELLO, so it does not have to
        // name its branch, and there is no exchange of ESTATUS.
        s.expect("SYNCS");
        session::RecordSet rs;
        rs.columnas = {{session::tipo::kEntero, 4, "SUCURSAL_ID"},
                       {session::tipo::kTexto, 50, "NOMBRE"},
                       {session::tipo::kTexto, 1, "ESTATUS"},
                       {session::tipo::kFechaHora, 8, "FECHA_ALTA"},
                       {session::tipo::kTexto, 1, "TIPO"}};
        rs.filas = {
            {Value(int64_t{2}), Value(std::string(kNombreSucursal)), Value(std::string("A")),
             Value(Timestamp{Date::fromYmd(2024, 1, 2), Time{}}), Value(std::string("L"))},
            {Value(int64_t{3}), Value(std::string("Sucursal Norte")), Value(std::string("I")),
             Value(), Value(std::string("X"))}};
        s.sendRecordSet(rs);
        s.expect("FIN");
    });
    OpcionesWorker op = opciones(ts.port());
    // The type is the only option that differs from an ordinary session.
    op.TipoConn = 'S';
    const Resultado r = corre(std::move(op));
    EXPECT_TRUE(ts.waitSessions(1));
    for (const auto& err : ts.errors()) ADD_FAILURE() << err << "\n" << panel_.texto();
    // The end callback runs twice, both times without an error text, and just one of the calls
    // brings a table. A caller must therefore not take the first call for the end of everything.
    EXPECT_EQ(r.mensajes, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(r.tablas, 1);
    // Every row of the server, typed "N" whatever it said.
    EXPECT_EQ(e.filas("select sucursal_id, nombre, estatus, tipo from exp_sync_sucursales "
                      "order by sucursal_id"),
              (std::vector<std::string>{"2|Sucursal Centro|A|N", "3|Sucursal Norte|I|N"}));
    // The session has replaced the shared list of branches. The original type is given back to
    // branch 2 and the added branch is removed, so later tests find the list as it was.
    e.ejecuta("update exp_sync_sucursales set tipo = 'L' where sucursal_id = 2");
    e.ejecuta("delete from exp_sync_sucursales where sucursal_id = 3");
}

TEST_F(WorkerTest, TheConnectionIsTaggedWithTheBranchAndEngineCommandsAreDispatched) {
    std::string origen, linea;
    engine::registraComando(
        "ARTICULO", [&](engine::TexpSQL& e, int suc, std::vector<std::string>& prm) {
            // The handler runs on the engine's own connection, so it can read the session variable
            // set there. A query from the test's connection would see a different session and not
            // this value.
            engine::TQuery& q = e.creaQuery(true, "qOrigen");
            q.SQL("select rdb$get_context('USER_SESSION', 'exp_origen') from rdb$database");
            q.q().execute();
            origen = q.q().field(0).asString() + "/" + std::to_string(suc);
            linea = prm.empty() ? "" : prm[0];
        });
    sesion([](ScriptSession& s) {
        saludo(s);
        s.send("ARTICULO", {"clave-7"});
        // This name is known but has nothing registered for it, which is reported differently from
        // an unknown command. Both end the session without FIN.
        s.send("CLIENTE", {"x"});  // not available: the session ends without an answer
        try {
            s.expect("FIN");
            throw refserver::ErrorGuion("FIN after an unavailable command");
        } catch (const refserver::ErrorGuion& e) {
            if (std::string(e.what()).starts_with("FIN after")) throw;
        }
    });
    // The first 2 comes from the database session and the second from the argument given to the
    // handler, so both name the same branch.
    EXPECT_EQ(origen, "2/2");
    EXPECT_EQ(linea, "clave-7");
    EXPECT_TRUE(panel_.tiene("<> Comando no disponible en esta versión: CLIENTE"))
        << panel_.texto();
}

}  // namespace
}  // namespace vorlat::test
