#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/socket.h"

namespace vorlat::net {

// A listening TCP socket for the reference server and the tests. The
// connections it accepts are ordinary Sockets.
class Listener {
  public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Port 0 lets the system pick a free port; port() tells which.
    bool listen(const std::string& address = "127.0.0.1", uint16_t port = 0, int backlog = 16);
    uint16_t port() const { return port_; }
    bool isListening() const { return fd_ >= 0; }

    // The next connection, or nullptr when none arrives within the time-out
    // (lastError() 10060) or accepting fails.
    std::unique_ptr<Socket> accept(int timeoutMs);
    void close();

    int lastError() const { return lastError_; }
    std::string lastErrorText() const { return lastErrorText_; }

  private:
    void failErrno(int err);

    int fd_ = -1;
    uint16_t port_ = 0;
    int lastError_ = 0;
    std::string lastErrorText_;
};

}  // namespace vorlat::net
