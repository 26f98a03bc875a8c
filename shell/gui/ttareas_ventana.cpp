/*
 * Connects the local tasks to the window for this object's lifetime: log lines and end reports go
 * out through callbacks, and the destructor keeps the event loop running until the tasks end or
 * two minutes pass.
 */
#include "shell/gui/ttareas_ventana.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "shell/gui/tcliente.h"
#include "shell/gui/tfmain.h"

namespace vorlat::gui {

TTareasVentana::TTareasVentana(TfMain& w) : w_(w) {
    control::OpcionesTareas op;
    TfMain* v = &w;
    op.log = [v, this](const std::string& linea) {
        if (!cerrando_) v->fMainLog()->LogDesdeHilo(linea);
    };
    op.finExistencias = [v] { v->FinExistenciasDesdeHilo(); };
    op.finPurga = [v] { v->FinPurgaDesdeHilo(); };
    op.carpetaLogs = w.carpeta() / "logs";
    tareas_ = std::make_unique<control::TTareasLocales>(std::move(op));
    w.setTareas(tareas_.get());
}

TTareasVentana::~TTareasVentana() {
    // Detached before any event is processed, so the window no longer holds this pointer while the
    // loop below dispatches its events.
    w_.setTareas(nullptr);
    QElapsedTimer reloj;
    reloj.start();
    while (tareas_->enCurso() && reloj.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Past the limit a task's lines are dropped so that it can end.
    cerrando_ = true;
    // A line queued before the flag was set still blocks its task; this round delivers it before
    // the tasks are destroyed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    tareas_.reset();
}

}  // namespace vorlat::gui
