/*
 * Restyles a label as the mouse enters and leaves it, and turns a left-button release into
 * clicked().
 */
#include "setup/gui/link_label.h"

#include <QMouseEvent>

namespace vorlat::gui {

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent), lbColor_(palette().color(QPalette::WindowText)) {
    setCursor(Qt::PointingHandCursor);
    aplica(false);
}

void LinkLabel::setColor(const QColor& c) {
    lbColor_ = c;
    // Asking for the mouse's position keeps the highlight if the colour changes while the mouse is
    // over the label.
    aplica(underMouse());
}

void LinkLabel::aplica(bool encima) {
    QFont f = font();
    f.setBold(encima);
    f.setUnderline(encima);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, encima ? palette().color(QPalette::Highlight) : lbColor_);
    setPalette(p);
}

void LinkLabel::enterEvent(QEnterEvent* e) {
    QLabel::enterEvent(e);
    aplica(true);
}

void LinkLabel::leaveEvent(QEvent* e) {
    QLabel::leaveEvent(e);
    aplica(false);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // Dragging off the label before releasing cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

}  // namespace vorlat::gui
