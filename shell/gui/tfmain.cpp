/*
 * Connects the main window, tray icon and log to the session control, which decides what runs and
 * when. Clicks and a single-shot timer call the control; it acts on the window through the view
 * methods and, when its state changes, has rearma set the timer for the next due time. Sessions
 * and background tasks start through two forwarding objects, and their ends come back through the
 * DesdeHilo methods, which queue onto the window's thread. Closing asks for confirmation, and for
 * the database password if configured, before the control is shut down; Fin skips both questions.
 */
#include "shell/gui/tfmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "platform/fb/error.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/os/paths.h"
#include "setup/carga_config.h"
#include "shell/control/textos_conexion.h"
#include "shell/gui/mensajes.h"
#include "shell/gui/tcliente.h"
#include "shell/gui/tfacceso.h"
#include "shell/gui/tfactualizar.h"
#include "shell/gui/tfpresenta.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/credenciales.h"

namespace vorlat::gui {

// Sessions go to the starter set with setIniciador.
class TfMain::Iniciador final : public control::IIniciadorSesion {
  public:
    explicit Iniciador(TfMain& w) : w_(w) {}
    void inicia(const std::string& host, int puerto) override {
        // The starter is looked up at each call, so it may be set after the control was built.
        // Starting without one is an error, while ending without one has nothing to end.
        if (!w_.iniciador_)
            throw std::runtime_error("este programa no tiene un módulo de sesiones");
        w_.iniciador_->inicia(host, puerto);
    }
    void termina() override {
        if (w_.iniciador_) w_.iniciador_->termina();
    }

  private:
    TfMain& w_;
};

// Background tasks go to the object set with setTareas; without one there
// is nothing to run and the task ends at once.
class TfMain::Tareas final : public control::ITareasLocales {
  public:
    explicit Tareas(TfMain& w) : w_(w) {}
    void iniciaExistencias() override {
        if (w_.tareas_) return w_.tareas_->iniciaExistencias();
        // The end is queued rather than called directly, so the control gets it after its own call
        // to iniciaExistencias has returned.
        w_.FinExistenciasDesdeHilo();
    }
    void iniciaPurga() override {
        if (w_.tareas_) return w_.tareas_->iniciaPurga();
        w_.FinPurgaDesdeHilo();
    }

  private:
    TfMain& w_;
};

namespace {

QIcon iconoVorlat() {
    return QIcon(TfPresenta::imagen(64, 64));
}

}  // namespace

TfMain::TfMain(ServiciosMain s, QWidget* parent)
    : QMainWindow(parent),
      carpeta_(s.carpeta.empty() ? os::programDir() : s.carpeta),
      iniciadorPropio_(std::make_unique<Iniciador>(*this)),
      tareasPropias_(std::make_unique<Tareas>(*this)),
      clock_(s.clock ? s.clock : &systemClock()) {
    // Numbers are written with "," for thousands and "." for decimals.
    QLocale::setDefault(QLocale::c());
    // These run before control_ exists. Their handlers use it only when a signal arrives, so none
    // of those signals may be raised until the constructor has built it. The log widget also has
    // to exist before the first Log call.
    creaVentana();
    creaBandeja();

    fMainLog_->NombreLog(QString());
    fversion_ = LeeVersion();
    Log("Vorlat cliente - versión " + fversion_.toStdString());
    Log("");

    control::ICargaConfig* config = s.config;
    // With a configuration loader given from outside, cargaPropia_ stays empty: dbProceso and
    // cargaProceso then return null and creaQuery throws.
    if (!config) {
        cargaPropia_ = std::make_unique<setup::TCargaConfig>(*this);
        config = cargaPropia_.get();
    }
    control_ = std::make_unique<control::TControlSesion>(*clock_, *this, *config, *iniciadorPropio_,
                                                         *tareasPropias_, carpeta_.string());
    // Without the real timer this window never calls procesa by itself, so whoever built it has to
    // drive the control. The timer is single-shot; each further wake-up needs a call to rearma.
    if (s.temporizadorReal) {
        tReloj_ = new QTimer(this);
        tReloj_->setSingleShot(true);
        connect(tReloj_, &QTimer::timeout, this, [this] {
            // While the configuration window is open its connection is in
            // use: no load and no session start until it closes.
            if (!enConfiguracion_) control_->procesa();
        });
        control_->setAlCambiar([this] { rearma(); });
    }

    // The splash is modal, so the constructor waits here until it closes.
    if (s.splash) {
        TfPresenta splash(TfPresenta::Modo::Splash, fversion_, this);
        splash.exec();
    }
    // A lock that cannot be taken only sets the flag; the window is built all the same, and the
    // owner decides what to do with a second copy.
    if (s.instanciaUnica && !instancia_.toma(carpeta_ / control::kArchivoInstancia))
        segundaCopia_ = true;
}

TfMain::~TfMain() {
    // The callback goes first, so that state changes during Cierra cannot reach rearma in a window
    // being destroyed.
    control_->setAlCambiar(nullptr);
    control_->Cierra();
    // The queries use transactions that belong to cargaPropia_, so they are dropped before the
    // members are destroyed. The instance lock is released after the control has closed.
    ListaQ.clear();
    instancia_.libera();
}

void TfMain::creaVentana() {
    setWindowTitle(QStringLiteral("Vorlat Cliente 2020"));
    setMinimumSize(500, 300);
    resize(800, 500);
    // The window's half size is taken from the centre of the usable area: with 1920x1040 free from
    // the origin, (959,519) minus (399,249) places the 800x500 window at (560,270).
    if (QScreen* pantalla = QGuiApplication::primaryScreen())
        move(pantalla->availableGeometry().center() - rect().center());
    setWindowIcon(iconoVorlat());

    auto* barra = new QToolBar(this);
    barra->setMovable(false);
    barra->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(barra);
    auto boton = [&](const char* texto, const char* nombre) {
        auto* b = new QToolButton(barra);
        b->setText(QString::fromUtf8(texto));  // set directly: a QAction would drop the dots
        b->setObjectName(QString::fromLatin1(nombre));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        barra->addWidget(b);
        return b;
    };
    bStart_ = boton("Replicar", "bStart");
    bStart_->setEnabled(false);
    bStop_ = boton("Detener", "bStop");
    bStop_->setEnabled(false);
    // A widget in a toolbar is shown or hidden through its action, not through the widget. The
    // call must stay right after bStop_ is added, because it takes the last action of the bar.
    barra->actions().last()->setVisible(false);
    bTools_ = boton("Herramientas", "bTools");
    bTools_->setEnabled(false);
    auto* menu = new QMenu(bTools_);
    aConfig_ = menu->addAction(QStringLiteral("&Configuración"));
    menu->addSeparator();
    aActualizar_ = menu->addAction(QStringLiteral("&Actualizar el sistema"));
    aEstado_ = menu->addAction(QStringLiteral("&Estado de la replicación"));
    aEstado_->setEnabled(false);
    connect(aEstado_, &QAction::triggered, this, [this] { MuestraEstado(); });
    // Enabled once the program has given the configuration window.
    aConfig_->setEnabled(false);
    aActualizar_->setEnabled(false);
    connect(aActualizar_, &QAction::triggered, this, [this] { AbreActualizar(); });
    bTools_->setMenu(menu);
    bTools_->setPopupMode(QToolButton::InstantPopup);
    bAcerca_ = boton("Acerca de...", "bAcerca");
    bAcerca_->setEnabled(false);

    connect(bStart_, &QToolButton::clicked, this, [this] { control_->bStartClick(); });
    connect(bStop_, &QToolButton::clicked, this, [this] { control_->bStopClick(); });
    connect(aConfig_, &QAction::triggered, this, [this] {
        // The flag stops a second opening and also holds back the timer's procesa while the
        // window's events are being served.
        if (!configurador_ || enConfiguracion_) return;
        enConfiguracion_ = true;
        const bool cambio = configurador_();
        enConfiguracion_ = false;
        // A valid, changed configuration is loaded again and the running
        // session is asked to end.
        if (cambio) control_->ConfiguracionCambiada();
        // A timeout that came while the configuration was open was dropped, and the timer does not
        // repeat, so it is set again even when nothing changed.
        rearma();
    });
    connect(bAcerca_, &QToolButton::clicked, this, [this] {
        TfPresenta acerca(TfPresenta::Modo::Acerca, fversion_, this);
        acerca.exec();
    });

    auto* central = new QWidget(this);
    auto* l = new QVBoxLayout(central);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    pAvisos_ = new QFrame(central);
    pAvisos_->setObjectName(QStringLiteral("pAvisos"));
    pAvisos_->setAutoFillBackground(true);
    QPalette pal = pAvisos_->palette();
    pal.setColor(QPalette::Window, QColor(118, 180, 247));
    pAvisos_->setPalette(pal);
    auto* lb = new QVBoxLayout(pAvisos_);
    lbMsg_ = new QLabel(pAvisos_);
    lbMsg_->setObjectName(QStringLiteral("lbMsg"));
    lbMsg_->setAlignment(Qt::AlignCenter);
    lbMsg_->setWordWrap(true);
    lbMsg_->setFont(QFont(QStringLiteral("Tahoma")));
    Msg(QString(), palette().color(QPalette::HighlightedText));
    lb->addWidget(lbMsg_);
    l->addWidget(pAvisos_);

    fMainLog_ = new TCliente(central, *clock_, carpeta_);
    fMainLog_->setObjectName(QStringLiteral("mmLog"));
    QFont f(QStringLiteral("Lucida Console"), 10);
    f.setStyleHint(QFont::TypeWriter);
    fMainLog_->setFont(f);
    fMainLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fMainLog_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    fMainLog_->Nombre.clear();
    l->addWidget(fMainLog_, 1);
    setCentralWidget(central);
}

void TfMain::creaBandeja() {
    TrayIcon_ = new QSystemTrayIcon(iconoVorlat(), this);
    TrayIcon_->setToolTip(QStringLiteral("Vorlat 2020"));
    menuBandeja_ = new QMenu(this);
    QAction* mostrar = menuBandeja_->addAction(QStringLiteral("&Mostrar Vorlat Cliente"));
    menuBandeja_->addSeparator();
    QAction* salir = menuBandeja_->addAction(QStringLiteral("&Salir"));
    TrayIcon_->setContextMenu(menuBandeja_);
    connect(mostrar, &QAction::triggered, this, [this] { control_->Mostrar(); });
    connect(salir, &QAction::triggered, this, &QWidget::close);
    connect(TrayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::DoubleClick) control_->Mostrar();
            });
    connect(TrayIcon_, &QSystemTrayIcon::messageClicked, this, [this] { control_->Mostrar(); });
}

void TfMain::rearma() {
    // Replaces any pending wake-up with the control's current due time; with nothing due the timer
    // stays stopped.
    if (!tReloj_) return;
    const auto vence = control_->proximoVencimiento();
    if (!vence) {
        tReloj_->stop();
        return;
    }
    // Rounding up avoids waking too early: 1.2 ms becomes 2 ms, while 1 ms could find nothing due
    // yet. A time already past gives a negative value, which becomes 0 and fires on the next pass
    // of the event loop.
    const auto falta = std::chrono::ceil<std::chrono::milliseconds>(*vence - clock_->now());
    tReloj_->start(static_cast<int>(std::max<long long>(0, falta.count())));
}

// Operations ---------------------------------------------------------------------

void TfMain::Log(const std::string& texto) {
    // Text logged while another line is being written is dropped, not kept for later, which
    // prevents recursion if writing leads back here. The flag is a plain one, for use on the
    // window's thread.
    if (Escribiendo_) return;
    Escribiendo_ = true;
    fMainLog_->Log(texto);
    Escribiendo_ = false;
}

void TfMain::Msg(const QString& texto, const QColor& color) {
    // A text without a line break gets an empty line above it, so one-line messages take two lines
    // as well: "Listo" becomes a blank line and "Listo". Text that already has a break is left
    // alone.
    lbMsg_->setText(texto.contains(QLatin1Char('\n')) ? texto : QStringLiteral("\n") + texto);
    QPalette p = lbMsg_->palette();
    p.setColor(QPalette::WindowText, color);
    lbMsg_->setPalette(p);
    QFont f = lbMsg_->font();
    // Bold depends on the exact red colour, so any other shade is written in normal weight.
    f.setBold(color == QColor(Qt::red));
    lbMsg_->setFont(f);
}

void TfMain::CteMsg(int, const QString& texto, const QColor& color) {
    Msg(texto, color);
}

void TfMain::Msg(const std::string& texto, bool rojo) {
    QString t = QString::fromStdString(texto);
    // Windows line ends are reduced to the single character that the label and the test in the
    // other Msg expect.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Msg(t, rojo ? QColor(Qt::red) : palette().color(QPalette::HighlightedText));
}

bool TfMain::Conectar(fb::Attachment& db, std::string& proceso, bool info, bool mismaDB,
                      bool dialogo) {
    // Any earlier connection of db is closed first, so a failed call leaves it detached. On
    // success proceso is not touched and ErrorDB_ stays at "none"; on failure both describe the
    // error.
    ErrorDB_ = control::kErrorDBNinguno;
    db.detach();
    fb::ConnectionParams p = db.params();
    try {
        // With mismaDB the path comes from the loaded configuration; otherwise the database named
        // in the object's own parameters is kept.
        if (mismaDB) p.database = control_->config().rutaEmpresa;
        if (info) {
            // The credentials are read again at each such connection, so a changed password counts
            // from the next one. A failure to read them ends in the handlers below, before any
            // attach.
            const settings::Credenciales c =
                settings::leeCredenciales(settings::rutaCredenciales());
            p.user = "EXP_SYNC_USER";
            p.password = c.passwordReplicacion.valor();
            p.role = "USUARIO_MICROSIP";
            p.charset = "ISO8859_1";
        }
        db.attach(p);
        return true;
    } catch (const fb::Error& e) {
        const control::ErrorConexion t =
            control::textoErrorConectar(e, p.database);
        ErrorDB_ = t.errorDB;
        proceso = t.texto;
        const std::string linea = "(" + std::to_string(e.code()) + ") " + t.texto;
        if (dialogo) {
            Mensaje(this, linea, QStringLiteral("Error al conectar"), QMessageBox::Critical);
        } else {
            Log("Error al conectar a la base de datos: \r\n" + p.database);
            Log(linea);
            Log("");
        }
    } catch (const std::exception& e) {
        ErrorDB_ = control::kErrorDBOtro;
        proceso = e.what();
        Mensaje(this, control::textoErrorGeneral(e.what()), QStringLiteral("Aviso del sistema"),
                QMessageBox::Information);
    }
    return false;
}

fb::Attachment* TfMain::dbProceso() {
    return cargaPropia_ ? &cargaPropia_->fbDatabase() : nullptr;
}

engine::TQuery& TfMain::creaQuery(bool soloLectura, const std::string& nombre) {
    if (!cargaPropia_) throw std::logic_error("no hay una conexión del proceso");
    engine::TdataCliente& dm = cargaPropia_->dataCliente();
    // The list holds pointers, so the returned reference stays valid when later queries make it
    // grow. It ends when ListaQ is cleared, so callers must not keep it beyond that.
    ListaQ.push_back(std::make_unique<engine::TQuery>(
        nombre, soloLectura ? dm.fbViewTrans : dm.fbUpdateTrans, fb::ErrorHook()));
    return *ListaQ.back();
}

bool TfMain::ExisteTabla(const std::string& nombre) {
    fb::Attachment* db = dbProceso();
    if (!db || !db->connected()) return false;
    std::string n = helpers::QuitaEspacios(nombre);
    // Firebird stores unquoted names in upper case, so "clientes" is looked up as "CLIENTES". The
    // cast is needed because toupper is undefined for negative char values.
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The lookup has its own read transaction and so leaves those used by the queries of creaQuery
    // alone.
    fb::Transaction tr(*db, fb::TransactionOptions::read());
    fb::Statement q(tr, "select count(*) from rdb$relations where rdb$relation_name=:n");
    q.set("n", n);
    q.execute();
    const bool existe = q.fetch() && q.field(size_t{0}).asInt64() > 0;
    tr.commit();
    return existe;
}

QString TfMain::LeeVersion() {
    return QString::fromStdString(helpers::VersionPropia());
}

void TfMain::AbreActualizar() {
    // An installation made by a package is updated by the package system, so the update window is
    // not opened at all.
    if (helpers::InstaladoPorPaquete()) {
        Mensaje(this, std::string(helpers::kMsgActualizaPorPaquete),
                QStringLiteral("Aviso del sistema"), QMessageBox::Information);
        return;
    }
    TDependenciasActualizar d;
    d.carpeta = carpeta_;
    d.pideAcceso = pideAccesoActualizar;
    // relevo waits for this process to end and free the single-instance lock.
    d.alEntregar = [this] { QTimer::singleShot(0, this, [this] { Fin(); }); };
    TfActualizar w(std::move(d), this);
    w.exec();
}

void TfMain::Fin() {
    // Must be set before close, as closeEvent reads it to skip the questions.
    esFin_ = true;
    close();
}

void TfMain::FinSesionDesdeHilo(const std::string& mensaje) {
    // The message is copied into the queued call because the calling thread continues at once and
    // its string may be gone by then.
    QMetaObject::invokeMethod(
        this, [this, mensaje] { control_->FinSesion(mensaje); }, Qt::QueuedConnection);
}

void TfMain::FinExistenciasDesdeHilo() {
    QMetaObject::invokeMethod(
        this, [this] { control_->FinExistencias(); }, Qt::QueuedConnection);
}

void TfMain::FinPurgaDesdeHilo() {
    QMetaObject::invokeMethod(
        this, [this] { control_->FinPurga(); }, Qt::QueuedConnection);
}

// The control's view ------------------------------------------------------------

void TfMain::botones(const control::Botones& b) {
    // The last state is kept so that setConfigurador can work out the menu entry later. The entry
    // needs both the control's permission and a configuration function, in whichever order they
    // arrive.
    botones_ = b;
    bStart_->setEnabled(b.replicar);
    bStop_->setEnabled(b.detener);
    bTools_->setEnabled(b.herramientas);
    bAcerca_->setEnabled(b.acerca);
    aConfig_->setEnabled(b.configuracion && configurador_);
    aActualizar_->setEnabled(b.actualizar);
}

void TfMain::setConfigurador(std::function<bool()> f) {
    configurador_ = std::move(f);
    aConfig_->setEnabled(botones_.configuracion && configurador_);
}

void TfMain::setInformeEstado(std::function<std::string()> f) {
    informeEstado_ = std::move(f);
    aEstado_->setEnabled(static_cast<bool>(informeEstado_));
}

void TfMain::MuestraEstado() {
    if (!informeEstado_) return;
    std::string texto;
    {
        // The inner block ends the busy cursor before the report window is shown.
        CursorOcupado ocupado;
        texto = informeEstado_();
    }
    // The dialog is built once and used again: closing it only hides it, so the pointers stay
    // valid, and this window owns it. Its button comes back through this method and asks for a new
    // report.
    if (!fEstado_) {
        // Not modal: the report may stay open beside the log.
        fEstado_ = new QDialog(this);
        fEstado_->setObjectName(QStringLiteral("fEstado"));
        fEstado_->setWindowTitle(QStringLiteral("Estado de la replicación"));
        auto* l = new QVBoxLayout(fEstado_);
        vEstado_ = new QPlainTextEdit(fEstado_);
        vEstado_->setReadOnly(true);
        vEstado_->setLineWrapMode(QPlainTextEdit::NoWrap);
        vEstado_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        l->addWidget(vEstado_);
        auto* actualiza = new QPushButton(QStringLiteral("Actualizar"), fEstado_);
        l->addWidget(actualiza);
        connect(actualiza, &QPushButton::clicked, this, [this] { MuestraEstado(); });
        fEstado_->resize(1000, 500);
    }
    vEstado_->setPlainText(QString::fromStdString(texto));
    fEstado_->show();
    fEstado_->raise();
}

setup::TCargaConfig* TfMain::cargaProceso() {
    return cargaPropia_.get();
}

void TfMain::coloca(control::Colocacion c) {
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    QScreen* p = QGuiApplication::primaryScreen();
    // The second monitor is used only when it exists; otherwise the primary one serves.
    if (c == control::Colocacion::SegundoMonitor && pantallas.size() >= 2) p = pantallas.at(1);
    if (!p) return;
    const QRect g = p->geometry();
    // Leaves room at the edges of the screen: on one of 1920x1080 at the origin the window goes to
    // (10,30) with a size of 800x1000. The screen's own origin is added, so on a monitor that
    // begins at x=1920 it goes to x=1930.
    move(g.x() + 10, g.y() + 30);
    resize(800, g.height() - 80);
}

void TfMain::ocultaEnBandeja() {
    // Without a tray there would be no way back: stay minimized instead.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

void TfMain::muestraVentana() {
    showNormal();
    raise();
}

void TfMain::traeAlFrente() {
    showNormal();
    raise();
    activateWindow();
}

void TfMain::desconectaBD() {
    if (cargaPropia_) cargaPropia_->desconecta();
}

void TfMain::muestraBandeja() {
    TrayIcon_->show();
    TrayIcon_->showMessage(QString::fromLatin1(kTituloProducto), QStringLiteral("Vorlat 2020"),
                           QSystemTrayIcon::Information, 2500);
}

void TfMain::cursorNormal() {
    CursorNormal();
}

// Events -------------------------------------------------------------------------

void TfMain::primeraActivacion() {
    // Both the show and the activation event call this, and the first to arrive wins. The flag
    // drops before the control is called, since that call may bring further events.
    if (!PrimeraVez_) return;
    PrimeraVez_ = false;
    // Asks for the keys held at this moment, because the window may not yet have received a key
    // event that would tell. Ctrl and Alt must both be down.
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    control_->PrimeraActivacion((m & Qt::ControlModifier) && (m & Qt::AltModifier));
}

void TfMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (QScreen* p = screen()) {
        const int alto = p->geometry().height();
        // A window as tall as its screen or taller is cut to 50 pixels less: 800 on a screen of
        // 768 becomes 718.
        if (height() >= alto) resize(width(), alto - 50);
    }
    std::error_code ec;
    // The error code form does not throw when the file is missing or cannot be deleted, so showing
    // the window goes on either way.
    std::filesystem::remove(carpeta_ / "esql.sql", ec);
    primeraActivacion();
}

void TfMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) primeraActivacion();
    // Hiding waits for the event loop so that the change of state is finished first. Without a
    // tray the window stays minimized, where the user can still reach it.
    if (e->type() == QEvent::WindowStateChange && minimizarOculta_ && isMinimized() &&
        QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TfMain::closeEvent(QCloseEvent* e) {
    if (!esFin_) {
        if (!Pregunta(this, QStringLiteral("¿Desea salir de Vorlat?"),
                      QString::fromLatin1(kTituloProducto))) {
            e->ignore();
            return;
        }
        // The login uses an attachment of its own, so the process's connection is not disturbed.
        // Only its success counts here; a cancel keeps the program open.
        if (control_->config().cerrarVorlat) {
            std::string password;
            if (!TfAcceso::Login(control_->config().rutaEmpresa, nullptr, password,
                                 QStringLiteral("Cerrar Vorlat"), this)) {
                e->ignore();
                return;
            }
        }
    }
    Cerrar_ = true;
    // The destructor calls Cierra again after a normal close, so it has to bear a second call.
    control_->Cierra();
    TrayIcon_->hide();
    e->accept();
    // Emitted only when the close was accepted; the ignored paths return earlier and leave the
    // control running.
    emit cerrada();
}

}  // namespace vorlat::gui
