// The real programs on an installed copy: the signing command publishes a
// release, `vorlat-cliente --actualizar` fetches, verifies and hands over,
// `relevo` puts the files in place and starts the new client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "publicacion.h"
#include "update/proceso.h"

namespace vorlat::test {
namespace {

// Runs a program and returns its exit status with its output.
int ejecuta(const std::string& linea, std::string* salida = nullptr) {
    // The line goes through the shell, so callers quote their paths and may put a umask in front.
    // The redirection brings error messages into the same text the tests search.
    std::string texto;
    FILE* p = ::popen((linea + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) texto += buf;
    // Reading to the end comes first: a program with much output would otherwise block on a full
    // pipe while this waits for it.
    const int estado = ::pclose(p);
    if (salida) *salida = texto;
    // -1 stands for a failed popen or a program ended by a signal; no exit status can take that
    // value.
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// Single quotes keep spaces and $ literal for the shell; the path itself must not contain a single
// quote.
std::string entreComillas(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The new client of the release: a script that leaves a trace when started.
const std::string kClienteNuevo = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/arrancado\"\n";

class Programas : public ::testing::Test {
  protected:
    void SetUp() override {
        raiz_ = carpetaNueva("vorlat-programas");
        // The maker's side, with the real signing command.
        const fs::path llaves = raiz_ / "llaves";
        fs::create_directories(llaves);
        std::string salida;
        ASSERT_EQ(
            ejecuta(std::string(VORLAT_FIRMAR) + " llaves " + entreComillas(llaves / "privada") +
                        " " + entreComillas(llaves / "publica"),
                    &salida),
            0)
            << salida;
        // The mask drops the file type bits, so this compares with exactly 0600.
        EXPECT_EQ(fs::status(llaves / "privada").permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write);
        privada_ = llaves / "privada";
        version_ = raiz_ / "publicado" / "4.6.2.0";
        // In "a.so,lib/a.so" the first name is the published file and the second its place in the
        // installation; without a comma both are the same.
        escribeArchivo(
            version_ / "script",
            "dwn vorlat-cliente\r\ndwn a.so,lib/a.so\r\ndwn leeme.txt\r\ndel viejo.txt\r\n");
        escribeArchivo(version_ / "vorlat-cliente", kClienteNuevo);
        escribeArchivo(version_ / "a.so", "biblioteca nueva");
        escribeArchivo(version_ / "leeme.txt", "nuevo");
        escribeArchivo(version_ / "cte_log20", "Notas");
        // Signing needs the files in their final state, and sirve() must come after it, because it
        // copies what the folder holds at that moment, manifest and signature included.
        ASSERT_EQ(ejecuta(std::string(VORLAT_FIRMAR) + " manifiesto " + entreComillas(version_) +
                              " --llave " + entreComillas(privada_),
                          &salida),
                  0)
            << salida;
        sirve();

        // The installed copy: the real client and relevo (linked), the key,
        // and the endpoint in the ini.
        inst_ = raiz_ / "instalacion";
        // leeme.txt is left out here on purpose of the script: with a.so present, leeme.txt absent
        // and viejo.txt to delete, one update replaces, adds and removes.
        escribeArchivo(inst_ / "lib/a.so", "biblioteca vieja");
        escribeArchivo(inst_ / "viejo.txt", "se borra");
        escribeArchivo(inst_ / "VorlatCliente.ini",
                       "[vorlat_cliente]\r\nurl_actualizacion=" + servidor_.base() + "\r\n");
        // Links spare a copy of the built programs. After an update the client's entry must be a
        // regular file, which estado() tells from a link by the "-> " prefix.
        fs::create_symlink(VORLAT_CLIENTE, inst_ / "vorlat-cliente");
        fs::create_symlink(VORLAT_RELEVO, inst_ / "relevo");
        fs::copy_file(llaves / "publica", inst_ / "vorlat-actualizacion.pub");
        escribeArchivo(inst_ / "VorlatCliente.ins", "");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    // Every file of the version folder, as the endpoint serves it.
    void sirve() {
        // Not recursive: the version folder is flat, and subfolders exist only in the
        // installation.
        for (const auto& e : fs::directory_iterator(version_))
            servidor_.pon("4.6.2.0/" + e.path().filename().string(), leeArchivo(e.path()));
        servidor_.pon("version46", "4.6.2.0");
    }
    // The exit status tells the outcome: 0 when already up to date, 1 when the update was refused,
    // 2 when it was applied.
    int actualiza(std::string* salida) {
        return ejecuta(entreComillas(inst_ / "vorlat-cliente") + " --actualizar --carpeta " +
                           entreComillas(inst_),
                       salida);
    }
    // The files of the installation, links shown by their target.
    std::map<std::string, std::string> estado() {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::recursive_directory_iterator(inst_)) {
            const std::string r = fs::relative(e.path(), inst_).string();
            // Runs write their logs here, so counting them would make the state differ even when
            // no program file was touched.
            if (r.rfind("logs", 0) == 0) continue;
            // Links are tested first because is_regular_file() follows them and would read the
            // whole linked program.
            if (e.is_symlink())
                m[r] = "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                m[r] = leeArchivo(e.path());
        }
        return m;
    }

    ServidorHttp servidor_;
    fs::path raiz_, inst_, version_, privada_;
};

TEST_F(Programas, ASignedReleaseUpdatesTheInstalledCopyHeadless) {
    std::string salida;
    EXPECT_EQ(actualiza(&salida), 2) << salida;
    EXPECT_NE(salida.find("Actualizado a la versión 4.6.2.0"), std::string::npos) << salida;
    const auto e = estado();
    EXPECT_EQ(e.at("vorlat-cliente"), kClienteNuevo);
    EXPECT_EQ(e.at("lib/a.so"), "biblioteca nueva");
    EXPECT_EQ(e.at("leeme.txt"), "nuevo");
    EXPECT_EQ(e.count("viejo.txt"), 0u);
    EXPECT_EQ(e.count("vorlat-cliente.upd"), 0u);
    EXPECT_FALSE(fs::exists(inst_ / ".actualizacion"));
    // A new program is executable; the headless run starts no client.
    EXPECT_NE(fs::status(inst_ / "vorlat-cliente").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // Gives a client started by mistake time to leave its trace; checking at once could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(inst_ / "arrancado"));
    // Takes the first entry of the logs folder, which relies on the run leaving a single log file
    // there.
    EXPECT_NE(leeArchivo(inst_ / "logs" / fs::directory_iterator(inst_ / "logs")->path().filename())
                  .find("Actualización aplicada"),
              std::string::npos);
}

TEST_F(Programas, UpToDateTamperedOrInUseLeavesTheCopyAsItWas) {
    const auto antes = estado();
    std::string salida;
    servidor_.pon("version46", "4.6.1.0");
    EXPECT_EQ(actualiza(&salida), 0) << salida;
    EXPECT_NE(salida.find("El sistema está actualizado"), std::string::npos) << salida;

    servidor_.pon("version46", "4.6.2.0");
    // Only the last letter changes and the length stays at 16 bytes, so a comparison of sizes
    // cannot notice it; the hash has to.
    servidor_.pon("4.6.2.0/a.so", "biblioteca nuevA");
    EXPECT_EQ(actualiza(&salida), 1) << salida;
    EXPECT_NE(salida.find("verificación de autenticidad y se eliminó: a.so"), std::string::npos)
        << salida;
    EXPECT_EQ(estado(), antes);

    // Puts the genuine a.so back, leaving the lock as the only reason to refuse.
    sirve();
    // flock locks belong to the open file description, so one held here conflicts with the
    // client's own open of the same file, as a running client would. Closing the descriptor
    // releases it.
    const int fd = ::open((inst_ / "VorlatCliente.ins").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(actualiza(&salida), 1) << salida;
    EXPECT_NE(salida.find("está en ejecución"), std::string::npos) << salida;
    ::close(fd);
    EXPECT_EQ(estado(), antes);
}

TEST_F(Programas, RelevoStartsTheNewClientWithItsArguments) {
    // The window's path: stage in-process, then the real relevo, detached
    // from nothing here so the test can wait for it.
    struct Vista final : update::IVistaActualizacion {
        void aviso(const std::string& t) override { avisos.push_back(t); }
        void avisoSimple(const std::string& t) override { avisos.push_back(t); }
        std::vector<std::string> avisos;
    } vista;
    update::THttpCurl http;
    update::TActualizador act(http, servidor_.base(), inst_, vista);
    update::TLanzadorEspera relevo;
    // What follows "--" is meant for the new client and not for relevo, which is why the trace
    // below holds "--sin-ventana" alone.
    ASSERT_EQ(act.ejecuta("4.6.2.0", relevo, {"--", "--sin-ventana"}),
              update::ResultadoActualizacion::Entregada)
        << ::testing::PrintToString(vista.avisos);
    EXPECT_EQ(relevo.codigo, 0);
    // relevo's exit does not mean the client it started has already run, so its trace is awaited
    // for up to 100 x 50 ms, 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(inst_ / "arrancado"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(leeArchivo(inst_ / "arrancado"), "--sin-ventana\n");
    EXPECT_EQ(leeArchivo(inst_ / "lib/a.so"), "biblioteca nueva");
}

TEST_F(Programas, TheSigningCommandKeepsKeysAndRefusesWhatTheClientWouldRefuse) {
    std::string salida;
    const std::string antes = leeArchivo(privada_);
    // The private key's path already exists while the public one is new, so the refusal can only
    // come from the existing key.
    EXPECT_EQ(ejecuta(std::string(VORLAT_FIRMAR) + " llaves " + entreComillas(privada_) + " " +
                          entreComillas(raiz_ / "otra.pub"),
                      &salida),
              1)
        << salida;
    EXPECT_EQ(leeArchivo(privada_), antes);

    // The public key goes beside every client: readable whatever the umask.
    ASSERT_EQ(ejecuta("umask 077; " + std::string(VORLAT_FIRMAR) + " llaves " +
                          entreComillas(raiz_ / "k2") + " " + entreComillas(raiz_ / "k2.pub"),
                      &salida),
              0)
        << salida;
    // Exactly 0644, although the umask of 077 alone would have left 0600.
    EXPECT_EQ(fs::status(raiz_ / "k2.pub").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A release whose manifest is longer than the client accepts.
    std::string muchos;
    // Names of 201 to 204 characters make a script of 838,890 bytes, still below the limit of
    // 1,048,576; the size and hash listed for each file push the manifest over it. The files have
    // to exist, or the run would be refused for a missing one instead.
    for (int i = 0; i < 4000; ++i) {
        const std::string nombre = std::string(200, 'n') + std::to_string(i);
        escribeArchivo(version_ / nombre, "x");
        muchos += "dwn " + nombre + "\r\n";
    }
    struct Caso {
        std::string script;
        std::string version;  // empty: the folder's
        std::string mensaje;
    };
    // Each case expects its own message, so a refusal for another reason fails too. Control bytes
    // must come back escaped, never raw, on the terminal. The literal is split before "b" because
    // C++ would read it as one more hex digit of \x07. A version needs exactly four parts: five
    // and three are both refused.
    const std::vector<Caso> casos = {
        {"dwn a.so,../fuera.so\r\n", "", "se rechazó por la ruta: ../fuera.so"},
        {"dwn falta.bin\r\n", "", "falta.bin"},
        {"dwn leeme.txt\r\ndel ../x\r\n", "", "se rechazó por la ruta: ../x"},
        {"dwn leeme.txt\r\ndel a\x1b[2J\x07" "b\r\n", "", "se rechazó por la ruta: a\\x1B[2J\\x07b"},
        {"dwn leeme.txt\r\ndel leeme.txt\r\n", "", "nombra dos veces: leeme.txt"},
        {muchos, "", "pasa de 1048576 bytes"},
        {"dwn leeme.txt\r\n", "4.6.1.0.0", "no es válida"},
        {"dwn leeme.txt\r\n", "4.6.1", "no es válida"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensaje);
        escribeArchivo(version_ / "script", c.script);
        EXPECT_EQ(ejecuta(std::string(VORLAT_FIRMAR) + " manifiesto " + entreComillas(version_) +
                              " --llave " + entreComillas(privada_) +
                              (c.version.empty() ? "" : " --version " + c.version),
                          &salida),
                  1)
            << salida;
        EXPECT_NE(salida.find(c.mensaje), std::string::npos) << salida;
    }
    // The signature published before still matches its manifest.
    const update::LlavePublica llave = update::leeLlavePublica(inst_ / "vorlat-actualizacion.pub");
    // Checked with the installed public key. A refused run that had rewritten only one of the two
    // files would break the match.
    EXPECT_TRUE(update::firmaValida(leeArchivo(version_ / "manifiesto"),
                                    leeArchivo(version_ / "manifiesto.firma"), llave));
}

}  // namespace
}  // namespace vorlat::test
