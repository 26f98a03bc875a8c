/*
 * Reads the machine and user names from the platform layer and resolves the machine name to an
 * IPv4 address.
 */
#include "shell/helpers/equipo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/os/machine.h"

namespace vorlat::helpers {

std::string NombreEquipo() {
    return os::computerName();
}

std::string UsuarioWindows() {
    return os::userName();
}

std::string IPLocal() {
    const std::string host = NombreEquipo();
    if (host.empty()) return {};
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    // The text is written to buf, so it remains usable after the list is freed.
    const char* ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
    freeaddrinfo(res);
    return ok ? buf : std::string();
}

}  // namespace vorlat::helpers
