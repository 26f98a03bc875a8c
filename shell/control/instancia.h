#pragma once

// The single-instance lock of the client: the file "VorlatCliente.ins" in
// the program's folder, held under an exclusive lock for the life of the
// process. The system frees the lock when the process ends, so the lock of
// a copy that crashed is taken over by the next one.

#include <filesystem>
#include <string_view>

namespace vorlat::control {

inline constexpr std::string_view kArchivoInstancia = "VorlatCliente.ins";

class TInstanciaUnica {
  public:
    TInstanciaUnica() = default;
    ~TInstanciaUnica() { libera(); }
    TInstanciaUnica(const TInstanciaUnica&) = delete;
    TInstanciaUnica& operator=(const TInstanciaUnica&) = delete;

    // Creates the file when missing and locks it. False when another
    // process holds it (or the file cannot be created).
    bool toma(const std::filesystem::path& archivo);
    // The file in the program's folder.
    bool toma();
    void libera();
    bool tomada() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace vorlat::control
