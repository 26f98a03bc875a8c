#pragma once

// The loyalty programme's data: points earned or used (EXP_PUNTOS), the
// point cards issued to clients (EXP_TARJETAS) and the benefits of each
// card product (EXP_TARJETAS_BEN). Plain records of an add-on module that
// a company database may lack, not documents: each set is read from the
// replication log with a query of its own, written with statements of its
// own (names resolved to local ids) and confirmed row by row ("PUNMAX",
// "TARMAX", "MAX").

#include <cstdint>
#include <string>
#include <vector>

namespace vorlat::documentos {

// The five lines of a "PUNMAX"/"TARMAX" confirmation: the branch, the
// family id, the row's order number twice, and the batch's row count.
std::vector<std::string> bloqueConfirmacion(int iSucursal, int idFamilia, int64_t orden,
                                            int64_t filasLote);

// Registers the senders and receivers of points, cards and benefits.
void registraLealtad();

}  // namespace vorlat::documentos
