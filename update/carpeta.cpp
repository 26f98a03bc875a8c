#include "update/carpeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlat::update {

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor abreCarpeta(const std::filesystem::path& carpeta) {
    const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw RutaError("No se pudo abrir la carpeta " + carpeta.string() + ": " +
                        std::strerror(errno));
    return Descriptor(fd);
}

std::string citaNombre(std::string_view nombre) {
    static const char* hexa = "0123456789ABCDEF";
    std::string s;
    for (const char ch : nombre) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            s += "\\x";
            s += hexa[c >> 4];
            s += hexa[c & 15];
        } else {
            s += ch;
        }
    }
    return s;
}

namespace {

std::vector<std::string> piezas(std::string_view ruta) {
    std::vector<std::string> p;
    while (true) {
        const auto sep = ruta.find('/');
        if (sep != 0 && !ruta.substr(0, sep).empty()) p.emplace_back(ruta.substr(0, sep));
        if (sep == std::string_view::npos) break;
        ruta.remove_prefix(sep + 1);
    }
    return p;
}

void compruebaDueno(const struct stat& st, std::optional<uid_t> dueno, bool carpeta,
                    const std::string& mostrado) {
    if (!dueno) return;
    if (st.st_uid != *dueno || (carpeta && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        throw RutaError("Otro usuario puede modificar " + citaNombre(mostrado) +
                            "; la actualización se rechazó",
                        RutaError::Motivo::Dueno);
}

}  // namespace

std::string nombreDe(std::string_view ruta) {
    const auto p = piezas(ruta);
    return p.empty() ? std::string() : p.back();
}

Descriptor carpetaDe(int raiz, std::string_view ruta, const OpcionesCamino& o) {
    const std::vector<std::string> p = piezas(ruta);
    Descriptor actual(::dup(raiz));
    if (!actual) throw RutaError(std::string("No se pudo abrir la carpeta: ") + std::strerror(errno));
    std::string hecho;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        hecho += (hecho.empty() ? "" : "/") + p[i];
        int fd = ::openat(actual.get(), p[i].c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            if (!o.crea) {
                if (o.faltan) {
                    std::string falta = hecho;
                    o.faltan->push_back(falta);
                    for (std::size_t j = i + 1; j + 1 < p.size(); ++j)
                        o.faltan->push_back(falta += "/" + p[j]);
                }
                return {};
            }
            if (::mkdirat(actual.get(), p[i].c_str(), o.modo) == 0) {
                if (o.creadas) o.creadas->push_back(hecho);
            } else if (errno != EEXIST) {
                throw RutaError("No se pudo crear la carpeta " + citaNombre(hecho) + ": " +
                                std::strerror(errno));
            }
            fd = ::openat(actual.get(), p[i].c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int error = errno;
            struct stat st {};
            if (::fstatat(actual.get(), p[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                throw RutaError("La ruta pasa por un enlace: " + citaNombre(hecho),
                                RutaError::Motivo::Enlace);
            if (error == ENOTDIR || error == ELOOP)
                throw RutaError("La ruta pasa por un archivo que no es carpeta: " +
                                    citaNombre(hecho),
                                RutaError::Motivo::NoCarpeta);
            throw RutaError("No se pudo abrir la carpeta " + citaNombre(hecho) + ": " +
                            std::strerror(error));
        }
        actual = Descriptor(fd);
        if (o.dueno) {
            struct stat st {};
            if (::fstat(actual.get(), &st) != 0)
                throw RutaError("No se pudo revisar la carpeta " + citaNombre(hecho));
            compruebaDueno(st, o.dueno, true, hecho);
        }
    }
    return actual;
}

Descriptor abreArchivo(int carpeta, const std::string& nombre, std::optional<uid_t> dueno,
                       const std::string& mostrado) {
    const int fd = ::openat(carpeta, nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw RutaError("No se pudo abrir " + citaNombre(mostrado) + ": " + std::strerror(errno));
    Descriptor d(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw RutaError("No es un archivo: " + citaNombre(mostrado));
    compruebaDueno(st, dueno, false, mostrado);
    return d;
}

std::string leeTodo(int fd, std::size_t maximo, const std::string& mostrado) {
    std::string s;
    char buf[1 << 14];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw RutaError("No se pudo leer " + citaNombre(mostrado));
        if (n == 0) break;
        s.append(buf, static_cast<std::size_t>(n));
        if (s.size() > maximo) throw RutaError("Es demasiado grande: " + citaNombre(mostrado));
    }
    return s;
}

}  // namespace vorlat::update
