#pragma once

// The free-text notes either side adds to a transfer (1007, ACLARACIONES:
// EXP_TRASPASOS_ACLARACION) or to a requisition (1019, EXP_REQ_ACLARACION).
// They are plain records, not documents: each names its transfer or
// requisition by origin and folio; a branch that lacks it ignores the note.
// The sender reads the log after the server's mark, never past a commit
// number that may still appear; the receiver writes each note in its own
// transaction (a note already here is not written twice) and confirms the
// batch once with MAX (branch, id, the last row's order number, 1).

#include <string>

#include "engine/texpsql.h"

namespace vorlat::documentos {

// The change query of the transfers' (requisitions') notes for a branch.
std::string consultaAclaraciones(engine::TexpSQL& eng, int iSucursal, bool requerimientos);

// Registers both families.
void registraAclaraciones();

}  // namespace vorlat::documentos
