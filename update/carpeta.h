#pragma once

// Work beneath the program's folder without following links: the folder is
// opened once and every path of a release is walked piece by piece from it
// (openat with O_NOFOLLOW), so a link planted inside the installation can
// never lead a write, a delete or a backup to a file outside it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlat::update {

// A path that leads through a link or a file, or a staged file or folder
// that another user could have changed; the message is for the user.
class RutaError : public std::runtime_error {
  public:
    enum class Motivo { Enlace, NoCarpeta, Dueno, Sistema };
    explicit RutaError(const std::string& m, Motivo motivo = Motivo::Sistema)
        : std::runtime_error(m), motivo(motivo) {}
    Motivo motivo;
};

// An open file descriptor, closed with its owner.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descriptor& operator=(Descriptor&& o) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Opens a folder to work beneath (its own path may pass through links: the
// installation may live behind one). Throws RutaError.
Descriptor abreCarpeta(const std::filesystem::path& carpeta);

struct OpcionesCamino {
    bool crea = false;  // missing folders are made (with `modo`)
    mode_t modo = 0755;
    // Every folder passed must belong to this user and be writable by no
    // one else.
    std::optional<uid_t> dueno;
    std::vector<std::string>* creadas = nullptr;  // folders made, in order
    // Without `crea`: the folders that are missing, in order.
    std::vector<std::string>* faltan = nullptr;
};

// The folder holding `ruta` (a safe relative path, "/" separated) beneath
// `raiz`, reached without following any link; empty when a folder on the
// way is missing and `crea` is off. Throws RutaError when a piece is a link
// or not a folder (or, with `dueno`, belongs to someone else).
Descriptor carpetaDe(int raiz, std::string_view ruta, const OpcionesCamino& o = {});

// The last piece of `ruta`.
std::string nombreDe(std::string_view ruta);

// A regular file of `carpeta` opened for reading without following a link;
// with `dueno`, it must belong to that user. Throws RutaError.
Descriptor abreArchivo(int carpeta, const std::string& nombre, std::optional<uid_t> dueno,
                       const std::string& mostrado);

// The whole content of an open file, at most `maximo` bytes. Throws
// RutaError.
std::string leeTodo(int fd, std::size_t maximo, const std::string& mostrado);

// A name as a message may quote it: control characters written as \xNN.
std::string citaNombre(std::string_view nombre);

}  // namespace vorlat::update
