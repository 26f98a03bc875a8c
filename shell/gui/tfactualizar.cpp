/*
 * Checks for a newer version, shows its notes and runs the update, keeping the transfers on a
 * worker thread. The first show queues VerificaVersion, and a newer version enables the button
 * that leads to bDownClick. Both pass their work to enSegundoPlano, which serves events in a local
 * loop until the worker ends, so other slots of the window can run halfway through them. The
 * updater calls back through the view methods, which move widget work to the window's thread,
 * while sigue reads the cancel flag that reject and the destructor set.
 */
#include "shell/gui/tfactualizar.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/os/paths.h"
#include "platform/text/codepage.h"
#include "shell/gui/mensajes.h"
#include "shell/helpers/versiones.h"

namespace vorlat::gui {
namespace {

class MensajesReales final : public IMensajesActualizar {
  public:
    void aviso(QWidget* p, const std::string& t) override {
        Mensaje(p, t, QStringLiteral("Aviso del sistema"), QMessageBox::Information);
    }
    void simple(QWidget* p, const std::string& t) override {
        Mensaje(p, t, QString(), QMessageBox::NoIcon);
    }
    bool pregunta(QWidget* p, const QString& t, const QString& titulo) override {
        return Pregunta(p, t, titulo);
    }
};

// Release notes written on Windows come in its code page.
QString textoNotas(const std::string& s) {
    // Bytes that are not valid UTF-8 decode to the replacement character, which is what selects
    // the code page. For example, "versión" in cp1252 holds a single byte F3 before the "n", which
    // UTF-8 does not allow, so the original bytes are converted again from cp1252.
    const QString utf8 = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
    return QString::fromStdString(text::cp1252ToUtf8(s));
}

// Override cursors form a stack, and this takes off one level, if there is one.
void quitaCursor() {
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

}  // namespace

TfActualizar::TfActualizar(TDependenciasActualizar d, QWidget* parent)
    : QDialog(parent), d_(std::move(d)) {
    // Dependencies given by the caller stay the caller's and must outlive this window. The
    // defaults live in members declared before actualizador_, so the updater that refers to them
    // is destroyed first.
    if (!d_.http) {
        httpPropio_ = std::make_unique<update::THttpCurl>();
        d_.http = httpPropio_.get();
    }
    if (!d_.lanzador) {
        lanzadorPropio_ = std::make_unique<update::TLanzadorDesacoplado>();
        d_.lanzador = lanzadorPropio_.get();
    }
    if (!d_.mensajes) {
        mensajesPropios_ = std::make_unique<MensajesReales>();
        d_.mensajes = mensajesPropios_.get();
    }
    // The folder must be settled before the address, which is looked up from it when none was
    // given.
    if (d_.carpeta.empty()) d_.carpeta = os::programDir();
    if (d_.url.empty()) d_.url = update::urlActualizacion(d_.carpeta);
    V2_ = d_.version.empty() ? helpers::VersionPropia() : d_.version;
    // The view is a private base, so the conversion has to be made here, inside the class;
    // make_unique could not do it from a plain *this.
    update::IVistaActualizacion& vista = *this;
    actualizador_ = std::make_unique<update::TActualizador>(*d_.http, d_.url, d_.carpeta, vista);

    setObjectName(QStringLiteral("TfActualizar"));
    setWindowTitle(QStringLiteral("Actualizar Vorlat"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    lbEstatus_ = new QLabel(this);
    lbEstatus_->setObjectName(QStringLiteral("lbEstatus"));
    lbEstatus_->setAlignment(Qt::AlignCenter);
    QFont f = lbEstatus_->font();
    f.setBold(true);
    lbEstatus_->setFont(f);
    lbNombre_ = new QLabel(this);
    lbNombre_->setObjectName(QStringLiteral("lbNombre"));
    PB_ = new QProgressBar(this);
    PB_->setObjectName(QStringLiteral("PB"));
    PB_->setTextVisible(false);
    PB_->setRange(0, 100);
    PB_->setValue(0);
    vLog_ = new QPlainTextEdit(this);
    vLog_->setObjectName(QStringLiteral("vLog"));
    vLog_->setReadOnly(true);
    bDown_ = new QPushButton(QStringLiteral("Actualizar"), this);
    bDown_->setObjectName(QStringLiteral("bDown"));
    bDown_->setEnabled(false);
    bDown_->setAutoDefault(false);
    bCancelar_ = new QPushButton(QStringLiteral("Cancelar"), this);
    bCancelar_->setObjectName(QStringLiteral("bCancelar"));
    bCancelar_->setEnabled(false);
    bCancelar_->setAutoDefault(false);

    auto* capa = new QVBoxLayout(this);
    capa->addWidget(lbEstatus_);
    capa->addWidget(vLog_, 1);
    capa->addWidget(lbNombre_);
    capa->addWidget(PB_);
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    botones->addWidget(bDown_);
    botones->addWidget(bCancelar_);
    capa->addLayout(botones);
    setFixedSize(480, 360);

    connect(bDown_, &QPushButton::clicked, this, &TfActualizar::bDownClick);
    connect(bCancelar_, &QPushButton::clicked, this, &TfActualizar::reject);
}

TfActualizar::~TfActualizar() {
    // A transfer still running stops at its next progress event.
    cancelado_ = true;
    // The worker's function uses members of this window, so they may not go away before it has
    // ended.
    if (hilo_) hilo_->wait();
}

void TfActualizar::enSegundoPlano(const std::function<void()>& trabajo) {
    QEventLoop espera;
    // The connection is made before the start so that an early end is not missed. The quit arrives
    // as a queued event on this thread, and still ends the loop if the worker finishes just before
    // exec begins.
    hilo_ = QThread::create(trabajo);
    connect(hilo_, &QThread::finished, &espera, &QEventLoop::quit);
    hilo_->start();
    if (!hilo_->isFinished()) espera.exec();
    // The finished signal comes slightly before the thread is really over, and deleting a running
    // QThread aborts the program. The pointer is cleared afterwards because reject reads it as "a
    // worker is running".
    hilo_->wait();
    delete hilo_;
    hilo_ = nullptr;
}

void TfActualizar::showEvent(QShowEvent* e) {
    setWindowTitle(QStringLiteral("Actualizar - versión actual: ") + QString::fromStdString(V2_));
    QDialog::showEvent(e);
    // The check waits for the event loop, so the show event returns before the nested loop of
    // enSegundoPlano begins.
    if (PrimeraVez_) QTimer::singleShot(0, this, [this] { VerificaVersion(); });
}

void TfActualizar::VerificaVersion() {
    // The flag drops before any work, since a second show event or a direct call can arrive while
    // the nested loop runs.
    if (!PrimeraVez_) return;
    PrimeraVez_ = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bCancelar_->setEnabled(true);
    // The worker writes V1_ and this thread reads it below, after enSegundoPlano has waited for
    // the worker, so the value needs no lock.
    enSegundoPlano([this] { V1_ = actualizador_->consultaVersion(); });
    quitaCursor();
    if (V1_ != update::kError && helpers::ComparaVersion(V1_, V2_) > 0) {
        lbEstatus_->setText(QStringLiteral("Hay una versión nueva: ") +
                            QString::fromStdString(V1_));
        Nueva_ = true;
        bDown_->setEnabled(true);
    } else {
        lbEstatus_->setText(QStringLiteral("El sistema está actualizado"));
    }
    // A failed check shows its reason here, as the notes cannot be fetched.
    std::string notas;
    // Capturing the local by reference works because enSegundoPlano returns only after the worker
    // has ended.
    enSegundoPlano([&] { notas = actualizador_->traeTexto(V1_ + "/" + std::string(update::kNotas)); });
    bCancelar_->setEnabled(false);
    if (notas != update::kError) vLog_->setPlainText(textoNotas(notas));
}

void TfActualizar::bDownClick() {
    if (!Nueva_ || Actualizando_) return;
    // Access is asked before any state changes, so a refusal leaves the window ready for another
    // press.
    if (d_.pideAcceso && !d_.pideAcceso(this)) return;
    bDown_->setEnabled(false);
    bCancelar_->setEnabled(true);
    Actualizando_ = true;
    // A cancel left from the version check would otherwise stop this run at its first question to
    // sigue.
    cancelado_ = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The client comes back on the same folder.
    enSegundoPlano([this] {
        resultado_ =
            actualizador_->ejecuta(V1_, *d_.lanzador, {"--", "--carpeta", d_.carpeta.string()});
    });
    Actualizando_ = false;
    bCancelar_->setEnabled(false);
    quitaCursor();
    if (resultado_ == update::ResultadoActualizacion::Entregada) {
        // The window is closed before the program is told to end, so its modal loop is already on
        // the way out.
        accept();
        if (d_.alEntregar) d_.alEntregar();
    }
}

void TfActualizar::reject() {
    if (hilo_ && !Actualizando_) {
        // The version check or the notes: nothing to lose.
        cancelado_ = true;
    } else if (Actualizando_) {
        // The transfer goes on while the question is open; answering No changes nothing.
        if (!d_.mensajes->pregunta(this, QStringLiteral("¿Desea cancelar la actualización?"),
                                   QStringLiteral("Salir")))
            return;
        // The transfer ends at its next progress event.
        cancelado_ = true;
    }
    // The dialog hides now, but a modal exec cannot return until the loop in enSegundoPlano,
    // nested inside it, has ended with the worker.
    QDialog::reject();
}

// The view is called from the worker: widgets are touched on their own
// thread, boxes wait for their answer there.
void TfActualizar::descargando(const std::string& nombre) {
    // The name is copied into the queued call, because the worker does not wait and its string may
    // be gone when the label is set.
    QMetaObject::invokeMethod(
        this, [this, t = QString::fromStdString(nombre)] { lbNombre_->setText(t); },
        Qt::QueuedConnection);
}

void TfActualizar::barra(std::int64_t maximo, std::int64_t posicion) {
    QMetaObject::invokeMethod(
        this,
        [this, maximo, posicion] {
            // QProgressBar counts in int: large files are shown in KiB.
            const std::int64_t escala = maximo > 0x7fffffff ? 1024 : 1;
            // Both values use the same scale. A 3 GiB file has a maximum of 3221225472 bytes,
            // above the int limit, and is shown as 3145728 KiB; a file of 2147483647 bytes still
            // counts in bytes. A maximum of 0 turns the bar into a busy indicator.
            PB_->setMaximum(static_cast<int>(maximo / escala));
            PB_->setValue(static_cast<int>(std::min(posicion, maximo) / escala));
        },
        Qt::QueuedConnection);
}

bool TfActualizar::sigue() {
    // Asked from the worker while this thread may set the flag, which is why it is atomic.
    return !cancelado_;
}

void TfActualizar::aviso(const std::string& texto) {
    // A blocking queued call to its own thread would wait for itself forever, so this thread calls
    // directly. From the worker, the reference to the text stays valid because the worker is held
    // until the box is answered.
    if (QThread::currentThread() == thread()) return d_.mensajes->aviso(this, texto);
    QMetaObject::invokeMethod(
        this, [this, &texto] { d_.mensajes->aviso(this, texto); }, Qt::BlockingQueuedConnection);
}

void TfActualizar::avisoSimple(const std::string& texto) {
    if (QThread::currentThread() == thread()) return d_.mensajes->simple(this, texto);
    QMetaObject::invokeMethod(
        this, [this, &texto] { d_.mensajes->simple(this, texto); }, Qt::BlockingQueuedConnection);
}

}  // namespace vorlat::gui
