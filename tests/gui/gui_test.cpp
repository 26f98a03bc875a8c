/*
 * Exercises the log pane, the main window, the login dialog and the presentation window by driving
 * their widgets and reading back text, colours and state. The main window tests share a fixture
 * whose hand-set clock and canned configuration let avanza() run the window's deadlines without
 * real waiting. A modal dialog blocks the call that opens it, so its answer is armed with
 * alAparecerModal() before that call. The login's connector is a static hook, so each test that
 * sets it puts it back to nullptr at the end.
 */
#include <QDialog>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <atomic>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui_support.h"
#include "platform/fb/error.h"
#include "shell/control/control_sesion.h"
#include "shell/gui/tcliente.h"
#include "shell/gui/tfacceso.h"
#include "shell/gui/tfmain.h"
#include "shell/gui/tfpresenta.h"
#include "shell/gui/tvorlat_syn.h"
#include "test_env.h"

namespace vorlat::gui {
namespace {

namespace fs = std::filesystem;
using test::alAparecerModal;
using test::CarpetaTemporal;
using test::esperaHasta;
using ::testing::HasSubstr;

const QColor kNavy(0, 0, 0x80);

// The format the highlighter gave to character `pos` of line `linea`.
QTextCharFormat formatoEn(const QPlainTextEdit& p, int linea, int pos) {
    // The highlighter's formats live in the block's layout, not in the document's own character
    // formats. The line must exist, because an invalid block has no layout.
    const QTextBlock b = p.document()->findBlockByNumber(linea);
    for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
        // Ranges are half open: start 0 and length 9 cover positions 0 to 8. A position outside
        // all ranges gets a default format, which is neither bold nor coloured.
        if (pos >= r.start && pos < r.start + r.length) return r.format;
    }
    return {};
}

// Empty parts are kept, so an empty pane gives one empty string, not an empty list.
QStringList lineas(const QPlainTextEdit& p) {
    return p.toPlainText().split(QLatin1Char('\n'));
}

// Binary mode keeps "\r\n" as written, which the log file checks compare. A file that can't be
// opened reads as an empty string.
std::string lee(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Records each start as "host:port" and counts the stop requests. inicia() returns at once and
// nothing here ends a session, so a test has to report the end itself through
// FinSesionDesdeHilo().
struct SesionPrueba : control::IIniciadorSesion {
    void inicia(const std::string& host, int puerto) override {
        inicios.push_back(host + ":" + std::to_string(puerto));
    }
    void termina() override { ++terminadas; }
    std::vector<std::string> inicios;
    int terminadas = 0;
};

// Log pane ------------------------------------------------------------------------

TEST(TCliente, HighlightsErrorsColonTailsAndKeyword) {
    test::RelojPrueba reloj;
    CarpetaTemporal carpeta("pane");
    TCliente pane(nullptr, reloj, carpeta.ruta());
    pane.Log("<> Error general (3): sin tabla");
    // One call with a line break inside must give two lines in the pane, and the break itself must
    // leave no "\r" behind.
    pane.Log("Conectado a: 10.0.0.1\r\n  Tabla \"ARTICULOS\" lista");
    QApplication::processEvents();
    ASSERT_EQ(lineas(pane), (QStringList{"<> Error general (3): sin tabla", "Conectado a: 10.0.0.1",
                                         "  Tabla \"ARTICULOS\" lista"}));
    // "<" to the end of the line: red, also past the colon.
    for (int pos : {0, 3, 25})
        EXPECT_EQ(formatoEn(pane, 0, pos).foreground().color(), QColor(Qt::red));
    // "Conectado" bold; the colon and what follows navy.
    EXPECT_EQ(formatoEn(pane, 1, 0).fontWeight(), QFont::Bold);
    // "Conectado" fills positions 0 to 8, so 8 is its last letter. Position 10 is the "a" between
    // the keyword and the colon, which must be neither bold nor navy. The colon is at 11 and the
    // address ends at 20.
    EXPECT_EQ(formatoEn(pane, 1, 8).fontWeight(), QFont::Bold);
    EXPECT_NE(formatoEn(pane, 1, 10).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatoEn(pane, 1, 11).foreground().color(), kNavy);
    EXPECT_EQ(formatoEn(pane, 1, 20).foreground().color(), kNavy);
    EXPECT_NE(formatoEn(pane, 1, 10).foreground().color(), kNavy);
    // Quoted text red, the rest not.
    EXPECT_EQ(formatoEn(pane, 2, 8).foreground().color(), QColor(Qt::red));
    EXPECT_EQ(formatoEn(pane, 2, 18).foreground().color(), QColor(Qt::red));
    EXPECT_NE(formatoEn(pane, 2, 2).foreground().color(), QColor(Qt::red));
    EXPECT_NE(formatoEn(pane, 2, 20).foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_TRUE(pane.highlighter()->CommentAttri().fontItalic());
    EXPECT_EQ(pane.highlighter()->TestAttri().background().color(), QColor(0xC0, 0xC0, 0xC0));
}

TEST(TCliente, BraceCommentRunsOverLines) {
    test::RelojPrueba reloj;
    TCliente pane(nullptr, reloj);
    pane.Log("a {comentario");
    pane.Log("sigue} b");
    QApplication::processEvents();
    EXPECT_TRUE(formatoEn(pane, 1, 0).fontItalic());
    EXPECT_TRUE(formatoEn(pane, 1, 5).fontItalic());
    EXPECT_FALSE(formatoEn(pane, 1, 7).fontItalic());
}

TEST(TCliente, EmptyLinesCountAndTheNextLineAfterThreeThousandClears) {
    test::RelojPrueba reloj;
    TCliente pane(nullptr, reloj);
    // An empty pane and a pane with one empty line look the same, so the next line shows whether
    // this one was counted: "uno" must land on the second line.
    pane.Log("");
    pane.Log("uno");
    EXPECT_EQ(lineas(pane), (QStringList{"", "uno"}));
    // Two lines plus 2999 make 3001, and all of them are still there. Passing 3000 does not clear
    // the pane by itself; the next Log() clears it first and then adds its own text.
    for (int i = 0; i < 2999; ++i) pane.Log("x");
    EXPECT_EQ(pane.document()->blockCount(), 3001);
    pane.Log("nuevo\r\notro");
    EXPECT_EQ(lineas(pane), (QStringList{"nuevo", "otro"}));
    // The count starts again after the clearing and counts lines, not calls: the one call with a
    // break in it gives 2.
    EXPECT_EQ(pane.cuentaLineas(), 2u);
}

TEST(TCliente, WorkerLinesArriveInOrderThroughTheWindowThread) {
    test::RelojPrueba reloj;
    CarpetaTemporal carpeta("hilo");
    TCliente pane(nullptr, reloj, carpeta.ruta());
    // The ":" and "*" are dropped from the name, and the date comes from the test clock. The
    // worker's lines are later read from this same path, so the call has to come before the thread
    // starts.
    const QString archivo = pane.NombreLog(QStringLiteral("Su:c*"));
    EXPECT_THAT(archivo.toStdString(), ::testing::EndsWith("logs/Suc-2024_03_07.log"));
    std::atomic<bool> listo = false;
    std::thread trabajador([&] {
        for (int i = 0; i < 100; ++i) pane.LogDesdeHilo("linea " + std::to_string(i));
        listo = true;
    });
    // The window thread keeps processing events while the worker logs, so lines handed over to it
    // can be shown. No events are processed after this wait, so the checks below need all hundred
    // lines in the pane by then.
    ASSERT_TRUE(esperaHasta([&] { return listo.load(); }));
    trabajador.join();
    const QStringList l = lineas(pane);
    ASSERT_EQ(l.size(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(l[i], QStringLiteral("linea %1").arg(i));
    // The time and the "\r\n" belong to the file only; the pane lines compared above carry no
    // time.
    EXPECT_THAT(lee(archivo.toStdString()), HasSubstr("09:00:00: linea 99\r\n"));
}

// Main window ---------------------------------------------------------------------

class TfMainTest : public ::testing::Test {
  protected:
    // The window gets pointers to the fixture's clock and configuration, which therefore have to
    // outlive it. With temporizadorReal off, the deadlines run when a test calls avanza().
    ServiciosMain servicios() {
        ServiciosMain s;
        s.clock = &reloj;
        s.config = &config;
        s.carpeta = carpeta.ruta();
        s.splash = false;
        s.temporizadorReal = false;
        return s;
    }
    // Moves the test clock forward by ms, stopping at each deadline on the way so that it is
    // handled at its own time. Deadlines set by procesa() are picked up by the next turn of the
    // loop. With ms = 600, one due at 600 still runs, and one due at 601 is left for a later call.
    void avanza(int ms, TfMain& w) {
        const auto fin = reloj.ahora + std::chrono::milliseconds(ms);
        for (;;) {
            const auto v = w.control().proximoVencimiento();
            if (!v || *v > fin) break;
            // An overdue deadline must not turn the clock back, hence the max.
            reloj.ahora = std::max(reloj.ahora, *v);
            w.control().procesa();
            QApplication::processEvents();
        }
        // The clock ends at the full span even when the last deadline came earlier, so successive
        // calls add up exactly.
        reloj.ahora = fin;
    }

    test::RelojPrueba reloj;
    test::ConfigPrueba config;
    CarpetaTemporal carpeta{"main"};
};

TEST_F(TfMainTest, LayoutCaptionsBandAndFirstLines) {
    // A leftover file is planted before the window is built; further down the test expects it to
    // be gone.
    std::ofstream(carpeta.ruta() / "esql.sql") << "x";
    TfMain w(servicios());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Vorlat Cliente 2020"));
    EXPECT_EQ(w.minimumSize(), QSize(500, 300));
    EXPECT_EQ(w.bStart()->text(), QStringLiteral("Replicar"));
    EXPECT_FALSE(w.bStart()->isEnabled());
    EXPECT_EQ(w.bStop()->text(), QStringLiteral("Detener"));
    // A child of a hidden window is never visible, so this check says something only because the
    // window has been shown.
    EXPECT_FALSE(w.bStop()->isVisible());
    EXPECT_EQ(w.bTools()->text(), QStringLiteral("Herramientas"));
    EXPECT_EQ(w.bAcerca()->text(), QStringLiteral("Acerca de..."));
    QStringList menu;
    for (QAction* a : w.bTools()->menu()->actions())
        menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(menu, (QStringList{"&Configuración", "-", "&Actualizar el sistema",
                                 "&Estado de la replicación"}));
    QStringList bandeja;
    for (QAction* a : w.menuBandeja()->actions())
        bandeja << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(bandeja, (QStringList{"&Mostrar Vorlat Cliente", "-", "&Salir"}));
    EXPECT_EQ(w.TrayIcon()->toolTip(), QStringLiteral("Vorlat 2020"));

    const QImage banda = w.pAvisos()->grab().toImage();
    // The two samples lie two pixels in from opposite corners, so both ends of the band must have
    // the same colour.
    EXPECT_EQ(QColor(banda.pixel(2, 2)), QColor(118, 180, 247));
    EXPECT_EQ(QColor(banda.pixel(banda.width() - 3, banda.height() - 3)), QColor(118, 180, 247));
    EXPECT_TRUE(w.lbMsg()->wordWrap());
    EXPECT_EQ(w.lbMsg()->alignment(), Qt::AlignCenter);

    EXPECT_EQ(w.fMainLog()->objectName(), QStringLiteral("mmLog"));
    EXPECT_TRUE(w.fMainLog()->isReadOnly());
    EXPECT_EQ(w.fMainLog()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(lineas(*w.fMainLog()).first(), QStringLiteral("Vorlat cliente - versión 4.6.1.0"));
    // The file is read while the window is still open, so the text must already be on disk. The
    // blank line that follows the version carries no time.
    EXPECT_EQ(lee(carpeta.ruta() / "logs" / "2024_03_07.log"),
              "09:00:00: Vorlat cliente - versión 4.6.1.0\r\n\r\n");
    EXPECT_FALSE(fs::exists(carpeta.ruta() / "esql.sql"));

    // The one-line text comes back with a line break in front, and the flag makes it red and bold.
    // The two-line text given with a colour is shown unchanged and not bold.
    w.Msg("Debe configurar el sistema", true);
    EXPECT_EQ(w.lbMsg()->text(), QStringLiteral("\nDebe configurar el sistema"));
    EXPECT_EQ(w.lbMsg()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(w.lbMsg()->font().bold());
    w.Msg(QStringLiteral("uno\ndos"), QColor(Qt::blue));
    EXPECT_EQ(w.lbMsg()->text(), QStringLiteral("uno\ndos"));
    EXPECT_FALSE(w.lbMsg()->font().bold());
    w.fMainLog()->Log("<> Error: ejemplo");
    w.fMainLog()->Log("Conectado a: servidor");
    // The lines just logged give the picture some coloured text. No check depends on the image.
    w.grab().save(
        QString::fromStdString((test::carpetaArtefactos() / "tfmain_layout.png").string()));
}

TEST_F(TfMainTest, TheStatusReportOpensBesideTheLogAndReadsAgainOnRequest) {
    TfMain w(servicios());
    // The action stays disabled until a report function is set. The reading number inside the
    // report then shows whether a text is fresh or an old one shown again.
    EXPECT_FALSE(w.aEstado()->isEnabled());
    int lecturas = 0;
    w.setInformeEstado([&] {
        ++lecturas;
        return "Estado de la replicación\nLectura " + std::to_string(lecturas) + "\n";
    });
    EXPECT_TRUE(w.aEstado()->isEnabled());
    w.aEstado()->trigger();
    ASSERT_NE(w.fEstado(), nullptr);
    EXPECT_TRUE(w.fEstado()->isVisible());
    EXPECT_FALSE(w.fEstado()->isModal());
    auto* texto = w.fEstado()->findChild<QPlainTextEdit*>();
    ASSERT_NE(texto, nullptr);
    EXPECT_EQ(texto->toPlainText(), QStringLiteral("Estado de la replicación\nLectura 1\n"));
    EXPECT_TRUE(texto->isReadOnly());
    EXPECT_TRUE(QFontInfo(texto->font()).fixedPitch());
    auto* actualizar = w.fEstado()->findChild<QPushButton*>();
    ASSERT_NE(actualizar, nullptr);
    actualizar->click();
    EXPECT_EQ(lecturas, 2);
    EXPECT_EQ(texto->toPlainText(), QStringLiteral("Estado de la replicación\nLectura 2\n"));
}

TEST_F(TfMainTest, StartsSessionsOnItsTimersAndEndsThemOnTheWindowThread) {
    SesionPrueba sesion;
    TfMain w(servicios());
    w.setIniciador(&sesion);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    avanza(600, w);
    EXPECT_TRUE(w.bStart()->isEnabled());
    EXPECT_TRUE(w.bTools()->isEnabled());
    EXPECT_TRUE(w.bAcerca()->isEnabled());
    EXPECT_TRUE(w.isMinimized());  // no tray here: minimized instead of hidden
    EXPECT_TRUE(lineas(*w.fMainLog()).contains(QStringLiteral(" Empresa: ACME")));
    // Together with the 600 ms above this makes 5600 ms, the span the test without a session
    // module covers in one call. The host in the start comes from ConfigPrueba.
    avanza(5000, w);
    ASSERT_EQ(sesion.inicios, std::vector<std::string>{"localhost:4445"});
    EXPECT_FALSE(w.bStart()->isEnabled());
    EXPECT_TRUE(w.bStop()->isEnabled());
    EXPECT_FALSE(w.bTools()->isEnabled());
    w.bStart()->click();  // ignored while the session runs
    EXPECT_EQ(sesion.inicios.size(), 1u);
    // Stopping only asks the session to end. The buttons change back when the end is reported from
    // the worker thread below.
    w.bStop()->click();
    EXPECT_EQ(sesion.terminadas, 1);

    // The window thread is blocked in join() here, so FinSesionDesdeHilo() must return without
    // waiting for it. The end is handled afterwards, while esperaHasta() processes events.
    std::thread([&] { w.FinSesionDesdeHilo(control::kContinua); }).join();
    ASSERT_TRUE(esperaHasta([&] { return w.bStart()->isEnabled(); }));
    EXPECT_EQ(w.control().intervalo(control::Temporizador::Sync), control::kSyncContinua);
    avanza(500, w);
    EXPECT_EQ(sesion.inicios.size(), 2u);
}

TEST_F(TfMainTest, WithoutASessionModuleTheStartIsLoggedAndRetried) {
    TfMain w(servicios());
    w.show();
    avanza(5600, w);
    EXPECT_TRUE(
        lineas(*w.fMainLog())
            .contains(QStringLiteral("<> No fue posible iniciar la sesión: este programa no "
                                     "tiene un módulo de sesiones")));
    // A failed start must leave the button usable and the Sync timer running, since that timer
    // makes the next attempt.
    EXPECT_TRUE(w.bStart()->isEnabled());
    EXPECT_TRUE(w.control().activo(control::Temporizador::Sync));
}

TEST_F(TfMainTest, InvalidConfigurationShowsTheWindowWithTheRedStatus) {
    // The result is replaced before the window is built, so its first load already gets a
    // configuration without the valid and connected flags set by ConfigPrueba.
    config.r = control::ResultadoConfig{};
    TfMain w(servicios());
    w.show();
    avanza(600, w);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_EQ(w.lbMsg()->text(), QStringLiteral("\nDebe configurar el sistema"));
    EXPECT_EQ(w.lbMsg()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(TfMainTest, ShowmePlacesTheWindowAtTheLeftEdge) {
    // The file is empty, so its presence alone counts. "showme1" selects the primary screen,
    // "showme" in the next test the second one.
    std::ofstream(carpeta.ruta() / "showme1") << "";
    TfMain w(servicios());
    w.show();
    avanza(150, w);
    const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(w.pos(), QPoint(10, 30));
    // The height follows the screen: 600 pixels give a window of 520.
    EXPECT_EQ(w.size(), QSize(800, pantalla.height() - 80));
    EXPECT_FALSE(w.isMinimized());
}

// Run by ctest with two offscreen screens (dos_pantallas.json).
TEST_F(TfMainTest, ShowmeUsesTheSecondMonitor) {
    if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs two screens";
    std::ofstream(carpeta.ruta() / "showme") << "";
    TfMain w(servicios());
    w.show();
    avanza(150, w);
    const QRect segunda = QGuiApplication::screens().at(1)->geometry();
    // The offset counts from the second screen's own corner: if that screen starts at x = 800, the
    // window goes to x = 810.
    EXPECT_EQ(w.pos(), segunda.topLeft() + QPoint(10, 30));
    EXPECT_EQ(w.size(), QSize(800, segunda.height() - 80));
}

TEST_F(TfMainTest, SecondCopyIsRefused) {
    // Both windows use the same folder, and the first must still be alive when the second is
    // built. The second is constructed all the same and only reports the clash through
    // segundaCopia().
    TfMain primera(servicios());
    EXPECT_FALSE(primera.segundaCopia());
    TfMain segunda(servicios());
    EXPECT_TRUE(segunda.segundaCopia());
}

// Close flow: the question, then the administrator's password when the
// setting asks for it.
TEST_F(TfMainTest, CloseAsksAndHonoursTheAnswers) {
    TfMain w(servicios());
    QSignalSpy cerrada(&w, &TfMain::cerrada);
    w.show();

    QString titulo, texto;
    bool noPorDefecto = false;
    // The title, text and default button are copied out here because the box is gone once close()
    // returns. No has to be the default, so that a stray Enter does not end the program.
    alAparecerModal([&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        ASSERT_NE(box, nullptr);
        titulo = box->windowTitle();
        texto = box->text();
        noPorDefecto = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(w.close());
    EXPECT_EQ(texto, QStringLiteral("¿Desea salir de Vorlat?"));
    EXPECT_EQ(titulo, QStringLiteral("Vorlat Cliente"));
    EXPECT_TRUE(noPorDefecto);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.Cerrar());

    // "cerrar_vorlat": Yes, then the login captioned "Cerrar Vorlat"; cancel keeps it.
    config.r.cerrarVorlat = true;
    // The window already exists, so the control has to be told that config.r has changed before
    // the next close().
    w.control().ConfiguracionCambiada();
    QString tituloAcceso;
    alAparecerModal([&](QWidget* m) {
        qobject_cast<QMessageBox*>(m)->button(QMessageBox::Yes)->click();
        // The second answer is armed only after Yes has closed the box. Armed together, both polls
        // would find the message box and none would be left for the login.
        alAparecerModal([&](QWidget* a) {
            tituloAcceso = a->windowTitle();
            qobject_cast<TfAcceso*>(a)->bCancelar()->click();
        });
    });
    EXPECT_FALSE(w.close());
    EXPECT_EQ(tituloAcceso, QStringLiteral("Cerrar Vorlat"));
    EXPECT_FALSE(w.Cerrar());

    // Yes and an accepted password close it.
    fb::ConnectionParams usados;
    // A connector that returns without throwing stands for an accepted password. It also keeps the
    // parameters, so the checks below can see which database, user and role the login asked for.
    TfAcceso::setConectorPrueba([&](const fb::ConnectionParams& p) { usados = p; });
    alAparecerModal([&](QWidget* m) {
        qobject_cast<QMessageBox*>(m)->button(QMessageBox::Yes)->click();
        alAparecerModal([&](QWidget* a) {
            auto* acceso = qobject_cast<TfAcceso*>(a);
            acceso->vPass()->setText(QStringLiteral("clave"));
            acceso->bAceptar()->click();
        });
    });
    EXPECT_TRUE(w.close());
    TfAcceso::setConectorPrueba(nullptr);
    EXPECT_TRUE(w.Cerrar());
    // The two refused attempts must not have emitted the signal, so the count over the whole test
    // is 1.
    EXPECT_EQ(cerrada.count(), 1);
    EXPECT_EQ(usados.database, config.r.rutaEmpresa);
    EXPECT_EQ(usados.user, "SYSDBA");
    EXPECT_EQ(usados.role, "USUARIO_MICROSIP");
}

TEST_F(TfMainTest, FinClosesWithoutQuestions) {
    config.r.cerrarVorlat = true;
    TfMain w(servicios());
    w.show();
    // The password setting is on, yet no answer is armed: Fin() must open no dialog, as one would
    // block the test here.
    w.Fin();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.Cerrar());
    EXPECT_FALSE(w.control().proximoVencimiento().has_value());
}

// Conectar against the test server: the texts by status code, in the log.
TEST_F(TfMainTest, ConectarReportsFirebirdErrorsByCode) {
    const test::FirebirdServer& s = test::firebirdServer();
    struct Caso {
        std::string base;
        int errorDB;
        std::string linea;
    };
    const std::string falta = s.connectionPrefix() + "/no/existe/empresa.fdb";
    // ErrorDB() is 2 when the server answers but has no such file, and 1 when the server can't be
    // reached, here through port 1.
    const Caso casos[] = {
        {falta, 2, "(335544344) No fue posible encontrar la base de datos: "},
        {"127.0.0.1/1:/x.fdb", 1, "(335544721) Verifique que el servidor de Firebird esté activo."},
    };
    TfMain w(servicios());
    for (const Caso& c : casos) {
        fb::Attachment db;
        db.setParams({c.base, s.user, s.password, "", "UTF8"});
        std::string proceso;
        EXPECT_FALSE(w.Conectar(db, proceso, false, false, false));
        EXPECT_EQ(w.ErrorDB(), c.errorDB);
        // The pane keeps the lines of both cases, so c.linea and c.base are what tell them apart.
        // contains() compares whole lines, which makes the trailing spaces in the texts count.
        const QStringList l = lineas(*w.fMainLog());
        EXPECT_TRUE(l.contains(QString::fromStdString(c.linea))) << c.linea;
        EXPECT_TRUE(l.contains(QStringLiteral("Error al conectar a la base de datos: ")));
        EXPECT_TRUE(l.contains(QString::fromStdString(c.base)));
    }
}

// Login dialog --------------------------------------------------------------------

TEST(TfAcceso, EnterMovesOnAndSubmitsAndErrorsKeepTheDialogOpen) {
    int llamadas = 0;
    TfAcceso::setConectorPrueba([&](const fb::ConnectionParams&) {
        ++llamadas;
        // Calls 1 and 2 fail with a database error and call 3 with a plain exception. The test
        // makes exactly these attempts: one with Enter, then two with the button in the loop
        // below.
        if (llamadas <= 2)
            throw fb::Error(335544472, {335544472}, "Your user name and password are not defined",
                            "", "");
        throw std::runtime_error("sin memoria");
    });
    TfAcceso f("srv:/d/e.fdb", nullptr);
    f.show();
    f.activateWindow();
    // hasFocus() is true only in the active window, so the focus checks have to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Acceso al sistema"));
    EXPECT_TRUE(esperaHasta([&] { return f.vPass()->hasFocus(); }));
    EXPECT_EQ(f.vUser()->text(), QStringLiteral("SYSDBA"));
    EXPECT_TRUE(f.vUser()->isReadOnly());
    EXPECT_EQ(f.vPass()->echoMode(), QLineEdit::Password);
    f.vUser()->setFocus();
    QTest::keyClick(f.vUser(), Qt::Key_Return);
    EXPECT_TRUE(f.vPass()->hasFocus());
    QTest::keyClicks(f.vPass(), QStringLiteral("mala"));
    // Enter in the password connects at once: here a refused password,
    // told in a box, and the dialog stays open.
    QString primera;
    alAparecerModal([&](QWidget* m) {
        primera = qobject_cast<QMessageBox*>(m)->text();
        qobject_cast<QMessageBox*>(m)->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(f.vPass(), Qt::Key_Return);
    EXPECT_EQ(llamadas, 1);
    EXPECT_EQ(primera,
              QStringLiteral("(335544472) El nombre de usuario o la contraseña no son válidos"));
    EXPECT_TRUE(f.isVisible());

    // The first pair answers the connector's second call, the other its third: a database error
    // and any other exception get different titles and texts.
    for (const auto& [titulo, texto] :
         {std::pair{"Error al conectar",
                    "(335544472) El nombre de usuario o la contraseña no son válidos"},
          std::pair{"Aviso del sistema",
                    "Ocurrió un error al conectar a la base de datos:\nsin memoria"}}) {
        QString t, x;
        alAparecerModal([&](QWidget* m) {
            t = m->windowTitle();
            x = qobject_cast<QMessageBox*>(m)->text();
            qobject_cast<QMessageBox*>(m)->button(QMessageBox::Ok)->click();
        });
        // click() returns only after the box has been answered, so t and x are filled when they
        // are compared.
        f.bAceptar()->click();
        EXPECT_EQ(t, QString::fromUtf8(titulo));
        EXPECT_EQ(x, QString::fromUtf8(texto));
        EXPECT_TRUE(f.isVisible());
        // Rejected is also 0, so this check needs the visibility check before it to show that the
        // dialog has not finished.
        EXPECT_EQ(f.result(), 0);
        EXPECT_EQ(f.focusWidget(), f.vUser());
    }
    TfAcceso::setConectorPrueba(nullptr);
}

TEST(TfAcceso, LoginHandsBackThePasswordOrFalseOnCancel) {
    TfAcceso::setConectorPrueba([](const fb::ConnectionParams& p) {
        // Any other password, user or charset throws, so the second Login() can succeed only if
        // the dialog passes on exactly these values.
        if (p.password != "buena" || p.user != "SYSDBA" || p.charset != "NONE")
            throw std::runtime_error("no");
    });
    // password is written only on success: cancelling must leave "previa" in it, and the accepted
    // login replaces it with "buena".
    std::string password = "previa";
    alAparecerModal([](QWidget* m) { qobject_cast<TfAcceso*>(m)->bCancelar()->click(); });
    EXPECT_FALSE(TfAcceso::Login("x", nullptr, password, QStringLiteral("Acceso")));
    EXPECT_EQ(password, "previa");
    QString titulo;
    alAparecerModal([&](QWidget* m) {
        auto* a = qobject_cast<TfAcceso*>(m);
        titulo = a->windowTitle();
        a->vPass()->setText(QStringLiteral("buena"));
        a->bAceptar()->click();
    });
    EXPECT_TRUE(TfAcceso::Login("x", nullptr, password, QStringLiteral("Acceso")));
    EXPECT_EQ(titulo, QStringLiteral("Acceso"));
    EXPECT_EQ(password, "buena");
    TfAcceso::setConectorPrueba(nullptr);
}

// Presentation window -------------------------------------------------------------

TEST(TfPresenta, SplashClosesItselfAboutClosesOnAClick) {
    TfPresenta splash(TfPresenta::Modo::Splash, QStringLiteral("4.6.1.0"));
    EXPECT_EQ(splash.cierreMs(), 300);
    // No answer is armed here, so exec() comes back only because the splash closes itself, after
    // the 300 ms checked above.
    EXPECT_EQ(splash.exec(), QDialog::Accepted);  // returns by itself
    EXPECT_EQ(splash.lbEstado()->text(), QStringLiteral("Iniciando el sistema"));
    EXPECT_EQ(splash.lbVersion()->text(), QStringLiteral("Versión 4.6.1.0"));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);

    TfPresenta acerca(TfPresenta::Modo::Acerca, QStringLiteral("4.6.1.0"));
    EXPECT_EQ(acerca.cierreMs(), 60000);
    EXPECT_FALSE(acerca.windowFlags() & Qt::FramelessWindowHint);
    // The click has to end the dialog long before its own limit of 60000 ms, and it counts as
    // accepting, just as the splash's timed close does.
    alAparecerModal([](QWidget* m) { QTest::mouseClick(m, Qt::LeftButton); });
    EXPECT_EQ(acerca.exec(), QDialog::Accepted);
}

}  // namespace
}  // namespace vorlat::gui
