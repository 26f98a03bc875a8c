/*
 * Dialog that picks a Microsip connection and one of its companies and stores the choice in the
 * ini. Choosing a connection clears the company list; CargaEmpresa fills it from the connection's
 * configuration database, and selecting a company sets ruta_, the path that Aceptar opens. The
 * password is asked for when first needed and kept in pass_ for both steps. Aceptar writes the ini
 * and closes the dialog only after the company's database has been opened and its version
 * accepted.
 */
#include "setup/gui/tfconecta.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/fb/attachment.h"
#include "platform/fb/error.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "setup/configuracion.h"
#include "setup/gui/tfusuario.h"
#include "shell/control/textos_conexion.h"
#include "shell/gui/mensajes.h"
#include "shell/gui/tfacceso.h"
#include "shell/settings/config_cliente.h"
#include "shell/settings/ini_file.h"

namespace vorlat::gui {
namespace {

const QString kAviso = QStringLiteral("Aviso del sistema");
constexpr const char* kRol = "USUARIO_MICROSIP";

// A failed connection told as the main window's connect operation tells it.
void avisaError(QWidget* w, const std::exception& e, const std::string& ruta) {
    // A database error has a code and a text that depends on the path; any other exception has
    // just its message and is shown as a notice.
    if (const auto* f = dynamic_cast<const fb::Error*>(&e)) {
        const control::ErrorConexion t = control::textoErrorConectar(*f, ruta);
        Mensaje(w, "(" + std::to_string(f->code()) + ") " + t.texto,
                QStringLiteral("Error al conectar"), QMessageBox::Critical);
    } else {
        Mensaje(w, control::textoErrorGeneral(e.what()), kAviso, QMessageBox::Information);
    }
}

}  // namespace

TfConecta::TfConecta(settings::ListaConexiones conexiones, QWidget* parent)
    : QDialog(parent), lista_(std::move(conexiones)) {
    setWindowTitle(QStringLiteral("Conexión a Microsip"));
    resize(420, 360);
    auto* l = new QVBoxLayout(this);
    paginas_ = new QTabWidget(this);
    auto* pc = new QWidget;
    auto* lc = new QVBoxLayout(pc);
    vConexiones_ = new QComboBox(pc);
    vConexiones_->setObjectName(QStringLiteral("vConexiones"));
    for (const std::string& n : lista_.nombres()) vConexiones_->addItem(QString::fromStdString(n));
    // A combo box selects its first entry when filled, so the selection is removed to make the
    // user choose. The handlers are connected further down and do not run for these changes.
    vConexiones_->setCurrentIndex(-1);
    bConectar_ = new QPushButton(QStringLiteral("&Conectar"), pc);
    bCrearUsuario_ = new QPushButton(QStringLiteral("Crear usuario"), pc);
    bCrearUsuario_->setToolTip(
        QStringLiteral("Crea el usuario necesario en la base de datos para la replicación"));
    bCrearUsuario_->hide();
    lc->addWidget(vConexiones_);
    // Without Microsip's connection list there is nothing to choose: say
    // what is missing and where connections come from.
    lbSinConexiones_ = new QLabel(QString::fromStdString(textoSinConexiones()), pc);
    lbSinConexiones_->setObjectName(QStringLiteral("lbSinConexiones"));
    lbSinConexiones_->setWordWrap(true);
    lbSinConexiones_->setVisible(lista_.nombres().empty());
    lc->addWidget(lbSinConexiones_);
    auto* bc = new QHBoxLayout;
    bc->addStretch();
    bc->addWidget(bCrearUsuario_);
    bc->addWidget(bConectar_);
    lc->addLayout(bc);
    lc->addStretch();
    paginas_->addTab(pc, QStringLiteral("Conexión"));
    auto* pe = new QWidget;
    auto* le = new QVBoxLayout(pe);
    auto* titulo =
        new QLabel(QStringLiteral("&Seleccione la empresa que desea conectar a Vorlat"), pe);
    vEmpresas_ = new QListWidget(pe);
    vEmpresas_->setObjectName(QStringLiteral("vEmpresas"));
    // The query that fills the list has no order of its own; the widget sorts the names.
    vEmpresas_->setSortingEnabled(true);
    titulo->setBuddy(vEmpresas_);
    le->addWidget(titulo);
    le->addWidget(vEmpresas_);
    paginas_->addTab(pe, QStringLiteral("Empresa"));
    l->addWidget(paginas_);
    bAceptar_ = new QPushButton(QStringLiteral("&Aceptar"), this);
    bCancelar_ = new QPushButton(QStringLiteral("&Cancelar"), this);
    // Buttons in a dialog are auto-default, so without this Enter could press one of them while
    // the user is still choosing.
    for (QPushButton* b : {bAceptar_, bCancelar_, bConectar_}) b->setAutoDefault(false);
    auto* botones = new QHBoxLayout;
    botones->addStretch();
    botones->addWidget(bAceptar_);
    botones->addWidget(bCancelar_);
    l->addLayout(botones);

    // Companies and path belong to the previous connection, so both are dropped whenever another
    // one is selected.
    connect(vConexiones_, &QComboBox::currentIndexChanged, this, [this](int i) {
        vEmpresas_->clear();
        ruta_.clear();
        bAceptar_->setEnabled(i >= 0);
    });
    connect(bConectar_, &QPushButton::clicked, this, [this] {
        if (CargaEmpresa()) paginas_->setCurrentIndex(1);
    });
    // Keeps ruta_ in step with the selected company. An empty text, as when the list is cleared,
    // empties the path too, and Aceptar then asks for a company.
    connect(vEmpresas_, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        const settings::TConn* c = conexion();
        ruta_ = c && !t.isEmpty() ? settings::rutaEmpresa(*c, t.toStdString()) : std::string();
        if (!t.isEmpty()) bAceptar_->setFocus();
    });
    connect(bCrearUsuario_, &QPushButton::clicked, this, [this] {
        const settings::TConn* c = conexion();
        if (!c) return;
        // The part up to the first ":" is cut off because the server is passed separately:
        // "equipo:/datos/x.fdb" becomes "/datos/x.fdb". Without a ":", find returns npos, npos + 1
        // wraps to 0 and the whole text is kept.
        const std::string config = settings::rutaConfig(*c);
        TfUsuario u(
            !c->Server.empty() ? QString::fromStdString(c->Server) : QStringLiteral("localhost"),
            config.substr(config.find(':') + 1), this);
        u.exec();
    });
    connect(bAceptar_, &QPushButton::clicked, this, &TfConecta::Aceptar);
    connect(bCancelar_, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns null when nothing is selected, so callers must test the result before using it.
const settings::TConn* TfConecta::conexion() const {
    return vConexiones_->currentIndex() < 0
               ? nullptr
               : lista_.busca(vConexiones_->currentText().toStdString());
}

void TfConecta::muestraPagina(int pagina) {
    paginas_->setCurrentIndex(pagina);
}

void TfConecta::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Qt sends this event again each time the dialog is reshown; the saved choice is restored only
    // the first time, so that a later selection is not overwritten.
    if (mostrado_) return;
    mostrado_ = true;
    std::string conexion, empresa;
    // An ini that cannot be read just means that nothing is preselected.
    try {
        const settings::IniFile ini(settings::rutaIni());
        conexion = ini.readString(settings::kSeccionIni, settings::ini::kConexion);
        empresa = ini.readString(settings::kSeccionIni, settings::ini::kDbEmpresa);
    } catch (const std::exception&) {
    }
    const int i = vConexiones_->findText(QString::fromStdString(conexion));
    if (i >= 0) vConexiones_->setCurrentIndex(i);
    // Set here as well because the index handler does not run when the index stays at -1, which
    // would leave the button enabled.
    bAceptar_->setEnabled(vConexiones_->currentIndex() >= 0);
    // Companies are listed at once only when no password must be asked for.
    if (i >= 0 && !pass_.vacio() && CargaEmpresa()) {
        // CargaEmpresa has already selected the first row; the saved company replaces it if it is
        // still in the list.
        const auto hallados =
            vEmpresas_->findItems(QString::fromStdString(empresa), Qt::MatchExactly);
        if (!hallados.isEmpty()) vEmpresas_->setCurrentItem(hallados.front());
    }
}

// Needs a selected connection, since conexion() is dereferenced unchecked; both callers test it
// first. Once pass_ is filled it returns true without asking. Cancelling leaves pass_ empty, so
// the next call asks again.
bool TfConecta::pidePassword(const QString& caption) {
    if (!pass_.vacio()) return true;
    std::string p;
    if (!TfAcceso::Login(settings::rutaConfig(*conexion()), nullptr, p, caption, this))
        return false;
    pass_ = settings::Secreto(std::move(p));
    return true;
}

std::string TfConecta::textoSinConexiones() {
    return "No hay conexiones de Microsip en este equipo. Agregue la conexión al servidor de "
           "Firebird (nombre, servidor y carpeta de datos) en la lista de conexiones de Microsip, " +
           settings::rutaProgramData().string() + ", y vuelva a abrir esta ventana.";
}

// Returns true when the query succeeds, even if it finds no companies; the caller then moves to an
// empty company page.
bool TfConecta::CargaEmpresa() {
    vEmpresas_->clear();
    const settings::TConn* c = conexion();
    if (!c) {
        Mensaje(this,
                lista_.nombres().empty() ? textoSinConexiones()
                                         : std::string("Primero debe elegir una conexión válida."),
                kAviso, QMessageBox::Information);
        return false;
    }
    if (!pidePassword(QStringLiteral("Acceso"))) return false;
    const std::string ruta = settings::rutaConfig(*c);
    try {
        // Declared inside the try block so that it is destroyed before the handler shows its
        // message box.
        CursorOcupado ocupado;
        fb::Attachment db({ruta, "SYSDBA", pass_.valor(), kRol, "ISO8859_1"});
        fb::Transaction tr(db, fb::TransactionOptions::read());
        fb::Statement q(tr, "select nombre_corto from empresas");
        // Names are trimmed here, and the trimmed text is what Aceptar saves, so the exact search
        // in showEvent can find it again.
        while (q.fetch())
            vEmpresas_->addItem(QString::fromStdString(q.field(0).asString()).trimmed());
        tr.commit();
    } catch (const std::exception& e) {
        avisaError(this, e, ruta);
        return false;
    }
    vEmpresas_->setEnabled(true);
    // Selecting a row runs the currentTextChanged handler, which fills ruta_ and gives the focus
    // to Aceptar.
    if (vEmpresas_->count() > 0) vEmpresas_->setCurrentRow(0);
    return true;
}

void TfConecta::Aceptar() {
    const settings::TConn* c = conexion();
    if (!c) {
        Mensaje(this, "Primero debe elegir una conexión válida.", kAviso, QMessageBox::Information);
        return;
    }
    // Both are tested because the path is what gets opened below and the item's text is what gets
    // saved.
    if (!vEmpresas_->currentItem() || ruta_.empty()) {
        Mensaje(this, "Primero debe elegir una empresa", kAviso, QMessageBox::Information);
        return;
    }
    if (!pidePassword(QStringLiteral("Configurar una conexión"))) return;
    std::string rechazo;
    try {
        CursorOcupado ocupado;
        fb::Attachment db({ruta_, "SYSDBA", pass_.valor(), kRol, "ISO8859_1"});
        // The refusal is kept in a variable and shown after the block, once the attachment has
        // been closed.
        rechazo = setup::verificaEmpresa(db);
    } catch (const std::exception& e) {
        avisaError(this, e, ruta_);
        return;
    }
    if (!rechazo.empty()) {
        Mensaje(this, rechazo, kAviso, QMessageBox::Warning);
        return;
    }
    try {
        settings::IniFile ini(settings::rutaIni());
        // Reached only with a supported company; if the write fails the dialog stays open with the
        // selection intact, so the user can try again.
        setup::guardaConexionEmpresa(ini, vConexiones_->currentText().toStdString(),
                                     vEmpresas_->currentItem()->text().toStdString());
    } catch (const std::exception& e) {
        Mensaje(this, e.what(), kAviso, QMessageBox::Information);
        return;
    }
    accept();
}

}  // namespace vorlat::gui
