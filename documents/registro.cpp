/*
 * Runs the registration function of each included document module, one after the other, so that a
 * single call makes them all available. It keeps no state and gets no result back from the
 * modules; a new family needs its include and its call here.
 */
#include "documents/registro.h"

#include "documents/cajas.h"
#include "documents/compras.h"
#include "documents/aclaraciones.h"
#include "documents/cxc.h"
#include "documents/cxp.h"
#include "documents/depositos.h"
#include "documents/existencias.h"
#include "documents/inventarios.h"
#include "documents/lealtad.h"
#include "documents/ofertas.h"
#include "documents/pv.h"
#include "documents/requerimientos.h"
#include "documents/tr.h"
#include "documents/ve.h"
#include "documents/traspasos.h"

namespace vorlat::documentos {

void registraDocumentos() {
    registraPV();
    registraIN();
    registraCC();
    registraCM();
    registraCP();
    registraReglasTR();
    registraTraspasos();
    registraRequerimientos();
    registraAclaraciones();
    registraExistencias();
    registraLealtad();
    registraOfertas();
    registraMovtosCajas();
    registraDepositos();
    registraVE();
}

}  // namespace vorlat::documentos
