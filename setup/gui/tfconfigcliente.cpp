/*
 * Runs the configuration dialog: three tabs for general settings, replicated tables and document
 * series, with a toolbar whose actions follow the visible tab. The constructor only builds the
 * widgets; CargaConfig reads the ini file, the credentials file and the database registry into
 * them, and the save actions write back. Replication choices live in arbol_, which the tree
 * widget, the grid model and the filter all show. Series live in series_, which fills the grids
 * and is read back from them by row number. Cargando_ mutes the widgets' signals while code, not
 * the user, changes them.
 */
#include "setup/gui/tfconfigcliente.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "setup/carga_config.h"
#include "setup/configuracion.h"
#include "setup/gui/link_label.h"
#include "setup/gui/tfconecta.h"
#include "setup/gui/tfdbutilcliente.h"
#include "setup/gui/tfsolicitarsuc.h"
#include "setup/preparacion.h"
#include "setup/sucursales.h"
#include "shell/gui/mensajes.h"
#include "shell/gui/tfacceso.h"
#include "shell/settings/conexiones.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"
#include "shell/settings/registro.h"

namespace vorlat::gui {
namespace {

const QString kAviso = QStringLiteral("Aviso del sistema");
const QColor kRojo(Qt::red);
const QColor kAzul(Qt::blue);

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s8(const QString& s) {
    return s.toStdString();
}

// Series cells: up to three letters, shown in upper case.
class ValidadorSerie : public QRegularExpressionValidator {
  public:
    // The pattern allows zero letters, so an emptied cell is still valid; digits and accented
    // letters are refused as they are typed.
    explicit ValidadorSerie(QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z]{0,3}")), parent) {
    }
    // The base class judges the text first, and only text it does not refuse is rewritten. Since
    // input is passed by reference, the change shows in the editor at once: typing "ab" leaves
    // "AB". The length stays the same, so the cursor position needs no correction.
    State validate(QString& input, int& pos) const override {
        const State st = QRegularExpressionValidator::validate(input, pos);
        if (st != Invalid) input = input.toUpper();
        return st;
    }
};

// Series (letters) and consecutive (at least 1) editors of the series grids.
class DelegadoSeries : public QStyledItemDelegate {
  public:
    // The two column numbers are parameters because the point of sale grid has one column more in
    // front: it passes 2 and 3 where the other grids pass 1 and 2.
    DelegadoSeries(int colSerie, int colConsec, QObject* parent)
        : QStyledItemDelegate(parent), serie_(colSerie), consec_(colConsec) {}
    // Chooses the editor by column alone. A column that is neither series nor consecutive falls
    // back to the standard editor, though llenaGrids marks those cells as not editable, so the
    // view does not open one there.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o,
                          const QModelIndex& i) const override {
        if (i.column() == serie_) {
            auto* e = new QLineEdit(parent);
            e->setMaxLength(3);
            // The editor owns its validator, so both go away together when the cell is closed.
            e->setValidator(new ValidadorSerie(e));
            return e;
        }
        if (i.column() == consec_) {
            auto* e = new QSpinBox(parent);
            e->setRange(1, 999999999);
            return e;
        }
        return QStyledItemDelegate::createEditor(parent, o, i);
    }

  private:
    int serie_, consec_;
};

// Draws the state dot of a tree node: orange while the node has unsaved changes, green otherwise.
// The pixmap is cleared to transparent first because a new QPixmap holds undefined pixels, and the
// one pixel margin around the circle leaves room for the smoothed edge.
QIcon iconoNodo(bool cambiado) {
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter pt(&p);
    pt.setRenderHint(QPainter::Antialiasing);
    pt.setBrush(cambiado ? QColor(230, 120, 0) : QColor(40, 150, 60));
    pt.setPen(Qt::NoPen);
    pt.drawEllipse(1, 1, 10, 10);
    return QIcon(p);
}

}  // namespace

// The grid of replicated tables over the tree's rows.
class ModeloTrSync : public QAbstractTableModel {
  public:
    // The model keeps a reference to the dialog's tree and no rows of its own, so it always shows
    // the tree's present state. alCambiar is called after a user's tick, which lets the dialog
    // bring the node checkboxes and icons up to date.
    ModeloTrSync(setup::TArbolReplicacion& a, std::function<void()> alCambiar, QObject* parent)
        : QAbstractTableModel(parent), a_(a), alCambiar_(std::move(alCambiar)) {}
    // A valid parent means a child of some row, and this table has none; returning 0 there is what
    // Qt expects of a flat model.
    int rowCount(const QModelIndex& p) const override {
        return p.isValid() ? 0 : static_cast<int>(a_.filas().size());
    }
    int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : 3; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* t[] = {"Activo", "Nombre", "Tabla"};
        return QString::fromUtf8(t[s]);
    }
    Qt::ItemFlags flags(const QModelIndex& i) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only "Activo" can be ticked. "Nombre" and "Tabla" are never editable here, so setData
        // has a single case to handle.
        if (i.column() == 0) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    // Answers by role and column. The colour and font roles give a value only for the name of a
    // row that differs from its saved state, so saving followed by refresca is enough to bring the
    // row back to normal text.
    QVariant data(const QModelIndex& i, int role) const override {
        const setup::FilaSync& f = a_.filas()[static_cast<size_t>(i.row())];
        if (role == Qt::CheckStateRole && i.column() == 0)
            return f.Activo ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole && i.column() == 1) return q(f.Nombre);
        if (role == Qt::DisplayRole && i.column() == 2) return q(f.Tabla);
        // Unsaved changes: bold red description.
        if (f.cambiada() && i.column() == 1) {
            if (role == Qt::ForegroundRole) return QColor(Qt::red);
            if (role == Qt::FontRole) {
                QFont b;
                b.setBold(true);
                return b;
            }
        }
        return {};
    }
    bool setData(const QModelIndex& i, const QVariant& v, int role) override {
        if (role != Qt::CheckStateRole || i.column() != 0) return false;
        // The change goes through the tree and not straight into the row, because ticking a row
        // can alter what its nodes show; alCambiar_ then copies that to the tree widget.
        a_.cambiaActivo(static_cast<size_t>(i.row()), v.toInt() == Qt::Checked);
        // All three columns are announced although only the checkbox was set: the name's bold red
        // depends on the same change and must be painted again.
        emit dataChanged(index(i.row(), 0), index(i.row(), 2));
        if (alCambiar_) alCambiar_();
        return true;
    }
    // Needed after the tree was changed behind the model's back: a reload, a node tick, a menu
    // selection or a save. The reset makes the filter read all rows again, and it also clears the
    // grid's current row, so anything that needs that row must read it first, as selecciona does.
    void refresca() {
        beginResetModel();
        endResetModel();
    }

  private:
    setup::TArbolReplicacion& a_;
    std::function<void()> alCambiar_;
};

// The rows of the chosen nodes that pass the filter.
class FiltroTrSync : public QSortFilterProxyModel {
  public:
    FiltroTrSync(const setup::TArbolReplicacion& a, QObject* parent)
        : QSortFilterProxyModel(parent), a_(a) {}
    // Replaces both conditions at once, for a change of node. The list of row numbers becomes one
    // flag per tree row, so filterAcceptsRow needs no search: with five rows and filas {1, 3} the
    // flags are no, yes, no, yes, no. Numbers beyond the tree are ignored.
    void pon(std::vector<size_t> filas, std::vector<std::u32string> palabras) {
        beginFilterChange();
        filas_.assign(a_.filas().size(), false);
        for (size_t i : filas)
            if (i < filas_.size()) filas_[i] = true;
        palabras_ = std::move(palabras);
        endFilterChange();
    }
    // Replaces only the words, for typing in the filter box; the rows of the chosen node stay as
    // the last full call left them.
    void pon(std::vector<std::u32string> palabras) {
        beginFilterChange();
        palabras_ = std::move(palabras);
        endFilterChange();
        // Rows that stay keep their data, but not their highlight: every
        // shown cell is painted again with the new words.
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                             {Qt::DisplayRole});
    }
    // Read by DelegadoResaltado at every paint, so the highlight follows the filter without being
    // told of changes.
    const std::vector<std::u32string>& palabras() const { return palabras_; }

  protected:
    // Both conditions must hold: the row belongs to the chosen node and its texts pass the words.
    // The size test covers the moment after a reload when the tree already has its new rows but
    // filas_ still has the old length; rows past its end stay hidden until muestraFilasNodo sets
    // the flags again.
    bool filterAcceptsRow(int r, const QModelIndex&) const override {
        const size_t i = static_cast<size_t>(r);
        if (i >= filas_.size() || !filas_[i]) return false;
        return setup::pasaFiltro(a_.filas()[i], palabras_);
    }

  private:
    void beginFilterChange() {}
    // Makes the proxy run filterAcceptsRow over the source rows again. Both forms of pon must
    // reach this after storing their values, or the grid keeps showing the earlier result.
    void endFilterChange() { invalidateFilter(); }
    const setup::TArbolReplicacion& a_;
    std::vector<bool> filas_;
    std::vector<std::u32string> palabras_;
};

namespace {

// Paints "Nombre" and "Tabla" with the filter's matches highlighted.
class DelegadoResaltado : public QStyledItemDelegate {
  public:
    DelegadoResaltado(const FiltroTrSync& f, QObject* parent)
        : QStyledItemDelegate(parent), f_(f) {}
    // Cells without a match, and the checkbox column, take the standard path. A cell with matches
    // is drawn in two layers: the style paints everything but the text, then a small HTML document
    // paints the text with yellow behind each match.
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        const QString texto = i.data(Qt::DisplayRole).toString();
        const auto marcas = setup::resaltados(s8(texto), f_.palabras());
        if (i.column() == 0 || marcas.empty()) {
            QStyledItemDelegate::paint(p, o, i);
            return;
        }
        QStyleOptionViewItem op(o);
        initStyleOption(&op, i);
        // The text is emptied after initStyleOption has filled it, so the style still draws the
        // background, selection and focus but leaves the letters to the document. Otherwise the
        // text would appear twice, slightly displaced.
        op.text.clear();
        op.widget->style()->drawControl(QStyle::CE_ItemViewItem, &op, p, op.widget);
        // Cuts the text at each mark and joins plain and highlighted pieces. For "Clientes" with
        // one mark of start 3 and length 2, the pieces are "Cli", highlighted "en" and, after the
        // loop, "tes" from pos 5. The marks must come in ascending order without overlapping,
        // since pos only moves forward.
        QString html;
        size_t pos = 0;
        for (auto [inicio, largo] : marcas) {
            // Each piece is escaped after it is cut. Unescaped, a "<" or "&" in a name would be
            // read as markup; escaped before cutting, the longer text would no longer fit the
            // positions in marcas.
            html +=
                texto.mid(static_cast<int>(pos), static_cast<int>(inicio - pos)).toHtmlEscaped();
            html += QStringLiteral("<span style=\"background-color:#ffff00\">") +
                    texto.mid(static_cast<int>(inicio), static_cast<int>(largo)).toHtmlEscaped() +
                    QStringLiteral("</span>");
            pos = inicio + largo;
        }
        html += texto.mid(static_cast<int>(pos)).toHtmlEscaped();
        QTextDocument doc;
        doc.setDefaultFont(op.font);
        doc.setDocumentMargin(2);
        doc.setHtml(html);
        // The painter is shared with the other cells, so the shift made for this one has to be
        // undone before returning.
        p->save();
        // Centred in the row like the plain cells.
        const qreal arriba = std::max<qreal>(0, (op.rect.height() - doc.size().height()) / 2);
        // The document draws from its own origin, so the origin is moved to the cell. A document
        // 20 high in a row of 30 starts 5 lower; one taller than the row starts at the top,
        // because arriba is never below 0.
        p->translate(op.rect.topLeft() + QPointF(0, arriba));
        doc.drawContents(p, QRectF(0, 0, op.rect.width(), op.rect.height()));
        p->restore();
    }

  private:
    const FiltroTrSync& f_;
};

// Every bounded number of the General tab is made here. QSpinBox clamps what setValue gives it, so
// the range also limits what is shown from the registry and what is later saved.
QSpinBox* spin(int minimo, int maximo, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setRange(minimo, maximo);
    return s;
}

}  // namespace

// Builds the toolbar, then the three tabs, and leaves the controls without data. The toolbar
// actions must exist before cambiaPagina runs, because it shows and hides them without testing for
// null.
TfConfigCliente::TfConfigCliente(ServiciosConfig s, QWidget* parent)
    : QDialog(parent), s_(std::move(s)) {
    setWindowTitle(QStringLiteral("Configuración de Vorlat Cliente"));
    resize(760, 560);
    auto* l = new QVBoxLayout(this);
    barra_ = new QToolBar(this);
    barra_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Creates an action that runs a method without parameters. The method pointer is captured by
    // value because f is gone once the constructor returns, and the inner lambda takes no
    // argument, which drops the checked flag that triggered carries.
    auto accion = [&](const char* texto, const char* nombre, void (TfConfigCliente::*f)()) {
        QAction* a = barra_->addAction(QString::fromUtf8(texto));
        a->setObjectName(QString::fromLatin1(nombre));
        connect(a, &QAction::triggered, this, [this, f] { (this->*f)(); });
        return a;
    };
    aGuardarConfig_ = accion("Guardar la configuración", "bGuardarConfig",
                             &TfConfigCliente::GuardarConfiguracion);
    // Made by hand because ConexionMicrosip takes a page number, which the helper's method type
    // has no room for.
    aConexion_ = barra_->addAction(QStringLiteral("Conexión Microsip"));
    aConexion_->setObjectName(QStringLiteral("bConexion"));
    connect(aConexion_, &QAction::triggered, this, [this] { ConexionMicrosip(0); });
    aGuardarRep_ = accion("Guardar la replicación", "bGuardarReplicacion",
                          &TfConfigCliente::GuardarReplicacion);
    aSolicitar_ = accion("Solicitar sucursales", "bSolicitarSucursales",
                         &TfConfigCliente::SolicitarSucursales);
    aActualizarDB_ = accion("Actualizar DB", "bActualizarDB", &TfConfigCliente::ActualizarDB);
    aGuardarSeries_ =
        accion("Guardar las series", "bGuardarSeries", &TfConfigCliente::GuardarSeries);
    l->addWidget(barra_);
    paginas_ = new QTabWidget(this);
    l->addWidget(paginas_);
    // The tabs are added in this order, and cambiaPagina and muestraPagina use the Pagina values
    // as tab indexes. A new or moved tab needs the same change in that enumeration.
    creaGeneral();
    creaReplicacion();
    creaSeries();
    // Connected after the tabs exist, since adding the first one already makes it current and
    // would emit the signal. The explicit call below then sets the actions for the starting page.
    connect(paginas_, &QTabWidget::currentChanged, this, &TfConfigCliente::cambiaPagina);
    cambiaPagina(0);
}

TfConfigCliente::~TfConfigCliente() = default;

QLabel* TfConfigCliente::lbEstatus() const {
    return lbEstatus_;
}
QLabel* TfConfigCliente::lbConexion() const {
    return lbConexion_;
}
QLabel* TfConfigCliente::lbEmpresa() const {
    return lbEmpresa_;
}

// Lays out the General tab in five groups. Nothing is loaded here: CargaControles fills the fields
// and GuardarConfiguracion reads them back, so a new setting has to be added in all three places.
void TfConfigCliente::creaGeneral() {
    auto* p = new QWidget;
    auto* l = new QGridLayout(p);

    auto* gMicrosip = new QGroupBox(QStringLiteral("Microsip"), p);
    auto* fm = new QFormLayout(gMicrosip);
    lbConexion_ = new LinkLabel(gMicrosip);
    lbConexion_->setObjectName(QStringLiteral("lbConexion"));
    lbEmpresa_ = new LinkLabel(gMicrosip);
    lbEmpresa_->setObjectName(QStringLiteral("lbEmpresa"));
    lbEstatus_ = new LinkLabel(gMicrosip);
    lbEstatus_->setObjectName(QStringLiteral("lbEstatus"));
    fm->addRow(QStringLiteral("Conexión:"), lbConexion_);
    fm->addRow(QStringLiteral("Empresa:"), lbEmpresa_);
    fm->addRow(QStringLiteral("Estatus:"), lbEstatus_);
    // The replication account's password: a new installation has no
    // credentials file yet; "Actualizar DB" writes it (owner-only) and
    // gives the account this password.
    vPassReplicacion_ = new QLineEdit(gMicrosip);
    vPassReplicacion_->setEchoMode(QLineEdit::Password);
    vPassReplicacion_->setObjectName(QStringLiteral("vPassReplicacion"));
    fm->addRow(QStringLiteral("Contraseña de replicación:"), vPassReplicacion_);
    fm->addRow(QString(),
               new QLabel(QStringLiteral("(Usuario EXP_SYNC_USER; se guarda al actualizar la "
                                         "base de datos)"),
                          gMicrosip));
    // The two labels open the same dialog at different pages: the connection label at page 0, the
    // company label at page 1.
    connect(lbConexion_, &LinkLabel::clicked, this, [this] { ConexionMicrosip(0); });
    connect(lbEmpresa_, &LinkLabel::clicked, this, [this] { ConexionMicrosip(1); });
    connect(lbEstatus_, &LinkLabel::clicked, this, &TfConfigCliente::ActualizarDB);

    auto* gRep = new QGroupBox(QStringLiteral("Replicación"), p);
    auto* fr = new QFormLayout(gRep);
    vServidor_ = new QLineEdit(gRep);
    vServidor_->setMaxLength(static_cast<int>(setup::kServidorMaximo));
    vServidor_->setObjectName(QStringLiteral("vServidor"));
    // The ranges come from the constants shared with the settings code rather than from numbers
    // written here, so the window offers the same limits as the rest of the program.
    vPuerto_ = spin(setup::kPuertoMinimo, setup::kPuertoMaximo, gRep);
    vPuerto_->setObjectName(QStringLiteral("vPuerto"));
    vSegundos_ = spin(settings::clave::kSegundos.minimo, settings::clave::kSegundos.maximo, gRep);
    vSegundos_->setSuffix(QStringLiteral(" segundos"));
    vSegundos_->setObjectName(QStringLiteral("vSegundos"));
    vPassSucursal_ = new QLineEdit(gRep);
    vPassSucursal_->setEchoMode(QLineEdit::Password);
    vPassSucursal_->setMaxLength(static_cast<int>(setup::kPasswordSucursalMaximo));
    vPassSucursal_->setObjectName(QStringLiteral("vPassSucursal"));
    fr->addRow(QStringLiteral("Servidor:"), vServidor_);
    fr->addRow(QStringLiteral("Puerto TCP:"), vPuerto_);
    fr->addRow(QStringLiteral("Conectarse cada:"), vSegundos_);
    fr->addRow(QStringLiteral("Contraseña:"), vPassSucursal_);
    fr->addRow(QString(), new QLabel(QStringLiteral("(Para el acceso al servidor Vorlat)"), gRep));

    auto* gExist = new QGroupBox(QStringLiteral("Buscar existencias nuevas"), p);
    auto* le = new QHBoxLayout(gExist);
    chExistencias_ = new QCheckBox(QStringLiteral("Activo cada:"), gExist);
    vExistencias_ = spin(settings::clave::kExistencias.minimo, setup::kExistenciasMaximo, gExist);
    vExistencias_->setSuffix(QStringLiteral(" segundos"));
    le->addWidget(chExistencias_);
    le->addWidget(vExistencias_);
    le->addStretch();

    auto* gMax = new QGroupBox(QStringLiteral("Envío máximo por sesión"), p);
    gMax->setToolTip(QStringLiteral("0 = Enviar todos"));
    auto* gm = new QGridLayout(gMax);
    using namespace settings::clave;
    // Adds one labelled limit to the grid. Each logical column takes two grid columns, label and
    // field: col 0 uses 0 and 1, col 1 uses 2 and 3. The range is the one stored with the registry
    // key, so label and key must be paired correctly in the calls below.
    auto limite = [&](const char* etiqueta, const settings::ClaveNumerica& c, int fila, int col) {
        QSpinBox* sb = spin(c.minimo, c.maximo, gMax);
        gm->addWidget(new QLabel(QString::fromUtf8(etiqueta), gMax), fila, col * 2);
        gm->addWidget(sb, fila, col * 2 + 1);
        return sb;
    };
    vmPV_ = limite("Punto de venta:", kMaximoPV, 0, 0);
    vmCompras_ = limite("Compras:", kMaximoCompras, 1, 0);
    vmCxP_ = limite("CxP:", kMaximoCxP, 2, 0);
    vmInventarios_ = limite("Inventarios:", kMaximoInventarios, 3, 0);
    vmVentas_ = limite("Ventas:", kMaximoVentas, 0, 1);
    vmCxC_ = limite("CxC:", kMaximoCxC, 1, 1);
    vmExistencias_ = limite("Existencias:", kMaximoExistencias, 2, 1);
    vmCat_ = limite("Catálogos:", kMaximoCatalogos, 3, 1);
    vmCat_->setToolTip(QStringLiteral("Registros por catálogo"));

    auto* gGen = new QGroupBox(QStringLiteral("General"), p);
    auto* gg = new QGridLayout(gGen);
    vDiasRep_ = spin(kDiasColaReplicacion.minimo, kDiasColaReplicacion.maximo, gGen);
    vDiasLogs_ = spin(kDiasLogs.minimo, kDiasLogs.maximo, gGen);
    gg->addWidget(new QLabel(QStringLiteral("Mantener:"), gGen), 0, 0);
    gg->addWidget(vDiasRep_, 0, 1);
    gg->addWidget(new QLabel(QStringLiteral("días la cola de replicación."), gGen), 0, 2);
    gg->addWidget(new QLabel(QStringLiteral("Mantener:"), gGen), 1, 0);
    gg->addWidget(vDiasLogs_, 1, 1);
    gg->addWidget(
        new QLabel(QStringLiteral("días los logs de replicación (archivos de texto)"), gGen), 1, 2);
    vCerrarVorlat_ =
        new QCheckBox(QStringLiteral("Solicitar permisos de SYSDBA para cerrar Vorlat"), gGen);
    gg->addWidget(vCerrarVorlat_, 2, 0, 1, 3);

    l->addWidget(gMicrosip, 0, 0, 1, 2);
    l->addWidget(gRep, 1, 0);
    l->addWidget(gExist, 2, 0);
    // Spans two rows so that the limits stand beside both "Replicación" and "Buscar existencias
    // nuevas".
    l->addWidget(gMax, 1, 1, 2, 1);
    l->addWidget(gGen, 3, 0, 1, 2);
    // The empty fifth row takes the spare height, which keeps the groups together at the top when
    // the window grows.
    l->setRowStretch(4, 1);
    paginas_->addTab(p, QStringLiteral("General"));
}

// Builds the node tree on the left and the filtered grid on the right, both over arbol_. A tick in
// either one changes arbol_ first, and actualizaNodos then copies the result to the tree widget.
void TfConfigCliente::creaReplicacion() {
    auto* p = new QWidget;
    auto* l = new QVBoxLayout(p);
    chTodosAlmacenes_ = new QCheckBox(QStringLiteral("Replicar usando todos los almacenes"), p);
    l->addWidget(chTodosAlmacenes_);
    auto* div = new QSplitter(p);
    rTree_ = new QTreeWidget(div);
    rTree_->setHeaderHidden(true);
    rTree_->setObjectName(QStringLiteral("rTree"));
    auto* derecha = new QWidget(div);
    auto* ld = new QVBoxLayout(derecha);
    ld->setContentsMargins(0, 0, 0, 0);
    vBusca_ = new QLineEdit(derecha);
    vBusca_->setPlaceholderText(QStringLiteral(" < Filtrar >"));
    vBusca_->setObjectName(QStringLiteral("vBusca"));
    grid_ = new QTableView(derecha);
    grid_->setObjectName(QStringLiteral("gridReplicacion"));
    // Data runs from arbol_ through modelo_ and filtro_ to the grid. Row numbers of the grid are
    // therefore the filter's and not the tree's, and must go through mapToSource before arbol_ can
    // use them.
    modelo_ = new ModeloTrSync(
        arbol_, [this] { actualizaNodos(); }, this);
    filtro_ = new FiltroTrSync(arbol_, this);
    filtro_->setSourceModel(modelo_);
    grid_->setModel(filtro_);
    // setItemDelegate does not take ownership, so the grid is also passed as parent to have the
    // delegate deleted with it.
    grid_->setItemDelegate(new DelegadoResaltado(*filtro_, grid_));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->hide();
    // "Nombre" takes what is left once "Activo" and "Tabla" show whole.
    grid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    grid_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    grid_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    ld->addWidget(vBusca_);
    ld->addWidget(grid_);
    div->setStretchFactor(1, 1);
    l->addWidget(div);
    paginas_->addTab(p, QStringLiteral("Replicación"));

    connect(rTree_, &QTreeWidget::currentItemChanged, this, [this] { muestraFilasNodo(); });
    connect(rTree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) {
        // itemChanged is also emitted when llenaArbol and actualizaNodos set texts, icons and
        // checks. Without this guard that refresh would be taken for the user's ticks and would
        // call itself again.
        if (Cargando_) return;
        const int n = it->data(0, Qt::UserRole).toInt();
        const bool activo = it->checkState(0) == Qt::Checked;
        // The signal covers any data of the item, not only its checkbox. When the check already
        // agrees with the tree there is nothing to do, and the rows are left alone.
        if (arbol_.nodo(n).checked == activo) return;
        // Ticking a node can change many rows, so the model is reset as a whole instead of
        // announcing single cells, and the nodes are refreshed after that.
        arbol_.marcaNodo(n, activo);
        modelo_->refresca();
        actualizaNodos();
    });
    // Every keystroke filters again, but only the words change; the rows of the current node are
    // kept.
    connect(vBusca_, &QLineEdit::textChanged, this,
            [this](const QString& t) { filtro_->pon(setup::palabrasFiltro(s8(t))); });
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu m(this);
        const std::pair<const char*, setup::Seleccion> ops[] = {
            {"Seleccionar todo", setup::Seleccion::Todo},
            {"Seleccionar todo el grupo", setup::Seleccion::TodoGrupo},
            {"No seleccionar nada", setup::Seleccion::Nada},
            {"No seleccionar nada del grupo", setup::Seleccion::NadaGrupo},
            {"Invertir la selección", setup::Seleccion::Invierte},
            {"Invertir la selección en el grupo", setup::Seleccion::InvierteGrupo}};
        for (const auto& [texto, op] : ops) {
            // A structured binding cannot be relied on in a lambda capture before C++20, so the
            // value is copied to a plain variable first.
            const setup::Seleccion o = op;
            m.addAction(QString::fromUtf8(texto), this, [this, o] { selecciona(o); });
        }
        // The position comes in the viewport's coordinates, below the header, so it is the
        // viewport that translates it to the screen. exec waits for the choice, which is why the
        // menu can be a local variable.
        m.exec(grid_->viewport()->mapToGlobal(pos));
    });
}

// Builds one grid for each module, indexed by the same constants everywhere. The order of nombres,
// the m... indexes and the tab positions must agree, because GuardarSeries uses a module index as
// a tab index.
void TfConfigCliente::creaSeries() {
    auto* p = new QWidget;
    auto* l = new QVBoxLayout(p);
    auto* aviso = new QLabel(
        QStringLiteral("Aquí se configura una serie para los documentos de la empresa del "
                       "servidor, es muy recomendable que no haya usuarios conectados usando "
                       "Microsip."),
        p);
    aviso->setWordWrap(true);
    l->addWidget(aviso);
    auto* arriba = new QHBoxLayout;
    vSucursales_ = new QComboBox(p);
    vSucursales_->setToolTip(
        QStringLiteral("Sucursal del Administrador de Sucursales de Microsip"));
    vSerieGen_ = new QLineEdit(p);
    vSerieGen_->setMaxLength(3);
    vSerieGen_->setValidator(new ValidadorSerie(vSerieGen_));
    vSerieGen_->setObjectName(QStringLiteral("vSerieGen"));
    auto* bAplicar = new QPushButton(QStringLiteral("Aplicar"), p);
    arriba->addWidget(new QLabel(QStringLiteral("Sucursal A.S."), p));
    arriba->addWidget(vSucursales_, 1);
    arriba->addWidget(new QLabel(QStringLiteral("Serie general:"), p));
    arriba->addWidget(vSerieGen_);
    arriba->addWidget(bAplicar);
    l->addLayout(arriba);
    tabsSeries_ = new QTabWidget(p);
    const char* nombres[kModulos] = {"Inventarios", "Compras", "Punto de Venta",
                                     "Ventas",      "CxP",     "CxC"};
    for (int m = 0; m < kModulos; ++m) {
        auto* t = new QWidget;
        auto* lt = new QVBoxLayout(t);
        chSeries_[m] = new QCheckBox(
            QStringLiteral("Cambiar las series de ") + QString::fromUtf8(nombres[m]), t);
        chSeries_[m]->setChecked(true);
        grids_[m] = new QTableWidget(t);
        grids_[m]->verticalHeader()->hide();
        grids_[m]->horizontalHeader()->setStretchLastSection(true);
        // The point of sale grid puts the cash register in front of the document, which moves
        // series and consecutive one column to the right. llenaGrids, leeGrids and the delegate
        // all depend on that shift.
        const bool caja = m == mPuntoVenta;
        grids_[m]->setColumnCount(caja ? 4 : 3);
        grids_[m]->setHorizontalHeaderLabels(
            caja ? QStringList{QStringLiteral("Caja"), QStringLiteral("Documento"),
                               QStringLiteral("Serie"), QStringLiteral("Consecutivo")}
                 : QStringList{m == mCompras || m == mVentas ? QStringLiteral("Documento")
                                                             : QStringLiteral("Concepto"),
                               QStringLiteral("Serie"), QStringLiteral("Consecutivo")});
        grids_[m]->setColumnWidth(0, 260);
        grids_[m]->setItemDelegate(new DelegadoSeries(caja ? 2 : 1, caja ? 3 : 2, grids_[m]));
        lt->addWidget(chSeries_[m]);
        lt->addWidget(grids_[m]);
        if (m == mInventarios) {
            auto* fila = new QHBoxLayout;
            vFolioInvFis_ = new QLineEdit(t);
            // The physical inventory folio is shown but cannot be typed; leeGrids still copies it
            // back so that series_ is complete when saved.
            vFolioInvFis_->setReadOnly(true);
            fila->addWidget(new QLabel(QStringLiteral("Folio Inventario Físico:"), t));
            fila->addWidget(vFolioInvFis_);
            fila->addStretch();
            lt->addLayout(fila);
        }
        tabsSeries_->addTab(t, QString::fromUtf8(nombres[m]));
    }
    l->addWidget(tabsSeries_);
    paginas_->addTab(p, QStringLiteral("Series de documentos"));
    connect(bAplicar, &QPushButton::clicked, this, &TfConfigCliente::Aplicar);
    connect(vSucursales_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // llenaGrids clears and refills this list, which moves its index. Without the guard each
        // refill would load the series again and start another refill; the negative index is the
        // one of an emptied list.
        if (Cargando_ || i < 0) return;
        // The item's data is the branch id that llenaGrids stored with the name, so the position
        // in the list has no meaning of its own.
        cargaSeries(vSucursales_->itemData(i).toInt());
    });
}

// Shows only the actions that apply to the page. The constructor calls it directly for the first
// page; afterwards it follows the tab widget's signal.
void TfConfigCliente::cambiaPagina(int i) {
    aGuardarConfig_->setVisible(i == General);
    aConexion_->setVisible(i == General);
    aSolicitar_->setVisible(i == General || i == Replicacion);
    aActualizarDB_->setVisible(i == General || i == Replicacion);
    aGuardarRep_->setVisible(i == Replicacion);
    aGuardarSeries_->setVisible(i == Series);
    // The series are read at each visit to the page, so they reflect the database at that moment
    // and not the time the window was opened. Without a connection the grids are left as they are.
    if (i == Series && Conectado()) cargaSeries();
}

void TfConfigCliente::muestraPagina(Pagina p) {
    paginas_->setCurrentIndex(p);
}

// The window has no attachment of its own: it asks the one held by s_.carga. A missing loader
// counts as not connected, so the constructor and the page change can ask without a further test.
bool TfConfigCliente::Conectado() const {
    return s_.carga && s_.carga->fbDatabase().connected();
}

// The common end of every change to the connection, the company or the database. The loader must
// run first, because the controls, the status and the tree all read its attachment and its
// decision. It needs s_.carga to be set.
void TfConfigCliente::CargaConfig() {
    CursorOcupado ocupado;
    s_.carga->CargaConfig();
    CargaControles();
    limpiaAvisoPrincipal();
}

// Once everything is in order the main window's red line ("No hay
// sucursales configuradas...", "Es necesario actualizar...") no longer
// applies: it is cleared rather than left to mislead.
void TfConfigCliente::limpiaAvisoPrincipal() {
    if (Conectado() && s_.carga->decision().listo && s_.msgPrincipal) s_.msgPrincipal("", false);
}

// Fills the window from whatever can be read. A failure is logged, not shown, and leaves default
// values in the controls, so the window still opens and the user can correct the connection from
// it.
void TfConfigCliente::CargaControles() {
    settings::ConfigIni ini;
    try {
        ini = settings::leeConfigIni(settings::IniFile(settings::rutaIni()));
    } catch (const std::exception& e) {
        if (s_.logPrincipal) s_.logPrincipal("<> " + std::string(e.what()));
    }
    // Set before muestraEstatus is called below, since that method and the later checks decide by
    // these two names. After an unreadable ini file they come from a default ConfigIni.
    conexion_ = ini.conexion;
    empresa_ = ini.dbEmpresa;
    lbConexion_->setText(conexion_.empty() ? QStringLiteral("< Configure una conexión >")
                                           : q(conexion_));
    // The company's name is preferred; when the ini has only the database, its path is shown
    // instead, so a configured company never looks like a missing one.
    lbEmpresa_->setText(empresa_.empty() ? QStringLiteral("< Configure una empresa >")
                                         : q(ini.empresa.empty() ? empresa_ : ini.empresa));
    setup::ValoresConfig v;
    if (Conectado()) {
        try {
            settings::TRegistro reg(s_.carga->fbDatabase());
            v = setup::leeValoresConfig(reg, ini, settings::rutaCredenciales());
        } catch (const std::exception& e) {
            if (s_.logPrincipal) s_.logPrincipal("<> " + std::string(e.what()));
        }
    } else {
        // Without a database the registry is out of reach, and only the server, which is also in
        // the ini, can be shown. The other fields take the defaults of ValoresConfig.
        v.servidor = ini.ipServidor;
    }
    vServidor_->setText(q(v.servidor));
    // A value outside the spin box's range is shown as the nearest limit, and that limit is what
    // the next save would write.
    vPuerto_->setValue(v.puerto);
    vSegundos_->setValue(v.segundos);
    vPassSucursal_->setText(q(v.passwordSucursal.valor()));
    // An absent file gives an empty field. ActualizarDB later compares this field with the stored
    // password to decide whether it has to be written.
    vPassReplicacion_->setText(q(passwordReplicacionGuardada().value_or(std::string())));
    chExistencias_->setChecked(v.calcularExistencias);
    vExistencias_->setValue(v.existencias);
    vmPV_->setValue(v.limites.maximoPV);
    vmCompras_->setValue(v.limites.maximoCompras);
    vmCxP_->setValue(v.limites.maximoCxP);
    vmInventarios_->setValue(v.limites.maximoInventarios);
    vmVentas_->setValue(v.limites.maximoVentas);
    vmCxC_->setValue(v.limites.maximoCxC);
    vmExistencias_->setValue(v.limites.maximoExistencias);
    vmCat_->setValue(v.limites.maximoCatalogos);
    vDiasRep_->setValue(v.diasColaReplicacion);
    vDiasLogs_->setValue(v.diasLogs);
    vCerrarVorlat_->setChecked(v.cerrarVorlat);
    muestraEstatus();
    cargaArbol();
}

// Three cases: no company, so no text; a company without a connection, so a request to update; and
// otherwise the loader's own decision. Blue is used only when the decision says so, and anything
// else is red.
void TfConfigCliente::muestraEstatus() {
    const setup::DecisionListo& d = s_.carga->decision();
    if (empresa_.empty()) {
        lbEstatus_->setText(QString());
    } else if (!Conectado()) {
        lbEstatus_->setText(QStringLiteral("Debe actualizar la base de datos"));
        lbEstatus_->setColor(kRojo);
    } else {
        lbEstatus_->setText(q(d.estatus));
        lbEstatus_->setColor(d.color == setup::ColorEstatus::Azul ? kAzul : kRojo);
    }
    // Without a connection the decision cannot tell what the database needs, so the update stays
    // available; with one, it is offered only if the decision asks for it.
    aActualizarDB_->setEnabled(!Conectado() || d.actualizarDB);
}

// Reads the replicated tables, unless the tree holds unsaved choices. That early return means a
// caller that wants a fresh read must first empty the tree with arbol_.carga({}), as
// ConexionMicrosip and ActualizarDB do.
void TfConfigCliente::cargaArbol() {
    if (arbol_.hayCambios()) return;  // unsaved choices stay on screen
    try {
        // Thrown only to reach the handler below, so that a missing connection and a failed read
        // both end with an empty tree. The text is not shown to anyone.
        if (!Conectado()) throw std::runtime_error("sin conexión");
        settings::TRegistro reg(s_.carga->fbDatabase());
        chTodosAlmacenes_->setChecked(reg.lee(std::string(settings::clave::kVorlat),
                                              std::string(settings::clave::kReplicacion),
                                              "usar_todos_los_almacenes") == "Si");
        arbol_.carga(setup::leeTriggersReplicacion(s_.carga->fbDatabase()));
    } catch (const std::exception&) {
        // A tree that cannot be read stays empty.
        arbol_.carga({});
    }
    // The model is reset before the nodes are built: llenaArbol selects a node, and the filter
    // must by then be working on the new rows.
    modelo_->refresca();
    llenaArbol();
}

// Rebuilds the tree widget from arbol_. Each item carries its node number in UserRole, which is
// the only link back from the widget to the tree.
void TfConfigCliente::llenaArbol() {
    Cargando_ = true;
    rTree_->clear();
    std::map<int, QTreeWidgetItem*> items;
    // A parent of 0 marks a top node. Any other parent is looked up among the items already made,
    // so nodos() has to deliver parents before their children; at() throws if it does not.
    for (const auto& [n, nodo] : arbol_.nodos()) {
        QTreeWidgetItem* it = nodo.padre == 0 ? new QTreeWidgetItem(rTree_)
                                              : new QTreeWidgetItem(items.at(nodo.padre));
        it->setText(0, q(nodo.caption));
        it->setData(0, Qt::UserRole, n);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        items[n] = it;
    }
    // Cleared before actualizaNodos, which sets and clears the flag itself. Cargando_ is a plain
    // bool and not a counter, so a nested use would end the protection of the outer one early.
    Cargando_ = false;
    actualizaNodos();
    if (QTreeWidgetItem* cat = rTree_->topLevelItem(0)) {
        rTree_->expandItem(cat);
        if (QTreeWidgetItem* doc = rTree_->topLevelItem(1)) rTree_->expandItem(doc);
        rTree_->setCurrentItem(cat);
    }
    // Selecting the first node normally filters the grid through the signal. The explicit call
    // covers an empty tree, where nothing gets selected and the grid must still be cleared.
    muestraFilasNodo();
}

// Copies the check and the changed mark of every node to its item and rebuilds nothing, so the
// expanded branches and the current node stay as the user left them.
void TfConfigCliente::actualizaNodos() {
    Cargando_ = true;
    for (QTreeWidgetItemIterator i(rTree_); *i; ++i) {
        const setup::NodoArbol& n = arbol_.nodo((*i)->data(0, Qt::UserRole).toInt());
        (*i)->setCheckState(0, n.checked ? Qt::Checked : Qt::Unchecked);
        (*i)->setIcon(0, iconoNodo(n.cambiado));
        (*i)->setData(0, Qt::UserRole + 1, n.cambiado);
    }
    Cargando_ = false;
    // Repaints the rows in view too, because their name colour depends on the same changes.
    grid_->viewport()->update();
}

void TfConfigCliente::muestraFilasNodo() {
    QTreeWidgetItem* it = rTree_->currentItem();
    // -1 stands for no current node. It gives the filter an empty list of rows, which hides
    // everything.
    const int n = it ? it->data(0, Qt::UserRole).toInt() : -1;
    // The words are taken from the box again, so a filter already typed goes on applying when the
    // user moves to another node.
    filtro_->pon(n < 0 ? std::vector<size_t>{} : arbol_.filasDeNodo(n),
                 setup::palabrasFiltro(s8(vBusca_->text())));
}

// Applies a menu choice. The grid's current row is resolved before refresca, whose reset would
// lose it.
void TfConfigCliente::selecciona(setup::Seleccion op) {
    const QModelIndex i = grid_->currentIndex();
    // The view's row is a position in the filtered list: its first row may be row 12 of the tree.
    // With no current row, the size of the list is passed, a number that belongs to no row.
    const size_t fila =
        i.isValid() ? static_cast<size_t>(filtro_->mapToSource(i).row()) : arbol_.filas().size();
    arbol_.selecciona(op, fila);
    modelo_->refresca();
    actualizaNodos();
}

// Returns the password kept from earlier in this window, or asks for it and keeps it. nullopt
// means that the login did not succeed, and callers stop there without a message. An empty secret
// is a different result: it comes back, with no question asked, when there is neither a connection
// nor a company path.
std::optional<settings::Secreto> TfConfigCliente::PasswordSysdba(const QString& caption,
                                                                 QWidget* padre) {
    if (!dbPass_.vacio()) return dbPass_;
    if (!Conectado() && s_.carga->rutaEmpresa().empty()) return settings::Secreto();
    std::string pass;
    // The login window is placed over padre when one is given, otherwise over this dialog.
    if (!TfAcceso::Login(s_.carga->rutaEmpresa(), nullptr, pass, caption, padre ? padre : this))
        return std::nullopt;
    dbPass_ = settings::Secreto(std::move(pass));
    return dbPass_;
}

// Opens a separate attachment with administrator rights for one operation. The caller owns it and
// closes it by releasing the pointer; the window's normal connection is not touched.
std::unique_ptr<fb::Attachment> TfConfigCliente::conectaSysdba(const settings::Secreto& pass) {
    // The ERP's texts are Latin-1; the program works in UTF-8.
    return std::make_unique<fb::Attachment>(fb::ConnectionParams{
        s_.carga->rutaEmpresa(), "SYSDBA", pass.valor(), "USUARIO_MICROSIP", "ISO8859_1"});
}

// The gate for actions that need a prepared database. It tells the user which step is missing, so
// callers just return on false. Only the missing connection changes the page, because it is on
// General that it can be put right.
bool TfConfigCliente::requiereBaseLista() {
    if (!Conectado()) {
        Mensaje(this, "Primero debe guardar la configuración de la conexión a Microsip", kAviso,
                QMessageBox::Information);
        muestraPagina(General);
        return false;
    }
    if (!s_.carga->decision().basePreparada) {
        Mensaje(this, "Primero debe actualizar la base de datos", kAviso, QMessageBox::Information);
        return false;
    }
    return true;
}

// Saves the General tab in four steps: a connection must exist, the database must pass VerificaDB,
// the values must pass validaValores, and only then is anything written. A failure at any step
// shows its message and leaves the typed values on screen.
void TfConfigCliente::GuardarConfiguracion() {
    if (!Conectado()) {
        // Say what is really missing: the connection, the company, or the
        // database's preparation with the replication account.
        std::string falta;
        // The tests follow the order in which the user has to do the work, so only the first
        // missing step is named: with neither connection nor company, the message speaks of the
        // connection.
        if (conexion_.empty())
            falta = "Primero configure una conexión a Microsip";
        else if (empresa_.empty())
            falta = "Primero elija la empresa de Microsip (\"Empresa:\")";
        else if (passwordReplicacionGuardada().value_or(std::string()).empty())
            falta = "Falta la contraseña de replicación: escríbala en \"Contraseña de "
                    "replicación:\" y pulse \"Actualizar DB\" para preparar la base de datos";
        else
            falta = "No fue posible conectar la base de datos de la empresa con el usuario de "
                    "replicación; pulse \"Actualizar DB\" para prepararla";
        Mensaje(this, falta, kAviso, QMessageBox::Information);
        return;
    }
    try {
        const setup::EstadoDB estado = setup::VerificaDB(s_.carga->fbDatabase());
        if (!estado.lista) {
            Mensaje(this, estado.mensaje, QStringLiteral("Configuración"),
                    QMessageBox::Information);
            return;
        }
        setup::ValoresConfig v;
        v.servidor = s8(vServidor_->text());
        v.puerto = vPuerto_->value();
        v.segundos = vSegundos_->value();
        v.existencias = vExistencias_->value();
        v.calcularExistencias = chExistencias_->isChecked();
        // Filled by position, and all eight are integers, so two swapped entries would still
        // compile and be saved under each other's key. The order must follow the fields of the
        // limits structure.
        v.limites = {vmPV_->value(),          vmCompras_->value(), vmCxP_->value(),
                     vmInventarios_->value(), vmVentas_->value(),  vmCxC_->value(),
                     vmExistencias_->value(), vmCat_->value()};
        v.diasColaReplicacion = vDiasRep_->value();
        v.diasLogs = vDiasLogs_->value();
        v.cerrarVorlat = vCerrarVorlat_->isChecked();
        v.passwordSucursal = settings::Secreto(s8(vPassSucursal_->text()));
        // An empty text means that the values are accepted; otherwise it is the message for the
        // user, and nothing has been written yet.
        const std::string error = setup::validaValores(v);
        if (!error.empty()) {
            vServidor_->setFocus();
            Mensaje(this, error, kAviso, QMessageBox::Information);
            return;
        }
        CursorOcupado ocupado;
        settings::TRegistro reg(s_.carga->fbDatabase());
        settings::IniFile ini(settings::rutaIni());
        setup::guardaValoresConfig(reg, ini, settings::rutaCredenciales(), v);
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
        return;
    }
    CambiaConf_ = true;
    Mensaje(this, "Se guardó la nueva configuración", kAviso, QMessageBox::Information);
    // Everything is read again after saving, so the window, the loader's decision and the main
    // window's notice show what was really stored.
    CargaConfig();
}

// Saves the replication page as SYSDBA. The password is asked for only after requiereBaseLista, so
// the user is not troubled for a database that cannot take the change.
void TfConfigCliente::GuardarReplicacion() {
    if (!requiereBaseLista()) return;
    const auto pass = PasswordSysdba(QStringLiteral("Acceso"));
    if (!pass) return;
    bool cambios = false;
    try {
        CursorOcupado ocupado;
        // The administrator attachment lives only inside the try block, so it is already closed
        // when any of the messages below waits for the user.
        auto admin = conectaSysdba(*pass);
        settings::TRegistro reg(*admin);
        reg.escribe(std::string(settings::clave::kVorlat),
                    std::string(settings::clave::kReplicacion), "usar_todos_los_almacenes",
                    chTodosAlmacenes_->isChecked() ? "Si" : "No");
        // cambios comes from the table choices alone. The checkbox is written separately just
        // above, so changing nothing else leads to the ordinary message and not to the one about
        // restarting sessions.
        cambios = setup::guardaReplicacion(*admin, arbol_);
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), QStringLiteral("Error"), QMessageBox::Critical);
        return;
    }
    // guardaReplicacion works on arbol_ itself, so the rows and nodes are drawn again to show
    // their state after the save.
    modelo_->refresca();
    actualizaNodos();
    if (cambios)
        Mensaje(
            this,
            "Para que este cambio tenga efecto es necesario reiniciar las sesiones de Microsip y "
            "Maestranza que estén activas",
            QStringLiteral("¡ IMPORTANTE !"), QMessageBox::Information);
    else
        Mensaje(this, "Se guardó la nueva configuración", kAviso, QMessageBox::Information);
}

// Starts a request whose answer comes later through finSucursales. Replicando_ prevents a second
// one meanwhile, and it must be cleared on every way out: by finSucursales, or by the handler here
// when the request cannot even start.
void TfConfigCliente::SolicitarSucursales() {
    if (Replicando_ || !requiereBaseLista()) return;
    if (!s_.sucursales) return;
    if (!Pregunta(this, QStringLiteral("¿Desea solicitar las sucursales al servidor?"),
                  QStringLiteral("Solicitar sucursales"), QMessageBox::Question, false))
        return;
    Replicando_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The window may be closed before the server answers. The guarded pointer becomes null in that
    // case, and the answer is dropped instead of reaching a destroyed object.
    QPointer<TfConfigCliente> yo(this);
    try {
        // An empty server field means this same machine.
        s_.sucursales->solicita(
            s8(vServidor_->text()).empty() ? "localhost" : s8(vServidor_->text()),
            vPuerto_->value(),
            [yo](std::unique_ptr<memtable::MemTable> ds, const std::string& msg) {
                // The table arrives with a single owner, but the queued lambda has to be copyable,
                // so ownership passes to a shared pointer. That also keeps the table alive until
                // the event has been handled.
                std::shared_ptr<memtable::MemTable> t(std::move(ds));
                // The answer is posted to the application's event loop, so the dialogs it opens
                // run in the interface's thread whatever thread made the call. yo is tested there,
                // at the moment of use and not when the event is posted.
                QMetaObject::invokeMethod(
                    qApp,
                    [yo, t, msg] {
                        if (yo) yo->finSucursales(t, msg);
                    },
                    Qt::QueuedConnection);
            });
    } catch (const std::exception& e) {
        Replicando_ = false;
        CursorNormal();
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
    }
}

// Either argument may be empty: a message alone is shown, a table alone opens the choice of
// branch, and with both the message comes first.
void TfConfigCliente::finSucursales(std::shared_ptr<memtable::MemTable> ds,
                                    const std::string& msg) {
    // The session reports its table and its end separately: both arrive here.
    Replicando_ = false;
    CursorNormal();
    if (!msg.empty())
        Mensaje(this, msg, QStringLiteral("Mensaje del servidor"), QMessageBox::Warning);
    if (ds) CargaSucursales(*ds);
}

// Lets the user pick a branch and a warehouse and stores the pair. Both are required; accepting
// with only one of them saves nothing.
void TfConfigCliente::CargaSucursales(memtable::MemTable& ds) {
    try {
        const auto ofrecidas = setup::sucursalesOfrecidas(ds);
        const auto almacenes = setup::leeAlmacenes(s_.carga->fbDatabase());
        TfSolicitarSuc dlg(ofrecidas, almacenes, this);
        if (dlg.exec() == QDialog::Accepted && dlg.sucursal() && dlg.almacen()) {
            setup::guardaSucursalLocal(s_.carga->fbDatabase(), dlg.sucursal()->clave,
                                       dlg.almacen()->id);
            CambiaConf_ = true;
            if (s_.habilitaReplicar) s_.habilitaReplicar();
        }
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
    }
    // Runs whether or not a branch was saved, so the status shows the database's present state. A
    // failure here is only logged, because the user's own action has already had its answer.
    try {
        s_.carga->verificaListo();
    } catch (const std::exception& e) {
        if (s_.logPrincipal) s_.logPrincipal("<> " + std::string(e.what()));
    }
    muestraEstatus();
    limpiaAvisoPrincipal();
}

// Prepares the company database. The order matters: check what is needed, obtain the SYSDBA
// password, store the replication password, close the window's connection, run the preparation and
// load everything again.
void TfConfigCliente::ActualizarDB() {
    if (conexion_.empty() || empresa_.empty() || s_.carga->rutaEmpresa().empty()) {
        Mensaje(this, "Primero configure la conexión a Microsip", kAviso, QMessageBox::Information);
        muestraPagina(General);
        return;
    }
    const std::string replicacion = s8(vPassReplicacion_->text());
    const std::string guardada = passwordReplicacionGuardada().value_or(std::string());
    // One of the two is enough. An empty field with a stored password keeps the stored one; the
    // run is stopped only when there is neither.
    if (replicacion.empty() && guardada.empty()) {
        vPassReplicacion_->setFocus();
        Mensaje(this,
                "Escriba la contraseña del usuario de replicación (EXP_SYNC_USER) en "
                "\"Contraseña de replicación:\"; se guarda en " +
                    settings::rutaCredenciales().string() + " al actualizar la base de datos",
                kAviso, QMessageBox::Information);
        return;
    }
    const auto pass = PasswordSysdba(QStringLiteral("Acceso"));
    if (!pass) return;
    // Written only if something was typed and it differs from the stored one. It comes after the
    // SYSDBA question, so giving up there leaves the credentials file as it was.
    if (!replicacion.empty() && replicacion != guardada) {
        // The run gives the account this password; the client reads it
        // from the owner-only credentials file.
        try {
            settings::escribeClaves(
                settings::rutaCredenciales(),
                {{std::string(settings::credencial::kPasswordReplicacion),
                  settings::Secreto(replicacion)}});
        } catch (const std::exception& e) {
            Mensaje(this, e.what(), kAviso, QMessageBox::Information);
            return;
        }
    }
    std::unique_ptr<fb::Attachment> admin;
    // The preparation changes metadata that an open attachment would hold:
    // the window's own connection is closed and made again afterwards.
    s_.carga->desconecta();
    try {
        admin = conectaSysdba(*pass);
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), QStringLiteral("Error al conectar"), QMessageBox::Critical);
        // The window's connection was closed just above, so even this early exit has to load the
        // configuration again; otherwise the dialog would stay disconnected.
        CargaConfig();
        return;
    }
    TfDBUtilCliente dlg(*admin, q(conexion_), lbEmpresa_->text(), *pass, this);
    dlg.exec();
    // Closed before CargaConfig connects again, so that the administrator's attachment does not
    // overlap with the window's new one.
    admin.reset();
    // Only a completed update discards the tree. Otherwise unsaved choices survive, because
    // cargaArbol leaves a changed tree alone.
    if (dlg.Actualizado()) {
        CambiaConf_ = true;
        arbol_.carga({});  // read again from the prepared database
    }
    CargaConfig();
}

// nullopt covers any failure to read the file. The callers turn it into an empty text, so for them
// a missing file and a stored empty password are the same case.
std::optional<std::string> TfConfigCliente::passwordReplicacionGuardada() const {
    try {
        return settings::leeCredenciales(settings::rutaCredenciales()).passwordReplicacion.valor();
    } catch (const std::exception&) {
        return std::nullopt;  // no file yet, or one that is refused
    }
}

// Opens the connection dialog at the given page, 0 for the connection and 1 for the company. The
// known SYSDBA password goes in so that it is not asked for again, and one typed there comes back,
// but only if the dialog is accepted.
void TfConfigCliente::ConexionMicrosip(int pagina) {
    TfConecta dlg(settings::CargaConexiones().lista, this);
    dlg.setPasswordSysdba(dbPass_);
    dlg.muestraPagina(pagina);
    if (dlg.exec() != QDialog::Accepted) return;
    if (!dlg.passwordSysdba().vacio()) dbPass_ = dlg.passwordSysdba();
    CambiaConf_ = true;
    // The rows belong to the previous company. Emptying the tree also drops its unsaved changes,
    // without which cargaArbol would refuse to read the new database.
    arbol_.carga({});
    CargaConfig();
}

// Reads the series for one branch and shows them. If the read fails, series_ and the grids both
// keep their earlier contents, so they still agree with each other.
void TfConfigCliente::cargaSeries(int sucursalAS) {
    if (!Conectado()) return;
    try {
        CursorOcupado ocupado;
        series_ = setup::cargaSeries(s_.carga->fbDatabase(), sucursalAS);
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
        return;
    }
    llenaGrids();
}

// Copies series_ to the grids. Row r of a grid is element r of its vector, and leeGrids and
// GuardarSeries rely on that, so the grids must not be sorted or have rows inserted.
void TfConfigCliente::llenaGrids() {
    Cargando_ = true;
    vSucursales_->clear();
    for (const auto& [id, nombre] : series_.sucursales) {
        vSucursales_->addItem(q(nombre), id);
        // The first item added to an empty list becomes current by itself, so that one stays
        // selected if no id matches sucursalAS.
        if (id == series_.sucursalAS) vSucursales_->setCurrentIndex(vSucursales_->count() - 1);
    }
    vSucursales_->setEnabled(series_.usarFoliosConceptos);
    auto celda = [](const std::string& t, bool editable) {
        auto* it = new QTableWidgetItem(q(t));
        // Takes away only the editable flag: concept, document and cash register cells can still
        // be selected but not typed in.
        if (!editable) it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        return it;
    };
    auto conceptos = [&](QTableWidget* g, const std::vector<setup::FilaConcepto>& filas) {
        g->setRowCount(static_cast<int>(filas.size()));
        for (int r = 0; r < g->rowCount(); ++r) {
            const auto& f = filas[static_cast<size_t>(r)];
            g->setItem(r, 0, celda(f.concepto, false));
            g->setItem(r, 1, celda(f.serie, true));
            g->setItem(r, 2, celda(f.consecutivo, true));
        }
    };
    auto folios = [&](QTableWidget* g, const std::vector<setup::FilaFolio>& filas) {
        g->setRowCount(static_cast<int>(filas.size()));
        for (int r = 0; r < g->rowCount(); ++r) {
            const auto& f = filas[static_cast<size_t>(r)];
            g->setItem(r, 0, celda(f.etiqueta, false));
            g->setItem(r, 1, celda(f.serie, true));
            g->setItem(r, 2, celda(f.consecutivo, true));
        }
    };
    conceptos(grids_[mInventarios], series_.inventarios);
    conceptos(grids_[mCxC], series_.cxc);
    conceptos(grids_[mCxP], series_.cxp);
    folios(grids_[mCompras], series_.compras);
    folios(grids_[mVentas], series_.ventas);
    QTableWidget* g = grids_[mPuntoVenta];
    g->setRowCount(static_cast<int>(series_.cajas.size()));
    for (int r = 0; r < g->rowCount(); ++r) {
        const auto& c = series_.cajas[static_cast<size_t>(r)];
        g->setItem(r, 0, celda(c.caja, false));
        g->setItem(r, 1, celda(c.etiqueta, false));
        g->setItem(r, 2, celda(c.serie, true));
        g->setItem(r, 3, celda(c.consecutivo, true));
    }
    vFolioInvFis_->setText(q(series_.folioInvFis));
    Cargando_ = false;
}

// Must run before leeGrids. An open editor holds its text apart from the cell, so without this the
// value being typed when the user presses a toolbar action would be missed.
void TfConfigCliente::publicaEdicion() {
    // Moving the focus from an open cell editor to its grid commits the cell.
    QWidget* f = QApplication::focusWidget();
    for (QTableWidget* g : grids_)
        if (f && f != g && g->isAncestorOf(f)) g->setFocus();
}

// Copies the grids back over series_. Only series and consecutive are taken, since the other
// columns cannot be edited, and every loop stops at the shorter of grid and vector.
void TfConfigCliente::leeGrids() {
    auto texto = [](QTableWidget* g, int r, int c) {
        QTableWidgetItem* it = g->item(r, c);
        // Normalises what is stored: " ab " becomes "AB". A cell that has no item counts as empty
        // text.
        return it ? s8(it->text().trimmed().toUpper()) : std::string();
    };
    auto conceptos = [&](QTableWidget* g, std::vector<setup::FilaConcepto>& filas) {
        for (int r = 0; r < g->rowCount() && r < static_cast<int>(filas.size()); ++r) {
            filas[static_cast<size_t>(r)].serie = texto(g, r, 1);
            filas[static_cast<size_t>(r)].consecutivo = texto(g, r, 2);
        }
    };
    auto folios = [&](QTableWidget* g, std::vector<setup::FilaFolio>& filas) {
        for (int r = 0; r < g->rowCount() && r < static_cast<int>(filas.size()); ++r) {
            filas[static_cast<size_t>(r)].serie = texto(g, r, 1);
            filas[static_cast<size_t>(r)].consecutivo = texto(g, r, 2);
        }
    };
    conceptos(grids_[mInventarios], series_.inventarios);
    conceptos(grids_[mCxC], series_.cxc);
    conceptos(grids_[mCxP], series_.cxp);
    folios(grids_[mCompras], series_.compras);
    folios(grids_[mVentas], series_.ventas);
    QTableWidget* g = grids_[mPuntoVenta];
    for (int r = 0; r < g->rowCount() && r < static_cast<int>(series_.cajas.size()); ++r) {
        series_.cajas[static_cast<size_t>(r)].serie = texto(g, r, 2);
        series_.cajas[static_cast<size_t>(r)].consecutivo = texto(g, r, 3);
    }
    series_.folioInvFis = s8(vFolioInvFis_->text());
}

// Gives one series to the ticked modules, in memory and on screen only; nothing reaches the
// database until GuardarSeries. Cells edited by hand are first taken into series_, so the refill
// at the end does not lose them.
void TfConfigCliente::Aplicar() {
    const std::string serie = s8(vSerieGen_->text().toUpper());
    if (serie.empty()) return;
    publicaEdicion();
    leeGrids();
    // Filled by position, and all six are bools, so the order must follow the fields of Modulos; a
    // swap would compile and change the wrong module. GuardarSeries builds the same list.
    setup::Modulos m{chSeries_[mInventarios]->isChecked(), chSeries_[mCompras]->isChecked(),
                     chSeries_[mPuntoVenta]->isChecked(),  chSeries_[mVentas]->isChecked(),
                     chSeries_[mCxP]->isChecked(),         chSeries_[mCxC]->isChecked()};
    // Each question stops the whole operation on a negative answer, before any series is assigned.
    // The repeated type checks apply only to modules that are ticked.
    if (m.puntoVenta && series_.numeroCajas == 0 &&
        !Pregunta(
            this,
            QStringLiteral("No hay cajas configuradas en el punto de venta, ¿Desea continuar?"),
            QStringLiteral("Cajas de PdV")))
        return;
    if (!Pregunta(this, QStringLiteral("¿Desea establecer la serie para todos los documentos?"),
                  QStringLiteral("Confirmación")))
        return;
    if (m.ventas && setup::tiposRepetidosVentas(series_.ventas) &&
        !Pregunta(
            this,
            QStringLiteral("Existen tipos de documentos repetidos en 'Ventas', ¿Desea Continuar?"),
            QStringLiteral("Confirmación")))
        return;
    if (m.compras && setup::tiposRepetidosCompras(series_.compras) &&
        !Pregunta(
            this,
            QStringLiteral("Existen tipos de documentos repetidos en 'Compras', ¿Desea Continuar?"),
            QStringLiteral("Confirmación")))
        return;
    const auto sinSerie = setup::aplicaSerieGeneral(series_, serie, m);
    if (m.inventarios) chSeries_[mInventarios]->setChecked(true);
    llenaGrids();
    // Set when some cash register could not be given a series; it holds that register's name. The
    // grids are already refilled with the rest, and the point of sale tab is brought forward so
    // the user can complete it.
    if (sinSerie) {
        tabsSeries_->setCurrentIndex(mPuntoVenta);
        Mensaje(this,
                "No es posible dar una serie a la caja '" + *sinSerie + "'.\r\n" +
                    " Favor de asignarlo manualmente.",
                kAviso, QMessageBox::Information);
    }
}

// Takes the grids into series_ and saves the ticked modules. When the save reports a problem the
// grids are not refilled, so what the user typed stays there to be corrected.
void TfConfigCliente::GuardarSeries() {
    publicaEdicion();
    leeGrids();
    setup::Modulos m{chSeries_[mInventarios]->isChecked(), chSeries_[mCompras]->isChecked(),
                     chSeries_[mPuntoVenta]->isChecked(),  chSeries_[mVentas]->isChecked(),
                     chSeries_[mCxP]->isChecked(),         chSeries_[mCxC]->isChecked()};
    if (series_.numeroCajas == 0 &&
        !Pregunta(
            this,
            QStringLiteral("No hay cajas configuradas en el punto de venta, ¿Desea continuar?"),
            QStringLiteral("Cajas de PdV")))
        return;
    if (!Conectado()) {
        Mensaje(this, "Primero configure una conexión a Microsip", kAviso,
                QMessageBox::Information);
        return;
    }
    setup::ErrorSeries r;
    try {
        CursorOcupado ocupado;
        r = setup::guardaSeries(s_.carga->fbDatabase(), series_, m);
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
        return;
    }
    using D = setup::ErrorSeries::Donde;
    if (r.donde != D::Ninguno) {
        // Turns the place of the error into a tab. An error with no tab of its own, such as
        // Consecutivo, stays on the present one. For Ventas with fila 3, the Ventas tab opens with
        // its fourth row selected, since rows count from 0.
        const int tab = r.donde == D::Cajas         ? mPuntoVenta
                        : r.donde == D::Ventas      ? mVentas
                        : r.donde == D::FolioInvFis ? mInventarios
                                                    : tabsSeries_->currentIndex();
        tabsSeries_->setCurrentIndex(tab);
        if (r.donde == D::FolioInvFis)
            vFolioInvFis_->setFocus();
        else if (r.donde != D::Consecutivo)
            grids_[tab]->selectRow(static_cast<int>(r.fila));
        Mensaje(this, r.mensaje, kAviso, QMessageBox::Information);
        return;
    }
    Mensaje(this, "Se guardaron los cambios a las series.", kAviso, QMessageBox::Information);
    // Redraws from series_, so the cells show the trimmed, upper case text that leeGrids stored.
    llenaGrids();
}

// Only the replication tree is compared with its saved state. The page is shown before the
// question, so the user can see the changed nodes and rows while deciding.
bool TfConfigCliente::puedeSalir() {
    if (!arbol_.hayCambios()) return true;
    muestraPagina(Replicacion);
    return Pregunta(this,
                    QStringLiteral("Hay cambios en la replicación sin guardar\r¿Desea salir de la "
                                   "configuración?"),
                    QStringLiteral("Salir"));
}

void TfConfigCliente::closeEvent(QCloseEvent* e) {
    if (puedeSalir())
        QDialog::closeEvent(e);
    else
        e->ignore();
}

// The Escape key reaches a dialog through reject and not through a close event, so the question
// about unsaved changes has to be asked here as well.
void TfConfigCliente::reject() {
    if (puedeSalir()) QDialog::reject();
}

}  // namespace vorlat::gui
