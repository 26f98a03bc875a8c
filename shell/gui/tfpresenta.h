#pragma once

// The presentation window: at start a borderless splash with rounded
// corners that says "Iniciando el sistema" and closes itself after 300 ms;
// from "Acerca de..." a resizable window that closes on a click or after
// 60 s.

#include <QDialog>

class QLabel;

namespace vorlat::gui {

class TfPresenta : public QDialog {
    Q_OBJECT
  public:
    enum class Modo { Splash, Acerca };
    TfPresenta(Modo modo, const QString& version, QWidget* parent = nullptr);

    Modo modo() const { return modo_; }
    // Time until it closes itself (tests shorten it).
    int cierreMs() const { return cierreMs_; }
    void setCierreMs(int ms) { cierreMs_ = ms; }
    QLabel* lbVersion() const { return lbVersion_; }
    QLabel* lbEstado() const { return lbEstado_; }
    // The product picture, drawn.
    static QPixmap imagen(int ancho, int alto);

  protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

  private:
    Modo modo_;
    int cierreMs_;
    QLabel* lbVersion_;
    QLabel* lbEstado_;
};

}  // namespace vorlat::gui
