#pragma once

// Cash register openings and closings (table id 1020, MOVTOS_CAJAS) with
// their cashiers (MOVTOS_CAJAS_CAJEROS) and floats (MOVTOS_CAJAS_FONDO). A
// received movement replaces the local one of the same register and
// creation time whole: the local copy is deleted (the preparation switches
// the ERP's insert and delete triggers of MOVTOS_CAJAS off) and written
// again under a new id. Nothing is applied.
//
// An error escaping a movement is logged with the step it happened in
// (" E: (n) ...") and raised to the dispatcher, which reports it to the
// server; the movement and the rest of the batch stay unconfirmed.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaMovtosCajas : public TFamiliaDoc {
  public:
    TFamiliaMovtosCajas();

    // With the branch's warehouse filter set, only the movements of the
    // registers that belong to its warehouses are sent.
    std::string filtroEnvio(TexpSQL& eng, bool unDocumento) override;

  protected:
    void iniciaLote(TexpSQL& eng, int iSucursal) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    void pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) override;
    bool detallesRecibidos(TexpSQL& eng, FilaDocto& f) override;
    void despuesAplicar(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;
};

// Registers the cash movements family.
void registraMovtosCajas();

}  // namespace vorlat::documentos
