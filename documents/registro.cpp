#include "documents/registro.h"

#include "documents/cxc.h"
#include "documents/existencias.h"
#include "documents/inventarios.h"
#include "documents/lealtad.h"
#include "documents/ofertas.h"
#include "documents/pv.h"
#include "documents/tr.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
    registraReglasTR();
    registraExistencias();
    registraLealtad();
    registraOfertas();
}

}  // namespace vorlat::documentos
