#pragma once

// The replication engine of one session: its access to the company
// database (connection, query factory, transactions and save points,
// existence checks, id generation), logging and error reporting, the
// settings tree, the company preferences and the branch context. One
// object per session, used only on its worker's thread.
//
// Split by responsibility:
//   conexion.cpp    Conectar, creaQuery, transactions and save points
//   catalogo.cpp    ExisteTabla, ExisteCampo, ids, marks, field types,
//                   the list of tables with pending changes
//   contexto.cpp    Registro, company preferences, branches and warehouses
//   bitacora.cpp    Log, CteMsg, ErrorLog, DebugQuery
// Later work adds the metadata, outgoing queries, generic save and the
// document families in files of their own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/datacliente.h"
#include "platform/fb/statement.h"
#include "platform/memtable/memtable.h"
#include "platform/net/socket.h"
#include "session/transport.h"
#include "shell/settings/credenciales.h"

namespace vorlat::engine {

// Colours of the pane's status line (RGB); kColorTextoVentana stands for
// the system's window-text colour.
inline constexpr uint32_t kColorTextoVentana = 0xFF000000u;
inline constexpr uint32_t kColorRojo = 0x0000FFu;

// Where a session's log lines and status go: the log pane (marshalled to
// the window thread and waited for) or a headless console.
class IPanelLog : public session::ILogSink {
  public:
    // Status line of the pane.
    virtual void Mensaje(const std::string& texto, uint32_t color) = 0;
};

// The settings the server sends with ESTATUS ("name:value" lines), kept as
// they came; each family reads the ones it knows (OmiteSaldoEx_CxC,
// ReemplazaFolios, ...). A value "S" means yes.
class OpcionesServidor {
  public:
    void pon(const std::string& nombre, const std::string& valor) { valores_[nombre] = valor; }
    void quita(const std::string& nombre) { valores_.erase(nombre); }
    // The option came with "S".
    bool activa(const std::string& nombre) const {
        const auto it = valores_.find(nombre);
        return it != valores_.end() && it->second == "S";
    }
    // The option came with anything but "S".
    bool desactivada(const std::string& nombre) const {
        const auto it = valores_.find(nombre);
        return it != valores_.end() && it->second != "S";
    }

  private:
    std::map<std::string, std::string> valores_;
};

// What Conectar opens: the company database and the replication account.
struct DatosConexion {
    std::string baseDatos;  // "host/port:path"
    std::string usuario = "EXP_SYNC_USER";
    settings::Secreto password;
};

// The company database the installation names (ini "conexion" and
// "db_empresa" through Microsip's connection list) with the replication
// account's password from the credentials file. Throws std::runtime_error
// with a message for the user when something is missing.
DatosConexion empresaConfigurada();

// An engine-owned query: a name, a transaction and SQL text set later (a
// statement is prepared for each new text).
class TQuery {
  public:
    TQuery(std::string nombre, fb::Transaction& tr, fb::ErrorHook hook);
    const std::string& nombre() const { return nombre_; }
    // New SQL text; parameters and results start over.
    void SQL(std::string texto);
    const std::string& textoSQL() const { return texto_; }
    // The statement of the current text; throws when no text was set.
    fb::Statement& q();
    bool tieneSQL() const { return q_ != nullptr; }
    fb::Transaction& transaccion() const { return *tr_; }

  private:
    std::string nombre_;
    fb::Transaction* tr_;
    fb::ErrorHook hook_;
    std::string texto_;
    std::unique_ptr<fb::Statement> q_;
};

// Per-session state that a library built on the engine attaches to it
// (the replication metadata, the generic save); destroyed with the engine.
class ExtensionMotor {
  public:
    virtual ~ExtensionMotor() = default;
};

// The message of an error as the families read it: Firebird 3 words a row
// held by another transaction as an update conflict ("deadlock"), while the
// families recognise a lock by "Lock conflict"; such an error gets those
// words in front.
std::string mensajeDeError(const std::exception& e);

class TexpSQL {
  public:
    // The company connection and its transactions belong to `dm`; the
    // socket and transport to the worker. All must outlive the engine.
    TexpSQL(TdataCliente& dm, net::Socket* Scket, session::TTransport* eTsp);
    ~TexpSQL();
    TexpSQL(const TexpSQL&) = delete;
    TexpSQL& operator=(const TexpSQL&) = delete;

    // --- Identity and sinks ---
    void setLogPane(IPanelLog* pane) { fThisLog = pane; }
    IPanelLog* logPane() const { return fThisLog; }
    // Folder of "esql.sql" (default: the program's folder).
    void setCarpeta(std::filesystem::path c) { carpeta_ = std::move(c); }
    void setAlmacenes(const std::string& lista);
    const std::string& Almacenes() const { return FSetAlmacenes; }

    // --- Database access ---
    // Opens DB (company database, replication account when Info) and
    // returns false with the reason in Msg; never throws. With MismaDB and
    // a database already named, that name is kept.
    static bool Conectar(TdataCliente& DB, std::string& Msg, bool MismaDB, bool Info);
    static bool Conectar(TdataCliente& DB, std::string& Msg, bool MismaDB, bool Info,
                         const DatosConexion& datos);

    TQuery& creaQuery(bool view, const std::string& Nom);
    int consNQ() const { return consNQ_; }
    void TStart();
    void TCommit();
    void TRollback();
    void TSavePoint(const std::string& Nombre = {});
    void TRollBackSavePoint(const std::string& Nombre = {});
    void TReleaseSavePoint(const std::string& Nombre = {});

    bool ExisteTabla(const std::string& Nombre);
    // A table name that came from the server, as the replication catalogue
    // (EXP_SYNC_TABLAS) spells it: upper case, blanks trimmed; "" when the
    // catalogue does not list it. Only such names reach a query builder or a
    // save.
    std::string TablaReplicada(const std::string& Nombre);
    bool ExisteCampo(const std::string& Tabla, const std::string& Campo);
    int64_t GetNextID(const std::string& Tabla, int Suma);
    int64_t getDOCTO_ID();
    int64_t getCAT_ID();
    int64_t getMaxTabla(int iSuc, int iTabla);
    // Wire type codes of the table's columns in position order (Firebird
    // field-type numbers, scaled integers as 10), cached per table.
    std::vector<std::string> tiposCampos(const std::string& tabla);
    // Opens qDet16 with the tables that have changes pending for branch
    // iSuc (id, name, completa, 0), in group and table order.
    TQuery& ListaTablasReplica(int iSuc);

    // --- Logging and errors ---
    void Log(const std::string& S);
    void CteMsg(const std::string& S, uint32_t Color);
    // Logs S and sends it to the server as ERROR; in a session it is also
    // recorded as an error of the table in work (RegistraError).
    void ErrorLog(const std::string& S);
    // Records S as an error of the table in work for the status report
    // (EXP_SYNC_ERRORES, a transaction of its own), once per table and text
    // in a session. Nothing outside a session (see IniciaRegistroErrores).
    void RegistraError(const std::string& S);
    // As RegistraError, unless an error of the table in work was already
    // recorded in this session (a row's own message says more than the
    // exception that ended it).
    void RegistraErrorSiNoHay(const std::string& S);
    // The session's row in EXP_SYNC_ERRORES and its branch: errors are
    // recorded from now on.
    void IniciaRegistroErrores(int64_t sesion, int sucursal) {
        fSesionEstado = sesion;
        fSucursalEstado = sucursal;
    }
    int64_t SesionEstado() const { return fSesionEstado; }
    // The last error recorded in this session ("" none).
    const std::string& UltimoErrorRegistrado() const { return fUltimoError; }
    // The replicated table the session works on now (0: none).
    void TablaEnCurso(int tabla) { fTablaEnCurso = tabla; }
    int TablaEnCurso() const { return fTablaEnCurso; }
    void DebugQuery(const fb::Statement& Q, const std::string& eMsg);
    // Rows (of a catalog table) or documents (of a family) that a failure
    // left unconfirmed in this session, per module in order of the first
    // failure: the server offers them again, and an operator must learn
    // that they keep failing. The session ends with one line per module.
    void anotaPendientes(const std::string& modulo, int n);
    const std::vector<std::pair<std::string, int>>& pendientesPorError() const {
        return pendientes_;
    }
    std::string ParseLock(const std::string&) { return {}; }

    // --- Settings and company context ---
    void Registro(const std::string& usuario, const std::string& sistema,
                  const std::string& ventana, const std::string& dato, std::string& valor,
                  bool lectura);
    bool GetIntegracion_BA_CC();
    bool GetIntegracion_BA_CP();
    bool GetIntegracion_CM_IN();
    std::string MetodoCosteo();
    std::string SucursalesLocales(bool todosAlm);
    const std::set<std::string>& sucursalesLocales() const { return fSucursalesLocales; }
    void AlmacenesXsucursal();
    memtable::MemTable& mSuc() { return mSuc_; }
    int AlmacenPredeterminado();
    const std::string& NomAlm() const { return fNomAlm; }

    TdataCliente& dm() { return dm_; }
    // The attached per-session extension (null until one is attached).
    std::unique_ptr<ExtensionMotor>& extension() { return extension_; }
    // Further extensions by name (the document toolkit, the families),
    // built on the first one and destroyed before it.
    std::unique_ptr<ExtensionMotor>& extension(const std::string& nombre) {
        return extensiones_[nombre];
    }
    session::TTransport* transporte() { return eTsp; }

    // --- Session switches (public, as the families read them) ---
    std::atomic<bool> fConectado = true;
    int iSucursalMsp = -1;
    std::string FSucursalesStr;
    bool fUsarAlmacenes = false;
    bool FAjustesInvFis = false;
    // The server's settings of this session, read by the families.
    OpcionesServidor& opciones() { return opciones_; }
    bool fServerConcentra = false;
    bool doReqv2 = false;
    bool doTraspv2 = true;
    bool boolGenFolioCobrosInternos = false;
    bool boolSesionsolicita = false;
    int totalIns = 0;
    std::string fLocalMasterFF = "-";
    int CuentaRoll = 1;
    int fLocalDocID = -2;
    int iConcepto = 0;
    int iAlm = 0;

    // Named scratch queries.
    std::vector<TQuery*> qUpd;  // qUpd1..qUpd7 at [0..6]
    TQuery* qDel = nullptr;
    std::vector<TQuery*> qDet;  // qDet0..qDet17
    std::vector<TQuery*> qCat;  // qCat1..qCat6 at [0..5]
    TQuery* qReg = nullptr;
    TQuery* qRegUpd = nullptr;
    TQuery* qUpdate = nullptr;
    TQuery* qAplica = nullptr;

  private:
    bool preferencia(const char* nombre, bool& calculada, bool& valor);
    std::string textoPreferencia(const char* nombre);
    int RegistroNodo(const std::string& nombre, char tipo, bool lectura, int padre,
                     std::string& valor);

    TdataCliente& dm_;
    fb::Attachment& fbDB;
    net::Socket* fSocket;
    session::TTransport* eTsp;
    IPanelLog* fThisLog = nullptr;
    std::filesystem::path carpeta_;
    std::vector<std::unique_ptr<TQuery>> ListaQ;
    // Declared after ListaQ: destroyed first, while the queries it points
    // to still exist.
    std::unique_ptr<ExtensionMotor> extension_;
    std::map<std::string, std::unique_ptr<ExtensionMotor>> extensiones_;
    OpcionesServidor opciones_;
    int consNQ_ = 0;
    std::vector<std::pair<std::string, int>> pendientes_;

    std::string FSetAlmacenes;
    std::set<std::string> fSucursalesLocales;
    memtable::MemTable mSuc_{"mSuc"};
    memtable::MemTable mTipos{"mTipos"};
    int falmID = 0;
    std::string fNomAlm;

    bool FCalcIntegBACC = false, fIntegracion_BA_CC = false;
    bool FCalcIntegBACP = false, fIntegracion_BA_CP = false;
    bool FCalcIntegCMIN = false, fIntegracion_CM_IN = false;
    std::string fMetodoCosteo;

    int64_t fSesionEstado = 0;
    int fSucursalEstado = 0;
    int fTablaEnCurso = 0;
    std::set<std::pair<int, std::string>> fErroresRegistrados;
    std::set<int> fTablasConError;
    std::string fUltimoError;
};

}  // namespace vorlat::engine
