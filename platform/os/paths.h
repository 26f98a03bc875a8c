#pragma once

// Folders the program finds through the operating system. Each one can be
// redirected, first by a setter (tests), then by an environment variable
// (installations and test runs), before the system's own answer is used:
//
//   folder                     setter                    variable
//   program folder             setProgramDir()           VORLAT_HOME
//   common application data    setCommonAppDataDir()     VORLAT_PROGRAMDATA
//   registry stand-in          setRegistryDir()          VORLAT_REGISTRY
//   settings (ini, .cred)      setConfigDir()            VORLAT_CONFIG
//
// A program installed by the Debian package finds the file
// <prefix>/share/vorlat/paquete beside its <prefix>/bin: its "carpeta",
// "configuracion" and "datos_comunes" lines replace the defaults below
// (the program folder, the settings folder while the program folder is the
// package's, and the common application data).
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

// Where the ini and credentials files are: the program folder, except for
// a package installation working in its own folder (its settings folder).
std::filesystem::path configDir();

// What the package installed beside the program; nullopt when the program
// was not installed by the package.
struct Paquete {
    std::filesystem::path marcador;       // the file itself
    std::filesystem::path carpeta;        // the program folder (state)
    std::filesystem::path configuracion;  // the settings folder
    std::filesystem::path datosComunes;   // common application data
};
std::optional<Paquete> paquete();
// Reads a marker file; nullopt when it is missing, unreadable or lacks a key.
std::optional<Paquete> leePaquete(const std::filesystem::path& marcador);

// std::nullopt removes the override.
void setProgramDir(std::optional<std::filesystem::path> dir);
void setCommonAppDataDir(std::optional<std::filesystem::path> dir);
void setRegistryDir(std::optional<std::filesystem::path> dir);
void setConfigDir(std::optional<std::filesystem::path> dir);

}  // namespace vorlat::os
