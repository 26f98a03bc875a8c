/*
 * Runs the database preparation from a dialog and shows its progress line by line. The click
 * handler wraps the window's log, question and notice functions into callbacks and then executes
 * the run synchronously on the GUI thread. While it works, corriendo_ blocks a second start and
 * every way of closing the window, and log() keeps the window painted. The outcome stays in
 * resultado_; Actualizado_ latches, so a later failed run does not clear an earlier success.
 */
#include "setup/gui/tfdbutilcliente.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/fb/attachment.h"
#include "setup/gui/tfusuario.h"
#include "shell/gui/mensajes.h"

namespace vorlat::gui {
// The attachment is held by reference and must outlive the dialog. Building the window does not
// touch the database; that starts with a click.
TfDBUtilCliente::TfDBUtilCliente(fb::Attachment& db, const QString& conexion,
                                 const QString& empresa, settings::Secreto CPass, QWidget* parent)
    : QDialog(parent), db_(db), CPass_(std::move(CPass)) {
    setWindowTitle(QStringLiteral("Actualizar la base de datos para Vorlat Cliente"));
    resize(620, 460);
    auto* l = new QVBoxLayout(this);
    auto* barra = new QToolBar(this);
    bUpdDB_ = new QToolButton(barra);
    bUpdDB_->setText(QStringLiteral("Actualizar ahora"));
    bUpdDB_->setObjectName(QStringLiteral("bUpdDB"));
    bUsrVorlat_ = new QToolButton(barra);
    bUsrVorlat_->setText(QStringLiteral("Usuario Vorlat"));
    bUsrVorlat_->setObjectName(QStringLiteral("bUsrVorlat"));
    barra->addWidget(bUpdDB_);
    // A widget placed in a QToolBar is shown or hidden through the action addWidget() returns;
    // calling setVisible() on the button itself would not do it.
    aUsrVorlat_ = barra->addWidget(bUsrVorlat_);
    aUsrVorlat_->setVisible(false);
    l->addWidget(barra);
    auto* f = new QFormLayout;
    lbConn_ = new QLabel(conexion, this);
    lbDB_ = new QLabel(empresa, this);
    f->addRow(QStringLiteral("Conexión:"), lbConn_);
    f->addRow(QStringLiteral("Empresa:"), lbDB_);
    l->addLayout(f);
    vLog_ = new QPlainTextEdit(this);
    vLog_->setReadOnly(true);
    vLog_->setObjectName(QStringLiteral("vLog"));
    l->addWidget(vLog_);
    connect(bUpdDB_, &QToolButton::clicked, this, &TfDBUtilCliente::bUpdDBClick);
    connect(bUsrVorlat_, &QToolButton::clicked, this, &TfDBUtilCliente::bUsrVorlatClick);
}

void TfDBUtilCliente::log(const std::string& texto) {
    // An empty text gives a blank separator line without the time prefix.
    if (texto.empty()) {
        vLog_->appendPlainText(QString());
    } else {
        QString t = QString::fromStdString(texto);
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        vLog_->appendPlainText(
            QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat) +
            QStringLiteral(": ") + t);
    }
    // The run stays on this thread: let the user see the progress.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfDBUtilCliente::bUpdDBClick() {
    // The method is public, so the disabled button alone would not keep out a second call.
    if (corriendo_) return;
    // When the credentials cannot be read this stays empty. creaUsuarioVorlat() rejects an empty
    // password, so such a run can finish with usuarioCreado unset, which brings up the user
    // button.
    std::string passwordReplicacion;
    try {
        passwordReplicacion =
            settings::leeCredenciales(settings::rutaCredenciales()).passwordReplicacion.valor();
    } catch (const std::exception& e) {
        // The run still prepares the database; only the user creation needs it.
        log("<> " + std::string(e.what()));
    }
    setup::Interaccion io;
    io.log = [this](const std::string& s) { log(s); };
    io.confirma = [this](setup::Pregunta p, const std::string& titulo, const std::string& texto) {
        return Pregunta(
            this, QString::fromStdString(texto), QString::fromStdString(titulo),
            p == setup::Pregunta::MezclaServidor ? QMessageBox::Warning : QMessageBox::Question);
    };
    io.avisa = [this](const std::string& titulo, const std::string& texto, bool error) {
        Mensaje(this, texto, QString::fromStdString(titulo),
                error ? QMessageBox::Critical : QMessageBox::Information);
    };
    corriendo_ = true;
    bUpdDB_->setEnabled(false);
    try {
        CursorOcupado ocupado;
        setup::TPreparacionDB run(db_, passwordReplicacion, io);
        resultado_ = run.ejecuta();
    } catch (const std::exception& e) {
        log("<> " + std::string(e.what()));
        // Drops whatever an earlier run left, so that the checks below do not act on old results.
        resultado_ = {};
    }
    corriendo_ = false;
    bUpdDB_->setEnabled(true);
    CursorNormal();
    // The run itself asked to restart the ERP's sessions.
    if (resultado_.actualizado) Actualizado_ = true;
    // Only a run that reached the user creation and failed there offers it.
    if (resultado_.confirmada && resultado_.continua && !resultado_.usuarioCreado)
        aUsrVorlat_->setVisible(true);
}

// Asks the action for its own state, which does not depend on the dialog being on screen.
bool TfDBUtilCliente::usuarioVorlatVisible() const {
    return aUsrVorlat_->isVisible();
}

void TfDBUtilCliente::bUsrVorlatClick() {
    // The first colon separates server and path: "srv:/datos/e.fdb" has it at 3, giving "srv" and
    // "/datos/e.fdb". Without a colon the server is localhost and the whole text is the path.
    const std::string ruta = db_.params().database;
    const size_t dos = ruta.find(':');
    const QString servidor = dos == std::string::npos || dos < 2
                                 ? QStringLiteral("localhost")
                                 : QString::fromStdString(ruta.substr(0, dos));
    TfUsuario u(servidor, dos == std::string::npos ? ruta : ruta.substr(dos + 1), this);
    u.exec();
}

void TfDBUtilCliente::closeEvent(QCloseEvent* e) {
    if (corriendo_)
        e->ignore();
    else
        QDialog::closeEvent(e);
}

// Escape reaches reject() without a close event, so the guard in closeEvent() is not enough alone.
void TfDBUtilCliente::reject() {
    if (!corriendo_) QDialog::reject();
}

}  // namespace vorlat::gui
