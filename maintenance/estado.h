#pragma once

// The status report an operator (or a monitoring system) polls: per
// replicated table its group, whether its capture triggers are on, this
// branch's send mark, the committed log rows above it and the age of the
// oldest, the rows the gap rule holds back, and the last error with how
// many sessions in a row the table failed and since when; overall the last
// session, stock recalculation and purge, and whether the relay answers.
//
// Read-only: it reads the company database (EXP_SYNC_ERRORES as the client
// writes it, engine/estado_sync.h) and writes nothing but the gap
// registry's first sightings, as a session would.
//
// The verdict: 0 fine, 1 warning, 2 needs attention (the thresholds).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/datacliente.h"
#include "platform/core/datetime.h"

namespace vorlat::maintenance {

inline constexpr int kEstadoBien = 0;
inline constexpr int kEstadoAviso = 1;
inline constexpr int kEstadoAtencion = 2;

// When a table or the branch turns the verdict. Ini keys of section
// "vorlat_cliente": estado_fallas_aviso, estado_fallas_atencion,
// estado_horas_aviso, estado_horas_atencion.
struct UmbralesEstado {
    int fallasAviso = 1;     // sessions in a row a table failed
    int fallasAtencion = 3;
    int horasAviso = 2;      // age of the oldest committed row not yet sent
    int horasAtencion = 24;
};

struct CorridaEstado {
    Timestamp inicio;
    std::optional<Timestamp> fin;  // none: still running (or killed)
    int resultado = -1;            // engine::ResultadoCorrida; -1 while running
    std::string mensaje;
};

struct TablaEstado {
    int id = 0;
    std::string nombre;  // as the log shows it
    std::string grupo;
    std::string disparadores;  // "sí", "no", "parcial" or "-" (none of the catalogue's)
    int64_t marca = 0;
    int64_t pendientes = 0;
    std::optional<double> horasPendiente;  // age of the oldest pending row
    int64_t retenidos = 0;                 // held back by a gap in the numbering
    // The last error recorded for the table.
    std::optional<Timestamp> fechaError;
    std::string error;
    int sesionesConError = 0;  // sessions in a row, the latest first
    std::optional<Timestamp> desde;
};

struct InformeEstado {
    Timestamp ahora;  // the database server's clock
    std::string empresa;
    int sucursal = 0;
    std::optional<CorridaEstado> sesion, existencias, purga;
    std::string servidor;  // "host:puerto"
    std::optional<bool> servidorAlcanzable;
    std::vector<TablaEstado> tablas;  // listed: triggers on, pending rows or an error
    std::string errorLectura;         // the database could not be read
    int codigo = kEstadoBien;
    std::vector<std::string> motivos;  // why the verdict is not 0
};

struct OpcionesEstado {
    UmbralesEstado umbrales;
    std::string empresa;
    std::string servidor;
    // Whether the relay answers (a short TCP connect); not asked when empty.
    std::function<bool()> sondeaServidor;
};

// Reads the report from an open connection of the company database (the
// replication account). Database errors end up in errorLectura and the
// verdict 2; never throws for them.
InformeEstado leeEstado(engine::TdataCliente& dm, const OpcionesEstado& op);

// The verdict and its reasons, from what was read.
void califica(InformeEstado& e, const UmbralesEstado& u);

// Plain text with fixed-width columns, Spanish headings.
std::string textoEstado(const InformeEstado& e);
// One JSON object for machines.
std::string jsonEstado(const InformeEstado& e);

// Thresholds from the ini file's section (defaults where a key is missing
// or not a whole number above 0).
UmbralesEstado umbralesDe(const std::function<std::string(const std::string&)>& valorIni);

}  // namespace vorlat::maintenance
