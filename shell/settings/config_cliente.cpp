/*
 * Turns the texts of the ini file and the settings tree into typed settings, and chooses the
 * server's host and port. cargaConfigCliente reads the tree through lee and leeNumero, forces the
 * numbers into range and publishes the row limits into one process-wide copy guarded by a mutex.
 * Until that happens, limitesEnvio returns the defaults. fuentesServidor needs the results of
 * leeConfigIni and cargaConfigCliente, adds the marker check, and hands resuelveServidor
 * everything it decides from.
 */
#include "shell/settings/config_cliente.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/os/paths.h"
#include "shell/settings/registro.h"

namespace vorlat::settings {
namespace {

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A whole number with an optional sign; nullopt for anything else,
// including numbers beyond the range of int.
std::optional<int> entero(std::string_view s) {
    // std::from_chars accepts a leading "-" but not a "+", so the plus is dropped first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The parse must use up the whole text: "12a" stops at the "a" and is refused.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

struct Limites {
    std::mutex mutex;
    LimitesEnvio valores;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
Limites& limites() {
    static Limites l;
    return l;
}

}  // namespace

std::filesystem::path rutaIni() {
    return os::configDir() / kArchivoIni;
}

ConfigIni leeConfigIni(const IniFile& ini) {
    ConfigIni c;
    c.conexion = ini.readString(kSeccionIni, ini::kConexion);
    c.dbEmpresa = ini.readString(kSeccionIni, ini::kDbEmpresa);
    c.empresa = ini.readString(kSeccionIni, ini::kEmpresa);
    c.ipServidor = ini.readString(kSeccionIni, ini::kIpServidor);
    c.puertoServidor = ini.readString(kSeccionIni, ini::kPuertoServidor);
    return c;
}

// With kSegundos (10, 60, 999): "" gives 60, "5" gives 10, "abc" gives 10 and "5000" gives 999.
int limitaNumero(std::string_view texto, int minimo, int defecto, int maximo) {
    texto = trim(texto);
    if (texto.empty()) return defecto;
    const int n = entero(texto).value_or(0);
    if (n < minimo) return minimo;
    if (n > maximo) return maximo;
    return n;
}

std::string lee(TRegistro& reg, const Clave& c) {
    return reg.lee(std::string(c.sistema), std::string(c.ventana), std::string(c.nombre));
}

bool escribe(TRegistro& reg, const Clave& c, const std::string& valor) {
    return reg.escribe(std::string(c.sistema), std::string(c.ventana), std::string(c.nombre),
                       valor);
}

int leeNumero(TRegistro& reg, const ClaveNumerica& c) {
    return limitaNumero(lee(reg, c.clave), c.minimo, c.defecto, c.maximo);
}

// A limit is found only if it is in this table, so a new one has to be added here too.
// esperaHueco, filasPorGrupo and msPorGrupo are not row limits and give 0.
int LimitesEnvio::porNombre(std::string_view nombre) const {
    const std::pair<const ClaveNumerica*, int> campos[] = {
        {&clave::kMaximoPV, maximoPV},
        {&clave::kMaximoCompras, maximoCompras},
        {&clave::kMaximoCxP, maximoCxP},
        {&clave::kMaximoInventarios, maximoInventarios},
        {&clave::kMaximoVentas, maximoVentas},
        {&clave::kMaximoCxC, maximoCxC},
        {&clave::kMaximoExistencias, maximoExistencias},
        {&clave::kMaximoCatalogos, maximoCatalogos},
    };
    for (const auto& [c, v] : campos)
        if (!nombre.empty() && c->clave.nombre == nombre) return v;
    return 0;
}

// Returns a copy made under the lock, so a caller keeps one consistent set even if new limits are
// published meanwhile.
LimitesEnvio limitesEnvio() {
    std::lock_guard lock(limites().mutex);
    return limites().valores;
}

void publicaLimites(const LimitesEnvio& valores) {
    std::lock_guard lock(limites().mutex);
    limites().valores = valores;
}

ConfigCliente cargaConfigCliente(TRegistro& reg) {
    ConfigCliente c;
    c.servidor = std::string(trim(lee(reg, clave::kServidor)));
    c.puerto = std::string(trim(lee(reg, clave::kPuerto)));
    if (c.puerto.empty()) c.puerto = std::to_string(kPuertoPorDefecto);
    c.segundos = leeNumero(reg, clave::kSegundos);
    c.existencias = leeNumero(reg, clave::kExistencias);
    const std::string calcular = lee(reg, clave::kCalcularExistencias);
    // An empty value leaves this on; any other text than exactly "S", such as "s", turns it off.
    c.calcularExistencias = calcular.empty() || calcular == "S";
    c.cerrarVorlat = lee(reg, clave::kCerrarVorlat) == "S";
    // This setting is compared with "Si", unlike the "S" of the two above.
    c.usarTodosLosAlmacenes = lee(reg, clave::kUsarTodosLosAlmacenes) == "Si";
    c.limites.maximoPV = leeNumero(reg, clave::kMaximoPV);
    c.limites.maximoCompras = leeNumero(reg, clave::kMaximoCompras);
    c.limites.maximoCxP = leeNumero(reg, clave::kMaximoCxP);
    c.limites.maximoInventarios = leeNumero(reg, clave::kMaximoInventarios);
    c.limites.maximoVentas = leeNumero(reg, clave::kMaximoVentas);
    c.limites.maximoCxC = leeNumero(reg, clave::kMaximoCxC);
    c.limites.maximoExistencias = leeNumero(reg, clave::kMaximoExistencias);
    c.limites.maximoCatalogos = leeNumero(reg, clave::kMaximoCatalogos);
    c.limites.esperaHueco = leeNumero(reg, clave::kEsperaHueco);
    c.limites.filasPorGrupo = leeNumero(reg, clave::kFilasPorGrupo);
    c.limites.msPorGrupo = leeNumero(reg, clave::kMsPorGrupo);
    c.diasColaReplicacion = leeNumero(reg, clave::kDiasColaReplicacion);
    c.diasLogs = leeNumero(reg, clave::kDiasLogs);
    // Published once all the limits are read, so other threads never see a half-loaded set.
    publicaLimites(c.limites);
    return c;
}

DireccionServidor resuelveServidor(const FuentesServidor& f) {
    DireccionServidor d;
    d.host = std::string(trim(f.ipServidor));
    if (d.host.empty()) d.host = f.alwaysLocalhost ? "localhost" : std::string(trim(f.servidor));
    std::string_view puerto = trim(f.puertoServidor);
    if (puerto.empty()) puerto = trim(f.puerto);
    // d.puerto still holds kPuertoPorDefecto here. Sources from cargaConfigCliente always carry a
    // port, so this serves sources filled in another way.
    if (puerto.empty()) return d;
    const auto n = entero(puerto);
    // "4445x" fails as a number and "70000" fails the range; neither falls back to another source.
    if (!n || *n < 1 || *n > 65535)
        throw std::invalid_argument("El puerto del servidor no es válido: \"" +
                                    std::string(puerto) + "\"");
    d.puerto = *n;
    return d;
}

FuentesServidor fuentesServidor(const ConfigIni& ini, const ConfigCliente& config) {
    return FuentesServidor{ini.ipServidor, ini.puertoServidor,
                           existeMarcador(marcador::kAlwaysLocalhost), config.servidor,
                           config.puerto};
}

bool existeMarcador(std::string_view nombre) {
    std::error_code ec;
    // The error_code overload does not throw; a failed lookup counts as no marker.
    return std::filesystem::exists(os::programDir() / nombre, ec);
}

}  // namespace vorlat::settings
