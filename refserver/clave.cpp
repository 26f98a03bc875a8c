/*
 * Turns a password into a salted PBKDF2 string, checks passwords against such strings, and derives
 * a keyed HMAC-SHA256 index from a password. The salt and iteration count travel inside the
 * string, so verification repeats the same derivation even after callers choose another count. The
 * index has no salt: the same secret and password give the same text, so it can be matched by
 * equality, but only while the secret stays the same. OpenSSL failures throw, while a malformed
 * stored string just fails to verify.
 */
#include "refserver/clave.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace vorlat::refserver {
namespace {

constexpr std::string_view kEsquema = "pbkdf2-sha256";
// In bytes; verificaClave rejects a stored hash of another length, so changing this invalidates
// existing strings.
constexpr int kLargoHash = 32;

std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

bool deHex(std::string_view s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        // from_chars succeeds after a single valid digit, so "4g" would pass as 4 without the end
        // check.
        if (r.ec != std::errc() || r.ptr != s.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

std::vector<unsigned char> deriva(std::string_view password, const std::vector<unsigned char>& sal,
                                  int iteraciones) {
    std::vector<unsigned char> out(kLargoHash);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), sal.data(),
                          static_cast<int>(sal.size()), iteraciones, EVP_sha256(), kLargoHash,
                          out.data()) != 1) {
        throw std::runtime_error("No se pudo calcular el hash de la contraseña");
    }
    return out;
}

}  // namespace

std::string hashClave(std::string_view password, int iteraciones) {
    // A fresh salt per call makes two hashes of one password differ.
    std::vector<unsigned char> sal(16);
    if (RAND_bytes(sal.data(), static_cast<int>(sal.size())) != 1) {
        throw std::runtime_error("No hay fuente aleatoria para la sal");
    }
    const auto h = deriva(password, sal, iteraciones);
    return std::string(kEsquema) + "$" + std::to_string(iteraciones) + "$" +
           hex(sal.data(), sal.size()) + "$" + hex(h.data(), h.size());
}

bool verificaClave(std::string_view password, std::string_view g) {
    std::vector<std::string_view> partes;
    std::size_t pos = 0;
    // Empty fields are kept, so a doubled or trailing '$' changes the count and fails the test for
    // four parts.
    while (true) {
        const auto e = g.find('$', pos);
        partes.push_back(g.substr(pos, e == std::string_view::npos ? g.npos : e - pos));
        if (e == std::string_view::npos) break;
        pos = e + 1;
    }
    if (partes.size() != 4 || partes[0] != kEsquema) return false;
    int iter = 0;
    const auto r = std::from_chars(partes[1].data(), partes[1].data() + partes[1].size(), iter);
    // The count comes from the stored string; the ceiling bounds the time one check can take.
    if (r.ec != std::errc() || iter < 1 || iter > 10000000) return false;
    std::vector<unsigned char> sal, esperado;
    // The length must be settled here because the comparison below reads kLargoHash bytes from
    // both buffers.
    if (!deHex(partes[2], sal) || !deHex(partes[3], esperado) || esperado.size() != kLargoHash) {
        return false;
    }
    const auto h = deriva(password, sal, iter);
    // Takes the same time wherever the first difference lies.
    return CRYPTO_memcmp(h.data(), esperado.data(), kLargoHash) == 0;
}

std::string indiceClave(std::string_view secreto, std::string_view password) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), secreto.data(), static_cast<int>(secreto.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), out, &n)) {
        throw std::runtime_error("No se pudo calcular el índice de la contraseña");
    }
    return hex(out, n);
}

std::string secretoNuevo() {
    // Raw bytes that may include zeros, so the secret must be stored and passed with its length.
    std::string s(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size())) != 1) {
        throw std::runtime_error("No hay fuente aleatoria para el secreto del almacén");
    }
    return s;
}

}  // namespace vorlat::refserver
