/*
 * Brings setting names to one spelling, looks a setting up in exp_registro without creating it,
 * and turns the text of a purge setting into a number of days. leeSinCrear() passes each folder
 * and the final name through nombreRegistro(), so that accented names match however they were
 * typed. diasDepuracion() accepts an optional text such as leeSinCrear() returns, with nullopt
 * standing for the default.
 */
#include "shell/settings/nombre_registro.h"

#include <algorithm>
#include <array>

#include "platform/fb/statement.h"

namespace vorlat::settings {
namespace {

struct Compuesta {
    char base;
    unsigned char marca;  // second byte of the combining mark (U+03xx)
    const char* letra;
};

// The letters of Spanish names: acute (U+0301), tilde (U+0303), diaeresis (U+0308).
constexpr std::array<Compuesta, 26> kCompuestas{{
    {'a', 0x81, "á"}, {'e', 0x81, "é"}, {'i', 0x81, "í"}, {'o', 0x81, "ó"}, {'u', 0x81, "ú"},
    {'A', 0x81, "Á"}, {'E', 0x81, "É"}, {'I', 0x81, "Í"}, {'O', 0x81, "Ó"}, {'U', 0x81, "Ú"},
    {'n', 0x83, "ñ"}, {'N', 0x83, "Ñ"}, {'a', 0x88, "ä"}, {'e', 0x88, "ë"}, {'i', 0x88, "ï"},
    {'o', 0x88, "ö"}, {'u', 0x88, "ü"}, {'A', 0x88, "Ä"}, {'E', 0x88, "Ë"}, {'I', 0x88, "Ï"},
    {'O', 0x88, "Ö"}, {'U', 0x88, "Ü"}, {'y', 0x81, "ý"}, {'Y', 0x81, "Ý"}, {'y', 0x88, "ÿ"},
    {'c', 0xA7, "ç"},
}};

}  // namespace

std::string nombreRegistro(std::string_view nombre) {
    std::string r;
    r.reserve(nombre.size());
    for (std::size_t i = 0; i < nombre.size(); ++i) {
        const char c = nombre[i];
        // A combining mark is two bytes: 0xCC followed by its low byte.
        if (i + 2 < nombre.size() && static_cast<unsigned char>(nombre[i + 1]) == 0xCC) {
            const auto marca = static_cast<unsigned char>(nombre[i + 2]);
            const auto it =
                std::find_if(kCompuestas.begin(), kCompuestas.end(),
                             [&](const Compuesta& k) { return k.base == c && k.marca == marca; });
            if (it != kCompuestas.end()) {
                r += it->letra;
                // Together with the loop's own step this passes three bytes: "o", 0xCC and 0x81
                // become "ó".
                i += 2;
                continue;
            }
        }
        r += c;
    }
    return r;
}

std::optional<std::string> leeSinCrear(fb::Transaction& tr, const Clave& c) {
    fb::Statement q(tr,
                    "select registro_id, valor from exp_registro where nombre = :nombre and "
                    "padre_id = :padre");
    int padre = 0;
    // Each folder's registro_id becomes the parent of the next level, starting from 0, the top. An
    // empty folder name adds no level, and a folder without a row ends the search.
    for (std::string_view carpeta : {c.sistema, c.ventana}) {
        if (carpeta.empty()) continue;
        q.set("nombre", nombreRegistro(carpeta));
        q.set("padre", padre);
        q.execute();
        if (!q.fetch()) return std::nullopt;
        padre = q.field(size_t{0}).asInt();
        // The same statement runs again for the next level, so its cursor is closed first.
        q.close();
    }
    q.set("nombre", nombreRegistro(c.nombre));
    q.set("padre", padre);
    q.execute();
    if (!q.fetch() || q.field(size_t{1}).isNull()) return std::nullopt;
    return q.field(size_t{1}).asString();
}

int diasDepuracion(const std::optional<std::string>& valor, const ClaveNumerica& c) {
    if (!valor) return c.defecto;
    std::size_t i = 0;
    const std::string& v = *valor;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    if (i == v.size()) return c.defecto;
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // With a maximum of 365, "99999" stops at 999 and is clamped to 365. Text without leading
        // digits, such as "abc" or "-5", leaves 0, which the clamp raises to the minimum if that
        // is higher.
        if (n > c.maximo) break;  // already past the limit: no overflow
    }
    return static_cast<int>(std::clamp<long long>(n, c.minimo, c.maximo));
}

}  // namespace vorlat::settings
