/*
 * Opens one listening TCP socket and turns arriving connections into Socket objects. listen() must
 * succeed first; it resolves the address, binds, and records the real port. accept() then polls
 * that descriptor until a connection, a failure or the deadline, and gives each connection to a
 * new Socket that the caller owns. Both clear the stored error at the start and leave the reason
 * for a failure in lastError_ and lastErrorText_.
 */
#include "platform/net/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/net/socket_error.h"

namespace vorlat::net {

Listener::~Listener() {
    close();
}

void Listener::failErrno(int err) {
    lastError_ = wsaFromErrno(err);
    lastErrorText_ = std::strerror(err);
}

bool Listener::listen(const std::string& address, uint16_t port, int backlog) {
    lastError_ = 0;
    lastErrorText_.clear();
    // Any earlier socket goes first, so a failed call leaves the listener closed with port 0.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_PASSIVE, an empty address (null node) binds to the wildcard address.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(port);
    const int gai =
        getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &result);
    if (gai != 0) {
        lastError_ = wsaFromAddrInfo(gai, errno);
        lastErrorText_ = gai_strerror(gai);
        return false;
    }
    const int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            result->ai_protocol);
    if (fd < 0) {
        failErrno(errno);
        freeaddrinfo(result);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok =
        ::bind(fd, result->ai_addr, result->ai_addrlen) == 0 && ::listen(fd, backlog) == 0;
    // Saved at once, because freeaddrinfo() may change errno.
    const int err = errno;
    freeaddrinfo(result);
    if (!ok) {
        failErrno(err);
        ::close(fd);
        return false;
    }
    // For port 0 the system has chosen the number, so it is read back from the bound socket.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port);
    fd_ = fd;
    return true;
}

std::unique_ptr<Socket> Listener::accept(int timeoutMs) {
    lastError_ = 0;
    lastErrorText_.clear();
    if (fd_ < 0) {
        lastError_ = wsa::kNotConnected;
        lastErrorText_ = "Not listening";
        return nullptr;
    }
    // Fixed once, so retries in the loop do not extend the time-out; a negative timeoutMs ignores
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped at 0, because poll() takes a negative wait as endless.
            wait = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            failErrno(errno);
            return nullptr;
        }
        if (rc == 0) {
            lastError_ = wsa::kTimedOut;
            lastErrorText_ = "No connection arrived in time";
            return nullptr;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) return std::make_unique<Socket>(Socket::AcceptKey{}, client);
        // The peer may have given up between poll and accept.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
        // Other errors, such as running out of descriptors, end the call instead of being retried.
        failErrno(errno);
        return nullptr;
    }
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    port_ = 0;
}

}  // namespace vorlat::net
