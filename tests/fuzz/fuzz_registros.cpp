// Record-set text: header, values, escapes, nulls, BLOB counts, day numbers.
// The input is cut into two blocks at its first byte's value, so values
// that continue across blocks are exercised too. What decodes must encode
// again and decode to the same rows. The input's start, read as one value of
// a type chosen by its first byte, must convert in a block as alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/recordset.h"

using namespace vorlat::session;

namespace {

// One value read from a block (plain numbers take a shorter path there) must
// be what the general conversion of its text gives, or both reject it.
void comparaValor(int tipoCampo, const std::string& crudo) {
    std::string texto;  // unescaped, as the block reader sees it
    for (std::size_t i = 0; i < crudo.size(); ++i) {
        if (crudo[i] == kEscape) {
            if (i + 1 >= crudo.size() || crudo[i + 1] == '\x01') return;  // ends early
            ++i;
        }
        texto += crudo[i];
    }
    if (texto == "\x03" && crudo == texto) return;  // a null
    std::optional<vorlat::Value> leido, esperado;
    try {
        std::vector<std::vector<vorlat::Value>> filas;
        leeValores(crudo + "\x02\x01z\x02\x01", 0, {tipoCampo, tipo::kTexto}, filas);
        if (filas.size() != 1) std::abort();
        leido = filas[0][0];
    } catch (const ErrorRegistros&) {
    }
    try {
        esperado = valorDeTexto(texto, tipoCampo);
    } catch (const ErrorRegistros&) {
    }
    if (leido.has_value() != esperado.has_value()) std::abort();
    if (leido && !(*leido == *esperado)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
    static constexpr int kTipos[] = {tipo::kSmallint,  tipo::kEntero,   tipo::kLargeint,
                                     tipo::kFlotante,  tipo::kFecha,    tipo::kHora,
                                     tipo::kFechaHora, tipo::kBooleano, tipo::kTexto};
    comparaValor(kTipos[data[0] % 9], all.substr(0, 64));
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
