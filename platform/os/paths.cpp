#include "platform/os/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vorlat::os {
namespace {

struct Overrides {
    std::mutex mutex;
    std::optional<std::filesystem::path> programDir;
    std::optional<std::filesystem::path> commonAppData;
    std::optional<std::filesystem::path> registry;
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

}  // namespace

std::filesystem::path programDir() {
    if (auto dir = overridden(&Overrides::programDir, "VORLAT_HOME")) return *dir;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

std::filesystem::path commonAppDataDir() {
    if (auto dir = overridden(&Overrides::commonAppData, "VORLAT_PROGRAMDATA")) return *dir;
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

}  // namespace vorlat::os
