/*
 * Runs the main window of the send tool, where each tab collects options and turns them into a
 * listing, a direct statement, a series change or a stock count. An action passes through conecta
 * first, which checks the password and opens the connection con_ shared by the whole window.
 * Listings go to abreGrid, which shows the rows in a TfDatos and writes the marked ones when
 * confirmed. A series change needs a recorded verification first: verifica stores it, cambia
 * demands it, and editing the fields or choosing another type or concept discards it. Database
 * exceptions are caught in the actions and shown as notices.
 */
#include "apps/despachador/tfmain.h"

#include <QApplication>
#include <QStatusBar>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include "apps/despachador/tfdatos.h"
#include "platform/fb/error.h"
#include "sendtool/existencias.h"
#include "sendtool/listados.h"
#include "sendtool/marcado.h"
#include "sendtool/tipos.h"

namespace vorlat::despachador {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// The length is passed because a string_view need not end in a null character.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The hourglass while a long action runs, restored on every way out.
class Reloj {
  public:
    // Qt stacks override cursors, so nested objects of this class each add one and take one away.
    Reloj() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Reloj() {
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
};

// Series fields: at most 3 letters A-Z; lower case typed becomes upper.
class TValidaSerie : public QValidator {
  public:
    using QValidator::QValidator;
    // Runs on each edit, before the text is taken. "ab" becomes "AB", while "ABCD", "A1" or "Ñ" is
    // refused and the field keeps its old text. An empty text is accepted, so that the field can
    // be cleared.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        if (input.size() > 3) return Invalid;
        for (const QChar c : input)
            if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return Invalid;
        return Acceptable;
    }
};

constexpr const char* kSerieRechazada =
    "La serie es de 1 a 3 letras (A-Z); no se aceptó lo escrito";
constexpr const char* kFaltanConceptos =
    "Primero pulse \"Conectar\" para cargar los conceptos de inventario";
constexpr const char* kElijaConcepto = "Seleccione el concepto cuyos documentos cambian de serie";

QLineEdit* campoSerie(const char* nombre) {
    auto* e = new QLineEdit;
    e->setObjectName(nombre);
    // No maximum length: a longer text (typed or pasted) is refused whole
    // by the validator, which the window then says, instead of being cut.
    e->setValidator(new TValidaSerie(e));
    return e;
}

// Starts at today's date, so an untouched pair of fields covers just today.
QDateEdit* campoFecha(const char* nombre) {
    auto* d = new QDateEdit(QDate::currentDate());
    d->setObjectName(nombre);
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    return d;
}

Date fecha(const QDateEdit* d) {
    const QDate x = d->date();
    return Date::fromYmd(x.year(), x.month(), x.day());
}

// Position i of the result is box i of the group. The listing functions get only these positions,
// so the order in which grupoCasillas adds the boxes must not change.
std::vector<bool> marcas(const std::vector<QCheckBox*>& cajas) {
    std::vector<bool> out;
    for (const QCheckBox* c : cajas) out.push_back(c->isChecked());
    return out;
}

// Builds a group of check boxes in columns of four: box 5 goes to row 1, column 1. Each box is
// also appended to cajas in list order, the order marcas relies on, so a vector must be filled by
// one call only.
template <size_t N>
QGroupBox* grupoCasillas(const sendtool::Casilla (&lista)[N], std::vector<QCheckBox*>& cajas) {
    auto* g = new QGroupBox(QStringLiteral("Documentos"));
    auto* grid = new QGridLayout(g);
    for (size_t i = 0; i < N; ++i) {
        auto* c = new QCheckBox(q(lista[i].texto));
        c->setObjectName(q(lista[i].nombre));
        grid->addWidget(c, static_cast<int>(i % 4), static_cast<int>(i / 4));
        cajas.push_back(c);
    }
    return g;
}

QLabel* encabezado(const QString& texto) {
    auto* l = new QLabel(texto);
    QFont f = l->font();
    f.setBold(true);
    // Scales the default font, so 10 points become 12 and the heading follows the desktop's font
    // size.
    f.setPointSizeF(f.pointSizeF() * 1.2);
    l->setFont(f);
    return l;
}

QPushButton* boton(const QString& texto, const char* nombre) {
    auto* b = new QPushButton(texto);
    b->setObjectName(nombre);
    return b;
}

QWidget* fechas(QDateEdit* a, QDateEdit* b) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(QStringLiteral("Desde:")));
    h->addWidget(a);
    h->addWidget(new QLabel(QStringLiteral("Hasta")));
    h->addWidget(b);
    h->addStretch(1);
    return w;
}

// A page as the window lays them out: the heading, its rows (widgets or
// layouts), free space, and its action buttons at the bottom right.
QWidget* pagina(const QString& titulo, std::initializer_list<QObject*> filas,
                std::initializer_list<QPushButton*> botones) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addWidget(encabezado(titulo));
    for (QObject* f : filas) {
        // The list mixes layouts and widgets, which share only QObject as a base; the cast gives
        // null for a widget, which then takes the other branch.
        if (auto* l = qobject_cast<QLayout*>(f))
            v->addLayout(l);
        else
            v->addWidget(qobject_cast<QWidget*>(f));
    }
    v->addStretch(1);
    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    for (QPushButton* b : botones) fila->addWidget(b);
    v->addLayout(fila);
    return w;
}

}  // namespace

// Builds the window in a fixed order: the pages create the fields and buttons as members, and only
// then can the buttons be enabled or disabled and the signals connected.
TfMain::TfMain(sendtool::Inicio inicio, IAvisos& avisos, QWidget* parent)
    : QMainWindow(parent), inicio_(std::move(inicio)), avisos_(avisos) {
    setWindowTitle(QStringLiteral("Enviar datos - 4.5.1.39"));

    vUsuario = new QLineEdit(q(inicio_.usuario));
    vUsuario->setObjectName("vUsuario");
    vUsuario->setReadOnly(true);
    vPass = new QLineEdit;
    vPass->setObjectName("vPass");
    vPass->setEchoMode(QLineEdit::Password);
    vPass->setMaxLength(31);
    lbConexion = new QLabel(QStringLiteral("Conexión: ") + q(inicio_.etiquetaConexion));
    lbEmpresa = new QLabel(QStringLiteral("Empresa: ") + q(inicio_.empresa));
    bConectar = boton(QStringLiteral("Conectar"), "bConectar");
    ch_X = new QCheckBox(QStringLiteral("Enviar sin ligas a otros sistemas (X)"));
    ch_X->setObjectName("ch_X");

    auto* arriba = new QGridLayout;
    arriba->addWidget(new QLabel(QStringLiteral("Usuario:")), 0, 0);
    arriba->addWidget(vUsuario, 0, 1);
    arriba->addWidget(lbConexion, 0, 2);
    arriba->addWidget(new QLabel(QStringLiteral("Contraseña:")), 1, 0);
    arriba->addWidget(vPass, 1, 1);
    arriba->addWidget(lbEmpresa, 1, 2);
    arriba->addWidget(bConectar, 1, 3);
    arriba->addWidget(ch_X, 2, 0, 1, 4);

    // Each page function also fills its member pointers, so none of the page widgets may be used
    // before this point.
    paginas = new QTabWidget;
    paginas->addTab(paginaPV(), QStringLiteral("PVenta"));
    paginas->addTab(paginaVentas(), QStringLiteral("Ventas"));
    paginas->addTab(paginaCompras(), QStringLiteral("Compras"));
    paginas->addTab(paginaSeriesPV(), QStringLiteral("Series PV"));
    paginas->addTab(paginaSeriesIN(), QStringLiteral("Series IN"));
    paginas->addTab(paginaExistencias(), QStringLiteral("Existencias"));

    auto* central = new QWidget;
    auto* v = new QVBoxLayout(central);
    v->addLayout(arriba);
    v->addWidget(paginas, 1);
    setCentralWidget(central);
    resize(640, 480);

    // Nothing can act before the company database is located.
    const bool hayRuta = inicio_.rutaDB.has_value();
    for (QPushButton* b :
         {bConectar, bEnviarPV, bNoEnviarPV, bEnviarVE, bNoEnviarVE, bEnviarCM, bNoEnviarCM,
          bVerificaSeriePV, bCambiaSerie, bConectarInv, bVerificaInv, bCambiaIN})
        b->setEnabled(hayRuta);
    // Stays off even with a database path: Conectar or ConectarInv turns it on once the default
    // warehouse has been read and shown.
    btnCalcular->setEnabled(false);
    // Without a path con_ stays null, and conecta answers false for that case.
    if (hayRuta) con_ = std::make_unique<sendtool::TConexion>(*inicio_.rutaDB);

    connect(bConectar, &QPushButton::clicked, this, &TfMain::Conectar);
    connect(bEnviarPV, &QPushButton::clicked, this, &TfMain::EnviarPV);
    // The menu opens under the button, and only after a successful connection, so a missing
    // password is reported before a choice is made.
    connect(bNoEnviarPV, &QPushButton::clicked, this, [this] {
        if (conecta())
            menuNoEnviarPV->popup(bNoEnviarPV->mapToGlobal(bNoEnviarPV->rect().bottomLeft()));
    });
    connect(bEnviarVE, &QPushButton::clicked, this, &TfMain::EnviarVentas);
    connect(bNoEnviarVE, &QPushButton::clicked, this, &TfMain::NoEnviarVentas);
    connect(bEnviarCM, &QPushButton::clicked, this, &TfMain::EnviarCompras);
    connect(bNoEnviarCM, &QPushButton::clicked, this, &TfMain::NoEnviarCompras);
    connect(bVerificaSeriePV, &QPushButton::clicked, this, &TfMain::VerificaSeriePV);
    connect(bCambiaSerie, &QPushButton::clicked, this, &TfMain::CambiaSeriePV);
    connect(bConectarInv, &QPushButton::clicked, this, &TfMain::ConectarInv);
    connect(bVerificaInv, &QPushButton::clicked, this, &TfMain::VerificaSerieIN);
    connect(bCambiaIN, &QPushButton::clicked, this, &TfMain::CambiaSerieIN);
    connect(btnCalcular, &QPushButton::clicked, this, &TfMain::GenerarDocumentos);
    // Any edit or other choice asks for a new verification.
    for (QLineEdit* e : {vSerieAnt, vSerieNew})
        connect(e, &QLineEdit::textEdited, this, [this] { verifPV_.limpia(); });
    for (QLineEdit* e : {vSerieAntIN, vSerieNuevaIN})
        connect(e, &QLineEdit::textEdited, this, [this] { verifIN_.limpia(); });
    // A verification belongs to one kind of document, so choosing another type discards it even if
    // both series stay the same.
    connect(cTipoPV, &QComboBox::currentIndexChanged, this, [this] { verifPV_.limpia(); });
    for (QLineEdit* e : {vSerieAnt, vSerieNew, vSerieAntIN, vSerieNuevaIN})
        connect(e, &QLineEdit::inputRejected, this, [this] {
            statusBar()->showMessage(QString::fromUtf8(kSerieRechazada), 8000);
        });
    // Also fires when llenaConceptos empties the list while a concept is chosen, so loading the
    // concepts again discards the verification too.
    connect(vConIN, &QComboBox::currentIndexChanged, this, [this] { verifIN_.limpia(); });
}

TfMain::~TfMain() = default;

QWidget* TfMain::paginaPV() {
    vFecha1 = campoFecha("vFecha1");
    vFecha2 = campoFecha("vFecha2");
    vAlm = new QComboBox;
    vAlm->setObjectName("vAlm");
    // The item data 0 is what EnviarPV passes as the warehouse when all of them are wanted;
    // Conectar adds the same entry again after clearing the list.
    vAlm->addItem(QStringLiteral(" < Todos los almacenes >"), 0);
    cMovCaja = new QCheckBox(QStringLiteral("Movimientos de caja (aperturas/cierres)"));
    cMovCaja->setObjectName("cMovCaja");
    bEnviarPV = boton(QStringLiteral("Enviar"), "bEnviarPV");
    bNoEnviarPV = boton(QStringLiteral("NO Enviar"), "bNoEnviarPV");
    // Opened by the "NO Enviar" button: documents and cash movements are removed by separate
    // actions with separate queries.
    menuNoEnviarPV = new QMenu(this);
    menuNoEnviarPV->addAction(QStringLiteral("No enviar Docs PV"), this, &TfMain::NoEnviarDocsPV);
    menuNoEnviarPV->addAction(QStringLiteral("No enviar Movimientos de caja"), this,
                              &TfMain::NoEnviarCaja);

    auto* alm = new QHBoxLayout;
    alm->addWidget(new QLabel(QStringLiteral("Almacén:")));
    alm->addWidget(vAlm, 1);
    return pagina(
        QStringLiteral("Punto de venta"),
        {fechas(vFecha1, vFecha2), alm, grupoCasillas(sendtool::kCasillasPV, cPV), cMovCaja},
        {bEnviarPV, bNoEnviarPV});
}

QWidget* TfMain::paginaVentas() {
    vVentas1 = campoFecha("vVentas1");
    vVentas2 = campoFecha("vVentas2");
    bEnviarVE = boton(QStringLiteral("Enviar"), "bEnviarVE");
    bNoEnviarVE = boton(QStringLiteral("NO Enviar"), "bNoEnviarVE");
    return pagina(QStringLiteral("Ventas"),
                  {fechas(vVentas1, vVentas2), grupoCasillas(sendtool::kCasillasVE, cVE)},
                  {bEnviarVE, bNoEnviarVE});
}

QWidget* TfMain::paginaCompras() {
    cFecha1 = campoFecha("cFecha1");
    cFecha2 = campoFecha("cFecha2");
    bEnviarCM = boton(QStringLiteral("Enviar"), "bEnviarCM");
    bNoEnviarCM = boton(QStringLiteral("NO Enviar"), "bNoEnviarCM");
    return pagina(QStringLiteral("Compras"),
                  {fechas(cFecha1, cFecha2), grupoCasillas(sendtool::kCasillasCM, cCM)},
                  {bEnviarCM, bNoEnviarCM});
}

QWidget* TfMain::paginaSeriesPV() {
    vSerieAnt = campoSerie("vSerieAnt");
    vSerieNew = campoSerie("vSerieNew");
    cTipoPV = new QComboBox;
    cTipoPV->setObjectName("cTipoPV");
    // The letter travels as item data and documentosPV reads it back, so the visible text can
    // change without affecting the operation.
    for (const auto& [texto, codigo] : {std::pair{"Ventas", 'V'}, std::pair{"Devoluciones", 'D'},
                                        std::pair{"Ingresos", 'I'}, std::pair{"Retiros", 'R'}})
        cTipoPV->addItem(QString::fromUtf8(texto), QChar(codigo));
    bVerificaSeriePV = boton(QStringLiteral("Verificar compatibilidad"), "bVerificaSeriePV");
    bCambiaSerie = boton(QStringLiteral("Cambiar la Serie"), "bCambiaSerie");
    auto* f = new QFormLayout;
    f->addRow(QStringLiteral("Tipo:"), cTipoPV);
    f->addRow(QStringLiteral("Serie anterior:"), vSerieAnt);
    f->addRow(QStringLiteral("Serie nueva:"), vSerieNew);
    return pagina(QStringLiteral("Cambiar series de Punto de Venta"), {f},
                  {bVerificaSeriePV, bCambiaSerie});
}

QWidget* TfMain::paginaSeriesIN() {
    bConectarInv = boton(QStringLiteral("Conectar"), "bConectarInv");
    vConIN = new QComboBox;
    vConIN->setObjectName("vConIN");
    // Shown while no concept is chosen, the state llenaConceptos leaves on purpose.
    vConIN->setPlaceholderText(QStringLiteral(" < Seleccione un concepto >"));
    // Empty until "Conectar" loads the concepts.
    vConIN->setEnabled(false);
    vSerieAntIN = campoSerie("vSerieAntIN");
    vSerieNuevaIN = campoSerie("vSerieNuevaIN");
    bVerificaInv = boton(QStringLiteral("Verificar compatibilidad"), "bVerificaInv");
    bCambiaIN = boton(QStringLiteral("Cambiar la Serie"), "bCambiaIN");
    auto* concepto = new QHBoxLayout;
    concepto->addWidget(vConIN, 1);
    concepto->addWidget(bConectarInv);
    auto* f = new QFormLayout;
    f->addRow(QStringLiteral("Concepto:"), concepto);
    f->addRow(QStringLiteral("Serie anterior:"), vSerieAntIN);
    f->addRow(QStringLiteral("Serie nueva:"), vSerieNuevaIN);
    return pagina(QStringLiteral("Cambiar series de Inventarios"), {f}, {bVerificaInv, bCambiaIN});
}

// Laid out by hand instead of through pagina, because the button sits beside the warehouse name
// and the log takes the remaining height.
QWidget* TfMain::paginaExistencias() {
    auto* w = new QWidget;
    lbAlmacen = new QLabel(QStringLiteral("Almacén predeterminado:"));
    lbAlmacen->setObjectName("lbAlmacen");
    btnCalcular = boton(QStringLiteral("Generar documento(s)"), "btnCalcular");
    vLog = new QPlainTextEdit;
    vLog->setObjectName("vLog");
    vLog->setReadOnly(true);
    auto* fila = new QHBoxLayout;
    fila->addWidget(lbAlmacen, 1);
    fila->addWidget(btnCalcular);
    auto* v = new QVBoxLayout(w);
    v->addWidget(encabezado(QStringLiteral("Igualar existencias\nen el almacén de la sucursal")));
    v->addLayout(fila);
    v->addWidget(vLog, 1);
    v->addWidget(new QLabel(QStringLiteral("* No se envían existencias negativas")));
    return w;
}

// Qt can send this event again, for instance after the window was hidden, so avisado_ limits the
// start notice to the first time.
void TfMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (avisado_) return;
    avisado_ = true;
    // Said once the window is up, as the original does on activation.
    QTimer::singleShot(0, this, [this] {
        // Without an ini file the tool has nothing to work on, so it says so and closes. Any other
        // start error is shown and the window stays open.
        if (!inicio_.hayIni) {
            informa(QStringLiteral("Aviso del sistema"), sendtool::kSinIni);
            close();
            return;
        }
        if (!inicio_.error.empty()) informa(QStringLiteral("Aviso del sistema"), inicio_.error);
    });
}

void TfMain::informa(const QString& titulo, const std::string& texto, Icono icono) {
    avisos_.informa(this, titulo, q(texto), icono);
}

// An fb::Error shows its own message(); any other exception shows what().
void TfMain::error(const std::exception& e) {
    if (const auto* f = dynamic_cast<const fb::Error*>(&e))
        informa(QStringLiteral("Error"), f->message(), Icono::Error);
    else
        informa(QStringLiteral("Error"), e.what(), Icono::Error);
}

// The gate in front of each database action. False means the action must stop, and the user has
// already been told about an empty password or a failed connection, so callers return without
// another notice.
bool TfMain::conecta() {
    if (!con_) return false;
    if (vPass->text().isEmpty()) {
        informa(QStringLiteral("Aviso"), sendtool::kFaltaPassword);
        vPass->setFocus();
        return false;
    }
    try {
        con_->conecta(vUsuario->text().toStdString(), vPass->text().toStdString());
        return true;
    } catch (const fb::Error& e) {
        // Firebird errors get a title and text chosen for connection problems instead of the bare
        // message.
        const sendtool::Aviso a = sendtool::avisoErrorConexion(e);
        informa(q(a.titulo), a.texto, Icono::Error);
    } catch (const std::exception& e) {
        informa(QStringLiteral("Error"), e.what(), Icono::Error);
    }
    return false;
}

// Opens the connection and loads what the tabs need: warehouses, concepts and the default
// warehouse. The first failing read ends it with a notice, and the steps after it are not done.
bool TfMain::Conectar() {
    Reloj reloj;
    if (!conecta()) return false;
    try {
        // Read before the list is cleared, so a failed read leaves the previous warehouses in
        // place.
        const auto almacenes = sendtool::leeAlmacenes(con_->db());
        vAlm->clear();
        vAlm->addItem(QStringLiteral(" < Todos los almacenes >"), 0);
        for (const auto& a : almacenes) vAlm->addItem(q(a.nombre), a.id);
        llenaConceptos();
        muestraAlmacen();
        // Reached only when all the reads above succeeded.
        btnCalcular->setEnabled(true);
        return true;
    } catch (const std::exception& e) {
        error(e);
        return false;
    }
}

// Common path of the actions that use a grid: connect, read the listing, let the user choose rows,
// and write them from the grid's callback. The connection is left open here because the callback
// needs it while the grid is shown.
void TfMain::abreGrid(const QString& caption, bool enviar, const sendtool::Consulta& consulta) {
    std::vector<sendtool::FilaDatos> filas;
    {
        // The inner block ends the hourglass before the grid opens; otherwise it would stay on for
        // as long as the user is choosing.
        Reloj reloj;
        if (!conecta()) return;
        try {
            filas = sendtool::leeListado(con_->db(), consulta);
        } catch (const std::exception& e) {
            error(e);
            return;
        }
    }
    // Taken once, before the grid opens, and copied into the callback. It matters only when
    // sending; taking documents out of the queue does not use it.
    const char codigo = ch_X->isChecked() ? 'X' : 'U';
    // Catches nothing itself: an exception goes up to TfDatos::confirmar, which shows it and keeps
    // the grid open for another try.
    TfDatos::Confirma confirma = [this, enviar, codigo](const std::vector<sendtool::FilaDatos>& f) {
        if (enviar)
            sendtool::marcaParaEnvio(con_->db(), f, codigo);
        else
            sendtool::quitaDeCola(con_->db(), f, inicio_.servidor);
    };
    TfDatos grid(caption, enviar, std::move(filas), confirma, avisos_, this);
    // Points to a local object, so it is valid only while exec runs and goes back to null right
    // after.
    ultimoGrid_ = &grid;
    grid.exec();
    ultimoGrid_ = nullptr;
}

// Cash movements are an option apart from the document boxes. When the listing function gives no
// query, the user is asked to choose something and no connection is tried.
void TfMain::EnviarPV() {
    sendtool::OpcionesPV o;
    o.tipos = marcas(cPV);
    o.movCaja = cMovCaja->isChecked();
    o.almacenId = vAlm->currentData().toInt();
    o.desde = fecha(vFecha1);
    o.hasta = fecha(vFecha2);
    const auto c = sendtool::listadoEnviarPV(o);
    if (!c) {
        informa(QStringLiteral("Aviso del sistema"), "Seleccione al menos una opción");
        return;
    }
    abreGrid(QStringLiteral("Enviar: Punto de Venta"), true, *c);
}

// Uses the same boxes and dates as sending, but the chosen warehouse is not part of this query.
void TfMain::NoEnviarDocsPV() {
    abreGrid(QStringLiteral("NO enviar: Punto de Venta"), false,
             sendtool::listadoNoEnviarPV({marcas(cPV), fecha(vFecha1), fecha(vFecha2)}));
}

// Only the dates of the page count here; the document boxes and the warehouse are not passed.
void TfMain::NoEnviarCaja() {
    abreGrid(QStringLiteral("NO enviar: Movimientos de Caja"), false,
             sendtool::listadoNoEnviarCaja(fecha(vFecha1), fecha(vFecha2)));
}

void TfMain::EnviarVentas() {
    const auto c = sendtool::listadoEnviarVentas({marcas(cVE), fecha(vVentas1), fecha(vVentas2)});
    if (!c) {
        informa(QStringLiteral("Aviso"), "Debe seleccionar al menos una opción");
        return;
    }
    abreGrid(QStringLiteral("Enviar: Ventas"), true, *c);
}

// Works differently from the other "NO enviar" actions: there is no grid and no question. One
// statement, built from the checked types and the server value, runs at once, and the page's dates
// are not passed to it.
void TfMain::NoEnviarVentas() {
    const auto c = sendtool::borraPendientesVentas(marcas(cVE), inicio_.servidor);
    if (!c) {
        informa(QStringLiteral("Aviso"), "Debe seleccionar al menos una opción");
        return;
    }
    {
        // Ends with the block, so the hourglass is gone before "Listo" appears.
        Reloj reloj;
        if (!conecta()) return;
        try {
            sendtool::ejecuta(con_->db(), *c);
        } catch (const std::exception& e) {
            error(e);
            return;
        }
    }
    informa(QStringLiteral("Aviso"), "Listo");
}

void TfMain::EnviarCompras() {
    const auto c = sendtool::listadoEnviarCompras({marcas(cCM), fecha(cFecha1), fecha(cFecha2)});
    if (!c) {
        informa(QStringLiteral("Aviso"), "Debe seleccionar al menos una opción");
        return;
    }
    abreGrid(QStringLiteral("Enviar: Compras"), true, *c);
}

void TfMain::NoEnviarCompras() {
    abreGrid(QStringLiteral("NO enviar: Compras"), false,
             sendtool::listadoNoEnviarCompras({marcas(cCM), fecha(cFecha1), fecha(cFecha2)}));
}

// Describes the documents a series change applies to. Verifying and changing both build it from
// the combo at the moment of the click, so the two can be compared.
sendtool::Documentos TfMain::documentosPV() const {
    sendtool::Documentos d;
    d.sistema = sendtool::Documentos::Sistema::PuntoVenta;
    d.tipoPV = cTipoPV->currentData().toChar().toLatin1();
    return d;
}

sendtool::Documentos TfMain::documentosIN() const {
    sendtool::Documentos d;
    d.sistema = sendtool::Documentos::Sistema::Inventarios;
    // With no concept chosen this would give 0, so callers run hayConcepto first.
    d.conceptoIN = vConIN->currentData().toInt();
    return d;
}

// Checks whether the documents can move from one series to the other, shows the result and records
// a good one in v. It serves both series tabs; the caller supplies the fields, the record and the
// button.
void TfMain::verifica(const sendtool::Documentos& d, QLineEdit* ant, QLineEdit* nueva,
                      sendtool::TVerificacion& v, QPushButton* b) {
    b->setEnabled(false);
    // Copied once, so the series recorded at the end are exactly the ones that were checked.
    const std::string a = ant->text().toStdString(), n = nueva->text().toStdString();
    // Stays empty when the connection or the check fails. That failure has already been shown, so
    // the result part below is skipped.
    std::optional<sendtool::ResultadoSerie> r;
    {
        Reloj reloj;
        if (conecta()) {
            try {
                r = sendtool::verificaSerie(con_->db(), d, a, n);
            } catch (const std::exception& e) {
                error(e);
            }
            // Done after a failed check as well, so the connection is closed before the result is
            // shown.
            con_->desconecta();
        }
    }
    if (r) {
        const sendtool::Aviso aviso = r->aviso();
        informa(q(aviso.titulo), aviso.texto,
                aviso.error ? Icono::Advertencia : Icono::Informacion);
        // Only a compatible result is recorded, with the same three values cambia later gives to
        // permite.
        if (r->estado == sendtool::ResultadoSerie::Estado::Compatible) v.verificada(d, a, n);
    }
    // Reached on failure too, since exceptions from the check are caught above.
    b->setEnabled(true);
}

// Changes the series of the documents, in this order: the verification must match, the user must
// agree, and only then is a connection opened.
void TfMain::cambia(const sendtool::Documentos& d, QLineEdit* ant, QLineEdit* nueva,
                    sendtool::TVerificacion& v) {
    const std::string a = ant->text().toStdString(), n = nueva->text().toStdString();
    // Compares the current fields with the recorded check. After verifying A to B, asking for A to
    // C is turned down here with a notice.
    if (!v.permite(d, a, n)) {
        informa(QStringLiteral("Aviso del sistema"), sendtool::kPrimeroVerifique);
        return;
    }
    if (!avisos_.pregunta(this, QStringLiteral("Serie"),
                          QStringLiteral("¿Desea cambiar la serie de los documentos?\r\n\r\n"
                                         "Antes de iniciar debe cerrar todas las sesiones de "
                                         "Microsip")))
        return;
    // Blocks all the tabs, not just one button, until the result has been shown, so no other page
    // action can start in between.
    paginas->setEnabled(false);
    std::optional<sendtool::ResultadoSerie> r;
    {
        Reloj reloj;
        if (conecta()) {
            try {
                r = sendtool::cambiaSerie(con_->db(), d, a, n);
            } catch (const std::exception& e) {
                error(e);
            }
            con_->desconecta();
        }
    }
    if (r) {
        const sendtool::Aviso aviso = r->aviso();
        informa(q(aviso.titulo), aviso.texto,
                aviso.error ? Icono::Advertencia : Icono::Informacion);
        // After a successful change the check no longer describes the data, so another change
        // needs a new one. Other results leave the record as it was.
        if (r->estado == sendtool::ResultadoSerie::Estado::Cambiada) v.limpia();
    }
    paginas->setEnabled(true);
}

void TfMain::VerificaSeriePV() {
    verifica(documentosPV(), vSerieAnt, vSerieNew, verifPV_, bVerificaSeriePV);
}

void TfMain::CambiaSeriePV() {
    cambia(documentosPV(), vSerieAnt, vSerieNew, verifPV_);
}

// Does the work of Conectar without touching the warehouse list, so the warehouse chosen on the
// point of sale page is kept.
void TfMain::ConectarInv() {
    Reloj reloj;
    if (!conecta()) return;
    try {
        llenaConceptos();
        muestraAlmacen();
        btnCalcular->setEnabled(true);
    } catch (const std::exception& e) {
        error(e);
    }
}

// Needs an open connection and lets exceptions pass to the caller. Reading comes before clearing,
// so a failed read keeps the old concepts.
void TfMain::llenaConceptos() {
    const auto conceptos = sendtool::leeConceptos(con_->db());
    vConIN->clear();
    for (const auto& c : conceptos) vConIN->addItem(q(c.texto), c.id);
    // Leaves nothing chosen, so the user has to pick a concept and the first one is not renumbered
    // by accident.
    vConIN->setCurrentIndex(-1);
    // An empty result keeps the combo disabled, and hayConcepto then sends the user to the connect
    // button.
    vConIN->setEnabled(vConIN->count() > 0);
}

// The stock page names the warehouse before any count is generated.
void TfMain::muestraAlmacen() {
    const std::optional<sendtool::AlmacenPredet> alm =
        sendtool::leeAlmacenPredeterminado(con_->db());
    // When no default warehouse is defined the label says so instead of showing an empty name.
    lbAlmacen->setText(q("Almacén predeterminado: " +
                         (alm ? alm->nombre : std::string("(no definido en Microsip)"))));
}

// Tells two cases apart: an empty list asks for the concepts to be loaded and focuses the connect
// button, while a filled list asks for a choice and focuses the combo.
bool TfMain::hayConcepto() {
    if (vConIN->currentIndex() >= 0) return true;
    informa(QStringLiteral("Aviso"), vConIN->count() == 0 ? kFaltanConceptos : kElijaConcepto);
    (vConIN->count() == 0 ? static_cast<QWidget*>(bConectarInv) : vConIN)->setFocus();
    return false;
}

void TfMain::VerificaSerieIN() {
    if (!hayConcepto()) return;
    verifica(documentosIN(), vSerieAntIN, vSerieNuevaIN, verifIN_, bVerificaInv);
}

void TfMain::CambiaSerieIN() {
    if (!hayConcepto()) return;
    cambia(documentosIN(), vSerieAntIN, vSerieNuevaIN, verifIN_);
}

// Generates the stock count for the default warehouse after a question. The connection is opened
// before the question because the question names the warehouse, so each way out after that has to
// close it.
void TfMain::GenerarDocumentos() {
    if (!conecta()) return;
    std::optional<sendtool::AlmacenPredet> alm;
    try {
        // Read again instead of trusting the label, which may date from an earlier connection.
        alm = sendtool::leeAlmacenPredeterminado(con_->db());
    } catch (const std::exception& e) {
        error(e);
        con_->desconecta();
        return;
    }
    // Without a default warehouse the name is empty and the question is still asked;
    // igualaExistencias then reports it through sinAlmacen.
    const std::string texto = "Almacén predeterminado: " + (alm ? alm->nombre : std::string());
    lbAlmacen->setText(q(texto));
    if (!avisos_.pregunta(
            this, QStringLiteral("Aviso"),
            QStringLiteral("¿Desea generar el documento de toma de inventario?\r\n\r\n") +
                q(texto))) {
        con_->desconecta();
        return;
    }
    // Cleared only after a "Yes", so answering "No" keeps the log of the previous run.
    vLog->clear();
    auto log = [this](const std::string& l) {
        vLog->appendPlainText(q(l));
        // The run blocks the event loop, so this repaints the log line by line. User input is left
        // out, because a click handled here could start another action on the same connection.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    try {
        // Lives inside the try block, so when an exception is thrown the normal cursor is back
        // before the error box opens.
        Reloj reloj;
        const sendtool::ResultadoIgualacion r = sendtool::igualaExistencias(con_->db(), log);
        if (r.sinAlmacen) informa(QStringLiteral("Aviso"), sendtool::kSinAlmacen);
    } catch (const std::exception& e) {
        // The error goes to the log as well, where it stays after the box is closed and shows at
        // which step the run stopped.
        log(std::string("<> ") + e.what());
        error(e);
    }
    con_->desconecta();
    // Turned off after a failed run too; another run needs Conectar or ConectarInv first, which
    // read the default warehouse again.
    btnCalcular->setEnabled(false);
}

}  // namespace vorlat::despachador
