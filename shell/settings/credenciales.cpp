/*
 * Reads and rewrites a file of "KEY=value" lines that holds the passwords, and keeps those values
 * in Secreto objects that overwrite their text when discarded. Reading goes from leeCredenciales
 * through leeClaves, which checks the file's owner and permissions before parsing it. Writing goes
 * from escribeCredenciales through escribeClaves, which checks the new keys and values, applies
 * the same file check, merges them into the existing lines and replaces the file atomically. Both
 * directions share claveDe to recognise a key, and lineaDe writes what valorDe can read back.
 * Failures of the file layer are rethrown as ErrorCredenciales.
 */
#include "shell/settings/credenciales.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/paths.h"

namespace vorlat::settings {
namespace {

// The lines of the file, without line ends.
std::vector<std::string> lineas(const std::string& contenido) {
    // Blank lines are kept as empty entries so that a rewrite preserves them; a final line end
    // adds no extra entry. A "\r" before the "\n" is dropped.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < contenido.size()) {
        size_t end = contenido.find('\n', start);
        if (end == std::string::npos) end = contenido.size();
        std::string linea = contenido.substr(start, end - start);
        if (!linea.empty() && linea.back() == '\r') linea.pop_back();
        out.push_back(std::move(linea));
        start = end + 1;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Key of a "KEY=value" line; "" for comments and other lines.
std::string_view claveDe(std::string_view linea) {
    // Blanks around the key are ignored, so "  KEY = x" has the key "KEY".
    const std::string_view t = trim(linea);
    if (t.empty() || t.front() == '#') return {};
    const size_t igual = t.find('=');
    if (igual == std::string_view::npos) return {};
    return trim(t.substr(0, igual));
}

// The value as written by the scripts: everything after "=", one pair of
// enclosing double quotes removed.
std::string valorDe(std::string_view linea) {
    // Needs a line that contains "=", which a non-empty result of claveDe guarantees. Blanks after
    // the "=" belong to the value.
    std::string_view v = linea.substr(linea.find('=') + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Must stay the inverse of valorDe, which strips one pair of quotes. The value "a" with its own
// quotes is written as ""a"" and reads back with them; a plain abc needs none.
std::string lineaDe(const std::string& clave, const std::string& valor) {
    // Quotes keep blanks at the ends and a value that is quoted itself.
    const bool comillas =
        !valor.empty() && (valor.front() == '"' || valor.front() == ' ' || valor.back() == ' ' ||
                           valor.front() == '\t' || valor.back() == '\t');
    return clave + "=" + (comillas ? "\"" + valor + "\"" : valor);
}

// Only ASCII letters, digits and "_" pass, so a key can hold no "=", "#" or blank that claveDe
// would read differently.
bool claveValida(std::string_view clave) {
    return !clave.empty() && std::all_of(clave.begin(), clave.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Refuses a file that others may read or change.
void verifica(const std::filesystem::path& archivo, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        throw ErrorCredenciales("El archivo de credenciales no es un archivo normal: " +
                                archivo.string());
    if (st.st_uid != ::geteuid())
        throw ErrorCredenciales("El archivo de credenciales pertenece a otro usuario: " +
                                archivo.string());
    // One bit for group or others is enough to refuse: mode 0640 leaves 040 after the mask, while
    // 0600 leaves 0.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw ErrorCredenciales(
            "El archivo de credenciales puede ser leído o modificado por otros usuarios; "
            "protéjalo con \"chmod 600 " +
            archivo.string() + "\"");
}

// Translates the file layer's exception so that callers have a single error type to catch.
std::string contenido(const std::filesystem::path& archivo) {
    try {
        return os::readFile(archivo);
    } catch (const os::FileError& e) {
        throw ErrorCredenciales(e.what());
    }
}

}  // namespace

Secreto::Secreto(Secreto&& other) noexcept : valor_(std::move(other.valor_)) {
    // A moved-from string has an unspecified value; this leaves the source definitely empty.
    other.borra();
}

Secreto& Secreto::operator=(const Secreto& other) {
    // Without this test, assigning an object to itself would erase the value before copying it.
    if (this != &other) {
        // The old value is overwritten first, because the assignment may release its buffer or
        // leave part of a longer text behind.
        borra();
        valor_ = other.valor_;
    }
    return *this;
}

Secreto& Secreto::operator=(Secreto&& other) noexcept {
    if (this != &other) {
        borra();
        valor_ = std::move(other.valor_);
        other.borra();
    }
    return *this;
}

Secreto::~Secreto() {
    borra();
}

void Secreto::borra() noexcept {
    // Writes through a volatile pointer are not dropped by the compiler, as plain writes to memory
    // about to be discarded could be.
    volatile char* p = valor_.data();
    for (size_t i = 0; i < valor_.size(); ++i) p[i] = 0;
    valor_.clear();
}

std::filesystem::path rutaCredenciales() {
    return os::configDir() / kArchivoCredenciales;
}

std::map<std::string, Secreto> leeClaves(const std::filesystem::path& archivo) {
    struct stat st {};
    if (::stat(archivo.c_str(), &st) != 0)
        throw ErrorCredenciales("No se puede abrir el archivo de credenciales " + archivo.string() +
                                ": " + std::strerror(errno));
    verifica(archivo, st);
    std::map<std::string, Secreto> claves;
    for (const std::string& linea : lineas(contenido(archivo))) {
        const std::string clave(claveDe(linea));
        // When a key is repeated the first line counts, the same one that escribeClaves updates.
        if (!clave.empty() && !claves.contains(clave))
            claves.emplace(clave, Secreto(valorDe(linea)));
    }
    return claves;
}

Credenciales leeCredenciales(const std::filesystem::path& archivo) {
    auto claves = leeClaves(archivo);
    // A key that is not in the file gives an empty Secreto, not an error.
    auto toma = [&](std::string_view clave) {
        auto it = claves.find(std::string(clave));
        return it == claves.end() ? Secreto() : it->second;
    };
    Credenciales c;
    c.usuarioAdmin = toma(credencial::kUsuarioAdmin).valor();
    c.passwordAdmin = toma(credencial::kPasswordAdmin);
    c.passwordReplicacion = toma(credencial::kPasswordReplicacion);
    c.passwordSucursal = toma(credencial::kPasswordSucursal);
    return c;
}

void escribeClaves(const std::filesystem::path& archivo,
                   const std::map<std::string, Secreto>& claves) {
    // All entries are checked before the file is touched, so one bad entry leaves it unchanged. A
    // line break in a value would split it into two lines and could introduce another key.
    for (const auto& [clave, valor] : claves) {
        if (!claveValida(clave))
            throw ErrorCredenciales("Nombre de clave no válido para el archivo de credenciales " +
                                    archivo.string());
        if (valor.valor().find_first_of("\r\n") != std::string::npos)
            throw ErrorCredenciales("El valor de " + clave +
                                    " tiene un salto de línea y no se puede guardar en " +
                                    archivo.string());
    }
    std::vector<std::string> actuales;
    struct stat st {};
    if (::stat(archivo.c_str(), &st) == 0) {
        verifica(archivo, st);
        // The present lines are the base of the new file, so comments and keys not in `claves`
        // survive.
        actuales = lineas(contenido(archivo));
    } else if (errno != ENOENT) {
        throw ErrorCredenciales("No se puede abrir el archivo de credenciales " + archivo.string() +
                                ": " + std::strerror(errno));
    }
    // Keys already written. Looking up an absent key inserts false, so it counts as pending.
    std::map<std::string, bool> hechas;
    for (std::string& linea : actuales) {
        const std::string clave(claveDe(linea));
        auto it = claves.find(clave);
        // Only the first line of a repeated key is replaced; later ones stay as they are, since
        // leeClaves ignores them.
        if (clave.empty() || it == claves.end() || hechas[clave]) continue;
        linea = lineaDe(clave, it->second.valor());
        hechas[clave] = true;
    }
    // Keys that had no line in the file are appended at the end, in the map's order.
    for (const auto& [clave, valor] : claves)
        if (!hechas[clave]) actuales.push_back(lineaDe(clave, valor.valor()));
    std::string salida;
    for (const std::string& linea : actuales) salida += linea + "\n";
    try {
        // Mode 0600 gives group and others no access, which verifica demands on the next read.
        os::writeFileAtomically(archivo, salida, 0600);
    } catch (const os::FileError& e) {
        throw ErrorCredenciales(e.what());
    }
    // The assembled text holds the passwords in the clear, so it is overwritten before its memory
    // is released.
    volatile char* p = salida.data();
    for (size_t i = 0; i < salida.size(); ++i) p[i] = 0;
}

void escribeCredenciales(const std::filesystem::path& archivo, const Credenciales& c) {
    std::map<std::string, Secreto> claves;
    // An empty user name is left out, so a stored one stays. The passwords below are always passed
    // on, and an empty one replaces the stored value with "KEY=".
    if (!c.usuarioAdmin.empty()) claves.emplace(credencial::kUsuarioAdmin, Secreto(c.usuarioAdmin));
    claves.emplace(credencial::kPasswordAdmin, c.passwordAdmin);
    claves.emplace(credencial::kPasswordReplicacion, c.passwordReplicacion);
    claves.emplace(credencial::kPasswordSucursal, c.passwordSucursal);
    escribeClaves(archivo, claves);
}

}  // namespace vorlat::settings
