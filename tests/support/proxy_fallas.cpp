/*
 * Relays TCP connections from a loopback port to a server while parsing both directions byte by
 * byte, so that one fault can be placed at an exact byte of the dialogue. The accepting thread
 * gives every connection its own thread, which takes the armed cut, empties the shared record and
 * refills it as elements complete. A cut must therefore be armed before the client connects. A
 * recorded dialogue is turned into candidate cuts, and these can be thinned to a varied sample.
 * The mutex guards the record and the armed cut, which the caller's thread and the relaying
 * threads share.
 */
#include "proxy_fallas.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

namespace vorlat::test {

namespace {

// Returns a connected descriptor that the caller must close, or -1 on failure. The host must be a
// numeric IPv4 address, because inet_pton resolves no names.
int conecta(const std::string& host, uint16_t puerto) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(puerto);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the test process. With n at 0 it succeeds
// without sending, which happens when a cut falls on the first byte of a buffer.
bool envia(int s, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(s, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void reinicia(int s) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of an
    // orderly end.
    linger l{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
}

bool esComando(const std::string& t) {
    if (t.empty() || t.size() > 20) return false;
    return std::all_of(t.begin(), t.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9') || c == 'x';
    }) && !(t[0] >= '0' && t[0] <= '9');
}

// The limit of nine digits keeps the later conversion with stoull from overflowing.
bool esNumero(const std::string& t) {
    return !t.empty() && t.size() < 10 &&
           std::all_of(t.begin(), t.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Splits one direction's bytes as the wire frames them (see the header).
struct Lector {
    // Inicio means between elements: the kind of the next one is decided only when its first byte
    // arrives.
    enum class Estado { Inicio, Linea, Carga, Confirmacion };
    Sentido sentido;
    Estado estado = Estado::Inicio;
    int siguiente = 0;
    int actual = -1;
    uint64_t offset = 0;
    uint64_t restante = 0;
    uint64_t cargaPendiente = 0;  // a length line announced this many bytes
    // Set when the opposite direction completes a CC line: the next element here is then read as
    // four raw bytes.
    bool esperaConfirmacion = false;
    std::string linea;
    std::size_t ultimaCarga = SIZE_MAX;  // index in the dialogue of the last payload
    std::string ultimaLinea;  // the line just completed ("" once the next element starts)

    // Position of the byte about to be read. Between elements it is byte 0 of the next one; after
    // three bytes of element 5 it is {5, 3}.
    std::pair<int, uint64_t> posicion() const {
        return estado == Estado::Inicio ? std::pair{siguiente, uint64_t{0}}
                                        : std::pair{actual, offset};
    }
};

struct Dialogo {
    std::vector<Elemento>& elementos;
    std::mutex& m;
    // Last command seen in either direction; both readers share it, so an answer is labelled with
    // the command that preceded it.
    std::string comando;
    bool cicloEnvio = true;

    void agrega(Lector& l, TipoElemento tipo, std::string texto) {
        Elemento e;
        e.sentido = l.sentido;
        e.tipo = tipo;
        e.indice = l.actual;
        e.texto = std::move(texto);
        // Elements are added once complete, so the offset is by now the full length, including the
        // line ending of a line.
        e.largo = l.offset;
        e.comando = comando;
        e.cicloEnvio = cicloEnvio;
        std::lock_guard g(m);
        if (tipo == TipoElemento::Parametros) l.ultimaCarga = elementos.size();
        elementos.push_back(std::move(e));
    }

    // One byte of direction `l`; `otro` is the opposite direction.
    void consume(Lector& l, Lector& otro, char c) {
        // More bytes from the sender of a CC block before the receiver said
        // anything: confirmations are off in this session.
        if (otro.esperaConfirmacion && otro.estado == Lector::Estado::Inicio) {
            // Left set, the flag would make the receiver's next line be read as a four-byte
            // confirmation.
            otro.esperaConfirmacion = false;
        }
        if (l.estado == Lector::Estado::Inicio) {
            l.ultimaLinea.clear();
            l.actual = l.siguiente++;
            l.offset = 0;
            if (l.esperaConfirmacion) {
                l.estado = Lector::Estado::Confirmacion;
                l.restante = 4;
                l.esperaConfirmacion = false;
            } else if (l.cargaPendiente > 0) {
                l.estado = Lector::Estado::Carga;
                l.restante = l.cargaPendiente;
                l.cargaPendiente = 0;
            } else {
                l.estado = Lector::Estado::Linea;
                l.linea.clear();
            }
        }
        ++l.offset;
        switch (l.estado) {
            case Lector::Estado::Linea: {
                l.linea += c;
                if (l.linea.size() < 2 || l.linea.compare(l.linea.size() - 2, 2, "\r\n") != 0)
                    return;
                std::string t = l.linea.substr(0, l.linea.size() - 2);
                l.estado = Lector::Estado::Inicio;
                // A payload is first recorded as parameters, and only a CC, FF or ZZ line directly
                // after it in the same direction shows that it was data. Its entry is then
                // corrected in place.
                if ((t == "CC" || t == "FF" || t == "ZZ") && l.ultimaCarga != SIZE_MAX) {
                    std::lock_guard g(m);
                    elementos[l.ultimaCarga].tipo = TipoElemento::Datos;
                }
                l.ultimaCarga = SIZE_MAX;
                if (t == "CC") otro.esperaConfirmacion = true;
                if (esNumero(t)) {
                    // After a line "16" the next 16 bytes are one payload, whatever they contain.
                    // After "0" nothing is pending and another line follows.
                    l.cargaPendiente = std::stoull(t);
                } else if (esComando(t) && t != "PING" && t != "CC" && t != "FF" && t != "ZZ") {
                    // Set before the line is recorded, so a command's own entry already carries
                    // its word.
                    comando = t;
                    if (t == "ENVIA") cicloEnvio = l.sentido == Sentido::ServidorCliente;
                }
                // Kept until the next element of this direction starts, which lets a cut be placed
                // right after a given line.
                l.ultimaLinea = t;
                agrega(l, TipoElemento::Linea, std::move(t));
                return;
            }
            case Lector::Estado::Carga:
                if (--l.restante == 0) {
                    l.estado = Lector::Estado::Inicio;
                    agrega(l, TipoElemento::Parametros, {});
                }
                return;
            case Lector::Estado::Confirmacion:
                if (--l.restante == 0) {
                    l.estado = Lector::Estado::Inicio;
                    agrega(l, TipoElemento::Confirmacion, {});
                }
                return;
            case Lector::Estado::Inicio:
                return;
        }
    }
};

}  // namespace

ProxyFallas::ProxyFallas(std::string host, uint16_t puertoDestino, int pausaMs)
    : host_(std::move(host)), destino_(puertoDestino), pausaMs_(pausaMs) {
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int si = 1;
    ::setsockopt(escucha_, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in a{};
    // The port stays zero, so the system picks a free one; getsockname reads it back below.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escucha_, 8) != 0)
        throw std::runtime_error("fault proxy: cannot listen");
    socklen_t n = sizeof a;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &n);
    puerto_ = ntohs(a.sin_port);
    // Started last, since the thread uses the listening socket at once.
    aceptador_ = std::thread([this] { acepta(); });
}

ProxyFallas::~ProxyFallas() {
    fin_ = true;
    // The accepting thread is joined first because it adds to the list of relay threads; after
    // that the list can be walked without it growing.
    if (aceptador_.joinable()) aceptador_.join();
    ::close(escucha_);
    for (auto& h : hilos_)
        if (h.joinable()) h.join();
}

// Arms a cut for the next accepted connection. An empty value arms none, so that the dialogue is
// just relayed and recorded.
void ProxyFallas::programa(std::optional<Corte> c) {
    std::lock_guard g(m_);
    corte_ = std::move(c);
    disparado_ = false;
}

std::vector<Elemento> ProxyFallas::elementos() const {
    std::lock_guard g(m_);
    return elementos_;
}

void ProxyFallas::acepta() {
    while (!fin_) {
        pollfd p{escucha_, POLLIN, 0};
        // The timeout lets the loop notice the end flag within about 100 ms even when nobody
        // connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept(escucha_, nullptr, nullptr);
        if (c < 0) continue;
        hilos_.emplace_back([this, c] { atiende(c); });
    }
}

void ProxyFallas::atiende(int cliente) {
    std::optional<Corte> corte;
    {
        std::lock_guard g(m_);
        corte = std::move(corte_);
        // Moving from an optional leaves it engaged, so it is reset explicitly. The cut thus
        // serves one connection only, and later ones are relayed whole unless another is armed.
        corte_.reset();
        elementos_.clear();
    }
    const int servidor = conecta(host_, destino_);
    if (servidor < 0) {
        ::close(cliente);
        return;
    }
    Dialogo d{elementos_, m_};
    Lector lectores[2] = {Lector{Sentido::ClienteServidor}, Lector{Sentido::ServidorCliente}};
    // The index stands for the direction throughout: 0 reads the client and writes to the server,
    // 1 the reverse. The comparison with the cut's direction relies on the enum values following
    // the same order.
    const int fds[2] = {cliente, servidor};  // read side of each direction
    bool abierto = true;
    bool retenido = false;
    while (abierto && !fin_) {
        pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
        if (::poll(p, 2, 200) <= 0) continue;
        for (int i = 0; i < 2 && abierto; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[16384];
            const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
            if (n <= 0) {
                abierto = false;
                break;
            }
            Lector& l = lectores[i];
            Lector& otro = lectores[1 - i];
            const int destino = fds[1 - i];
            std::size_t desde = 0;
            for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                // Tested before the byte is parsed or forwarded. A cut at element 4, offset 10
                // lets ten bytes of that element through and stops at the eleventh. With a line
                // given instead, it fires on the first byte that follows that line in the same
                // direction.
                const bool aqui =
                    corte && !retenido && corte->trasLinea.empty()
                        ? l.posicion() == std::pair{corte->elemento, corte->desplazamiento}
                        : corte && !retenido && l.estado == Lector::Estado::Inicio &&
                              l.ultimaLinea == corte->trasLinea;
                if (corte && !disparado_ && static_cast<int>(corte->sentido) == i && aqui) {
                    // The bytes ahead of the cut go out first, so the receiver gets exactly the
                    // part before it.
                    envia(destino, buf + desde, k - desde);
                    desde = k;
                    disparado_ = true;
                    if (corte->accion == Accion::Detiene) {
                        // One thread serves both directions, so the pause stops both. Afterwards
                        // the remaining bytes are sent as usual.
                        std::this_thread::sleep_for(std::chrono::milliseconds(pausaMs_));
                    } else if (corte->accion == Accion::Retiene) {
                        // From here on nothing is forwarded either way, but both connections stay
                        // open: each side sees silence rather than a close.
                        retenido = true;
                        break;
                    } else {
                        if (corte->accion == Accion::Reinicia) {
                            reinicia(cliente);
                            reinicia(servidor);
                        } else {
                            ::shutdown(cliente, SHUT_RDWR);
                            ::shutdown(servidor, SHUT_RDWR);
                            ::close(cliente);
                            ::close(servidor);
                        }
                        // Both descriptors are already closed, so this must not fall through to
                        // the closing calls at the end.
                        return;
                    }
                }
                d.consume(l, otro, buf[k]);
            }
            if (retenido) continue;  // read and dropped
            if (!envia(destino, buf + desde, static_cast<std::size_t>(n) - desde)) abierto = false;
        }
    }
    ::close(cliente);
    ::close(servidor);
}

std::vector<Corte> puntosDeCorte(const std::vector<Elemento>& dialogo) {
    std::vector<Corte> r;
    std::set<std::tuple<int, int, uint64_t>> vistos;
    auto agrega = [&](const Elemento& e, int indice, uint64_t desp, const std::string& que) {
        // The first description of a position wins. "antes de MAX" is therefore added before the
        // general entry for the same line, which is then dropped as a duplicate.
        if (!vistos.emplace(static_cast<int>(e.sentido), indice, desp).second) return;
        Corte c;
        c.sentido = e.sentido;
        c.elemento = indice;
        c.desplazamiento = desp;
        // The sampling below groups points by this text, cutting it at " (tras " and at "línea ",
        // so the wording must change in both places together.
        c.descripcion = std::string(e.sentido == Sentido::ClienteServidor ? "C>S " : "S>C ") +
                        (e.cicloEnvio ? "envío" : "recepción") + ": " + que +
                        (e.comando.empty() ? "" : " (tras " + e.comando + ")");
        r.push_back(std::move(c));
    };
    auto nombre = [](const Elemento& e) -> std::string {
        switch (e.tipo) {
            case TipoElemento::Linea:
                // Lengths share one name, so that they form one kind instead of one for each
                // number.
                return esNumero(e.texto) ? "largo de bloque" : "línea " + e.texto;
            case TipoElemento::Parametros:
                return "bloque de parámetros";
            case TipoElemento::Datos:
                return e.comando == "DOCDET2" ? "bloque de datos de un detalle" : "bloque de datos";
            case TipoElemento::Confirmacion:
                return "confirmación";
        }
        return {};
    };
    for (std::size_t i = 0; i < dialogo.size(); ++i) {
        const Elemento& e = dialogo[i];
        if (e.tipo == TipoElemento::Linea && e.texto == "MAX") {
            agrega(e, e.indice, 0, "antes de MAX");
            // After its parameter block: the next element of that direction
            // past the payload.
            int pasados = 0;
            for (std::size_t j = i + 1; j < dialogo.size(); ++j) {
                if (dialogo[j].sentido != e.sentido) continue;
                if (++pasados == 2) {
                    agrega(dialogo[j], dialogo[j].indice, 0, "después de MAX");
                    break;
                }
            }
        }
        agrega(e, e.indice, 0, "antes de " + nombre(e));
        // A payload of 100 bytes is cut after 50. One of a single byte has no inside: half of it
        // is offset 0, already covered.
        if ((e.tipo == TipoElemento::Parametros || e.tipo == TipoElemento::Datos) && e.largo >= 2)
            agrega(e, e.indice, e.largo / 2, "dentro de " + nombre(e));
    }
    return r;
}

std::vector<Corte> representativos(const std::vector<Corte>& todos, std::size_t n) {
    // Kind of point: the description without what came before it.
    std::map<std::string, std::vector<const Corte*>> clases;
    std::vector<std::string> orden;
    for (const Corte& c : todos) {
        std::string clase = c.descripcion.substr(0, c.descripcion.find(" (tras "));
        // Commands and lines by their word only.
        if (auto p = clase.find("línea "); p != std::string::npos) clase = clase.substr(0, p + 5);
        // Must be checked before the next line, whose lookup creates the entry.
        if (!clases.count(clase)) orden.push_back(clase);
        // Pointers into the caller's list, which stays unchanged during the call; the result holds
        // copies.
        clases[clase].push_back(&c);
    }
    // The kinds the faults are about come first: around MAX, inside detail
    // answers and other payloads, confirmations; the handshake's lines last.
    auto peso = [](const std::string& k) {
        const char* orden[] = {"MAX", "detalle", "dentro de bloque de datos",
                               "dentro de bloque de parámetros", "confirmación",
                               "antes de bloque de datos"};
        // The first match decides, so a point inside a detail's data block weighs 1 by "detalle",
        // not 2.
        for (int i = 0; i < 6; ++i)
            if (k.find(orden[i]) != std::string::npos) return i;
        return 6;
    };
    std::stable_sort(orden.begin(), orden.end(),
                     [&](const std::string& a, const std::string& b) { return peso(a) < peso(b); });
    std::vector<Corte> r;
    // Round robin over the kinds, each time the next evenly spaced point,
    // the first from the middle of the session.
    std::set<const Corte*> elegidos;
    for (std::size_t vuelta = 0; r.size() < n; ++vuelta) {
        bool alguno = false;
        for (const std::string& k : orden) {
            const auto& v = clases[k];
            if (vuelta >= v.size()) continue;
            // With seven points the start is 3 and the step 3, giving 3, 6, 2, 5, 1, 4, 0.
            const std::size_t i = (v.size() / 2 + vuelta * (v.size() / 3 + 1)) % v.size();
            alguno = true;
            // The step can come back to an earlier point: with ten points the sixth round gives 5
            // again. Such a repeat is skipped.
            if (!elegidos.insert(v[i]).second) continue;
            r.push_back(*v[i]);
            if (r.size() == n) break;
        }
        // Ends the search when every kind has run out of rounds, so asking for more points than
        // exist still returns.
        if (!alguno) break;
    }
    return r;
}

}  // namespace vorlat::test
