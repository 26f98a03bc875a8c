/*
 * Lets the user pick the branch this database belongs to and its local warehouse. The dialog owns
 * copies of both lists and fills its widgets from them; the accessors turn the current selection
 * back into an entry of those lists. Accepting goes through Confirmar(), which insists on a branch
 * and asks once more.
 */
#include "setup/gui/tfsolicitarsuc.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/gui/mensajes.h"

namespace vorlat::gui {

TfSolicitarSuc::TfSolicitarSuc(std::vector<setup::SucursalServidor> sucursales,
                               std::vector<setup::Almacen> almacenes, QWidget* parent)
    : QDialog(parent), sucursales_(std::move(sucursales)), almacenes_(std::move(almacenes)) {
    setWindowTitle(QStringLiteral("Seleccione la sucursal para esta base de datos"));
    resize(420, 320);
    auto* l = new QVBoxLayout(this);
    vSucursal_ = new QListWidget(this);
    vSucursal_->setObjectName(QStringLiteral("vSucursal"));
    // Sorting is by text, so "10 - Norte" comes before "2 - Sur" and a row number says nothing
    // about the position in sucursales_.
    vSucursal_->setSortingEnabled(true);
    for (size_t i = 0; i < sucursales_.size(); ++i) {
        auto* it =
            new QListWidgetItem(QString::number(sucursales_[i].clave) + QStringLiteral(" - ") +
                                QString::fromStdString(sucursales_[i].nombre));
        // Keeps the vector index with the item; sucursal() depends on it because the list reorders
        // itself.
        it->setData(Qt::UserRole, static_cast<int>(i));
        vSucursal_->addItem(it);
    }
    vAlmacen_ = new QComboBox(this);
    vAlmacen_->setObjectName(QStringLiteral("vAlmacen"));
    // The combo box is not sorted, so its index equals the index in almacenes_, as almacen()
    // assumes.
    for (const setup::Almacen& a : almacenes_)
        vAlmacen_->addItem(QString::fromStdString(a.nombre), a.id);
    // An index of -1 would leave nothing selected, and almacen() would then return nullopt.
    vAlmacen_->setCurrentIndex(setup::almacenPredeterminado(almacenes_));
    bConfirmar_ = new QPushButton(QStringLiteral("&Confirmar"), this);
    // Push buttons in a dialog are auto-default; without this, Enter could trigger the
    // confirmation.
    bConfirmar_->setAutoDefault(false);
    l->addWidget(vSucursal_);
    auto* f = new QFormLayout;
    f->addRow(QStringLiteral("Almacén local:"), vAlmacen_);
    l->addLayout(f);
    auto* b = new QHBoxLayout;
    b->addStretch();
    b->addWidget(bConfirmar_);
    l->addLayout(b);
    connect(bConfirmar_, &QPushButton::clicked, this, &TfSolicitarSuc::Confirmar);
}

void TfSolicitarSuc::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    bConfirmar_->setEnabled(vSucursal_->count() > 0);
    // Preselects the first row only when there is no current one, so showing the dialog again
    // keeps the earlier choice.
    if (vSucursal_->count() > 0 && !vSucursal_->currentItem()) vSucursal_->setCurrentRow(0);
}

std::optional<setup::SucursalServidor> TfSolicitarSuc::sucursal() const {
    const QListWidgetItem* it = vSucursal_->currentItem();
    if (!it) return std::nullopt;
    return sucursales_[static_cast<size_t>(it->data(Qt::UserRole).toInt())];
}

std::optional<setup::Almacen> TfSolicitarSuc::almacen() const {
    const int i = vAlmacen_->currentIndex();
    if (i < 0) return std::nullopt;
    return almacenes_[static_cast<size_t>(i)];
}

// Only the branch is required here; a caller must still handle an almacen() without a value.
// Answering no leaves the dialog open.
void TfSolicitarSuc::Confirmar() {
    const QListWidgetItem* it = vSucursal_->currentItem();
    if (!it) {
        Mensaje(this, "Debe seleccionar una sucursal", QStringLiteral("Aviso del sistema"),
                QMessageBox::Information);
        return;
    }
    if (Pregunta(this,
                 QStringLiteral("¿Desea establecer [") + it->text() +
                     QStringLiteral("] como la sucursal local?"),
                 QStringLiteral("Confirmar")))
        accept();
}

}  // namespace vorlat::gui
