#pragma once

// "Acceso al sistema": asks the password of the database administrator
// (SYSDBA) and proves it by connecting to the database. Enter moves from
// the user to the password and from the password to "&Aceptar" without
// accepting; a failed connection says why and keeps the dialog open.
//
//   std::string pass;
//   if (TfAcceso::Login(ruta, nullptr, pass, "Cerrar Vorlat", this)) ...

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "platform/fb/attachment.h"

class QLineEdit;
class QPushButton;

namespace vorlat::gui {

class TfAcceso : public QDialog {
    Q_OBJECT
  public:
    // Connects with the parameters; throws fb::Error or another exception.
    using Conector = std::function<void(const fb::ConnectionParams&)>;

    // IBLocal: the database object to connect (the dialog's own when null).
    TfAcceso(const std::string& DBB, fb::Attachment* IBLocal, QWidget* parent = nullptr);
    ~TfAcceso() override;

    // The login operation: true when the user confirmed and the connection
    // succeeded; the password typed is handed back.
    static bool Login(const std::string& ruta, fb::Attachment* db, std::string& password,
                      const QString& caption = {}, QWidget* parent = nullptr);
    // Tests replace the connection.
    static void setConectorPrueba(Conector c);

    QLineEdit* vUser() const { return vUser_; }
    QLineEdit* vPass() const { return vPass_; }
    QPushButton* bAceptar() const { return bAceptar_; }
    QPushButton* bCancelar() const { return bCancelar_; }
    std::string password() const;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void aceptar();

    std::string DBB;
    fb::Attachment* IBLocal;
    std::unique_ptr<fb::Attachment> propio_;
    QLineEdit* vUser_;
    QLineEdit* vPass_;
    QPushButton* bAceptar_;
    QPushButton* bCancelar_;
};

}  // namespace vorlat::gui
