// The configuration window, its dialogs and the preparation window on a real
// prepared company database, found as the program finds it (ini, Microsip's
// connection list, credentials file in a temporary program folder). Every
// box is read and answered through the messenger; each page and dialog
// leaves a screenshot in the build's test-artifacts folder.

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <deque>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "companydb/creacion.h"
#include "empresa_prueba.h"
#include "gui_support.h"
#include "platform/os/paths.h"
#include "setup/carga_config.h"
#include "setup/gui/tfconecta.h"
#include "setup/gui/tfconfigcliente.h"
#include "setup/gui/tfdbutilcliente.h"
#include "setup/gui/tfsolicitarsuc.h"
#include "setup/gui/tfusuario.h"
#include "shell/gui/mensajes.h"
#include "shell/gui/tfacceso.h"
#include "shell/settings/credenciales.h"
#include "shell/settings/ini_file.h"
#include "shell/settings/registro.h"
#include "test_env.h"

namespace vorlat::gui {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// Records every box and answers the questions from a queue (yes when empty).
struct MensajeroPrueba : IMensajero {
    // Boxes with a single Accept button return true without using up an answer. Questions take
    // answers from the front of the queue. With {false} queued, the first question gets "no" and
    // later ones get "yes".
    bool muestra(QWidget*, const Caja& c) override {
        cajas.push_back(c);
        if (c.botones == BotonesCaja::Aceptar) return true;
        if (respuestas.empty()) return true;
        const bool r = respuestas.front();
        respuestas.pop_front();
        return r;
    }
    // Joins title and text as "title: text", so that one matcher can search both and a failed
    // check can print every box shown.
    std::vector<std::string> textos() const {
        std::vector<std::string> r;
        for (const Caja& c : cajas) r.push_back(c.titulo + ": " + c.texto);
        return r;
    }
    std::vector<Caja> cajas;
    std::deque<bool> respuestas;
};

// Stands in for the program's view and keeps log lines apart from messages, so tests can search
// the log for text that must not be there.
struct VistaPrueba : control::IVista {
    void Log(const std::string& s) override { log.push_back(s); }
    void Msg(const std::string& s, bool) override { msg.push_back(s); }
    std::vector<std::string> log, msg;
};

// Shows the window, lets Qt lay it out and paint it, and saves the picture. The window stays
// visible afterwards, which later isVisible checks depend on. It returns void because ASSERT_TRUE
// needs that; a failure leaves this function but not the calling test.
void captura(QWidget& w, const std::string& nombre) {
    w.show();
    QApplication::processEvents();
    const fs::path f = test::carpetaArtefactos() / (nombre + ".png");
    ASSERT_TRUE(w.grab().save(QString::fromStdString(f.string()))) << f;
}

// Imitates an installed program. The company database and Config.fdb are made once for the suite,
// while each test gets a fresh program folder, messenger and TCargaConfig. Changes to the two
// databases therefore carry over to later tests, but changes to files do not.
class ConfigVentanaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        empresa_ = new test::EmpresaPrueba("ventana_config", test::Plantilla::Preparada);
        const std::string ruta = empresa_->ruta();
        // Cuts the server part off the connection string: "host/3050:/datos/a.fdb" leaves
        // "/datos/a.fdb".
        archivo_ = ruta.substr(ruta.find(':') + 1);
        // Microsip's Config.fdb of the connection, listing the company.
        const fs::path system = fs::path(archivo_).parent_path() / "System";
        fs::create_directories(system);
        // The Firebird server creates the file itself, possibly under another account, so the
        // folder must be writable for it.
        fs::permissions(system, fs::perms::all);
        const auto& srv = test::firebirdServer();
        configFdb_ = (system / "Config.fdb").string();
        // Clears a Config.fdb left by an earlier run before a new one is created at the same path.
        fs::remove(configFdb_);
        const auto r =
            companydb::creaConfig({srv.connectionPrefix() + configFdb_, srv.user, srv.password},
                                  {fs::path(archivo_).stem().string(), "OTRA"});
        ASSERT_TRUE(r.ok());
    }
    static void TearDownTestSuite() {
        // The server removes the file it owns. A failure here is swallowed so that the company
        // database is still released below.
        try {
            const auto& srv = test::firebirdServer();
            fb::Attachment c(
                {srv.connectionPrefix() + configFdb_, srv.user, srv.password, "", "UTF8"});
            c.dropDatabase();
        } catch (const std::exception&) {
        }
        delete empresa_;
        empresa_ = nullptr;
    }
    void SetUp() override {
        carpeta_ = fs::temp_directory_path() / ("vorlat_vconfig_" + std::to_string(::getpid()));
        fs::remove_all(carpeta_);
        fs::create_directories(carpeta_ / "Microsip");
        // These overrides hold for the whole process. They point every lookup of program files at
        // the temporary folder until TearDown clears them.
        os::setProgramDir(carpeta_);
        os::setCommonAppDataDir(carpeta_);
        os::setRegistryDir(carpeta_);
        const auto& srv = test::firebirdServer();
        // Describes one connection, "Prueba". Its data folder is the one holding the company file,
        // so the System/Config.fdb made for the suite is found beneath it.
        std::ofstream(carpeta_ / "Microsip" / "ProgramData.xml")
            << "<ProgramData><LocalMachine><Software><Microsip><Conexiones><Prueba>"
            << "<Nombre_del_servidor>127.0.0.1:" << srv.port << "</Nombre_del_servidor>"
            << "<Directorio_de_datos>" << fs::path(archivo_).parent_path().string() << "/"
            << "</Directorio_de_datos>"
            << "</Prueba></Conexiones></Microsip></Software></LocalMachine></ProgramData>";
        escribeIni(fs::path(archivo_).stem().string());
        // Holds the replication password alone; the branch password is absent until a test saves
        // one from the window.
        const fs::path cred = carpeta_ / "VorlatCliente.cred";
        std::ofstream(cred) << "EXP_SYNC_PASSWORD=" << test::passwordReplicacionPrueba() << "\n";
        ::chmod(cred.c_str(), 0600);
        setMensajero(&cajas_);
        // Made after the folders, the ini and the credentials file, so that it finds a complete
        // installation whenever it reads them.
        carga_ = std::make_unique<setup::TCargaConfig>(vista_);
        carga_->setVersionCliente([] { return std::string(); });
    }
    void TearDown() override {
        // The messenger is a global pointer to a member of this fixture, so it must be withdrawn
        // before the fixture is destroyed.
        setMensajero(nullptr);
        carga_.reset();
        os::setProgramDir(std::nullopt);
        os::setCommonAppDataDir(std::nullopt);
        os::setRegistryDir(std::nullopt);
        fs::remove_all(carpeta_);
    }
    // Replaces the whole ini file. It leaves out the "empresa" key, which the connection dialog
    // writes next to db_empresa.
    void escribeIni(const std::string& empresa) {
        std::ofstream(carpeta_ / "VorlatCliente.ini")
            << "[vorlat_cliente]\r\nconexion=Prueba\r\ndb_empresa=" << empresa << "\r\n";
    }
    // Builds a loaded but still hidden window. It borrows carga_ through a plain pointer, so a
    // test must let go of the window before TearDown resets carga_; a local variable does that.
    // The administrator's password is set in advance, so that no login dialog stops the test.
    std::unique_ptr<TfConfigCliente> ventana() {
        ServiciosConfig s;
        s.carga = carga_.get();
        auto w = std::make_unique<TfConfigCliente>(std::move(s));
        w->CargaConfig();
        w->setPasswordSysdba(settings::Secreto(test::firebirdServer().password));
        return w;
    }
    std::string escalar(const std::string& sql) { return empresa_->escalar(sql); }

    static test::EmpresaPrueba* empresa_;
    static std::string archivo_, configFdb_;
    fs::path carpeta_;
    MensajeroPrueba cajas_;
    VistaPrueba vista_;
    std::unique_ptr<setup::TCargaConfig> carga_;
};

test::EmpresaPrueba* ConfigVentanaTest::empresa_ = nullptr;
std::string ConfigVentanaTest::archivo_, ConfigVentanaTest::configFdb_;

// Follows one save from the boxes to where the values are stored: ordinary settings go to the
// settings tree, the branch password to the credentials file.
TEST_F(ConfigVentanaTest, GeneralPageShowsTheStatusAndSavesEverySetting) {
    auto w = ventana();
    EXPECT_TRUE(w->Conectado());
    EXPECT_EQ(w->lbConexion()->text(), "Prueba");
    // Prepared, but no branch received yet: the database itself is ready.
    EXPECT_EQ(w->lbEstatus()->text(), "La base de datos está actualizada");
    // The tool bar follows the page.
    EXPECT_TRUE(w->aGuardarConfig()->isVisible() || !w->isVisible());
    captura(*w, "tfconfigcliente_general");
    // The window is on screen since the screenshot, so visibility now tells which save action
    // belongs to the current page.
    EXPECT_TRUE(w->aGuardarConfig()->isVisible());
    EXPECT_FALSE(w->aGuardarSeries()->isVisible());

    // Blanks count as no server. The save must stop with a message before writing, which the query
    // below confirms.
    w->vServidor()->setText("   ");
    w->GuardarConfiguracion();
    // back() on an empty vector is undefined, so the test has to stop here if no box was shown.
    ASSERT_FALSE(cajas_.cajas.empty());
    EXPECT_EQ(cajas_.cajas.back().texto, "Debe indicar el servidor de replicación");
    EXPECT_EQ(
        escalar("select count(*) from exp_registro where nombre = 'servidor' and valor <> ''"),
        "0");

    w->vServidor()->setText("central.example");
    w->vPuerto()->setValue(4999);
    w->vSegundos()->setValue(30);
    w->vPassSucursal()->setText("suc-secreta");
    w->GuardarConfiguracion();
    EXPECT_EQ(cajas_.cajas.back().texto, "Se guardó la nueva configuración");
    EXPECT_TRUE(w->CambiaConf());
    settings::TRegistro reg(empresa_->db());
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "servidor"), "central.example");
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "puerto"), "4999");
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "segundos"), "30");
    // This box was not touched above, yet its value is stored too: saving writes the page's
    // settings and not just the edited ones.
    EXPECT_EQ(reg.lee("Vorlat", "Config_Cliente", "dias_logs"), "25");
    EXPECT_EQ(settings::leeCredenciales(carpeta_ / "VorlatCliente.cred").passwordSucursal.valor(),
              "suc-secreta");
    // Searches all values of the tree, not one setting, so the password would be found under any
    // name. Firebird's "containing" also ignores case.
    EXPECT_EQ(escalar("select count(*) from exp_registro where valor containing 'suc-secreta'"),
              "0");
    for (const std::string& l : vista_.log)
        EXPECT_THAT(l, ::testing::Not(HasSubstr("suc-secreta")));
    // The password field never shows the text.
    EXPECT_EQ(w->vPassSucursal()->echoMode(), QLineEdit::Password);
}

TEST_F(ConfigVentanaTest, ReplicationPageSwitchesTriggersAndAsksBeforeLeavingUnsavedChanges) {
    auto w = ventana();
    // The window is still hidden, so the check below passes on its second half; the page's looks
    // are checked after the screenshot.
    w->muestraPagina(TfConfigCliente::Replicacion);
    EXPECT_TRUE(w->aGuardarReplicacion()->isVisible() || !w->isVisible());
    QTreeWidgetItem* catalogos = w->rTree()->topLevelItem(0);
    ASSERT_NE(catalogos, nullptr);
    EXPECT_EQ(catalogos->text(0), "Catálogos");
    EXPECT_EQ(w->rTree()->currentItem(), catalogos);
    const int filasCatalogos = w->gridReplicacion()->model()->rowCount();
    EXPECT_GT(filasCatalogos, 20);

    // The filter narrows the grid.
    w->vBusca()->setText("articulos");
    const int filtradas = w->gridReplicacion()->model()->rowCount();
    EXPECT_GT(filtradas, 0);
    EXPECT_LT(filtradas, filasCatalogos);
    captura(*w, "tfconfigcliente_replicacion");
    // Every column shows whole: "Tabla" is not cut off.
    QTableView* g = w->gridReplicacion();
    // The column's left edge plus its width must not pass the visible area, otherwise its text
    // would run out of sight.
    EXPECT_LE(g->columnViewportPosition(2) + g->columnWidth(2), g->viewport()->width());
    // Measures the widest text of the column in pixels over the rows left by the filter; the
    // column must be at least that wide.
    int ancho = 0;
    for (int r = 0; r < g->model()->rowCount(); ++r)
        ancho = std::max(ancho, g->fontMetrics().horizontalAdvance(
                                    g->model()->index(r, 2).data().toString()));
    EXPECT_GE(g->columnWidth(2), ancho);
    // The highlight follows each key, also when the rows shown stay the same.
    int repintes = 0;
    // Counts the model's change signals. Going from "articulos" to "articulo" may keep the same
    // rows, so the row count could not show that the highlight was drawn again.
    QObject::connect(g->model(), &QAbstractItemModel::dataChanged, g, [&] { ++repintes; });
    w->vBusca()->setText("articulo");
    EXPECT_GT(repintes, 0);
    w->vBusca()->clear();
    EXPECT_EQ(w->gridReplicacion()->model()->rowCount(), filasCatalogos);

    // Checking the root switches every catalogue on.
    catalogos->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(w->arbol().hayCambios());
    // Leaving with unsaved changes asks; "No" keeps the window.
    cajas_.respuestas = {false};
    w->show();
    w->close();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(cajas_.cajas.back().titulo, "Salir");
    EXPECT_EQ(cajas_.cajas.back().texto,
              "Hay cambios en la replicación sin guardar\r¿Desea salir de la configuración?");

    w->GuardarReplicacion();
    EXPECT_EQ(cajas_.cajas.back().titulo, "¡ IMPORTANTE !");
    // Counts the switched-off triggers on catalogue tables (type 'C'); zero means the root's check
    // reached them all. The trim is needed because Firebird may pad names in its system tables
    // with blanks.
    EXPECT_EQ(escalar("select count(*) from rdb$triggers t join exp_sync_tablas s"
                      " on upper(s.nombre) = trim(t.rdb$relation_name)"
                      " where t.rdb$trigger_name starting with 'TR_S' and s.tipo = 'C'"
                      " and t.rdb$trigger_inactive = 1"),
              "0");
    // Nothing was changed since the first save, so this one ends with the plain confirmation and
    // not the important notice.
    w->GuardarReplicacion();
    EXPECT_EQ(cajas_.cajas.back().texto, "Se guardó la nueva configuración");
    // Back to the state of a fresh database for the other tests.
    w->selecciona(setup::Seleccion::Nada);
    w->GuardarReplicacion();
    EXPECT_EQ(cajas_.cajas.back().titulo, "¡ IMPORTANTE !");
    w->hide();
}

TEST_F(ConfigVentanaTest, TheAdministratorsPasswordIsAskedOverTheWindowInFront) {
    auto w = ventana();
    // Removes the password that ventana() set in advance; with it in place no login would open.
    w->setPasswordSysdba({});
    // The update window stays on top while this one is hidden: the login
    // must open over the update window.
    QWidget delante;
    delante.show();
    QWidget* padre = nullptr;
    // PasswordSysdba blocks while its dialog is open, so the handler has to be registered before
    // the call. It notes the dialog's parent and cancels, which makes the call return no value.
    test::alAparecerModal([&](QWidget* m) {
        padre = m->parentWidget();
        qobject_cast<TfAcceso*>(m)->bCancelar()->click();
    });
    EXPECT_FALSE(w->PasswordSysdba(QStringLiteral("Acceso"), &delante).has_value());
    EXPECT_EQ(padre, &delante);
}

TEST_F(ConfigVentanaTest, SeriesPageAppliesTheGeneralSeriesAndSavesIt) {
    auto w = ventana();
    w->muestraPagina(TfConfigCliente::Series);
    QTableWidget* cajas = w->gridSeries(TfConfigCliente::mPuntoVenta);
    ASSERT_EQ(cajas->rowCount(), 3);
    // Only letters reach the series, in upper case.
    QTest::keyClicks(w->vSerieGen(), "y1zqw");
    EXPECT_EQ(w->vSerieGen()->text(), "YZQ");
    w->vSerieGen()->setText("Y");
    cajas_.respuestas = {true, true, true};
    // Gives the general series to the first register and counts on for the others, as spreadsheet
    // columns do: Y, then Z, then AA.
    w->Aplicar();
    EXPECT_EQ(cajas->item(0, 2)->text(), "Y");
    EXPECT_EQ(cajas->item(1, 2)->text(), "Z");
    EXPECT_EQ(cajas->item(2, 2)->text(), "AA");
    captura(*w, "tfconfigcliente_series");
    w->GuardarSeries();
    EXPECT_EQ(cajas_.cajas.back().texto, "Se guardaron los cambios a las series.");
    EXPECT_EQ(empresa_->filas("select serie from folios_cajas order by caja_id"),
              (std::vector<std::string>{"Y", "Z", "AA"}));

    // Two registers with one series for the same document: nothing written.
    cajas->item(1, 2)->setText("Y");
    w->GuardarSeries();
    EXPECT_EQ(cajas_.cajas.back().texto,
              "No debe haber series repetidas con otras cajas para el mismo tipo de documento");
    EXPECT_EQ(w->tabsSeries()->currentIndex(), TfConfigCliente::mPuntoVenta);
    EXPECT_EQ(empresa_->escalar("select serie from folios_cajas where caja_id = 2"), "Z");

    // ZZZ leaves the second register without a series and names it.
    w->vSerieGen()->setText("ZZZ");
    cajas_.respuestas = {true};
    w->Aplicar();
    EXPECT_THAT(cajas_.cajas.back().texto,
                HasSubstr("No es posible dar una serie a la caja 'CAJA NORTE'."));
}

TEST_F(ConfigVentanaTest, ConnectionDialogListsTheCompaniesAndRefusesOldMicrosip) {
    // Without the ini file, its presence later in the test can only come from the dialog
    // accepting.
    fs::remove(carpeta_ / "VorlatCliente.ini");
    TfConecta d(settings::CargaConexiones().lista);
    d.setPasswordSysdba(settings::Secreto(test::firebirdServer().password));
    d.show();
    QApplication::processEvents();
    ASSERT_EQ(d.vConexiones()->count(), 1);
    d.vConexiones()->setCurrentIndex(0);
    // A connection is chosen but its companies are not loaded yet, so accepting must ask for one
    // and go no further.
    d.Aceptar();
    EXPECT_EQ(cajas_.cajas.back().texto, "Primero debe elegir una empresa");
    ASSERT_TRUE(d.CargaEmpresa());
    // These are the two companies that the suite's setup put in Config.fdb; a row added by another
    // test would change the count.
    EXPECT_EQ(d.vEmpresas()->count(), 2);
    const std::string stem = fs::path(archivo_).stem().string();
    const auto hallados = d.vEmpresas()->findItems(QString::fromStdString(stem), Qt::MatchExactly);
    ASSERT_EQ(hallados.size(), 1);
    d.vEmpresas()->setCurrentItem(hallados.front());
    // The path put together from the connection's server and data folder must be the same string
    // that the test database uses.
    EXPECT_EQ(d.rutaEmpresa(), empresa_->ruta());
    d.muestraPagina(1);
    captura(d, "tfconecta");

    // Keeps the real version so it can be put back. The checks up to that point do not end the
    // test when they fail, so the shared database gets its version back.
    const std::string version = empresa_->escalar("select max(version_db) from versiones_db");
    empresa_->ejecuta("update versiones_db set version_db = 1086");
    d.Aceptar();
    EXPECT_EQ(cajas_.cajas.back().icono, QMessageBox::Warning);
    EXPECT_THAT(cajas_.cajas.back().texto,
                HasSubstr("no soporta versiones anteriores a Microsip 2014"));
    // The version is checked before anything is saved, so a refused company leaves no ini file
    // behind.
    EXPECT_FALSE(fs::exists(carpeta_ / "VorlatCliente.ini"));
    empresa_->ejecuta("update versiones_db set version_db = " + version);

    // The same choice is accepted once the version is restored, which shows that the version alone
    // caused the refusal.
    d.Aceptar();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const settings::IniFile ini(carpeta_ / "VorlatCliente.ini");
    EXPECT_EQ(ini.readString("vorlat_cliente", "conexion"), "Prueba");
    EXPECT_EQ(ini.readString("vorlat_cliente", "empresa"), stem);
    EXPECT_EQ(ini.readString("vorlat_cliente", "db_empresa"), stem);
}

TEST_F(ConfigVentanaTest, ConnectionDialogWithoutConnectionsSaysWhatIsMissing) {
    fs::remove(carpeta_ / "Microsip" / "ProgramData.xml");
    TfConecta d(settings::CargaConexiones().lista);
    d.show();
    QApplication::processEvents();
    EXPECT_EQ(d.vConexiones()->count(), 0);
    EXPECT_TRUE(d.lbSinConexiones()->isVisible());
    EXPECT_THAT(d.lbSinConexiones()->text().toStdString(),
                HasSubstr("No hay conexiones de Microsip en este equipo"));
    EXPECT_THAT(d.lbSinConexiones()->text().toStdString(), HasSubstr("ProgramData.xml"));
    // Forgets earlier boxes, so that the count below covers just the click on the connect button.
    cajas_.cajas.clear();
    d.bConectar()->click();
    ASSERT_EQ(cajas_.cajas.size(), 1u);
    // The button answers with the dialog's own fixed text, so the user is told what is missing
    // instead of seeing nothing happen.
    EXPECT_EQ(cajas_.cajas.back().texto, TfConecta::textoSinConexiones());
}

// Goes through a first start: no credentials, no connection, two refusals that name what is
// missing, then the preparation, which writes the file and leaves the window connected.
TEST_F(ConfigVentanaTest, ANewCompanyIsPreparedFromTheWindowAloneWithTheCredentialsItWrites) {
    // A company of the connection that was never prepared, and no
    // credentials file: a new installation.
    test::EmpresaPrueba nueva("primer_inicio", test::Plantilla::Empresa);
    const std::string ruta = nueva.ruta();
    const std::string stem = fs::path(ruta.substr(ruta.find(':') + 1)).stem().string();
    {
        // Adds the company to the suite's shared Config.fdb, where the row stays. The test that
        // counts two companies must therefore run before this one.
        const auto& srv = test::firebirdServer();
        fb::Attachment c({srv.connectionPrefix() + configFdb_, srv.user, srv.password, "", "UTF8"});
        fb::Transaction tr(c, fb::TransactionOptions::update());
        fb::Statement alta(tr,
                           "insert into empresas (empresa_id, nombre_corto, nombre) "
                           "values (-1, :n, :n)");
        alta.set("n", stem);
        alta.execute();
        tr.commit();
    }
    escribeIni(stem);
    const fs::path cred = carpeta_ / "VorlatCliente.cred";
    fs::remove(cred);
    auto w = ventana();
    EXPECT_FALSE(w->Conectado());
    EXPECT_EQ(w->lbEstatus()->text(), "Debe actualizar la base de datos");
    EXPECT_TRUE(w->vPassReplicacion()->text().isEmpty());

    // Saving names what is missing, not the connection that is shown.
    w->GuardarConfiguracion();
    EXPECT_THAT(cajas_.cajas.back().texto, HasSubstr("Falta la contraseña de replicación"));
    // "Actualizar DB" first asks for the replication password.
    w->ActualizarDB();
    EXPECT_THAT(cajas_.cajas.back().texto,
                HasSubstr("Escriba la contraseña del usuario de replicación"));
    // A refused update must not leave a credentials file behind.
    EXPECT_FALSE(fs::exists(cred));

    w->vPassReplicacion()->setText(QString::fromStdString(test::passwordReplicacionPrueba()));
    // The preparation stops when another connection is using the ERP's procedures, so the test's
    // own connection steps aside until the end.
    nueva.db().detach();
    bool actualizado = false;
    // ActualizarDB blocks until its dialog closes, so this handler is set first and does the
    // user's part: it runs the preparation, notes the result and closes the dialog. The longer
    // limit of 60,000 leaves time for the preparation.
    test::alAparecerModal([&](QWidget* m) {
        auto* d = qobject_cast<TfDBUtilCliente*>(m);
        ASSERT_NE(d, nullptr);
        d->bUpdDBClick();
        actualizado = d->Actualizado();
        captura(*d, "primer_inicio_preparacion");
        d->close();
    }, 60000);
    w->ActualizarDB();
    EXPECT_TRUE(actualizado) << ::testing::PrintToString(cajas_.textos());
    // The credentials file now exists, owner-only, with the typed password,
    // and the client's own connection works with it.
    ASSERT_TRUE(fs::exists(cred));
    // Compares all permission bits, so any right for the group or for others fails the check, and
    // so does a missing right for the owner.
    EXPECT_EQ(fs::status(cred).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(settings::leeCredenciales(cred).passwordReplicacion.valor(),
              test::passwordReplicacionPrueba());
    EXPECT_TRUE(w->Conectado());
    EXPECT_EQ(w->lbEstatus()->text(), "La base de datos está actualizada");
    captura(*w, "primer_inicio_configuracion");
    w->hide();
    // The window goes first because it uses carga_, then the client's connection is closed. After
    // that the test's own connection is opened again, before nueva is destroyed.
    w.reset();
    carga_->desconecta();
    nueva.db().attach(nueva.admin());
}

TEST_F(ConfigVentanaTest, BranchDialogConfirmsTheChosenBranch) {
    // With no branches to choose from, the confirm button must stay disabled.
    TfSolicitarSuc vacio({}, {});
    vacio.show();
    QApplication::processEvents();
    EXPECT_FALSE(vacio.bConfirmar()->isEnabled());

    TfSolicitarSuc d({{3, "Norte"}, {5, "Sur"}}, {{1, "General", false}, {2, "Tienda", true}});
    captura(d, "tfsolicitarsuc");
    EXPECT_EQ(d.vSucursal()->currentRow(), 0);
    // The warehouse whose flag is true is chosen in advance, although it is second in the list.
    EXPECT_EQ(d.vAlmacen()->currentText(), "Tienda");
    d.vSucursal()->setCurrentRow(1);
    // Only one answer is queued. The first Confirmar gets "no" and leaves the dialog unaccepted;
    // the second finds the queue empty, gets "yes" and accepts.
    cajas_.respuestas = {false};
    d.Confirmar();
    EXPECT_EQ(cajas_.cajas.back().texto, "¿Desea establecer [5 - Sur] como la sucursal local?");
    EXPECT_TRUE(cajas_.cajas.back().defectoNo);
    EXPECT_NE(d.result(), QDialog::Accepted);
    d.Confirmar();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.sucursal()->clave, 5);
    EXPECT_EQ(d.almacen()->id, 2);
}

// Runs the preparation twice from its window: first with another connection in the way, then with
// that connection closed. The user window follows, with a right and a wrong password.
TEST_F(ConfigVentanaTest, PreparationWindowRunsWithTimedLinesAndUserWindowShowsThePassword) {
    const auto& srv = test::firebirdServer();
    // The window works through this connection of its own, which lets the fixture's connection
    // play the other user.
    fb::Attachment admin({empresa_->ruta(), srv.user, srv.password, "", "ISO8859_1"});
    TfDBUtilCliente d(admin, "Prueba", "Empresa", settings::Secreto(srv.password));
    d.show();
    // Another attachment uses the ERP's procedures: the run stops and says who.
    // The fixture's attachment comes to use them by running the preparation.
    ASSERT_TRUE(empresa_->prepara().continua) << empresa_->logCompleto();
    d.bUpdDBClick();
    EXPECT_FALSE(d.Actualizado());
    EXPECT_FALSE(d.usuarioVorlatVisible());
    ASSERT_FALSE(cajas_.cajas.empty());
    EXPECT_EQ(cajas_.cajas.back().titulo, "Error de concurrencia");
    EXPECT_THAT(cajas_.cajas.back().texto, HasSubstr("Usuarios conectados: "));

    empresa_->db().detach();
    d.bUpdDBClick();
    // Opened again at once, before the checks, because the fixture's connection is needed by the
    // tests that follow.
    empresa_->db().attach(empresa_->admin());
    EXPECT_TRUE(d.Actualizado()) << d.vLog()->toPlainText().toStdString();
    EXPECT_TRUE(d.bUpdDB()->isEnabled());
    EXPECT_FALSE(d.usuarioVorlatVisible());
    const QString log = d.vLog()->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral(": Inicia")));
    EXPECT_TRUE(log.contains(QStringLiteral("* Terminado *")));
    // Requires a time in front of the text, such as "0:00:05 ...: Inicia"; the plain search above
    // would also accept a line without one.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\d+:\\d\\d:\\d\\d.*: Inicia")).match(log).hasMatch());
    EXPECT_FALSE(log.contains(QString::fromStdString(srv.password)));
    EXPECT_THAT(cajas_.textos(), Contains(HasSubstr("¿Desea actualizar la base de datos")));
    captura(d, "tfdbutilcliente");

    const std::string ruta = empresa_->ruta();
    // Takes the part of the connection string before the colon as the server and passes the file
    // path separately.
    TfUsuario u(QString::fromStdString(ruta.substr(0, ruta.find(':'))), archivo_);
    captura(u, "tfusuario");
    EXPECT_EQ(u.vPass()->echoMode(), QLineEdit::Password);
    u.cMostrar()->setChecked(true);
    EXPECT_EQ(u.vPass()->echoMode(), QLineEdit::Normal);
    // The administrator's real password lets the change go through; the wrong one afterwards must
    // end in an error line in the log and not in an exception.
    u.vPass()->setText(QString::fromStdString(srv.password));
    u.bDoneClick();
    EXPECT_EQ(u.vLog()->toPlainText(), "Se modificó el usuario de Vorlat");
    u.vPass()->setText("incorrecta");
    u.bDoneClick();
    EXPECT_TRUE(u.vLog()->toPlainText().startsWith("Error: "));
}

}  // namespace
}  // namespace vorlat::gui
