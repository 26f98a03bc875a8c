#pragma once

// The selection grid: the rows of a listing, all selected at first, with a
// type combo, a folio filter box, a counter and the confirming button
// ("Enviar" or "NO enviar"). What confirming writes is the caller's: the
// grid only asks and hands over the selected rows.

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <vector>

#include "apps/despachador/avisos.h"
#include "sendtool/seleccion.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QMenu;

namespace vorlat::despachador {

class TModeloDatos : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kRolResaltado = Qt::UserRole + 1;  // QVariantList of QPoint(start, length)

    explicit TModeloDatos(sendtool::TSeleccion& s, QObject* parent = nullptr)
        : QAbstractTableModel(parent), s_(s) {}
    int rowCount(const QModelIndex& p = {}) const override;
    int columnCount(const QModelIndex& p = {}) const override;
    QVariant data(const QModelIndex& i, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& i) const override;
    bool setData(const QModelIndex& i, const QVariant& v, int role) override;
    // After the rows shown changed (filter, sort).
    void recarga();
    // After selection flags of shown rows changed.
    void marcasCambiadas();

  signals:
    void seleccionCambiada();

  private:
    sendtool::TSeleccion& s_;
};

class TfDatos : public QDialog {
    Q_OBJECT
  public:
    // Writes the selected rows; returns normally when done, throws on a
    // database error (shown as "Error", the grid stays open).
    using Confirma = std::function<void(const std::vector<sendtool::FilaDatos>&)>;

    TfDatos(const QString& caption, bool enviar, std::vector<sendtool::FilaDatos> filas,
            Confirma confirma, IAvisos& avisos, QWidget* parent = nullptr);

    sendtool::TSeleccion& seleccion() { return s_; }
    QTableView* grid() const { return grid_; }
    QComboBox* cbTipo() const { return cbTipo_; }
    QLineEdit* filtro() const { return filtro_; }
    QLabel* lbDocs() const { return lbDocs_; }
    QPushButton* bConfirma() const { return bConfirma_; }
    QMenu* menu() const { return menu_; }
    // The "Enviar"/"NO enviar" button's action.
    void confirmar();

  protected:
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void actualizaContador();
    void mueve(int filas);

    sendtool::TSeleccion s_;
    bool enviar_;
    Confirma confirma_;
    IAvisos& avisos_;
    TModeloDatos* modelo_;
    QTableView* grid_;
    QComboBox* cbTipo_;
    QLineEdit* filtro_;
    QLabel* lbDocs_;
    QPushButton* bConfirma_;
    QMenu* menu_;
};

}  // namespace vorlat::despachador
