#include "update/firma.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/os/files.h"

namespace vorlat::update {
namespace {

void iniciaSodium() {
    static std::once_flag una;
    std::call_once(una, [] {
        if (sodium_init() < 0) throw FirmaError("No se pudo iniciar la biblioteca de firmas");
    });
}

std::string_view recorta(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Exactly 2 * n hex digits into n bytes.
bool deHex(std::string_view texto, unsigned char* destino, std::size_t n) {
    if (texto.size() != 2 * n) return false;
    std::size_t escritos = 0;
    const char* fin = nullptr;
    if (sodium_hex2bin(destino, n, texto.data(), texto.size(), nullptr, &escritos, &fin) != 0)
        return false;
    return escritos == n && fin == texto.data() + texto.size();
}

std::string leeTexto(const std::filesystem::path& archivo, std::size_t maximo) {
    std::ifstream in(archivo, std::ios::binary);
    if (!in) throw FirmaError("No se encontró el archivo: " + archivo.string());
    std::string s(maximo + 1, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<std::size_t>(in.gcount()));
    if (s.size() > maximo) throw FirmaError("El archivo es demasiado grande: " + archivo.string());
    return s;
}

}  // namespace

std::string hex(const unsigned char* p, std::size_t n) {
    std::string s(2 * n + 1, '\0');
    sodium_bin2hex(s.data(), s.size(), p, n);
    s.pop_back();
    return s;
}

const EntradaManifiesto* Manifiesto::busca(std::string_view nombre) const {
    const auto it = archivos.find(std::string(nombre));
    return it == archivos.end() ? nullptr : &it->second;
}

std::string Manifiesto::texto() const {
    std::string s = std::string(kCabeceraManifiesto) + "\nversion " + version + "\n";
    for (const auto& [nombre, e] : archivos)
        s += "archivo " + std::to_string(e.tamano) + " " + hex(e.hash) + " " + nombre + "\n";
    return s;
}

Manifiesto leeManifiesto(std::string_view texto) {
    Manifiesto m;
    std::vector<std::string_view> lineas;
    while (!texto.empty()) {
        const auto fin = texto.find('\n');
        std::string_view l = texto.substr(0, fin);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lineas.push_back(l);
        if (fin == std::string_view::npos) break;
        texto.remove_prefix(fin + 1);
    }
    if (lineas.size() < 2 || lineas[0] != kCabeceraManifiesto)
        throw FirmaError("El manifiesto de la versión no tiene el formato esperado");
    if (lineas[1].substr(0, 8) != "version " || recorta(lineas[1].substr(8)).empty())
        throw FirmaError("El manifiesto no indica la versión");
    m.version = std::string(recorta(lineas[1].substr(8)));
    for (std::size_t i = 2; i < lineas.size(); ++i) {
        std::string_view l = lineas[i];
        if (recorta(l).empty()) continue;
        const auto falla = [&] {
            return FirmaError("Línea " + std::to_string(i + 1) + " del manifiesto no válida");
        };
        if (l.substr(0, 8) != "archivo ") throw falla();
        l.remove_prefix(8);
        const auto e1 = l.find(' ');
        if (e1 == std::string_view::npos || e1 == 0 || e1 > 15) throw falla();
        EntradaManifiesto e;
        for (const char c : l.substr(0, e1)) {
            if (c < '0' || c > '9') throw falla();
            e.tamano = e.tamano * 10 + static_cast<std::uint64_t>(c - '0');
        }
        l.remove_prefix(e1 + 1);
        if (l.size() < 66 || l[64] != ' ' || !deHex(l.substr(0, 64), e.hash.data(), 32))
            throw falla();
        const std::string nombre(l.substr(65));
        if (nombre.empty() || !m.archivos.emplace(nombre, e).second) throw falla();
    }
    return m;
}

LlavePublica leeLlavePublica(const std::filesystem::path& archivo) {
    iniciaSodium();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(archivo, ec))
        throw FirmaError("No se encontró la llave pública de actualización: " + archivo.string());
    LlavePublica llave{};
    if (!deHex(recorta(leeTexto(archivo, 1024)), llave.data(), llave.size()))
        throw FirmaError("La llave pública de actualización no es válida: " + archivo.string());
    return llave;
}

bool firmaValida(std::string_view datos, std::string_view firmaHex, const LlavePublica& llave) {
    iniciaSodium();
    unsigned char f[crypto_sign_BYTES];
    if (!deHex(recorta(firmaHex), f, sizeof f)) return false;
    return crypto_sign_verify_detached(f, reinterpret_cast<const unsigned char*>(datos.data()),
                                       datos.size(), llave.data()) == 0;
}

Sha256 sha256(std::string_view datos) {
    iniciaSodium();
    Sha256 h{};
    crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(datos.data()),
                       datos.size());
    return h;
}

Sha256 sha256Archivo(const std::filesystem::path& archivo) {
    iniciaSodium();
    std::ifstream in(archivo, std::ios::binary);
    if (!in) throw FirmaError("No se pudo leer: " + archivo.string());
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        if (n > 0)
            crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(n));
    }
    if (in.bad()) throw FirmaError("No se pudo leer: " + archivo.string());
    Sha256 h{};
    crypto_hash_sha256_final(&st, h.data());
    return h;
}

Sha256 sha256Descriptor(int fd, std::uint64_t& tamano) {
    iniciaSodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    std::vector<unsigned char> buf(1 << 16);
    tamano = 0;
    for (off_t pos = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), pos);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FirmaError(std::string("No se pudo leer: ") + std::strerror(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(n));
        pos += n;
        tamano += static_cast<std::uint64_t>(n);
    }
    Sha256 h{};
    crypto_hash_sha256_final(&st, h.data());
    return h;
}

void creaLlaves(const std::filesystem::path& privada, const std::filesystem::path& publica) {
    iniciaSodium();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    std::string texto = hex(sk, sizeof sk) + "\n";
    sodium_memzero(sk, sizeof sk);
    // Owner-only from the start, and never over an existing key.
    const int fd = ::open(privada.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(texto.data(), texto.size());
        throw FirmaError("No se pudo crear " + privada.string() + ": " + std::strerror(errno));
    }
    const bool ok = ::write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    sodium_memzero(texto.data(), texto.size());
    if (!ok) {
        std::filesystem::remove(privada);
        throw FirmaError("No se pudo escribir " + privada.string());
    }
    // Readable by everyone whatever the umask: it goes beside every client.
    try {
        os::writeFileAtomically(publica, hex(pk, sizeof pk) + "\n", 0644);
    } catch (const os::FileError& e) {
        throw FirmaError(e.what());
    }
}

std::string firma(std::string_view datos, const std::filesystem::path& privada) {
    iniciaSodium();
    std::string texto = leeTexto(privada, 1024);
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    const bool ok = deHex(recorta(texto), sk, sizeof sk);
    sodium_memzero(texto.data(), texto.size());
    if (!ok) throw FirmaError("La llave privada no es válida: " + privada.string());
    unsigned char f[crypto_sign_BYTES];
    crypto_sign_detached(f, nullptr, reinterpret_cast<const unsigned char*>(datos.data()),
                         datos.size(), sk);
    sodium_memzero(sk, sizeof sk);
    return hex(f, sizeof f);
}

}  // namespace vorlat::update
