/*
 * Reads whole files and replaces them atomically, turning each failure it detects into a FileError
 * with the path and the system's reason. A write goes to a temporary file first, which a guard
 * object removes on every early exit until the rename has succeeded.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlat::os {
namespace {

// The caller passes errno as an argument, so it is read before the text is built.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw FileError(what + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string path;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("No se pudo abrir el archivo", path, errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) fail("No se pudo leer el archivo", path, errno);
    return content.str();
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // A bare file name has an empty parent. The temporary file must share the target's folder
    // because rename() cannot cross file systems.
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    TempFile temp;
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file readable and writable by its owner only, so a
    // secret never sits in a file with wider rights, not even for a moment.
    temp.fd = ::mkstemp(pattern.data());
    if (temp.fd < 0) fail("No se pudo crear un archivo temporal para", path, errno);
    temp.path = pattern;
    if (::fchmod(temp.fd, mode) != 0) fail("No se pudieron fijar los permisos de", path, errno);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            fail("No se pudo escribir", path, errno);
        }
        written += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the new name does not point to data still missing from
    // the disk.
    if (::fsync(temp.fd) != 0) fail("No se pudo escribir", path, errno);
    const int fd = temp.fd;
    // Cleared before close(), so the guard cannot close the same descriptor twice if close()
    // fails.
    temp.fd = -1;
    if (::close(fd) != 0) fail("No se pudo escribir", path, errno);
    if (::rename(temp.path.c_str(), path.c_str()) != 0) fail("No se pudo reemplazar", path, errno);
    temp.keep = true;
}

}  // namespace vorlat::os
