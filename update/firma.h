#pragma once

// Authenticity of a release: per version the maker publishes a manifest
// (the version, and the name, size and SHA-256 of the script and of every
// file) and a detached Ed25519 signature of the manifest's bytes. The
// installation holds the maker's public key in a file beside the program;
// without it nothing is updated. See update/README.md for the formats.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlat::update {

// A key, signature or manifest that is unusable; the message is for the user.
class FirmaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kArchivoLlavePublica = "vorlat-actualizacion.pub";
inline constexpr std::string_view kManifiesto = "manifiesto";
inline constexpr std::string_view kFirmaManifiesto = "manifiesto.firma";
inline constexpr std::string_view kCabeceraManifiesto = "vorlat-manifiesto 1";

using LlavePublica = std::array<unsigned char, 32>;
using Sha256 = std::array<unsigned char, 32>;

struct EntradaManifiesto {
    std::uint64_t tamano = 0;
    Sha256 hash{};
};

struct Manifiesto {
    std::string version;
    std::map<std::string, EntradaManifiesto> archivos;  // by remote name

    const EntradaManifiesto* busca(std::string_view nombre) const;
    // The manifest's text, as signed.
    std::string texto() const;
};

// Parses a manifest's text; throws FirmaError naming the fault.
Manifiesto leeManifiesto(std::string_view texto);

// Reads the public key file (64 hex digits); throws FirmaError when it is
// missing or malformed.
LlavePublica leeLlavePublica(const std::filesystem::path& archivo);

// Whether `firma` (128 hex digits, surrounding blanks ignored) is the
// signature of `datos` by the key's owner.
bool firmaValida(std::string_view datos, std::string_view firma, const LlavePublica& llave);

// SHA-256 of bytes / of a file (throws FirmaError when it cannot be read).
Sha256 sha256(std::string_view datos);
Sha256 sha256Archivo(const std::filesystem::path& archivo);
// SHA-256 of an open file from its start, and its size (throws FirmaError).
Sha256 sha256Descriptor(int fd, std::uint64_t& tamano);
std::string hex(const unsigned char* p, std::size_t n);
template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& a) {
    return hex(a.data(), N);
}

// The release side ------------------------------------------------------------

// A fresh key pair: the public key file and the private key file (owner-only,
// never overwritten). Throws FirmaError.
void creaLlaves(const std::filesystem::path& privada, const std::filesystem::path& publica);
// The detached signature of `datos` (128 hex digits) with the private key file.
std::string firma(std::string_view datos, const std::filesystem::path& privada);

}  // namespace vorlat::update
