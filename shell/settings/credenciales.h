#pragma once

// The installation's secrets, kept outside the program and the database in
// an owner-only file beside the ini file, "VorlatCliente.cred", of KEY=value
// lines (a value may stand between double quotes; "#" starts a comment):
//
//   ISC_USER           the database administrator (e.g. SYSDBA)
//   ISC_PASSWORD       the administrator's password
//   EXP_SYNC_PASSWORD  password of the replication account EXP_SYNC_USER
//   VORLAT_PASSWORD    the branch's password for the central server
//
// A file that its group or others may access, or that belongs to another
// user, is refused. Writing replaces the file atomically with mode 0600 and
// keeps every other line. Secrets never appear in messages: errors name the
// file and the key, never a value.

#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlat::settings {

inline constexpr std::string_view kArchivoCredenciales = "VorlatCliente.cred";

namespace credencial {
inline constexpr std::string_view kUsuarioAdmin = "ISC_USER";
inline constexpr std::string_view kPasswordAdmin = "ISC_PASSWORD";
inline constexpr std::string_view kPasswordReplicacion = "EXP_SYNC_PASSWORD";
inline constexpr std::string_view kPasswordSucursal = "VORLAT_PASSWORD";
}  // namespace credencial

class ErrorCredenciales : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A secret text. It prints as "****" and wipes its memory when destroyed;
// valor() gives the text to whoever must pass it on.
class Secreto {
  public:
    Secreto() = default;
    explicit Secreto(std::string valor) : valor_(std::move(valor)) {}
    Secreto(const Secreto&) = default;
    Secreto(Secreto&& other) noexcept;
    Secreto& operator=(const Secreto& other);
    Secreto& operator=(Secreto&& other) noexcept;
    ~Secreto();

    const std::string& valor() const { return valor_; }
    bool vacio() const { return valor_.empty(); }
    std::string to_string() const { return "****"; }

    bool operator==(const Secreto&) const = default;

  private:
    void borra() noexcept;
    std::string valor_;
};

inline std::ostream& operator<<(std::ostream& out, const Secreto&) {
    return out << "****";
}

struct Credenciales {
    std::string usuarioAdmin;     // ISC_USER
    Secreto passwordAdmin;        // ISC_PASSWORD
    Secreto passwordReplicacion;  // EXP_SYNC_PASSWORD
    Secreto passwordSucursal;     // VORLAT_PASSWORD
};

// The program's folder / "VorlatCliente.cred".
std::filesystem::path rutaCredenciales();

// Every key of the file. Throws ErrorCredenciales when the file is missing,
// is not a regular file, belongs to another user, may be accessed by group
// or others, or cannot be read.
std::map<std::string, Secreto> leeClaves(const std::filesystem::path& archivo);
// The known keys; missing ones are empty. Throws as leeClaves().
Credenciales leeCredenciales(const std::filesystem::path& archivo);

// Sets the given keys, keeping every other line, and writes the file
// atomically with mode 0600 (creating it when missing). An existing file is
// checked as for reading first. Throws ErrorCredenciales, leaving the file
// untouched, also when a key is not a plain name or a value has a line break.
void escribeClaves(const std::filesystem::path& archivo,
                   const std::map<std::string, Secreto>& claves);
// Writes the four known keys (ISC_USER only when not empty).
void escribeCredenciales(const std::filesystem::path& archivo, const Credenciales& c);

}  // namespace vorlat::settings
