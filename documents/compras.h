#pragma once

// Purchase documents (table id 1009, DOCTOS_CM): purchases, receipts,
// returns, purchase orders and receipt returns, found by type and folio.
// A received purchase is applied here by the ERP (payables and inventory
// documents of its own); a return the supplier's balance cannot take still
// reaches inventory where purchases are integrated with it. A receipt
// already turned into a purchase, or a purchase whose payables document
// has credits applied, is never replaced.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaCM : public TFamiliaDoc {
  public:
    TFamiliaCM();

  protected:
    std::string descripcionEnvio(TexpSQL& eng, int ID) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    Sentencia sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) override;
    void ejecutaAplicacion(FilaDocto& f, engine::TQuery& q) override;
    void despuesAplicar(TexpSQL& eng, FilaDocto& f) override;
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;

  private:
    // The document links and line links of the document f.ID.
    void LigasCM(TexpSQL& eng, FilaDocto& f);
    void LigasDetCM(TexpSQL& eng, FilaDocto& f);
    // The payables and inventory documents generated from it at the origin.
    void EntreSisCM(TexpSQL& eng, FilaDocto& f);
    // What the application thread left for the session thread: whether
    // purchases feed inventory, the costing method, and the report of a
    // return applied only in part.
    bool integIN_ = false;
    std::string metodoCosteo_;
    std::string reporteParcial_;
};

void registraCM();

}  // namespace vorlat::documentos
