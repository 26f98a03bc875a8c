// Record-set text: header, values, escapes, nulls, BLOB counts, day numbers.
// The input is cut into two blocks at its first byte's value, so values
// that continue across blocks are exercised too. What decodes must encode
// again and decode to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>

#include "session/recordset.h"

using namespace vorlat::session;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = std::min<std::size_t>(data[0], all.size());
    RecordSet rs;
    try {
        rs = decodificaRegistros({all.substr(0, cut), all.substr(cut)});
    } catch (const std::exception&) {
        return 0;
    }
    // Floating-point text is rounded to 15 digits on the way out; compare
    // only sets without floating-point columns.
    for (const auto& c : rs.columnas) {
        const int t = tipoCampoDS(c.tipo);
        if (t == tipo::kFlotante || t == tipo::kFecha || t == tipo::kHora || t == tipo::kFechaHora)
            return 0;
    }
    for (auto& c : rs.columnas) c.tipo = tipoCampoDS(c.tipo);
    const RecordSet again = decodificaRegistros(codificaRegistros(rs));
    if (!rs.filas.empty() && again.filas != rs.filas) std::abort();
    return 0;
}
