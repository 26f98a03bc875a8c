#pragma once

// Bank deposits of collected receivables documents (table id 1018,
// DEPOSITOS_CC) with their lines (DEPOSITOS_CC_DET, one per collected
// document, travelling as its concept and folio). A received deposit is
// upserted by bank account and creation time and its lines are written
// again; an applied deposit also marks its collected documents applied
// and regenerates its bank movement (EXP_INTEGRACION_BA_CC).
//
// A deposit naming a collected document this branch lacks is left out
// whole (rolled back) and still confirmed: the server does not send it
// again. Errors are reported to the server with ErrorLog and end the batch
// unconfirmed; they do not reach the dispatcher.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaDepositos : public TFamiliaDoc {
  public:
    TFamiliaDepositos();

  protected:
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;
};

// Registers the deposits family.
void registraDepositos();

}  // namespace vorlat::documentos
