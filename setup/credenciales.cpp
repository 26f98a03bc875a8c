/*
 * Reads the administrator's and the replication account's secrets from a KEY=value file, but only
 * after checking the file's type, permissions and owner. Each failed check throws with the path
 * and never a value.
 */
#include "setup/credenciales.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vorlat::setup {
namespace {

// The carriage return of a CRLF line goes first, or the closing quote would not be the last
// character. A single quote mark on its own is kept.
std::string sinComillas(std::string v) {
    if (!v.empty() && v.back() == '\r') v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

Credenciales leeCredenciales(const std::filesystem::path& archivo) {
    struct stat st {};
    if (::stat(archivo.c_str(), &st) != 0)
        throw std::runtime_error("No existe el archivo de credenciales: " + archivo.string());
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("El archivo de credenciales no es un archivo: " +
                                 archivo.string());
    // Any group or other bit is enough to refuse the file: 0600 passes, 0640 does not.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw std::runtime_error(
            "El archivo de credenciales puede ser leído por otros usuarios (use chmod 600): " +
            archivo.string());
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("El archivo de credenciales pertenece a otro usuario: " +
                                 archivo.string());
    std::ifstream in(archivo);
    if (!in)
        throw std::runtime_error("No se pudo leer el archivo de credenciales: " + archivo.string());
    Credenciales c;
    std::string linea;
    while (std::getline(in, linea)) {
        // Only the first "=" separates key from value, so a password may contain more of them.
        const auto igual = linea.find('=');
        if (igual == std::string::npos || linea.starts_with("#")) continue;
        const std::string clave = linea.substr(0, igual);
        const std::string valor = sinComillas(linea.substr(igual + 1));
        // Keys must match exactly, without surrounding blanks; a repeated key keeps its last
        // value.
        if (clave == "ISC_USER")
            c.usuario = valor;
        else if (clave == "ISC_PASSWORD")
            c.password = valor;
        else if (clave == "EXP_SYNC_PASSWORD")
            c.passwordReplicacion = valor;
    }
    if (c.usuario.empty() || c.password.empty())
        throw std::runtime_error("El archivo de credenciales no tiene ISC_USER e ISC_PASSWORD: " +
                                 archivo.string());
    return c;
}

}  // namespace vorlat::setup
