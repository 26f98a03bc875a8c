// Data-block bytes from a peer: bounded inflate, then the record-set text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/text/zlib_stream.h"
#include "session/recordset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string text = vorlat::text::zlibDecompress(bytes, 4 << 20);
        (void)vorlat::session::decodificaRegistros({text});
    } catch (const std::exception&) {
    }
    return 0;
}
