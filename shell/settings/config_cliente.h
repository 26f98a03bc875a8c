#pragma once

// Every setting of the client with its default and limits, the loading of
// them, the server address rules and the marker files.
//
// Stores: the ini file "VorlatCliente.ini" beside the program (section
// "vorlat_cliente"), the settings tree EXP_REGISTRO of the company database
// (registro.h) and marker files in the program's folder. Passwords live in
// the credentials file instead (credenciales.h).

#include <climits>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/settings/ini_file.h"

namespace vorlat::settings {

class TRegistro;

// The ini file -------------------------------------------------------------

inline constexpr std::string_view kArchivoIni = "VorlatCliente.ini";
inline constexpr std::string_view kSeccionIni = "vorlat_cliente";

namespace ini {
inline constexpr std::string_view kConexion = "conexion";               // Microsip connection name
inline constexpr std::string_view kDbEmpresa = "db_empresa";            // company database name
inline constexpr std::string_view kEmpresa = "empresa";                 // company name
inline constexpr std::string_view kIpServidor = "ip_servidor";          // server host
inline constexpr std::string_view kPuertoServidor = "puerto_servidor";  // server port
}  // namespace ini

// The program's folder / "VorlatCliente.ini".
std::filesystem::path rutaIni();

struct ConfigIni {
    std::string conexion;
    std::string dbEmpresa;
    std::string empresa;
    std::string ipServidor;
    std::string puertoServidor;
};
ConfigIni leeConfigIni(const IniFile& ini);

// The settings tree ----------------------------------------------------------

// Where a setting sits: system folder, window folder, name.
struct Clave {
    std::string_view sistema;
    std::string_view ventana;
    std::string_view nombre;
};

// A numeric setting: the default when empty, otherwise forced into range.
struct ClaveNumerica {
    Clave clave;
    int minimo;
    int defecto;
    int maximo;
};

namespace clave {
inline constexpr std::string_view kVorlat = "Vorlat";
inline constexpr std::string_view kConfigCliente = "Config_Cliente";
inline constexpr std::string_view kReplicacion = "replicación";

inline constexpr Clave kSucursal{"", "", "Sucursal"};
inline constexpr Clave kClienteDB{"", "", "Cliente_DB"};
inline constexpr Clave kServerDB{"", "", "Server_DB"};
inline constexpr Clave kUsarTodosLosAlmacenes{kVorlat, kReplicacion, "usar_todos_los_almacenes"};
inline constexpr Clave kServidor{kVorlat, kConfigCliente, "servidor"};
inline constexpr Clave kPuerto{kVorlat, kConfigCliente, "puerto"};
inline constexpr Clave kCalcularExistencias{kVorlat, kConfigCliente, "calcular_existencias"};
inline constexpr Clave kCerrarVorlat{kVorlat, kConfigCliente, "cerrar_vorlat"};

inline constexpr ClaveNumerica kSegundos{{kVorlat, kConfigCliente, "segundos"}, 10, 60, 999};
inline constexpr ClaveNumerica kExistencias{
    {kVorlat, kConfigCliente, "existencias"}, 10, 65, INT_MAX};
inline constexpr ClaveNumerica kMaximoPV{{kVorlat, kConfigCliente, "maximoPV"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoCompras{
    {kVorlat, kConfigCliente, "maximoCompras"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoCxP{{kVorlat, kConfigCliente, "maximoCxP"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoInventarios{
    {kVorlat, kConfigCliente, "maximoInventarios"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoVentas{
    {kVorlat, kConfigCliente, "maximoVentas"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoCxC{{kVorlat, kConfigCliente, "maximoCxC"}, 1, 100, 9999};
inline constexpr ClaveNumerica kMaximoExistencias{
    {kVorlat, kConfigCliente, "maximoExistencias"}, 10, 2500, 9999};
inline constexpr ClaveNumerica kMaximoCatalogos{
    {kVorlat, kConfigCliente, "maximoCatalogos"}, 10, 10000, 99999};
// Seconds a gap in the log's commit numbering holds back the rows after it
// before the sender takes it for one that never fills (a failed commit).
// Long enough for a slow commit to finish; short enough that a real hole
// does not stall the branch's sends.
inline constexpr ClaveNumerica kEsperaHueco{
    {kVorlat, kConfigCliente, "espera_hueco"}, 10, 120, 3600};
// A received catalog is committed in groups: after this many rows or this
// many milliseconds, whichever comes first (each row keeps its own save
// point). A cut loses at most one group, which the server sends again.
inline constexpr ClaveNumerica kFilasPorGrupo{
    {kVorlat, kConfigCliente, "filas_por_grupo"}, 1, 200, 5000};
inline constexpr ClaveNumerica kMsPorGrupo{{kVorlat, kConfigCliente, "ms_por_grupo"}, 10, 250, 5000};
// Days of replication log and of log files kept; the purge applies the range.
inline constexpr ClaveNumerica kDiasColaReplicacion{
    {kVorlat, kConfigCliente, "dias_cola_replicación"}, 10, 21, 90};
inline constexpr ClaveNumerica kDiasLogs{{kVorlat, kConfigCliente, "dias_logs"}, 10, 25, 90};
}  // namespace clave

inline constexpr std::string_view kVersionClienteDB = "000511";
inline constexpr int kPuertoPorDefecto = 4445;
// How long the session worker waits for a server command, set when the
// configuration loads.
inline constexpr int kEsperaComandoMs = 90000;

// The default when `texto` is empty (after trimming blanks), otherwise the
// number forced into [minimo, maximo]; a text that is not a whole number
// counts as 0 and so becomes the minimum.
int limitaNumero(std::string_view texto, int minimo, int defecto, int maximo);
// Reads a numeric setting from the tree (a failed read counts as empty).
int leeNumero(TRegistro& reg, const ClaveNumerica& c);
std::string lee(TRegistro& reg, const Clave& c);
bool escribe(TRegistro& reg, const Clave& c, const std::string& valor);

// Row limits per send and the gap wait, read when the configuration loads
// and used by the engine from any thread.
struct LimitesEnvio {
    int maximoPV = clave::kMaximoPV.defecto;
    int maximoCompras = clave::kMaximoCompras.defecto;
    int maximoCxP = clave::kMaximoCxP.defecto;
    int maximoInventarios = clave::kMaximoInventarios.defecto;
    int maximoVentas = clave::kMaximoVentas.defecto;
    int maximoCxC = clave::kMaximoCxC.defecto;
    int maximoExistencias = clave::kMaximoExistencias.defecto;
    int maximoCatalogos = clave::kMaximoCatalogos.defecto;
    int esperaHueco = clave::kEsperaHueco.defecto;  // seconds
    int filasPorGrupo = clave::kFilasPorGrupo.defecto;
    int msPorGrupo = clave::kMsPorGrupo.defecto;

    // The limit of a setting by its key name ("maximoPV"); 0 for an empty
    // or unknown name (no limit).
    int porNombre(std::string_view nombre) const;

    bool operator==(const LimitesEnvio&) const = default;
};
// The process-wide limits (the defaults until published).
LimitesEnvio limitesEnvio();
void publicaLimites(const LimitesEnvio& limites);

// What the configuration load takes from the tree.
struct ConfigCliente {
    std::string servidor;  // tree value "servidor"
    std::string puerto;    // tree value "puerto", "4445" when empty
    int segundos = clave::kSegundos.defecto;
    int existencias = clave::kExistencias.defecto;
    bool calcularExistencias = true;  // "S" unless set otherwise
    bool cerrarVorlat = false;        // "S": closing asks for the administrator
    bool usarTodosLosAlmacenes = false;
    LimitesEnvio limites;
    int diasColaReplicacion = clave::kDiasColaReplicacion.defecto;
    int diasLogs = clave::kDiasLogs.defecto;
};
// Reads every setting (creating the missing ones empty, as every read does)
// and publishes the row limits.
ConfigCliente cargaConfigCliente(TRegistro& reg);

// Server address -------------------------------------------------------------

struct FuentesServidor {
    std::string ipServidor;        // ini "ip_servidor"
    std::string puertoServidor;    // ini "puerto_servidor"
    bool alwaysLocalhost = false;  // the marker file exists
    std::string servidor;          // tree "servidor"
    std::string puerto;            // tree "puerto"
};
struct DireccionServidor {
    std::string host;
    int puerto = kPuertoPorDefecto;
};
// Host: the ini's "ip_servidor"; when empty "localhost" if the marker
// "alwayslocalhost" exists, else the tree's "servidor". Port: the ini's
// "puerto_servidor" when set, else the tree's "puerto", else 4445. Blanks
// around the texts are ignored. Throws std::invalid_argument when the port
// chosen is not a number from 1 to 65535.
DireccionServidor resuelveServidor(const FuentesServidor& f);
// The sources as the configuration load has them; looks for the marker.
FuentesServidor fuentesServidor(const ConfigIni& ini, const ConfigCliente& config);

// Marker files in the program's folder ------------------------------------------

namespace marcador {
inline constexpr std::string_view kAlwaysLocalhost = "alwayslocalhost";
inline constexpr std::string_view kShowMe = "showme";
inline constexpr std::string_view kShowMe1 = "showme1";
}  // namespace marcador
bool existeMarcador(std::string_view nombre);

}  // namespace vorlat::settings
