/*
 * Serves registered bodies from a single thread, one connection at a time: accept, read the
 * request up to its blank line, answer as the path's fault says, close. The test's thread changes
 * routes and reads the request list while the server runs, so both are guarded by the mutex. The
 * atomic end flag stops the accept loop and the long answers, which lets the destructor join the
 * thread before it closes the listening socket.
 */
#include "servidor_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vorlat::test {
namespace {

void enviaTodo(int fd, const std::string& s) {
    std::size_t hecho = 0;
    while (hecho < s.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error return; without it SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, s.data() + hecho, s.size() - hecho, MSG_NOSIGNAL);
        if (n <= 0) return;
        hecho += static_cast<std::size_t>(n);
    }
}

std::string decodifica(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "a%20b" becomes "a b": the two digits are read as hex and skipped. A '%' with fewer than
        // two characters after it is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

}  // namespace

ServidorHttp::ServidorHttp() {
    escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname reads it back for base().
    a.sin_port = 0;
    socklen_t largo = sizeof a;
    if (escucha_ < 0 || ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escucha_, 8) != 0 ||
        ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &largo) != 0)
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    puerto_ = ntohs(a.sin_port);
    // Started last, once the socket listens, because the thread uses it at once.
    hilo_ = std::thread([this] { atiende(); });
}

ServidorHttp::~ServidorHttp() {
    fin_ = true;
    hilo_.join();
    ::close(escucha_);
}

std::string ServidorHttp::base() const {
    return "http://127.0.0.1:" + std::to_string(puerto_) + "/";
}

void ServidorHttp::pon(const std::string& ruta, std::string cuerpo, Falla falla, int ritmo) {
    std::lock_guard l(mutex_);
    // Replaces an earlier answer for the path. The rate is kept at 1 or more because the slow
    // answer divides by it.
    rutas_[ruta] = {std::move(cuerpo), falla, ritmo > 0 ? ritmo : 1};
}

void ServidorHttp::quita(const std::string& ruta) {
    std::lock_guard l(mutex_);
    rutas_.erase(ruta);
}

std::vector<std::string> ServidorHttp::pedidos() const {
    std::lock_guard l(mutex_);
    return pedidos_;
}

void ServidorHttp::atiende() {
    while (!fin_) {
        pollfd p{escucha_, POLLIN, 0};
        // The 50 ms limit is what makes the loop look at the end flag again when nobody connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        responde(fd);
        ::close(fd);
    }
}

void ServidorHttp::responde(int fd) {
    std::string pedido;
    char buf[4096];
    // Only the header is read, up to 64 KiB; a client silent for 2 seconds is dropped, so it
    // cannot hold up the only thread.
    while (pedido.find("\r\n\r\n") == std::string::npos && pedido.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pedido.append(buf, static_cast<std::size_t>(n));
    }
    // The path lies between the first two spaces: "GET /version46 HTTP/1.1" gives "/version46".
    const auto e1 = pedido.find(' ');
    const auto e2 = pedido.find(' ', e1 + 1);
    if (e1 == std::string::npos || e2 == std::string::npos) return;
    std::string ruta = decodifica(pedido.substr(e1 + 1, e2 - e1 - 1));
    if (!ruta.empty() && ruta.front() == '/') ruta.erase(0, 1);
    Respuesta r;
    bool existe = false;
    {
        std::lock_guard l(mutex_);
        // Recorded before the lookup, so paths that answer 404 are listed too.
        pedidos_.push_back(ruta);
        const auto it = rutas_.find(ruta);
        if (it != rutas_.end()) {
            // A copy, so that the lock is free during a slow answer and the test can replace the
            // route meanwhile.
            r = it->second;
            existe = true;
        }
    }
    const auto cabecera = [](const std::string& estado, const std::string& longitud) {
        return "HTTP/1.1 " + estado + "\r\nContent-Type: application/octet-stream\r\n" +
               (longitud.empty() ? "" : "Content-Length: " + longitud + "\r\n") +
               "Connection: close\r\n\r\n";
    };
    if (!existe) {
        enviaTodo(fd, cabecera("404 Not Found", "9") + "not found");
        return;
    }
    const std::string& c = r.cuerpo;
    switch (r.falla) {
        case Falla::Ninguna:
            enviaTodo(fd, cabecera("200 OK", std::to_string(c.size())) + c);
            break;
        case Falla::Error500:
            enviaTodo(fd, cabecera("500 Internal Server Error", "5") + "error");
            break;
        case Falla::Truncado:
            enviaTodo(fd, cabecera("200 OK", std::to_string(c.size())) + c.substr(0, c.size() / 2));
            break;
        case Falla::LongitudCorta:
            // Sizes are unsigned: without the check a body under 5 bytes would wrap to a huge
            // length.
            enviaTodo(fd, cabecera("200 OK", std::to_string(c.size() >= 5 ? c.size() - 5 : 0)) + c);
            break;
        case Falla::SinLongitud:
            enviaTodo(fd, cabecera("200 OK", "") + c);
            break;
        case Falla::Detenido: {
            enviaTodo(fd, cabecera("200 OK", std::to_string(c.size())) + c.substr(0, c.size() / 2));
            // Holds the connection until the client gives up or the server ends.
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fin_ && std::chrono::steady_clock::now() < limite) {
                pollfd p{fd, POLLIN, 0};
                // Readable with nothing to receive means the client closed its side.
                if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
            }
            break;
        }
        case Falla::Lento: {
            enviaTodo(fd, cabecera("200 OK", std::to_string(c.size())));
            // About ten pieces a second: at 100 bytes a second, 10 bytes every 100 ms. Below 20
            // the piece is a single byte and the pause carries the rate: at 2, one byte every 500
            // ms.
            const std::size_t paso = static_cast<std::size_t>(std::max(1, r.ritmo / 10));
            const auto pausa = std::chrono::milliseconds(1000 * static_cast<int>(paso) / r.ritmo);
            for (std::size_t i = 0; i < c.size() && !fin_; i += paso) {
                const ssize_t n =
                    ::send(fd, c.data() + i, std::min(paso, c.size() - i), MSG_NOSIGNAL);
                if (n <= 0) break;
                // Waits, but notices at once when the client hangs up.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(pausa.count())) > 0 &&
                    ::recv(fd, buf, sizeof buf, 0) <= 0)
                    break;
            }
            break;
        }
    }
}

}  // namespace vorlat::test
