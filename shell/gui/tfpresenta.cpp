/*
 * Draws the program's picture and shows it in a dialog whose mode, fixed at construction, selects
 * the closing delay, the frame and the size. Showing the dialog starts a one-shot timer that
 * accepts it; in the Acerca mode a mouse press accepts it sooner. The splash gets its outline from
 * the resize event, so the mask is cut from the size the window really has.
 */
#include "shell/gui/tfpresenta.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

namespace vorlat::gui {
namespace {

constexpr int kRadio = 15;

}  // namespace

QPixmap TfPresenta::imagen(int ancho, int alto) {
    QPixmap p(ancho, alto);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fondo(0, 0, 0, alto);
    fondo.setColorAt(0, QColor(118, 180, 247));
    fondo.setColorAt(1, QColor(20, 60, 140));
    g.fillRect(p.rect(), fondo);
    // Two arrows chasing each other: data going and coming.
    g.setPen(QPen(Qt::white, alto / 14.0, Qt::SolidLine, Qt::RoundCap));
    // A square centred in the picture: at 360 x 180 its corner is (120, 30) and its side 120, so
    // its centre is (180, 90).
    const QRectF arco(ancho / 2.0 - alto / 3.0, alto / 6.0, alto * 2 / 3.0, alto * 2 / 3.0);
    // Qt counts arc angles in sixteenths of a degree. The arcs cover 30 to 170 and 210 to 350
    // degrees, which leaves a 40 degree gap on each side.
    g.drawArc(arco, 30 * 16, 140 * 16);
    g.drawArc(arco, 210 * 16, 140 * 16);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(alto / 5);
    g.setFont(f);
    g.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("Vorlat"));
    return p;
}

TfPresenta::TfPresenta(Modo modo, const QString& version, QWidget* parent)
    : QDialog(parent), modo_(modo), cierreMs_(modo == Modo::Splash ? 300 : 60000) {
    setWindowTitle(QStringLiteral("Vorlat Cliente 2020"));
    auto* l = new QVBoxLayout(this);
    auto* pic = new QLabel(this);
    pic->setPixmap(imagen(360, 180));
    pic->setAlignment(Qt::AlignCenter);
    l->addWidget(pic);
    lbVersion_ = new QLabel(QStringLiteral("Versión ") + version, this);
    lbVersion_->setAlignment(Qt::AlignCenter);
    l->addWidget(lbVersion_);
    auto* lema = new QLabel(QStringLiteral("Replicación de sucursales Microsip"), this);
    lema->setAlignment(Qt::AlignCenter);
    l->addWidget(lema);
    lbEstado_ = new QLabel(this);
    lbEstado_->setAlignment(Qt::AlignCenter);
    l->addWidget(lbEstado_);
    if (modo == Modo::Splash) {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        setFixedSize(400, 280);
    } else {
        setSizeGripEnabled(true);
        resize(400, 280);
    }
}

void TfPresenta::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (modo_ == Modo::Splash) lbEstado_->setText(QStringLiteral("Iniciando el sistema"));
    // The delay is read here, so setCierreMs must be called before the window is shown.
    QTimer::singleShot(cierreMs_, this, &QDialog::accept);
}

void TfPresenta::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (modo_ != Modo::Splash) return;
    QPainterPath borde;
    borde.addRoundedRect(rect(), kRadio, kRadio);
    setMask(QRegion(borde.toFillPolygon().toPolygon()));
}

void TfPresenta::mousePressEvent(QMouseEvent* e) {
    if (modo_ == Modo::Acerca) {
        accept();
        return;
    }
    QDialog::mousePressEvent(e);
}

}  // namespace vorlat::gui
