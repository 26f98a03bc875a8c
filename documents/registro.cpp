#include "documents/registro.h"

#include "documents/cajas.h"
#include "documents/cxc.h"
#include "documents/depositos.h"
#include "documents/existencias.h"
#include "documents/inventarios.h"
#include "documents/pv.h"
#include "documents/tr.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
    registraReglasTR();
    registraExistencias();
    registraMovtosCajas();
    registraDepositos();
}

}  // namespace vorlat::documentos
