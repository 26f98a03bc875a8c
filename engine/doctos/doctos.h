#pragma once

// The document toolkit: the operations every document family shares on the
// ERP's document tables. Finding the local copy of a document by its
// natural key, removing a document (and what it generated) before it is
// written again, the links between documents of different ERP systems, the
// fiscal (CFDI) data and payment forms that travel with a document, and a
// few small helpers.
//
// Everything works in the engine's update transaction and nothing here
// commits. Table and column names are fixed in the code; values from the
// wire only ever travel as parameters. Folios are compared in their stored
// form (series letters, then the number zero-padded to 9 characters).
//
//   TDocumentos& d = TDocumentos::de(eng);   // one per session
//   bool cancelado; Timestamp creado;
//   int id = d.ID_doctoPV("V", "A12", cancelado, creado);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/replica/replica.h"
#include "engine/texpsql.h"
#include "platform/fb/error.h"
#include "platform/memtable/memtable.h"

namespace vorlat::engine {

// Columns of a received table that hold the payment form data
// (PreparaFormasCobroDoctos fills them, GuardaFormasCobroDoctos reads them);
// -1 when the table has no such column.
struct ColumnasFormaCobro {
    int formaCobro = -1;  // FORMA_COBRO_ID_1 (the form's name)
    int numCta = -1;      // NUM_CTA_PAGO
    int claveSis = -1;    // CLAVE_SIS_FORMA_COB
    int referencia = -1;  // REFERENCIA, only where the local table has it
};

class TDocumentos : public ExtensionMotor {
  public:
    explicit TDocumentos(TexpSQL& eng);
    static TDocumentos& de(TexpSQL& eng);

    TexpSQL& motor() { return eng_; }
    TReplica& replica() { return r_; }

    // --- Finding documents: the local id, or -1 when there is none. ---

    // Estatus: "C" cancelled, "T" stamped, "N" otherwise.
    int ID_doctoVE(const std::string& tipo, const std::string& folio, std::string& Estatus,
                   Timestamp& FechaC);
    int ID_doctoPV(const std::string& tipo, const std::string& folio, bool& Cancelado,
                   Timestamp& FechaC);
    int ID_doctoCM(const std::string& tipo, const std::string& folio, bool& Cancelado,
                   Timestamp& FechaC);
    // Also keeps the concept's id in the engine's iConcepto.
    int ID_doctoCC(const std::string& concepto, const std::string& folio, bool& Cancelado,
                   bool& Timbrado, Timestamp& FechaC);
    // Throws std::runtime_error "  <> No existe el concepto de inventarios: [...]"
    // for an unknown concept. Tipo: the concept's internal key, "*" when empty.
    int ID_doctoIN(const std::string& concepto, const std::string& folio, std::string& Tipo,
                   bool& Cancelado, Timestamp& FechaC);
    int ID_doctoCP(const std::string& prov, const std::string& concepto, const std::string& folio,
                   bool& Cancelado, Timestamp& FechaC);
    // The client by name (cached for the session); -1 when unknown. Leaves
    // the encoded name in the replication metadata's `dato` for a request.
    int ID_clienteID(const std::string& nombre);

    // --- Removing documents: true when the caller may go on. ---

    bool EliminaCC(int ID, bool Completo, bool copiarCreditos);
    bool EliminaCP(int ID, bool todo);
    bool EliminaIN(int ID, std::string naturaleza);
    bool elimina_docto_cc_interno(const std::string& id_interno, const std::string& folio);
    bool elimina_docto_cp_interno(const std::string& id_interno, const std::string& proveedor,
                                  const std::string& folio);
    bool elimina_docto_in_interno(const std::string& id_interno, const std::string& folio);
    // The documents generated from a sales ("VE") or point-of-sale ("PV")
    // document: its receivables payment, charge and inventory movement.
    bool EliminaDocsLigasVentas(int ID, const std::string& Sistema, const std::string& folio,
                                const std::string& idIN, const std::string& idCC);

    // --- Links between systems ---

    void Guarda_DOCTOS_ENTRE_SIS(int idDest, int idFuente, const std::string& cveDest,
                                 const std::string& cveFte, const std::string& Tipo);
    // Rows of mLigas: 0 source system, 1 source type, 3 link type.
    void Procesa_LIGAS_ENTRE_SIS(int ID, const std::string& Folio, memtable::MemTable& mLigas,
                                 const std::string& sistema);
    void LigaPVVE_CC(int id, const std::string& folio, const std::string& sistema);
    void LigaCC_PVVE(int id, const std::string& folio, const std::string& sistema);

    // --- Fiscal data ---

    void Guarda_CFD_RECIBIDOS(int doctoID, const std::string& sistema, memtable::MemTable& mXML);
    bool guarda_USOS_FOLIOS_FISCALES(int iSucursal, const std::string& sistema, int docto_id,
                                     memtable::MemTable& DD);
    bool guardaXMLSustituto(int iSucursal, const std::string& sistema, int docto_id,
                            memtable::MemTable& DD);

    // --- Payment forms ---

    ColumnasFormaCobro PreparaFormasCobroDoctos(memtable::MemTable& M);
    void GuardaFormasCobroDoctos(memtable::MemTable& M, const std::string& tabla, int ID,
                                 const ColumnasFormaCobro& c, bool TieneCuentaBancaria,
                                 int iSucursal);

    // --- Helpers ---

    void AplicaLigasInvFisDet(int invfis_id, int ient, int isal);
    // `docto` and `campo` are fixed names chosen by the caller's code.
    bool noTienePartidas(const std::string& docto, const std::string& campo, int id);
    static std::string NombrePV(const std::string& Tipo, std::string& idIN);
    static std::string NombrePV(const std::string& Tipo) {
        std::string s;
        return NombrePV(Tipo, s);
    }
    void MarcaReq(int ID);
    void MarcaTraspaso(int ID);
    static int NumRegistros(const memtable::MemTable& t);

    // Copies of the applications made to a receivables document while it is
    // replaced (EliminaCC with copiarCreditos); the receivables family puts
    // them back.
    memtable::MemTable mImpCC{"mImpCC"};
    memtable::MemTable mImpCCImp{"mImpCCImp"};

    // --- Small query helpers shared with the families ---

    using Parametros = std::vector<std::pair<std::string, Value>>;
    using Fila = std::vector<Value>;
    // Every row of a query on the update transaction (fixed SQL text, values
    // as parameters). Queries are prepared once per session.
    std::vector<Fila> filas(const std::string& sql, const Parametros& p = {});
    std::optional<Fila> fila(const std::string& sql, const Parametros& p = {});
    int ID_doctoPorTipo(const char* sql, const std::string& tipo, const std::string& folio,
                        bool& Cancelado, Timestamp& FechaC);
    // Rows affected.
    uint64_t ejecuta(const std::string& sql, const Parametros& p = {});
    // The first column of the first row as an integer id, -1 when none.
    int idDe(const std::string& sql, const Parametros& p = {});

  private:
    TQuery& consulta(const std::string& sql);
    void preparaImpCC();

    TexpSQL& eng_;
    TReplica& r_;
    std::map<std::string, TQuery*> consultas_;
    std::map<std::string, int> clientes_;
    int consecutivoSP_ = 0;
};

// The stored form of a folio (series, number zero-padded to 9).
std::string folioGuardado(const std::string& folio);
// The text of a value in a received row, "" for null.
std::string textoCampo(memtable::MemTable& t, const std::string& campo);

}  // namespace vorlat::engine
