#pragma once

// Inventory documents (table id 1012, DOCTOS_IN: entries and exits with
// their lines, lot and serial breakdowns, customs references and
// last-purchase-cost records) and physical counts (1013, DOCTOS_INVFIS).
//
// A received inventory document is written unapplied and then applied in
// the background, by the system's own procedure (it keeps the costs the
// origin gave) or, with the server's option "RecalcSalidasIN", by letting
// Microsip apply it (exits costed here). A count delivered as "R" is
// applied here: the differences between the counted units and this
// branch's stock at the count's date become an adjustment entry (nature
// "E") and an adjustment exit (nature "S"), both under the physical-count
// adjustment concept, valued with the costs the origin used; articles
// already at the counted units get no line. Applying it leaves the stock
// at the counted units.

#include <string>

#include "documents/familia.h"

namespace vorlat::documentos {

class TFamiliaIN : public TFamiliaDoc {
  public:
    TFamiliaIN();

    // Lot and serial breakdowns of the lines in mDet (by the line column),
    // each lot or serial found by article name and key, asked of the server
    // when missing; a serial entering first loses its old stock rows.
    bool GuardaDiscretos(TexpSQL& eng, memtable::MemTable& mDis, memtable::MemTable& mDet,
                         const std::string& naturaleza, const std::string& tabla,
                         const std::string& campoid, const std::string& campodetid, int iSucursal);

  protected:
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool entranteCancelado(FilaDocto& f) override;
    bool protegido(FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    bool detallesRecibidos(TexpSQL& eng, FilaDocto& f) override;
    void antesDetalles(TexpSQL& eng, FilaDocto& f) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    Sentencia sentenciaAplicacion(TexpSQL& eng, FilaDocto& f) override;
    void despuesAplicar(TexpSQL& eng, FilaDocto& f) override;
    void resumen(TexpSQL& eng, FilaDocto& f) override;

  private:
    void GuardaLigasPreviasIN(TexpSQL& eng, FilaDocto& f);
    void RestauraLigasIN(TexpSQL& eng, FilaDocto& f);
    void cancelaPartidas(TexpSQL& eng, FilaDocto& f);
};

class TFamiliaTomaInv : public TFamiliaDoc {
  public:
    TFamiliaTomaInv();

    // TINV_CTO: the units and unit costs of the inventory lines this
    // branch generated for count ID.
    void EnviaCostosTomaInv(TexpSQL& eng, int ID);
    // Applies a received count here (see above); false when it failed.
    bool AplicaTomaInv(TexpSQL& eng, FilaDocto& f);
    // The inventory concept of internal key id_interno and its next folio
    // (sigFolio); the concept's stored next folio moves one on. Throws
    // std::runtime_error with the user's message when the concept is
    // missing or has no automatic folios.
    static int ConceptoIN_interno(engine::TDocumentos& d, const std::string& id_interno,
                                  std::string& sigFolio);

  protected:
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    void pideDetalles(TexpSQL& eng, FilaDocto& f, const std::string& filtro) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
};

// Registers both families and the TINV_CTO command.
void registraIN();

}  // namespace vorlat::documentos
