/*
 * Creates or updates the replication account with an administrator login typed by the user. A
 * click reads the replication password from the credentials file, attaches to archivo_ on the
 * typed server and passes that attachment to setup::creaUsuarioVorlat(). The result or the error
 * text goes to the log box, and the dialog stays open for another try. The attachment lives only
 * as long as the click, so each try logs in afresh.
 */
#include "setup/gui/tfusuario.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/fb/attachment.h"
#include "setup/preparacion.h"
#include "shell/gui/mensajes.h"
#include "shell/settings/credenciales.h"

namespace vorlat::gui {

TfUsuario::TfUsuario(const QString& servidor, std::string archivo, QWidget* parent)
    : QDialog(parent), archivo_(std::move(archivo)) {
    setWindowTitle(QStringLiteral("Crear un usuario para Vorlat"));
    setFixedSize(325, 325);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* l = new QVBoxLayout(this);
    auto* f = new QFormLayout;
    vServer_ = new QLineEdit(servidor, this);
    vUser_ = new QLineEdit(QStringLiteral("SYSDBA"), this);
    vUser_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9_$]*")), vUser_));
    // textEdited reports only typing, not setText(), so the replacement by upper case does not
    // trigger itself again.
    connect(vUser_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (t != t.toUpper()) vUser_->setText(t.toUpper());
    });
    vPass_ = new QLineEdit(this);
    vPass_->setEchoMode(QLineEdit::Password);
    cMostrar_ = new QCheckBox(QStringLiteral("Mostrar"), this);
    f->addRow(QStringLiteral("Servidor:"), vServer_);
    f->addRow(QStringLiteral("Usuario:"), vUser_);
    f->addRow(QStringLiteral("Contraseña:"), vPass_);
    f->addRow(QString(), cMostrar_);
    bDone_ = new QPushButton(QStringLiteral("Crear el usuario"), this);
    vLog_ = new QPlainTextEdit(this);
    vLog_->setReadOnly(true);
    l->addLayout(f);
    l->addWidget(bDone_);
    l->addWidget(vLog_);
    connect(cMostrar_, &QCheckBox::toggled, this,
            [this](bool si) { vPass_->setEchoMode(si ? QLineEdit::Normal : QLineEdit::Password); });
    connect(bDone_, &QPushButton::clicked, this, &TfUsuario::bDoneClick);
}

void TfUsuario::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The server always becomes the prefix of the connection string, so a blank one is filled in
    // before the user can click.
    if (vServer_->text().trimmed().isEmpty()) vServer_->setText(QStringLiteral("localhost"));
    vPass_->setFocus();
}

void TfUsuario::bDoneClick() {
    vLog_->clear();
    CursorOcupado ocupado;
    try {
        const settings::Credenciales cred = settings::leeCredenciales(settings::rutaCredenciales());
        // Checked before attaching: without a replication password there is nothing to set, and
        // the message names the missing key and the file.
        if (cred.passwordReplicacion.vacio())
            throw settings::ErrorCredenciales(
                "Falta EXP_SYNC_PASSWORD en el archivo de credenciales " +
                settings::rutaCredenciales().string());
        // Server and file are joined as "localhost:/datos/e.fdb". Blanks are removed from the
        // server's ends and from the whole user name, while the password is passed exactly as
        // typed.
        fb::Attachment admin({vServer_->text().trimmed().toStdString() + ":" + archivo_,
                              vUser_->text().remove(QLatin1Char(' ')).toStdString(),
                              vPass_->text().toStdString(), "", "UTF8"});
        const bool existia = setup::creaUsuarioVorlat(admin, cred.passwordReplicacion.valor());
        vLog_->appendPlainText(existia ? QStringLiteral("Se modificó el usuario de Vorlat")
                                       : QStringLiteral("Se creó el usuario de Vorlat"));
    } catch (const std::exception& e) {
        vLog_->appendPlainText(QStringLiteral("Error: ") + QString::fromStdString(e.what()));
    }
}

}  // namespace vorlat::gui
