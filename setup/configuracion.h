#pragma once

// The settings of the configuration window's General page: loading them
// with their defaults and limits, checking and saving them. The tree keys
// go to EXP_REGISTRO, the server address also to the ini file when the ini
// names one (it takes precedence when the client loads), and the branch's
// password for the server to the owner-only credentials file.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/settings/config_cliente.h"
#include "shell/settings/credenciales.h"

namespace vorlat::settings {
class TRegistro;
}

namespace vorlat::setup {

// Limits of the window's controls.
inline constexpr int kPuertoMinimo = 10;
inline constexpr int kPuertoMaximo = 65535;
inline constexpr int kExistenciasMaximo = 99999;
inline constexpr size_t kServidorMaximo = 200;
inline constexpr size_t kPasswordSucursalMaximo = 15;

struct ValoresConfig {
    std::string servidor;
    int puerto = settings::kPuertoPorDefecto;
    int segundos = settings::clave::kSegundos.defecto;
    int existencias = settings::clave::kExistencias.defecto;
    bool calcularExistencias = true;
    settings::LimitesEnvio limites;
    int diasColaReplicacion = settings::clave::kDiasColaReplicacion.defecto;
    int diasLogs = settings::clave::kDiasLogs.defecto;
    bool cerrarVorlat = false;
    settings::Secreto passwordSucursal;
};

// Reads every value as the window shows it: the tree with its defaults and
// limits, the server as the ini and the tree say, the password from the
// credentials file (empty when the file has none or cannot be read).
ValoresConfig leeValoresConfig(settings::TRegistro& reg, const settings::ConfigIni& ini,
                               const std::filesystem::path& credenciales);

// The server address as the window and the command line check it: "" when
// it can be saved, else the message. The host, once its blanks are taken
// out as the save does, is a name or an address (letters, digits, ".", "-",
// "_", ":" of an IPv6 address); the port within the window's range.
std::string validaServidor(std::string_view servidor);
std::string validaPuerto(int puerto);

// The connection dialog's choice: the ini's "conexion", "empresa" and
// "db_empresa" (the loader builds the database path from the last one).
void guardaConexionEmpresa(settings::IniFile& ini, const std::string& conexion,
                           const std::string& empresa);
// The server address in the ini, where it wins over the tree when the
// client loads. Throws std::invalid_argument when it is not valid.
void guardaServidorIni(settings::IniFile& ini, const std::string& servidor, int puerto);

// Forces every number into its control's range.
ValoresConfig limitaValores(ValoresConfig v);
// "" when the values can be saved, else the message to show: the server
// (blanks removed) must be a host name or an IPv4/IPv6 address, the port a
// TCP port.
std::string validaValores(const ValoresConfig& v);
bool servidorValido(std::string_view servidor);

// Writes every key (numbers within their ranges), the ini's server keys
// when the ini names a server, the password into the credentials file,
// and publishes the send limits. Throws with the reason when a write fails.
void guardaValoresConfig(settings::TRegistro& reg, settings::IniFile& ini,
                         const std::filesystem::path& credenciales, const ValoresConfig& v);

}  // namespace vorlat::setup

namespace vorlat::fb {
class Attachment;
}

namespace vorlat::setup {

// The highest version_db of Microsip's versiones_db (0 when none).
int versionMicrosip(fb::Attachment& db);
// Microsip 2014 and later: version_db above 1086.
inline constexpr int kVersionMicrosipMaximaRechazada = 1086;
inline bool microsipSoportado(int versionDb) {
    return versionDb > kVersionMicrosipMaximaRechazada;
}
inline constexpr std::string_view kMsgMicrosipAntiguo =
    "Vorlat 2020 no soporta versiones anteriores a Microsip 2014, Le recomendamos actualizar a la "
    "versión más reciente de Microsip";
// The check the connection dialog makes on the company chosen, as the
// administrator: "" when the company's Microsip is supported, else the
// message.
std::string verificaEmpresa(fb::Attachment& admin);

}  // namespace vorlat::setup
