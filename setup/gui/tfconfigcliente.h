#pragma once

// "Configuración de Vorlat Cliente": the one place where a branch is set up.
// Three pages (General, Replicación, Series de documentos) and a tool bar
// whose buttons follow the page. The rules live in setup/ (settings,
// replication tree, series, branches, the loader); this window shows them
// and asks the questions. Boxes go through the messenger (mensajes.h).
//
// The window is created once and kept. The SYSDBA password typed for it
// lives in memory only (dbPass) and is never logged, stored or shown.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/memtable/memtable.h"
#include "setup/arbol_replicacion.h"
#include "setup/series.h"
#include "shell/settings/credenciales.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QToolBar;

namespace vorlat::fb {
class Attachment;
}
namespace vorlat::setup {
class TCargaConfig;
}

namespace vorlat::gui {

class LinkLabel;
class ModeloTrSync;
class FiltroTrSync;

// Starts the "S" session that asks the server for its branches. `fin` may
// be called more than once and on any thread: with the received table
// and/or a server message.
class ISolicitudSucursales {
  public:
    using Fin = std::function<void(std::unique_ptr<memtable::MemTable>, const std::string&)>;
    virtual ~ISolicitudSucursales() = default;
    virtual void solicita(const std::string& host, int puerto, Fin fin) = 0;
};

struct ServiciosConfig {
    setup::TCargaConfig* carga = nullptr;  // the process-wide loader (required)
    ISolicitudSucursales* sucursales = nullptr;
    // The main window's status line and log pane.
    std::function<void(const std::string&, bool rojo)> msgPrincipal;
    std::function<void(const std::string&)> logPrincipal;
    // The main window's "Replicar" may be enabled again (a branch was chosen).
    std::function<void()> habilitaReplicar;
};

class TfConfigCliente : public QDialog {
    Q_OBJECT
  public:
    explicit TfConfigCliente(ServiciosConfig s, QWidget* parent = nullptr);
    ~TfConfigCliente() override;

    enum Pagina { General = 0, Replicacion = 1, Series = 2 };

    // Loads the configuration (CargaConfig of the loader) and fills the
    // controls from the ini, the settings tree and the replication tree.
    void CargaConfig();
    // Fills the controls from what is loaded, without connecting again.
    void CargaControles();
    void muestraPagina(Pagina p);

    // The company database is connected.
    bool Conectado() const;
    bool CambiaConf() const { return CambiaConf_; }
    void limpiaCambiaConf() { CambiaConf_ = false; }
    bool Replicando() const { return Replicando_; }

    // The SYSDBA password for this run: the one already typed, else asked
    // with the login dialog on the company database (caption as given).
    // nullopt when the user cancels. Used before an update as well.
    // The login opens over `padre` (the window in front), else over this one.
    std::optional<settings::Secreto> PasswordSysdba(const QString& caption = {},
                                                    QWidget* padre = nullptr);
    void setPasswordSysdba(settings::Secreto pass) { dbPass_ = std::move(pass); }

    // Branch selection for a received branch table (Algorithm of the
    // branch request's completion).
    void CargaSucursales(memtable::MemTable& ds);

    // Tool bar actions.
    QAction* aGuardarConfig() const { return aGuardarConfig_; }
    QAction* aConexion() const { return aConexion_; }
    QAction* aGuardarReplicacion() const { return aGuardarRep_; }
    QAction* aSolicitarSucursales() const { return aSolicitar_; }
    QAction* aActualizarDB() const { return aActualizarDB_; }
    QAction* aGuardarSeries() const { return aGuardarSeries_; }
    QTabWidget* paginas() const { return paginas_; }
    QLabel* lbEstatus() const;
    QLabel* lbConexion() const;
    QLabel* lbEmpresa() const;
    QLineEdit* vServidor() const { return vServidor_; }
    QSpinBox* vPuerto() const { return vPuerto_; }
    QSpinBox* vSegundos() const { return vSegundos_; }
    QLineEdit* vPassSucursal() const { return vPassSucursal_; }
    QLineEdit* vPassReplicacion() const { return vPassReplicacion_; }
    QTreeWidget* rTree() const { return rTree_; }
    QTableView* gridReplicacion() const { return grid_; }
    QLineEdit* vBusca() const { return vBusca_; }
    QCheckBox* chTodosAlmacenes() const { return chTodosAlmacenes_; }
    QLineEdit* vSerieGen() const { return vSerieGen_; }
    QTabWidget* tabsSeries() const { return tabsSeries_; }
    QTableWidget* gridSeries(int modulo) const { return grids_[modulo]; }
    QCheckBox* chSeries(int modulo) const { return chSeries_[modulo]; }
    const setup::TArbolReplicacion& arbol() const { return arbol_; }
    const setup::SeriesEmpresa& series() const { return series_; }

    // The operations behind the buttons (tests call them directly).
    void GuardarConfiguracion();
    void GuardarReplicacion();
    void SolicitarSucursales();
    void ActualizarDB();
    void GuardarSeries();
    void Aplicar();
    void ConexionMicrosip(int pagina = 0);
    void selecciona(setup::Seleccion op);

    // Modules of the series page, in tab order.
    enum Modulo { mInventarios, mCompras, mPuntoVenta, mVentas, mCxP, mCxC, kModulos };

  protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

  private:
    void creaGeneral();
    void creaReplicacion();
    void creaSeries();
    void cambiaPagina(int i);
    void muestraEstatus();
    void cargaArbol();
    void llenaArbol();
    void actualizaNodos();
    void muestraFilasNodo();
    void cargaSeries(int sucursalAS = -1);
    void llenaGrids();
    void leeGrids();
    void publicaEdicion();
    bool puedeSalir();
    bool requiereBaseLista();
    void finSucursales(std::shared_ptr<memtable::MemTable> ds, const std::string& msg);
    void limpiaAvisoPrincipal();
    // EXP_SYNC_PASSWORD of the credentials file; nullopt when it cannot be read.
    std::optional<std::string> passwordReplicacionGuardada() const;
    std::unique_ptr<fb::Attachment> conectaSysdba(const settings::Secreto& pass);

    ServiciosConfig s_;
    settings::Secreto dbPass_;
    bool CambiaConf_ = false;
    bool Replicando_ = false;
    bool Cargando_ = false;
    setup::TArbolReplicacion arbol_;
    setup::SeriesEmpresa series_;
    std::string conexion_, empresa_;

    QToolBar* barra_ = nullptr;
    QAction* aGuardarConfig_ = nullptr;
    QAction* aConexion_ = nullptr;
    QAction* aGuardarRep_ = nullptr;
    QAction* aSolicitar_ = nullptr;
    QAction* aActualizarDB_ = nullptr;
    QAction* aGuardarSeries_ = nullptr;
    QTabWidget* paginas_ = nullptr;

    LinkLabel* lbConexion_ = nullptr;
    LinkLabel* lbEmpresa_ = nullptr;
    LinkLabel* lbEstatus_ = nullptr;
    QLineEdit* vServidor_ = nullptr;
    QSpinBox* vPuerto_ = nullptr;
    QSpinBox* vSegundos_ = nullptr;
    QLineEdit* vPassSucursal_ = nullptr;
    QLineEdit* vPassReplicacion_ = nullptr;  // EXP_SYNC_PASSWORD
    QCheckBox* chExistencias_ = nullptr;
    QSpinBox* vExistencias_ = nullptr;
    QSpinBox* vmPV_ = nullptr;
    QSpinBox* vmCompras_ = nullptr;
    QSpinBox* vmCxP_ = nullptr;
    QSpinBox* vmInventarios_ = nullptr;
    QSpinBox* vmVentas_ = nullptr;
    QSpinBox* vmCxC_ = nullptr;
    QSpinBox* vmExistencias_ = nullptr;
    QSpinBox* vmCat_ = nullptr;
    QSpinBox* vDiasRep_ = nullptr;
    QSpinBox* vDiasLogs_ = nullptr;
    QCheckBox* vCerrarVorlat_ = nullptr;

    QCheckBox* chTodosAlmacenes_ = nullptr;
    QTreeWidget* rTree_ = nullptr;
    QTableView* grid_ = nullptr;
    ModeloTrSync* modelo_ = nullptr;
    FiltroTrSync* filtro_ = nullptr;
    QLineEdit* vBusca_ = nullptr;

    QComboBox* vSucursales_ = nullptr;
    QLineEdit* vSerieGen_ = nullptr;
    QTabWidget* tabsSeries_ = nullptr;
    QTableWidget* grids_[kModulos] = {};
    QCheckBox* chSeries_[kModulos] = {};
    QLineEdit* vFolioInvFis_ = nullptr;
};

}  // namespace vorlat::gui
