/*
 * Drives the socket and listener classes over real loopback TCP connections, then checks the error
 * mapping functions directly. Most tests run both ends on one thread: a small send rests in kernel
 * buffers until the other end reads it, so nothing blocks. Where one side really must wait, in the
 * bulk transfer and the interrupted read, a second thread plays the other part. Failures show up
 * as a false or empty result, with the cause in lastError() as a Windows socket number, and the
 * status hook records them as events.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/listener.h"
#include "platform/net/socket.h"
#include "platform/net/socket_error.h"

namespace vorlat::net {
namespace {

// A client connected to a loopback listener, with the accepted end.
class Loopback : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(listener.listen("127.0.0.1", 0)) << listener.lastErrorText();
        ASSERT_NE(listener.port(), 0);
        // The hook goes in before connect() so that the Connected event is recorded; a later test
        // expects it as the first entry.
        client.setStatusHook(
            [this](SocketStatus reason, int code) { events.emplace_back(reason, code); });
        ASSERT_TRUE(client.connect("127.0.0.1", listener.port())) << client.lastErrorText();
        // Accepting after connect() on the same thread works because the kernel finishes the
        // handshake and queues the connection by itself.
        server = listener.accept(5000);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use server
        // without a null check.
        ASSERT_NE(server, nullptr) << listener.lastErrorText();
    }

    Listener listener;
    Socket client;
    std::unique_ptr<Socket> server;
    std::vector<std::pair<SocketStatus, int>> events;
};

TEST_F(Loopback, LinesBytesAndIntegersTravelBothWays) {
    EXPECT_EQ(client.peerPort(), listener.port());
    EXPECT_EQ(server->peerAddress(), "127.0.0.1");
    ASSERT_TRUE(client.sendLine("HELLO"));
    // This holds three lines: a lone LF ends the first, the CRLF straight after it makes an empty
    // one, and the non-ASCII byte 0xF1 must pass through unchanged.
    ASSERT_TRUE(client.sendString("bare LF\n\r\nlast\xF1\r\n"));
    EXPECT_EQ(server->recvLine(1000), "HELLO");
    EXPECT_EQ(server->recvLine(1000), "bare LF");
    EXPECT_EQ(server->recvLine(1000), "");
    EXPECT_EQ(server->recvLine(1000), "last\xF1");
    // An empty line and a failed read both return "", so the zero error is what tells them apart.
    EXPECT_EQ(server->lastError(), 0);

    // The explicit length is needed because the data starts with a NUL, where the constructor
    // without a length would stop.
    const std::string payload("\0\x01\x02\r\n\xFF", 6);
    ASSERT_TRUE(server->sendBuffer(payload.data(), payload.size()));
    // Integers travel in little-endian order: -2 is 0xFFFFFFFE and is read back below as the raw
    // bytes FE FF FF FF. In the other direction, bytes 10 00 00 80 become 0x80000010, a negative
    // value.
    ASSERT_TRUE(server->sendInt32(-2));
    ASSERT_TRUE(server->sendInt32(0x01020304));
    ASSERT_TRUE(server->sendString(std::string("\x10\x00\x00\x80", 4)));
    EXPECT_EQ(client.recvBytes(6, 1000), payload);
    EXPECT_EQ(client.recvBytes(4, 1000), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(client.recvInt32(1000), 0x01020304);
    EXPECT_EQ(client.recvInt32(1000), static_cast<int32_t>(0x80000010u));
    EXPECT_EQ(client.recvBytes(0, 1000), "");
}

TEST_F(Loopback, LargeTransfersDoNotDeadlockOrLoseBytes) {
    std::string big(8 * 1024 * 1024, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so a lost or swapped
    // block shows. Index 0 gives 0, while index 256 gives 1793, which is 1 as a byte.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    // Kernel buffers are not expected to hold 8 MiB, so a send on the reading thread could block
    // forever with nobody draining it.
    std::thread sender([&] { EXPECT_TRUE(client.sendString(big)); });
    const std::string got = server->recvBytes(big.size(), 10000);
    sender.join();
    EXPECT_EQ(got.size(), big.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 8 MiB strings.
    EXPECT_TRUE(got == big);
}

TEST_F(Loopback, ReadTimeOutReportsTenSixtyAndKeepsPartialData) {
    ASSERT_TRUE(server->sendString("partial"));
    EXPECT_EQ(client.recvLine(100), "");
    EXPECT_EQ(client.lastError(), wsa::kTimedOut);
    EXPECT_EQ(client.lastErrorText(), "Connection timed out");
    // Only 7 of the 20 bytes are there, and this failed read must not consume them either.
    EXPECT_EQ(client.recvBytes(20, 50), "");
    EXPECT_EQ(client.lastError(), wsa::kTimedOut);
    // The bytes that came before the time-out are still there.
    ASSERT_TRUE(server->sendString(" line\r\n"));
    EXPECT_EQ(client.recvLine(1000), "partial line");
    EXPECT_EQ(client.lastError(), 0);
    EXPECT_TRUE(client.isConnected());

    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), std::pair(SocketStatus::Connected, 0));
    EXPECT_EQ(events[1], std::pair(SocketStatus::Error, wsa::kTimedOut));
}

TEST_F(Loopback, PeerCloseMidReadIsAConnectionReset) {
    ASSERT_TRUE(server->sendString("12345"));
    server->close();
    // Five of the ten bytes arrive before the stream ends. An end of stream that cuts a read short
    // is reported as a reset, and the five bytes stay buffered.
    EXPECT_EQ(client.recvBytes(10, 1000), "");
    EXPECT_EQ(client.lastError(), wsa::kConnectionReset);
    // What did arrive is still readable; then the reset again.
    EXPECT_EQ(client.recvBytes(5, 1000), "12345");
    EXPECT_EQ(client.recvLine(1000), "");
    EXPECT_EQ(client.lastError(), wsa::kConnectionReset);
    EXPECT_EQ(events.back(), std::pair(SocketStatus::Error, wsa::kConnectionReset));
}

TEST_F(Loopback, SendingToAClosedPeerFailsWithoutSigpipe) {
    server.reset();
    const std::string chunk(64 * 1024, 'x');
    bool failed = false;
    // The first sends may succeed, since they only fill the kernel buffer before the peer's reset
    // is noticed. The loop therefore retries, up to 12.5 MiB in total. A raised SIGPIPE would by
    // default kill the whole test process.
    for (int i = 0; i < 200 && !failed; ++i) failed = !client.sendString(chunk);
    ASSERT_TRUE(failed);
    EXPECT_EQ(client.lastError(), wsa::kConnectionReset);
}

TEST_F(Loopback, OverlongLineIsRefusedWithoutUnboundedBuffering) {
    // The limit counts the text without its line ending: 16 letters plus CRLF still pass, 17 are
    // refused.
    client.setMaxLineLength(16);
    ASSERT_TRUE(server->sendString(std::string(16, 'a') + "\r\n" + std::string(17, 'b') + "\n"));
    EXPECT_EQ(client.recvLine(1000), std::string(16, 'a'));
    EXPECT_EQ(client.recvLine(1000), "");
    EXPECT_EQ(client.lastError(), wsa::kNoBuffers);
    // A line that never ends is cut off as soon as it passes the limit.
    client.setMaxLineLength(8);
    ASSERT_TRUE(server->sendString(std::string(100, 'c')));
    EXPECT_EQ(client.recvLine(1000), "");
    EXPECT_EQ(client.lastError(), wsa::kNoBuffers);
}

TEST_F(Loopback, CloseCallsTheHookOnceAndLeavesANotConnectedSocket) {
    client.close();
    client.close();
    EXPECT_EQ(events.back(), std::pair(SocketStatus::Closed, 0));
    // The second close() must stay silent. The count is taken before the failing calls below,
    // which may add events of their own.
    EXPECT_EQ(std::count(events.begin(), events.end(), std::pair(SocketStatus::Closed, 0)), 1);
    EXPECT_FALSE(client.sendLine("x"));
    EXPECT_EQ(client.lastError(), wsa::kNotConnected);
    EXPECT_EQ(client.recvLine(10), "");
    EXPECT_EQ(client.lastError(), wsa::kNotConnected);
}

TEST_F(Loopback, InterruptWakesABlockedRead) {
    // The delay lets the main thread enter recvLine() first, and the 10 second limit there is long
    // enough that only the interrupt should end the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.interrupt();
    });
    EXPECT_EQ(client.recvLine(10000), "");
    stopper.join();
    EXPECT_EQ(client.lastError(), wsa::kConnectionAborted);
}

// A stop that comes before or during a connect: the connect does not go on
// (a worker stopped while connecting must not wait for the connect time-out).
TEST(SocketConnect, AnInterruptedSocketDoesNotConnect) {
    Listener l;
    ASSERT_TRUE(l.listen("127.0.0.1", 0));
    Socket s;
    // The listener is live and would take the connection, so the failure below shows that an
    // interrupt made before connect() is remembered.
    s.interrupt();
    EXPECT_FALSE(s.connect("127.0.0.1", l.port()));
    EXPECT_EQ(s.lastError(), wsa::kConnectionAborted);
    EXPECT_FALSE(s.isConnected());
}

TEST(SocketConnect, FailuresCarryTheWindowsNumbers) {
    uint16_t closedPort;
    {
        // The probe obtains a port that was free and releases it at the end of the scope, leaving
        // a port where a connection is refused.
        Listener probe;
        ASSERT_TRUE(probe.listen("127.0.0.1", 0));
        closedPort = probe.port();
    }
    struct Case {
        std::string host;
        uint16_t port;
        int code;
    };
    // The .invalid domain is reserved and never resolves. In the last two cases the host already
    // fails, so the port plays no part.
    const Case cases[] = {
        {"127.0.0.1", closedPort, wsa::kConnectionRefused},
        {"localhost", closedPort, wsa::kConnectionRefused},
        {"no-such-host.invalid", 4445, wsa::kHostNotFound},
        {"", 4445, wsa::kDestinationRequired},
    };
    for (const auto& c : cases) {
        Socket socket;
        std::vector<std::pair<SocketStatus, int>> events;
        socket.setStatusHook(
            [&](SocketStatus reason, int code) { events.emplace_back(reason, code); });
        socket.setConnectTimeout(5000);
        EXPECT_FALSE(socket.connect(c.host, c.port)) << c.host;
        EXPECT_EQ(socket.lastError(), c.code) << c.host;
        EXPECT_FALSE(socket.lastErrorText().empty()) << c.host;
        EXPECT_FALSE(socket.isConnected());
        // One failed connect() gives one event, even if a name such as localhost resolves to
        // several addresses.
        ASSERT_EQ(events.size(), 1u) << c.host;
        EXPECT_EQ(events[0], std::pair(SocketStatus::Error, c.code)) << c.host;
    }
}

TEST(SocketConnect, ConnectTimeOutIsTenSixty) {
    // A listener that never accepts and whose queue is full drops further
    // connection attempts, so they hang until our own time-out.
    Listener listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0, 0));
    std::vector<std::unique_ptr<Socket>> fillers;
    int timedOut = 0;
    // The kernel may still queue a few connections with a backlog of 0, so up to 8 attempts are
    // made, ending at the first time-out.
    for (int i = 0; i < 8 && timedOut == 0; ++i) {
        auto socket = std::make_unique<Socket>();
        socket->setConnectTimeout(300);
        if (!socket->connect("127.0.0.1", listener.port())) {
            ASSERT_EQ(socket->lastError(), wsa::kTimedOut) << socket->lastErrorText();
            ++timedOut;
        }
        // Sockets that did connect must stay open to keep their places in the queue.
        fillers.push_back(std::move(socket));
    }
    EXPECT_EQ(timedOut, 1);
}

TEST(SocketConnect, HostNamesResolve) {
    Listener listener;
    ASSERT_TRUE(listener.listen("127.0.0.1", 0));
    Socket socket;
    ASSERT_TRUE(socket.connect("localhost", listener.port())) << socket.lastErrorText();
    auto accepted = listener.accept(2000);
    ASSERT_NE(accepted, nullptr);
    // A second connect() on a connected socket is refused rather than replacing the connection.
    EXPECT_FALSE(socket.connect("localhost", listener.port()));
    EXPECT_EQ(socket.lastError(), wsa::kAlreadyConnected);
}

TEST(ListenerAccept, TimesOutWhenNobodyConnects) {
    Listener listener;
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(listener.accept(50), nullptr);
    EXPECT_EQ(listener.lastError(), wsa::kTimedOut);
    listener.close();
    // After close() the same call reports a different error, so callers can tell a quiet listener
    // from a closed one.
    EXPECT_EQ(listener.accept(50), nullptr);
    EXPECT_EQ(listener.lastError(), wsa::kNotConnected);
}

TEST(SocketErrors, PosixAndResolverErrorsMapToWindowsNumbers) {
    // Literal numbers are used instead of the wsa constants, so a wrong constant cannot hide a
    // wrong mapping. EPIPE and ECONNRESET share 10054: a send to a closed peer looks the same
    // either way.
    const std::pair<int, int> errnos[] = {
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ECONNABORTED, 10053},
        {ENOTCONN, 10057},
        {EHOSTUNREACH, 10065},
        {ENETUNREACH, 10051},
        {EADDRINUSE, 10048},
        {EACCES, 10013},
        {0, 0},
    };
    for (const auto& [err, code] : errnos) EXPECT_EQ(wsaFromErrno(err), code) << err;
    EXPECT_EQ(wsaFromAddrInfo(EAI_NONAME), 11001);
    EXPECT_EQ(wsaFromAddrInfo(EAI_AGAIN), 11002);
    EXPECT_EQ(wsaFromAddrInfo(EAI_FAIL), 11003);
    // EAI_SYSTEM means the real cause is in errno, so the second argument decides the result.
    EXPECT_EQ(wsaFromAddrInfo(EAI_SYSTEM, ECONNREFUSED), 10061);
    // A code without its own text still yields a message that contains the number.
    EXPECT_EQ(socketErrorDescription(12345), "Socket error (12345)");
}

}  // namespace
}  // namespace vorlat::net
