#pragma once

// Receivables documents (table id 1015, DOCTOS_CC): charges and credits
// (invoices' receivables, payments, credit notes) with the amounts that tie
// credits to charges. A payment taken at one branch settles a charge made
// at another: the receiver finds both by concept and folio, asks the server
// for the one it lacks, keeps the credits of a charge it rewrites and
// refuses amounts beyond a charge's balance.
//
// Each amount is written under a save point of its own: an amount refused
// for an exceeded balance is undone alone, so with the server's option
// "OmiteSaldoEx_CxC" the document keeps its header and its other amounts;
// without the option the whole document is rolled back and sent again.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "documents/familia.h"
#include "documents/importes.h"

namespace vorlat::documentos {

class TFamiliaCC : public TFamiliaDoc {
  public:
    TFamiliaCC();

    // Puts back the credits copied from a charge while it was rewritten,
    // against acrID (or their own charge when negative); each amount once
    // per document.
    void ReInsertaImpDocCC(TexpSQL& eng, int acrID);
    // CUADRA_CxC: logs again, for sending, the non-cancelled credits that
    // apply to each listed charge; committed.
    void CuadrarCxC(TexpSQL& eng, const std::vector<std::string>& lstID);
    // The balances of every charge ("C") and of the credits whose charge is
    // cancelled or missing ("P"); the caller owns the table.
    std::unique_ptr<memtable::MemTable> SaldosCC(TexpSQL& eng);
    // Why a receivables document may not be deleted ("" when it may).
    std::string Doctos_cc_exceptions(TexpSQL& eng, int id, int conceptoID,
                                     const std::string& naturaleza);

    // Writes the advances and advance uses of the document f.ID (session
    // table "ANTCC"): each advance found by client, date and folio or
    // created, this document's uses replaced by the ones that came, every
    // balance derived from the amount and the uses here. A use beyond an
    // advance's balance is reported and left out; false when a client or a
    // charge is missing or the database refuses otherwise.
    bool AnticiposCC(TexpSQL& eng, FilaDocto& f, memtable::MemTable& antcc);

  protected:
    std::string descripcionEnvio(TexpSQL& eng, int ID) override;
    // ENVIA with "DETZ" at index 3 of prm (concept at 4, folio at 5): the
    // documents whose amounts apply to that charge.
    bool enviaEspecial(TexpSQL& eng, int iSucursal, const std::vector<std::string>& prm) override;
    std::string filtroEnvio(TexpSQL& eng, bool unDocumento) override;
    std::function<void()> entraSolicitud(TexpSQL& eng) override;
    void loteSolicitado(TexpSQL& eng, memtable::MemTable& lote, const std::string& clase) override;
    void solicitudVacia(TexpSQL& eng, const std::string& descripcion) override;
    void describe(TexpSQL& eng, FilaDocto& f) override;
    void busca(TexpSQL& eng, FilaDocto& f) override;
    bool entranteCancelado(FilaDocto& f) override;
    bool protegido(FilaDocto& f) override;
    bool elimina(TexpSQL& eng, FilaDocto& f, bool completo) override;
    bool cambioEstatus(TexpSQL& eng, FilaDocto& f) override;
    void antesDetalles(TexpSQL& eng, FilaDocto& f) override;
    void despuesDetalles(TexpSQL& eng, FilaDocto& f) override;
    int cuentaConfirmacion(TexpSQL& eng, FilaDocto& f) override;
    void errorFila(TexpSQL& eng, FilaDocto& f, const std::exception& e) override;

  private:
    bool ImportesCC(TexpSQL& eng, FilaDocto& f);
    // Receivables' keys, texts and statements for the shared amounts engine.
    ReglasImportes reglasImportes();
    ReglasImportes reglasImportes_;
    // An incoming credit on `cargo` beyond its balance (net `neto` cents):
    // the charge shared out among its credits by their creation; writes
    // the incoming one with its share (`aplicado`) and answers its amount
    // id (0: nothing left for it, -1: failed and reported).
    int64_t reparteSaldo(TexpSQL& eng, FilaDocto& f, memtable::MemTable& m, int cargo, int64_t neto,
                         int64_t& aplicado);
    void recalculaAnticipo(TexpSQL& eng, int64_t anticipo);
    // Removes the document's advance uses (and, with creados, the advances
    // it created that nothing uses), balances put right.
    void quitaAnticipos(TexpSQL& eng, int docto, bool creados);
};

// Registers the receivables family and the CUADRA_CxC command.
void registraCC();

}  // namespace vorlat::documentos
