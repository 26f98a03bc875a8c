/*
 * Shows log lines in a text pane and hands each one to log::Log together with the daily file.
 * Calls from other threads are passed to the pane's thread first, and lineas_ counts the lines
 * added since the last limpia().
 */
#include "shell/gui/tcliente.h"

#include <QFont>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include "shell/gui/tvorlat_syn.h"

namespace vorlat::gui {

TCliente::TCliente(QWidget* parent, const Clock& clock, std::filesystem::path carpetaPrograma)
    : QPlainTextEdit(parent), archivo_(clock, std::move(carpetaPrograma)) {
    setReadOnly(true);
    // Otherwise the undo history would grow with every line logged.
    setUndoRedoEnabled(false);
    fHL = new TVorlatSyn(document());
}

TCliente::~TCliente() = default;

QString TCliente::NombreLog(const QString& Prefijo) {
    return QString::fromStdString(archivo_.NombreLog(Prefijo.toStdString()));
}

QDate TCliente::FechaLocal() const {
    int a = 0, m = 0, d = 0;
    archivo_.fechaLocal().toYmd(a, m, d);
    return QDate(a, m, d);
}

void TCliente::Log(const QString& Texto) {
    Log(Texto.toStdString());
}

void TCliente::Log(const std::string& Texto) {
    log::Log(*this, &archivo_, Texto);
}

void TCliente::LogDesdeHilo(const std::string& Texto) {
    // A blocking queued call to the thread's own queue would deadlock, so this case writes
    // directly.
    if (QThread::currentThread() == thread()) {
        Log(Texto);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, &Texto] { Log(Texto); }, Qt::BlockingQueuedConnection);
}

void TCliente::setEstado(TCteEstado e) {
    FEstado = e;
    if (!FDatos) return;
    // Indexed by TCteEstado, so the order must match the enum: ceError is 4 and gives 'E'.
    static const char kLetras[] = {'W', 'C', 'S', 'R', 'E', 'V', 'M'};
    const char letra = kLetras[static_cast<int>(e)];
    // Waiting does not overwrite a recorded 'V' or 'E', though FEstado has already changed.
    if (e == TCteEstado::ceEsperando && (FDatos->Estatus == 'V' || FDatos->Estatus == 'E')) return;
    FDatos->Estatus = letra;
    FDatos->fActualizado = QDateTime::currentDateTime();
}

void TCliente::limpia() {
    clear();
    // Reset with the text, so the next line fills the empty block again.
    lineas_ = 0;
}

void TCliente::agrega(const std::vector<std::string>& lineas) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.beginEditBlock();
    for (const std::string& s : lineas) {
        // The first line of an empty pane fills the document's empty block.
        if (lineas_ > 0) c.insertBlock();
        c.insertText(QString::fromStdString(s));
        ++lineas_;
    }
    c.endEditBlock();
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

}  // namespace vorlat::gui
