#pragma once

// The SQL of every listing and statement of the send tool, built from the
// fixed check-box lists of tipos.h. Dates and ids travel as bound
// parameters; the only text put into the SQL are type codes of those lists.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/value.h"

namespace vorlat::sendtool {

// A statement and the values of its :named parameters.
struct Consulta {
    std::string sql;
    std::vector<std::pair<std::string, Value>> parametros;
};

// What the "PVenta" page asks: one flag per box of kCasillasPV, the
// cash-movement box, the warehouse (0 or less: all) and the dates.
struct OpcionesPV {
    std::vector<bool> tipos;
    bool movCaja = false;
    int almacenId = 0;
    Date desde;
    Date hasta;
};
// "Ventas" and "Compras": one flag per box of kCasillasVE / kCasillasCM.
struct OpcionesDocs {
    std::vector<bool> tipos;
    Date desde;
    Date hasta;
};

// "Enviar" listings: columns table number, document id, type code, folio,
// date, status (and ID_SIS for point of sale). nullopt when no box is
// checked (the window then asks for one).
std::optional<Consulta> listadoEnviarPV(const OpcionesPV& o);
std::optional<Consulta> listadoEnviarVentas(const OpcionesDocs& o);
std::optional<Consulta> listadoEnviarCompras(const OpcionesDocs& o);

// "NO Enviar" listings of pending log rows written from the start of
// `desde` up to the end of `hasta`: columns table number, log-row id, type
// code, folio, document date, change code. The type is the document's or,
// when the document no longer exists, the one the log row recorded; with
// boxes checked only those types are listed, with none every type.
Consulta listadoNoEnviarPV(const OpcionesDocs& o);
Consulta listadoNoEnviarCaja(Date desde, Date hasta);
Consulta listadoNoEnviarCompras(const OpcionesDocs& o);

// "NO Enviar" on "Ventas": takes out of the queue (see kQuitaLog; on the
// central server's database, kBorraLog) every pending sales log row whose
// document is of a checked type, whatever its date. nullopt without a box.
std::optional<Consulta> borraPendientesVentas(const std::vector<bool>& tipos,
                                              bool servidor = false);

// The statements of the grid's confirmation.
inline constexpr const char* kInsertaLog =
    "insert into exp_sync_id\n"
    "(tabla_id,id,d_tipo, d_nombre1, d_nombre2)\n"
    "values(:t,:i,:d,:tp,:f)";
// Taking a row out of the queue keeps the row and its commit number and
// turns its table number negative: no sender asks for that table, and the
// number stays visible. A deleted row would leave a gap in the numbering,
// which the client reads as a commit still running and waits on (the
// setting "espera_hueco") before sending anything logged after it. The log
// purge removes these rows with the other ones of tables never sent.
inline constexpr const char* kQuitaLog =
    "update exp_sync_id set tabla_id=-tabla_id\n"
    "where exp_sync_id=:id and tabla_id>0";
// On the central server's database the log is read by the server, which is
// no part of this system and knows nothing of negative table numbers: there
// the row is deleted.
inline constexpr const char* kBorraLog =
    "delete from exp_sync_id\n"
    "where exp_sync_id=:id";

// The bounds of a not-send listing: the start of `desde` and the start of
// the day after `hasta` (so the whole last day counts).
std::pair<Timestamp, Timestamp> limitesLog(Date desde, Date hasta);

}  // namespace vorlat::sendtool
