/*
 * Translates the two kinds of POSIX socket failure, errno values and getaddrinfo() results, into
 * one set of Windows socket numbers, and turns such a number into a short English text. The
 * functions are stateless and form a chain: a system call's failure goes through one of the
 * mappers, and the resulting number can then be passed to the description function. Zero means
 * success all the way through, and no failure value is ever mapped to zero, so a caller can test
 * the result alone.
 */
#include "platform/net/socket_error.h"

#include <netdb.h>

#include <cerrno>

namespace vorlat::net {

// Several errno values share one number, so the mapping cannot be reversed. A caller that needs
// the exact cause must keep the errno too.
int wsaFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case EINTR:
            return wsa::kInterrupted;
        case EACCES:
        case EPERM:
            return wsa::kAccessDenied;
        case EFAULT:
            return wsa::kBadAddress;
        case EINVAL:
            return wsa::kInvalidArgument;
        // The limit of the process and the limit of the whole system both become 10024.
        case EMFILE:
        case ENFILE:
            return wsa::kTooManyFiles;
#if EAGAIN != EWOULDBLOCK
        // On Linux this equals EAGAIN, and two case labels with one value do not compile, so the
        // label exists only where the values differ.
        case EWOULDBLOCK:
#endif
        case EAGAIN:
            return wsa::kWouldBlock;
        case EINPROGRESS:
            return wsa::kInProgress;
        case EALREADY:
            return wsa::kAlready;
        // A descriptor that is already closed (EBADF) reads the same as one that is not a socket:
        // 10038.
        case ENOTSOCK:
        case EBADF:
            return wsa::kNotSocket;
        case EDESTADDRREQ:
            return wsa::kDestinationRequired;
        case EMSGSIZE:
            return wsa::kMessageSize;
        case EPROTOTYPE:
            return wsa::kProtocolType;
        case ENOPROTOOPT:
            return wsa::kProtocolOption;
        case EPROTONOSUPPORT:
            return wsa::kProtocolNotSupported;
        case ESOCKTNOSUPPORT:
            return wsa::kSocketNotSupported;
        case EOPNOTSUPP:
            return wsa::kOperationNotSupported;
        case EPFNOSUPPORT:
            return wsa::kProtocolFamily;
        case EAFNOSUPPORT:
            return wsa::kAddressFamily;
        case EADDRINUSE:
            return wsa::kAddressInUse;
        case EADDRNOTAVAIL:
            return wsa::kAddressNotAvailable;
        case ENETDOWN:
            return wsa::kNetworkDown;
        case ENETUNREACH:
            return wsa::kNetworkUnreachable;
        case ENETRESET:
            return wsa::kNetworkReset;
        case ECONNABORTED:
            return wsa::kConnectionAborted;
        // EPIPE comes from sending after the connection has gone. Mapping it to 10054 gives the
        // sender the same number a reader gets when the peer ends the stream.
        case ECONNRESET:
        case EPIPE:
            return wsa::kConnectionReset;
        case ENOBUFS:
        case ENOMEM:
            return wsa::kNoBuffers;
        case EISCONN:
            return wsa::kAlreadyConnected;
        case ENOTCONN:
            return wsa::kNotConnected;
        case ESHUTDOWN:
            return wsa::kShutdown;
        case ETIMEDOUT:
            return wsa::kTimedOut;
        case ECONNREFUSED:
            return wsa::kConnectionRefused;
        case ENAMETOOLONG:
            return wsa::kNameTooLong;
        case EHOSTDOWN:
            return wsa::kHostDown;
        case EHOSTUNREACH:
            return wsa::kHostUnreachable;
        // The fallback is not zero, so an unlisted errno still counts as a failure. The number
        // alone does not tell it from a real ECONNABORTED.
        default:
            return wsa::kConnectionAborted;
    }
}

// Only EAI_SYSTEM looks at err; for other results its value is ignored. Save errno right after
// getaddrinfo(), because a later call may change it.
int wsaFromAddrInfo(int gaiError, int err) {
    switch (gaiError) {
        case 0:
            return 0;
        case EAI_NONAME:
            return wsa::kHostNotFound;
        case EAI_AGAIN:
            return wsa::kTryAgain;
        case EAI_FAIL:
            return wsa::kNoRecovery;
#ifdef EAI_NODATA
        // This constant and EAI_ADDRFAMILY are extensions that not every system's netdb.h defines,
        // hence the guards. Both mean that the name exists but has no usable address, so they
        // share 11004.
        case EAI_NODATA:
            return wsa::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return wsa::kNoData;
#endif
        case EAI_FAMILY:
            return wsa::kAddressFamily;
        case EAI_SERVICE:
            return wsa::kInvalidArgument;
        case EAI_MEMORY:
            return wsa::kNoBuffers;
        case EAI_SYSTEM:
            // With err 0, wsaFromErrno() would return 0 and the failed lookup would look like a
            // success, so 11003 is returned instead. With EMFILE the result is 10024.
            return err ? wsaFromErrno(err) : wsa::kNoRecovery;
        default:
            return wsa::kNoRecovery;
    }
}

// Expects a Windows number, not an errno: a raw 111 gives "Socket error (111)". A constant added
// to the wsa namespace needs a case here, or it gets that generic text too.
std::string socketErrorDescription(int code) {
    switch (code) {
        case 0:
            return {};
        case wsa::kInterrupted:
            return "Interrupted system call";
        case wsa::kAccessDenied:
            return "Permission denied";
        case wsa::kBadAddress:
            return "Bad address";
        case wsa::kInvalidArgument:
            return "Invalid argument";
        case wsa::kTooManyFiles:
            return "Too many open files";
        case wsa::kWouldBlock:
            return "Operation would block";
        case wsa::kInProgress:
            return "Operation now in progress";
        case wsa::kAlready:
            return "Operation already in progress";
        case wsa::kNotSocket:
            return "Socket operation on nonsocket";
        case wsa::kDestinationRequired:
            return "Destination address required";
        case wsa::kMessageSize:
            return "Message too long";
        case wsa::kProtocolType:
            return "Protocol wrong type for Socket";
        case wsa::kProtocolOption:
            return "Protocol not available";
        case wsa::kProtocolNotSupported:
            return "Protocol not supported";
        case wsa::kSocketNotSupported:
            return "Socket not supported";
        case wsa::kOperationNotSupported:
            return "Operation not supported on Socket";
        case wsa::kProtocolFamily:
            return "Protocol family not supported";
        case wsa::kAddressFamily:
            return "Address family not supported";
        case wsa::kAddressInUse:
            return "Address already in use";
        case wsa::kAddressNotAvailable:
            return "Can't assign requested address";
        case wsa::kNetworkDown:
            return "Network is down";
        case wsa::kNetworkUnreachable:
            return "Network is unreachable";
        case wsa::kNetworkReset:
            return "Network dropped connection on reset";
        // Also the number of an operation stopped by interrupt(), so this text does not prove a
        // network fault.
        case wsa::kConnectionAborted:
            return "Software caused connection abort";
        case wsa::kConnectionReset:
            return "Connection reset by peer";
        // recvLine() reports a line over its length limit with this number as well, so memory need
        // not have run out.
        case wsa::kNoBuffers:
            return "No buffer space available";
        case wsa::kAlreadyConnected:
            return "Socket is already connected";
        case wsa::kNotConnected:
            return "Socket is not connected";
        case wsa::kShutdown:
            return "Can't send after Socket shutdown";
        case wsa::kTimedOut:
            return "Connection timed out";
        case wsa::kConnectionRefused:
            return "Connection refused";
        case wsa::kNameTooLong:
            return "File name is too long";
        case wsa::kHostDown:
            return "Host is down";
        case wsa::kHostUnreachable:
            return "No route to host";
        case wsa::kHostNotFound:
            return "Host not found";
        case wsa::kTryAgain:
            return "Non authoritative - host not found";
        case wsa::kNoRecovery:
            return "Non recoverable error";
        case wsa::kNoData:
            return "Valid name, no data record of requested type";
        // Keeps the number visible for codes without a text: 10101 becomes "Socket error (10101)".
        default:
            return "Socket error (" + std::to_string(code) + ")";
    }
}

}  // namespace vorlat::net
