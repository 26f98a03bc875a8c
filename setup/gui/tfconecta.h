#pragma once

// "Conexión a Microsip": one of the machine's Microsip connections and one
// company of it, which gives the company database. The companies come from
// the connection's Config.fdb; "&Aceptar" proves the company database as
// SYSDBA, refuses a Microsip older than 2014 and writes the choice to the
// ini file.

#include <QDialog>
#include <string>

#include "shell/settings/conexiones.h"
#include "shell/settings/credenciales.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace vorlat::gui {

class TfConecta : public QDialog {
    Q_OBJECT
  public:
    explicit TfConecta(settings::ListaConexiones conexiones, QWidget* parent = nullptr);

    void muestraPagina(int pagina);
    // The SYSDBA password already known (not asked again) and the one typed.
    void setPasswordSysdba(settings::Secreto p) { pass_ = std::move(p); }
    const settings::Secreto& passwordSysdba() const { return pass_; }

    // Loads the companies of the selected connection; false after an error.
    bool CargaEmpresa();
    // "&Aceptar".
    void Aceptar();

    QComboBox* vConexiones() const { return vConexiones_; }
    QListWidget* vEmpresas() const { return vEmpresas_; }
    QPushButton* bConectar() const { return bConectar_; }
    QPushButton* bAceptar() const { return bAceptar_; }
    QPushButton* bCrearUsuario() const { return bCrearUsuario_; }
    QLabel* lbSinConexiones() const { return lbSinConexiones_; }
    // What is missing when the machine has no Microsip connection.
    static std::string textoSinConexiones();
    // The company database chosen ("" none).
    const std::string& rutaEmpresa() const { return ruta_; }

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    const settings::TConn* conexion() const;
    bool pidePassword(const QString& caption);

    settings::ListaConexiones lista_;
    settings::Secreto pass_;
    std::string ruta_;
    bool mostrado_ = false;
    QTabWidget* paginas_;
    QComboBox* vConexiones_;
    QLabel* lbSinConexiones_;
    QListWidget* vEmpresas_;
    QPushButton* bConectar_;
    QPushButton* bCrearUsuario_;
    QPushButton* bAceptar_;
    QPushButton* bCancelar_;
};

}  // namespace vorlat::gui
