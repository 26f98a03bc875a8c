#include "transport_support.h"

#include <stdexcept>

namespace vorlat::session::testing {

Loopback::Loopback() {
    if (!listener.listen("127.0.0.1", 0)) throw std::runtime_error("listen failed");
    if (!cliente.connect("127.0.0.1", listener.port())) throw std::runtime_error("connect failed");
    peer = listener.accept(5000);
    if (!peer) throw std::runtime_error("accept failed");
}

std::string Loopback::drain(int quietMs) {
    std::string out;
    while (true) {
        const std::string got = peer->recvAvailable(quietMs);
        if (got.empty()) break;
        out += got;
    }
    return out;
}

}  // namespace vorlat::session::testing
