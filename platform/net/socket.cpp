/*
 * Gives a TCP connection blocking-style calls with time-outs, on top of non-blocking descriptors
 * and poll(). connect() resolves the host, tries its addresses in turn and publishes the
 * descriptor in fd_. Outgoing data passes through sendAll(); incoming data is gathered by fill()
 * in buffer_, where bufferPos_ marks the first unread byte. Failures end in fail(), which stores
 * the error and tells the status hook. interrupt() may come from another thread: closeMutex_
 * orders it against the changes of fd_, and the waiting loops check interrupted_.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "platform/net/socket_error.h"

namespace vorlat::net {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The steady clock keeps deadlines right when the system time is changed.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A negative time-out waits without limit.
int64_t deadlineAfter(int timeoutMs) {
    // The largest int64_t stands for "no deadline"; waitFor() tests for exactly this value.
    return timeoutMs < 0 ? std::numeric_limits<int64_t>::max() : nowMs() + timeoutMs;
}

// 1 when ready, 0 when the deadline passed, -1 with errno on failure.
int waitFor(int fd, short events, int64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != std::numeric_limits<int64_t>::max()) {
            const int64_t left = deadline - nowMs();
            if (left <= 0) return 0;
            // poll() takes an int, so a longer wait is cut and the loop goes round again.
            wait = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, wait);
        // Errors and hang-ups also count as ready; the caller's next socket call finds out which
        // it was.
        if (rc > 0) return 1;
        if (rc == 0) {
            // A cut wait can end before the deadline, so the clock decides, not poll() alone.
            if (wait >= 0 && nowMs() >= deadline) return 0;
            continue;
        }
        if (errno != EINTR) return -1;
    }
}

// Longest single wait of connect(), so an interrupt() is seen soon.
constexpr int64_t kPasoEsperaMs = 100;

// getaddrinfo() has no time-out of its own: it runs on a short-lived thread
// and the caller stops waiting at its deadline. The state is shared so the
// thread may outlive the wait.
struct Resolution {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int gaiError = 0;
    int savedErrno = 0;
    addrinfo* result = nullptr;
    // Runs when the last of connect() and the look-up thread lets go, so the address list is freed
    // once, even if the caller gave up long before.
    ~Resolution() {
        if (result) freeaddrinfo(result);
    }
};

addrinfo makeHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

// EAI_SYSTEM only says that the cause is in errno, so that text is used instead.
std::string gaiText(int gaiError, int err) {
    return gaiError == EAI_SYSTEM ? std::string(std::strerror(err))
                                  : std::string(gai_strerror(gaiError));
}

// An address family other than IPv4 and IPv6 gives an empty string.
std::string addressText(const sockaddr_storage& ss) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, text, sizeof text);
    } else if (ss.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, text,
                  sizeof text);
    }
    return text;
}

uint16_t portOf(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    return 0;
}

void setNoDelay(int fd) {
    // Lines, lengths and payloads go out as separate small writes; without
    // this, Nagle and delayed acknowledgements stall each exchange.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

Socket::Socket() = default;

// Takes over a connected descriptor, which close() later releases. It must already be
// non-blocking, as Listener::accept() makes it, or send() and recv() could block past their
// deadlines.
Socket::Socket(AcceptKey, int fd) : fd_(fd) {
    setNoDelay(fd);
}

Socket::~Socket() {
    // Dropped first, so that close() does not call back into an owner that may be half destroyed.
    hook_ = nullptr;
    close();
}

void Socket::resetError() {
    lastError_ = 0;
    lastErrorText_.clear();
}

void Socket::notify(SocketStatus reason, int code) {
    if (hook_) {
        // A copy: the hook may replace itself or close the socket.
        const StatusHook hook = hook_;
        hook(reason, code);
    }
}

// The error is stored before the hook runs, so the hook can read it. The result is false so that
// callers can write "return fail(...)".
bool Socket::fail(int code, std::string text) {
    lastError_ = code;
    lastErrorText_ = text.empty() ? socketErrorDescription(code) : std::move(text);
    notify(SocketStatus::Error, code);
    return false;
}

bool Socket::failErrno(int err) {
    const int code = wsaFromErrno(err);
    std::string text = socketErrorDescription(code);
    // When another errno is mapped to kConnectionAborted, the system's own text is kept, as it
    // names the actual cause.
    if (code == wsa::kConnectionAborted && err != ECONNABORTED) text = std::strerror(err);
    return fail(code, std::move(text));
}

bool Socket::connect(const std::string& host, uint16_t port) {
    resetError();
    if (fd_ >= 0) return fail(wsa::kAlreadyConnected);
    if (interrupted_) return fail(wsa::kConnectionAborted);
    if (host.empty()) return fail(wsa::kDestinationRequired);
    const int64_t deadline = deadlineAfter(connectTimeoutMs_);
    const std::string service = std::to_string(port);

    // Numeric addresses need no look-up thread.
    std::shared_ptr<Resolution> resolution = std::make_shared<Resolution>();
    addrinfo hints = makeHints(AI_NUMERICHOST | AI_NUMERICSERV);
    // AI_NUMERICHOST makes this call fail at once for a name instead of asking a name server, so
    // it cannot block.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &resolution->result) != 0) {
        // Cleared because the destructor frees whatever is stored here.
        resolution->result = nullptr;
        // The captures are copies: the detached thread may still run after connect() has returned
        // and its arguments are gone.
        std::thread([resolution, host, service] {
            addrinfo hints = makeHints(AI_NUMERICSERV | AI_ADDRCONFIG);
            addrinfo* result = nullptr;
            const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
            // Taken before locking, which could change errno.
            const int err = errno;
            std::lock_guard lock(resolution->mutex);
            resolution->gaiError = rc;
            resolution->savedErrno = err;
            resolution->result = rc == 0 ? result : nullptr;
            resolution->finished = true;
            resolution->done.notify_all();
        }).detach();
        // With a 250 ms time-out the waits below last about 100, 100 and 50 ms, since each is
        // limited to the time left.
        std::unique_lock lock(resolution->mutex);
        const auto ready = [&] { return resolution->finished; };
        // In short steps: interrupt() from another thread ends the wait.
        while (!resolution->done.wait_for(
            lock,
            std::chrono::milliseconds(std::clamp<int64_t>(deadline - nowMs(), 0, kPasoEsperaMs)),
            ready)) {
            if (interrupted_) {
                // Released before fail(), because the hook may run for long and the look-up thread
                // needs this mutex to deliver its result.
                lock.unlock();
                return fail(wsa::kConnectionAborted);
            }
            if (nowMs() >= deadline) {
                lock.unlock();
                return fail(wsa::kTimedOut, "Host name resolution timed out");
            }
        }
        if (resolution->gaiError != 0) {
            const int gai = resolution->gaiError;
            const int err = resolution->savedErrno;
            lock.unlock();
            return fail(wsaFromAddrInfo(gai, err), gaiText(gai, err));
        }
    }

    // Reported only if the list is empty; otherwise the error of the last address tried replaces
    // it.
    int lastErr = ECONNREFUSED;
    for (const addrinfo* ai = resolution->result; ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // A connect() broken off by a signal goes on in the background, so EINTR is waited for
        // just like EINPROGRESS.
        if (rc < 0 && (errno == EINPROGRESS || errno == EINTR)) {
            // In short steps: interrupt() from another thread ends the wait.
            while ((rc = waitFor(fd, POLLOUT, std::min(deadline, nowMs() + kPasoEsperaMs))) == 0) {
                if (interrupted_) {
                    ::close(fd);
                    return fail(wsa::kConnectionAborted);
                }
                if (nowMs() >= deadline) break;
            }
            // The deadline covers all addresses together, so running out of time ends the call
            // instead of moving on to the next one.
            if (rc == 0) {
                ::close(fd);
                return fail(wsa::kTimedOut);
            }
            // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            if (rc < 0) {
                err = errno;
            } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
                err = errno;
            }
            // Put back into rc and errno, so that immediate and delayed failures share the check
            // below.
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc < 0) {
            lastErr = errno;
            ::close(fd);
            continue;
        }
        setNoDelay(fd);
        {
            // Testing the flag and publishing fd_ under one lock leaves no gap: interrupt() either
            // finds the descriptor and shuts it down, or its flag is seen here.
            std::lock_guard lock(closeMutex_);
            if (interrupted_) {
                ::close(fd);
                return fail(wsa::kConnectionAborted);
            }
            fd_ = fd;
        }
        // Unread bytes and the end-of-stream mark of an earlier connection must not leak into this
        // one.
        peerClosed_ = false;
        buffer_.clear();
        bufferPos_ = 0;
        notify(SocketStatus::Connected, 0);
        return true;
    }
    return failErrno(lastErr);
}

void Socket::close() {
    int fd;
    {
        // fd_ is cleared before the descriptor is closed; otherwise interrupt() could shut down an
        // unrelated socket that had been given the same number.
        std::lock_guard lock(closeMutex_);
        fd = fd_;
        fd_ = -1;
    }
    // A repeated close() stops here, so the hook hears Closed once per connection.
    if (fd < 0) return;
    ::close(fd);
    buffer_.clear();
    bufferPos_ = 0;
    peerClosed_ = false;
    notify(SocketStatus::Closed, 0);
}

void Socket::interrupt() {
    std::lock_guard lock(closeMutex_);
    interrupted_ = true;
    // Shutting down wakes a thread waiting in poll() but keeps the descriptor number taken;
    // close() still has to release it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Socket::sendAll(const char* data, std::size_t size) {
    if (fd_ < 0) return fail(wsa::kNotConnected);
    if (interrupted_) return fail(wsa::kConnectionAborted);
    // One deadline for the whole block, however many partial sends it takes. After a failure, part
    // of the data may already have gone out.
    const int64_t deadline = deadlineAfter(sendTimeoutMs_);
    while (size > 0) {
        // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int rc = waitFor(fd_, POLLOUT, deadline);
            if (rc == 0) return fail(wsa::kTimedOut);
            if (rc < 0) return failErrno(errno);
            continue;
        }
        // The shutdown done by interrupt() also makes send() fail, so the flag is checked before
        // errno is reported.
        if (interrupted_) return fail(wsa::kConnectionAborted);
        return failErrno(n < 0 ? errno : ECONNRESET);
    }
    return true;
}

bool Socket::sendString(std::string_view bytes) {
    resetError();
    return sendAll(bytes.data(), bytes.size());
}

bool Socket::sendLine(std::string_view line) {
    resetError();
    // Joined first, so that the text and its line end are handed to send() together.
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line);
    bytes.append("\r\n");
    return sendAll(bytes.data(), bytes.size());
}

bool Socket::sendBuffer(const void* data, std::size_t size) {
    resetError();
    return sendAll(static_cast<const char*>(data), size);
}

bool Socket::sendInt32(int32_t value) {
    resetError();
    // Lowest byte first, whatever the host's byte order: 258 goes out as 02 01 00 00. Unsigned, so
    // that shifting a negative value brings in no sign bits.
    const auto u = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                           static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
    return sendAll(bytes, sizeof bytes);
}

// Adds the bytes of one successful recv() to buffer_. On failure the unread bytes stay there, so a
// later receive can still use them.
bool Socket::fill(int64_t deadline) {
    if (fd_ < 0) return fail(wsa::kNotConnected);
    if (interrupted_) return fail(wsa::kConnectionAborted);
    if (peerClosed_) return fail(wsa::kConnectionReset, "Connection closed by the peer");
    // Drop consumed bytes before growing, so the buffer holds only what is
    // still unread plus one chunk.
    if (bufferPos_ > 0) {
        buffer_.erase(0, bufferPos_);
        bufferPos_ = 0;
    }
    for (;;) {
        const int rc = waitFor(fd_, POLLIN, deadline);
        // Checked before rc, because the shutdown by interrupt() makes the socket readable and
        // would look like a close by the peer.
        if (interrupted_) return fail(wsa::kConnectionAborted);
        if (rc == 0) return fail(wsa::kTimedOut);
        if (rc < 0) return failErrno(errno);
        const std::size_t old = buffer_.size();
        // Grown by a full chunk for recv(), then cut to what arrived: 10 unread bytes plus 300
        // received leave 310.
        buffer_.resize(old + kReadChunk);
        const ssize_t n = ::recv(fd_, buffer_.data() + old, kReadChunk, 0);
        buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) return true;
        if (interrupted_) return fail(wsa::kConnectionAborted);
        if (n == 0) {
            // Remembered, so later calls fail at once instead of polling a finished stream.
            peerClosed_ = true;
            return fail(wsa::kConnectionReset, "Connection closed by the peer");
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return failErrno(errno);
    }
}

// An empty result is either an empty line or a failure; lastError_ stays 0 for the empty line.
std::string Socket::recvLine(int timeoutMs) {
    resetError();
    const int64_t deadline = deadlineAfter(timeoutMs);
    std::size_t scanned = 0;  // unread bytes already searched for LF
    for (;;) {
        const std::string_view unread = std::string_view(buffer_).substr(bufferPos_);
        const std::size_t lf = unread.find('\n', scanned);
        std::size_t length = lf == std::string_view::npos ? unread.size() : lf;
        // For "OK\r\n" lf is 3 and length becomes 2, while bufferPos_ moves on by 4, past both end
        // characters.
        if (length > 0 && lf != std::string_view::npos && unread[length - 1] == '\r') --length;
        // Without an LF one extra byte is allowed, as it may be the CR. With a limit of 10, 11
        // unread bytes wait for more and 12 fail.
        if (length > maxLineLength_ &&
            (lf != std::string_view::npos || unread.size() > maxLineLength_ + 1)) {
            // Kept in the buffer: nothing is lost, but the stream is out of
            // step and the caller should drop the connection.
            fail(wsa::kNoBuffers, "Line longer than " + std::to_string(maxLineLength_) + " bytes");
            return {};
        }
        if (lf != std::string_view::npos) {
            std::string line(unread.substr(0, length));
            bufferPos_ += lf + 1;
            return line;
        }
        // fill() may move the unread bytes to the front; the count of
        // searched bytes stays valid because it is relative to them.
        scanned = unread.size();
        if (!fill(deadline)) return {};
    }
}

std::string Socket::recvBytes(std::size_t size, int timeoutMs) {
    resetError();
    const int64_t deadline = deadlineAfter(timeoutMs);
    // Nothing is consumed until the full size is there, so after a time-out the partial data is
    // still unread and the call can be repeated.
    while (buffer_.size() - bufferPos_ < size) {
        if (!fill(deadline)) return {};
    }
    std::string bytes = buffer_.substr(bufferPos_, size);
    bufferPos_ += size;
    return bytes;
}

int32_t Socket::recvInt32(int timeoutMs) {
    const std::string bytes = recvBytes(4, timeoutMs);
    // 0 is also a valid number, so callers need lastError() to recognise a failure.
    if (bytes.size() != 4) return 0;
    uint32_t u = 0;
    // Starts at the highest byte: 02 01 00 00 builds up 0, 0, 1 and then 258.
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<int32_t>(u);
}

std::string Socket::recvAvailable(int timeoutMs) {
    resetError();
    // Waits only when nothing is buffered, so bytes left over from recvLine() come back at once,
    // even after the peer has closed.
    if (bufferPos_ == buffer_.size() && !fill(deadlineAfter(timeoutMs))) return {};
    std::string bytes = buffer_.substr(bufferPos_);
    buffer_.clear();
    bufferPos_ = 0;
    return bytes;
}

std::string Socket::peerAddress() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Asked from the system on each call; the result is empty when there is no connection.
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return {};
    return addressText(ss);
}

uint16_t Socket::peerPort() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return 0;
    return portOf(ss);
}

uint16_t Socket::localPort() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return 0;
    return portOf(ss);
}

}  // namespace vorlat::net
