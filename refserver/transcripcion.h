#pragma once

// A person-readable record of one session: every element in and out, one
// line each, with the time, the direction ("C>" from the branch, "S>" from
// the server, "--" for the server's own notes), the command and its decoded
// parameters, or a record-set summary. Secrets never reach it: the caller
// masks the credential and proof token before writing.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "session/recordset.h"
#include "session/transport.h"

namespace vorlat::refserver {

class Transcripcion {
  public:
    Transcripcion() = default;
    // Also writes to this file (created, or appended to).
    explicit Transcripcion(const std::filesystem::path& archivo);

    void entra(const std::string& comando, const std::vector<std::string>& lineas = {});
    void sale(const std::string& comando, const std::vector<std::string>& lineas = {});
    void nota(const std::string& texto);
    void conjunto(bool entrada, const session::RecordSet& rs, bool zz);

    std::vector<std::string> lineas() const;
    const std::filesystem::path& archivo() const { return archivo_; }

  private:
    void escribe(const std::string& dir, const std::string& texto);

    mutable std::mutex m_;
    std::filesystem::path archivo_;
    std::ofstream out_;
    std::vector<std::string> lineas_;
};

// Resumen de un conjunto: "3 filas, 12 columnas [VORLAT_ORDEN ID ...] FF".
std::string resumen(const session::RecordSet& rs, bool zz);

// The server's log: lines with a time stamp to a file and/or a sink.
class BitacoraServidor : public session::ILogSink {
  public:
    explicit BitacoraServidor(const std::filesystem::path& archivo = {});
    void Log(const std::string& linea) override;
    // The latest lines (at most kMaxLineas).
    std::vector<std::string> lineas() const;
    static constexpr std::size_t kMaxLineas = 10000;

  private:
    mutable std::mutex m_;
    std::ofstream out_;
    std::vector<std::string> lineas_;
};

}  // namespace vorlat::refserver
