// The send tool's windows, offscreen: the selection grid on its own rows,
// and the main window's pages against a prepared company database. Each
// test saves a screenshot in <build>/test-artifacts.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <memory>

#include "apps/despachador/tfdatos.h"
#include "apps/despachador/tfmain.h"
#include "empresa_prueba.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "sendtool/tipos.h"
#include "test_env.h"

// POSIX leaves the declaration of environ to the program. The signal test below copies it to build
// the environment of the process it starts.
extern char** environ;

namespace vorlat::despachador {
namespace {

namespace fs = std::filesystem;

// Records every box and answers the questions from a script ("No" when
// the script is empty).
struct AvisosPrueba : IAvisos {
    // One box as the code under test asked for it. Questions use the same shape, with a fixed icon
    // because pregunta receives none.
    struct Caja {
        QString titulo, texto;
        Icono icono;
    };
    // Returns at once instead of waiting for a click, so a test can go on to check what was said.
    void informa(QWidget*, const QString& t, const QString& x, Icono i) override {
        cajas.push_back({t, x, i});
    }
    // The question is recorded before the script is read, so preguntas also grows when no answer
    // was prepared. Each call uses up one answer: with {false, true} the first question is
    // refused, the second accepted and a third refused again.
    bool pregunta(QWidget*, const QString& t, const QString& x) override {
        preguntas.push_back({t, x, Icono::Informacion});
        if (respuestas.empty()) return false;
        const bool r = respuestas.front();
        respuestas.pop_front();
        return r;
    }
    // Looks at the notices only; a question asked later does not change the result. Gives an empty
    // text when nothing was shown.
    QString ultimo() const { return cajas.empty() ? QString() : cajas.back().texto; }
    // Kept apart so that a test can tell "a notice was shown" from "a question was asked".
    std::vector<Caja> cajas, preguntas;
    std::deque<bool> respuestas;
};

// The folder is created first because saving does not create it. The result of the save is not
// checked, so a screenshot does not decide a test.
void captura(QWidget* w, const std::string& nombre) {
    const std::filesystem::path dir(VORLAT_TEST_ARTIFACTS);
    std::filesystem::create_directories(dir);
    w->grab().save(QString::fromStdString((dir / (nombre + ".png")).string()));
}

// Runs `accion` on the modal dialog the code under test is about to open.
void alAbrirseModal(std::function<void(QWidget*)> accion) {
    // On the heap because the timer must outlive this function: the caller returns first and then
    // opens the dialog, whose own event loop makes the timer fire.
    auto* t = new QTimer;
    // 500 tries at 20 ms give the dialog about 10 s to appear. The count is behind a pointer
    // because the lambda is not mutable and could not decrease a plain copy.
    auto intentos = std::make_shared<int>(500);
    QObject::connect(t, &QTimer::timeout, [t, accion, intentos] {
        QWidget* w = QApplication::activeModalWidget();
        if (w || --*intentos <= 0) {
            // Stopped before the action runs, since the action may run events itself and would
            // then be entered a second time. Deletion is deferred because this code runs inside
            // the timer's own signal. When the tries run out the action is not called at all,
            // which is why callers keep a flag.
            t->stop();
            t->deleteLater();
            if (w) accion(w);
        }
    });
    t->start(20);
}

// A point-of-sale row (table 1005) dated in March 2024. The label comes from the program's own
// etiquetaTipo, so the type combo is tested with the texts that function gives.
sendtool::FilaDatos fila(int64_t id, const char* codigo, const char* folio, int dia) {
    sendtool::FilaDatos f;
    f.tablaId = 1005;
    f.id = id;
    f.tipoDocto = codigo;
    f.tipo = sendtool::etiquetaTipo(1005, codigo);
    f.folio = folio;
    f.fecha = Date::fromYmd(2024, 3, dia);
    f.estatus = "N";
    return f;
}

// The grid ---------------------------------------------------------------------

TEST(TfDatos, ContadorOrdenFiltroYTeclas) {
    AvisosPrueba avisos;
    std::vector<sendtool::FilaDatos> filas;
    // Every third row starting at the first is a return: i = 0, 3, ..., 39 gives 14 "D" and 26
    // "V". Folios run from A00000001 to A00000040, and the days cycle from 1 to 5.
    for (int i = 0; i < 40; ++i)
        filas.push_back(fila(i + 1, i % 3 ? "V" : "D",
                             QString("A%1").arg(i + 1, 8, 10, QChar('0')).toStdString().c_str(),
                             1 + i % 5));
    std::vector<sendtool::FilaDatos> escritas;
    // The callback takes the place of the write to the queue: it copies the rows that confirmar
    // hands over, so the test can count them.
    TfDatos d(
        QStringLiteral("Enviar: Punto de Venta"), true, filas,
        [&](const std::vector<sendtool::FilaDatos>& f) { escritas = f; }, avisos);
    d.resize(600, 400);
    d.show();
    // The window must really be laid out, because the Page Down check further on reads the height
    // of the grid's viewport.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), "Enviar: Punto de Venta");
    EXPECT_EQ(d.bConfirma()->text(), "Enviar");
    EXPECT_EQ(d.lbDocs()->text(), "40 docs - 40 sel");
    EXPECT_EQ(d.cbTipo()->itemText(0), "< Todos los tipos >");
    // The entry for all types plus the two types present in the rows.
    EXPECT_EQ(d.cbTipo()->count(), 3);
    EXPECT_EQ(d.filtro()->placeholderText(), " < Filtrar >");

    // Header clicks: folio ascending, then descending.
    auto* modelo = d.grid()->model();
    // The header's signal is emitted directly, so the test does not depend on where column 3, the
    // folio, lies on the screen.
    d.grid()->horizontalHeader()->sectionClicked(3);
    EXPECT_EQ(modelo->index(0, 3).data().toString(), "A00000001");
    d.grid()->horizontalHeader()->sectionClicked(3);
    EXPECT_EQ(modelo->index(0, 3).data().toString(), "A00000040");

    // Filter words, highlighted; Enter toggles the current row.
    QTest::keyClicks(d.filtro(), "3 3");  // a repeated word needs two occurrences
    // Of the folios, A00000033 is the one with two 3s; those with a single one, such as A00000013,
    // do not count as a match for both words.
    ASSERT_EQ(modelo->rowCount(), 1);
    EXPECT_EQ(modelo->index(0, 3).data().toString(), "A00000033");
    // Each point is a start and a length. In "A00000033" the letter is position 0, so the two 3s
    // are at 7 and 8, one character each.
    EXPECT_EQ(modelo->index(0, 3).data(TModeloDatos::kRolResaltado).toList(),
              (QVariantList{QPoint(7, 1), QPoint(8, 1)}));
    captura(&d, "tfdatos_filtro");
    // Enter is typed in the filter box but acts on the grid's current row, so one has to be set
    // first.
    d.grid()->setCurrentIndex(modelo->index(0, 1));
    QTest::keyClick(d.filtro(), Qt::Key_Return);
    // The total still says 40 while the filter shows one row: the label counts all rows, not the
    // visible ones.
    EXPECT_EQ(d.lbDocs()->text(), "40 docs - 39 sel");
    // Escape empties the filter and brings the rows back, but the deselected row stays deselected;
    // the count of 25 below relies on it.
    QTest::keyClick(d.filtro(), Qt::Key_Escape);
    EXPECT_TRUE(d.filtro()->text().isEmpty());
    EXPECT_EQ(modelo->rowCount(), 40);

    // Page Down moves by the grid's height over 19 pixels.
    d.grid()->setCurrentIndex(modelo->index(0, 1));
    // The same whole division the window is expected to make. Starting at row 0, one page lands on
    // the row with this number, which a 400 pixel window keeps well below the last row, 39.
    const int pagina = d.grid()->viewport()->height() / 19;
    QTest::keyClick(d.filtro(), Qt::Key_PageDown);
    EXPECT_EQ(d.grid()->currentIndex().row(), pagina);
    QTest::keyClick(d.filtro(), Qt::Key_End);
    EXPECT_EQ(d.grid()->currentIndex().row(), 39);
    QTest::keyClick(d.filtro(), Qt::Key_Home);
    EXPECT_EQ(d.grid()->currentIndex().row(), 0);

    // The type combo and the menu act on the rows shown only.
    d.cbTipo()->setCurrentText("Devolución");
    // The 14 returns, from i = 0, 3, ..., 39.
    EXPECT_EQ(modelo->rowCount(), 14);
    d.menu()->actions().at(1)->trigger();  // "No seleccionar nada"
    // A00000033, deselected before, is a sale and not among the rows shown. So the 14 returns come
    // off the 39 selected, which leaves 25.
    EXPECT_EQ(d.lbDocs()->text(), "40 docs - 25 sel");
    EXPECT_EQ(d.menu()->actions().at(2)->text(), "Invertir la selección");

    // The first confirmation is refused: nothing may be written and the dialog must remain usable
    // for the second one.
    avisos.respuestas = {false, true};
    d.confirmar();
    EXPECT_TRUE(escritas.empty());
    EXPECT_EQ(avisos.preguntas.back().texto, "¿Desea enviar 25 documentos?");
    EXPECT_EQ(avisos.preguntas.back().titulo, "Confirmar");
    d.confirmar();
    // The combo still shows only the 14 returns, yet the 25 selected rows are handed over: what is
    // hidden by a filter is sent as long as it is selected.
    EXPECT_EQ(escritas.size(), 25u);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// The two ways in which confirming leaves the dialog open: nothing selected, which stops before
// the question, and a failing write, which comes after it.
TEST(TfDatos, SinSeleccionNoPreguntaYUnErrorNoCierra) {
    AvisosPrueba avisos;
    TfDatos d(
        QStringLiteral("NO enviar: Compras"), false, {fila(1, "V", "A1", 1)},
        [](const std::vector<sendtool::FilaDatos>&) {
            // Stands for a database error during the write. confirmar has to catch it and turn it
            // into a box titled "Error"; if it escaped, the test would end here.
            throw std::runtime_error("lock conflict on no wait transaction");
        },
        avisos);
    d.show();
    EXPECT_EQ(d.bConfirma()->text(), "NO enviar");
    // With a single row the label uses the singular and no dash, unlike "40 docs - 40 sel".
    EXPECT_EQ(d.lbDocs()->text(), "1 doc 1 sel");
    d.seleccion().seleccionaNada();
    d.confirmar();
    EXPECT_EQ(avisos.ultimo(), "No hay documentos seleccionados");
    EXPECT_TRUE(avisos.preguntas.empty());
    // With the row selected again and a "yes" prepared, confirmar gets as far as the failing
    // callback.
    d.seleccion().seleccionaTodo();
    avisos.respuestas = {true};
    d.confirmar();
    EXPECT_EQ(avisos.preguntas.back().texto,
              "¿Desea eliminar 1 documento de la cola de replicación?");
    EXPECT_EQ(avisos.cajas.back().titulo, "Error");
    EXPECT_TRUE(d.isVisible());
}

// The main window without a database ------------------------------------------------

TEST(VentanaDespachador, SinIniAvisaYTermina) {
    AvisosPrueba avisos;
    // A default Inicio has hayIni unset, the flag that the other window tests set to true.
    TfMain w(sendtool::Inicio{}, avisos);
    w.show();
    // Lets the event loop run, so that a notice or a close queued while the window was being shown
    // has taken place before the checks.
    QTest::qWait(50);
    ASSERT_FALSE(avisos.cajas.empty());
    EXPECT_EQ(avisos.cajas[0].texto,
              "Debe ejecutar este programa en la misma carpeta donde instaló Vorlat.");
    EXPECT_EQ(avisos.cajas[0].titulo, "Aviso del sistema");
    EXPECT_FALSE(w.isVisible());
}

#ifdef VORLAT_DESPACHADOR
// The program itself ends on the signals of a session's end, cleanly.
TEST(ProgramaDespachador, TerminaConSigterm) {
    // Each signal gets a process of its own, because the first one already ends the program.
    for (const int senal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(senal);
        // The process number keeps test runs at the same time apart. Both rounds use the same
        // name, which works because the folder is removed at the end of each.
        const fs::path carpeta =
            fs::temp_directory_path() / ("vorlat-despachador-" + std::to_string(::getpid()));
        fs::create_directories(carpeta);
        std::vector<std::string> env{"VORLAT_HOME=" + carpeta.string(),
                                     "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            // The two variables set above are left out of the inherited ones, so each name appears
            // once. The "=" is part of the comparison: a longer name that merely starts with
            // VORLAT_HOME is still passed on.
            if (v.rfind("VORLAT_HOME=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(v);
        }
        std::vector<char*> envp;
        // The pointers refer to the strings inside env, so env must not change from here until the
        // process has started. The list ends with a null pointer, as posix_spawn requires.
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string programa = VORLAT_DESPACHADOR;
        char* argv[] = {programa.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns the error number itself, so 0 means success. It does not search
        // PATH; the program must be given by its path.
        ASSERT_EQ(posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        // Time for the program to start and set up its signal handling. A signal that came earlier
        // would have its default effect and end the process by signal, which fails the check
        // below.
        QTest::qWait(1500);
        ::kill(pid, senal);
        int estado = 0;
        pid_t r = 0;
        // With WNOHANG, waitpid gives 0 while the process is running. 200 rounds of 50 ms make the
        // 10 s named in the failure message.
        for (int i = 0; i < 200 && (r = ::waitpid(pid, &estado, WNOHANG)) == 0; ++i)
            QTest::qWait(50);
        // A process that did not obey is killed and waited for, so that it neither goes on running
        // nor stays as a zombie.
        if (r == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &estado, 0);
            ADD_FAILURE() << "still running 10 s after the signal";
        } else {
            // True only when the program ended by itself. Dying from the signal's default action
            // gives false, even though the process is gone as well.
            EXPECT_TRUE(WIFEXITED(estado)) << "ended by signal " << WTERMSIG(estado);
            if (WIFEXITED(estado)) {
                EXPECT_EQ(WEXITSTATUS(estado), 0);
            }
        }
        fs::remove_all(carpeta);
    }
}
#endif

// An ini file is present but rutaDB is empty: the window opens with its initial values, and the
// buttons that need the database stay disabled.
TEST(VentanaDespachador, BotonesDesactivadosSinRutaYCamposIniciales) {
    AvisosPrueba avisos;
    sendtool::Inicio ini;
    ini.hayIni = true;
    ini.usuario = "SYSDBA";
    ini.conexion = "Otra";
    ini.etiquetaConexion = "Otra (no es válida)";
    ini.empresa = "ACME";
    TfMain w(ini, avisos);
    w.show();
    QTest::qWait(20);
    EXPECT_EQ(w.windowTitle(), "Enviar datos - 4.5.1.39");
    EXPECT_EQ(w.vUsuario->text(), "SYSDBA");
    EXPECT_TRUE(w.vUsuario->isReadOnly());
    EXPECT_EQ(w.vPass->maxLength(), 31);
    // The label shows etiquetaConexion, which carries the warning, and not the bare connection
    // name.
    EXPECT_TRUE(w.lbConexion->text().endsWith("Otra (no es válida)"));
    for (QPushButton* b : {w.bConectar, w.bEnviarPV, w.bNoEnviarPV, w.bEnviarVE, w.bNoEnviarVE,
                           w.bEnviarCM, w.bNoEnviarCM, w.bVerificaSeriePV, w.bCambiaSerie,
                           w.bConectarInv, w.bVerificaInv, w.bCambiaIN, w.btnCalcular})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    for (QDateEdit* d : {w.vFecha1, w.vFecha2, w.vVentas1, w.vVentas2, w.cFecha1, w.cFecha2})
        EXPECT_EQ(d->date(), QDate::currentDate());
    EXPECT_EQ(w.paginas->count(), 6);
    EXPECT_EQ(w.cPV.size(), 8u);
    EXPECT_EQ(w.cPV[7]->text(), "Cobro de CxC");
    EXPECT_EQ(w.vAlm->itemText(0), " < Todos los almacenes >");
    // Series fields: three letters, upper case; what does not fit is
    // refused and said, never cut silently.
    QTest::keyClicks(w.vSerieAnt, "a1b-cd");
    // The keys arrive one by one. "a", "b" and "c" are taken in upper case; "1" and "-" are not
    // letters, and "d" would be the fourth.
    EXPECT_EQ(w.vSerieAnt->text(), "ABC");
    EXPECT_EQ(w.statusBar()->currentMessage(),
              "La serie es de 1 a 3 letras (A-Z); no se aceptó lo escrito");
    // Cleared so that the next check cannot pass on the message left by the typed keys.
    w.statusBar()->clearMessage();
    w.vSerieNew->setFocus();
    // Text that arrives in one piece is refused whole: the field stays empty instead of keeping
    // "ABC".
    w.vSerieNew->insert("ABCD");  // as a paste
    EXPECT_EQ(w.vSerieNew->text(), "");
    EXPECT_EQ(w.statusBar()->currentMessage(),
              "La serie es de 1 a 3 letras (A-Z); no se aceptó lo escrito");
    EXPECT_FALSE(w.vConIN->isEnabled());
    captura(&w, "despachador_sin_ruta");
}

// The main window on a database ------------------------------------------------------

class VentanaConBase : public ::testing::Test {
  protected:
    // One database serves all the tests of the class, so rows a test leaves behind are there for
    // the next one.
    static void SetUpTestSuite() {
        empresa_ =
            std::make_unique<test::EmpresaPrueba>("despachador_gui", test::Plantilla::Preparada);
    }
    static void TearDownTestSuite() { empresa_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(empresa_);
        // Empties the send queue, so each test counts only what it puts there.
        empresa_->ejecuta("delete from exp_sync_id");
        sendtool::Inicio ini;
        ini.hayIni = true;
        ini.usuario = test::firebirdServer().user;
        ini.conexion = ini.etiquetaConexion = "Pruebas";
        ini.empresa = "ACME";
        // The path is what enables the buttons; without it they stay disabled, as in the test
        // above.
        ini.rutaDB = empresa_->ruta();
        w_ = std::make_unique<TfMain>(ini, avisos_);
        w_->show();
        QTest::qWait(20);
    }
    // Only fills in the field. The connection is made later, by whichever action the test
    // triggers.
    void conPassword() {
        w_->vPass->setText(QString::fromStdString(test::firebirdServer().password));
    }
    // Stores a point-of-sale document dated today and returns its real key: -1 goes in, and
    // "returning" gives the number the database assigned. The commit makes it visible to the
    // window, which uses its own connection.
    int64_t pv(char tipo, const std::string& folio) {
        fb::Transaction tr(empresa_->db(), fb::TransactionOptions::update());
        fb::Statement q(tr,
                        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, fecha, "
                        "cliente_id, almacen_id) values (-1, 1, :t, :f, current_date, 1, 1) "
                        "returning docto_pv_id");
        q.set("t", std::string(1, tipo));
        q.set("f", folio);
        q.execute();
        const int64_t id = q.field(0).asInt64();
        tr.commit();
        return id;
    }

    static std::unique_ptr<test::EmpresaPrueba> empresa_;
    // Declared before the window, so it is destroyed after it; the window reports to this object
    // for as long as it lives.
    AvisosPrueba avisos_;
    std::unique_ptr<TfMain> w_;
};
std::unique_ptr<test::EmpresaPrueba> VentanaConBase::empresa_;

TEST_F(VentanaConBase, SinContrasenaNoConectaYConectarCargaListas) {
    EXPECT_TRUE(w_->bEnviarPV->isEnabled());
    EXPECT_FALSE(w_->btnCalcular->isEnabled());
    w_->bConectar->click();
    EXPECT_EQ(avisos_.ultimo(), "Debe indicar la contraseña");
    EXPECT_EQ(avisos_.cajas.back().titulo, "Aviso");
    // The cursor is put in the field that is missing.
    EXPECT_EQ(QApplication::focusWidget(), w_->vPass);

    w_->vPass->setText("equivocada");
    w_->bConectar->click();
    // A wrong password is told in the program's own words, with the error icon, not with the
    // server's text.
    EXPECT_EQ(avisos_.ultimo(), "El nombre de usuario o la contraseña no son válidos");
    EXPECT_EQ(avisos_.cajas.back().icono, Icono::Error);

    conPassword();
    ASSERT_TRUE(w_->Conectar());
    EXPECT_EQ(w_->vAlm->count(), 4);
    EXPECT_GT(w_->vConIN->count(), 10);
    // Loading the list selects no concept. The inventory series page relies on this to ask for
    // one.
    EXPECT_EQ(w_->vConIN->currentIndex(), -1);
    EXPECT_TRUE(w_->btnCalcular->isEnabled());
    // No override cursor may remain once the connection is made, or the application would look
    // busy for good.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(VentanaConBase, EnviarPuntoDeVentaDesdeLaVentanaConX) {
    const int64_t v1 = pv('V', "W00000001");
    const int64_t v2 = pv('V', "W00000002");
    pv('D', "W00000003");
    // Emptied again after the inserts, so that the rows found later can only come from the window.
    empresa_->ejecuta("delete from exp_sync_id");
    conPassword();
    w_->bEnviarPV->click();
    EXPECT_EQ(avisos_.ultimo(), "Seleccione al menos una opción");

    w_->cPV[0]->setChecked(true);
    w_->ch_X->setChecked(true);
    // Shows that the dialog did open. The checks live inside the action, and without this flag a
    // dialog that failed to appear would go unnoticed.
    bool visto = false;
    // Registered before the click, because the click does not return until the dialog is closed.
    alAbrirseModal([&](QWidget* m) {
        auto* d = qobject_cast<TfDatos*>(m);
        ASSERT_NE(d, nullptr);
        visto = true;
        EXPECT_EQ(d->windowTitle(), "Enviar: Punto de Venta");
        // The return W00000003 is not listed: only the first option, sales, is checked.
        EXPECT_EQ(d->lbDocs()->text(), "2 docs - 2 sel");
        captura(d, "despachador_enviar_pv");
        avisos_.respuestas = {true};
        d->confirmar();
    });
    w_->bEnviarPV->click();
    EXPECT_TRUE(visto);
    // With ch_X checked, each row is queued as "X" and carries the document's type and folio
    // beside its key, for example 1005, the key, X, V, W00000001.
    EXPECT_EQ(empresa_->filas("select tabla_id, id, d_tipo, d_nombre1, trim(d_nombre2) from "
                              "exp_sync_id order by exp_sync_id"),
              (std::vector<std::string>{"1005|" + std::to_string(v1) + "|X|V|W00000001",
                                        "1005|" + std::to_string(v2) + "|X|V|W00000002"}));

    // "NO Enviar": the menu's "No enviar Docs PV" lists today's rows and takes
    // them out of the queue.
    visto = false;
    alAbrirseModal([&](QWidget* m) {
        auto* d = qobject_cast<TfDatos*>(m);
        ASSERT_NE(d, nullptr);
        visto = true;
        EXPECT_EQ(d->windowTitle(), "NO enviar: Punto de Venta");
        EXPECT_EQ(d->bConfirma()->text(), "NO enviar");
        avisos_.respuestas = {true};
        d->confirmar();
    });
    w_->menuNoEnviarPV->actions().at(0)->trigger();
    EXPECT_TRUE(visto);
    // The rows are not deleted: taking them out of the queue changes the sign of the table number,
    // 1005 to -1005, and both are still found there.
    EXPECT_EQ(empresa_->escalar("select count(*) from exp_sync_id where tabla_id > 0"), "0");
    EXPECT_EQ(empresa_->escalar("select count(*) from exp_sync_id where tabla_id = -1005"), "2");
    empresa_->ejecuta("delete from doctos_pv where folio starting with 'W'");
}

TEST_F(VentanaConBase, NoEnviarVentasBorraAlMomentoYElMenuDePVPideContrasena) {
    // No password yet, so the menu must not open at all.
    w_->bNoEnviarPV->click();
    EXPECT_EQ(avisos_.ultimo(), "Debe indicar la contraseña");
    EXPECT_FALSE(w_->menuNoEnviarPV->isVisible());
    conPassword();
    w_->bNoEnviarPV->click();
    EXPECT_TRUE(w_->menuNoEnviarPV->isVisible());
    EXPECT_EQ(w_->menuNoEnviarPV->actions().at(1)->text(), "No enviar Movimientos de caja");
    // Closed again so that the open popup does not take the input meant for the rest of the
    // window.
    w_->menuNoEnviarPV->hide();

    fb::Transaction tr(empresa_->db(), fb::TransactionOptions::update());
    fb::Statement q(tr,
                    "insert into doctos_ve (docto_ve_id, tipo_docto, folio, fecha, cliente_id) "
                    "values (-1, :t, :f, current_date, 2) returning docto_ve_id");
    std::vector<int64_t> ids;
    // One statement serves both documents with new parameters: an "F" and a "P", of which the
    // option checked below covers only the first.
    for (const auto& [t, f] : {std::pair{"F", "Y00000001"}, std::pair{"P", "Y00000002"}}) {
        q.set("t", std::string(t));
        q.set("f", std::string(f));
        q.execute();
        ids.push_back(q.field(0).asInt64());
    }
    tr.commit();
    empresa_->ejecuta("delete from exp_sync_id");
    // The two queue rows are written by hand, so their number is known whatever the inserts above
    // logged.
    for (const int64_t id : ids)
        empresa_->ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " +
                          std::to_string(id) + ", 'U')");

    w_->paginas->setCurrentIndex(1);
    w_->bNoEnviarVE->click();
    EXPECT_EQ(avisos_.ultimo(), "Debe seleccionar al menos una opción");
    w_->cVE[0]->setChecked(true);
    w_->bNoEnviarVE->click();
    EXPECT_EQ(avisos_.ultimo(), "Listo");
    // Only the "F" has left the queue, and no dialog was needed. The "P" remains because its
    // option was not checked.
    EXPECT_EQ(empresa_->filas("select id from exp_sync_id where tabla_id > 0"),
              (std::vector<std::string>{std::to_string(ids[1])}));
    empresa_->ejecuta("delete from doctos_ve where folio starting with 'Y'");
}

TEST_F(VentanaConBase, SerieINNecesitaConcepto) {
    conPassword();
    w_->paginas->setCurrentIndex(4);
    QTest::keyClicks(w_->vSerieAntIN, "ed");
    QTest::keyClicks(w_->vSerieNuevaIN, "z");
    // No concept yet: both buttons say what is missing.
    w_->bVerificaInv->click();
    EXPECT_EQ(avisos_.ultimo(), "Primero pulse \"Conectar\" para cargar los conceptos de inventario");
    w_->bCambiaIN->click();
    EXPECT_EQ(avisos_.ultimo(), "Primero pulse \"Conectar\" para cargar los conceptos de inventario");
    EXPECT_FALSE(w_->vConIN->isEnabled());
    // One "Conectar" loads the list and enables it.
    w_->bConectarInv->click();
    ASSERT_GT(w_->vConIN->count(), 0);
    EXPECT_TRUE(w_->vConIN->isEnabled());
    EXPECT_TRUE(w_->btnCalcular->isEnabled());
    w_->bVerificaInv->click();
    // The list is loaded but nothing is chosen, so the message is now a different one.
    EXPECT_EQ(avisos_.ultimo(), "Seleccione el concepto cuyos documentos cambian de serie");
    // findText gives -1 for a text that is not there, which would leave the box without a choice
    // and make the verification below fail.
    w_->vConIN->setCurrentIndex(w_->vConIN->findText("E: Entrada diversa"));
    w_->bVerificaInv->click();
    // The opening-stock entry "ED0000000" qualifies.
    EXPECT_TRUE(avisos_.ultimo().startsWith("Las series son compatibles, "));
    EXPECT_TRUE(w_->SerieVerificadaIN());
    // The verification holds for the concept it was made with; choosing another one drops it.
    w_->vConIN->setCurrentIndex(0);
    EXPECT_FALSE(w_->SerieVerificadaIN());
    captura(w_.get(), "despachador_series_in");
}

TEST_F(VentanaConBase, SeriePVVerificacionYCambio) {
    pv('V', "K00000005");
    conPassword();
    w_->paginas->setCurrentIndex(3);
    QTest::keyClicks(w_->vSerieAnt, "k");
    QTest::keyClicks(w_->vSerieNew, "mm");
    w_->bCambiaSerie->click();
    // The change is refused until a verification of these same series has passed.
    EXPECT_EQ(avisos_.ultimo(), "Primero verifique la compatibilidad de las series");

    w_->bVerificaSeriePV->click();
    EXPECT_TRUE(w_->SerieVerificada());
    EXPECT_TRUE(avisos_.ultimo().startsWith("Las series son compatibles, "));
    EXPECT_TRUE(w_->bVerificaSeriePV->isEnabled());
    // Typing asks for a new verification, so does another type.
    QTest::keyClicks(w_->vSerieNew, "M");
    EXPECT_FALSE(w_->SerieVerificada());
    // Backspace brings back "MM", the text that had been verified, but not the verification: it
    // has to be asked for again.
    QTest::keyClick(w_->vSerieNew, Qt::Key_Backspace);
    w_->bVerificaSeriePV->click();
    ASSERT_TRUE(w_->SerieVerificada());
    w_->cTipoPV->setCurrentIndex(1);
    EXPECT_FALSE(w_->SerieVerificada());
    // Returning to the first type does not restore the verification either, hence the next click.
    w_->cTipoPV->setCurrentIndex(0);
    w_->bVerificaSeriePV->click();

    // Refusing the question must leave the folio as it is, which the count below confirms.
    avisos_.respuestas = {false};
    w_->bCambiaSerie->click();
    EXPECT_EQ(avisos_.preguntas.back().titulo, "Serie");
    EXPECT_EQ(empresa_->escalar("select count(*) from doctos_pv where folio='K00000005'"), "1");
    avisos_.respuestas = {true};
    w_->bCambiaSerie->click();
    EXPECT_EQ(avisos_.ultimo(), "Documentos modificados: 1");
    // A change uses up the verification, so a second change needs a new one.
    EXPECT_FALSE(w_->SerieVerificada());
    EXPECT_TRUE(w_->paginas->isEnabled());
    // K00000005 becomes MM0000005: the longer series takes the place of one leading zero, and the
    // folio keeps its nine characters.
    EXPECT_EQ(empresa_->escalar("select count(*) from doctos_pv where folio='MM0000005'"), "1");
    captura(w_.get(), "despachador_series_pv");
    empresa_->ejecuta("delete from doctos_pv where folio='MM0000005'");
}

TEST_F(VentanaConBase, ExistenciasGeneraYSeDesactiva) {
    conPassword();
    ASSERT_TRUE(w_->Conectar());
    w_->paginas->setCurrentIndex(5);
    // Connecting names the warehouse before any count is generated.
    EXPECT_EQ(w_->lbAlmacen->text(), "Almacén predeterminado: ALMACEN GENERAL");
    // With an empty script the answer is "No": the log must stay empty and no document may be
    // created.
    w_->btnCalcular->click();  // answered "No"
    EXPECT_EQ(avisos_.preguntas.back().texto,
              "¿Desea generar el documento de toma de inventario?\r\n\r\nAlmacén "
              "predeterminado: ALMACEN GENERAL");
    EXPECT_TRUE(w_->vLog->toPlainText().isEmpty());
    avisos_.respuestas = {true};
    w_->btnCalcular->click();
    const QString log = w_->vLog->toPlainText();
    EXPECT_TRUE(log.startsWith("Iniciado\nFolio: F"));
    EXPECT_TRUE(log.endsWith("\nTerminado"));
    // Disabled after a count has been generated, so another click cannot create a second one.
    EXPECT_FALSE(w_->btnCalcular->isEnabled());
    EXPECT_EQ(w_->lbAlmacen->text(), "Almacén predeterminado: ALMACEN GENERAL");
    // Exactly one, from the accepted question; the refused one left nothing behind.
    EXPECT_EQ(empresa_->escalar("select count(*) from doctos_invfis"), "1");
    captura(w_.get(), "despachador_existencias");
}

}  // namespace
}  // namespace vorlat::despachador
