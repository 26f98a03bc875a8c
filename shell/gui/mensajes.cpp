/*
 * Shows message boxes through one replaceable messenger: Mensaje and Pregunta reset the cursor,
 * pack their arguments into a Caja and pass it to mensajero(), which returns the replacement or
 * else the real Qt boxes.
 */
#include "shell/gui/mensajes.h"

#include <QApplication>
#include <QPushButton>

namespace vorlat::gui {
namespace {

QString texto(const std::string& s) {
    QString t = QString::fromStdString(s);
    // CR LF pairs must go first: "a\r\nb" becomes "a\nb", while replacing lone CRs first would
    // leave two line breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

class MensajeroReal final : public IMensajero {
  public:
    bool muestra(QWidget* parent, const Caja& c) override {
        CursorNormal();
        const bool siNo = c.botones == BotonesCaja::SiNo;
        QMessageBox box(c.icono, QString::fromStdString(c.titulo), texto(c.texto),
                        siNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
        box.setWindowModality(Qt::ApplicationModal);
        if (siNo) {
            box.button(QMessageBox::Yes)->setText(QStringLiteral("Sí"));
            box.button(QMessageBox::No)->setText(QStringLiteral("No"));
            box.setDefaultButton(c.defectoNo ? QMessageBox::No : QMessageBox::Yes);
            return box.exec() == QMessageBox::Yes;
        }
        box.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
        box.exec();
        return true;
    }
};

MensajeroReal& real() {
    static MensajeroReal m;
    return m;
}
// Not owned: a messenger set here must outlive its use or be reset with nullptr.
IMensajero* actual = nullptr;

}  // namespace

IMensajero& mensajero() {
    return actual ? *actual : real();
}

void setMensajero(IMensajero* m) {
    actual = m;
}

// Qt stacks override cursors and each restore pops one, so the loop runs until none is left.
void CursorNormal() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

CursorOcupado::CursorOcupado() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
CursorOcupado::~CursorOcupado() {
    // A box shown meanwhile may already have put the default cursor back.
    if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

void Mensaje(QWidget* parent, const std::string& s, const QString& titulo,
             QMessageBox::Icon icono) {
    // Done here as well as in MensajeroReal, so the cursor is also reset when another messenger is
    // set.
    CursorNormal();
    mensajero().muestra(parent, Caja{titulo.toStdString(), s, icono, BotonesCaja::Aceptar, true});
}

bool Pregunta(QWidget* parent, const QString& s, const QString& titulo, QMessageBox::Icon icono,
              bool defectoNo) {
    CursorNormal();
    return mensajero().muestra(
        parent, Caja{titulo.toStdString(), s.toStdString(), icono, BotonesCaja::SiNo, defectoNo});
}

}  // namespace vorlat::gui
