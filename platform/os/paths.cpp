/*
 * Decides which folders the program works in. Each lookup tries an override held in memory, then
 * an environment variable, then the package's marker file or a built-in default. Overrides share
 * one mutex and may change at any time, while the marker is read once per process. The settings
 * and registry folders build on the program and common data folders, so redirecting one of those
 * can move them as well.
 */
#include "platform/os/paths.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace vorlat::os {
namespace {

struct Overrides {
    std::mutex mutex;
    std::optional<std::filesystem::path> programDir;
    std::optional<std::filesystem::path> commonAppData;
    std::optional<std::filesystem::path> registry;
    std::optional<std::filesystem::path> config;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

std::optional<std::filesystem::path> fromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// Takes a pointer to a member so that one function serves all four folders. The value is copied
// out under the lock, and the lock is released before the environment is read.
std::optional<std::filesystem::path> overridden(std::optional<std::filesystem::path> Overrides::*f,
                                                const char* variable) {
    {
        std::lock_guard lock(overrides().mutex);
        if (overrides().*f) return overrides().*f;
    }
    return fromEnv(variable);
}

void setOverride(std::optional<std::filesystem::path> Overrides::*f,
                 std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(overrides().mutex);
    overrides().*f = std::move(dir);
}

// The link names the real executable wherever the program was started from. The current folder is
// used only when the link cannot be read.
std::filesystem::path exeDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

// Lets two spellings of a folder compare equal: links in the existing part are resolved and
// "/a/../b" becomes "/b". If that fails, the path is only tidied as text.
std::filesystem::path normal(const std::filesystem::path& p) {
    std::error_code ec;
    auto a = std::filesystem::weakly_canonical(p, ec);
    return (ec ? p : a).lexically_normal();
}

}  // namespace

std::optional<Paquete> leePaquete(const std::filesystem::path& marcador) {
    std::ifstream in(marcador);
    if (!in) return std::nullopt;
    Paquete p;
    p.marcador = marcador;
    std::string linea;
    while (std::getline(in, linea)) {
        const auto igual = linea.find('=');
        // Nothing is trimmed: in "carpeta = /x" the key would be "carpeta " and the value " /x",
        // which is not absolute, so the line is skipped. A repeated key keeps its last valid
        // value.
        if (linea.empty() || linea[0] == '#' || igual == std::string::npos) continue;
        const std::string clave = linea.substr(0, igual);
        const std::filesystem::path valor = linea.substr(igual + 1);
        if (!valor.is_absolute()) continue;
        if (clave == "carpeta")
            p.carpeta = valor;
        else if (clave == "configuracion")
            p.configuracion = valor;
        else if (clave == "datos_comunes")
            p.datosComunes = valor;
    }
    // All three folders are required, so a partial marker never mixes package folders with
    // defaults.
    if (p.carpeta.empty() || p.configuracion.empty() || p.datosComunes.empty()) return std::nullopt;
    return p;
}

std::optional<Paquete> paquete() {
    // Read once: the executable does not move while it runs.
    static const std::optional<Paquete> p =
        leePaquete(exeDir().parent_path() / "share" / "vorlat" / "paquete");
    return p;
}

std::filesystem::path programDir() {
    if (auto dir = overridden(&Overrides::programDir, "VORLAT_HOME")) return *dir;
    if (auto p = paquete()) return p->carpeta;
    return exeDir();
}

std::filesystem::path configDir() {
    if (auto dir = overridden(&Overrides::config, "VORLAT_CONFIG")) return *dir;
    const auto programa = programDir();
    // If the program folder was redirected away from the package's, the settings follow it, so a
    // separate installation does not pick up the package's settings.
    if (auto p = paquete(); p && normal(programa) == normal(p->carpeta)) return p->configuracion;
    return programa;
}

std::filesystem::path commonAppDataDir() {
    if (auto dir = overridden(&Overrides::commonAppData, "VORLAT_PROGRAMDATA")) return *dir;
    if (auto p = paquete()) return p->datosComunes;
    return "/etc/xdg";
}

std::filesystem::path registryDir() {
    if (auto dir = overridden(&Overrides::registry, "VORLAT_REGISTRY")) return *dir;
    return commonAppDataDir() / "Registry";
}

void setProgramDir(std::optional<std::filesystem::path> dir) {
    setOverride(&Overrides::programDir, std::move(dir));
}

void setCommonAppDataDir(std::optional<std::filesystem::path> dir) {
    setOverride(&Overrides::commonAppData, std::move(dir));
}

void setRegistryDir(std::optional<std::filesystem::path> dir) {
    setOverride(&Overrides::registry, std::move(dir));
}

void setConfigDir(std::optional<std::filesystem::path> dir) {
    setOverride(&Overrides::config, std::move(dir));
}

}  // namespace vorlat::os
