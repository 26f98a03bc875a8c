#include "engine/replica/huecos.h"

#include <fstream>
#include <memory>

namespace vorlat::engine {

namespace {

// Entries older than this are of gaps long skipped; they are dropped.
constexpr auto kVidaEntrada = std::chrono::hours(24 * 7);
constexpr size_t kMaxEntradas = 5000;

}  // namespace

RegistroHuecos& RegistroHuecos::de(const std::filesystem::path& archivo) {
    static std::mutex m;
    static std::map<std::filesystem::path, std::unique_ptr<RegistroHuecos>> registros;
    const std::lock_guard<std::mutex> l(m);
    auto& r = registros[archivo];
    if (!r) r = std::make_unique<RegistroHuecos>(archivo);
    return *r;
}

std::filesystem::path RegistroHuecos::archivoPredeterminado() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = ".";
    return dir / "vorlat_huecos.txt";
}

void RegistroHuecos::carga() {
    // Lines "<milliseconds since the epoch> <key>"; anything else is skipped.
    std::ifstream in(archivo_);
    std::string linea;
    const auto limite = Reloj::now() - kVidaEntrada;
    while (std::getline(in, linea)) {
        const auto sep = linea.find(' ');
        if (sep == std::string::npos || sep == 0) continue;
        long long ms = 0;
        try {
            ms = std::stoll(linea.substr(0, sep));
        } catch (const std::exception&) {
            continue;
        }
        const Reloj::time_point t{std::chrono::milliseconds(ms)};
        if (t < limite) continue;
        const std::string clave = linea.substr(sep + 1);
        auto [it, nuevo] = vistos_.emplace(clave, t);
        if (!nuevo && t < it->second) it->second = t;
    }
}

void RegistroHuecos::guarda() {
    // Written whole to a temporary file and renamed, so that a reader never
    // sees half of it. A failure only costs the memory across processes.
    const auto tmp = archivo_.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return;
        for (const auto& [clave, t] : vistos_)
            out << std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch())
                       .count()
                << ' ' << clave << '\n';
        if (!out) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, archivo_, ec);
}

RegistroHuecos::Reloj::time_point RegistroHuecos::primeraVez(const std::string& clave) {
    const std::lock_guard<std::mutex> l(m_);
    auto it = vistos_.find(clave);
    if (it != vistos_.end()) return it->second;
    // Another process may have seen it first.
    carga();
    it = vistos_.find(clave);
    if (it != vistos_.end()) return it->second;
    if (vistos_.size() >= kMaxEntradas) vistos_.clear();
    const auto ahora = Reloj::now();
    vistos_.emplace(clave, ahora);
    guarda();
    return ahora;
}

}  // namespace vorlat::engine
