#pragma once

// The client's main window: tool bar, status band, the main log pane and the
// tray icon. Its timers and session rules are the TControlSesion it owns
// (shell/control); the window is that object's view.
//
//   TfMain w(servicios);          // splash, single-instance check
//   if (w.segundaCopia()) return 0;
//   w.setIniciador(&iniciador);   // how sessions start (see tiniciador_worker.h)
//   w.show();                     // the first activation starts the timers
//
// Sessions and background tasks report their end with
// FinSesionDesdeHilo/FinExistenciasDesdeHilo/FinPurgaDesdeHilo from any
// thread; their log lines go to fMainLog()->LogDesdeHilo.

#include <QMainWindow>
#include <QSystemTrayIcon>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/texpsql.h"
#include "platform/core/clock.h"
#include "platform/fb/attachment.h"
#include "shell/control/control_sesion.h"
#include "shell/control/instancia.h"

class QAction;
class QDialog;
class QPlainTextEdit;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace vorlat::setup {
class TCargaConfig;
}

namespace vorlat::gui {

class TCliente;

struct ServiciosMain {
    const Clock* clock = nullptr;             // systemClock() when null
    control::ICargaConfig* config = nullptr;  // TCargaConfig when null
    std::filesystem::path carpeta;            // program folder; os::programDir() when empty
    bool splash = true;                       // show the splash at creation
    bool instanciaUnica = true;               // take "VorlatCliente.ins"
    // Drive the control's timers with a real QTimer; tests with a fake clock
    // call control().procesa() themselves.
    bool temporizadorReal = true;
};

class TfMain : public QMainWindow, public control::IVista {
    Q_OBJECT
  public:
    explicit TfMain(ServiciosMain s = {}, QWidget* parent = nullptr);
    ~TfMain() override;

    // Another copy holds the single-instance file: the program must end.
    bool segundaCopia() const { return segundaCopia_; }
    void setIniciador(control::IIniciadorSesion* i) { iniciador_ = i; }
    void setTareas(control::ITareasLocales* t) { tareas_ = t; }
    // "&Configuración": shows the configuration window; true when the
    // configuration changed (it is then loaded again).
    void setConfigurador(std::function<bool()> f);
    // "&Estado de la replicación": the status report's text (read when the
    // action is chosen), shown in a window of its own.
    void setInformeEstado(std::function<std::string()> f);
    void MuestraEstado();
    // The process-wide configuration load (null when one was given).
    setup::TCargaConfig* cargaProceso();

    // Public operations.
    void IniciaCliente(const std::string& empresa) { control_->IniciaCliente(empresa); }
    void Log(const std::string& texto) override;
    void Msg(const QString& texto, const QColor& color);
    void CteMsg(int indice, const QString& texto, const QColor& color);
    // Connects a company-database connection; false with the reason in
    // proceso. info: as the replication account; mismaDB: the configured
    // database; dialogo: errors in a box instead of the log.
    bool Conectar(fb::Attachment& db, std::string& proceso, bool info, bool mismaDB, bool dialogo);
    bool ExisteTabla(const std::string& nombre);
    // A query on the process-wide company connection, with its read
    // transaction (soloLectura) or its update transaction; kept in ListaQ
    // and freed with the window. Throws when the configuration load was
    // given from outside (no process-wide connection here).
    engine::TQuery& creaQuery(bool soloLectura, const std::string& nombre);
    // The process-wide company connection (of the configuration load); null
    // when the load was given from outside.
    fb::Attachment* dbProceso();
    QString LeeVersion();
    void Fin();
    // "&Actualizar el sistema": the update window, modal.
    void AbreActualizar();
    // Asked before an update runs (the SYSDBA password when the
    // configuration window has the company database connected); unset
    // asks nothing.
    std::function<bool(QWidget*)> pideAccesoActualizar;
    int ErrorDB() const { return ErrorDB_; }
    bool Cerrar() const { return Cerrar_; }

    // From any thread.
    void FinSesionDesdeHilo(const std::string& mensaje);
    void FinExistenciasDesdeHilo();
    void FinPurgaDesdeHilo();

    TCliente* fMainLog() const { return fMainLog_; }
    control::TControlSesion& control() { return *control_; }
    QToolButton* bStart() const { return bStart_; }
    QToolButton* bStop() const { return bStop_; }
    QToolButton* bTools() const { return bTools_; }
    QToolButton* bAcerca() const { return bAcerca_; }
    QAction* aConfiguracion() const { return aConfig_; }
    QAction* aActualizar() const { return aActualizar_; }
    QAction* aEstado() const { return aEstado_; }
    QDialog* fEstado() const { return fEstado_; }
    QFrame* pAvisos() const { return pAvisos_; }
    QLabel* lbMsg() const { return lbMsg_; }
    QSystemTrayIcon* TrayIcon() const { return TrayIcon_; }
    QMenu* menuBandeja() const { return menuBandeja_; }
    const std::filesystem::path& carpeta() const { return carpeta_; }

    // control::IVista
    void botones(const control::Botones& b) override;
    void Msg(const std::string& texto, bool rojo) override;
    // On screen: shown and not minimized.
    bool visible() const override { return isVisible() && !isMinimized(); }
    void coloca(control::Colocacion c) override;
    void ocultaEnBandeja() override;
    void muestraVentana() override;
    void traeAlFrente() override;
    void minimizarOculta() override { minimizarOculta_ = true; }
    void desconectaBD() override;
    void muestraBandeja() override;
    void cursorNormal() override;

  signals:
    // Closing was accepted: the program ends.
    void cerrada();

  protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    class Iniciador;
    class Tareas;
    void creaVentana();
    void creaBandeja();
    void rearma();
    void primeraActivacion();

    std::filesystem::path carpeta_;
    std::unique_ptr<setup::TCargaConfig> cargaPropia_;
    std::function<bool()> configurador_;
    bool enConfiguracion_ = false;
    std::unique_ptr<Iniciador> iniciadorPropio_;
    std::unique_ptr<Tareas> tareasPropias_;
    std::unique_ptr<control::TControlSesion> control_;
    control::IIniciadorSesion* iniciador_ = nullptr;
    control::ITareasLocales* tareas_ = nullptr;
    control::TInstanciaUnica instancia_;
    const Clock* clock_;

    bool esFin_ = false;
    bool Cerrar_ = false;
    bool PrimeraVez_ = true;
    bool PrimeraTray_ = true;
    bool Escribiendo_ = false;
    bool minimizarOculta_ = false;
    bool segundaCopia_ = false;
    int ErrorDB_ = 0;
    QString fversion_;
    control::Botones botones_;

    TCliente* fMainLog_ = nullptr;
    QToolButton* bStart_ = nullptr;
    QToolButton* bStop_ = nullptr;
    QToolButton* bTools_ = nullptr;
    QToolButton* bAcerca_ = nullptr;
    QAction* aConfig_ = nullptr;
    QAction* aActualizar_ = nullptr;
    QAction* aEstado_ = nullptr;
    QDialog* fEstado_ = nullptr;
    QPlainTextEdit* vEstado_ = nullptr;
    std::function<std::string()> informeEstado_;
    QFrame* pAvisos_ = nullptr;
    QLabel* lbMsg_ = nullptr;
    QSystemTrayIcon* TrayIcon_ = nullptr;
    QMenu* menuBandeja_ = nullptr;
    QTimer* tReloj_ = nullptr;
    std::vector<std::unique_ptr<engine::TQuery>> ListaQ;
};

// Title of the balloon and of the exit question.
inline constexpr const char* kTituloProducto = "Vorlat Cliente";

}  // namespace vorlat::gui
