#pragma once

// The log pane: a read-only text view of the log with its highlighter and
// its daily log file (shell/log). Log() belongs to the pane's thread;
// LogDesdeHilo() may be called from any thread and waits until the line
// is written (a blocking queued call), so a worker's lines keep their order
// and are on screen before it goes on.

#include <QColor>
#include <QDateTime>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "shell/log/log.h"

namespace vorlat::gui {

class TVorlatSyn;

enum class TCteEstado {
    ceEsperando,
    ceConectado,
    ceEnviando,
    ceRecibiendo,
    ceError,
    ceVersion,
    ceServidor
};

class TCliente;

// The status record a pane may carry; none is attached in this program.
struct TDatos {
    int ID = 0;
    char Estatus = ' ';
    QString Nombre;
    int ImgIdx = 0;
    QString Ultima;
    TCliente* Cliente = nullptr;
    QDateTime fActualizado;
    uint32_t Dummy = 0;
    QString Mensaje;
    QColor MsgColor;
};

class TCliente : public QPlainTextEdit, public log::ILineasLog {
    Q_OBJECT
  public:
    explicit TCliente(QWidget* parent = nullptr, const Clock& clock = systemClock(),
                      std::filesystem::path carpetaPrograma = {});
    ~TCliente() override;

    // Names the daily file ("logs/[prefijo-]YYYY_MM_DD.log") and turns file
    // logging on; returns the path.
    QString NombreLog(const QString& Prefijo);
    void Log(const QString& Texto);
    void Log(const std::string& Texto);
    void Log(const char* Texto) { Log(std::string(Texto)); }
    void LogDesdeHilo(const std::string& Texto);

    // Stored properties.
    bool Local = false;
    QString Version;
    QDateTime UltimaConn;
    int ID = 0;
    QString Error;
    QString IP;
    QString Almacenes;
    QString Nombre;
    int Idx = 0;
    void* Nodo = nullptr;

    QString NLog() const { return QString::fromStdString(archivo_.nombre()); }
    QDate FechaLocal() const;
    TVorlatSyn* highlighter() const { return fHL; }

    // Through the attached status record (none: empty and 0, writes ignored).
    void setDatos(TDatos* d) { FDatos = d; }
    QString Mensaje() const { return FDatos ? FDatos->Mensaje : QString(); }
    void setMensaje(const QString& m) {
        if (FDatos) FDatos->Mensaje = m;
    }
    QColor MsgColor() const { return FDatos ? FDatos->MsgColor : QColor(0, 0, 0); }
    void setMsgColor(const QColor& c) {
        if (FDatos) FDatos->MsgColor = c;
    }
    TCteEstado Estado() const { return FEstado; }
    void setEstado(TCteEstado e);

    // log::ILineasLog
    std::size_t cuentaLineas() const override { return lineas_; }
    void limpia() override;
    void agrega(const std::vector<std::string>& lineas) override;

  private:
    log::TArchivoLog archivo_;
    TVorlatSyn* fHL;  // owned by the pane (Qt parent)
    TDatos* FDatos = nullptr;
    TCteEstado FEstado = TCteEstado::ceEsperando;
    std::size_t lineas_ = 0;
};

}  // namespace vorlat::gui
