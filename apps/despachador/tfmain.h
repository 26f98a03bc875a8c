#pragma once

// The send tool's window "Enviar datos - 4.5.1.39": the connection at the
// top and six pages (point of sale, sales, purchases, the two series
// changes, stock equalization). Every action connects first with the
// password typed; the work itself is sendtool's.

#include <QMainWindow>
#include <memory>
#include <vector>

#include "apps/despachador/avisos.h"
#include "sendtool/conexion.h"
#include "sendtool/listados.h"
#include "sendtool/series.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vorlat::despachador {

class TfDatos;

class TfMain : public QMainWindow {
    Q_OBJECT
  public:
    TfMain(sendtool::Inicio inicio, IAvisos& avisos, QWidget* parent = nullptr);
    ~TfMain() override;

    // Top part.
    QLineEdit* vUsuario = nullptr;
    QLineEdit* vPass = nullptr;
    QLabel* lbConexion = nullptr;
    QLabel* lbEmpresa = nullptr;
    QPushButton* bConectar = nullptr;
    QCheckBox* ch_X = nullptr;
    QTabWidget* paginas = nullptr;
    // "PVenta".
    QDateEdit *vFecha1 = nullptr, *vFecha2 = nullptr;
    QComboBox* vAlm = nullptr;
    std::vector<QCheckBox*> cPV;  // kCasillasPV order
    QCheckBox* cMovCaja = nullptr;
    QPushButton *bEnviarPV = nullptr, *bNoEnviarPV = nullptr;
    QMenu* menuNoEnviarPV = nullptr;
    // "Ventas".
    QDateEdit *vVentas1 = nullptr, *vVentas2 = nullptr;
    std::vector<QCheckBox*> cVE;
    QPushButton *bEnviarVE = nullptr, *bNoEnviarVE = nullptr;
    // "Compras".
    QDateEdit *cFecha1 = nullptr, *cFecha2 = nullptr;
    std::vector<QCheckBox*> cCM;
    QPushButton *bEnviarCM = nullptr, *bNoEnviarCM = nullptr;
    // "Series PV".
    QLineEdit *vSerieAnt = nullptr, *vSerieNew = nullptr;
    QComboBox* cTipoPV = nullptr;
    QPushButton *bVerificaSeriePV = nullptr, *bCambiaSerie = nullptr;
    // "Series IN".
    QPushButton* bConectarInv = nullptr;
    QComboBox* vConIN = nullptr;
    QLineEdit *vSerieAntIN = nullptr, *vSerieNuevaIN = nullptr;
    QPushButton *bVerificaInv = nullptr, *bCambiaIN = nullptr;
    // "Existencias".
    QLabel* lbAlmacen = nullptr;
    QPushButton* btnCalcular = nullptr;
    QPlainTextEdit* vLog = nullptr;

    bool SerieVerificada() const { return verifPV_.vigente(); }
    bool SerieVerificadaIN() const { return verifIN_.vigente(); }
    const sendtool::Inicio& inicio() const { return inicio_; }
    // The grid last opened (tests answer it while it is shown).
    TfDatos* ultimoGrid() const { return ultimoGrid_; }

    // Actions, as the buttons and menu entries run them.
    bool Conectar();
    void EnviarPV();
    void NoEnviarDocsPV();
    void NoEnviarCaja();
    void EnviarVentas();
    void NoEnviarVentas();
    void EnviarCompras();
    void NoEnviarCompras();
    void VerificaSeriePV();
    void CambiaSeriePV();
    void ConectarInv();
    void VerificaSerieIN();
    void CambiaSerieIN();
    void GenerarDocumentos();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    QWidget* paginaPV();
    QWidget* paginaVentas();
    QWidget* paginaCompras();
    QWidget* paginaSeriesPV();
    QWidget* paginaSeriesIN();
    QWidget* paginaExistencias();
    // Connects with the password typed; false (after saying why) when not.
    bool conecta();
    void error(const std::exception& e);
    void informa(const QString& titulo, const std::string& texto, Icono icono = Icono::Informacion);
    void abreGrid(const QString& caption, bool enviar, const sendtool::Consulta& consulta);
    sendtool::Documentos documentosPV() const;
    sendtool::Documentos documentosIN() const;
    // The inventory concepts into their list (enabled once it has some).
    void llenaConceptos();
    void muestraAlmacen();
    // A concept chosen, else a box saying what is missing.
    bool hayConcepto();
    void verifica(const sendtool::Documentos& d, QLineEdit* ant, QLineEdit* nueva,
                  sendtool::TVerificacion& v, QPushButton* boton);
    void cambia(const sendtool::Documentos& d, QLineEdit* ant, QLineEdit* nueva,
                sendtool::TVerificacion& v);

    sendtool::Inicio inicio_;
    IAvisos& avisos_;
    std::unique_ptr<sendtool::TConexion> con_;
    sendtool::TVerificacion verifPV_, verifIN_;
    TfDatos* ultimoGrid_ = nullptr;
    bool avisado_ = false;
};

}  // namespace vorlat::despachador
