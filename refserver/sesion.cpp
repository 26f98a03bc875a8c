/*
 * Runs one branch connection from greeting to close, and holds the session limits and refusal
 * summary that connections share. ejecuta sets the order: greeting and credential, then either a
 * plain branch list or HELLO, settings, notices, stored tasks, a phase in which the branch asks
 * and confirms, and a phase in which the relay asks for the branch's own changes. In the asking
 * phase respondeLista records the rows it sends, and the nested requests for details, documents,
 * keys and costs are resolved against that record. Helpers throw on a broken exchange; ejecuta
 * catches it, logs the reason, releases what the session holds and closes.
 */
#include "refserver/sesion.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/text/codepage.h"
#include "refserver/familias.h"
#include "session/agreed.h"
#include "shell/helpers/familias.h"

namespace vorlat::refserver {
namespace {

using session::Columna;
using session::RecordSet;

// Prefix of a key value that is a day number; respondeClave strips it and has the rest compared as
// a number.
constexpr std::string_view kMarcaFecha = "<!d!>";
// Niceness an identified session's thread adds to the relay's own, below
// the handshakes (each step is about 1.25 times less processor when both
// want it).
constexpr int kNiceSesion = 5;

// Natural keys of the tables a branch asks by value; any other table is
// asked by NOMBRE.
std::vector<std::string> claveNatural(const std::string& tabla) {
    // The order of the columns counts: the k-th value of a request is compared with the k-th
    // column listed here.
    if (tabla == "REPOSITORIO_CFDI") return {"UUID"};
    if (tabla == "FOLIOS_FISCALES") return {"SERIE", "FOLIO_INI", "FOLIO_FIN"};
    if (tabla == "ARTICULOS_DISCRETOS") return {"ARTICULO_ID_1", "CLAVE"};
    if (tabla == "PEDIMENTOS") return {"CLAVE"};
    return {"NOMBRE"};
}

bool mismoValor(const std::string& guardado, const std::string& pedido, bool fecha) {
    if (!fecha) return guardado == pedido;
    // Two texts of one date may differ in their digits, so they are compared as numbers, within a
    // millionth of a day (under a tenth of a second): "45000.5" matches "45000.50". Text that does
    // not start with a number matches nothing.
    double a = 0, b = 0;
    const auto ra = std::from_chars(guardado.data(), guardado.data() + guardado.size(), a);
    const auto rb = std::from_chars(pedido.data(), pedido.data() + pedido.size(), b);
    return ra.ec == std::errc() && rb.ec == std::errc() && std::fabs(a - b) < 1e-6;
}

// The log column that carries key column k before the change: the c-th
// reference of the key ("..._ID_1") in D_ID<c>_1, the n-th other column in
// D_NOMBRE<n>, as the capture triggers fill them.
std::string columnaAnterior(const std::vector<std::string>& claves, std::size_t k) {
    // The two kinds are counted separately up to and including k. For {ARTICULO_ID_1, CLAVE}, k =
    // 0 gives D_ID1_1 and k = 1 gives D_NOMBRE1, not D_NOMBRE2; for the three columns of
    // FOLIOS_FISCALES, k = 2 gives D_NOMBRE3.
    int referencias = 0, otras = 0;
    for (std::size_t i = 0; i <= k && i < claves.size(); ++i) {
        if (claves[i].find("_ID_") != std::string::npos)
            ++referencias;
        else
            ++otras;
    }
    return claves[k].find("_ID_") != std::string::npos ? "D_ID" + std::to_string(referencias) + "_1"
                                                       : "D_NOMBRE" + std::to_string(otras);
}

using ValoresClave = std::vector<std::pair<std::string, bool>>;  // text, is a day number

bool coincide(const FilaGuardada& f, const std::vector<std::string>& claves,
              const ValoresClave& valores, bool anterior) {
    // Without this a request with no values would match the first row. A missing or null column
    // and a value beyond the key's columns also count as no match, while fewer values than columns
    // match on the leading ones.
    if (valores.empty()) return false;
    for (std::size_t k = 0; k < valores.size(); ++k) {
        if (k >= claves.size()) return false;
        const int c = columna(f.columnas, anterior ? columnaAnterior(claves, k) : claves[k]);
        if (c < 0 || static_cast<std::size_t>(c) >= f.valores.size() || isNull(f.valores[c]))
            return false;
        if (!mismoValor(texto(f.valores[c]), valores[k].first, valores[k].second)) return false;
    }
    return true;
}

// Whether the latest stored change of the record with this natural key
// leaves it gone: a deletion logged under that key, or a change that
// renamed it away. A branch that lags behind may still refer to such a
// record; it must not get it back from the store.
bool yaNoExiste(const std::vector<FilaGuardada>& cambios, const std::vector<std::string>& claves,
                const ValoresClave& valores) {
    for (const auto& f : cambios) {
        // The first row that touches the key decides, so the changes must come latest first. If
        // the latest row renamed A to B, asking for B stops here with false, while asking for A
        // fails here and matches the old key below. The current key is tested first because an
        // ordinary update can carry the same value in both places.
        const bool nueva = f.dTipo != "D" && coincide(f, claves, valores, false);
        if (nueva) return false;
        if (coincide(f, claves, valores, true)) return true;
    }
    return false;
}

// A stored change row in the shape of a single record: no log number, no
// old-key columns, D_TIPO "U".
Fila unaFila(const FilaGuardada& f) {
    Fila v = f.valores;
    for (std::size_t i = 0; i < f.columnas.size() && i < v.size(); ++i) {
        const std::string& n = f.columnas[i].nombre;
        // Column 0 holds the log number. Values are emptied rather than removed, so that the row
        // still lines up with the column list the caller sends along with it.
        if (i == 0 || n.starts_with("D_NOMBRE") || n.starts_with("D_ID")) v[i] = Value{};
        if (n == "D_TIPO") v[i] = std::string("U");
    }
    return v;
}

// The rows of one table with a value in a column, from one origin, latest
// per record id (column 1), keeping the first row's shape.
RecordSet satelites(Almacen& a, const std::string& tabla, int origen, const std::string& columna1,
                    const std::string& valor, const std::string& nomTabla = {}) {
    RecordSet rs;
    const auto id = a.idTabla(tabla);
    if (!id) return rs;
    std::set<std::string> vistos;
    for (const auto& f : a.vigentes(*id, origen)) {
        // Relies on vigentes listing the rows of the asked origin ahead of those of other
        // branches.
        if (f.origen != origen) break;
        const int c = columna(f.columnas, columna1);
        if (c < 0 || texto(f.valores[c]) != valor) continue;
        // For tables whose rows belong to records of several tables: the value alone could match a
        // client and an article of the same name.
        if (!nomTabla.empty()) {
            const int nt = columna(f.columnas, "NOM_TABLA");
            if (nt < 0 || texto(f.valores[nt]) != nomTabla) continue;
        }
        if (rs.columnas.empty()) rs.columnas = f.columnas;
        // A record set has a single column list, so a row stored with another shape cannot travel
        // in it.
        if (f.columnas != rs.columnas) continue;
        const std::string rid = f.valores.size() > 1 ? texto(f.valores[1]) : std::string();
        // Keeps the first row seen per record id, which is the latest as long as vigentes lists
        // newer changes first.
        if (!vistos.insert(rid).second) continue;
        rs.filas.push_back(unaFila(f));
    }
    return rs;
}

bool llevaBloque(const std::string& c) {
    // Commands followed by a block of lines. cicloRecepcion reads that block before dispatching,
    // and ends the session on a command outside this set, since it could not tell what follows it
    // in the stream.
    static const std::set<std::string> con = {
        "ENVIA",    "MAX",      "TRMAX",   "REQMAX",  "PUNMAX", "TARMAX", "ERROR", "DOCDET2",
        "TINV_CTO", "ARTICULO", "CLIENTE", "ESTATUS", "DOCDET", "TRSP",   "HELLO"};
    return con.count(c) > 0;
}

}  // namespace

bool SesionesAbiertas::toma(int nodo) {
    std::lock_guard lock(m_);
    // insert reports whether the number was new, so of two simultaneous sessions of one branch
    // exactly one gets true.
    return abiertas_.insert(nodo).second;
}

void SesionesAbiertas::suelta(int nodo) {
    std::lock_guard lock(m_);
    abiertas_.erase(nodo);
}

bool Cupos::toma() {
    int v = enUso_.load();
    // A failed exchange reloads v, so the limit is tested again before each try. With a maximum of
    // 2 and two threads that both read 1, one moves the count to 2; the other's exchange fails, it
    // sees 2 and returns false. A separate test and increment would admit both.
    while (v < maximo_) {
        if (enUso_.compare_exchange_weak(v, v + 1)) return true;
    }
    return false;
}

void Cupos::suelta() {
    --enUso_;
}

void RafagaRechazos::anota(const std::string& motivo, const std::string& direccion) {
    const auto ahora = std::chrono::steady_clock::now();
    ++total_;
    std::lock_guard lock(m_);
    // The first refusal after a flush opens a new burst; vacia measures from here.
    if (cuenta_ == 0) inicio_ = ahora;
    ultimo_ = ahora;
    ++cuenta_;
    ++motivos_[motivo];
    if (direcciones_.size() < 5) direcciones_.insert(direccion);
}

void RafagaRechazos::vacia(bool forzar) {
    std::string linea;
    {
        std::lock_guard lock(m_);
        const auto ahora = std::chrono::steady_clock::now();
        // A burst is written once a second passes without a refusal, or ten seconds after it
        // began, so that a long one still shows up in the log while it lasts. forzar writes what
        // is left at shutdown.
        if (cuenta_ == 0 || (!forzar && ahora - ultimo_ < std::chrono::seconds(1) &&
                             ahora - inicio_ < std::chrono::seconds(10))) {
            return;
        }
        // Measured up to the last refusal, not up to now, so a burst of one refusal reads "1 en
        // 0.0 s".
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(ultimo_ - inicio_).count();
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.1f", static_cast<double>(ms) / 1000.0);
        linea = "<> Conexiones rechazadas: " + std::to_string(cuenta_) + " en " + dur + " s (";
        bool primero = true;
        for (const auto& [m, n] : motivos_) {
            linea += (primero ? "" : "; ") + m + ": " + std::to_string(n);
            primero = false;
        }
        linea += ") desde";
        for (const auto& d : direcciones_) linea += " " + d;
        // anota keeps at most five addresses, so a full set may stand for more.
        if (direcciones_.size() >= 5) linea += " ...";
        cuenta_ = 0;
        motivos_.clear();
        direcciones_.clear();
    }
    // Logged after the lock is released, so that threads calling anota do not wait for the log to
    // be written.
    if (log_) log_->Log(linea);
}

SesionRelay::SesionRelay(net::Socket& socket, Almacen& almacen, const ConfigRelay& config,
                         SesionesAbiertas& abiertas, session::ILogSink* log, Transcripcion* trans)
    : socket_(socket),
      t_(socket),
      almacen_(almacen),
      config_(config),
      abiertas_(abiertas),
      log_(log),
      trans_(trans) {
    t_.setTimeoutLectura(config.timeoutLectura);
}

SesionRelay::~SesionRelay() {
    // Covers the paths that leave ejecuta by an early return, such as a finished SYNCS session,
    // which still holds its slot. Where ejecuta released things itself it cleared the flags, so
    // nothing is given back twice.
    if (tomada_) abiertas_.suelta(nodo_);
    if (conCupo_ && admision_.cupos) admision_.cupos->suelta();
    dejaSaludo();
}

void SesionRelay::dejaSaludo() {
    // Reached from tomaCupo and again from the destructor, but the callback lowers the server's
    // handshake counts and so must run once.
    if (saludoDejado_) return;
    saludoDejado_ = true;
    if (admision_.finSaludo) admision_.finSaludo();
}

bool SesionRelay::tomaCupo(bool conFin) {
    // saludo may already have taken the slot by the time identifica asks for it.
    if (conCupo_) return true;
    if (admision_.cupos && !admision_.cupos->toma()) {
        ocupado(conFin);
        return false;
    }
    // Stays false when no limit was set through admision: the session goes on, and there is no
    // slot to give back later. The handshake place is released after the slot is secured, so at
    // every moment the connection counts in one of the two.
    conCupo_ = admision_.cupos != nullptr;
    dejaSaludo();
    return true;
}

void SesionRelay::ocupado(bool conFin) {
    resultado_ = kOcupadoSesiones;
    // With a shared counter, refusals are summed into one log line per burst; without it this one
    // gets its own line.
    if (admision_.rechazos)
        admision_.rechazos->anota("servidor ocupado", socket_.peerAddress());
    else
        log("<> Rechazada: " + resultado_);
    if (trans_) trans_->nota("Rechazada: " + resultado_);
    const std::vector<std::string> l{resultado_};
    // The branch may already be gone; the connection still has to be drained and closed below.
    try {
        envia("MSG", &l);
        if (conFin) envia("FIN");
    } catch (const std::exception&) {
    }
    // What the branch still sends is read before closing: a close with
    // unread bytes resets the connection, and the branch could lose its
    // answer.
    for (int i = 0; i < 20 && !socket_.recvAvailable(100).empty();) ++i;
    socket_.close();
}

namespace {
double msCpuHilo() {
    // Processor time of the calling thread alone, so two readings can be subtracted only if both
    // were taken on the same thread. One second and 500000 ns give 1000.5.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}
std::string ms1(double ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", ms);
    return b;
}
}  // namespace

// An identified session's thread yields to the handshakes: with more
// sessions than processors, a login otherwise waits behind every running
// session for its turn (and may run past its deadline), while a session
// that moves data loses little by running a little slower. The kernel
// lets a thread lower its own priority, never raise it back, so this
// happens once, on the session's own thread, which ends with it. Relative
// to the relay's own niceness, whatever the service manager gave it.
void SesionRelay::cedePrioridad() {
    if (cedida_) return;
    cedida_ = true;
    const auto hilo = static_cast<id_t>(::gettid());
    // getpriority may return -1 as a real priority, so a failure shows only in errno, which must
    // be cleared first. On Linux a thread id here affects that thread and not the whole process.
    // The sum stops at 19, the highest niceness: 17 becomes 19, not 22.
    errno = 0;
    const int actual = ::getpriority(PRIO_PROCESS, hilo);
    if (errno == 0) ::setpriority(PRIO_PROCESS, hilo, std::min(actual + kNiceSesion, 19));
}

template <class F>
auto SesionRelay::midiendo(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = msCpuHilo();
    // Adds the elapsed time and the processor time of f to running totals, since the credential
    // may be checked in more than one step; a large gap between the two means the thread was
    // waiting. Nothing is added if f throws, and f must return a value.
    auto r = f();
    msCpuCredencial_ += msCpuHilo() - c0;
    msCredencial_ +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

void SesionRelay::log(const std::string& s) {
    // Until identifica sets nodo_, the address is what tells sessions apart in the shared log; the
    // transcript belongs to one session and needs no prefix.
    const std::string quien =
        nodo_ ? "[" + std::to_string(nodo_) + "] " : "[" + socket_.peerAddress() + "] ";
    if (log_) log_->Log(quien + s);
    if (trans_) trans_->nota(s);
}

void SesionRelay::envia(const std::string& c, const std::vector<std::string>* l) {
    if (trans_) trans_->sale(c, l ? *l : std::vector<std::string>{});
    // enviaStr takes a pointer to a list it may change, so it gets a copy. A null l sends the
    // command with no block at all, which differs from passing an empty list.
    std::vector<std::string> copia;
    if (l) copia = *l;
    t_.enviaStr(c, l ? &copia : nullptr);
    // A failed send is noticed through the socket's error; throwing here ends the running phase
    // instead of letting it wait for an answer that cannot come.
    if (socket_.lastError() != 0) throw ErrorProtocolo("Envío fallido: " + socket_.lastErrorText());
}

void SesionRelay::enviaConjunto(const RecordSet& rs, bool zz) {
    // zz tells the receiver that more rows are waiting beyond this set; enviaTabla reads the same
    // mark in the other direction.
    if (trans_) trans_->conjunto(false, rs, zz);
    t_.enviaRecordSet(rs, zz);
    if (socket_.lastError() != 0) throw ErrorProtocolo("Envío fallido: " + socket_.lastErrorText());
}

void SesionRelay::enviaListaNombrada(const ListaNombrada& l) {
    // Each set travels as "<go>", its name and its rows, and "<fin>" closes the list, so an empty
    // list is "<fin>" alone.
    for (const auto& [nombre, rs] : l) {
        envia("<go>");
        envia(nombre);
        enviaConjunto(rs);
    }
    envia("<fin>");
}

std::string SesionRelay::comando() {
    return leeComando(t_);
}

std::vector<std::string> SesionRelay::lineas(const std::string& c) {
    auto l = leeLineas(t_);
    if (trans_) {
        // Decoding and masking touch this copy only; the caller gets the lines as they arrived. In
        // HELLO the encoded text is the second line, in the other commands the first. A line that
        // cannot be decoded is recorded as received.
        auto visibles = l;
        const std::size_t cod = c == "HELLO" ? 1 : 0;
        if ((c == "ERROR" || c == "HELLO" || c == "ARTICULO" || c == "CLIENTE") &&
            visibles.size() > cod) {
            try {
                visibles[cod] = session::decodificaTexto(visibles[cod]);
            } catch (const std::exception&) {
            }
        }
        // The line with which the branch proves itself is kept out of the transcript.
        if (c == "HELLO" && visibles.size() > 6) visibles[6] = "[prueba]";
        trans_->entra(c, visibles);
    }
    return l;
}

Conjunto SesionRelay::conjunto() {
    Conjunto c = leeConjunto(t_);
    if (trans_) trans_->conjunto(true, c.rs, c.zz);
    return c;
}

void SesionRelay::enPlazo() {
    // The deadline is fixed for the whole handshake and each read gets only what is left, so a
    // handshake spread over several reads cannot stretch it. With 600 ms left the time-out becomes
    // 601 ms, and it does not exceed the ordinary read time-out.
    const auto resta = std::chrono::ceil<std::chrono::milliseconds>(
                           limiteSaludo_ - std::chrono::steady_clock::now())
                           .count();
    if (resta <= 0) throw ErrorProtocolo("Saludo no terminado a tiempo");
    // Rounded up and one more millisecond (the socket counts whole
    // milliseconds): a read that times out ends past the deadline, so its
    // failure is reported as the unfinished handshake it is.
    t_.setTimeoutLectura(static_cast<int>(std::min<int64_t>(resta + 1, config_.timeoutLectura)));
}

int SesionRelay::ejecuta() {
    limiteSaludo_ =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.plazoSaludo);
    try {
        // The early returns in this block skip the release code at the end; the destructor does
        // that work for them.
        if (!saludo()) return nodo_;
        enPlazo();
        const std::string c = comando();
        if (c == "SYNCS") {
            if (trans_) trans_->entra(c);
            // A branch-list session names no branch: a password the index
            // did not know is checked against every branch without index.
            if (clavesValidas_.empty() && !claveSinIndice_.empty())
                clavesValidas_ =
                    midiendo([&] { return almacen_.sinIndiceConClave(claveSinIndice_); });
            claveSinIndice_.clear();
            if (clavesValidas_.empty()) {
                rechaza("Credencial no válida", true);
                return nodo_;
            }
            // Usually held since the greeting. It is taken here when the password was confirmed
            // only now, against the branches without index.
            if (!tomaCupo(true)) return nodo_;
            cedePrioridad();
            // The handshake deadline no longer applies; from here each read has the ordinary
            // time-out.
            t_.setTimeoutLectura(config_.timeoutLectura);
            sincronizaSucursales();
            return nodo_;
        }
        if (c != "HELLO") {
            rechaza("Se esperaba HELLO", true);
            return nodo_;
        }
        if (!identifica()) return nodo_;
        t_.setTimeoutLectura(config_.timeoutLectura);
        parametros();
        avisos();
        tareas();
        auto lista = cicloRecepcion();
        // No list means that the branch closed with FIN during reception: it has nothing to be
        // asked, and no FIN is sent back.
        if (lista) cicloEnvio(*lista);
        if (t_.conectado() && socket_.isConnected() && lista) envia("FIN");
        resultado_ = "ok";
    } catch (const std::exception& e) {
        resultado_ = e.what();
        // nodo_ is still 0 until HELLO is accepted, so a failure this late is reported as the
        // handshake's, with the underlying error in brackets.
        if (nodo_ == 0 && std::chrono::steady_clock::now() >= limiteSaludo_)
            resultado_ = "Saludo no terminado a tiempo (" + resultado_ + ")";
        log("<> Sesión terminada: " + resultado_);
    }
    // Free the branch before closing: a branch that sees the close may
    // start its next session at once.
    if (tomada_) {
        abiertas_.suelta(nodo_);
        tomada_ = false;
    }
    if (conCupo_) {
        // conCupo_ is set only when a limit exists, so the pointer is not null here.
        admision_.cupos->suelta();
        conCupo_ = false;
    }
    socket_.close();
    return nodo_;
}

void SesionRelay::rechaza(const std::string& razon, bool conFin) {
    log("<> Rechazada: " + razon);
    resultado_ = razon;
    const std::vector<std::string> l{razon};
    try {
        envia("MSG", &l);
        // FIN follows only where the greeting was already accepted; during the greeting itself the
        // MSG is the whole answer.
        if (conFin) envia("FIN");
    } catch (const std::exception&) {
    }
    socket_.close();
}

bool SesionRelay::saludo() {
    // Called again before each read of the handshake, because the time-out set by the last call no
    // longer matches the time left.
    enPlazo();
    const std::string c = comando();
    if (c != session::kComandoSaludo) {
        if (trans_) trans_->entra(c);
        rechaza("Saludo no válido", false);
        return false;
    }
    enPlazo();
    const auto l = leeLineas(t_);
    auto visibles = l;
    // Masked in the copy that goes to the transcript; the credential is read from l below.
    if (visibles.size() > 1) visibles[1] = "********";  // the credential
    if (trans_) trans_->entra(c, visibles);
    if (l.size() < 2) {
        rechaza("Saludo incompleto", false);
        return false;
    }
    // An unreadable time stamp is only logged; it does not decide the login.
    if (!session::leeSelloHora(l[0])) log("Sello de hora ilegible en el saludo");
    const auto password = session::passwordDeCredencial(l[1]);
    if (password && !password->empty()) {
        // Several branches may share a password, so this yields a list; identifica later checks
        // that the branch named in HELLO is in it.
        clavesValidas_ = midiendo([&] { return almacen_.nodosConClave(*password); });
        // Branches registered before the index existed are checked when
        // HELLO names one of them (one slow hash, not one per branch).
        if (almacen_.sinIndice() > 0) claveSinIndice_ = *password;
    }
    // Refused here only when no indexed branch matched and no branch is left outside the index.
    // Otherwise the decision waits for HELLO or SYNCS.
    if (clavesValidas_.empty() && claveSinIndice_.empty()) {
        rechaza("Credencial no válida", false);
        return false;
    }
    // A verified credential ends the handshake: the connection takes its
    // session slot now, or hears "busy" as the handshake's answer, which
    // the branch logs. One still to be checked at HELLO only learns
    // whether a slot is free.
    if (!clavesValidas_.empty() ? !tomaCupo(false) : admision_.cupos && !admision_.cupos->libre()) {
        // tomaCupo has already sent "busy" when it failed; the look at libre sends nothing, so the
        // answer is given here.
        if (clavesValidas_.empty()) ocupado(false);
        return false;
    }
    log("Saludo de " + socket_.peerAddress() + (l.size() > 2 ? " " + l[2] : std::string()));
    const std::vector<std::string> ok{std::string(session::kRespuestaAceptada)};
    envia("MSG", &ok);
    return true;
}

bool SesionRelay::sincronizaSucursales() {
    RecordSet rs;
    rs.columnas = {{session::tipo::kEntero, 4, "SUCURSAL_ID"},
                   {session::tipo::kTexto, 50, "NOMBRE"},
                   {session::tipo::kTexto, 1, "ESTATUS"},
                   {session::tipo::kFechaHora, 8, "FECHA_ALTA"},
                   {session::tipo::kTexto, 1, "TIPO"}};
    for (const auto& n : almacen_.nodos()) {
        rs.filas.push_back({std::to_string(n.id), n.nombre, n.estatus,
                            session::textoNumeroDias(n.fechaAlta), n.tipo});
    }
    enviaConjunto(rs);
    // Waits for the branch's closing command before returning, so the connection is not closed
    // while the list is still being read. Which command comes is not checked.
    const std::string fin = comando();
    if (trans_) trans_->entra(fin);
    return true;
}

bool SesionRelay::identifica() {
    enPlazo();
    const auto l = lineas("HELLO");
    // The lines used are 0, the branch number; 1, the branches it serves; 2, its version; and 6,
    // its proof.
    if (l.size() < 7) {
        rechaza("HELLO incompleto", true);
        return false;
    }
    const int64_t id = entero(l[0], -1);
    // Unreadable text becomes -1 and fails the range test, which also keeps the cast to int within
    // bounds.
    const auto n = id > 0 && id < 1000000 ? almacen_.nodo(static_cast<int>(id)) : std::nullopt;
    if (!n) {
        rechaza("Sucursal no registrada: " + l[0], true);
        return false;
    }
    // A password that is valid for some branch is not enough: it must belong to the one named
    // here.
    bool propia =
        std::find(clavesValidas_.begin(), clavesValidas_.end(), n->id) != clavesValidas_.end();
    if (!propia && !claveSinIndice_.empty())
        propia = midiendo([&] { return almacen_.verificaSinIndice(n->id, claveSinIndice_); });
    claveSinIndice_.clear();
    if (!propia) {
        rechaza(clavesValidas_.empty() ? std::string("Credencial no válida")
                                       : "La credencial no es la de la sucursal " + l[0],
                true);
        return false;
    }
    const auto nombre = session::nombreDePrueba(l[6]);
    if (!nombre || *nombre != n->nombre) {
        rechaza("La prueba de la sucursal no corresponde", true);
        return false;
    }
    // Taken after the checks, so a failed login cannot keep the real branch out. tomada_ is set
    // only after success; otherwise ending this session would release a mark that belongs to the
    // other one.
    if (!abiertas_.toma(n->id)) {
        rechaza("La sucursal " + l[0] + " ya tiene una sesión abierta", true);
        return false;
    }
    tomada_ = true;
    if (!tomaCupo(true)) {
        // Released by hand because nodo_ is not set yet, and the destructor releases by nodo_.
        abiertas_.suelta(n->id);
        tomada_ = false;
        return false;
    }
    // From here a nonzero nodo_ means identified, for the log prefix and for ejecuta's error text.
    nodo_ = n->id;
    std::string servidas;
    try {
        servidas = session::decodificaTexto(l[1]);
    } catch (const std::exception&) {
        // The list of served branches is informative: if it cannot be read, the login goes on with
        // an empty one.
        log("Lista de sucursales ilegible");
    }
    servidas_ = servidas;
    versionRama_ = l[2];
    // From the accept: the time the branch waited for its identification
    // here, and how much of it went to checking the credential.
    const auto desde = admision_.aceptada != std::chrono::steady_clock::time_point{}
                           ? admision_.aceptada
                           : limiteSaludo_ - std::chrono::milliseconds(config_.plazoSaludo);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - desde).count();
    log("Sucursal " + std::to_string(nodo_) + " (" + n->nombre + ") versión " + l[2] + " sirve [" +
        servidas + "]; identificada en " + ms1(ms) + " ms (credencial " + ms1(msCredencial_) +
        " ms, " + ms1(msCpuCredencial_) + " ms de procesador)");
    return true;
}

void SesionRelay::parametros() {
    std::vector<std::string> l{config_.linea0, config_.version};
    for (const auto& a : config_.ajustes) l.push_back(a);
    l.push_back(std::string("ConfirmarTCP:") + (config_.confirmarTCP ? "S" : "N"));
    envia("ESTATUS", &l);
    cedePrioridad();
    // Stored once the branch has its answer: a write waits for the other
    // sessions' work on the store, and the branch need not wait with it.
    almacen_.registraSesion(nodo_, servidas_, versionRama_);
    // The branch must answer with its own ESTATUS before notices or tasks are sent; anything else
    // means the two sides are out of step, and the session ends.
    const std::string c = comando();
    if (c != "ESTATUS") throw ErrorProtocolo("Se esperaba ESTATUS: [" + c.substr(0, 20) + "]");
    lineas(c);
    // Set after the reply has been read, so the exchange that announces the setting still runs
    // under the previous one.
    t_.ConfirmarTCP = config_.confirmarTCP;
}

void SesionRelay::avisos() {
    for (const auto& a : almacen_.avisos(nodo_)) {
        envia(a.comando, &a.lineas);
        // Marked after envia returns: if the send fails, the exception leaves the notice pending
        // for a later session.
        almacen_.avisoEnviado(a.id);
    }
}

void SesionRelay::tareas() {
    for (const auto& t : almacen_.tareas(nodo_)) {
        std::vector<std::pair<std::string, RecordSet>> guardar;
        if (t.comando == "ENVIA") {
            // A branch sends nothing at all for a table it lacks: ask only
            // for tables it has listed as its own.
            const auto id = t.lineas.size() > 1 ? almacen_.idTabla(t.lineas[1]) : std::nullopt;
            // Skipped without being marked as done, so the task waits until the branch lists the
            // table.
            if (!id || !almacen_.listada(nodo_, *id)) continue;
            envia("ENVIA", &t.lineas);
            guardar.emplace_back(t.lineas[1], conjunto().rs);
        } else if (t.comando == "ARTICULO" || t.comando == "CLIENTE") {
            envia(t.comando, &t.lineas);
            guardar.emplace_back(t.comando == "ARTICULO" ? "ARTICULOS" : "CLIENTES", conjunto().rs);
            for (auto& par : leeLista(t_)) guardar.push_back(std::move(par));
        } else {
            // A command this loop cannot carry out is dropped, or it would come back in every
            // session.
            almacen_.tareaHecha(t.id);
            continue;
        }
        for (auto& [nombre, rs] : guardar) {
            const auto id = almacen_.idTabla(nombre);
            if (!id || rs.filas.empty()) continue;
            Lote lote;
            lote.origen = nodo_;
            lote.tabla = *id;
            lote.columnas = std::move(rs.columnas);
            lote.filas = std::move(rs.filas);
            almacen_.guardaLote(lote);
            log("Obtenido de la sucursal: " + nombre);
        }
        // Marked after the rows are stored: a session that breaks before this point repeats the
        // task. An empty answer also completes it, so a record the branch does not have is not
        // asked for again and again.
        almacen_.tareaHecha(t.id);
    }
}

std::optional<RecordSet> SesionRelay::cicloRecepcion() {
    const auto pendientes = almacen_.listaPara(nodo_);
    RecordSet lista;
    lista.columnas = {{session::tipo::kEntero, 4, "ID"},
                      {session::tipo::kTexto, 100, "NOMBRE"},
                      {session::tipo::kTexto, 1, "COMPLETA"},
                      {session::tipo::kEntero, 4, "MAXIMO"}};
    for (const auto& p : pendientes) {
        // The highest number offered per table is fixed at this point. respondeLista sends nothing
        // above it and confirma accepts nothing above it, so rows that other sessions store
        // meanwhile wait for a later list.
        objetivos_[p.tabla] = p.objetivo;
        lista.filas.push_back({std::to_string(p.tabla), p.nombre,
                               p.completa ? Value{std::string("1")} : Value{},
                               std::to_string(p.objetivo)});
    }
    envia("LISTATB");
    enviaConjunto(lista);
    // The branch leads this phase: it asks and confirms in its own order until FIN, or until
    // RECIBE_DATOS brings the list of tables it has to send.
    while (true) {
        const std::string c = comando();
        if (c == "FIN") {
            if (trans_) trans_->entra(c);
            return std::nullopt;
        }
        if (c == "RECIBE_DATOS") {
            if (trans_) trans_->entra(c);
            return conjunto().rs;
        }
        if (!llevaBloque(c)) {
            if (trans_) trans_->entra(c);
            throw ErrorProtocolo("Comando inesperado: [" + c.substr(0, 20) + "]");
        }
        // The block is read before the command is looked at, so the stream stays aligned even for
        // commands that are then ignored.
        const auto p = lineas(c);
        if (c == "ENVIA") {
            atiendeEnvia(p);
        } else if (c == "DOCDET2") {
            respondeDetalle(p);
        } else if (c == "DOCDET") {
            respondeDetalleCuenta(p);
        } else if (c == "TRSP") {
            respondeDetalleTraspaso(p);
        } else if (c == "ARTICULO" || c == "CLIENTE") {
            respondeCatalogo(c == "ARTICULO", p);
        } else if (c == "TINV_CTO") {
            respondeCostos(p);
        } else if (c == "MAX" || c == "TRMAX" || c == "REQMAX" || c == "PUNMAX" || c == "TARMAX") {
            confirma(c, p);
        } else if (c == "ERROR") {
            std::string msg = p.empty() ? std::string() : p[0];
            try {
                msg = session::decodificaTexto(msg);
            } catch (const std::exception&) {
            }
            almacen_.registraError(nodo_, msg);
            log("ERROR de la sucursal: " + msg);
        } else if (c == "ESTATUS") {
            // a repeated reply; nothing to do
        } else {
            throw ErrorProtocolo("Comando no admitido: [" + c + "]");
        }
    }
}

int SesionRelay::origenActual() const {
    // The origin that a nested request refers to: the one of the document whose details were last
    // asked for, else the one of the next unconfirmed row, else the one of the last row sent. If
    // two of three rows are confirmed, cursor_ is 2 and the third row's origin counts. 0 means
    // that no row gives an origin.
    if (origen_) return origen_;
    if (cursor_ < respuesta_.size()) return respuesta_[cursor_].origen;
    if (!respuesta_.empty()) return respuesta_.back().origen;
    return 0;
}

void SesionRelay::atiendeEnvia(const std::vector<std::string>& p) {
    if (p.size() < 2) throw ErrorProtocolo("ENVIA incompleto");
    const int64_t id = entero(p[0], -1);
    // Table 0 asks for a single record by table name and key values, not for a list.
    if (id == 0) {
        respondeClave(p);
        return;
    }
    // A document request of the table being applied is nested: the list
    // request of a table comes once per cycle.
    if ((id == 1005 || id == 1011 || id == 1015) && pedidas_.count(static_cast<int>(id)) &&
        tablaActual_ == id) {
        // Both conditions are set by respondeLista, so the first ENVIA 1015 gets the list, and a
        // further one while 1015 is still the current table asks for a single document.
        respondeDocto(static_cast<int>(id), p);
        return;
    }
    if (id < 0 || id > 100000) throw ErrorProtocolo("ENVIA con tabla no válida: " + p[0]);
    respondeLista(static_cast<int>(id), p[1], p.size() > 2 && p[2] == "1");
}

void SesionRelay::respondeLista(int tabla, const std::string& nombre, bool completa) {
    // From here on nested requests refer to this table, so everything remembered about the
    // previous answer is dropped, including the origin and the detail last served.
    pedidas_.insert(tabla);
    tablaActual_ = tabla;
    respuesta_.clear();
    anidadas_.clear();
    cursor_ = 0;
    origen_ = 0;
    srvDetalle_ = 0;
    if (completa) {
        int64_t objetivo = 0;
        auto foto = almacen_.foto(tabla, &objetivo);
        // Remembered so that confirma accepts the mark -1 for this table. With no full copy
        // stored, the branch still gets an empty set, as it is waiting for one.
        completasEnviadas_.insert(tabla);
        log("Completa: " + nombre);
        enviaConjunto(foto ? *foto : RecordSet{});
        return;
    }
    auto obj = objetivos_.find(tabla);
    // A table that was not in the list gets today's highest number as its objective, and the next
    // line fixes it for the rest of the session.
    const int64_t objetivo = obj != objetivos_.end() ? obj->second : almacen_.maxSrv(tabla);
    objetivos_[tabla] = objetivo;
    int limite = config_.limiteCatalogos;
    if (const auto* f = familia(tabla)) {
        // A configured document limit above 0 replaces the limit of every family; at 0 each family
        // keeps its own. Catalogs use the catalog limit, and max keeps the result at one row or
        // more.
        limite = config_.limiteDocumentos > 0 ? config_.limiteDocumentos : f->limiteRespuesta;
    }
    const Respuesta r = almacen_.respuesta(nodo_, tabla, objetivo, std::max(limite, 1));
    RecordSet rs;
    rs.columnas = r.columnas;
    for (const auto& f : r.filas) {
        Fila v = f.valores;
        if (!v.empty()) v[0] = std::to_string(f.srv);  // receivers confirm the server's number
        rs.filas.push_back(std::move(v));
        // What later requests need to find a row again: its server number for details and
        // confirmations, its origin, and its document id.
        respuesta_.push_back({f.srv, f.origen, f.tabla, f.docto});
    }
    finLote_ = r.filas.empty() ? objetivo : r.finLote;
    // An empty set is never marked as having more to come.
    enviaConjunto(rs, r.mas && !rs.filas.empty());
}

void SesionRelay::respondeClave(const std::vector<std::string>& p) {
    const std::string& tabla = p[1];
    ValoresClave valores;
    for (std::size_t i = 2; i < p.size(); ++i) {
        std::string v;
        try {
            v = session::decodificaTexto(p[i]);
        } catch (const std::exception&) {
            throw ErrorProtocolo("Valor de clave ilegible en ENVIA 0 " + tabla);
        }
        // "<!d!>45000" is kept as "45000" with the flag set, so mismoValor compares it as a
        // number.
        const bool fecha = v.starts_with(kMarcaFecha);
        valores.emplace_back(fecha ? v.substr(kMarcaFecha.size()) : v, fecha);
    }
    RecordSet rs;
    const auto id = almacen_.idTabla(tabla);
    const auto claves = claveNatural(tabla);
    // Checked over the stored changes before looking for a row, because the search below could
    // still find an older one. No task is left for the origin either, since the record is gone
    // there.
    if (id && !valores.empty() && yaNoExiste(almacen_.cambios(*id), claves, valores)) {
        log("Registro eliminado en su origen, no se envía: ENVIA 0 " + tabla);
        enviaConjunto(rs);
        return;
    }
    if (id && !valores.empty()) {
        for (const auto& f : almacen_.vigentes(*id, origenActual())) {
            // This local hides the function of the same name. A value with no matching key column
            // makes the row fail.
            bool coincide = true;
            for (std::size_t k = 0; k < valores.size() && coincide; ++k) {
                const int c = k < claves.size() ? columna(f.columnas, claves[k]) : -1;
                coincide = c >= 0 && static_cast<std::size_t>(c) < f.valores.size() &&
                           mismoValor(texto(f.valores[c]), valores[k].first, valores[k].second);
            }
            if (!coincide) continue;
            rs.columnas = f.columnas;
            rs.filas.push_back(unaFila(f));
            // One record is enough. The search starts from the origin of the row being applied, so
            // its version is preferred to that of another branch.
            break;
        }
    }
    if (rs.filas.empty()) {
        log("Sin registro para ENVIA 0 " + tabla);
        const int origen = origenActual();
        // The branch gets an empty set this time, and the origin is asked for the record in a
        // later session. Nothing is queued when the origin is unknown or is this same branch.
        if (id && origen && origen != nodo_) almacen_.agregaTarea(origen, "ENVIA", p);
    }
    enviaConjunto(rs);
}

void SesionRelay::respondeDocto(int tabla, const std::vector<std::string>& p) {
    const int origen = origenActual();
    RecordSet rs;
    auto agrega = [&](const FilaGuardada& f) {
        // The first row added fixes the columns; a row of another shape is left out.
        if (rs.columnas.empty()) rs.columnas = f.columnas;
        if (f.columnas != rs.columnas) return;
        Fila v = f.valores;
        // A document sent on request is not part of the change list, so it carries no log number
        // and counts as an update, whatever its stored change was.
        v[0] = std::string("0");
        const int dt = columna(f.columnas, "D_TIPO");
        if (dt >= 0) v[dt] = std::string("U");
        rs.filas.push_back(std::move(v));
        // Remembered so that a following detail request for this document finds its details by
        // server number.
        anidadas_.push_back({f.srv, f.origen, f.tabla, f.docto});
    };
    if (tabla == 1015 && p.size() >= 6 && p[3] == "DETZ") {
        // The credits of a charge: documents whose amounts apply to it.
        std::set<std::string> vistos;
        for (const auto& f : almacen_.vigentes(1015, origen)) {
            // Document ids repeat between branches, so rows of other origins are skipped before
            // the id is noted. After that the first row per document decides and older versions
            // are passed over.
            if (f.origen != origen || !vistos.insert(f.docto).second) continue;
            const auto det = almacen_.detalles(f.srv);
            if (!det) continue;
            bool aplica = false;
            for (const auto& [nombre, d] : *det) {
                if (nombre != "IMPTES") continue;
                const int c1 = columna(d.columnas, "DOCTO_CC_ACR_ID_1");
                const int c2 = columna(d.columnas, "DOCTO_CC_ACR_ID_2");
                if (c1 < 0 || c2 < 0) continue;
                for (const auto& r : d.filas) {
                    // The document is included if any one of its amount rows names the charge by
                    // both parts of its key.
                    if (texto(r[c1]) == p[4] && texto(r[c2]) == p[5]) aplica = true;
                }
            }
            if (aplica) agrega(f);
        }
    } else if (p.size() >= 3) {
        if (auto f = almacen_.ultimoDocto(origen, tabla, p[2])) {
            agrega(*f);
        } else if (auto g = doctoPorClave(tabla, p[2])) {
            log("Documento " + p[2] + " hallado por su clave en la sucursal " +
                std::to_string(g->origen));
            agrega(*g);
        }
    }
    if (rs.filas.empty())
        log("Sin documento para ENVIA " + std::to_string(tabla) + " " + (p.size() > 2 ? p[2] : ""));
    enviaConjunto(rs);
}

void SesionRelay::respondeDetalle(const std::vector<std::string>& p) {
    if (p.empty()) throw ErrorProtocolo("DOCDET2 sin documento");
    const std::string filtro = p.size() > 2 ? p[2] : std::string();
    ListaNombrada salida;
    for (auto& [nombre, rs] : detallesDe(p[0])) {
        if (pasaFiltro(nombre, filtro)) salida.emplace_back(nombre, std::move(rs));
    }
    enviaListaNombrada(salida);
}

void SesionRelay::respondeDetalleCuenta(const std::vector<std::string>& p) {
    // The older request of a physical count's details: its lines and their
    // lots and serials as two plain sets, in that order; of a requisition's,
    // its lines alone.
    if (p.empty()) throw ErrorProtocolo("DOCDET sin documento");
    RecordSet det, dis;
    for (auto& [nombre, rs] : detallesDe(p[0])) {
        // A set that is absent stays empty and is still sent: these answers carry no names, so the
        // receiver can tell the sets apart only by their order.
        if (nombre == "DET") det = std::move(rs);
        if (nombre == "DIS") dis = std::move(rs);
    }
    enviaConjunto(det);
    if (tablaActual_ != familias::idDe("REQUERIMIENTOS")) enviaConjunto(dis);
}

void SesionRelay::respondeDetalleTraspaso(const std::vector<std::string>& p) {
    // The older request of a transfer's details: its lines, breakdowns and
    // served requisitions as three plain sets, in that order.
    if (p.empty()) throw ErrorProtocolo("TRSP sin documento");
    RecordSet det, dis, req;
    for (auto& [nombre, rs] : detallesDe(p[0])) {
        if (nombre == "DET") det = std::move(rs);
        if (nombre == "DIS") dis = std::move(rs);
        if (nombre == "REQ") req = std::move(rs);
    }
    enviaConjunto(det);
    enviaConjunto(dis);
    enviaConjunto(req);
}

std::optional<FilaGuardada> SesionRelay::doctoPorClave(int tabla, const std::string& docto) {
    // The search needs the amounts of the document whose details were served last, which
    // detallesDe leaves in srvDetalle_.
    if (tabla != 1015 || srvDetalle_ == 0) return std::nullopt;
    const auto det = almacen_.detalles(srvDetalle_);
    if (!det) return std::nullopt;
    // The amounts name both documents they join by concept and folio.
    std::string concepto, folio;
    for (const auto& [nombre, rs] : *det) {
        // Both ends of each amount are tried. If a row holds the wanted id in DOCTO_CC_ID, the
        // concept and folio come from DOCTO_CC_ID_1 and DOCTO_CC_ID_2 of that same row.
        for (const std::string col : {"DOCTO_CC_ACR_ID", "DOCTO_CC_ID"}) {
            const int c = columna(rs.columnas, col);
            const int c1 = columna(rs.columnas, col + "_1");
            const int c2 = columna(rs.columnas, col + "_2");
            if (c < 0 || c1 < 0 || c2 < 0) continue;
            for (const auto& r : rs.filas) {
                if (static_cast<std::size_t>(std::max({c, c1, c2})) >= r.size()) continue;
                if (texto(r[c]) != docto || texto(r[c1]).empty()) continue;
                concepto = texto(r[c1]);
                folio = texto(r[c2]);
            }
        }
    }
    if (concepto.empty()) return std::nullopt;
    for (const auto& f : almacen_.vigentes(tabla, origenActual())) {
        const int cc = columna(f.columnas, "CONCEPTO_CC_ID_1");
        const int cf = columna(f.columnas, "FOLIO");
        if (cc < 0 || cf < 0 || static_cast<std::size_t>(std::max(cc, cf)) >= f.valores.size())
            continue;
        // Unlike the id, concept and folio hold between branches, so a row of any origin may match
        // here, with the current origin's rows looked at first.
        if (texto(f.valores[cc]) != concepto || texto(f.valores[cf]) != folio) continue;
        // Unless its origin deleted it since.
        return almacen_.ultimoDocto(f.origen, tabla, f.docto);
    }
    return std::nullopt;
}

ListaNombrada SesionRelay::detallesDe(const std::string& docto) {
    const Entregada* e = nullptr;
    // Two origins may use the same document id, so the order of the search matters: nested
    // documents, newest first, then rows not yet confirmed, then the earlier ones. With id 500 at
    // positions 0 and 4 and cursor_ at 3, position 4 is chosen, since the branch is working past
    // the confirmed rows.
    for (auto it = anidadas_.rbegin(); it != anidadas_.rend() && !e; ++it) {
        if (it->docto == docto) e = &*it;
    }
    for (std::size_t i = cursor_; i < respuesta_.size() && !e; ++i) {
        if (respuesta_[i].docto == docto) e = &respuesta_[i];
    }
    for (std::size_t i = 0; i < respuesta_.size() && !e; ++i) {
        if (respuesta_[i].docto == docto) e = &respuesta_[i];
    }
    if (e) {
        // A lasting effect: origenActual and doctoPorClave work from these two until the next
        // detail request or list answer. They are set even if no details are stored.
        origen_ = e->origen;
        srvDetalle_ = e->srv;
        if (auto det = almacen_.detalles(e->srv)) return std::move(*det);
    } else {
        log("Detalle de un documento no entregado: " + docto);
    }
    return {};
}

void SesionRelay::respondeCatalogo(bool articulo, const std::vector<std::string>& p) {
    std::string nombre;
    try {
        nombre = p.empty() ? std::string() : session::decodificaTexto(p[0]);
    } catch (const std::exception&) {
        throw ErrorProtocolo("Clave ilegible en ARTICULO/CLIENTE");
    }
    const std::string tabla = articulo ? "ARTICULOS" : "CLIENTES";
    RecordSet rs;
    int origen = 0;
    const auto idTabla = almacen_.idTabla(tabla);
    if (idTabla && yaNoExiste(almacen_.cambios(*idTabla), {"NOMBRE"}, {{nombre, false}})) {
        // Gone at its origin: an empty answer, and nothing to ask the origin.
        log("Registro eliminado en su origen, no se envía: " + tabla + " [" + nombre + "]");
        enviaConjunto(rs);
        // A client's answer has two parts, so the empty list must follow; leaving it out would
        // keep the branch waiting.
        if (!articulo) enviaListaNombrada({});
        return;
    }
    if (const auto id = idTabla) {
        for (const auto& f : almacen_.vigentes(*id, origenActual())) {
            const int c = columna(f.columnas, "NOMBRE");
            if (c >= 0 && texto(f.valores[c]) == nombre) {
                rs.columnas = f.columnas;
                rs.filas.push_back(unaFila(f));
                // The dependent rows below are taken from the branch this record came from, so the
                // two do not mix versions of different origins.
                origen = f.origen;
                break;
            }
        }
    }
    if (rs.filas.empty()) {
        const int o = origenActual();
        // As in respondeClave: empty now, and the origin is asked in a later session.
        if (o && o != nodo_) almacen_.agregaTarea(o, articulo ? "ARTICULO" : "CLIENTE", p);
    }
    enviaConjunto(rs);
    // After an empty article the branch reads nothing more; after a client
    // it always reads a list.
    if (articulo && rs.filas.empty()) return;
    ListaNombrada lista;
    if (!rs.filas.empty()) {
        const std::string col = articulo ? "ARTICULO_ID_1" : "CLIENTE_ID_1";
        // Sorted by name, as a branch answers.
        const std::vector<std::string> nombres =
            articulo ? std::vector<std::string>{"CLAVES_ARTICULOS", "DATOS_ADICIONALES",
                                                "IMPUESTOS_ARTICULOS", "NIVELES_ARTICULOS",
                                                "PRECIOS_ARTICULOS"}
                     : std::vector<std::string>{"CLAVES_CLIENTES", "DIRS_CLIENTES"};
        for (const auto& n : nombres) {
            // This table names its owner in ELEM_ID_1 and the owner's table in NOM_TABLA, so both
            // must match.
            auto s = n == "DATOS_ADICIONALES"
                         ? satelites(almacen_, n, origen, "ELEM_ID_1", nombre, tabla)
                         : satelites(almacen_, n, origen, col, nombre);
            if (!s.filas.empty()) lista.emplace_back(n, std::move(s));
        }
    }
    enviaListaNombrada(lista);
}

void SesionRelay::respondeCostos(const std::vector<std::string>& p) {
    std::optional<RecordSet> rs;
    // Costs are stored per origin and document. When there are none the branch still receives a
    // set, an empty one.
    if (!p.empty()) rs = almacen_.costos(origenActual(), p[0]);
    enviaConjunto(rs ? *rs : RecordSet{});
}

void SesionRelay::confirma(const std::string& c, const std::vector<std::string>& p) {
    if (p.size() < 3) throw ErrorProtocolo(c + " incompleto");
    const int64_t suc = entero(p[0], -1);
    const int64_t tabla = entero(p[1], -1);
    const int64_t marca = entero(p[2], 0);
    if (suc != nodo_) {
        // A confirmation in another branch's name must not move this branch's delivery mark, nor
        // the other's.
        log("<> " + c + " de otra sucursal (" + p[0] + "), ignorado");
        return;
    }
    if (tabla <= 0 || tabla > 100000) return;
    const int t = static_cast<int>(tabla);
    if (marca == -1) {
        // A mark of -1 confirms a full copy, and counts only if this session sent one. Delivery
        // then moves to the number stored with the copy, so later lists start from there, and the
        // table stops being listed as complete.
        if (completasEnviadas_.count(t)) {
            int64_t objetivo = 0;
            almacen_.foto(t, &objetivo);
            almacen_.avanzaEntrega(nodo_, t, objetivo);
            almacen_.marcaCompleta(nodo_, t, false);
            completasEnviadas_.erase(t);
        }
        return;
    }
    if (marca < 1) return;
    // Never past what was listed: a branch cannot skip rows stored later.
    auto obj = objetivos_.find(t);
    const int64_t tope = obj != objetivos_.end() ? obj->second : almacen_.maxSrv(t);
    // With rows 101, 105 and 110 sent, an answer that ends at 118 and an objective of 120,
    // confirming 105 moves delivery to 105 and cursor_ to 2. Confirming 110, the last row, moves
    // it to 118, so the stretch behind it is not searched again. A mark of 130 would be cut to
    // 120.
    int64_t nueva = std::min(marca, tope);
    if (t == tablaActual_ && !respuesta_.empty()) {
        for (std::size_t i = 0; i < respuesta_.size(); ++i) {
            if (respuesta_[i].srv == marca) cursor_ = i + 1;
        }
        if (marca == respuesta_.back().srv) nueva = std::max(nueva, std::min(finLote_, tope));
    }
    almacen_.avanzaEntrega(nodo_, t, nueva);
    if ((c == "TRMAX" || c == "REQMAX") && marca <= tope) {
        // Tell the origin that its transfer or requisition arrived.
        if (const auto f = almacen_.fila(marca); f && f->tabla == t) {
            const std::string conteo = p.size() > 4 ? p[4] : "1";
            almacen_.agregaAviso(
                f->origen, c,
                {std::to_string(f->origen), std::to_string(t),
                 std::to_string(almacen_.marcaEnvio(f->origen, t)), f->docto, conteo});
        }
    }
}

void SesionRelay::cicloEnvio(const RecordSet& lista) {
    std::vector<std::pair<int, std::string>> tablas;
    for (const auto& f : lista.filas) {
        if (f.size() < 2) continue;
        tablas.emplace_back(static_cast<int>(entero(f[0], -1)), texto(f[1]));
    }
    // Names are recorded before any table is asked for, because requests by name find their table
    // through idTabla.
    almacen_.registraTablas(tablas);
    std::vector<int> ids;
    for (const auto& [id, nombre] : tablas) ids.push_back(id);
    // tareas consults this record in later sessions, to ask only for tables the branch has.
    almacen_.registraListadas(nodo_, ids);
    for (const auto& f : lista.filas) {
        if (f.size() < 2) continue;
        const int64_t id = entero(f[0], -1);
        const bool completa = f.size() > 2 && !isNull(f[2]);
        // The branch would not answer for such a table, and the relay would wait until its read
        // time-out.
        if (id <= 0 || !despachable(static_cast<int>(id))) {
            log("Tabla " + texto(f[0]) + " no se pide: la sucursal no la envía");
            continue;
        }
        enviaTabla(static_cast<int>(id), texto(f[1]), completa);
    }
}

void SesionRelay::enviaTabla(int id, const std::string& nombre, bool completa) {
    const Familia* fam = familia(id);
    if (esCatalogo(id) && completa) {
        const std::vector<std::string> l{std::to_string(id), nombre, "1"};
        envia("ENVIA", &l);
        const Conjunto c = conjunto();
        // An empty answer does not replace the full copy already stored.
        if (!c.rs.filas.empty()) almacen_.guardaFoto(nodo_, id, c.rs);
        // The same mark of -1 that confirma accepts in the other direction: it confirms the full
        // copy as a whole, not a row number. The ordinary changes are asked for after it.
        const std::vector<std::string> m{std::to_string(nodo_), std::to_string(id), "-1"};
        envia("MAX", &m);
    }
    int64_t anterior = almacen_.marcaEnvio(nodo_, id);
    for (int ronda = 0; ronda < config_.rondasMaximas; ++ronda) {
        const std::vector<std::string> l{std::to_string(id), nombre, "0"};
        envia("ENVIA", &l);
        Conjunto c = conjunto();
        // The normal end for tables sent in rounds: the branch has nothing more after the last
        // confirmation.
        if (c.rs.filas.empty()) break;
        Lote lote;
        lote.origen = nodo_;
        lote.tabla = id;
        lote.columnas = c.rs.columnas;
        const bool conDetalle = fam && (!fam->columnaDocto.empty() || fam->posicionDocto >= 0);
        const int dTipo = columna(c.rs.columnas, "D_TIPO");
        const int colDocto =
            fam ? (fam->posicionDocto >= 0 ? fam->posicionDocto
                                           : columna(c.rs.columnas, fam->columnaDocto))
                : -1;
        const int colFolio = columna(c.rs.columnas, "FOLIO");
        if (conDetalle && colDocto < 0) {
            // Without the document column no details could be requested, and the rows would be
            // stored and confirmed incomplete.
            throw ErrorProtocolo("El conjunto de " + nombre + " no trae " + fam->columnaDocto);
        }
        for (const auto& fila : c.rs.filas) {
            std::optional<ListaNombrada> det;
            const bool borrado = dTipo >= 0 && texto(fila[dTipo]) == "D";
            // A deleted document has no details left at the branch, so none are asked for.
            if (conDetalle && !borrado) {
                const std::string docto = texto(fila[colDocto]);
                const std::vector<std::string> d{docto,
                                                 colFolio >= 0 ? texto(fila[colFolio]) : docto, ""};
                envia("DOCDET2", &d);
                det = leeLista(t_);
                if (trans_) {
                    for (const auto& [n, rs] : *det)
                        trans_->nota("  <go> " + n + ": " + resumen(rs, false));
                }
            }
            // One entry per row, empty where nothing was asked, so that detalles stays parallel to
            // filas.
            lote.detalles.push_back(std::move(det));
            if (fam && fam->costos && !borrado) {
                const int ap = columna(c.rs.columnas, "APLICADO");
                const int ca = columna(c.rs.columnas, "CANCELADO");
                // Costs are asked for only when the document is applied and not cancelled.
                if (ap >= 0 && ca >= 0 && texto(fila[ap]) == "S" && texto(fila[ca]) == "N") {
                    const std::string docto = texto(fila[colDocto]);
                    const std::vector<std::string> d{docto};
                    envia("TINV_CTO", &d);
                    Conjunto cst = conjunto();
                    lote.costos.emplace_back(docto, std::move(cst.rs));
                }
            }
        }
        lote.filas = std::move(c.rs.filas);
        // Stored before the confirmation is sent: if the session breaks in between, the branch
        // still counts these rows as unsent and offers them again.
        const int nuevas = almacen_.guardaLote(lote);
        int64_t maximo = 0;
        for (const auto& fila : lote.filas) {
            if (!fila.empty() && !isNull(fila[0])) maximo = std::max(maximo, entero(fila[0]));
        }
        log("Guardadas " + std::to_string(nuevas) + " de " + std::to_string(lote.filas.size()) +
            " filas de " + nombre);
        // Rows without a usable number leave nothing to confirm.
        if (maximo > 0) {
            const std::vector<std::string> m{std::to_string(nodo_), std::to_string(id),
                                             std::to_string(maximo),
                                             std::to_string(lote.filas.size())};
            envia("MAX", &m);
        }
        // Guards against repeating the same rows. If the mark was 40 and the set ends at 55, the
        // round advances; if the branch then sends up to 55 again, the rows are confirmed once
        // more but the loop stops.
        const bool avanza = maximo > anterior;
        anterior = std::max(anterior, maximo);
        if (!avanza) break;
        // Another round follows only if the set announced more rows, or if the family is sent in
        // limited rounds, where a short set does not mean the end.
        if (!(c.zz || (fam && fam->porRondas))) break;
    }
}

}  // namespace vorlat::refserver
