#pragma once

// Transfers between branches (table id 1001, the system's own
// EXP_TRASPASOS with its lines, lot and serial breakdowns, served
// requisitions and kit components).
//
// A transfer travels only between its two branches: the sender picks the
// log rows of the transfers whose origin or destination (or, for the
// deletion logged when a destination changes, the old destination) is one
// of the branches this client serves, and reads the log with its own query,
// which never passes a commit number that may still appear. The receiver
// finds the local copy by origin and folio, keeps what belongs to this
// branch (its id, the Microsip document behind it, the warehouse, a status
// this branch already reached), writes the record, its lines and
// breakdowns, and confirms with TRMAX (branch, 1001, order number, the
// transfer's id at the origin, the line count), which the server turns
// into a notice that marks the origin's transfer as sent. A cancellation
// cancels the Microsip document behind the transfer here and lowers the
// stock of its lots.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

// The transfers' change query for branch iSucursal (the rows after the
// server's mark, by the branch rule above, never past a commit number that
// may still appear).
std::string consultaTraspasos(TexpSQL& eng, int iSucursal);

// Shared with the requisitions, which travel the same way:
// The condition that picks the log rows of the records travelling between
// the branches this client serves, as an "  and (...)" line on the record's
// alias (`conId2`: the log row's ID2 names a branch too); empty: every row.
std::string condicionPartes(TexpSQL& eng, int iSucursal, const std::string& alias, bool conId2);
// "  and vorlat_orden" bounds after the server's mark for table iTabla
// (alias xx): above the mark, never past a commit number that may still
// appear.
std::string condicionMarca(TexpSQL& eng, int iSucursal, int iTabla);
// The local id of the article of that name, asked of the server when
// missing; "No fue posible encontrar el artículo: [...]" when still missing.
int articuloPorNombre(TexpSQL& eng, int iSucursal, const std::string& nombre);

// Registers the family and the commands TRSP and TRMAX.
void registraTraspasos();

}  // namespace vorlat::documentos
