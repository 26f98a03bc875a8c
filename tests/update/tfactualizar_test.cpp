// The update window against the test server: caption, the version check,
// the password asked first, a whole update handed over to the real relevo,
// and the close question during a download.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <thread>

#include "publicacion.h"
#include "shell/gui/tfactualizar.h"
#include "update/proceso.h"

namespace vorlat::test {
namespace {

// Takes the place of the message boxes, which would block a test with nobody to click. Texts are
// recorded, and questions take their answers from the queue in order; with the queue empty the
// answer is no.
class Mensajes final : public gui::IMensajesActualizar {
  public:
    void aviso(QWidget*, const std::string& t) override { avisos.push_back(t); }
    void simple(QWidget*, const std::string& t) override { avisos.push_back(t); }
    bool pregunta(QWidget*, const QString& t, const QString& titulo) override {
        // Title and text are joined, so one comparison checks both, as in "Salir: ...".
        preguntas.push_back((titulo + ": " + t).toStdString());
        const bool r = !respuestas.empty() && respuestas.front();
        if (!respuestas.empty()) respuestas.pop_front();
        return r;
    }
    std::vector<std::string> avisos, preguntas;
    std::deque<bool> respuestas;
};

// The window runs here against the real HTTP client and the real relevo; only the messages are
// replaced. Windows keep pointers to members of this fixture, so they are locals of each test and
// are gone before the members are.
class Ventana : public ::testing::Test {
  protected:
    void SetUp() override {
        raiz_ = carpetaNueva("vorlat-tfactualizar");
        llaves_ = std::make_unique<Llaves>(raiz_);
        inst_ = raiz_ / "instalacion";
        instala(inst_, llaves_->publica);
        fs::create_symlink(VORLAT_RELEVO, inst_ / "relevo");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    gui::TDependenciasActualizar deps() {
        gui::TDependenciasActualizar d;
        d.http = &http_;
        d.lanzador = &relevo_;
        d.mensajes = &mensajes_;
        d.carpeta = inst_;
        d.url = servidor_.base();
        d.version = "4.6.1.0";
        return d;
    }
    // Shows the window and waits for its version check.
    void abre(gui::TfActualizar& w) {
        w.show();
        // The status label is empty until the check ends. Events are processed by hand because no
        // event loop runs here; after about 2 seconds it gives up and the assertions that follow
        // show the missing text.
        for (int i = 0; i < 200 && w.lbEstatus()->text().isEmpty(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ServidorHttp servidor_;
    update::THttpCurl http_{
        update::OpcionesHttp{std::chrono::milliseconds(3000), std::chrono::seconds(5)}};
    update::TLanzadorEspera relevo_;
    Mensajes mensajes_;
    fs::path raiz_, inst_;
    std::unique_ptr<Llaves> llaves_;
};

TEST_F(Ventana, OffersOnlyANewerVersionAndShowsItsNotes) {
    struct Caso {
        std::string version;
        bool nueva;
        std::string estado;
        std::vector<std::string> avisos;
    };
    const std::vector<Caso> casos = {
        {"4.6.2.0", true, "Hay una versión nueva: 4.6.2.0", {}},
        {"4.6.1.0", false, "El sistema está actualizado", {}},
        {"4.6.0.9", false, "El sistema está actualizado", {}},
        // 11 characters count as a failed check; the notes then name it.
        {"4.6.20.1000", false, "El sistema está actualizado", {" No se encontró: error/cte_log20"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.version);
        servidor_.pon("version46", c.version);
        servidor_.pon(c.version + "/cte_log20", "Cambios de " + c.version);
        // The recorder is shared by all the cases, so notices of the previous one must go.
        mensajes_.avisos.clear();
        gui::TfActualizar w(deps());
        abre(w);
        EXPECT_EQ(w.windowTitle().toStdString(), "Actualizar - versión actual: 4.6.1.0");
        EXPECT_EQ(w.lbEstatus()->text().toStdString(), c.estado);
        EXPECT_EQ(w.bDown()->isEnabled(), c.nueva);
        EXPECT_EQ(w.bDown()->text().toStdString(), "Actualizar");
        EXPECT_EQ(mensajes_.avisos, c.avisos);
        if (c.avisos.empty()) {
            EXPECT_EQ(w.vLog()->toPlainText().toStdString(), "Cambios de " + c.version);
        }
        EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
        // A busy cursor left behind by the check would show up here.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (c.nueva) {
            fs::create_directories(VORLAT_TEST_ARTIFACTS);
            EXPECT_TRUE(w.grab().save(QString::fromStdString(
                (fs::path(VORLAT_TEST_ARTIFACTS) / "tfactualizar.png").string())));
        }
    }
}

TEST_F(Ventana, ACancelledPasswordStopsBeforeAnyDownload) {
    publica(servidor_, versionNormal(), llaves_->privada);
    auto d = deps();
    int preguntas = 0;
    // Answers as a user who cancels, and counts, so the test can tell a refused password from one
    // never asked.
    d.pideAcceso = [&](QWidget*) {
        ++preguntas;
        return false;
    };
    gui::TfActualizar w(d);
    abre(w);
    w.bDown()->click();
    EXPECT_EQ(preguntas, 1);
    EXPECT_TRUE(w.bDown()->isEnabled());
    // Opening the window already asked for the version and its notes, so the list is not empty.
    // The search covers the signature's path as well, which contains the same word.
    for (const std::string& p : servidor_.pedidos())
        EXPECT_EQ(p.find("manifiesto"), std::string::npos) << p;
    EXPECT_FALSE(fs::exists(inst_ / "vorlat-cliente.upd"));
}

TEST_F(Ventana, UpdatesTheInstallationThroughRelevo) {
    Version v = versionNormal();
    // The published program is a script that leaves a trace when started. The line of 2000 '#' is
    // a shell comment that only adds bytes, enough for the progress bar to move.
    v.archivos["vorlat-cliente"] =
        "#!/bin/sh\ntouch \"$(dirname \"$0\")/arrancado\"\n" + std::string(2000, '#') + "\n";
    publica(servidor_, v, llaves_->privada);
    auto d = deps();
    bool entregado = false;
    d.pideAcceso = [](QWidget*) { return true; };
    d.alEntregar = [&] { entregado = true; };
    gui::TfActualizar w(d);
    abre(w);
    // Keeps the highest value seen, so the check does not depend on where the bar stands at the
    // end.
    int mayor = 0;
    QObject::connect(w.PB(), &QProgressBar::valueChanged,
                     [&](int x) { mayor = std::max(mayor, x); });
    // click() returns only when the update has ended, so the result can be checked straight away.
    w.bDown()->click();
    EXPECT_EQ(w.resultado(), update::ResultadoActualizacion::Entregada)
        << ::testing::PrintToString(mensajes_.avisos);
    EXPECT_TRUE(entregado);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(relevo_.codigo, 0);
    EXPECT_EQ(leeArchivo(inst_ / "lib/a.so"), "biblioteca nueva");
    EXPECT_FALSE(fs::exists(inst_ / "viejo.txt"));
    EXPECT_GT(mayor, 0);  // the program's 2000 bytes moved the bar
    // leeme.txt is the script's last download, and the deletion after it leaves the label alone.
    EXPECT_EQ(w.lbNombre()->text().toStdString(), "Descargando: leeme.txt");
    // The client is started by relevo and may still be on its way when relevo has exited; wait up
    // to 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(inst_ / "arrancado"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(inst_ / "arrancado"));
}

TEST_F(Ventana, ClosingDuringADownloadAsksAndYesCancelsIt) {
    Version v = versionNormal();
    publica(servidor_, v, llaves_->privada);
    // Replaces one route of the signed release: half the program arrives and then nothing, which
    // keeps the download running while the timers below act. The server holds on for 20 seconds,
    // well past the last timer.
    servidor_.pon("4.6.2.0/vorlat-cliente", v.archivos["vorlat-cliente"], Falla::Detenido);
    const auto antes = contenido(inst_);
    gui::TfActualizar w(deps());
    abre(w);
    // The first attempt to close is answered no, the second yes.
    mensajes_.respuestas = {false, true};
    bool visibleTrasNo = false;
    // Both timers fire while click() is still running the update. At 300 ms the no must leave the
    // window open and the update going.
    QTimer::singleShot(300, &w, [&] {
        w.reject();
        visibleTrasNo = w.isVisible() && w.Actualizando();
    });
    // By now the update has to have survived the first question; the yes ends it and lets click()
    // return.
    QTimer::singleShot(1500, &w, [&] { w.reject(); });
    w.bDown()->click();
    EXPECT_TRUE(visibleTrasNo);
    // Stops the test here if the count is wrong, since the next line indexes the list.
    ASSERT_EQ(mensajes_.preguntas.size(), 2u);
    EXPECT_EQ(mensajes_.preguntas[0], "Salir: ¿Desea cancelar la actualización?");
    EXPECT_EQ(w.resultado(), update::ResultadoActualizacion::Fallida);
    EXPECT_FALSE(w.isVisible());
    // A cancel the user asked for must not be reported as an error.
    EXPECT_TRUE(mensajes_.avisos.empty()) << ::testing::PrintToString(mensajes_.avisos);
    EXPECT_EQ(contenido(inst_), antes);
    EXPECT_FALSE(fs::exists(inst_ / ".actualizacion"));
    // Without a download running the window closes without asking.
    gui::TfActualizar otra(deps());
    abre(otra);
    otra.reject();
    // Still the two questions from before: this window added none.
    EXPECT_EQ(mensajes_.preguntas.size(), 2u);
    EXPECT_FALSE(otra.isVisible());
}

TEST_F(Ventana, ASlowServerNeitherFreezesTheWindowNorOutlivesCancel) {
    const std::string manifiesto = publica(servidor_, versionNormal(), llaves_->privada);
    // The manifest trickles in at 2 bytes a second: minutes of transfer.
    servidor_.pon("4.6.2.0/manifiesto", manifiesto, Falla::Lento, 2);
    const auto antes = contenido(inst_);
    gui::TfActualizar w(deps());
    abre(w);
    // Found by its object name, so renaming the button in the window breaks this test.
    auto* cancelar = w.findChild<QPushButton*>(QStringLiteral("bCancelar"));
    ASSERT_NE(cancelar, nullptr);
    // There is nothing to cancel before the update starts.
    EXPECT_FALSE(cancelar->isEnabled());
    // The window's thread keeps serving timers (the client's sessions run
    // on them) while the update waits for the server.
    int tics = 0;
    QTimer reloj;
    QObject::connect(&reloj, &QTimer::timeout, [&] { ++tics; });
    reloj.start(100);
    mensajes_.respuestas = {true};
    // -1 remains if the timer never fires, and then fails the check on ticks.
    int ticsAlCancelar = -1;
    bool habilitado = false;
    QTimer::singleShot(1500, &w, [&] {
        // Taken before the click, so it counts only ticks that came while the update was waiting
        // for the server.
        ticsAlCancelar = tics;
        habilitado = cancelar->isEnabled();
        cancelar->click();
    });
    const auto inicio = std::chrono::steady_clock::now();
    w.bDown()->click();
    // The cancel comes at 1.5 seconds, which leaves 3.5 for the transfer to be abandoned; waiting
    // for the whole manifest would take far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
    // 1500 ms at one tick per 100 ms gives about 15; asking for 10 leaves room for a loaded
    // machine.
    EXPECT_GE(ticsAlCancelar, 10);
    EXPECT_TRUE(habilitado);
    EXPECT_EQ(mensajes_.preguntas,
              std::vector<std::string>{"Salir: ¿Desea cancelar la actualización?"});
    EXPECT_EQ(w.resultado(), update::ResultadoActualizacion::Fallida);
    EXPECT_TRUE(mensajes_.avisos.empty()) << ::testing::PrintToString(mensajes_.avisos);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(contenido(inst_), antes);
}

}  // namespace
}  // namespace vorlat::test
