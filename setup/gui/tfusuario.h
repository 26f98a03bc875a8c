#pragma once

// "Crear un usuario para Vorlat": creates the replication account (or sets
// its password) with another administrator account, when the preparation
// could not. The password typed is used once and never kept; "Mostrar"
// shows it while checked.

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vorlat::gui {

class TfUsuario : public QDialog {
    Q_OBJECT
  public:
    // servidor: the server of the chosen connection ("localhost" when
    // empty); archivo: a database on it the administrator attaches to (the
    // company or configuration database as the server sees its path).
    TfUsuario(const QString& servidor, std::string archivo, QWidget* parent = nullptr);

    void bDoneClick();

    QLineEdit* vServer() const { return vServer_; }
    QLineEdit* vUser() const { return vUser_; }
    QLineEdit* vPass() const { return vPass_; }
    QCheckBox* cMostrar() const { return cMostrar_; }
    QPushButton* bDone() const { return bDone_; }
    QPlainTextEdit* vLog() const { return vLog_; }

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    std::string archivo_;
    QLineEdit* vServer_;
    QLineEdit* vUser_;
    QLineEdit* vPass_;
    QCheckBox* cMostrar_;
    QPushButton* bDone_;
    QPlainTextEdit* vLog_;
};

}  // namespace vorlat::gui
