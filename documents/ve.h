#pragma once

// Sales documents (table id 1014, DOCTOS_VE): invoices, invoice returns,
// remissions, remission returns, quotations and orders. A complete document
// is applied here with the ERP's `aplica_docto_ve`, which makes its
// inventory and receivables documents; before it is written again those are
// removed, so a document delivered twice moves stock and balances once.
// A stamped document (fiscal certificate) is never deleted nor overwritten
// by an unstamped copy; its cancellation is accepted.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaVE : public TFamiliaDoc {
  public:
    TFamiliaVE();

    // The type's description and the internal keys of the inventory and
    // receivables concepts its application derives documents under.
    static std::string tipoVE(const std::string& tipo, std::string& inventario, std::string& cxc);

  protected:
    void iniciaLote(TexpSQL& eng, int iSucursal) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    void antesEscribir(TexpSQL& eng, FilaDocto& f) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    Sentencia sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) override;
    void despuesAplicar(TexpSQL& eng, FilaDocto& f) override;
    void resumen(TexpSQL& eng, FilaDocto& f) override;

  private:
    // The document links (`LIGAS`) and line links (`LIGASD`) of the row in
    // work; a document missing here is skipped, never asked for.
    void ligasVE(TexpSQL& eng, FilaDocto& f);
    void ligasDetVE(TexpSQL& eng, FilaDocto& f);
};

// Registers the sales family with the dispatcher.
void registraVE();

}  // namespace vorlat::documentos
