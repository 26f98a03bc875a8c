#pragma once

// Mix & Match offers (OFERTAS_MM with their lines OFERTAS_MM_DET): found by
// name, replaced whole (the offer and all its lines) and confirmed with the
// number of lines.

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaOfertas : public TFamiliaDoc {
  public:
    TFamiliaOfertas();

  protected:
    int limiteEnvio() const override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    void antesDetalles(TexpSQL& eng, FilaDocto& f) override;
};

void registraOfertas();

}  // namespace vorlat::documentos
