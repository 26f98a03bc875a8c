#pragma once

// The branches' stock (EXISTENCIAS in the table of families): not a
// document. Its own query sends the rows of EXP_EXISTENCIAS in log order;
// received rows are saved and confirmed by the generic save, as a
// catalog's are.

namespace vorlat::documentos {

// Registers the stock set's sender, receiver and save rules.
void registraExistencias();

}  // namespace vorlat::documentos
