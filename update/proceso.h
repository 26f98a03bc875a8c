#pragma once

// Starting another program of the installation (the hand-over helper, the
// client after an update).

#include <filesystem>
#include <string>
#include <vector>

namespace vorlat::update {

class ILanzador {
  public:
    virtual ~ILanzador() = default;
    // Starts `programa` with `argumentos`; false when it could not be started.
    virtual bool inicia(const std::filesystem::path& programa,
                        const std::vector<std::string>& argumentos) = 0;
};

// A new session (process group), not waited for; the working folder is the
// program's.
class TLanzadorDesacoplado final : public ILanzador {
  public:
    bool inicia(const std::filesystem::path& programa,
                const std::vector<std::string>& argumentos) override;
};

// Starts the program and waits for its end; `codigo` is its exit status
// (-1 when it did not end normally).
class TLanzadorEspera final : public ILanzador {
  public:
    bool inicia(const std::filesystem::path& programa,
                const std::vector<std::string>& argumentos) override;
    int codigo = -1;
};

}  // namespace vorlat::update
