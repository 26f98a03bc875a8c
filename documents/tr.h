#pragma once

// Documents that travel with a transfer (DOCTOS_TR in the table of
// families): what the generic save must know of their rows. Each row names
// its origin document by system (CLAVE_SIS), concept or type and folio.

namespace vorlat::documentos {

// Registers the generic save's rules of DOCTOS_TR rows.
void registraReglasTR();

}  // namespace vorlat::documentos
