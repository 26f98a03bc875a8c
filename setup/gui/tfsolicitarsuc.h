#pragma once

// "Seleccione la sucursal para esta base de datos": which of the server's
// branches this database is, and its local warehouse.

#include <QDialog>
#include <optional>
#include <vector>

#include "setup/sucursales.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace vorlat::gui {

class TfSolicitarSuc : public QDialog {
    Q_OBJECT
  public:
    TfSolicitarSuc(std::vector<setup::SucursalServidor> sucursales,
                   std::vector<setup::Almacen> almacenes, QWidget* parent = nullptr);

    // The choice after "&Confirmar".
    std::optional<setup::SucursalServidor> sucursal() const;
    std::optional<setup::Almacen> almacen() const;

    QListWidget* vSucursal() const { return vSucursal_; }
    QComboBox* vAlmacen() const { return vAlmacen_; }
    QPushButton* bConfirmar() const { return bConfirmar_; }
    void Confirmar();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    std::vector<setup::SucursalServidor> sucursales_;
    std::vector<setup::Almacen> almacenes_;
    QListWidget* vSucursal_;
    QComboBox* vAlmacen_;
    QPushButton* bConfirmar_;
};

}  // namespace vorlat::gui
