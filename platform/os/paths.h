#pragma once

// Folders the program finds through the operating system. Each one can be
// redirected, first by a setter (tests), then by an environment variable
// (installations and test runs), before the system's own answer is used:
//
//   folder                     setter                    variable
//   program folder             setProgramDir()           VORLAT_HOME
//   common application data    setCommonAppDataDir()     VORLAT_PROGRAMDATA
//   registry stand-in          setRegistryDir()          VORLAT_REGISTRY
//
// The functions may be called from any thread.

#include <filesystem>
#include <optional>

namespace vorlat::os {

// The folder of the running executable (ini file, logs, marker files).
std::filesystem::path programDir();
// Where a Windows machine keeps its common application data (C:\ProgramData);
// here /etc/xdg unless redirected.
std::filesystem::path commonAppDataDir();
// The folder of the registry stand-in (registry.h); by default the folder
// "Registry" in the common application-data folder.
std::filesystem::path registryDir();

// std::nullopt removes the override.
void setProgramDir(std::optional<std::filesystem::path> dir);
void setCommonAppDataDir(std::optional<std::filesystem::path> dir);
void setRegistryDir(std::optional<std::filesystem::path> dir);

}  // namespace vorlat::os
