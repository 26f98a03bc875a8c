/*
 * Shows a listing as a grid with check boxes and hands the marked rows to a callback when the user
 * confirms. The dialog owns the selection, which holds the rows, their marks, the filters and the
 * sort order; the table model keeps no copy and reads it through a reference. So whatever changes
 * the selection must then tell the model: recarga when other rows or another order are shown,
 * marcasCambiadas when only marks changed. The model's seleccionCambiada signal in turn refreshes
 * the counter.
 */
#include "apps/despachador/tfdatos.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <exception>

#include "platform/fb/error.h"
#include "sendtool/tipos.h"

namespace vorlat::despachador {
namespace {

using sendtool::Columna;

// Ties together columnCount, the header titles and the column cases in data; a new column has to
// be added to all of them.
constexpr int kColumnas = 6;
constexpr int kColFolio = 3;
// Rows a page key moves: the grid's height over this many pixels.
constexpr int kAltoFilaPagina = 19;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Paints the folio with the filter's matches on a yellow background.
class TResaltado : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Cells without matches get the normal painting. The others are drawn in layers: the cell
    // without its text, the yellow bars, then the text.
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& i) const override {
        const QVariantList rangos = i.data(TModeloDatos::kRolResaltado).toList();
        if (rangos.isEmpty()) {
            QStyledItemDelegate::paint(p, opt, i);
            return;
        }
        QStyleOptionViewItem o = opt;
        initStyleOption(&o, i);
        const QString texto = o.text;
        // The text is kept aside and emptied here, so the style draws just the cell's background
        // and selection state; drawn now, it would end up under the yellow.
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        // Bars and text share this rectangle, so the widths measured below line up with the
        // letters.
        const QRect r = o.rect.adjusted(3, 0, -3, 0);
        const QFontMetrics fm(o.font);
        p->save();
        for (const QVariant& v : rangos) {
            // x is the first character and y the length: (3, 2) on "A00123" starts after the width
            // of "A00" and covers "12".
            const QPoint ab = v.toPoint();
            const int x = fm.horizontalAdvance(texto.left(ab.x()));
            const int w = fm.horizontalAdvance(texto.mid(ab.x(), ab.y()));
            p->fillRect(QRect(r.left() + x, r.top() + 1, w, r.height() - 2), QColor(255, 235, 0));
        }
        p->setPen(o.palette.color(QPalette::Text));
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, texto);
        p->restore();
    }
};

}  // namespace

// A valid parent means a cell, and cells of a flat table have no children, hence 0.
int TModeloDatos::rowCount(const QModelIndex& p) const {
    return p.isValid() ? 0 : static_cast<int>(s_.visibles().size());
}

int TModeloDatos::columnCount(const QModelIndex& p) const {
    return p.isValid() ? 0 : kColumnas;
}

QVariant TModeloDatos::data(const QModelIndex& i, int role) const {
    if (!i.isValid() || i.row() >= rowCount()) return {};
    const sendtool::FilaDatos& f = s_.visible(i.row());
    if (role == Qt::CheckStateRole && i.column() == 0) return f.sel ? Qt::Checked : Qt::Unchecked;
    if (role == kRolResaltado && i.column() == kColFolio) {
        // QString counts UTF-16 units, not bytes. In "ÑA7" the byte range (2, 1) is the "A": the
        // two bytes before it make one character, so the result is (1, 1).
        QVariantList out;
        // Byte ranges of the UTF-8 folio as character ranges.
        for (const auto& [a, n] : s_.resaltado(i.row()))
            out.append(QPoint(q(f.folio.substr(0, a)).size(), q(f.folio.substr(a, n)).size()));
        return out;
    }
    if (role != Qt::DisplayRole) return {};
    // Column 0 has no text and falls to the default: its check box comes from CheckStateRole
    // above.
    switch (i.column()) {
        case 1:
            return q(sendtool::etiquetaTabla(f.tablaId));
        case 2:
            return q(f.tipo);
        case 3:
            return q(f.folio);
        case 4:
            return q(sendtool::textoFecha(f.fecha));
        case 5:
            return q(f.estatus);
        default:
            return {};
    }
}

QVariant TModeloDatos::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titulos[kColumnas] = {"Sel",   "Módulo", "Tipo",
                                                   "Folio", "Fecha",  "Estatus"};
    return section >= 0 && section < kColumnas ? QString::fromUtf8(titulos[section]) : QVariant();
}

Qt::ItemFlags TModeloDatos::flags(const QModelIndex& i) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (i.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

// Called by the view when a check box is clicked. It accepts just the check state of column 0,
// stores the mark, repaints that cell and has the counter refreshed.
bool TModeloDatos::setData(const QModelIndex& i, const QVariant& v, int role) {
    if (role != Qt::CheckStateRole || i.column() != 0 || i.row() >= rowCount()) return false;
    s_.marca(i.row(), v.toInt() == Qt::Checked);
    emit dataChanged(i, i, {Qt::CheckStateRole});
    emit seleccionCambiada();
    return true;
}

// A reset makes the view read all rows again and forget its current one, so after a filter or sort
// mueve counts from row 0.
void TModeloDatos::recarga() {
    beginResetModel();
    endResetModel();
}

void TModeloDatos::marcasCambiadas() {
    // With no rows there is no valid index to report, but the counter is still told.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    emit seleccionCambiada();
}

TfDatos::TfDatos(const QString& caption, bool enviar, std::vector<sendtool::FilaDatos> filas,
                 Confirma confirma, IAvisos& avisos, QWidget* parent)
    : QDialog(parent), enviar_(enviar), confirma_(std::move(confirma)), avisos_(avisos) {
    setWindowTitle(caption);
    resize(720, 480);
    // The rows go in before the type options are asked for and before the model reads them.
    s_.carga(std::move(filas));

    cbTipo_ = new QComboBox;
    cbTipo_->setObjectName("cbTipo");
    // Filled before the combo's signal is connected below, so choosing the first item here does
    // not run the type filter.
    for (const auto& t : s_.opcionesTipo()) cbTipo_->addItem(q(t));
    filtro_ = new QLineEdit;
    filtro_->setObjectName("vFiltro");
    filtro_->setPlaceholderText(QStringLiteral(" < Filtrar >"));
    filtro_->setClearButtonEnabled(true);
    // Lets the filter box drive the grid: eventFilter sees its keys first, and the focus can stay
    // in the box.
    filtro_->installEventFilter(this);

    modelo_ = new TModeloDatos(s_, this);
    grid_ = new QTableView;
    grid_->setObjectName("grid");
    grid_->setModel(modelo_);
    grid_->setItemDelegateForColumn(kColFolio, new TResaltado(grid_));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->setVisible(false);
    // The same height eventFilter divides by, so a page key moves about as many rows as are
    // visible.
    grid_->verticalHeader()->setDefaultSectionSize(kAltoFilaPagina);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->horizontalHeader()->setSectionsClickable(true);
    grid_->horizontalHeader()->setSortIndicatorShown(true);
    grid_->setColumnWidth(0, 40);
    grid_->setColumnWidth(1, 120);
    grid_->setColumnWidth(2, 150);
    grid_->setColumnWidth(3, 150);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);

    menu_ = new QMenu(this);
    // Runs one bulk operation of the selection and then reports the new marks. The actions below
    // capture it by copy, so it outlives the constructor.
    auto sobreVisibles = [this](void (sendtool::TSeleccion::*op)()) {
        (s_.*op)();
        modelo_->marcasCambiadas();
    };
    menu_->addAction(QStringLiteral("Seleccionar todo"),
                     [=] { sobreVisibles(&sendtool::TSeleccion::seleccionaTodo); });
    menu_->addAction(QStringLiteral("No seleccionar nada"),
                     [=] { sobreVisibles(&sendtool::TSeleccion::seleccionaNada); });
    menu_->addAction(QStringLiteral("Invertir la selección"),
                     [=] { sobreVisibles(&sendtool::TSeleccion::invierte); });
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { menu_->popup(grid_->viewport()->mapToGlobal(p)); });

    lbDocs_ = new QLabel;
    lbDocs_->setObjectName("lbDocs");
    bConfirma_ = new QPushButton(enviar ? QStringLiteral("Enviar") : QStringLiteral("NO enviar"));
    bConfirma_->setObjectName("bConfirma");
    // Buttons in a dialog react to Enter by default; this keeps a stray Enter from starting the
    // confirmation.
    bConfirma_->setAutoDefault(false);

    auto* arriba = new QHBoxLayout;
    arriba->addWidget(cbTipo_);
    arriba->addWidget(filtro_, 1);
    auto* abajo = new QHBoxLayout;
    abajo->addWidget(lbDocs_, 1);
    abajo->addWidget(bConfirma_);
    auto* v = new QVBoxLayout(this);
    v->addLayout(arriba);
    v->addWidget(grid_, 1);
    v->addLayout(abajo);

    connect(modelo_, &TModeloDatos::seleccionCambiada, this, &TfDatos::actualizaContador);
    connect(cbTipo_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        s_.filtraTipo(t.toStdString());
        modelo_->recarga();
    });
    connect(filtro_, &QLineEdit::textChanged, this, [this](const QString& t) {
        s_.filtraTexto(t.toStdString());
        modelo_->recarga();
    });
    // The section number is cast straight to Columna, so its values must follow the grid's column
    // order. The selection picks the direction, which is why the arrow is set after ordena.
    connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) {
        s_.ordena(static_cast<Columna>(c));
        grid_->horizontalHeader()->setSortIndicator(
            c, s_.descendente() ? Qt::DescendingOrder : Qt::AscendingOrder);
        modelo_->recarga();
    });
    connect(bConfirma_, &QPushButton::clicked, this, &TfDatos::confirmar);
    actualizaContador();
    // Gives Enter and the arrow keys a starting row; column 1 is used because column 0 holds the
    // check box.
    if (modelo_->rowCount() > 0) grid_->setCurrentIndex(modelo_->index(0, 1));
}

void TfDatos::actualizaContador() {
    lbDocs_->setText(q(s_.contador()));
}

// Moves the current row and stops at the ends. With 10 rows and row 7 current, +5 gives 9; Home
// passes -10, which gives -3 and is raised to 0.
void TfDatos::mueve(int filas) {
    const int n = modelo_->rowCount();
    if (n == 0) return;
    const int actual = grid_->currentIndex().isValid() ? grid_->currentIndex().row() : 0;
    grid_->setCurrentIndex(modelo_->index(std::clamp(actual + filas, 0, n - 1), 1));
}

// Returning true swallows the key, so neither the box nor the dialog acts on it; other keys go on
// to normal typing.
bool TfDatos::eventFilter(QObject* o, QEvent* e) {
    if (o != filtro_ || e->type() != QEvent::KeyPress) return QDialog::eventFilter(o, e);
    // A viewport 380 pixels high gives 20 rows; a very low one still moves by 1.
    const int pagina = std::max(1, grid_->viewport()->height() / kAltoFilaPagina);
    switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (grid_->currentIndex().isValid()) {
                s_.alterna(grid_->currentIndex().row());
                modelo_->marcasCambiadas();
            }
            return true;
        // Escape empties the filter, which brings the rows back through textChanged, instead of
        // closing the dialog.
        case Qt::Key_Escape:
            filtro_->clear();
            return true;
        case Qt::Key_PageUp:
            mueve(-pagina);
            return true;
        case Qt::Key_PageDown:
            mueve(pagina);
            return true;
        case Qt::Key_Home:
            mueve(-modelo_->rowCount());
            return true;
        case Qt::Key_End:
            mueve(modelo_->rowCount());
            return true;
        case Qt::Key_Up:
            mueve(-1);
            return true;
        case Qt::Key_Down:
            mueve(1);
            return true;
        default:
            return QDialog::eventFilter(o, e);
    }
}

// Asks and then writes through the callback. The dialog closes just when the callback returns
// normally; a "No", an empty selection or an exception leaves the grid open with its marks.
void TfDatos::confirmar() {
    const int n = s_.seleccionadas();
    if (n == 0) {
        avisos_.informa(this, QStringLiteral("Aviso del sistema"),
                        QStringLiteral("No hay documentos seleccionados"), Icono::Informacion);
        return;
    }
    if (!avisos_.pregunta(this, QStringLiteral("Confirmar"),
                          q(sendtool::preguntaConfirmacion(enviar_, n))))
        return;
    try {
        confirma_(s_.filasSeleccionadas());
    } catch (const fb::Error& e) {
        avisos_.informa(this, QStringLiteral("Error"), q(e.message()), Icono::Error);
        return;
    } catch (const std::exception& e) {
        avisos_.informa(this, QStringLiteral("Error"), QString::fromUtf8(e.what()), Icono::Error);
        return;
    }
    accept();
}

}  // namespace vorlat::despachador
