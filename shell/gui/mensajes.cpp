#include "shell/gui/mensajes.h"

#include <QApplication>
#include <QPushButton>

namespace vorlat::gui {
namespace {

QString texto(const std::string& s) {
    QString t = QString::fromStdString(s);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

}  // namespace

void CursorNormal() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void Mensaje(QWidget* parent, const std::string& s, const QString& titulo,
             QMessageBox::Icon icono) {
    CursorNormal();
    QMessageBox box(icono, titulo, texto(s), QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
    box.exec();
}

bool Pregunta(QWidget* parent, const QString& s, const QString& titulo) {
    CursorNormal();
    QMessageBox box(QMessageBox::Question, titulo, s, QMessageBox::Yes | QMessageBox::No, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("No"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace vorlat::gui
