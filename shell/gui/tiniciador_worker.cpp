#include "shell/gui/tiniciador_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "session/worker/worker.h"
#include "shell/gui/tcliente.h"
#include "shell/gui/tfmain.h"

namespace vorlat::gui {

// The worker's log: the main pane, written on the window's thread. The
// status calls have no visible effect on this program's panes.
class TIniciadorWorker::Panel final : public engine::IPanelLog {
  public:
    explicit Panel(TCliente& pane) : pane_(pane) {}
    void Log(const std::string& linea) override { pane_.LogDesdeHilo(linea); }
    void Mensaje(const std::string&, uint32_t) override {}

  private:
    TCliente& pane_;
};

TIniciadorWorker::TIniciadorWorker(TfMain& w)
    : w_(w), panel_(std::make_unique<Panel>(*w.fMainLog())) {}

TIniciadorWorker::~TIniciadorWorker() {
    // The window may outlive this object: it must not call into it again.
    w_.setIniciador(nullptr);
    if (TT) {
        TT->Termina();
        terminados_.push_back(std::move(TT));
    }
    if (sucursales_) {
        sucursales_->Termina();
        terminados_.push_back(std::move(sucursales_));
    }
    for (auto& t : terminados_) t->Termina();
    QElapsedTimer reloj;
    reloj.start();
    for (;;) {
        recoge();
        if (terminados_.empty() || reloj.elapsed() > 60000) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Past the limit the destructors wait for the threads themselves.
}

void TIniciadorWorker::recoge() {
    terminados_.remove_if(
        [](const std::unique_ptr<worker::TClienteWorker>& t) { return t->terminado(); });
}

void TIniciadorWorker::inicia(const std::string& host, int puerto) {
    if (TT) terminados_.push_back(std::move(TT));
    recoge();
    worker::OpcionesWorker op;
    op.ip = host;
    op.puerto = std::to_string(puerto);
    op.TipoConn = 'N';
    op.tLog = panel_.get();
    op.carpeta = w_.carpeta();
    TfMain* w = &w_;
    op.pfin = [w](std::unique_ptr<memtable::MemTable>, const std::string& msg) {
        w->FinSesionDesdeHilo(msg);
    };
    TT = std::make_unique<worker::TClienteWorker>(std::move(op));
}

void TIniciadorWorker::solicita(const std::string& host, int puerto, Fin fin) {
    if (sucursales_) terminados_.push_back(std::move(sucursales_));
    recoge();
    worker::OpcionesWorker op;
    op.ip = host;
    op.puerto = std::to_string(puerto);
    op.TipoConn = 'S';
    op.tLog = panel_.get();
    op.carpeta = w_.carpeta();
    op.pfin = std::move(fin);
    sucursales_ = std::make_unique<worker::TClienteWorker>(std::move(op));
}

void TIniciadorWorker::termina() {
    if (TT) TT->Termina();
}

}  // namespace vorlat::gui
