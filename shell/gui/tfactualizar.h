#pragma once

// "Actualizar Vorlat": compares the program's version with the latest
// published one, shows the release notes and, on "Actualizar", runs the
// update (update/actualizacion.h): signed manifest, staged downloads,
// marker and hand-over to `relevo`. Every transfer runs on a worker thread
// while this window's thread keeps serving events (the client's timers and
// sessions go on); "Cancelar" or a close stops it.

#include <QDialog>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "update/actualizacion.h"

class QLabel;
class QThread;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vorlat::gui {

// The window's boxes; tests answer them.
class IMensajesActualizar {
  public:
    virtual ~IMensajesActualizar() = default;
    // "Aviso del sistema", information icon.
    virtual void aviso(QWidget* padre, const std::string& texto) = 0;
    // No title, no icon.
    virtual void simple(QWidget* padre, const std::string& texto) = 0;
    // Yes/No with No as the default; true on Yes.
    virtual bool pregunta(QWidget* padre, const QString& texto, const QString& titulo) = 0;
};

struct TDependenciasActualizar {
    update::IHttp* http = nullptr;            // default: libcurl
    update::ILanzador* lanzador = nullptr;    // default: a detached process
    IMensajesActualizar* mensajes = nullptr;  // default: message boxes
    std::filesystem::path carpeta;            // default: the program's folder
    std::string url;                          // default: the ini's, else built in
    std::string version;                      // default: the program's own
    // Asked first when "Actualizar" is pressed; false stops. The
    // configuration window supplies it: the SYSDBA password through the
    // login dialog when it has the company database connected.
    std::function<bool(QWidget*)> pideAcceso;
    // relevo took over: the program must end now.
    std::function<void()> alEntregar;
};

class TfActualizar : public QDialog, private update::IVistaActualizacion {
    Q_OBJECT
  public:
    explicit TfActualizar(TDependenciasActualizar d = {}, QWidget* parent = nullptr);
    ~TfActualizar() override;

    QLabel* lbEstatus() const { return lbEstatus_; }
    QLabel* lbNombre() const { return lbNombre_; }
    QProgressBar* PB() const { return PB_; }
    QPlainTextEdit* vLog() const { return vLog_; }
    QPushButton* bDown() const { return bDown_; }
    QPushButton* bCancelar() const { return bCancelar_; }
    bool Actualizando() const { return Actualizando_; }
    bool Nueva() const { return Nueva_; }
    const std::string& V1() const { return V1_; }
    // The last run's result (Fallida before any run).
    update::ResultadoActualizacion resultado() const { return resultado_; }

    // The version check and the release notes (once per opening; the
    // first show calls it).
    void VerificaVersion();
    // "Actualizar".
    void bDownClick();
    // Escape and the close button: during a download, asks first.
    void reject() override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    // Runs `trabajo` on a worker thread and serves this thread's events
    // until it ends.
    void enSegundoPlano(const std::function<void()>& trabajo);
    void descargando(const std::string& nombre) override;
    void barra(std::int64_t maximo, std::int64_t posicion) override;
    bool sigue() override;
    void aviso(const std::string& texto) override;
    void avisoSimple(const std::string& texto) override;

    TDependenciasActualizar d_;
    std::unique_ptr<update::IHttp> httpPropio_;
    std::unique_ptr<update::ILanzador> lanzadorPropio_;
    std::unique_ptr<IMensajesActualizar> mensajesPropios_;
    std::unique_ptr<update::TActualizador> actualizador_;

    bool Actualizando_ = false;
    bool PrimeraVez_ = true;
    bool Nueva_ = false;
    std::atomic<bool> cancelado_{false};
    QThread* hilo_ = nullptr;  // the running worker
    std::string V1_;
    std::string V2_;
    update::ResultadoActualizacion resultado_ = update::ResultadoActualizacion::Fallida;

    QLabel* lbEstatus_;
    QLabel* lbNombre_;
    QProgressBar* PB_;
    QPlainTextEdit* vLog_;
    QPushButton* bDown_;
    QPushButton* bCancelar_;
};

}  // namespace vorlat::gui
