// The command loop: the server drives the session with command lines and
// the worker obeys each one (send cycle, receive cycle, marks, status).

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/familias.h"
#include "engine/recorta.h"
#include "platform/core/numtext.h"
#include "session/agreed.h"
#include "session/consulta_fb.h"
#include "session/parametros.h"
#include "session/worker/worker.h"
#include "shell/helpers/helpers.h"
#include "shell/settings/config_cliente.h"

namespace vorlat::worker {

namespace {

const std::string kMarcaFecha = "<!d!>";

// Commands followed by a parameter block.
const std::set<std::string> kConParametros = {
    "ENVIA",  "MAX",    "TRSP",     "TRMAX",   "REQMAX", "DOCDET2", "TINV_CTO", "CUADRA_CxC",
    "PUNMAX", "TARMAX", "ARTICULO", "CLIENTE", "MSG",    "ESTATUS", "ERROR"};

// Commands that check the socket before acting.
const std::set<std::string> kVerificaSocket = {
    "ENVIA",    "RECIBE_DATOS", "MAX",    "TRSP",   "TRMAX",    "REQMAX", "DOCDET2",
    "TINV_CTO", "CUADRA_CxC",   "PUNMAX", "TARMAX", "ARTICULO", "CLIENTE"};

// Commands whose work belongs to engine operations registered by the
// document families and catalog requests.
const std::set<std::string> kDelMotor = {"TRSP",     "TRMAX",      "REQMAX",   "DOCDET2",
                                         "TINV_CTO", "CUADRA_CxC", "ARTICULO", "CLIENTE"};

std::string linea(const std::vector<std::string>& p, std::size_t i) {
    return i < p.size() ? p[i] : std::string();
}

bool esEntero(const std::string& s) {
    const std::string t = engine::recorta(s);
    if (t.empty()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(t[i])) || (i == 0 && t[i] == '-')))
            return false;
    return t != "-";
}

}  // namespace

void TClienteWorker::leePrm() {
    Prm = session::lineasParametros(eTsp->leeParams());
}

void TClienteWorker::CicloComandos() {
    Prm.clear();
    try {
        while (true) {
            const std::string cmd = EsperaComando();
            if (cmd == "FIN" || terminaPedido() || !Conectado || session::hayRegistrosPendientes())
                break;
        }
    } catch (const std::exception& e) {
        Log("Cmd Error: " + std::string(e.what()));
    }
}

std::string TClienteWorker::EsperaComando() {
    eTsp->setTimeoutLectura(op_.esperaComandoMs);
    const std::string cmd = eTsp->leeString();
    eTsp->setTimeoutLectura(session::TTransport::kTimeoutLectura);
    if (!cmd.empty()) ProcesaComando(cmd);
    return cmd;
}

void TClienteWorker::ProcesaComando(const std::string& cmd) {
    const bool conParametros = kConParametros.count(cmd) > 0;
    if (conParametros) leePrm();
    if (kVerificaSocket.count(cmd) && VerificaSocket(-1)) {
        Conectado = false;
        return;
    }
    if (conParametros && !eTsp->conectado()) {
        // The block did not arrive whole (cut, time-out or garbled): what
        // was read must not pass for the server's word, e.g. an empty
        // ESTATUS for an old server version.
        const int e = fSocket->lastError();
        Log("<> Se perdió la conexión con el servidor al recibir " + cmd +
            (e != 0 ? " [" + std::to_string(e) + "]: " + helpers::TextoErrorSocket(e) : ""));
        Conectado = false;
        return;
    }
    if (cmd == "ENVIA") {
        EnviaTabla();
    } else if (cmd == "RECIBE_DATOS") {
        dm->mTablas.close();
        eTsp->recibeDataSet(dm->mTablas, true);
        // The server itself closes the exchange here; it may hang up at once.
        eTsp->enviaStr("FIN");
        finNormal_ = eTsp->conectado();
        Conectado = false;
    } else if (cmd == "MAX") {
        GuardaMax();
    } else if (cmd == "PUNMAX" || cmd == "TARMAX") {
        if (Prm.size() > 3) Prm.erase(Prm.begin() + 3);
        GuardaMax();
    } else if (kDelMotor.count(cmd)) {
        const engine::Comando* c = engine::buscaComando(cmd);
        if (!c) {
            // Carrying on would leave the server waiting for an answer, or
            // record a mark for work that was not done.
            Log("<> Comando no disponible en esta versión: " + cmd);
            Conectado = false;
            return;
        }
        (*c)(*eSQL, iSucursal_, Prm);
        if (cmd == "TRMAX" || cmd == "REQMAX") {
            if (Prm.size() > 3) Prm.erase(Prm.begin() + 3);
            GuardaMax();
        }
    } else if (cmd == "PING") {
        // keep-alive
    } else if (cmd == "MSG") {
        Log("Mensaje del servidor: ");
        std::string texto;
        for (const auto& l : Prm) texto += (texto.empty() ? "" : "\r\n") + l;
        Log("  " + texto);
    } else if (cmd == "ESTATUS") {
        Estatus();
    } else if (cmd == "ERROR") {
        std::string msg;
        try {
            msg = session::decodificaTexto(linea(Prm, 0));
        } catch (const std::exception&) {
            msg = linea(Prm, 0);
        }
        ErrorServidor(msg);
    } else if (cmd == "LISTATB") {
        EnviaListaTablas();
    } else if (cmd == "FIN") {
        finNormal_ = true;
        Conectado = false;
    } else {
        // Characters, not bytes: a cut must not split a UTF-8 sequence.
        std::string corto;
        std::size_t n = 0;
        for (std::size_t i = 0; i < cmd.size(); ++i) {
            if ((static_cast<unsigned char>(cmd[i]) & 0xC0) != 0x80 && ++n > 20) break;
            corto += cmd[i];
        }
        Log("Comando desconocido: [" + corto + "]");
        Conectado = false;
    }
}

void TClienteWorker::Estatus() {
    const std::string version = linea(Prm, 1);
    if (helpers::ComparaVersion(version, kVersionMinimaServidor) < 0) {
        Log("  La versión del servidor Vorlat debe ser al menos " +
            std::string(kVersionMinimaServidor));
        Log("  Actualice el servidor");
        Conectado = false;
        return;
    }
    eSQL->fServerConcentra = linea(Prm, 0) == "C";
    eSQL->doTraspv2 = helpers::ComparaVersion(version, "4.6.1.70") >= 0;
    eSQL->doReqv2 = helpers::ComparaVersion(version, "4.6.1.87") >= 0;
    if (eSQL->fServerConcentra) eSQL->fUsarAlmacenes = true;
    if (Prm.size() > 1) LeeParametros();
    Prm.assign({"ConfirmarTCP:S"});
    eTsp->enviaStr("ESTATUS", &Prm);
}

void TClienteWorker::LeeParametros() {
    for (std::size_t i = 2; i < Prm.size(); ++i) {
        const auto p = Prm[i].find(':');
        if (p == std::string::npos) continue;
        const std::string nombre = Prm[i].substr(0, p);
        const std::string valor = Prm[i].substr(p + 1);
        const bool si = valor == "S";
        // The engine's and the transport's own; every other setting is
        // kept for the families that read it.
        if (nombre == "UsarAlm")
            eSQL->fUsarAlmacenes = si;
        else if (nombre == "ConfirmarTCP")
            eTsp->ConfirmarTCP = si;
        else
            eSQL->opciones().pon(nombre, valor);
    }
}

void TClienteWorker::GuardaMax() {
    const std::string suc = engine::recorta(linea(Prm, 0));
    const std::string tabla = engine::recorta(linea(Prm, 1));
    const std::string marca = engine::recorta(linea(Prm, 2));
    try {
        if (!esEntero(suc) || !esEntero(tabla)) throw std::runtime_error("parámetros no válidos");
        const int iTabla = helpers::ValEntero(tabla);
        if (iTabla >= 1100) return;
        if (marca == "-1") {
            IniciaTransaccion();
            Query->SQL(
                "UPDATE exp_sync_tmax SET error = null, completa = null WHERE sucursal_id = "
                ":suc_id and tabla_id = :tabla_id");
            Query->q().set("suc_id", helpers::ValEntero(suc));
            Query->q().set("tabla_id", iTabla);
            Query->q().execute();
            Commit();
            return;
        }
        if (!esEntero(marca)) throw std::runtime_error("marca no válida: " + marca);
        IniciaTransaccion();
        Query->SQL(
            "UPDATE or INSERT INTO exp_sync_tmax (sucursal_id, tabla_id, max_vorlat, completa) "
            "VALUES (:sucursal_id, :tabla_id, :max_vlt, null) MATCHING (sucursal_id, tabla_id)");
        Query->q().set("sucursal_id", helpers::ValEntero(suc));
        Query->q().set("tabla_id", iTabla);
        Query->q().set("max_vlt", helpers::ValEntero(marca));
        Query->q().execute();
        Commit();
        if (Prm.size() > 3) {
            const std::string cuenta = engine::recorta(Prm[3]);
            Log(cuenta == "1" ? "  1 registro" : "  " + cuenta + " registros");
            Log("");
        }
    } catch (const std::exception& e) {
        Rollback();
        Log("MX: " + std::string(e.what()));
    }
}

void TClienteWorker::enviaConsulta(engine::TQuery& q, bool completa,
                                   const std::vector<std::string>& tipos, int limite) {
    session::EnvioConsulta e;
    e.limite = completa ? 0 : limite;
    e.tipos = &tipos;
    e.catalogo = !completa;
    session::enviaConsulta(*eTsp, q.q(), e);
}

void TClienteWorker::EnviaTabla() {
    // The read transaction is a snapshot: a mark stored by MAX since it
    // began would not be seen, and a second request for the same table in
    // this session would send the confirmed rows again.
    if (dm->fbViewTrans.active()) dm->fbViewTrans.commit();
    IniciaTransaccion();
    const std::string idTexto = engine::recorta(linea(Prm, 0));
    const int id = esEntero(idTexto) ? helpers::ValEntero(idTexto) : -1;
    eSQL->TablaEnCurso(std::max(id, 0));
    if (id >= 0 && id <= 990) {
        const std::string nombre = engine::recorta(linea(Prm, 1));
        // The name comes from the network: only a table of the replication
        // catalogue that exists here, under its catalogue spelling, reaches
        // a query builder.
        const std::string tabla = eSQL->TablaReplicada(nombre);
        if (tabla.empty() || !eSQL->ExisteTabla(tabla)) {
            Log("No existe la tabla: [" + nombre + "]");
            return;
        }
        bool completa = linea(Prm, 2) == "1";
        Log("");
        Log("Enviando: " + tabla + (completa ? " (Completo)" : ""));
        const engine::GeneradorConsultas* g = engine::generadorConsultas();
        engine::TQuery& q = *eSQL->qDet[7];
        std::string sql;
        if (g) {
            if (id != 0 && completa && g->completa)
                sql = g->completa(*eSQL, tabla);
            else if (id != 0 && g->cambios)
                // One row past the limit: the send stops at the limit and
                // tags the set ZZ only when it sees that more rows remain.
                sql = g->cambios(*eSQL, iSucursal_, id, tabla,
                                 settings::limitesEnvio().maximoCatalogos + 1);
            else if (id == 0 && g->porValor) {
                std::string valor;
                for (std::size_t i = 2; i < Prm.size(); ++i) valor += Prm[i] + "\r\n";
                sql = g->porValor(*eSQL, tabla, valor);
            }
        }
        if (sql.empty()) {
            // Nothing can be sent honestly: tell both sides.
            eSQL->ErrorLog("<> No es posible enviar la tabla " + tabla +
                           ": falta el generador de consultas");
            return;
        }
        q.SQL(sql);
        if (id == 0) {
            completa = true;
            fb::Statement& st = q.q();
            const std::size_t argumentos = Prm.size() > 2 ? Prm.size() - 2 : 0;
            if (argumentos < st.paramCount()) {
                Log("Los parámetros no son equivalentes: " + tabla);
            } else {
                for (std::size_t i = 0; i < st.paramCount(); ++i) {
                    const std::string v = session::decodificaTexto(Prm[i + 2]);
                    if (v.starts_with(kMarcaFecha)) {
                        double dias = 0;
                        if (!leeDouble(std::string_view(v).substr(kMarcaFecha.size()), dias) ||
                            std::fabs(dias) > 3e6)
                            throw std::runtime_error("Fecha no válida en los parámetros de " +
                                                     tabla + ": [" + v + "]");
                        st.set(i, Value(Timestamp::fromDayNumber(dias)));
                    } else {
                        st.set(i, Value(v));
                    }
                }
            }
        }
        const std::vector<std::string> tipos = eSQL->tiposCampos(tabla);
        enviaConsulta(q, completa, tipos, settings::limitesEnvio().maximoCatalogos);
        if (session::hayRegistrosPendientes()) EsperaComando();
    } else if (const engine::Familia* f = engine::buscaFamilia(id); f && f->envia) {
        f->envia(*eSQL, iSucursal_, Prm);
    } else {
        // The server waits for an answer: an empty set keeps the session in
        // step, and the rows stay in the log (unconfirmed) for a version
        // that sends them.
        Log("<> Módulo no disponible en esta versión: " + linea(Prm, 1) + " (" + idTexto + ")");
        eTsp->enviaRecordSet(session::RecordSet{});
    }
}

void TClienteWorker::EnviaListaTablas() {
    if (Conectado) {
        dm->mTablas.close();
        eTsp->recibeDataSet(dm->mTablas, true);
    }
    if (Conectado) Conectado = RecibeDatos();
    if (session::hayRegistrosPendientes()) {
        eTsp->enviaStr("FIN");
        return;
    }
    if (!Conectado) return;
    engine::TQuery& q = eSQL->ListaTablasReplica(iSucursal_);
    session::ConsultaFB c(q.q());
    eTsp->OpenQuery(c, true);
    eTsp->esperaTareas();
    if (q.q().eof()) {
        q.q().close();
        finNormal_ = enviaFin();
        Conectado = false;
        return;
    }
    if (!terminaPedido()) {
        eTsp->enviaStr("RECIBE_DATOS");
        eTsp->enviaQuery(&c, 0, 0, nullptr, false);
    }
    q.q().close();
}

bool TClienteWorker::RecibeDatos() {
    memtable::MemTable& t = dm->mTablas;
    if (!t.isOpen()) return true;
    try {
        for (t.first(); !t.eof(); t.next()) {
            if (terminaPedido() || session::hayRegistrosPendientes()) break;
            const int id = static_cast<int>(t.field(0).asInt64());
            std::string nombre = engine::recorta(t.field(1).asString());
            eSQL->TablaEnCurso(id);
            const bool deFamilia = familias::esFamilia(id);
            if (!deFamilia) {
                // Plain tables are saved by name: only a table of the
                // replication catalogue, under its catalogue spelling (a name
                // in other letter case would find no columns and nothing
                // would be written).
                const std::string catalogada = eSQL->TablaReplicada(nombre);
                if (catalogada.empty()) {
                    Log("<> Tabla fuera del catálogo de replicación: [" + nombre + "]");
                    continue;
                }
                if (!eSQL->ExisteTabla(catalogada)) continue;
                nombre = catalogada;
            }
            const bool completa = !t.field(2).isNull();
            const int marca = t.fieldCount() > 3 ? static_cast<int>(t.field(3).asInt64()) : 0;
            std::vector<std::string> p = {std::to_string(id), nombre, completa ? "1" : "0"};
            eTsp->enviaStr("ENVIA", &p);
            const std::string mostrado = helpers::NombreModulo(id, nombre);
            Log("Recibiendo: " + mostrado);
            CteMsg("Recibiendo: " + mostrado, engine::kColorTextoVentana);
            eTsp->Tabla = mostrado;
            memtable::MemTable datos(nombre);
            eTsp->recibeDataSet(datos, true);
            if (!eTsp->conectado()) throw std::runtime_error("se perdió la conexión");
            std::string mayus = nombre;
            std::transform(mayus.begin(), mayus.end(), mayus.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (mayus.starts_with("LIBRES_") && datos.fieldCount() <= 10) {
                eTsp->enviaMax(iSucursal_, id, marca);
                continue;
            }
            if (!datos.isOpen() || datos.isEmpty()) {
                Log(!deFamilia ? "  No hay datos" : " " + nombre + ":  No hay datos");
                eTsp->enviaMax(iSucursal_, id, marca);
                continue;
            }
            if (!deFamilia) {
                const engine::GuardadoGenerico* g = engine::guardadoGenerico();
                if (!g) {
                    // Rows are not confirmed without being saved: the server
                    // keeps them and offers them again.
                    Log("<> No se guardaron " + std::to_string(datos.recordCount()) +
                        " registros de " + mostrado + ": el guardado genérico no está disponible");
                    continue;
                }
                if ((*g)(*eSQL, id, nombre, datos, iSucursal_) == -2) return false;
            } else if (const engine::Familia* f = engine::buscaFamilia(id); f && f->recibe) {
                if (!f->recibe(*eSQL, datos, iSucursal_)) return false;
            } else {
                Log("<> No se guardaron " + std::to_string(datos.recordCount()) + " registros de " +
                    mostrado + ": módulo no disponible");
            }
        }
    } catch (const std::exception& e) {
        Rollback();
        if (Conectado && eTsp->conectado())
            eSQL->ErrorLog("Error al guardar: " + std::string(e.what()));
        else
            Log("Error MG: " + std::string(e.what()));
        Log("");
    }
    return true;
}

bool TClienteWorker::enviaFin() {
    // The server answers nothing to FIN, so a connection it dropped after
    // the last confirmation would pass for a normal end: look first.
    if (fSocket->peerClosed()) {
        Log("<> Se perdió la conexión con el servidor antes del fin de la sesión");
        Conectado = false;
        Desconecta();
        return false;
    }
    eTsp->enviaStr("FIN");
    return eTsp->conectado();
}

void TClienteWorker::ErrorServidor(const std::string& msg) {
    Log("<> Ocurrió un error en el servidor:");
    Log(msg);
    Log("");
}

}  // namespace vorlat::worker
