#include "plantilla.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vorlat::test {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fallo(const std::string& que, const fs::path& archivo) {
    throw std::system_error(errno, std::generic_category(), que + " " + archivo.string());
}

fs::path carpetaPlantillas() {
    const char* base = std::getenv("VORLAT_TEST_DBDIR");
    const fs::path carpeta = fs::path(base && *base ? base : "/tmp/vorlat-testdb") / "plantillas";
    fs::create_directories(carpeta);
    // The server creates the templates here and every test user copies them.
    std::error_code ajeno;  // not ours to change: whoever made it set it so
    fs::permissions(carpeta, fs::perms::all, ajeno);
    return carpeta;
}

// An exclusive lock on a file, held while a template is built.
class Cerrojo {
  public:
    explicit Cerrojo(const fs::path& archivo) {
        fd_ = ::open(archivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) fallo("cannot open the lock", archivo);
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                ::close(fd_);
                fallo("cannot lock", archivo);
            }
    }
    ~Cerrojo() { ::close(fd_); }  // closing releases the lock
    Cerrojo(const Cerrojo&) = delete;
    Cerrojo& operator=(const Cerrojo&) = delete;

  private:
    int fd_ = -1;
};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void copiaContenido(int in, int out, off_t tamano, const fs::path& origen) {
    off_t restante = tamano;
    bool kernel = true;
    char buffer[1 << 16];
    while (restante > 0) {
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(restante), 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;  // file systems that cannot: copy through user space
                continue;
            }
        } else {
            n = ::read(in, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t escrito = 0; escrito < n;) {
                    const ssize_t w = ::write(out, buffer + escrito, n - escrito);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) fallo("cannot write the copy of", origen);
                    escrito += w;
                }
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fallo("cannot copy", origen);
        if (n == 0) {
            errno = EIO;
            fallo("the template shrank while being copied:", origen);
        }
        restante -= n;
    }
}

// Copies the closed template to `destino`, owned so that the server can
// open it. False when this user may not read the template.
bool copia(const fs::path& origen, const fs::path& destino) {
    Descriptor in(::open(origen.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == EACCES) return false;
        fallo("cannot open the template", origen);
    }
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fallo("cannot read the template", origen);
    Descriptor out(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) fallo("cannot create", destino);
    try {
        copiaContenido(in.get(), out.get(), st.st_size, origen);
        // The server runs as its own user. Root hands the copy over to the
        // template's owner, with its mode; anyone else must let it write.
        if (::geteuid() == 0) {
            if (::fchown(out.get(), st.st_uid, st.st_gid) != 0 ||
                ::fchmod(out.get(), st.st_mode & 07777) != 0)
                fallo("cannot hand over", destino);
        } else if (::fchmod(out.get(), 0666) != 0) {
            fallo("cannot open up", destino);
        }
    } catch (...) {
        ::unlink(destino.c_str());
        throw;
    }
    return true;
}

// The template of `tipo`, built when missing. Waits while another process
// builds it.
fs::path plantilla(const std::string& tipo, const Constructor& construye) {
    const fs::path carpeta = carpetaPlantillas();
    const std::string prefijo = tipo + "-";
    const fs::path lista = carpeta / (prefijo + claveFuentesPlantillas() + ".fdb");
    if (fs::exists(lista)) return lista;

    Cerrojo cerrojo(carpeta / (tipo + ".lock"));
    if (fs::exists(lista)) return lista;  // built while this process waited

    // Templates of other sources, or a half-built one of a process that was
    // killed while building: nobody can use them any more.
    for (const auto& e : fs::directory_iterator(carpeta)) {
        const std::string nombre = e.path().filename().string();
        if (nombre.rfind(prefijo, 0) == 0 && e.path().extension() == ".fdb") {
            std::error_code ignorado;
            fs::remove(e.path(), ignorado);
        }
    }
    // Built under a temporary name and renamed when complete, so a template
    // under its final name is always whole.
    const fs::path nueva = carpeta / (prefijo + claveFuentesPlantillas() + ".nueva-" +
                                      std::to_string(::getpid()) + ".fdb");
    try {
        construye(nueva);
    } catch (...) {
        std::error_code ignorado;
        fs::remove(nueva, ignorado);
        throw;
    }
    fs::rename(nueva, lista);
    return lista;
}

}  // namespace

void creaDesdePlantilla(const std::string& tipo, const fs::path& destino,
                        const Constructor& construye) {
    const char* sin = std::getenv("VORLAT_TEST_SIN_PLANTILLAS");
    if (sin && *sin && std::string(sin) != "0") return construye(destino);
    if (!copia(plantilla(tipo, construye), destino)) construye(destino);
}

}  // namespace vorlat::test
