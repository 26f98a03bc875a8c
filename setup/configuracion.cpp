/*
 * Loads, limits, checks and saves the settings of the configuration window, and tests whether a
 * company's Microsip version is supported. Values come from the registry tree, the ini and the
 * credentials file into one ValoresConfig, and guardaValoresConfig sends them back to the same
 * three places. Numbers pass through limitaValores both on loading and on saving, while text is
 * only checked by validaValores, which the caller must run before saving. The ini's server address
 * takes precedence over the tree's, so the reading and writing functions treat it alike.
 */
#include "setup/configuracion.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "shell/helpers/texto.h"
#include "shell/settings/registro.h"

namespace vorlat::setup {
namespace {

using namespace settings;

// Brings v to the nearest limit: with 10 and 65535, a 5 becomes 10 and a 70000 becomes 65535.
int dentro(int v, int minimo, int maximo) {
    return v < minimo ? minimo : (v > maximo ? maximo : v);
}
int dentro(int v, const ClaveNumerica& c) {
    return dentro(v, c.minimo, c.maximo);
}

// Turns a failed write into an exception carrying the registry's own reason, so that
// guardaValoresConfig stops at the first key that fails.
void escribeClave(TRegistro& reg, const Clave& c, const std::string& valor) {
    if (!settings::escribe(reg, c, valor))
        throw std::runtime_error("No fue posible guardar " + std::string(c.nombre) + ": " +
                                 reg.ultimoError());
}

}  // namespace

ValoresConfig leeValoresConfig(TRegistro& reg, const ConfigIni& ini,
                               const std::filesystem::path& credenciales) {
    const ConfigCliente c = cargaConfigCliente(reg);
    ValoresConfig v;
    // Server and port are chosen separately: an ini with a server but a blank port yields the
    // ini's server with the tree's port.
    v.servidor = helpers::EsVacio(ini.ipServidor) ? c.servidor : ini.ipServidor;
    const std::string puerto = helpers::EsVacio(ini.puertoServidor) ? c.puerto : ini.puertoServidor;
    v.puerto = limitaNumero(puerto, kPuertoMinimo, kPuertoPorDefecto, kPuertoMaximo);
    v.segundos = c.segundos;
    v.existencias = c.existencias;
    v.calcularExistencias = c.calcularExistencias;
    v.limites = c.limites;
    v.diasColaReplicacion = c.diasColaReplicacion;
    v.diasLogs = c.diasLogs;
    v.cerrarVorlat = c.cerrarVorlat;
    try {
        v.passwordSucursal = leeCredenciales(credenciales).passwordSucursal;
    } catch (const ErrorCredenciales&) {
        // No file yet: the password is typed in the window.
    }
    // The window's own limits are applied last, so its controls receive values they can show.
    return limitaValores(std::move(v));
}

ValoresConfig limitaValores(ValoresConfig v) {
    using namespace clave;
    v.puerto = dentro(v.puerto, kPuertoMinimo, kPuertoMaximo);
    v.segundos = dentro(v.segundos, kSegundos);
    // The upper limit is the window's own constant rather than one taken from the key; the lower
    // one still comes from the key.
    v.existencias = dentro(v.existencias, kExistencias.minimo, kExistenciasMaximo);
    LimitesEnvio& l = v.limites;
    l.maximoPV = dentro(l.maximoPV, kMaximoPV);
    l.maximoCompras = dentro(l.maximoCompras, kMaximoCompras);
    l.maximoCxP = dentro(l.maximoCxP, kMaximoCxP);
    l.maximoInventarios = dentro(l.maximoInventarios, kMaximoInventarios);
    l.maximoVentas = dentro(l.maximoVentas, kMaximoVentas);
    l.maximoCxC = dentro(l.maximoCxC, kMaximoCxC);
    l.maximoExistencias = dentro(l.maximoExistencias, kMaximoExistencias);
    l.maximoCatalogos = dentro(l.maximoCatalogos, kMaximoCatalogos);
    v.diasColaReplicacion = dentro(v.diasColaReplicacion, kDiasColaReplicacion);
    v.diasLogs = dentro(v.diasLogs, kDiasLogs);
    return v;
}

// Tries the text as an IPv4 address, then as IPv6, and only then as a host name. An IPv6 address
// has to match here, because ":" is not accepted in a label.
bool servidorValido(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    // inet_pton needs a null-terminated string, which a string_view does not guarantee.
    const std::string texto(s);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, texto.c_str(), &v4) == 1) return true;
    if (::inet_pton(AF_INET6, texto.c_str(), &v6) == 1) return true;
    // A host name: labels of letters, digits, "-" (not at either end) and
    // "_", 1 to 63 characters, separated by dots; all-numeric ones must
    // have been an IPv4 address above.
    bool soloNumeros = true;
    std::string_view resto = s;
    // One final dot is allowed, as in "equipo.local.". A lone "." leaves an empty label and is
    // refused in the loop.
    if (resto.back() == '.') resto.remove_suffix(1);
    while (true) {
        const auto punto = resto.find('.');
        const std::string_view etiqueta = resto.substr(0, punto);
        // An empty label also catches doubled dots: "a..b" gives "a", then "" and is refused.
        if (etiqueta.empty() || etiqueta.size() > 63 || etiqueta.front() == '-' ||
            etiqueta.back() == '-')
            return false;
        for (const char c : etiqueta) {
            const bool digito = c >= '0' && c <= '9';
            if (!(digito || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                  c == '_'))
                return false;
            if (!digito) soloNumeros = false;
        }
        if (punto == std::string_view::npos) break;
        resto.remove_prefix(punto + 1);
    }
    return !soloNumeros;
}

std::string validaServidor(std::string_view servidor) {
    const std::string host = helpers::QuitaEspacios(std::string(servidor));
    if (host.empty()) return "Debe indicar el servidor de replicación";
    // The length is measured on the text as typed, before its blanks are removed.
    if (servidor.size() > kServidorMaximo)
        return "El servidor de replicación no debe pasar de 200 caracteres";
    // The name goes to the resolver and into the ini file as it is.
    if (!servidorValido(host))
        return "El servidor de replicación debe ser un nombre de equipo o una dirección IP "
               "(letras, números, \"-\" y puntos): " +
               std::string(servidor);
    return {};
}

std::string validaPuerto(int puerto) {
    if (puerto < kPuertoMinimo || puerto > kPuertoMaximo)
        return "El puerto TCP debe estar entre " + std::to_string(kPuertoMinimo) + " y " +
               std::to_string(kPuertoMaximo);
    return {};
}

// Both company keys receive the same name: CargaConfig reports "empresa" and looks up the database
// path with "db_empresa".
void guardaConexionEmpresa(IniFile& ini, const std::string& conexion, const std::string& empresa) {
    ini.writeString(kSeccionIni, ini::kConexion, conexion);
    ini.writeString(kSeccionIni, ini::kEmpresa, empresa);
    ini.writeString(kSeccionIni, ini::kDbEmpresa, empresa);
}

// Both checks come before the first write, so an invalid address leaves the ini as it was.
void guardaServidorIni(IniFile& ini, const std::string& servidor, int puerto) {
    std::string error = validaServidor(servidor);
    if (error.empty()) error = validaPuerto(puerto);
    if (!error.empty()) throw std::invalid_argument(error);
    ini.writeString(kSeccionIni, ini::kIpServidor, helpers::QuitaEspacios(servidor));
    ini.writeString(kSeccionIni, ini::kPuertoServidor, std::to_string(puerto));
}

std::string validaValores(const ValoresConfig& v) {
    if (std::string error = validaServidor(v.servidor); !error.empty()) return error;
    // Wider than validaPuerto: a port from 1 to 9 passes here and guardaValoresConfig raises it to
    // 10 through limitaValores.
    if (v.puerto < 1 || v.puerto > kPuertoMaximo)
        return "El puerto TCP debe estar entre 1 y 65535";
    if (v.passwordSucursal.valor().size() > kPasswordSucursalMaximo)
        return "La contraseña no debe pasar de 15 caracteres";
    return {};
}

// Does not call validaValores: numbers are forced into range, but the server is written as given
// apart from its blanks. The tree goes first, then the ini, then the credentials file, and an
// exception skips whatever follows.
void guardaValoresConfig(TRegistro& reg, IniFile& ini, const std::filesystem::path& credenciales,
                         const ValoresConfig& valores) {
    using namespace clave;
    const ValoresConfig v = limitaValores(valores);
    const std::string servidor = helpers::QuitaEspacios(v.servidor);
    escribeClave(reg, kServidor, servidor);
    escribeClave(reg, kPuerto, std::to_string(v.puerto));
    escribeClave(reg, kSegundos.clave, std::to_string(v.segundos));
    escribeClave(reg, kExistencias.clave, std::to_string(v.existencias));
    // Booleans are stored as "S" or "N".
    escribeClave(reg, kCalcularExistencias, v.calcularExistencias ? "S" : "N");
    const LimitesEnvio& l = v.limites;
    escribeClave(reg, kMaximoPV.clave, std::to_string(l.maximoPV));
    escribeClave(reg, kMaximoCompras.clave, std::to_string(l.maximoCompras));
    escribeClave(reg, kMaximoCxP.clave, std::to_string(l.maximoCxP));
    escribeClave(reg, kMaximoInventarios.clave, std::to_string(l.maximoInventarios));
    escribeClave(reg, kMaximoVentas.clave, std::to_string(l.maximoVentas));
    escribeClave(reg, kMaximoCxC.clave, std::to_string(l.maximoCxC));
    escribeClave(reg, kMaximoExistencias.clave, std::to_string(l.maximoExistencias));
    escribeClave(reg, kMaximoCatalogos.clave, std::to_string(l.maximoCatalogos));
    escribeClave(reg, kDiasColaReplicacion.clave, std::to_string(v.diasColaReplicacion));
    escribeClave(reg, kDiasLogs.clave, std::to_string(v.diasLogs));
    escribeClave(reg, kCerrarVorlat, v.cerrarVorlat ? "S" : "N");
    // The ini's address wins when the client loads: keep it in step.
    const ConfigIni ci = leeConfigIni(ini);
    // An ini without a server gets none added here, so the tree remains the source. A port
    // standing alone in the ini still wins on loading, hence the second branch, which updates just
    // that key.
    if (!helpers::EsVacio(ci.ipServidor)) {
        ini.writeString(kSeccionIni, ini::kIpServidor, servidor);
        ini.writeString(kSeccionIni, ini::kPuertoServidor, std::to_string(v.puerto));
    } else if (!helpers::EsVacio(ci.puertoServidor)) {
        ini.writeString(kSeccionIni, ini::kPuertoServidor, std::to_string(v.puerto));
    }
    escribeClaves(credenciales, {{std::string(credencial::kPasswordSucursal), v.passwordSucursal}});
    // Published last, so new limits do not take effect when one of the writes above has thrown.
    publicaLimites(l);
}

}  // namespace vorlat::setup

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::setup {

// The aggregate returns a single row, so one fetch is enough.
int versionMicrosip(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    fb::Statement q(tr, "select max(version_db) from versiones_db");
    const int v = q.fetch() ? q.field(0).asInt() : 0;
    tr.commit();
    return v;
}

}  // namespace vorlat::setup

namespace vorlat::setup {

// The limit itself is refused: 1086 returns the message and 1087 returns "".
std::string verificaEmpresa(fb::Attachment& admin) {
    return microsipSoportado(versionMicrosip(admin)) ? std::string()
                                                     : std::string(kMsgMicrosipAntiguo);
}

}  // namespace vorlat::setup
