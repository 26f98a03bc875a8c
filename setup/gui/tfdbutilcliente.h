#pragma once

// "Actualizar la base de datos para Vorlat Cliente": runs the preparation of
// the company database (setup/preparacion.h) with its timed log lines and
// questions. While it runs the window can neither be closed nor started
// again. "Usuario Vorlat" appears when the replication user could not be
// created.

#include <QDialog>
#include <string>

#include "setup/preparacion.h"
#include "shell/settings/credenciales.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vorlat::fb {
class Attachment;
}

namespace vorlat::gui {

class TfDBUtilCliente : public QDialog {
    Q_OBJECT
  public:
    // db: the company database attached as SYSDBA; CPass: that password.
    TfDBUtilCliente(fb::Attachment& db, const QString& conexion, const QString& empresa,
                    settings::Secreto CPass, QWidget* parent = nullptr);

    bool Actualizado() const { return Actualizado_; }
    bool corriendo() const { return corriendo_; }
    const setup::ResultadoPreparacion& resultado() const { return resultado_; }

    // "Actualizar ahora" and "Usuario Vorlat".
    void bUpdDBClick();
    void bUsrVorlatClick();

    QToolButton* bUpdDB() const { return bUpdDB_; }
    QToolButton* bUsrVorlat() const { return bUsrVorlat_; }
    bool usuarioVorlatVisible() const;
    QPlainTextEdit* vLog() const { return vLog_; }

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

  private:
    void log(const std::string& texto);

    fb::Attachment& db_;
    settings::Secreto CPass_;
    bool Actualizado_ = false;
    bool corriendo_ = false;
    setup::ResultadoPreparacion resultado_;
    QLabel* lbConn_;
    QLabel* lbDB_;
    QPlainTextEdit* vLog_;
    QToolButton* bUpdDB_;
    QToolButton* bUsrVorlat_;
    QAction* aUsrVorlat_ = nullptr;
};

}  // namespace vorlat::gui
