/*
 * Gives the layer its access to the Firebird client library and turns the library's status vectors
 * into Error. util() and provider() are both reached through master(); errorFrom() reads the codes
 * from the vector itself and has util() format the message. The string helpers change ASCII
 * letters only, whatever the locale.
 */
#include "platform/fb/internal.h"

#include <ibase.h>

#include <vector>

#include "platform/fb/charset.h"

namespace vorlat::fb::internal {

Firebird::IMaster* master() {
    static Firebird::IMaster* const instance = Firebird::fb_get_master_interface();
    return instance;
}

Firebird::IUtil* util() {
    return master()->getUtilInterface();
}

Firebird::IProvider* provider() {
    // The dispatcher lives as long as the process; shutting the client
    // library down at exit is left to the library itself.
    static Firebird::IProvider* const instance = master()->getDispatcher();
    return instance;
}

Error errorFrom(Firebird::IStatus* status, std::string sql, unsigned charsetId) {
    const ISC_STATUS* vector = status->getErrors();
    std::vector<intptr_t> codes;
    std::string exceptionName;
    bool userException = false;
    // The vector is a run of argument types, each followed by its value, up to isc_arg_end.
    for (const ISC_STATUS* p = vector; p && *p != isc_arg_end;) {
        const ISC_STATUS type = *p++;
        if (type == isc_arg_cstring) {
            // A counted string has two values, a length and a pointer. Skipping only one would
            // make the pointer be read as the next type.
            p += 2;
            continue;
        }
        const ISC_STATUS arg = *p++;
        if (type == isc_arg_gds) {
            codes.push_back(arg);
            if (arg == isc_except || arg == isc_except2) userException = true;
        } else if (type == isc_arg_string && userException && exceptionName.empty()) {
            // For user exceptions the engine names the exception in the first
            // string argument after the isc_except code.
            exceptionName = reinterpret_cast<const char*>(arg);
        }
    }
    char buffer[4096];
    const unsigned length = util()->formatStatus(buffer, sizeof buffer, status);
    // The length is capped so that the string never reads beyond the buffer.
    std::string message(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\0'))
        message.pop_back();
    // An id without a conversion is treated as NONE, whose bytes are read as Latin-1, so the
    // message still becomes valid UTF-8.
    const unsigned textCharset = isSupportedCharset(charsetId) ? charsetId : charset_id::kNone;
    message = toUtf8(message, textCharset);
    exceptionName = toUtf8(exceptionName, textCharset);
    // Taken before codes is moved from in the return statement.
    const intptr_t mainCode = codes.empty() ? 0 : codes.front();
    return Error(mainCode, std::move(codes), std::move(message), std::move(sql),
                 std::move(exceptionName));
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace vorlat::fb::internal
