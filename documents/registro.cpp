#include "documents/registro.h"

#include "documents/cxc.h"
#include "documents/existencias.h"
#include "documents/inventarios.h"
#include "documents/pv.h"
#include "documents/tr.h"
#include "documents/ve.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
    registraReglasTR();
    registraExistencias();
    registraVE();
}

}  // namespace vorlat::documentos
