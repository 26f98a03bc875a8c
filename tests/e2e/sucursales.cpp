/*
 * Runs a small replication network on one machine for the end-to-end tests: branches with their
 * own database and client folder, one relay inside the test process, and the client program
 * launched as child processes. Red sets up the branches and the relay, starts clients through
 * lanza, and turns exit code, output and relay transcripts into a Sesion in termina or detiene.
 * Session counters shared by those methods tell how many ended sessions the current relay must
 * report before the transcripts are read. The relay's port is known only once it listens, so the
 * clients' ini files are completed after that.
 */
#include "sucursales.h"

#include "shell/settings/ini_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "empresa_prueba.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "refserver/almacen.h"
#include "refserver/servidor.h"
#include "refserver/transcripcion.h"
#include "setup/replicacion.h"
#include "shell/settings/credenciales.h"
#include "shell/settings/registro.h"
#include "test_env.h"

// POSIX leaves it to the program to declare this variable; lanza copies the environment from it.
extern char** environ;

namespace vorlat::e2e {

namespace fs = std::filesystem;

namespace {

// Generators of B start this far above A's.
constexpr int kSaltoGeneradores = 1000000;

// A file that cannot be opened gives an empty string, not an error.
std::string leeArchivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A per-run password for a branch: nothing built in, nothing on a command
// line; it goes to the relay's store (as a hash) and the branch's
// owner-only credentials file.
std::string passwordAleatorio() {
    static const char kLetras[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device rd;
    // Both bounds are inclusive and sizeof counts the closing NUL: 57 characters give a sizeof of
    // 58, so the highest index drawn is 56, the final '9'.
    std::uniform_int_distribution<std::size_t> d(0, sizeof kLetras - 2);
    std::string s;
    for (int i = 0; i < 20; ++i) s += kLetras[d(rd)];
    return s;
}

// Follows the shell's convention for a process ended by a signal: SIGKILL (9) gives 137. A status
// that is neither an exit nor a signal gives -1.
int codigoSalida(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

}  // namespace

// --- Sucursal ---------------------------------------------------------------

Sucursal::Sucursal(int id, std::string nombre, std::string letra, const fs::path& raiz)
    : id_(id), nombre_(std::move(nombre)), letra_(std::move(letra)) {
    empresa_ = std::make_unique<test::EmpresaPrueba>("e2e_" + letra_, test::Plantilla::Preparada);
    setup::activaReplicacionGrupo(empresa_->db(), "*", true);

    carpeta_ = raiz / ("cliente_" + letra_);
    programData_ = carpeta_ / "ProgramData";
    fs::create_directories(programData_ / "Microsip");

    // Microsip's connection list names the folder of the company database;
    // the ini names the file without ".fdb".
    const std::string& r2 = empresa_->ruta();  // host/port:/folder/file.fdb
    // The first ':' splits server from path, and the '/' before the port then becomes ':'. For
    // example "localhost/3050:/datos/x.fdb" gives the path "/datos/x.fdb" and the host
    // "localhost:3050". The route must carry a port, since the '/' is looked up without a check.
    const fs::path archivo = r2.substr(r2.find(':') + 1);
    std::string host = r2.substr(0, r2.find(':'));
    host[host.find('/')] = ':';
    std::ofstream(programData_ / "Microsip" / "ProgramData.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProgramData><LocalMachine><Software>"
           "<Microsip><Conexiones><Pruebas><Nombre_del_servidor>"
        << host << "</Nombre_del_servidor><Directorio_de_datos>" << archivo.parent_path().string()
        << "/"
        << "</Directorio_de_datos></Pruebas></Conexiones></Microsip></Software>"
           "</LocalMachine></ProgramData>\n";
    // No port is written yet, because the relay does not listen at this point. Red appends
    // "puerto_servidor" later, which works only while [vorlat_cliente] is the last section of the
    // file.
    std::ofstream(carpeta_ / "VorlatCliente.ini")
        << "[vorlat_cliente]\r\nconexion=Pruebas\r\ndb_empresa=" << archivo.stem().string()
        << "\r\nempresa=" << nombre_ << "\r\nip_servidor=127.0.0.1\r\n";
}

Sucursal::~Sucursal() = default;

const std::string& Sucursal::ruta() const {
    return empresa_->ruta();
}

void Sucursal::ejecuta(const std::string& sql) {
    empresa_->ejecuta(sql);
}

// Uses a connection of its own under the replication user, where ejecuta goes through the
// company's usual one. The commit makes the change visible to the other connections; if the
// statement throws, the commit is not reached.
void Sucursal::ejecutaSinRegistro(const std::string& sql) {
    fb::Attachment db({empresa_->ruta(), "EXP_SYNC_USER", test::passwordReplicacionPrueba(),
                       "USUARIO_MICROSIP", "UTF8"});
    fb::Transaction tr(db, fb::TransactionOptions::update());
    tr.execute(sql);
    tr.commit();
}

std::string Sucursal::escalar(const std::string& sql) {
    return empresa_->escalar(sql);
}

std::vector<std::string> Sucursal::filas(const std::string& sql) {
    return empresa_->filas(sql);
}

// Turns a failed write into an exception, so a test cannot go on with a setting that was not
// stored.
void Sucursal::ajuste(const std::string& sistema, const std::string& ventana,
                      const std::string& nombre, const std::string& valor) {
    settings::TRegistro reg(empresa_->db());
    if (!reg.escribe(sistema, ventana, nombre, valor))
        throw std::runtime_error("setting " + nombre + ": " + reg.ultimoError());
}

fb::Attachment& Sucursal::db() {
    return empresa_->db();
}

// Tries at least once, even with a limit of zero, because the deadline is looked at only after a
// failed attempt. The pause and a slow attempt can carry the wait somewhat past the limit.
bool Sucursal::reconecta(std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    for (;;) {
        try {
            empresa_->db().reconnect();
            return true;
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() >= fin) return false;
        }
        std::this_thread::sleep_for(200ms);
    }
}

// The caller owns the connection, which is separate from the one db() returns.
std::unique_ptr<fb::Attachment> Sucursal::nuevaConexion() const {
    return std::make_unique<fb::Attachment>(empresa_->admin());
}

// --- Proceso ----------------------------------------------------------------

Proceso::Proceso(pid_t pid, fs::path salida) : pid_(pid), salida_(std::move(salida)) {}

// A client still running when its test ends is killed and then reaped, so neither a process nor a
// zombie stays behind. Once terminado_ is set the pid may belong to another process and must not
// be signalled.
Proceso::~Proceso() {
    if (!terminado_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

std::string Proceso::salida() const {
    return leeArchivo(salida_);
}

// Does nothing after the process has been reaped, since its pid may have been reused by then.
void Proceso::senal(int sig) {
    if (!terminado_) ::kill(pid_, sig);
}

// Polls without blocking. The system hands out an exit status only once, so the call that collects
// it must record both terminado_ and codigo_ for espera and the destructor.
bool Proceso::enMarcha() {
    if (!terminado_) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            terminado_ = true;
            codigo_ = codigoSalida(st);
        }
    }
    return !terminado_;
}

// Returns true as soon as the text is in the output, whether or not the process is still running.
// It returns false when the process ends without having written it or the limit runs out; with a
// limit of zero the output is not even read.
bool Proceso::esperaTexto(std::string_view texto, std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
        if (salida().find(texto) != std::string::npos) return true;
        if (!terminado_) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                terminado_ = true;
                codigo_ = codigoSalida(st);
            }
        }
        // The process may have written the text between the read above and its exit, so the
        // complete output is searched once more.
        if (terminado_) return salida().find(texto) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Returns the stored code at once if the end was already noticed by enMarcha or esperaTexto. At
// the limit the process is killed, which normally gives 137; one that exits just before the kill
// still yields its own code.
int Proceso::espera(std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!terminado_) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            terminado_ = true;
            codigo_ = codigoSalida(st);
            break;
        }
        // There is no child left to wait for, so no status can be had and codigo_ keeps the value
        // it had.
        if (r < 0) {
            terminado_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= fin) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
            terminado_ = true;
            codigo_ = codigoSalida(st);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    return codigo_;
}

// --- Red --------------------------------------------------------------------

namespace {
// VORLAT_E2E_LOGS=1 shows every session while a test is being written.
void muestra(const Sesion& s) {
    // The variable is read once, at the first session; later changes to it have no effect.
    static const bool mostrar = std::getenv("VORLAT_E2E_LOGS") != nullptr;
    if (mostrar)
        std::cerr << "--- client (exit " << s.codigo << ")\n"
                  << s.log << "--- relay\n"
                  << s.transcripcion;
}
}  // namespace

Red::Red() {
    raiz_ = test::databaseFolder() / "e2e";
    // A run that was cut short never reached the destructor, and its relay store and transcripts
    // would mix with this run's.
    fs::remove_all(raiz_);
    fs::create_directories(raiz_);

    a_ = std::make_unique<Sucursal>(1, "Sucursal Norte", "A", raiz_);
    b_ = std::make_unique<Sucursal>(2, "Sucursal Sur", "B", raiz_);

    // B's ids never meet A's by chance.
    // The commit numbering of the replication log stays: a jump there is a
    // gap the sender waits on before it sends anything past it.
    for (const auto& g : b_->filas("select trim(rdb$generator_name) from rdb$generators "
                                   "where coalesce(rdb$system_flag, 0) = 0 and "
                                   "rdb$generator_name <> 'GEN_KR_SYNC_ORDEN'"))
        b_->escalar("select gen_id(\"" + g + "\", " + std::to_string(kSaltoGeneradores) +
                    ") from rdb$database");

    bitacora_ = std::make_unique<refserver::BitacoraServidor>(raiz_ / "relay.log");
    almacen_ = std::make_unique<refserver::Almacen>((raiz_ / "relay.db").string());
    fs::create_directories(raiz_ / "sesiones");

    // The same password goes to the relay's store and to the branch's credentials file; with two
    // different ones the relay could not recognise the branch.
    for (Sucursal* s : {a_.get(), b_.get()}) {
        const std::string password = passwordAleatorio();
        refserver::Nodo n;
        n.id = s->id();
        n.nombre = s->nombre();
        almacen_->guardaNodo(n, password, 1000);

        settings::Credenciales c;
        c.passwordReplicacion = settings::Secreto(test::passwordReplicacionPrueba());
        c.passwordSucursal = settings::Secreto(password);
        settings::escribeCredenciales(s->carpeta() / "VorlatCliente.cred", c);

        // The branch list as a branch-list session leaves it: every branch,
        // this database's own one local.
        for (const Sucursal* o : {a_.get(), b_.get()})
            s->ejecuta(
                "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) "
                "values (" +
                std::to_string(o->id()) + ", '" + o->nombre() + "', 'A', '" + (o == s ? "L" : "N") +
                "')");
        s->ajuste("", "", "Sucursal", std::to_string(s->id()));
        // Comes after the inserts and the setting, so that nothing the setup left in this table
        // goes out with the first session of a test.
        s->ejecuta("delete from exp_sync_id");
    }

    // Port 0 lets the system choose a free one, and limit 0 keeps the relay's default. This must
    // come before the loop below, which writes the chosen port into each ini file.
    arrancaRelay(0, 0);
    for (Sucursal* s : {a_.get(), b_.get()})
        std::ofstream(s->carpeta() / "VorlatCliente.ini", std::ios::app)
            << "puerto_servidor=" << servidor_->puerto() << "\r\n";
}

// Creates the third branch at the first call and returns the same one afterwards. It is built in a
// local pointer and moved to c_ at the very end, so if a step throws, c_ stays empty and no
// half-prepared branch is handed out.
Sucursal& Red::C() {
    if (c_) return *c_;
    auto c = std::make_unique<Sucursal>(3, "Sucursal Centro", "C", raiz_);
    // Twice the jump of B: its ids start about 2,000,000 above A's and 1,000,000 above B's, so the
    // three ranges stay apart as long as no test uses up a gap.
    for (const auto& g : c->filas("select trim(rdb$generator_name) from rdb$generators "
                                  "where coalesce(rdb$system_flag, 0) = 0 and "
                                  "rdb$generator_name <> 'GEN_KR_SYNC_ORDEN'"))
        c->escalar("select gen_id(\"" + g + "\", " + std::to_string(2 * kSaltoGeneradores) +
                   ") from rdb$database");
    const std::string password = passwordAleatorio();
    refserver::Nodo n;
    n.id = c->id();
    n.nombre = c->nombre();
    settings::Credenciales cred;
    cred.passwordReplicacion = settings::Secreto(test::passwordReplicacionPrueba());
    cred.passwordSucursal = settings::Secreto(password);
    settings::escribeCredenciales(c->carpeta() / "VorlatCliente.cred", cred);
    for (const Sucursal* o : {a_.get(), b_.get(), c.get()})
        c->ejecuta("insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) values (" +
                   std::to_string(o->id()) + ", '" + o->nombre() + "', 'A', '" +
                   (o == c.get() ? "L" : "N") + "')");
    // A and B are already in use by tests, so they learn of the new branch without a log entry
    // that their next session would send. The literal 3 must match the id given to the constructor
    // above.
    for (Sucursal* o : {a_.get(), b_.get()})
        o->ejecutaSinRegistro(
            "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) values (3, '" +
            c->nombre() + "', 'A', 'N')");
    c->ajuste("", "", "Sucursal", std::to_string(c->id()));
    c->ejecuta("delete from exp_sync_id");
    std::ofstream(c->carpeta() / "VorlatCliente.ini", std::ios::app)
        << "puerto_servidor=" << servidor_->puerto() << "\r\n";
    // Registered last: what the relay holds now is not for the new branch.
    almacen_->guardaNodo(n, password, 1000);
    // Needs the node registered first. Each table with something pending for the new branch has
    // its delivery mark moved to the table's highest server number, so only later changes reach
    // it.
    for (const auto& p : almacen_->listaPara(c->id()))
        almacen_->avanzaEntrega(c->id(), p.tabla, almacen_->maxSrv(p.tabla));
    c_ = std::move(c);
    return *c_;
}

// A port of 0 puts back the one the relay listens on, which undoes an earlier call that pointed
// the client elsewhere.
void Red::puertoCliente(Sucursal& s, uint16_t puerto) {
    settings::IniFile ini(s.carpeta() / "VorlatCliente.ini");
    ini.writeString("vorlat_cliente", "puerto_servidor",
                    std::to_string(puerto != 0 ? puerto : servidor_->puerto()));
}

// Opens the relay over the existing almacen_ and bitacora_, so what it has received outlives a
// restart. Settings and version are applied at every start if they are not empty, and a limit of 0
// or less leaves the default in place.
void Red::arrancaRelay(uint16_t puerto, int limite) {
    refserver::ConfigRelay cfg;
    cfg.direccion = "127.0.0.1";
    cfg.puerto = puerto;
    cfg.almacen = (raiz_ / "relay.db").string();
    cfg.carpetaTranscripciones = (raiz_ / "sesiones").string();
    cfg.timeoutLectura = 60000;
    if (limite > 0) cfg.limiteCatalogos = limite;
    if (!ajustes_.empty()) cfg.ajustes = ajustes_;
    if (!version_.empty()) cfg.version = version_;
    servidor_ = std::make_unique<refserver::Servidor>(*almacen_, cfg, bitacora_.get());
    if (!servidor_->inicia()) throw std::runtime_error("the relay could not listen");
}

// Restarts the relay on the same port, because the clients' ini files already name it. The port is
// read before the old relay is destroyed, and the old one must be gone before the new one can
// listen there. No session should be running meanwhile.
void Red::limiteRelay(int filas) {
    const uint16_t puerto = servidor_->puerto();
    servidor_.reset();
    // The new relay counts ended sessions from zero.
    sesionesAntesDelRelay_ = sesionesIniciadas_;
    limite_ = filas;
    arrancaRelay(puerto, filas);
}

void Red::ajustesRelay(std::vector<std::string> ajustes) {
    // Kept in the member so that later restarts apply them too; the restart that follows reuses
    // the current limit.
    ajustes_ = std::move(ajustes);
    limiteRelay(limite_);
}

void Red::versionRelay(std::string version) {
    version_ = std::move(version);
    limiteRelay(limite_);
}

// The relay goes first because it works on almacen_ through a reference, and the store is closed
// before the folder holding its file is removed. The error_code form keeps a failed removal from
// throwing out of the destructor.
Red::~Red() {
    servidor_.reset();
    almacen_.reset();
    c_.reset();
    b_.reset();
    a_.reset();
    std::error_code ignorado;
    fs::remove_all(raiz_, ignorado);
}

uint16_t Red::puerto() const {
    return servidor_->puerto();
}

std::unique_ptr<Proceso> Red::inicia(Sucursal& s) {
    return lanza(s, {"--una-sesion"});
}

// With tocaRelay false the client is expected to end without a relay session, so the transcript
// stays empty.
Sesion Red::cliente(Sucursal& s, std::vector<std::string> opciones, bool tocaRelay,
                    std::chrono::milliseconds limite) {
    auto p = lanza(s, std::move(opciones));
    if (tocaRelay) return termina(*p, limite);
    // Takes back what lanza counted; otherwise every later termina would wait for a session that
    // never comes.
    --sesionesIniciadas_;
    Sesion r;
    r.codigo = p->espera(limite);
    r.log = p->salida();
    return r;
}

// Starts the client with its output in a numbered file of its own, and counts one session for it.
// Callers whose client makes no session, or an unknown number of them, must correct that count.
std::unique_ptr<Proceso> Red::lanza(Sucursal& s, std::vector<std::string> opciones) {
    const fs::path salida =
        raiz_ / ("salida-" + s.letra() + "-" + std::to_string(++salidas_) + ".txt");
    const std::string carpeta = s.carpeta().string();
    std::vector<std::string> args = {VORLAT_CLIENTE};
    for (auto& o : opciones) args.push_back(std::move(o));
    args.push_back("--carpeta");
    args.push_back(carpeta);
    // argv points into the strings of args, and envp below into those of entorno. Both vectors
    // must be complete before the pointers are taken, as a later push_back could move the strings.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> entorno;
    // An inherited value is left out, so that the branch's own folder is the single entry under
    // this name.
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("VORLAT_PROGRAMDATA=")) entorno.emplace_back(*e);
    }
    entorno.push_back("VORLAT_PROGRAMDATA=" + s.programData().string());
    std::vector<char*> envp;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of descriptor 1: errors then go to the same file as the output, in
    // the order written.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, VORLAT_CLIENTE, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns the error number itself and does not report it through errno. The
    // session is counted only past this point.
    if (r != 0) throw std::runtime_error("vorlat-cliente could not start: " + std::to_string(r));
    ++sesionesIniciadas_;
    return std::make_unique<Proceso>(pid, salida);
}

// Collects the result of a client that makes one session. The relay counts from its own start,
// hence the subtraction: with 8 sessions started, 7 of them before the last restart, it waits for
// 1.
Sesion Red::termina(Proceso& p, std::chrono::milliseconds limite) {
    Sesion s;
    s.codigo = p.espera(limite);
    s.log = p.salida();
    // A client that got through to the relay left a session there; one
    // that could not connect did not, and the wait just runs out.
    servidor_->esperaSesiones(sesionesIniciadas_ - sesionesAntesDelRelay_, 5000);
    s.transcripcion = transcripcionesNuevas();
    muestra(s);
    return s;
}

// For a client that keeps running until detiene stops it; the caller holds the process meanwhile.
std::unique_ptr<Proceso> Red::sinVentana(Sucursal& s) {
    auto p = lanza(s, {"--sin-ventana"});
    // Its sessions are counted when it stops.
    --sesionesIniciadas_;
    return p;
}

// Asks the client to stop with SIGTERM and then counts its sessions from the log: three
// "Conectado" lines add three. The count must be complete before the relay is asked to wait for
// that many.
Sesion Red::detiene(Proceso& p, std::chrono::milliseconds limite) {
    p.senal(SIGTERM);
    Sesion s;
    s.codigo = p.espera(limite);
    s.log = p.salida();
    // Each session that reached the relay began with this line.
    std::istringstream in(s.log);
    for (std::string l; std::getline(in, l);) {
        // Lines may end in "\r\n" and getline removes only the "\n"; with the "\r" left on, the
        // comparison would never match.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l == "Conectado") ++sesionesIniciadas_;
    }
    servidor_->esperaSesiones(sesionesIniciadas_ - sesionesAntesDelRelay_, 5000);
    s.transcripcion = transcripcionesNuevas();
    muestra(s);
    return s;
}

void Red::reiniciaFirebird() {
    // The script's output goes to a file so that the exception can quote it when the exit status
    // is not 0.
    const std::string orden = std::string("'") + VORLAT_REINICIA_FIREBIRD + "' >'" +
                              (raiz_ / "reinicio-firebird.txt").string() + "' 2>&1";
    const int r = std::system(orden.c_str());
    if (r != 0)
        throw std::runtime_error("Firebird could not be restarted (" + std::to_string(r) +
                                 "): " + leeArchivo(raiz_ / "reinicio-firebird.txt"));
    // The restart cuts the open connections, so every branch must connect again before a test uses
    // it. c_ is empty if no test has asked for the third branch.
    for (Sucursal* s : {a_.get(), b_.get(), c_.get()})
        if (s && !s->reconecta(60s))
            throw std::runtime_error("Firebird takes no connections after its restart");
}

Sesion Red::sesion(Sucursal& s, std::chrono::milliseconds limite) {
    auto p = inicia(s);
    return termina(*p, limite);
}

// Repeats sessions until one fails, one leaves nothing pending, or the maximum is reached; that
// last session is included. With 25 changes and a relay limit of 10, the sessions bring 10, 10 and
// 5 and the result holds three.
std::vector<Sesion> Red::sesiones(Sucursal& s, int maximo) {
    std::vector<Sesion> out;
    for (int i = 0; i < maximo; ++i) {
        out.push_back(sesion(s));
        if (out.back().codigo != 0 || !quedanFilas(out.back())) break;
    }
    return out;
}

// True if any record set sent by the relay ends in "ZZ", the tag for more rows to come. The " S>"
// in the search keeps out the branch's own sets, which can carry the same tag.
bool Red::quedanFilas(const Sesion& s) {
    std::istringstream in(s.transcripcion);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find(" S>   (conjunto)") != std::string::npos && l.ends_with(" ZZ")) return true;
    }
    return false;
}

// Returns each transcript once, as leidas_ remembers the file names. Callers first wait for the
// sessions to end: a file read too early would be marked as read and the rest of it lost.
std::string Red::transcripcionesNuevas() {
    std::vector<fs::path> nuevas;
    for (const auto& e : fs::directory_iterator(raiz_ / "sesiones")) {
        if (!leidas_.count(e.path().filename().string())) nuevas.push_back(e.path());
    }
    // A directory is listed in no particular order, so sorting by name makes the joined text
    // repeatable.
    std::sort(nuevas.begin(), nuevas.end());
    std::string texto;
    for (const auto& p : nuevas) {
        leidas_.insert(p.filename().string());
        texto += leeArchivo(p);
    }
    return texto;
}

std::vector<std::string> Red::bitacoraRelay() const {
    return bitacora_->lineas();
}

// Gives each error as "node: text", for example "2: ..." for one recorded under branch B.
std::vector<std::string> Red::erroresRelay() const {
    std::vector<std::string> out;
    for (const auto& [nodo, texto] : almacen_->errores())
        out.push_back(std::to_string(nodo) + ": " + texto);
    return out;
}

}  // namespace vorlat::e2e
