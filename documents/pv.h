#pragma once

// Point-of-sale documents (table id 1005, DOCTOS_PV): counter sales and
// returns, invoices, payments, cash entries and withdrawals. A sale or
// return applied locally moves stock and receivables through the ERP's own
// procedures; its derived inventory and receivables documents are removed
// before the document is written again, so a document delivered twice
// moves stock once.

#include <string>
#include <vector>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaPV : public TFamiliaDoc {
  public:
    TFamiliaPV();

    // The derived-document keys of a type: the internal keys of the
    // inventory and receivables concepts its application uses.
    static void clavesDerivadas(const std::string& tipo, std::string& inventario, std::string& cxc);
    // The payment capped at the document's total (four-decimal currency):
    // one payment row larger than the total becomes the total; several rows
    // or a service charge ("S") stay as received.
    static Decimal topeCobro(const Decimal& importe, const Decimal& total);

  protected:
    std::string descripcionEnvio(TexpSQL& eng, int ID) override;
    void iniciaLote(TexpSQL& eng, int iSucursal) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    void antesEscribir(TexpSQL& eng, FilaDocto& f) override;
    void antesDetalles(TexpSQL& eng, FilaDocto& f) override;
    void liga(TexpSQL& eng, FilaDocto& f) override;
    Sentencia sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) override;
    std::string errorAplicacion(TexpSQL& eng, FilaDocto& f, const Aplicacion& a) override;
    void despuesAplicar(TexpSQL& eng, FilaDocto& f) override;
    void resumen(TexpSQL& eng, FilaDocto& f) override;
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;

  private:
    struct Liga {
        int direccion;  // 1: this document is the source, 2: the destination
        std::string tipo, folio, idOtro;
    };
    // Records the link between this document and another one once.
    static void enlaza(TexpSQL& eng, int id, int otro, int direccion);
    // Documents made from the one in work (its returns) that the branch
    // lacks: asked for after it is applied, since their own application
    // needs what its application makes (the sale's charge).
    std::vector<Liga> pendientes_;
};

// Registers the point-of-sale family with the dispatcher.
void registraPV();

}  // namespace vorlat::documentos
