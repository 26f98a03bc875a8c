#pragma once

// Marking documents: reading a listing into grid rows, writing the chosen
// rows into the replication log or taking them out of it. Each call runs
// in its own transaction; a failure rolls it back whole and throws
// fb::Error, so nothing is ever half written.

#include <string>
#include <utility>
#include <vector>

#include "platform/fb/attachment.h"
#include "sendtool/listados.h"
#include "sendtool/seleccion.h"

namespace vorlat::sendtool {

// The rows of a listing with their type labels (columns: table number, id,
// type code, folio, date, status, and ID_SIS when the listing has it).
std::vector<FilaDatos> leeListado(fb::Attachment& db, const Consulta& consulta);

// Send mode: one log row per row (table, document id, change code, and for
// point of sale the type code and folio), plus a receivables row with the
// same change code for a "Cobro de CxC" that made one. `codigo` is 'U' or
// 'X'. Returns the log rows written.
int marcaParaEnvio(fb::Attachment& db, const std::vector<FilaDatos>& filas, char codigo);
// Not-send mode: takes the log rows out of the queue (see kQuitaLog).
// Returns how many were still in it.
// On the central server's database (`servidor`) the rows are deleted (see
// kBorraLog).
int quitaDeCola(fb::Attachment& db, const std::vector<FilaDatos>& filas, bool servidor = false);
// Runs one statement with its parameters and commits; rows affected.
int ejecuta(fb::Attachment& db, const Consulta& consulta);

struct Almacen {
    int id = 0;
    std::string nombre;
};
// The warehouses by name.
std::vector<Almacen> leeAlmacenes(fb::Attachment& db);

}  // namespace vorlat::sendtool
