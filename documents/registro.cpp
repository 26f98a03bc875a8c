#include "documents/registro.h"

#include "documents/cxc.h"
#include "documents/inventarios.h"
#include "documents/pv.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
}

}  // namespace vorlat::documentos
