/*
 * Plays the server's side of a dialogue from a test script and records both directions in a
 * transcript. One thread accepts connections and gives each its own thread, where a ScriptSession
 * runs the script that was set at the moment of accepting; onSession must therefore come before
 * the client connects, or that session ends at once. An exception in the script ends only its
 * session and its text is kept for errors(). The lists shared by the accepting, session and test
 * threads are guarded by m_.
 */
#include "refserver/doble.h"

#include <set>

#include "session/agreed.h"

namespace vorlat::refserver {
namespace {

// leeElemento relies on this set alone to know that a parameter block follows. A command missing
// here leaves its block on the stream, where the next read runs into it.
bool conBloque(const std::string& c) {
    static const std::set<std::string> con = {std::string(session::kComandoSaludo),
                                              "HELLO",
                                              "ENVIA",
                                              "MAX",
                                              "TRMAX",
                                              "REQMAX",
                                              "PUNMAX",
                                              "TARMAX",
                                              "ERROR",
                                              "DOCDET2",
                                              "TINV_CTO",
                                              "ARTICULO",
                                              "CLIENTE",
                                              "ESTATUS",
                                              "DOCDET",
                                              "TRSP",
                                              "MSG"};
    return con.count(c) > 0;
}

}  // namespace

// An index past the end gives a shared empty string, so expect() can test line(2) of a short MAX
// without checking the size.
const std::string& Recibido::line(std::size_t i) const {
    static const std::string vacia;
    return i < lineas.size() ? lineas[i] : vacia;
}

// Socket and transcript are held by reference and must outlive the session.
ScriptSession::ScriptSession(net::Socket& socket, Modo modo, Transcripcion& trans)
    : socket_(socket), t_(socket), modo_(modo), trans_(trans) {
    t_.setTimeoutLectura(20000);
}

Recibido ScriptSession::leeElemento() {
    Recibido r;
    r.comando = t_.leeString();
    if (r.comando.empty() && socket_.lastError() != 0) {
        throw ErrorGuion("Conexión perdida: " + socket_.lastErrorText());
    }
    if (conBloque(r.comando)) {
        r.lineas = leeLineas(t_);
        auto visibles = r.lineas;
        // Only the transcript's copy is masked; r keeps the credential because expectHandshake
        // decodes the password from it.
        if (r.comando == session::kComandoSaludo && visibles.size() > 1) visibles[1] = "********";
        trans_.entra(r.comando, visibles);
    } else {
        trans_.entra(r.comando);
    }
    // Stored before expect() judges the element, so seen() also returns skipped and rejected ones.
    historia_.push_back(r);
    return r;
}

Recibido ScriptSession::expectHandshake() {
    Recibido r = expect(std::string(session::kComandoSaludo));
    // Checked before lineas[1] is used; password() stays empty when the count is wrong.
    if (r.lineas.size() != 7) {
        throw ErrorGuion("El saludo trae " + std::to_string(r.lineas.size()) + " líneas");
    }
    password_ = session::passwordDeCredencial(r.lineas[1]);
    return r;
}

void ScriptSession::accept() {
    send("MSG", {std::string(session::kRespuestaAceptada)});
}

// Travels as the same MSG as accept(), so only the text tells the branch which it got.
void ScriptSession::refuse(const std::string& razon) {
    send("MSG", {razon});
}

Recibido ScriptSession::expect(const std::string& comando) {
    while (true) {
        Recibido r = leeElemento();
        // The match comes before the skipping rules, so a script can still expect PING, MAX or
        // ERROR by name in Indulgente mode.
        if (r.comando == comando) return r;
        if (modo_ == Modo::Indulgente) {
            const bool salta = r.comando == "PING" ||
                               (ignoraMax_ && r.comando == "MAX" && r.line(2) == "-1") ||
                               (ignoraError_ && r.comando == "ERROR");
            if (salta) {
                saltados_.push_back(r.comando);
                continue;
            }
        }
        throw ErrorGuion("Se esperaba " + comando + " y llegó [" + r.comando.substr(0, 40) + "]");
    }
}

void ScriptSession::send(const std::string& comando) {
    trans_.sale(comando);
    t_.enviaStr(comando);
}

void ScriptSession::send(const std::string& comando, const std::vector<std::string>& lineas) {
    trans_.sale(comando, lineas);
    // enviaStr takes a pointer to the lines, so it gets a copy instead of the caller's const
    // vector.
    auto copia = lineas;
    t_.enviaStr(comando, &copia);
}

void ScriptSession::sendEstatus(std::vector<std::string> lineas) {
    if (fallas_.versionAntigua && lineas.size() > 1) lineas[1] = "4.6.1.59";
    send("ESTATUS", lineas);
}

void ScriptSession::sendRecordSet(const session::RecordSet& rs, bool zz) {
    // Noted whole before sending: after an injected cut the transcript still shows the full set,
    // followed by the cut note.
    trans_.conjunto(false, rs, zz);
    auto bloques = session::codificaRegistros(rs);
    if (bloques.empty()) {
        t_.enviaStr("<FF>");
        return;
    }
    for (std::size_t i = 0; i < bloques.size(); ++i) {
        // The count runs over the whole session, not one set. With 2, two blocks leave and the
        // attempt at a third closes the socket; 0 cuts before the first, and a negative value
        // disables the fault.
        if (fallas_.cortarTrasBloques >= 0 && bloquesEnviados_ >= fallas_.cortarTrasBloques) {
            trans_.nota("corte inyectado tras " + std::to_string(bloquesEnviados_) + " bloques");
            socket_.close();
            throw ErrorGuion("corte inyectado");
        }
        const bool ultimo = i + 1 == bloques.size();
        // Three blocks go out as CC, CC, then FF, or ZZ when the caller says more rows remain.
        // Only CC blocks ask for confirmation.
        t_.enviaBloque(bloques[i], ultimo ? (zz ? "ZZ" : "FF") : "CC", !ultimo && t_.ConfirmarTCP);
        ++bloquesEnviados_;
    }
}

// Goes piece by piece instead of through enviaLista, so everything reaches the transcript and the
// blocks count towards the injected cut.
void ScriptSession::sendNamedList(const ListaNombrada& lista) {
    if (fallas_.pingAntesDeLista) send("PING");
    for (const auto& [nombre, rs] : lista) {
        send("<go>");
        send(nombre);
        sendRecordSet(rs);
    }
    send("<fin>");
}

Conjunto ScriptSession::recvRecordSet() {
    OpcionesLectura op;
    op.desvioConfirmacion = fallas_.desvioConfirmacion;
    Conjunto c = leeConjunto(t_, op);
    trans_.conjunto(true, c.rs, c.zz);
    return c;
}

// leeLista drops PING lines itself, even in Estricto mode, and they appear in neither skipped()
// nor seen().
ListaNombrada ScriptSession::recvNamedList() {
    ListaNombrada l = leeLista(t_);
    for (const auto& [n, rs] : l) trans_.nota("  <go> " + n + ": " + resumen(rs, false));
    return l;
}

Conjunto ScriptSession::ask(const std::string& comando, const std::vector<std::string>& lineas) {
    send(comando, lineas);
    return recvRecordSet();
}

std::vector<Recibido> ScriptSession::seen(const std::string& comando) const {
    std::vector<Recibido> v;
    for (const auto& r : historia_) {
        if (r.comando == comando) v.push_back(r);
    }
    return v;
}

TestServer::TestServer(Modo modo, std::filesystem::path carpeta)
    : modo_(modo), carpeta_(std::move(carpeta)) {
    if (!listener_.listen("127.0.0.1", 0)) {
        throw std::runtime_error("TestServer: " + listener_.lastErrorText());
    }
    // Started last: acepta() uses m_ and the lists, which are declared after aceptador_ and would
    // not exist yet in the initializer list.
    aceptador_ = std::thread([this] { acepta(); });
}

// The acceptor is joined first so that no session can be added afterwards; interrupting the live
// sockets then releases scripts blocked on a read.
TestServer::~TestServer() {
    parar_ = true;
    if (aceptador_.joinable()) aceptador_.join();
    listener_.close();
    std::vector<std::thread> hilos;
    {
        std::lock_guard lock(m_);
        for (auto* s : vivos_) s->interrupt();
        hilos.swap(hilos_);
    }
    // Joined without m_, since each session thread takes that lock to finish and would otherwise
    // deadlock.
    for (auto& h : hilos) h.join();
}

void TestServer::onSession(Guion guion) {
    std::lock_guard lock(m_);
    guion_ = std::move(guion);
}

void TestServer::acepta() {
    int numero = 0;
    while (!parar_) {
        // The time-out brings the loop back to check parar_, which is how the destructor stops it.
        auto s = listener_.accept(100);
        if (!s) continue;
        std::lock_guard lock(m_);
        ++numero;
        auto trans = carpeta_.empty()
                         ? std::make_unique<Transcripcion>()
                         : std::make_unique<Transcripcion>(
                               carpeta_ / ("sesion-" + std::to_string(numero) + ".txt"));
        // Stays valid as the vector grows, because the vector owns pointers and not the
        // transcripts themselves.
        Transcripcion* tp = trans.get();
        transcripciones_.push_back(std::move(trans));
        vivos_.push_back(s.get());
        hilos_.emplace_back([this, sock = std::move(s), tp, guion = guion_]() mutable {
            std::string error;
            try {
                ScriptSession ss(*sock, modo_, *tp);
                if (guion) guion(ss);
            } catch (const std::exception& e) {
                error = e.what();
                tp->nota("guion interrumpido: " + error);
            }
            // The socket leaves vivos_ before it is destroyed, so the destructor never interrupts
            // a dead one. The error is stored before the count rises, so waitSessions() returns
            // with it visible.
            std::lock_guard lock(m_);
            if (!error.empty()) errores_.push_back(error);
            std::erase(vivos_, sock.get());
            sock.reset();
            ++terminadas_;
            cv_.notify_all();
        });
    }
}

// n counts all sessions ended since the server started, failed ones included: waiting for a second
// session means passing 2, not 1. False on time-out.
bool TestServer::waitSessions(int n, int timeoutMs) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return terminadas_ >= n; });
}

std::vector<std::string> TestServer::errors() const {
    std::lock_guard lock(m_);
    return errores_;
}

// In order of acceptance, so index 0 belongs to sesion-1.txt; errors() follows the order of
// ending.
std::vector<std::vector<std::string>> TestServer::transcripts() const {
    std::lock_guard lock(m_);
    std::vector<std::vector<std::string>> v;
    for (const auto& t : transcripciones_) v.push_back(t->lineas());
    return v;
}

}  // namespace vorlat::refserver
