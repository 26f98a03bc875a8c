#pragma once

// Requisitions between branches (table id 1017, the system's own
// EXP_REQUERIMIENTOS with its lines and kit components): a branch asks
// another for goods. Like transfers they travel only between their two
// branches (the same selection, the same gap-safe reading of the log) and
// are confirmed with their own message, PING then REQMAX (branch, 1017,
// order number, the requisition's id at the origin, the line count), for
// every row, refused ones included, so that the server can tell the origin
// that its requisition arrived (REQMAX at the origin marks it as sent).
// A locally cancelled requisition ignores incoming changes; a supplied one
// ignores a pending or partial status unless one of its transfers was
// cancelled.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

// The requisitions' change query for branch iSucursal.
std::string consultaRequerimientos(TexpSQL& eng, int iSucursal);

// Registers the family and the command REQMAX.
void registraRequerimientos();

}  // namespace vorlat::documentos
