/*
 * Proves a database password by connecting with it, and reports success only when that connection
 * was made. Login runs the dialog modally; the accept button and Enter in the password field both
 * lead to aceptar, which closes the dialog after a connection and shows a message and stays open
 * after a failure. The connection is made on the caller's attachment, or on one owned by the
 * dialog when the caller gives null. A connector set for tests takes the attachment's place.
 */
#include "shell/gui/tfacceso.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/fb/error.h"
#include "shell/control/textos_conexion.h"
#include "shell/gui/mensajes.h"

namespace vorlat::gui {
namespace {

// One connector is shared by every dialog of the process; while it is empty, aceptar uses the real
// attachment.
TfAcceso::Conector& conectorPrueba() {
    static TfAcceso::Conector c;
    return c;
}

// Takes out the space character wherever it stands, so "SYS DBA" gives "SYSDBA"; tabs and other
// blanks stay.
std::string sinBlancos(const QString& s) {
    QString r = s;
    r.remove(QLatin1Char(' '));
    return r.toStdString();
}

}  // namespace

void TfAcceso::setConectorPrueba(Conector c) {
    conectorPrueba() = std::move(c);
}

TfAcceso::TfAcceso(const std::string& dbb, fb::Attachment* ibLocal, QWidget* parent)
    : QDialog(parent), DBB(dbb), IBLocal(ibLocal) {
    if (!IBLocal) {
        propio_ = std::make_unique<fb::Attachment>();
        IBLocal = propio_.get();
    }
    setWindowTitle(QStringLiteral("Acceso al sistema"));
    auto* forma = new QFormLayout;
    vUser_ = new QLineEdit(QStringLiteral("SYSDBA"), this);
    vUser_->setReadOnly(true);
    vUser_->setObjectName(QStringLiteral("vUser"));
    vPass_ = new QLineEdit(this);
    vPass_->setEchoMode(QLineEdit::Password);
    vPass_->setObjectName(QStringLiteral("vPass"));
    forma->addRow(QStringLiteral("Usuario:"), vUser_);
    forma->addRow(QStringLiteral("Contraseña:"), vPass_);
    bAceptar_ = new QPushButton(QStringLiteral("&Aceptar"), this);
    bCancelar_ = new QPushButton(QStringLiteral("&Cancelar"), this);
    // Enter in the user field moves the focus; in the password it goes on
    // to "&Aceptar" and connects. No button is a default one.
    for (QPushButton* b : {bAceptar_, bCancelar_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(bAceptar_);
    botones->addWidget(bCancelar_);
    auto* l = new QVBoxLayout(this);
    l->addLayout(forma);
    l->addLayout(botones);
    setTabOrder(vUser_, vPass_);
    setTabOrder(vPass_, bAceptar_);
    setTabOrder(bAceptar_, bCancelar_);
    connect(vUser_, &QLineEdit::returnPressed, vPass_, [this] { vPass_->setFocus(); });
    connect(vPass_, &QLineEdit::returnPressed, bAceptar_, [this] {
        bAceptar_->setFocus();
        aceptar();
    });
    connect(bAceptar_, &QPushButton::clicked, this, &TfAcceso::aceptar);
    connect(bCancelar_, &QPushButton::clicked, this, &QDialog::reject);
}

TfAcceso::~TfAcceso() = default;

std::string TfAcceso::password() const {
    return vPass_->text().toStdString();
}

void TfAcceso::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    vPass_->setFocus();
}

void TfAcceso::aceptar() {
    // Only the user name loses its spaces; the password goes exactly as typed, since a space may
    // belong to it.
    const fb::ConnectionParams p{DBB, sinBlancos(vUser_->text()), password(), "USUARIO_MICROSIP",
                                 "NONE"};
    try {
        if (conectorPrueba()) {
            conectorPrueba()(p);
        } else {
            // The caller's attachment may already be open, so it is closed before the new
            // parameters are used. A failed attempt therefore leaves it without its earlier
            // connection.
            IBLocal->detach();
            IBLocal->attach(p);
        }
        accept();
        return;
    } catch (const fb::Error& e) {
        Mensaje(this, control::textoErrorAcceso(e, DBB), "Error al conectar",
                QMessageBox::Critical);
    } catch (const std::exception& e) {
        Mensaje(this, control::textoErrorGeneral(e.what()), "Aviso del sistema",
                QMessageBox::Information);
    }
    vUser_->setFocus();
}

bool TfAcceso::Login(const std::string& ruta, fb::Attachment* db, std::string& password,
                     const QString& caption, QWidget* parent) {
    TfAcceso f(ruta, db, parent);
    if (!caption.isEmpty()) f.setWindowTitle(caption);
    // On cancel the caller's password string keeps its old value. After acceptance f still exists,
    // so its password field can be read.
    if (f.exec() != QDialog::Accepted) return false;
    password = f.password();
    return true;
}

}  // namespace vorlat::gui
