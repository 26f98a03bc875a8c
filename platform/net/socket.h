#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlat::net {

// Why the status hook was called.
enum class SocketStatus {
    Connected,  // connect() succeeded
    Closed,     // the socket was closed (close() or destruction)
    Error,      // an operation failed; code holds the Windows socket number
};

using StatusHook = std::function<void(SocketStatus reason, int code)>;

// A blocking TCP stream socket with time-outs, used on both ends of a
// session: the client connects it, a Listener hands out accepted ones.
//
// Every operation first clears the last error, then sets it on failure to a
// Windows socket number (see socket_error.h) with a text, and calls the status
// hook with SocketStatus::Error. Reads that fail return empty values; bytes
// that arrived before a time-out stay buffered, so a later read picks them up.
// The end of the stream from the peer is reported as 10054 (connection reset).
// Sending never raises SIGPIPE.
//
// One thread uses a socket; only interrupt() may be called from another one.
class Socket {
  public:
    static constexpr int kDefaultTimeoutMs = 120000;
    static constexpr std::size_t kDefaultMaxLineLength = 1024 * 1024;

    Socket();
    // Closes without calling the hook: its owner may be half destroyed.
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The hook is called on the thread of the operation, after the socket's
    // state is updated, so it may call close().
    void setStatusHook(StatusHook hook) { hook_ = std::move(hook); }

    // Total time allowed to connect(), host-name resolution included.
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int connectTimeout() const { return connectTimeoutMs_; }
    // Time allowed for a send to hand all its bytes to the system.
    void setSendTimeout(int ms) { sendTimeoutMs_ = ms; }
    // Longest line recvLine() accepts before failing with 10055.
    void setMaxLineLength(std::size_t bytes) { maxLineLength_ = bytes; }

    // Resolves host (a name or a numeric IPv4/IPv6 address) and connects to
    // the first of its addresses that accepts.
    bool connect(const std::string& host, uint16_t port);
    bool isConnected() const { return fd_ >= 0; }
    void close();
    // Wakes a connect, read or send blocked in another thread; it then
    // fails with 10053, and so does every later operation: the socket can
    // only be closed.
    void interrupt();

    // Raw bytes as they are; sendLine appends CR LF.
    bool sendString(std::string_view bytes);
    bool sendLine(std::string_view line);
    bool sendBuffer(const void* data, std::size_t size);
    // 4-byte little-endian two's complement.
    bool sendInt32(int32_t value);

    // Bytes up to the next LF; the LF and a CR before it are dropped. Within
    // the time-out (ms) for the whole line.
    std::string recvLine(int timeoutMs = kDefaultTimeoutMs);
    // Exactly size bytes within the time-out.
    std::string recvBytes(std::size_t size, int timeoutMs = kDefaultTimeoutMs);
    // A 4-byte little-endian integer; 0 on failure.
    int32_t recvInt32(int timeoutMs = kDefaultTimeoutMs);
    // Whatever is buffered or arrives within the time-out (at least a byte).
    std::string recvAvailable(int timeoutMs = kDefaultTimeoutMs);

    int lastError() const { return lastError_; }
    std::string lastErrorText() const { return lastErrorText_; }

    // Dotted address and port of the other end; empty/0 when not connected.
    std::string peerAddress() const;
    uint16_t peerPort() const;
    uint16_t localPort() const;

    // Only a Listener can make the key: it adopts an accepted descriptor.
    class AcceptKey {
        friend class Listener;
        AcceptKey() = default;
    };
    Socket(AcceptKey, int fd);

  private:
    void resetError();
    // Records the failure and calls the hook; returns false for chaining.
    bool fail(int code, std::string text = {});
    bool failErrno(int err);
    bool sendAll(const char* data, std::size_t size);
    // Reads once into the buffer, waiting until the deadline (steady ms).
    bool fill(int64_t deadlineMs);
    void notify(SocketStatus reason, int code);

    int fd_ = -1;
    std::mutex closeMutex_;  // close() against interrupt() from another thread
    std::atomic<bool> interrupted_ = false;
    bool peerClosed_ = false;
    std::string buffer_;  // received, not yet consumed bytes
    std::size_t bufferPos_ = 0;
    int connectTimeoutMs_ = kDefaultTimeoutMs;
    int sendTimeoutMs_ = kDefaultTimeoutMs;
    std::size_t maxLineLength_ = kDefaultMaxLineLength;
    int lastError_ = 0;
    std::string lastErrorText_;
    StatusHook hook_;
};

}  // namespace vorlat::net
