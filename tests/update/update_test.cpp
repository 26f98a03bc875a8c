// The updater's core: the script, the progress rule, the version check, the
// signed release and the hand-over, against a real HTTP server on loopback.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "publicacion.h"
#include "update/down_script.h"
#include "update/progreso.h"
#include "update/relevo.h"

namespace vorlat::test {
namespace {

using update::ResultadoActualizacion;

// Down-script parsing -----------------------------------------------------------

struct CasoScript {
    std::string linea;
    // A dropped line gets no entry at all, so for rows with 0 the loop checks the count and reads
    // nothing else.
    int cmd;  // 0: dropped
    std::string texto;
    // Where the file goes on disk. Without a comma in the line it equals texto;
    // "remoto.bin,bin/local.bin" gives texto "remoto.bin" and local "bin/local.bin".
    std::string local;
};

// Each row goes alone through a fresh parser. The command match ignores case, the fourth character
// is skipped whatever it is, and a bare "dwn" still counts as a command with both texts empty.
TEST(DownScript, ParsesEachLineByItsFirstThreeCharacters) {
    const std::vector<CasoScript> casos = {
        {"DWN vorlat.exe", 1, "vorlat.exe", "vorlat.exe"},
        {"dwn remoto.bin,bin/local.bin", 1, "remoto.bin", "bin/local.bin"},
        {"Del viejo.dll", 2, "viejo.dll", "viejo.dll"},
        {"exe instala.bat", 3, "instala.bat", "instala.bat"},
        {"dwn|a,b,c", 1, "a", "b,c"},  // any separator; the first comma splits
        {"xyz algo", 0, "", ""},
        {"dw", 0, "", ""},
        {"", 0, "", ""},
        {"dwn", 1, "", ""},
        {"dwn nombre con espacios.txt", 1, "nombre con espacios.txt", "nombre con espacios.txt"},
    };
    for (const CasoScript& c : casos) {
        SCOPED_TRACE(c.linea);
        update::tDownScript s;
        // The row gets a CRLF ending while the expected texts have none, so a carriage return left
        // on the last field would fail the comparison.
        s.setTexto(c.linea + "\r\n");
        s.parse();
        if (c.cmd == 0) {
            EXPECT_EQ(s.count(), 0);
            continue;
        }
        // Fatal on purpose: the checks below read entry 0, which has to exist.
        ASSERT_EQ(s.count(), 1);
        EXPECT_EQ(s.getCMD(0), c.cmd);
        EXPECT_EQ(s.Strings(0), c.texto);
        EXPECT_EQ(s.getLocal(0), c.local);
    }
}

// Unknown lines take no index, so "del b" on the fourth line is entry 1. The script mixes LF and
// CRLF and ends without a line break, and all three known lines must still come out.
TEST(DownScript, KeepsTheOrderOfTheKnownLinesAndAnswersNothingPastTheEnd) {
    update::tDownScript s;
    s.setTexto("rem comentario\nDWN a\nbasura\ndel b\r\nexe c");
    s.parse();
    ASSERT_EQ(s.count(), 3);
    EXPECT_EQ(s.Strings(0), "a");
    EXPECT_EQ(s.Strings(1), "b");
    EXPECT_EQ(s.Strings(2), "c");
    // With three entries, index 3 is the first one past the end. Reading outside the range on
    // either side gives 0 or an empty string, the same 0 the table uses for a dropped line.
    EXPECT_EQ(s.getCMD(3), 0);
    EXPECT_EQ(s.getLocal(3), "");
    EXPECT_EQ(s.getCMD(-1), 0);
}

// Progress ---------------------------------------------------------------------------

TEST(Progreso, MovesInAbout25StepsAndNotAtAllBelow25Bytes) {
    struct Caso {
        std::int64_t tamano;
        int movimientos;
        std::int64_t primera;  // first position, -1 when none
    };
    // The expected first positions fit 2 * (size / 25 - 1): 1000 / 25 is 40, so 2 * 39 = 78, and
    // 100000 gives 2 * 3999 = 7998. At 25 bytes that is 0 and the bar does not move; at 50 bytes
    // the step is so small that it moves 49 times.
    const std::vector<Caso> casos = {
        {10, 0, -1}, {24, 0, -1}, {25, 0, -1}, {50, 49, 2}, {1000, 25, 78}, {100000, 25, 7998},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tamano);
        update::TProgreso p;
        p.inicia(c.tamano);
        EXPECT_EQ(p.fmax, c.tamano);
        int movimientos = 0;
        std::int64_t primera = -1;
        // The received count grows one byte at a time, so no step can be jumped over and the
        // number of moves is exact.
        for (std::int64_t r = 1; r <= c.tamano; ++r)
            if (const auto pos = p.avanza(r)) {
                // The increment comes after the comparison, so just the first move stores its
                // position while all of them are counted.
                if (movimientos++ == 0) primera = *pos;
            }
        EXPECT_EQ(movimientos, c.movimientos);
        EXPECT_EQ(primera, c.primera);
    }
}

// One object serves several downloads in a row. Starting 10 bytes sets fstep to 0 but leaves fnext
// at the 39 computed for 1000, and since 10 bytes never get that far the bar stays still.
TEST(Progreso, ASmallDownloadKeepsTheStepPointOfThePreviousOne) {
    update::TProgreso p;
    p.inicia(1000);
    EXPECT_EQ(p.fnext, 39);
    p.inicia(10);
    EXPECT_EQ(p.fstep, 0);
    EXPECT_EQ(p.fnext, 39);
    EXPECT_FALSE(p.avanza(10).has_value());
}

// HTTP bounds --------------------------------------------------------------------------

TEST(Http, EveryTransferIsBoundedInSpeedAndTimeAndItsFailureToldInSpanish) {
    ServidorHttp servidor;
    update::OpcionesHttp o;
    o.conexion = std::chrono::milliseconds(3000);
    o.lectura = std::chrono::seconds(1);
    // This floor lies between the two served rates: 2 bytes a second falls under it, while 400
    // passes it and has to be stopped by the total time instead.
    o.velocidadMinima = 100;
    // The message expected for the long transfer quotes this value as "3 segundos", so changing
    // one means changing the other.
    o.total = std::chrono::seconds(3);
    update::THttpCurl http(o);
    struct Caso {
        std::string nombre;
        std::string url;
        Falla falla;
        int ritmo;
        std::string mensaje;
    };
    const std::string base = servidor.base();
    // A port nobody listens on: bound, then closed.
    std::string cerrado;
    {
        // The inner block ends this server's life before the cases run while its address stays in
        // cerrado. Declared outside the block, it would still be listening when the last case
        // connects.
        ServidorHttp otro;
        cerrado = otro.base();
    }
    const std::vector<Caso> casos = {
        {"2 bytes a second", base + "lento", Falla::Lento, 2,
         "Error de comunicación: la descarga es demasiado lenta"},
        {"fast enough, but longer than the whole bound", base + "largo", Falla::Lento, 400,
         "Error de comunicación: la descarga tardó más de 3 segundos"},
        {"cut off", base + "cortado", Falla::Truncado, 0,
         "Error de comunicación: la conexión se cerró antes de recibir todo el archivo"},
        {"nobody listening", cerrado + "x", Falla::Ninguna, 0,
         "Error de comunicación: no se pudo conectar con el servidor de actualizaciones"},
    };
    // 60 bytes at 2 a second would need 30 seconds, so a client without the speed floor or the
    // total bound would also break the time check at the end of the loop.
    servidor.pon("lento", std::string(60, 'm'), Falla::Lento, 2);
    // 4000 bytes at 400 a second need 10 seconds, well past the total of 3.
    servidor.pon("largo", std::string(4000, 'm'), Falla::Lento, 400);
    servidor.pon("cortado", std::string(4000, 'm'), Falla::Truncado);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        std::string cuerpo;
        const auto inicio = std::chrono::steady_clock::now();
        const update::ResultadoHttp r = update::getTexto(http, c.url, 1 << 20, cuerpo);
        const auto duro = std::chrono::steady_clock::now() - inicio;
        EXPECT_EQ(r.estado, update::EstadoHttp::Error);
        EXPECT_EQ(r.mensaje, c.mensaje);
        // Twice the total bound, which leaves room for a slow machine and still catches a transfer
        // that ignores its limits.
        EXPECT_LT(duro, std::chrono::seconds(6));
    }
}

// Shared fixture -------------------------------------------------------------------

class Vista final : public update::IVistaActualizacion {
  public:
    // The view records what it is told instead of drawing it, so the tests can compare names, bar
    // positions and notices in the order they came.
    void descargando(const std::string& t) override { nombres.push_back(t); }
    void barra(std::int64_t m, std::int64_t p) override { posiciones.push_back({m, p}); }
    // The updater asks this to learn whether to go on; setting cancela makes the answer no from
    // the first question.
    bool sigue() override { return !cancela; }
    void aviso(const std::string& t) override { avisos.push_back(t); }
    // The prefix tells the two kinds of notice apart while both stay in one list, so their number
    // and order can be checked together.
    void avisoSimple(const std::string& t) override { avisos.push_back("simple: " + t); }
    std::vector<std::string> nombres, avisos;
    // Pairs of bar maximum and position, in the order barra receives them.
    std::vector<std::pair<std::int64_t, std::int64_t>> posiciones;
    bool cancela = false;
};

// Notes each requested start and starts nothing, so the helper and the client named by the tests
// do not have to be real programs.
class Lanzador final : public update::ILanzador {
  public:
    bool inicia(const fs::path& p, const std::vector<std::string>& a) override {
        llamadas.push_back({p, a});
        return resultado;
    }
    std::vector<std::pair<fs::path, std::vector<std::string>>> llamadas;
    // Set to false to imitate a program that cannot start. The attempt is still recorded, so a
    // test that expects no calls afterwards has to clear llamadas itself.
    bool resultado = true;
};

class Actualizacion : public ::testing::Test {
  protected:
    // The order matters: the keys need the root folder, the installation needs the public key, and
    // the snapshot comes last so that it includes the helper. A file added after the snapshot
    // would look like a change made by the updater.
    void SetUp() override {
        raiz_ = carpetaNueva("vorlat-update");
        llaves_ = std::make_unique<Llaves>(raiz_);
        inst_ = raiz_ / "instalacion";
        instala(inst_, llaves_->publica);
        // Its presence is what counts. Lanzador does not execute it, and one test deletes it to
        // see the updater stop.
        escribeArchivo(inst_ / "relevo", "#!/bin/sh\n");
        antes_ = contenido(inst_);
    }
    void TearDown() override { fs::remove_all(raiz_); }

    // Builds a new updater for each call, so one run or query leaves nothing in the object for the
    // next. The view, the server and the folder are shared, which is why tests clear the notices
    // between runs.
    update::TActualizador actualizador() {
        return update::TActualizador(http_, servidor_.base(), inst_, vista_);
    }
    ResultadoActualizacion ejecuta(const std::string& v = "4.6.2.0") {
        // The extra argument must reach the helper after the updater's own "--carpeta" pair; the
        // test of a good release checks that order.
        return actualizador().ejecuta(v, lanzador_, {"--sin-reinicio"});
    }
    // The run failed and left the installation as it was.
    void sinCambios() { sinCambios(antes_); }
    // Compares path by path and content by content, then looks for the marker and the staging
    // folder by name. It also requires that nothing was launched, so a test where a start was
    // attempted must empty llamadas before calling it.
    void sinCambios(const std::map<std::string, std::string>& antes) {
        EXPECT_EQ(contenido(inst_), antes);
        EXPECT_FALSE(fs::exists(inst_ / "vorlat-cliente.upd"));
        EXPECT_FALSE(fs::exists(inst_ / ".actualizacion"));
        EXPECT_TRUE(lanzador_.llamadas.empty());
    }

    ServidorHttp servidor_;
    // The short connect and read limits keep the stalled cases to about a second each instead of
    // holding up the whole suite.
    update::THttpCurl http_{
        update::OpcionesHttp{std::chrono::milliseconds(3000), std::chrono::seconds(1)}};
    Vista vista_;
    Lanzador lanzador_;
    fs::path raiz_, inst_;
    // A pointer because the keys are made in SetUp, once raiz_ names an existing folder.
    std::unique_ptr<Llaves> llaves_;
    // Relative path to content, as the installation was before the run. Tests that alter the
    // installation first take it again, or pass their own copy to sinCambios.
    std::map<std::string, std::string> antes_;
};

// Version check and text fetches -------------------------------------------------

TEST_F(Actualizacion, VersionCheckGivesErrorForEveryFaultAndLongBodies) {
    struct Caso {
        std::string cuerpo;
        Falla falla;
        std::string esperado;
    };
    // Digits and dots alone are not enough. The text must have exactly four non-empty parts and at
    // most 10 characters once the line ending is removed, because it later becomes a folder name
    // in the release's address.
    const std::vector<Caso> casos = {
        {"4.6.2.0", Falla::Ninguna, "4.6.2.0"},
        {"4.6.2.0\r\n", Falla::Ninguna, "4.6.2.0"},
        {"4.6.20.100", Falla::Ninguna, "4.6.20.100"},  // 10 characters
        {"4.6.20.1000", Falla::Ninguna, "error"},      // 11 characters
        {std::string(5000, '9'), Falla::Ninguna, "error"},
        {"", Falla::Ninguna, "error"},
        {"4.6/../x", Falla::Ninguna, "error"},  // names a folder: digits and dots only
        {"4.6.2.0", Falla::Error500, "error"},
        {"4.6.2.0", Falla::Truncado, "error"},
        {"4.6.2.0", Falla::Detenido, "error"},
        // Versions have four numeric parts.
        {"4.6.1.0.0", Falla::Ninguna, "error"},
        {"4.6.2", Falla::Ninguna, "error"},
        {"4..6.2", Falla::Ninguna, "error"},
        {"4.6.2.0.", Falla::Ninguna, "error"},
    };
    for (const Caso& c : casos) {
        // Cut to 20 characters so the 5000-digit body does not flood a failure report.
        SCOPED_TRACE(c.cuerpo.substr(0, 20) + " / " + std::to_string(static_cast<int>(c.falla)));
        servidor_.pon("version46", c.cuerpo, c.falla);
        EXPECT_EQ(actualizador().consultaVersion(), c.esperado);
    }
    // A version resource that does not exist gives the same "error" as a bad body or a server
    // fault, so callers have a single value to test.
    servidor_.quita("version46");
    EXPECT_EQ(actualizador().consultaVersion(), "error");
    EXPECT_TRUE(vista_.avisos.empty());  // the check itself shows nothing
}

// Both failures return "error" and differ in the notice: a missing text is named by its path,
// while another fault shows what the server answered. The successful fetch adds no notice, hence
// exactly two.
TEST_F(Actualizacion, TextFetchNamesWhatWasNotFoundAndShowsOtherErrors) {
    servidor_.pon("4.6.2.0/cte_log20", "Cambios", Falla::Ninguna);
    EXPECT_EQ(actualizador().traeTexto("4.6.2.0/cte_log20"), "Cambios");
    EXPECT_EQ(actualizador().traeTexto("4.6.3.0/cte_log20"), "error");
    // The body stays good and just the status changes, so the text that came with an error reply
    // must not be returned.
    servidor_.pon("4.6.2.0/cte_log20", "Cambios", Falla::Error500);
    EXPECT_EQ(actualizador().traeTexto("4.6.2.0/cte_log20"), "error");
    ASSERT_EQ(vista_.avisos.size(), 2u);
    EXPECT_EQ(vista_.avisos[0], " No se encontró: 4.6.3.0/cte_log20");
    EXPECT_NE(vista_.avisos[1].find("500"), std::string::npos);
}

// The run: a good release ----------------------------------------------------------

TEST_F(Actualizacion, AGoodReleaseIsStagedAndHandedOverWithoutTouchingTheProgramsFiles) {
    const Version v = versionNormal();
    publica(servidor_, v, llaves_->privada);
    ASSERT_EQ(ejecuta(), ResultadoActualizacion::Entregada)
        << ::testing::PrintToString(vista_.avisos);
    EXPECT_TRUE(vista_.avisos.empty());
    // Nothing of the installation changed yet: only the marker and the staging.
    std::map<std::string, std::string> ahora = contenido(inst_);
    // erase returns how many entries it removed, so this line proves that the marker exists and
    // takes it out of the later comparison.
    EXPECT_EQ(ahora.erase("vorlat-cliente.upd"), 1u);
    // Staged files lie under their local path, not their remote name: "a.so" on the server becomes
    // "lib/a.so" here.
    EXPECT_EQ(ahora.at(".actualizacion/nuevos/lib/a.so"), "biblioteca nueva");
    EXPECT_EQ(ahora.at(".actualizacion/nuevos/vorlat-cliente"), v.archivos.at("vorlat-cliente"));
    // With everything under the staging folder removed, what remains must equal the first
    // snapshot, so the old program and the file due for deletion are still there.
    std::erase_if(ahora, [](const auto& e) { return e.first.rfind(".actualizacion/", 0) == 0; });
    EXPECT_EQ(ahora, antes_);
    ASSERT_EQ(lanzador_.llamadas.size(), 1u);
    EXPECT_EQ(lanzador_.llamadas[0].first, inst_ / "relevo");
    EXPECT_EQ(lanzador_.llamadas[0].second,
              (std::vector<std::string>{"--carpeta", inst_.string(), "--sin-reinicio"}));
    // The user sees remote names, so "a.so" appears without its local folder, in script order.
    EXPECT_EQ(vista_.nombres,
              (std::vector<std::string>{"Descargando: vorlat-cliente", "Descargando: a.so",
                                        "Descargando: leeme.txt"}));
    // The 3015-byte program moved the bar; the smaller files did not.
    ASSERT_FALSE(vista_.posiciones.empty());
    // The first report gives the full size with position 0, which sets the bar's range before any
    // byte counts.
    EXPECT_EQ(vista_.posiciones.front(), (std::pair<std::int64_t, std::int64_t>{3015, 0}));
}

TEST_F(Actualizacion, ExeLinesNeverRunAndAreNotPartOfTheHandOver) {
    Version v = versionNormal();
    // Added before publishing, so the line is covered by the signature. Even a properly signed
    // "exe" must not lead to a start.
    v.script += "exe rm -rf /\r\n";
    publica(servidor_, v, llaves_->privada);
    ASSERT_EQ(ejecuta(), ResultadoActualizacion::Entregada);
    ASSERT_EQ(lanzador_.llamadas.size(), 1u);
    EXPECT_EQ(lanzador_.llamadas[0].first, inst_ / "relevo");
    // The plan is what the helper later works from, so the command must not appear there either.
    EXPECT_EQ(leeArchivo(inst_ / ".actualizacion/plan").find("rm"), std::string::npos);
}

// The run: every tampering leaves the installation as it was --------------------

struct CasoFalla {
    std::string nombre;
    // Runs after a good release has been published. It can replace single resources on the server,
    // publish again with a changed Version, or alter the installation.
    std::function<void(ServidorHttp&, Version&, Llaves&, const fs::path& inst)> prepara;
    std::string aviso;  // part of the one box shown
};

TEST_F(Actualizacion, EveryFaultOrTamperingLeavesTheInstallationUnchanged) {
    // Shared because a case captures it by copy and std::function needs a callable that can be
    // copied; a unique_ptr capture would not compile.
    const auto otraLlave = std::make_shared<Llaves>(raiz_, "otra");
    const std::vector<CasoFalla> casos = {
        {"one byte changed in a file",
         [](ServidorHttp& s, Version&, Llaves&, const fs::path&) {
             // Same length as the signed content, so the size matches and just the hash can tell
             // them apart.
             s.pon("4.6.2.0/a.so", "biblioteca nuevA");
         },
         "verificación de autenticidad y se eliminó: a.so"},
        {"file missing from the manifest",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             // The signed script names a file the signed manifest lacks.
             v.script += "dwn extra.bin\r\n";
             publica(s, v, k.privada);
             // Served on purpose: without it the run could fail as "not found" and the manifest
             // rule would go untested.
             s.pon("4.6.2.0/extra.bin", "sin firmar");
         },
         "no está en el manifiesto firmado: extra.bin"},
        {"signed with another key",
         [otraLlave](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             // The whole release is consistent in itself, but the installation still holds the
             // public half of the first key.
             publica(s, v, otraLlave->privada);
         },
         "verificación de autenticidad y se eliminó: manifiesto"},
        {"altered script",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             s.pon("4.6.2.0/script", v.script + "del VorlatCliente.ini\r\n");
         },
         "verificación de autenticidad y se eliminó: script"},
        {"manifest altered after signing",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             std::string m = publica(s, v, k.privada);
             // The replacement is also 7 characters long, so the manifest keeps its size and form
             // and differs in one digit from what was signed.
             m.replace(m.find("4.6.2.0"), 7, "4.6.2.1");
             s.pon("4.6.2.0/manifiesto", m);
         },
         "verificación de autenticidad y se eliminó: manifiesto"},
        {"the signed manifest of another version",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             Version vieja = v;
             vieja.version = "4.6.1.5";
             const std::string m = publica(s, vieja, k.privada);
             s.pon("4.6.2.0/manifiesto", m);
             // Manifest and signature match and come from the right key, so the version written
             // inside the manifest is the one thing that gives it away. Without that check an
             // older signed release could be served as a new one.
             s.pon("4.6.2.0/manifiesto.firma", update::firma(m, k.privada));
         },
         "El manifiesto es de la versión 4.6.1.5, no de la 4.6.2.0"},
        {"no signature published",
         [](ServidorHttp& s, Version&, Llaves&, const fs::path&) {
             s.quita("4.6.2.0/manifiesto.firma");
         },
         " No se encontró: 4.6.2.0/manifiesto.firma"},
        {"no public key installed",
         [](ServidorHttp&, Version&, Llaves&, const fs::path& inst) {
             fs::remove(inst / "vorlat-actualizacion.pub");
         },
         "No se encontró la llave pública de actualización"},
        {"a local path going up",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             // The first line is acceptable and the second is not; one bad path must reject the
             // whole script, not just its own line.
             v.script = "dwn leeme.txt\r\ndwn a.so,lib/../../fuera.so\r\n";
             publica(s, v, k.privada);
         },
         "se rechazó por la ruta: lib/../../fuera.so"},
        {"an absolute local path",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             v.script = "dwn a.so,/tmp/fuera.so\r\n";
             publica(s, v, k.privada);
         },
         "se rechazó por la ruta: /tmp/fuera.so"},
        {"a drive letter",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             v.script = "dwn a.so,C:\\Windows\\a.so\r\n";
             publica(s, v, k.privada);
         },
         "se rechazó por la ruta: C:\\Windows\\a.so"},
        {"a delete going up",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             // Deletes follow the same path rule as downloads, and backslashes count as separators
             // on this platform too.
             v.script = "dwn leeme.txt\r\ndel ..\\otro\\VorlatCliente.ini\r\n";
             publica(s, v, k.privada);
         },
         "se rechazó por la ruta: ..\\otro\\VorlatCliente.ini"},
        {"a path into the staging folder",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             // The leading "./" must not hide the staging folder, where a download could overwrite
             // the plan itself.
             v.script = "dwn leeme.txt,./.actualizacion/plan\r\n";
             publica(s, v, k.privada);
         },
         "se rechazó por la ruta: ./.actualizacion/plan"},
        {"the same file twice",
         [](ServidorHttp& s, Version& v, Llaves& k, const fs::path&) {
             // The remote names differ and the clash is in the local ones, so the duplicate check
             // has to look at the target path.
             v.script = "dwn leeme.txt\r\ndwn a.so,leeme.txt\r\n";
             publica(s, v, k.privada);
         },
         "nombra dos veces: leeme.txt"},
        {"a file longer than signed, without a length",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             // With no announced length the excess shows up while the body arrives, so the signed
             // size has to limit what is accepted.
             s.pon("4.6.2.0/a.so", v.archivos["a.so"] + std::string(100000, 'z'),
                   Falla::SinLongitud);
         },
         "verificación de autenticidad y se eliminó: a.so"},
        {"a file announcing more than signed",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             // Here the length is announced honestly and is 3 bytes more than signed.
             s.pon("4.6.2.0/a.so", v.archivos["a.so"] + "mas");
         },
         "verificación de autenticidad y se eliminó: a.so"},
        {"a wrong length",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             s.pon("4.6.2.0/a.so", v.archivos["a.so"], Falla::LongitudCorta);
         },
         "verificación de autenticidad y se eliminó: a.so"},
        {"a truncated body",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             // A body cut short is reported as a communication error and not as a failed
             // authenticity check, since the connection is at fault.
             s.pon("4.6.2.0/vorlat-cliente", v.archivos["vorlat-cliente"], Falla::Truncado);
         },
         "Error de comunicación"},
        {"a stalled body",
         [](ServidorHttp& s, Version& v, Llaves&, const fs::path&) {
             s.pon("4.6.2.0/vorlat-cliente", v.archivos["vorlat-cliente"], Falla::Detenido);
         },
         "Error de comunicación"},
        {"a server error",
         [](ServidorHttp& s, Version&, Llaves&, const fs::path&) {
             s.pon("4.6.2.0/leeme.txt", "nuevo", Falla::Error500);
         },
         "respondió HTTP 500"},
        {"a file not found",
         [](ServidorHttp& s, Version&, Llaves&, const fs::path&) { s.quita("4.6.2.0/leeme.txt"); },
         " No se encontró: leeme.txt"},
    };
    for (const CasoFalla& c : casos) {
        SCOPED_TRACE(c.nombre);
        Version v = versionNormal();
        // Publishing again before each case puts back the resources the previous one altered or
        // removed; prepara must come after it or its change would be lost.
        publica(servidor_, v, llaves_->privada);
        c.prepara(servidor_, v, *llaves_, inst_);
        // Taken after prepara because a case may remove the public key, and that loss must not be
        // blamed on the run.
        const auto antes = contenido(inst_);
        vista_.avisos.clear();
        EXPECT_EQ(ejecuta(), ResultadoActualizacion::Fallida);
        // Exactly one box: a failure must not pile up a second notice on top of the first.
        ASSERT_EQ(vista_.avisos.size(), 1u) << ::testing::PrintToString(vista_.avisos);
        EXPECT_NE(vista_.avisos[0].find(c.aviso), std::string::npos) << vista_.avisos[0];
        sinCambios(antes);
        // The next case starts from the same installation.
        fs::copy_file(llaves_->publica, inst_ / "vorlat-actualizacion.pub",
                      fs::copy_options::overwrite_existing);
    }
}

TEST_F(Actualizacion, WithoutTheHelperNothingChangesAndTheUserIsTold) {
    publica(servidor_, versionNormal(), llaves_->privada);
    fs::remove(inst_ / "relevo");
    // The snapshot is taken again because the helper was just removed; the one from SetUp would
    // report it as a difference.
    antes_ = contenido(inst_);
    EXPECT_EQ(ejecuta(), ResultadoActualizacion::SinRelevo);
    EXPECT_EQ(vista_.avisos,
              (std::vector<std::string>{
                  "No fue posible reiniciar el sistema, pruebe actualizandolo de nuevo."}));
    sinCambios();
}

TEST_F(Actualizacion, AHelperThatCannotStartIsNamedAndNoMarkerStays) {
    publica(servidor_, versionNormal(), llaves_->privada);
    lanzador_.resultado = false;
    EXPECT_EQ(ejecuta(), ResultadoActualizacion::Fallida);
    EXPECT_EQ(vista_.avisos,
              (std::vector<std::string>{"simple: Unable to run " + (inst_ / "relevo").string()}));
    // The failed start was recorded, and sinCambios requires an empty list. What it verifies here
    // is that the marker and the staging were cleaned up after the attempt.
    lanzador_.llamadas.clear();
    sinCambios();
}

TEST_F(Actualizacion, CancellingDuringADownloadStopsWithoutABox) {
    publica(servidor_, versionNormal(), llaves_->privada);
    // Cancelling is the user's own choice, so the run ends as failed but shows no notice.
    vista_.cancela = true;
    EXPECT_EQ(ejecuta(), ResultadoActualizacion::Fallida);
    EXPECT_TRUE(vista_.avisos.empty());
    sinCambios();
}

TEST_F(Actualizacion, ALinkInsideTheProgramFolderNeverLeadsOutOfIt) {
    // "lib" leads to a folder outside the installation.
    const fs::path fuera = raiz_ / "fuera";
    // The three script lines cover the ways a link could do harm outside: creating a file,
    // deleting one and overwriting one.
    escribeArchivo(fuera / "victima.txt", "victima");
    escribeArchivo(fuera / "sobre.txt", "sobre");
    fs::remove_all(inst_ / "lib");
    // "lib/nuevo.txt" is acceptable as text, so the refusal has to come from looking at the folder
    // on disk and finding that "lib" is a link.
    fs::create_directory_symlink(fuera, inst_ / "lib");
    Version v;
    v.version = "4.6.2.0";
    v.script =
        "dwn nuevo.txt,lib/nuevo.txt\r\ndel lib/victima.txt\r\ndwn datos.cfg,lib/sobre.txt\r\n";
    v.archivos["nuevo.txt"] = "nuevo";
    v.archivos["datos.cfg"] = "encima";
    publica(servidor_, v, llaves_->privada);
    const auto antes = contenido(inst_);
    const auto fueraAntes = contenido(fuera);
    EXPECT_EQ(ejecuta(), ResultadoActualizacion::Fallida);
    ASSERT_EQ(vista_.avisos.size(), 1u) << ::testing::PrintToString(vista_.avisos);
    EXPECT_NE(vista_.avisos[0].find("se rechazó por la ruta: lib/nuevo.txt"), std::string::npos)
        << vista_.avisos[0];
    EXPECT_NE(vista_.avisos[0].find("enlace: lib"), std::string::npos) << vista_.avisos[0];
    sinCambios(antes);
    EXPECT_EQ(contenido(fuera), fueraAntes);
}

TEST_F(Actualizacion, RefusedNamesAreQuotedWithTheirControlCharactersEscaped) {
    Version v = versionNormal();
    // The hex escape ends at "[", so the name holds the single control byte 1B followed by "[2Jb".
    // The notice must show that byte as the four characters \x1B.
    v.script = "dwn leeme.txt,a\x1b[2Jb\r\n";
    publica(servidor_, v, llaves_->privada);
    EXPECT_EQ(ejecuta(), ResultadoActualizacion::Fallida);
    EXPECT_EQ(vista_.avisos,
              std::vector<std::string>{"El script de actualización se rechazó por la ruta: "
                                       "a\\x1B[2Jb"});
    sinCambios();
}

TEST_F(Actualizacion, TheWholeRunIsBoundedSoSessionsAreNeverHeldLonger) {
    Version v = versionNormal();
    // Changed before publishing so that the manifest matches the 4000 bytes and the time limit is
    // the one thing that can fail.
    v.archivos["a.so"] = std::string(4000, 'b');
    publica(servidor_, v, llaves_->privada);
    // Each transfer is fast enough, but together they take too long.
    servidor_.pon("4.6.2.0/a.so", v.archivos["a.so"], Falla::Lento, 400);
    // A client of its own with generous limits: 400 bytes a second is above its floor of 100, and
    // the 10 seconds this file needs fit in 30. No single transfer limit can trip before the limit
    // on the run.
    update::THttpCurl http(update::OpcionesHttp{std::chrono::milliseconds(3000),
                                                std::chrono::seconds(1), 100,
                                                std::chrono::seconds(30)});
    update::TActualizador act(http, servidor_.base(), inst_, vista_);
    // Must be set before ejecuta. It covers the whole run, and the notice quotes it as "2
    // segundos".
    act.limites().total = std::chrono::seconds(2);
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(act.ejecuta("4.6.2.0", lanzador_, {}), ResultadoActualizacion::Fallida);
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
    EXPECT_EQ(vista_.avisos,
              std::vector<std::string>{"La actualización tardó más de 2 segundos y se canceló"});
    sinCambios();
}

// Safe local paths ---------------------------------------------------------------------

TEST(RutaSegura, KeepsPathsInsideTheProgramsFolder) {
    // Accepted paths come back with forward slashes and without "./", doubled or trailing
    // separators. Any ".." is refused, even in "lib/../a", which would stay inside, and so is any
    // colon. The staging name is reserved at the top level but allowed deeper down.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
        {"a.txt", "a.txt"},
        {"lib\\a.so", "lib/a.so"},
        {"./lib//a.so", "lib/a.so"},
        {"lib/", "lib"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"lib/../a", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\servidor\\x", std::nullopt},
        {"C:x", std::nullopt},
        {"a.txt:flujo", std::nullopt},
        {std::string("a\nb"), std::nullopt},
        {".actualizacion/plan", std::nullopt},
        {"sub/.actualizacion", "sub/.actualizacion"},
    };
    for (const auto& [ruta, esperado] : casos) {
        SCOPED_TRACE(ruta);
        EXPECT_EQ(update::rutaRelativaSegura(ruta), esperado);
    }
}

// The hand-over ------------------------------------------------------------------------

class Relevo : public Actualizacion {
  protected:
    void prepara(const Version& v = versionNormal()) {
        publica(servidor_, v, llaves_->privada);
        // ASSERT in a helper returns from the helper alone, so after a failure here the test body
        // keeps running and may report further errors.
        ASSERT_EQ(ejecuta(), ResultadoActualizacion::Entregada)
            << ::testing::PrintToString(vista_.avisos);
        // Drops the recorded start of the helper, so the tests count just the starts made by the
        // hand-over.
        lanzador_.llamadas.clear();
    }
    // antes is called with the index of a step and may throw to cut the hand-over there. espera
    // limits the wait for a running client, and a test that holds the lock shortens it.
    update::ResultadoRelevo relevo(std::function<void(std::size_t)> antes = {},
                                   std::chrono::milliseconds espera = std::chrono::seconds(5)) {
        update::OpcionesRelevo o;
        o.carpeta = inst_;
        o.espera = espera;
        o.argumentos = {"--sin-ventana"};
        o.antesDePaso = std::move(antes);
        return update::ejecutaRelevo(o, lanzador_,
                                     [&](const std::string& l) { log_.push_back(l); });
    }
    // Derived from antes_, with one file replaced in each of two places, one added and one
    // deleted. A test that changes the installation must renew antes_ first.
    std::map<std::string, std::string> esperado() {
        auto m = antes_;
        m["vorlat-cliente"] = versionNormal().archivos["vorlat-cliente"];
        m["lib/a.so"] = "biblioteca nueva";
        m["leeme.txt"] = "nuevo";
        m.erase("viejo.txt");
        return m;
    }
    // Keeps growing over several calls in one test; tests that read its first or last line clear
    // it between rounds.
    std::vector<std::string> log_;
};

TEST_F(Relevo, MovesTheStagedFilesIntoPlaceAndStartsTheClient) {
    prepara();
    EXPECT_EQ(relevo(), update::ResultadoRelevo::Aplicada);
    // Equal to the expected files and nothing more, so the marker and the staging must be gone as
    // well.
    EXPECT_EQ(contenido(inst_), esperado());
    // A replaced program keeps its execute bits; a new text file gets none.
    const auto ejecutable = [&](const char* f) {
        return (fs::status(inst_ / f).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(ejecutable("vorlat-cliente"));
    EXPECT_FALSE(ejecutable("leeme.txt"));
    ASSERT_EQ(lanzador_.llamadas.size(), 1u);
    EXPECT_EQ(lanzador_.llamadas[0].first, inst_ / "vorlat-cliente");
    EXPECT_EQ(lanzador_.llamadas[0].second, std::vector<std::string>{"--sin-ventana"});
    // Nothing pending afterwards.
    EXPECT_EQ(relevo(), update::ResultadoRelevo::SinPendiente);
}

TEST_F(Relevo, AFailureInTheMiddleOfTheMoveRestoresEveryFile) {
    // "lib2" is a file of the installation, so the release's "lib2/b.so"
    // cannot be put in place after the first files were moved.
    escribeArchivo(inst_ / "lib2", "un archivo, no una carpeta");
    Version v = versionNormal();
    // Appended last, so the steps of the normal release are already in place when this one fails
    // and there is something to roll back.
    v.script += "dwn b.so,lib2/b.so\r\n";
    v.archivos["b.so"] = "otra";
    antes_ = contenido(inst_);
    prepara(v);
    EXPECT_EQ(relevo(), update::ResultadoRelevo::Fallida);
    EXPECT_EQ(contenido(inst_), antes_);
    EXPECT_FALSE(fs::exists(inst_ / "vorlat-cliente.upd"));
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back().rfind("<> Falló la actualización", 0), 0u) << log_.back();
    // The old client is started again.
    ASSERT_EQ(lanzador_.llamadas.size(), 1u);
    EXPECT_EQ(lanzador_.llamadas[0].first, inst_ / "vorlat-cliente");
}

TEST_F(Relevo, AHandOverCutOffMidwayIsUndoneAtTheNextStart) {
    // Both ways of recovering must work: the client at its start and the helper when it runs
    // again. The second round also relies on the first having restored the installation
    // completely.
    for (const bool porElCliente : {true, false}) {
        SCOPED_TRACE(porElCliente ? "client" : "relevo");
        prepara();
        // A power loss after two of the four steps: no rollback runs.
        EXPECT_THROW(relevo([](std::size_t i) {
                         // Throws an int because it does not derive from std::exception; a handler
                         // for ordinary errors, with its rollback, does not catch it and the files
                         // stay as a sudden stop would leave them.
                         if (i == 2) throw 0;
                     }),
                     int);
        EXPECT_NE(contenido(inst_), antes_);
        if (porElCliente) {
            EXPECT_EQ(update::recuperaRelevo(inst_),
                      "Se deshizo una actualización interrumpida; el programa quedó como estaba");
        } else {
            // The helper undoes the interrupted work and then reports nothing pending: the
            // half-applied release is not tried again.
            EXPECT_EQ(relevo(), update::ResultadoRelevo::SinPendiente);
            EXPECT_EQ(log_.front(),
                      "Se deshizo una actualización interrumpida; el programa quedó como estaba");
        }
        EXPECT_EQ(contenido(inst_), antes_);
        EXPECT_FALSE(fs::exists(inst_ / ".actualizacion"));
        log_.clear();
    }
}

TEST_F(Relevo, ARunningClientKeepsItsFilesAndTheReleaseIsDropped) {
    prepara();
    const int fd = ::open((inst_ / "VorlatCliente.ins").c_str(), O_RDONLY | O_CREAT, 0644);
    // flock belongs to the open file and not to the process, so this descriptor blocks another
    // open of the same file even inside the test program, just as a running client would.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // 300 ms instead of the usual 5 seconds, since the lock is not released during the wait.
    EXPECT_EQ(relevo({}, std::chrono::milliseconds(300)), update::ResultadoRelevo::Fallida);
    // The client start cannot discard it either while the lock is held.
    EXPECT_EQ(update::recuperaRelevo(inst_), "");
    ::close(fd);
    EXPECT_EQ(contenido(inst_), antes_);
    // The client is still running, so the failed hand-over must not start a second one.
    EXPECT_TRUE(lanzador_.llamadas.empty());
}

TEST_F(Relevo, AStagedFileChangedAfterTheCheckIsRefused) {
    prepara();
    escribeArchivo(inst_ / ".actualizacion/nuevos/lib/a.so", "biblioteca cambiada");
    EXPECT_EQ(relevo(), update::ResultadoRelevo::Fallida);
    EXPECT_EQ(contenido(inst_), antes_);
    EXPECT_NE(log_.back().find("no coincide: lib/a.so"), std::string::npos) << log_.back();
}

TEST_F(Relevo, ALinkPlantedAfterTheCheckNeverLeadsOutOfTheProgramFolder) {
    prepara();
    // Between the check and the hand-over "lib" became a link to a folder
    // outside, holding what the release replaces.
    const fs::path fuera = raiz_ / "fuera";
    // Moving the real folder out and linking to it keeps "lib/a.so" readable with its old content,
    // so a check that merely opens the path would notice nothing.
    fs::rename(inst_ / "lib", fuera);
    fs::create_directory_symlink(fuera, inst_ / "lib");
    const auto fueraAntes = contenido(fuera);
    EXPECT_EQ(relevo(), update::ResultadoRelevo::Fallida);
    EXPECT_EQ(contenido(fuera), fueraAntes);
    auto esperado = antes_;
    // The real file now lies outside and the snapshot does not follow the link, so it is expected
    // to be missing from the installation.
    esperado.erase("lib/a.so");
    EXPECT_EQ(contenido(inst_), esperado);
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("enlace: lib"), std::string::npos) << log_.back();
}

TEST_F(Relevo, StagingIsOwnerOnlyWhateverTheUmask) {
    // With a mask of 0 new folders would be open to everybody by default, so the narrow
    // permissions must be set by the updater itself. The old mask is restored because it applies
    // to the whole process.
    const mode_t previa = ::umask(0);
    prepara();
    ::umask(previa);
    for (const char* c : {".actualizacion", ".actualizacion/nuevos", ".actualizacion/nuevos/lib"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(fs::status(inst_ / c).permissions() &
                      (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    }
}

TEST_F(Relevo, StagedFilesAreCheckedAgainstTheSignedManifestAndTheirOwner) {
    struct Caso {
        std::string nombre;
        std::function<void(const fs::path& preparada)> altera;
        std::string log;
    };
    const std::vector<Caso> casos = {
        {"a staged file and the plan swapped together",
         [](const fs::path& p) {
             const std::string malo = "biblioteca de otro";
             escribeArchivo(p / "nuevos/lib/a.so", malo);
             update::PasoPlan paso;
             paso.ruta = "lib/a.so";
             paso.tamano = malo.size();
             paso.hash = update::sha256(malo);
             // File, size and hash now agree with the plan, so comparing against the plan alone
             // would accept them. The signed manifest has to be consulted again.
             escribeArchivo(p / "plan", update::textoPlan({paso}));
         },
         "no coincide: lib/a.so"},
        {"a staged folder others may write",
         [](const fs::path& p) {
             // The content is untouched. A folder others can write to is refused because a file
             // could be swapped after it was checked.
             fs::permissions(p / "nuevos/lib", fs::perms::all);
         },
         "Otro usuario puede modificar"},
        {"a staged file of another user",
         [](const fs::path& p) {
             // Changing a file's owner needs privileges, so the case takes a different form under
             // root; both forms must end in the same message.
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown((p / "nuevos/leeme.txt").c_str(), 65534, 65534), 0);
             } else {
                 // Without root the owner cannot change; a group-writable
                 // staging folder stands for it.
                 fs::permissions(p, fs::perms::group_write, fs::perm_options::add);
             }
         },
         "Otro usuario puede modificar"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case stages the release afresh, which works because a refused hand-over leaves the
        // installation as it was.
        prepara();
        c.altera(inst_ / ".actualizacion");
        log_.clear();
        EXPECT_EQ(relevo(), update::ResultadoRelevo::Fallida);
        EXPECT_EQ(contenido(inst_), antes_);
        ASSERT_FALSE(log_.empty());
        EXPECT_NE(log_.back().find(c.log), std::string::npos) << log_.back();
    }
}

TEST_F(Relevo, AKillAtAnyInstantLeavesEveryFileWholeAndAStartableProgram) {
    Version v = versionNormal();
    v.script += "dwn c.so,nueva/sub/c.so\r\n";
    v.archivos["c.so"] = "en carpeta nueva";
    // Each target with its old and its new content ("" when absent).
    const std::map<std::string, std::pair<std::string, std::string>> archivos = {
        {"vorlat-cliente", {"programa viejo", v.archivos["vorlat-cliente"]}},
        {"lib/a.so", {"biblioteca vieja", "biblioteca nueva"}},
        {"leeme.txt", {"", "nuevo"}},
        {"viejo.txt", {"se borra", ""}},
        {"nueva/sub/c.so", {"", "en carpeta nueva"}},
    };
    int cortes = 0;
    // Each round cuts one change later than the previous one, and the loop ends with the first run
    // that finishes uncut; 100 is just a ceiling. Cut 0 falls before the first change, and
    // recovery must report it as undone too.
    for (int corte = 0; corte < 100; ++corte) {
        SCOPED_TRACE(corte);
        prepara(v);
        int cambios = 0;
        bool cortado = false;
        update::OpcionesRelevo o;
        o.carpeta = inst_;
        o.reinicia = false;
        o.antesDeCambio = [&] {
            // The counter is compared before it grows, so the throw comes on call number corte,
            // counting from 0.
            if (cambios++ == corte) throw 0;
        };
        try {
            update::ejecutaRelevo(o, lanzador_, [](const std::string&) {});
        } catch (int) {
            cortado = true;
        }
        if (!cortado) break;
        ++cortes;
        // Killed here: every path names a whole old or new file, and there
        // is a program to start.
        const auto ahora = contenido(inst_);
        for (const auto& [ruta, versiones] : archivos) {
            SCOPED_TRACE(ruta);
            const auto it = ahora.find(ruta);
            // A missing file reads as "", the value the table uses for absent. "leeme.txt" may
            // therefore be missing or complete, but "lib/a.so" must exist in one of its two
            // versions.
            const std::string hay = it == ahora.end() ? "" : it->second;
            EXPECT_TRUE(hay == versiones.first || hay == versiones.second) << hay;
        }
        EXPECT_TRUE(ahora.count("vorlat-cliente"));
        // The next start undoes it, folders it made included.
        EXPECT_EQ(update::recuperaRelevo(inst_),
                  "Se deshizo una actualización interrumpida; el programa quedó como estaba");
        EXPECT_EQ(contenido(inst_), antes_);
        // Checked on disk by itself, so the folder has to be gone and not just the file inside it.
        EXPECT_FALSE(fs::exists(inst_ / "nueva"));
    }
    // Guards the test itself: if the hook were not called, the first run would finish uncut and
    // the loop would end without checking anything.
    EXPECT_GE(cortes, 5);
}

TEST_F(Relevo, ARolledBackHandOverRemovesTheFoldersItMade) {
    escribeArchivo(inst_ / "lib2", "un archivo, no una carpeta");
    Version v = versionNormal();
    // The order matters: the first added line creates "nueva/sub", and the second then fails
    // because "lib2" is a file. Reversed, the folders might not exist yet when the failure comes.
    v.script += "dwn c.so,nueva/sub/c.so\r\ndwn b.so,lib2/b.so\r\n";
    v.archivos["c.so"] = "en carpeta nueva";
    v.archivos["b.so"] = "otra";
    antes_ = contenido(inst_);
    prepara(v);
    EXPECT_EQ(relevo(), update::ResultadoRelevo::Fallida);
    EXPECT_EQ(contenido(inst_), antes_);
    EXPECT_FALSE(fs::exists(inst_ / "nueva"));
}

TEST_F(Relevo, TheClientStartDiscardsAReleaseWhoseHandOverNeverStarted) {
    prepara();
    // Nothing was moved, so there is nothing to undo. The staging is discarded under a different
    // message from that of an interrupted hand-over, and the second call finds nothing left to
    // report.
    EXPECT_EQ(update::recuperaRelevo(inst_),
              "Se descartó una actualización que no llegó a aplicarse");
    EXPECT_EQ(contenido(inst_), antes_);
    EXPECT_EQ(update::recuperaRelevo(inst_), "");
}

}  // namespace
}  // namespace vorlat::test
