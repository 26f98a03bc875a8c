#pragma once

// The wire protocol object of one session: text lines, parameter blocks,
// data blocks with confirmations, the small commands, long local queries with
// keep-alive, record sets in both directions and the registry of received
// tables. Used from one thread (the session worker, or a server session).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/memtable/memtable.h"
#include "platform/net/socket.h"
#include "session/consulta.h"
#include "session/parametros.h"
#include "session/recordset.h"

namespace vorlat::session {

// Where the transport's log lines go: the session's log pane (marshalled to
// the window thread and waited for), a headless console, or a server log.
class ILogSink {
  public:
    virtual ~ILogSink() = default;
    virtual void Log(const std::string& linea) = 0;
};

// A received record set could not be read.
class ExpTransportException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A named received table of a multi-table document.
class TRTabla : public memtable::MemTable {
  public:
    explicit TRTabla(const std::string& nombre) : MemTable(nombre), Nombre_(nombre) {}
    const std::string& Nombre() const { return Nombre_; }
    void setNombre(const std::string& nombre) {
        Nombre_ = nombre;
        setName(nombre);
    }
    int Sesion = 0;  // 0: current level; else the saved level it belongs to
    // Came in the last named list received (an empty set leaves the table
    // closed, so only this tells it from a set that never came).
    bool Recibida = false;

  private:
    std::string Nombre_;
};

// Process-wide pending-rows flag: whether the last received record set
// ended with a ZZ block (the server stopped at its row limit).
bool hayRegistrosPendientes();
void setRegistrosPendientes(bool pendientes);

// What one call that received a record set found.
struct Recepcion {
    bool vacio = false;  // came as "<FF>": no rows, the table was not opened
    bool zz = false;     // the last block was tagged ZZ: the sender has more rows
    int bloques = 0;     // data blocks read
};

struct OpcionesRecepcion {
    // Added to every confirmation sent for a CC block (a test double's
    // fault injection; 0 in use).
    int32_t desvioConfirmacion = 0;
    // The line already read in place of the first one (a length or "<FF>").
    const std::string* primeraLinea = nullptr;
};

// Size caps for what a peer announces, so a hostile length cannot drive an
// allocation.
inline constexpr std::size_t kMaxParametros = 16u * 1024 * 1024;    // payload bytes
inline constexpr std::size_t kMaxBloque = 64u * 1024 * 1024;        // compressed bytes
inline constexpr std::size_t kMaxTextoBloque = 256u * 1024 * 1024;  // inflated bytes

class TTransport {
  public:
    static constexpr int kTimeoutLectura = 120000;

    explicit TTransport(net::Socket& socket, const Clock& clock = systemClock());
    // Frees the registered tables and waits for a query task still running.
    ~TTransport();
    TTransport(const TTransport&) = delete;
    TTransport& operator=(const TTransport&) = delete;

    // --- Properties ---
    int ttCount = 0;
    std::vector<std::string> fParam;  // scratch list of the helper senders
    int Sucursal = -1;
    bool ConfirmarTCP = false;
    std::string Tabla;

    void setLog(ILogSink* log) { fThisLog = log; }
    bool conectado() const { return fConectado; }
    // Clears the connected flag (the worker, on socket close or stop).
    void desconecta() { fConectado = false; }
    net::Socket& socket() { return fSocket; }
    // Read time-out of every read (120,000 ms).
    void setTimeoutLectura(int ms) { timeoutLectura_ = ms; }
    // Folder of "esql.sql"; by default the program's folder.
    void setCarpeta(std::filesystem::path carpeta) { carpeta_ = std::move(carpeta); }
    // Tests replace the real wait of OpenQuery (on the task's event) with
    // one that advances their clock; the transport checks the task's flag
    // after each call.
    void setDormir(std::function<void(std::chrono::milliseconds)> dormir) {
        dormir_ = std::move(dormir);
    }

    // --- Framing ---
    void enviaStr(const std::string& Str, std::vector<std::string>* Params = nullptr);
    std::string leeString();
    // The parameter lines joined with CR LF (each ended by one).
    std::string leeParams();
    std::string leeMsg();
    int32_t LeeInt();
    // Sends UTF-8 text as a data block; empties datos.
    void enviaData(std::string& datos, const std::string& strCC, bool Confirmar);
    // The same for block text already in the wire code page.
    void enviaBloque(std::string& ansi, const std::string& strCC, bool Confirmar);

    // --- Commands ---
    void enviaError(const std::string& Msg);
    void enviaMax(int32_t iSucursal, int32_t TablaID, int32_t maxID, int32_t recCount = 0);
    void enviaMaxTrasp(int32_t iSucursal, int32_t TablaID, const std::string& Folio, int32_t maxID,
                       int32_t recCount);
    void enviaSolicitud(const std::string& ID, const std::string& tabla, const std::string& datos,
                        const std::string& tipo = {});
    bool checkError();

    // --- Queries ---
    void OpenQuery(IConsulta& Q, bool conTimeOut);
    void DebugQuery(IConsulta& Q, const std::string& eMsg);
    void Log(const std::string& S);

    // --- Record sets ---
    bool enviaQuery(IConsulta* dataSet, int col_inicio = 0, int limite = 0,
                    const std::vector<std::string>* tipos = nullptr, bool esCatalogo = false);
    // A whole in-memory record set (the server side and tests): "<FF>" when
    // it has no rows; the last block tagged ZZ when masRegistros.
    void enviaRecordSet(const RecordSet& rs, bool masRegistros = false);
    // Waits for query tasks that outlived OpenQuery (time-out or lost
    // connection). Their queries must stay alive until then: the owner calls
    // this before freeing the queries; the destructor calls it too.
    void esperaTareas();

    // Receives one record set into an in-memory table and sets the
    // process-wide pending-rows flag from its last block; the result says
    // the same for this call alone.
    Recepcion recibeDataSet(memtable::MemTable& dataSet, bool clearFields = false,
                            bool addID = false, std::vector<memtable::Bookmark>* bm = nullptr);
    // Receives one record set as the peer sent it (the server side): every
    // value as its text, binary objects as bytes. "PING" lines before it are
    // skipped. Leaves the pending-rows flag alone. Throws
    // ExpTransportException with the reason when the set cannot be read; the
    // transport is then disconnected.
    Recepcion recibeRegistros(RecordSet& rs, const OpcionesRecepcion& op = {});

    // --- Received-table registry ---
    TRTabla& RCreaTabla(const std::string& Nombre);
    void RTablasRecibe();
    void RTablasRecibeDinamico();
    int RTablasGuardaSesion();
    void RTablasRestaura(int Sesion);
    void RTablasClear(bool Todas);
    void RTablasDynClear();
    const std::vector<std::unique_ptr<TRTabla>>& RTablas() const { return RTablas_; }
    const std::vector<std::unique_ptr<memtable::MemTable>>& RTablasDyn() const {
        return RTablasDyn_;
    }

  private:
    struct Bloque {
        std::string_view texto;  // inflated, wire code page (the inflater's buffer)
        std::string tag;
        std::size_t largo = 0;  // compressed length
    };
    struct Tarea;
    struct Inflador;

    void enviaLinea(const std::string& utf8);
    void enviaParametros(const std::vector<std::string>& params);
    // Reads the rest of a data block whose length line is given.
    Bloque leeBloque(const std::string& lineaLargo);
    // The one reader of record sets behind recibeDataSet and
    // recibeRegistros. `encabezado` gets the header and fills the read type
    // of each column (false: nothing more is read); `valores` gets each
    // block's text from `pos` on; `alCambiarZZ` each block's ZZ state.
    struct Lector {
        std::function<bool(const std::vector<Columna>&, std::vector<int>&)> encabezado;
        std::function<void(std::string_view, std::size_t, const std::vector<int>&)> valores;
        std::function<void(bool)> alCambiarZZ;
        bool avisaPing = false;
    };
    Recepcion recibe(const Lector& lector, const OpcionesRecepcion& op, int& paso);

    net::Socket& fSocket;
    const Clock& clock_;
    ILogSink* fThisLog = nullptr;
    std::atomic<bool> fConectado = true;
    int timeoutLectura_ = kTimeoutLectura;
    std::filesystem::path carpeta_;  // empty: the program's folder
    std::function<void(std::chrono::milliseconds)> dormir_;
    std::vector<std::unique_ptr<TRTabla>> RTablas_;
    std::vector<std::unique_ptr<memtable::MemTable>> RTablasDyn_;
    std::vector<std::thread> tareas_;     // query tasks that outlived their wait
    std::unique_ptr<Inflador> inflador_;  // reused for every received block
    const IConsulta* ocupada_ = nullptr;  // a query such a task may still run
};

}  // namespace vorlat::session
