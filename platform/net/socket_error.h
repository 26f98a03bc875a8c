#pragma once

#include <string>

namespace vorlat::net {

// Socket errors are reported with the Windows socket numbers on every
// platform: the readable texts, the logs and the server all know these.
namespace wsa {
inline constexpr int kInterrupted = 10004;
inline constexpr int kAccessDenied = 10013;
inline constexpr int kBadAddress = 10014;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kTooManyFiles = 10024;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kInProgress = 10036;
inline constexpr int kAlready = 10037;
inline constexpr int kNotSocket = 10038;
inline constexpr int kDestinationRequired = 10039;
inline constexpr int kMessageSize = 10040;
inline constexpr int kProtocolType = 10041;
inline constexpr int kProtocolOption = 10042;
inline constexpr int kProtocolNotSupported = 10043;
inline constexpr int kSocketNotSupported = 10044;
inline constexpr int kOperationNotSupported = 10045;
inline constexpr int kProtocolFamily = 10046;
inline constexpr int kAddressFamily = 10047;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kNetworkReset = 10052;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBuffers = 10055;
inline constexpr int kAlreadyConnected = 10056;
inline constexpr int kNotConnected = 10057;
inline constexpr int kShutdown = 10058;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kNameTooLong = 10063;
inline constexpr int kHostDown = 10064;
inline constexpr int kHostUnreachable = 10065;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;
}  // namespace wsa

// The Windows socket number for a POSIX errno value. An errno without a
// Windows counterpart maps to kConnectionAborted (the connection is unusable);
// the socket keeps the system's own text for it in lastErrorText().
int wsaFromErrno(int err);
// The Windows socket number for a getaddrinfo() result (EAI_*); for
// EAI_SYSTEM pass the errno that came with it.
int wsaFromAddrInfo(int gaiError, int err = 0);

// The socket layer's own short English description of a code ("Connection
// timed out"), as a log line shows it. The program's Spanish texts for users
// are a separate table kept with the shared helpers.
std::string socketErrorDescription(int code);

}  // namespace vorlat::net
