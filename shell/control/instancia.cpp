/*
 * Holds a non-blocking exclusive flock for as long as fd_ stays open; -1 means no lock is held.
 */
#include "shell/control/instancia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os/paths.h"

namespace vorlat::control {

bool TInstanciaUnica::toma(const std::filesystem::path& archivo) {
    // Dropping an earlier lock first keeps its descriptor from leaking, and means a failed call
    // leaves none held.
    libera();
    const int fd = ::open(archivo.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool TInstanciaUnica::toma() {
    return toma(os::programDir() / kArchivoInstancia);
}

void TInstanciaUnica::libera() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vorlat::control
