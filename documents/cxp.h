#pragma once

// Payables documents (table id 1011, DOCTOS_CP): suppliers' charges and the
// credits (payments, returns) applied to them. Found by supplier, concept
// and folio. The amounts go through the engine receivables use, with
// payables' keys and texts: a payment made at one branch settles a charge
// made at another, the charge asked of the server when this branch lacks
// it. Where payables are integrated with banks, the document's bank
// movement is made anew each time it is written.

#include "documents/familia.h"
#include "documents/importes.h"

namespace vorlat::documentos {

class TFamiliaCP : public TFamiliaDoc {
  public:
    TFamiliaCP();

  protected:
    std::string descripcionEnvio(TexpSQL& eng, int ID) override;
    void loteSolicitado(TexpSQL& eng, memtable::MemTable& lote, const std::string& clase) override;
    void solicitudVacia(TexpSQL& eng, const std::string& descripcion) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool entranteCancelado(FilaDocto& f) override;
    bool protegido(FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    void antesDetalles(TexpSQL& eng, FilaDocto& f) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;

  private:
    ReglasImportes reglasImportes_;
};

void registraCP();

}  // namespace vorlat::documentos
