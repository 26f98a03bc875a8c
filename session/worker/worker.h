#pragma once

// The session worker: one thread that runs one session with the central
// server. It owns its data module (its own company connection), the TCP
// socket, the transport and the engine; connects the company database as
// the replication account, connects to the server, performs the handshake,
// identifies the branch, obeys the server's commands until FIN and reports
// the end through its callback, exactly once (twice for branch-list "S"
// sessions: first with the branch table).
//
//   TClienteWorker w({host, port, 'N', fin, &pane});   // starts at once
//   ...                                                  // fin() is called
//   w.Termina();                                         // optional stop
//   // the destructor waits for the thread

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/datacliente.h"
#include "engine/texpsql.h"
#include "platform/net/socket.h"
#include "session/transport.h"
#include "shell/settings/credenciales.h"

namespace vorlat::worker {

// End callback: a table (the branch list of an "S" session; the callback
// takes it) or none, and the final message ("-Continua-" when the server
// has more rows).
using TPFIN = std::function<void(std::unique_ptr<memtable::MemTable> DS, const std::string& Msg)>;

inline constexpr const char* kVersionMinimaServidor = "4.6.1.60";
inline constexpr const char* kMsgContinua = "-Continua-";

struct OpcionesWorker {
    std::string ip;
    std::string puerto;
    char TipoConn = 'N';  // 'N' normal session, 'S' branch list
    TPFIN pfin;
    engine::IPanelLog* tLog = nullptr;
    // The company database and replication account; when not given, the
    // installation's (ini, Microsip's connection list, credentials file).
    std::optional<engine::DatosConexion> conexion;
    // The branch's password for the server; when not given, VORLAT_PASSWORD
    // of the credentials file.
    std::optional<settings::Secreto> passwordSucursal;
    // Folder of "esql.sql"; empty: the program's folder.
    std::filesystem::path carpeta;
    // Time-outs (tests shorten them).
    int esperaComandoMs = 90000;
    int conexionMs = 180000;
};

class TClienteWorker {
  public:
    explicit TClienteWorker(OpcionesWorker op);
    // Waits for the session's thread.
    ~TClienteWorker();
    TClienteWorker(const TClienteWorker&) = delete;
    TClienteWorker& operator=(const TClienteWorker&) = delete;

    // Any thread: stops the session within seconds. Closes the socket and
    // cancels the statement running on the company connection; what was
    // not committed is rolled back and nothing more is confirmed.
    void Termina();
    bool terminado() const { return !hilo_.joinable() || terminadoHilo_; }
    void espera();

    // State a test may read once the end callback has run.
    int iSucursal() const { return iSucursal_; }
    int isucursalMsp() const { return isucursalMsp_; }
    // The session ended through the protocol (FIN either way, or the
    // server's row limit), not by a failure or an early stop.
    bool finNormal() const { return finNormal_; }
    // Rows (of a catalog table) or documents (of a family) that a failure
    // left unconfirmed in this session, per module ("Pendientes por error:
    // <module> N" at the session's end). Read once the thread has ended.
    const std::vector<std::pair<std::string, int>>& pendientesPorError() const {
        return pendientes_;
    }

  private:
    void Execute();
    bool Autentica();
    bool IdentificaSucursal();
    void SincronizaSucursales();
    void SocketStatus(net::SocketStatus reason, int code);
    bool VerificaSocket(int ignorar);
    void Desconecta();
    void Log(const std::string& S);
    void CteMsg(const std::string& S, uint32_t color);
    void IniciaTransaccion();
    void Commit();
    void Rollback();
    bool terminaPedido() const { return terminar_; }
    // Sends the closing FIN when the server is still there to read it;
    // false (and the lost connection logged) when it had already gone.
    bool enviaFin();

    // Command loop (despachador.cpp).
    void CicloComandos();
    std::string EsperaComando();
    void ProcesaComando(const std::string& cmd);
    void leePrm();
    void Estatus();
    void LeeParametros();
    void GuardaMax();
    void EnviaTabla();
    void EnviaListaTablas();
    bool RecibeDatos();
    void ErrorServidor(const std::string& msg);
    void enviaConsulta(engine::TQuery& q, bool completa, const std::vector<std::string>& tipos,
                       int limite);

    OpcionesWorker op_;
    int iSucursal_ = 0;
    int isucursalMsp_ = -1;
    std::vector<std::string> Prm;
    std::unique_ptr<engine::TdataCliente> dm;
    std::unique_ptr<net::Socket> fSocket;
    std::unique_ptr<session::TTransport> eTsp;
    std::unique_ptr<engine::TexpSQL> eSQL;
    engine::TQuery* Query = nullptr;
    std::atomic<bool> Conectado = false;
    std::string MsgFin;
    bool ContinuaSucursales = true;
    std::atomic<bool> terminar_ = false;
    std::atomic<bool> detenida_ = false;  // stopped through Termina()
    std::vector<std::pair<std::string, int>> pendientes_;
    std::atomic<bool> terminadoHilo_ = false;
    std::atomic<bool> finNormal_ = false;
    bool finLlamado_ = false;
    // The session's row in EXP_SYNC_ERRORES (0: none), whether the server
    // accepted the branch's handshake, and the error that ended it.
    int64_t sesionEstado_ = 0;
    bool aceptada_ = false;
    std::string errorGeneral_;
    void CierraEstado();
    void VerificaBD();
    std::thread hilo_;
};

}  // namespace vorlat::worker
