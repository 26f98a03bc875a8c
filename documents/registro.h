#pragma once

namespace vorlat::documentos {

// Registers every document family with the dispatcher. Call once at
// start-up, after the generic save (engine::registraReplica).
void registraDocumentos();

}  // namespace vorlat::documentos
