// Parameter-block payloads from a peer: unscrambling, inflating, splitting.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "session/parametros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    try {
        const auto text = vorlat::session::decodificaParametros(payload, 1 << 20);
        (void)vorlat::session::lineasParametros(text);
    } catch (const std::exception&) {
        // Rejected input is the expected outcome for most of the corpus.
    }
    return 0;
}
