/*
 * Orders dotted versions by comparing padded text and takes a library's version from the file name
 * its links lead to, while the program's own version is fixed at build time by
 * VORLAT_VERSION_TEXT.
 */
#include "shell/helpers/versiones.h"

#include <filesystem>
#include <regex>

#include "platform/os/paths.h"

#ifndef VORLAT_VERSION_TEXT
#define VORLAT_VERSION_TEXT "0.0.0.0"
#endif

namespace vorlat::helpers {
namespace {

std::string padLeft(std::string_view s, std::size_t width, char fill) {
    if (s.size() >= width) return std::string(s);
    return std::string(width - s.size(), fill) + std::string(s);
}

}  // namespace

int ComparaVersion(std::string_view a, std::string_view b, int partes) {
    // Padding makes text order follow number order for pieces of up to four digits: 3.10 becomes
    // 00030010 and 3.9 becomes 00030009, so 3.10 is the greater. Empty pieces are skipped without
    // counting towards partes.
    auto norm = [partes](std::string_view v) {
        std::string out;
        int kept = 0;
        std::size_t pos = 0;
        while (pos <= v.size()) {
            std::size_t dot = v.find('.', pos);
            if (dot == std::string_view::npos) dot = v.size();
            const std::string_view piece = v.substr(pos, dot - pos);
            pos = dot + 1;
            if (piece.empty()) continue;
            if (partes > 0 && kept >= partes) break;
            out += padLeft(piece, 4, '0');
            ++kept;
        }
        return out;
    };
    const int c = norm(a).compare(norm(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string VersionPropia() {
    return VORLAT_VERSION_TEXT;
}

std::string VersionArchivo(const std::string& ruta) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(ruta, ec);
    if (ec) return {};
    // Needs three numbers after .so. at the end of the name; a fourth or later one is accepted but
    // left out of the result.
    static const std::regex soVersion(R"(\.so\.(\d+)\.(\d+)\.(\d+)(\.\d+)*$)");
    std::smatch m;
    const std::string name = real.filename().string();
    if (!std::regex_search(name, m, soVersion)) return {};
    return m[1].str() + "." + m[2].str() + "." + m[3].str();
}

bool InstaladoPorPaquete() {
    return os::paquete().has_value();
}

}  // namespace vorlat::helpers
