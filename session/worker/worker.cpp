// The session thread: database connection, server connection, handshake,
// branch identification and the end of the session.

#include "session/worker/worker.h"
#include "engine/estado_sync.h"
#include "engine/recorta.h"

#include <sys/utsname.h>

#include <cstdio>

#include "platform/core/clock.h"
#include "platform/fb/error.h"
#include "session/agreed.h"
#include "session/consulta_fb.h"
#include "session/recordset.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/credenciales.h"

namespace vorlat::worker {

namespace {

// Joins the fields of uname into the one line sent in the greeting. A failing call gives
// "Unknown", so the greeting keeps the same number of lines.
std::string versionSistema() {
    utsname u{};
    if (uname(&u) != 0) return "Unknown";
    return std::string(u.sysname) + " " + u.release + " (" + u.version + ") " + u.machine;
}

}  // namespace

TClienteWorker::TClienteWorker(OpcionesWorker op) : op_(std::move(op)) {
    dm = std::make_unique<engine::TdataCliente>();
    fSocket = std::make_unique<net::Socket>();
    fSocket->setStatusHook([this](net::SocketStatus r, int code) { SocketStatus(r, code); });
    eTsp = std::make_unique<session::TTransport>(*fSocket);
    eTsp->setLog(op_.tLog);
    if (!op_.carpeta.empty()) eTsp->setCarpeta(op_.carpeta);
    eSQL = std::make_unique<engine::TexpSQL>(*dm, fSocket.get(), eTsp.get());
    eSQL->setLogPane(op_.tLog);
    if (!op_.carpeta.empty()) eSQL->setCarpeta(op_.carpeta);
    // The flag belongs to the whole process: one left raised by an earlier session would end
    // CicloComandos after its first command.
    session::setRegistrosPendientes(false);
    ContinuaSucursales = true;
    // The thread starts last because Execute uses the database, socket, transport and engine
    // objects built above, which also hold references to one another.
    hilo_ = std::thread([this] {
        Execute();
        terminadoHilo_ = true;
    });
}

// Only waits, it does not ask for a stop: unless Termina was called first, destroying a running
// session blocks until the session ends by itself.
TClienteWorker::~TClienteWorker() {
    espera();
}

// After the first join the thread is no longer joinable, so further calls return at once. It must
// not run on the session thread, for example from the pfin callback, because a thread cannot join
// itself.
void TClienteWorker::espera() {
    if (hilo_.joinable()) hilo_.join();
}

// Only asks for the stop and returns; espera does the waiting. The flags go up before the socket
// is interrupted, so a close reported because of it is logged as a stopped session and not as a
// socket error.
void TClienteWorker::Termina() {
    // detenida_ means a stop was requested from outside. terminar_ alone is also raised by a
    // refused greeting, which must not produce the message about undone work in Execute.
    detenida_ = true;
    terminar_ = true;
    Desconecta();
    // The session thread may be waiting for the server (a command for up to
    // 90 s, a connection for longer): wake it now. What was applied stays:
    // every row and document is committed before it is confirmed, and what
    // the server has not seen confirmed it sends again.
    if (fSocket) fSocket->interrupt();
    // A long local statement (a change query, a document's application)
    // stops too: it fails in the session thread, whose transaction is then
    // rolled back; with the socket closed first, nothing after it can be
    // confirmed. A query on its own task is cancelled again while the
    // session thread waits for it (TTransport::OpenQuery).
    try {
        dm->fbDatabase.cancelOperation();
    } catch (const std::exception&) {
        // A broken connection: the statement ends on its own.
    }
}

// Lowers the flags of the transport and the engine only. The socket stays open and Conectado is
// left to the caller.
void TClienteWorker::Desconecta() {
    if (eTsp) eTsp->desconecta();
    if (eSQL) eSQL->fConectado = false;
}

void TClienteWorker::Log(const std::string& S) {
    if (op_.tLog) op_.tLog->Log(S);
}

void TClienteWorker::CteMsg(const std::string& S, uint32_t color) {
    if (op_.tLog) op_.tLog->Mensaje(S, color);
}

// Conectado makes this act once per connection: the first close or error lowers it and later
// reports are ignored. A failed connect passes silently too, since Conectado is not yet raised and
// Execute logs that case itself.
void TClienteWorker::SocketStatus(net::SocketStatus reason, int code) {
    if ((reason == net::SocketStatus::Closed || reason == net::SocketStatus::Error) && Conectado) {
        if (terminar_)
            Log("Sesión detenida");
        else
            Log("Desconectado: [" + std::to_string(code) + "]: " + helpers::TextoErrorSocket(code));
        Conectado = false;
        Desconecta();
    }
}

// Returns true when there is an error, which is logged, so callers stop on true. The argument is
// the one error code to tolerate.
bool TClienteWorker::VerificaSocket(int ignorar) {
    const int e = fSocket->lastError();
    if (e != 0 && e != ignorar) {
        Log("  [" + std::to_string(e) + "]: " + helpers::TextoErrorSocket(e));
        return true;
    }
    return false;
}

// Starts the read and the write transaction together. Commit and Rollback below end only the write
// one, so the read transaction keeps its snapshot until something commits it, as EnviaTabla does
// before a send.
void TClienteWorker::IniciaTransaccion() {
    dm->fbViewTrans.ensureStarted();
    dm->fbUpdateTrans.ensureStarted();
}

void TClienteWorker::Commit() {
    if (dm->fbUpdateTrans.active()) dm->fbUpdateTrans.commit();
}

// A failing rollback is logged and not thrown: this runs inside the catch blocks of Execute, where
// a second exception would skip the end callback and leave the thread function, ending the
// process.
void TClienteWorker::Rollback() {
    try {
        if (dm->fbUpdateTrans.active()) dm->fbUpdateTrans.rollback();
    } catch (const std::exception& e) {
        Log("  " + std::string(e.what()));
    }
}

void TClienteWorker::Execute() {
    // Stage reached so far, shown in the general error text: a failure of the small test query
    // below, for instance, reads "Error general (2)".
    int paso = 0;
    // The order matters: VerificaBD may fill errorGeneral_, which CierraEstado reads to choose the
    // result, and the run is recorded before the owner's callback hears of the end.
    auto fin = [this](std::unique_ptr<memtable::MemTable> t) {
        VerificaBD();
        CierraEstado();
        if (op_.pfin) op_.pfin(std::move(t), MsgFin);
    };
    // Several paths lead to the end, and after a rethrow two of them run one after the other. The
    // flag goes up before the call, so an exception from the callback itself does not cause a
    // second one.
    auto finUnico = [&] {
        if (finLlamado_) return;
        finLlamado_ = true;
        fin(nullptr);
    };
    try {
        std::string msg;
        const bool ok = op_.conexion
                            ? engine::TexpSQL::Conectar(*dm, msg, false, true, *op_.conexion)
                            : engine::TexpSQL::Conectar(*dm, msg, false, true);
        if (!ok) {
            paso = 9;
            Log(msg);
            Log("");
            if (MsgFin.empty()) MsgFin = msg;
            finUnico();
        } else {
            paso = 1;
            // Branch-list sessions replicate nothing: no row of their own.
            if (op_.TipoConn != 'S') {
                sesionEstado_ = engine::abreCorrida(dm->fbDatabase, engine::kTipoSesion, 0);
                // The branch is not known yet, hence 0; the call is repeated with the real number
                // once IdentificaSucursal succeeds.
                eSQL->IniciaRegistroErrores(sesionEstado_, 0);
            }
            Query = &eSQL->creaQuery(false, "Query");
            paso = 2;
            IniciaTransaccion();
            // A small read that makes an unusable database fail here, before the server is
            // contacted.
            Query->SQL("select first 1 articulo_id from articulos");
            Query->q().execute();
            Query->q().close();
            paso = 3;
            if (engine::recorta(op_.ip).empty() || engine::recorta(op_.puerto).empty()) {
                MsgFin = "Configure la dirección y puerto del servidor";
                Log("<> " + MsgFin);
                Conectado = false;
                finUnico();
            } else {
                // Runs after a normal end and also before an exception is rethrown, so the
                // rollback of a stopped session, the pending counts and the end callback happen on
                // both paths.
                auto finalPart = [&] {
                    paso = 8;
                    if (detenida_) {
                        // Whatever the session was writing is undone; the
                        // lines above name the table or document.
                        Rollback();
                        Log("<> Sesión detenida antes de terminar: se deshizo lo que no se "
                            "había terminado de guardar; lo que no se confirmó al servidor "
                            "llegará en la siguiente sesión");
                    }
                    pendientes_ = eSQL->pendientesPorError();
                    for (const auto& [modulo, n] : pendientes_)
                        Log("<> Pendientes por error: " + modulo + " " + std::to_string(n));
                    Log("");
                    Log("* Terminado *");
                    Conectado = false;
                    finUnico();
                };
                try {
                    Log("Conectando a: " + op_.ip + ":" + op_.puerto + " - " +
                        helpers::FechaHoraCorta(systemClock().localNow()));
                    paso = 4;
                    fSocket->setConnectTimeout(op_.conexionMs);
                    const int puerto = helpers::ValEntero(op_.puerto);
                    // The range is tested before the cast, which would otherwise wrap: 70000 would
                    // become port 4464.
                    const bool conectado = puerto > 0 && puerto <= 65535 &&
                                           fSocket->connect(op_.ip, static_cast<uint16_t>(puerto));
                    if (!conectado) {
                        // A port that is not a number never reaches the socket:
                        // it reads as "address not available".
                        const int code = fSocket->lastError() != 0 ? fSocket->lastError() : 10049;
                        MsgFin = helpers::TextoErrorSocket(code);
                        Log("  [" + std::to_string(code) + "]: " + MsgFin);
                    } else {
                        paso = 5;
                        Log("Conectado");
                        Conectado = true;
                        if (Autentica()) {
                            // From here on a failure is the session's own; while this is false,
                            // CierraEstado records that there was no server, unless a general
                            // error is set.
                            aceptada_ = true;
                            if (op_.TipoConn == 'S') {
                                SincronizaSucursales();
                            } else if (IdentificaSucursal()) {
                                eSQL->IniciaRegistroErrores(sesionEstado_, iSucursal_);
                                CicloComandos();
                                // The last received set said the sender has more rows. The session
                                // ends here as a normal one, and the message makes CierraEstado
                                // record it as to be continued.
                                if (session::hayRegistrosPendientes()) {
                                    MsgFin = kMsgContinua;
                                    finNormal_ = true;
                                }
                            }
                        }
                        paso = 6;
                        // Still connected after a branch-list session or when the loop stopped on
                        // pending rows. After a received FIN or a refused greeting Conectado is
                        // already down and nothing is sent.
                        if (Conectado) enviaFin();
                    }
                    paso = 7;
                } catch (...) {
                    // The session is closed first and the error passed on afterwards; the outer
                    // handler then logs it, and its own finUnico call does nothing.
                    finalPart();
                    throw;
                }
                finalPart();
            }
        }
    } catch (const std::exception& e) {
        Log("Error general (" + std::to_string(paso) + "): " + e.what());
        errorGeneral_ = "Error general (" + std::to_string(paso) + "): " + e.what();
        Rollback();
        finUnico();
    } catch (...) {
        Log("Error general (" + std::to_string(paso) + ")");
        errorGeneral_ = "Error general (" + std::to_string(paso) + ")";
        Rollback();
        finUnico();
    }
    // Conectado goes down first so that closing the socket is not logged as a lost connection.
    // Query tasks that outlived their wait must finish before the queries they use can be freed.
    Conectado = false;
    eTsp->esperaTareas();
    fSocket->close();
    CteMsg("", engine::kColorTextoVentana);
    Desconecta();
}

// A session that lost its company connection says so plainly: the
// statement that failed logged only the driver's words.
void TClienteWorker::VerificaBD() {
    // If the database never opened there is nothing to test, and the message of the failed
    // connection stands.
    if (!dm->fbDatabase.connected()) return;
    try {
        dm->fbDatabase.ping();
    } catch (const fb::Error& e) {
        if (e.kind() != fb::ErrorKind::ConnectionLost) return;
        Log("<> Se perdió la conexión con la base de datos de la empresa, la sesión termina");
        // An earlier error is kept. Filling an empty one makes CierraEstado record a failure even
        // when the exchange with the server ended normally.
        if (errorGeneral_.empty())
            errorGeneral_ = "Se perdió la conexión con la base de datos de la empresa";
    } catch (const std::exception&) {
    }
}

// Chooses the result from the flags. A normal end without error is Correcta, or Continua when
// MsgFin is kMsgContinua; a refused greeting leaves aceptada_ false and gives SinServidor with the
// server's words; the rest is Fallida. An id of zero or less means no run was opened, as in a
// branch-list session.
void TClienteWorker::CierraEstado() {
    if (sesionEstado_ <= 0) return;
    using engine::ResultadoCorrida;
    ResultadoCorrida r = ResultadoCorrida::Fallida;
    std::string texto = !errorGeneral_.empty() ? errorGeneral_ : MsgFin;
    if (finNormal_ && errorGeneral_.empty()) {
        r = MsgFin == kMsgContinua ? ResultadoCorrida::Continua : ResultadoCorrida::Correcta;
        if (r == ResultadoCorrida::Correcta) texto = "Terminada";
    } else if (!aceptada_ && errorGeneral_.empty()) {
        r = ResultadoCorrida::SinServidor;
    }
    // The text is the general error or else MsgFin; a failure with neither takes the last error
    // the engine recorded, and the fixed phrases below come last.
    if (texto.empty() && r == ResultadoCorrida::Fallida && !eSQL->UltimoErrorRegistrado().empty())
        texto = eSQL->UltimoErrorRegistrado();
    if (texto.empty()) texto = terminar_ ? "Sesión detenida" : "Terminó antes de tiempo";
    engine::cierraCorrida(dm->fbDatabase, sesionEstado_, r, texto, iSucursal_);
    // Cleared so that a second call does not close the run again.
    sesionEstado_ = 0;
}

// Sends the greeting with its lines and waits for one message. Only the exact accepting reply
// passes; other text is taken as the refusal, logged, and left in MsgFin as the reason the session
// ended.
bool TClienteWorker::Autentica() {
    settings::Secreto pass;
    if (op_.passwordSucursal) {
        pass = *op_.passwordSucursal;
    } else {
        try {
            pass = settings::leeCredenciales(settings::rutaCredenciales()).passwordSucursal;
        } catch (const std::exception& e) {
            // Without the file the handshake goes with an empty password,
            // which the server refuses with its reason.
            Log("<> " + std::string(e.what()));
        }
    }
    Prm.clear();
    Prm.push_back(session::selloHora(systemClock().localNow()));
    Prm.push_back(session::credencialSaludo(session::guardaPassword(pass.valor())));
    // The labels are padded to 11 characters so that the brackets line up when the lines are
    // listed one under another.
    Prm.push_back("     Vorlat [" + helpers::VersionPropia() + "]");
    Prm.push_back("Usr Windows [" + helpers::UsuarioWindows() + "]");
    Prm.push_back("     Equipo [" + helpers::NombreEquipo() + "]");
    Prm.push_back("   IP local [" + helpers::IPLocal() + "]");
    Prm.push_back("     WinVer [" + versionSistema() + "]");
    eTsp->enviaStr(std::string(session::kComandoSaludo), &Prm);
    MsgFin = eTsp->leeMsg();
    if (MsgFin == session::kRespuestaAceptada) {
        // Cleared because MsgFin is what the owner and the run record get as the reason for the
        // end.
        MsgFin.clear();
        return true;
    }
    Conectado = false;
    Log(MsgFin);
    terminar_ = true;
    return false;
}

// Both failures, no configured branch and no matching row, return before HELLO is sent and lower
// Conectado, so Execute sends no FIN either. On success the branch number is set in the transport,
// and the linked branch in the engine, before the command loop starts.
bool TClienteWorker::IdentificaSucursal() {
    std::string todos;
    eSQL->Registro("", "Vorlat", "replicación", "usar_todos_los_almacenes", todos, true);
    const bool todosAlm = engine::recorta(todos) == "Si";
    std::string suc;
    eSQL->Registro("", "", "", "Sucursal", suc, true);
    suc = engine::recorta(suc);
    if (suc.empty()) {
        Log("Debe configurar una sucursal.");
        Conectado = false;
        return false;
    }
    const std::string lista = eSQL->SucursalesLocales(todosAlm);
    eSQL->FSucursalesStr = lista;
    Prm.clear();
    Prm.push_back(suc);
    Prm.push_back(session::codificaTexto(lista));
    Prm.push_back(helpers::VersionPropia());
    Prm.push_back(session::textoNumeroDias(systemClock().localNow().toDayNumber()));
    Prm.push_back("Koruma");
    Prm.push_back("");
    // The whole text must be a number; "3x" is not branch 3.
    iSucursal_ = 0;
    {
        bool numero = !suc.empty();
        for (std::size_t i = 0; i < suc.size(); ++i)
            if (!(std::isdigit(static_cast<unsigned char>(suc[i])) || (i == 0 && suc[i] == '-')))
                numero = false;
        // "12" and "-3" are converted; "3x" leaves 0, which the lookup below accepts only if a
        // branch 0 exists.
        if (numero) iSucursal_ = helpers::ValEntero(suc);
    }
    IniciaTransaccion();
    Query->SQL(
        "select sucursal_id, nombre, estatus, current_date, sucursal_msp_id from "
        "exp_sync_sucursales where sucursal_id = :id");
    fb::Statement& q = Query->q();
    q.set("id", iSucursal_);
    q.execute();
    if (q.eof()) {
        q.close();
        Log("Debe configurar una sucursal.");
        Conectado = false;
        return false;
    }
    const std::string nombre = engine::recorta(q.field(1).asString());
    const std::string estatus = engine::recorta(q.field(2).asString());
    // A null link becomes 0, meaning that no particular branch was chosen; the search below then
    // takes the first one of type 'S'.
    const int mspId = q.field(4).isNull() ? 0 : q.field(4).asInt();
    q.close();
    Log("Sucursal: " + nombre + (estatus == "C" ? " (Concentra documentos)" : ""));
    if (estatus == "I") Log("* La sucursal configurada está inactiva *");
    Log("");
    // Derived from the name in the local row, which is why the row is read before HELLO can be
    // sent.
    Prm.push_back(session::pruebaSucursal(nombre));
    eTsp->enviaStr("HELLO", &Prm);

    // A USER_SESSION variable lasts as long as the database connection and survives commits, so
    // setting it once covers the later transactions of this session.
    Query->SQL("select rdb$set_context('USER_SESSION', 'exp_origen', :origen) from rdb$database");
    Query->q().set("origen", iSucursal_);
    Query->q().execute();
    Query->q().close();

    // Stays -1 when the column does not exist in this database or no matching branch is found;
    // neither case stops the session.
    isucursalMsp_ = -1;
    if (eSQL->ExisteCampo("SUCURSALES", "TIPO_ELEMENTO")) {
        if (mspId > 0) {
            Query->SQL(
                "select sucursal_id, nombre from sucursales where tipo_elemento='S' and "
                "sucursal_id = :id");
            Query->q().set("id", mspId);
        } else {
            Query->SQL(
                "select first 1 sucursal_id, nombre from sucursales where tipo_elemento='S'");
        }
        Query->q().execute();
        if (!Query->q().eof()) {
            isucursalMsp_ = Query->q().field(0).asInt();
            Log("Sucursal A.S.: " + engine::recorta(Query->q().field(1).asString()));
        } else if (mspId > 0) {
            Log("<> No se encontró una sucursal para el Administrador de Sucursales de Microsip.");
        }
        Query->q().close();
    }
    eSQL->iSucursalMsp = isucursalMsp_;
    eTsp->Sucursal = iSucursal_;
    return true;
}

// Replaces the local branch list in one write transaction: the delete is committed only together
// with the new rows. An empty set leaves the table closed, so it too ends in the rollback and
// keeps the old list.
void TClienteWorker::SincronizaSucursales() {
    IniciaTransaccion();
    Query->SQL("delete from exp_sync_sucursales");
    Query->q().execute();
    Query->SQL(
        "INSERT INTO exp_sync_sucursales (sucursal_id, nombre, estatus, fecha_alta, tipo) VALUES "
        "(:sucursal_id, :nombre, :estatus, :fecha_alta, :tipo)");
    eTsp->enviaStr("SYNCS");
    auto tabla = std::make_unique<memtable::MemTable>("mSucursales");
    eTsp->recibeDataSet(*tabla, true);
    if (tabla->isOpen()) {
        // One statement serves all rows; each pass sets the five parameters again, so no value
        // carries over from the row before.
        fb::Statement& ins = Query->q();
        for (tabla->first(); !tabla->eof(); tabla->next()) {
            ins.set("sucursal_id", tabla->field(0).asInt64());
            ins.set("nombre", tabla->field(1).asString());
            ins.set("estatus", tabla->field(2).asString());
            ins.set("fecha_alta",
                    tabla->field(3).isNull() ? Value() : Value(tabla->field(3).asTimestamp()));
            // A fixed value, not one taken from the received table.
            ins.set("tipo", std::string("N"));
            ins.execute();
        }
        Commit();
        // Hands the list over after the commit and gives up ownership of it. The callback is
        // called once more when the session ends, that time without a table.
        if (op_.pfin) op_.pfin(std::move(tabla), "");
    } else {
        // Nothing arrived: the old list stays.
        Rollback();
    }
}

}  // namespace vorlat::worker
