#include "documents/registro.h"

#include "documents/pv.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
}

}  // namespace vorlat::documentos
