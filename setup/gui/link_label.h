#pragma once

// A label that acts as a link: bold, underlined and highlighted while the
// mouse is over it, back to its own colour when it leaves; a click emits
// clicked().

#include <QColor>
#include <QLabel>

namespace vorlat::gui {

class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(QWidget* parent = nullptr);
    // The label's own colour (lbColor), kept while the mouse is over it.
    void setColor(const QColor& c);
    QColor color() const { return lbColor_; }

  signals:
    void clicked();

  protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void aplica(bool encima);
    QColor lbColor_;
};

}  // namespace vorlat::gui
