#pragma once

// When each gap in the commit numbering of a database was first seen.
// Kept in a small file so that it outlives the process: a client run for
// one session at a time must still see a gap grow old. A session's file is
// <common application data>/Vorlat/huecos.txt (TReplica); the temporary
// folder's vorlat_huecos.txt serves when that one cannot be written, and
// for engines without a server session.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vorlat::engine {

class RegistroHuecos {
  public:
    using Reloj = std::chrono::system_clock;

    // The registry of this process for `archivo` (one per file).
    static RegistroHuecos& de(const std::filesystem::path& archivo);
    // The fallback file, in the system's temporary folder.
    static std::filesystem::path archivoPredeterminado();

    explicit RegistroHuecos(std::filesystem::path archivo) : archivo_(std::move(archivo)) {}

    // The first time `clave` was seen (now, when never before).
    Reloj::time_point primeraVez(const std::string& clave);

  private:
    void carga();
    void guarda();

    std::mutex m_;
    std::filesystem::path archivo_;
    std::map<std::string, Reloj::time_point> vistos_;
};

}  // namespace vorlat::engine
