#include "documents/registro.h"

#include "documents/aclaraciones.h"
#include "documents/cxc.h"
#include "documents/existencias.h"
#include "documents/inventarios.h"
#include "documents/pv.h"
#include "documents/requerimientos.h"
#include "documents/tr.h"
#include "documents/traspasos.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
    registraReglasTR();
    registraTraspasos();
    registraRequerimientos();
    registraAclaraciones();
    registraExistencias();
}

}  // namespace vorlat::documentos
