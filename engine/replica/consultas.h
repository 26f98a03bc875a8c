#pragma once

// Outgoing queries: the change query of a table for a branch (the logged
// changes after the branch's mark, oldest first, foreign keys replaced by
// natural keys), the single-record and catalog forms, document and detail
// reads, and the per-branch price adaptation.
//
// Gap-safe reading. Log rows get their commit number (vorlat_orden) from
// a generator in the commit trigger, so a reader can see number N+1 while
// the transaction that took N is still committing. The receiver stores the
// highest number it applied as the branch's mark, and the next read asks
// for numbers above it: sending N+1 before N is visible would lose N. So
// the change query never reaches past a number that may still appear: the
// rows above the first gap in the numbering (across the whole log, since
// all tables share the generator) are held back until the gap fills, or
// until the gap has been seen for `esperaHueco` (the setting
// "espera_hueco", 2 minutes by default; by this or an earlier process: the
// first sighting is kept in the file huecos.h names) -- a commit that failed
// after numbering, or log rows deleted, leave gaps that never fill. The
// log purge records the highest number it deleted (root setting
// "Cola_depurada_hasta"); gaps at or below it are not waited on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/replica/huecos.h"
#include "engine/replica/metadatos.h"

namespace vorlat::engine {

class TConsultas {
  public:
    explicit TConsultas(TMetadatos& meta);

    // The change query of `tabla` (number iTabla) for branch iSucursal, at
    // most Limite rows when Limite >= 1. `condicion` ("%%" stands for the
    // alias) keeps back existing rows that fail it (a family's own filter);
    // deletions always go.
    std::string getSQL(int iSucursal, int iTabla, const std::string& tabla, int Limite,
                       const std::string& condicion = {});
    // One record by its natural key (one parameter per key value, in
    // order), the whole table when valor is "@@", or the record with
    // primary key :id when ID >= 1.
    std::string getSQL(const std::string& tabla, const std::string& valor, int ID, int iSucursal);
    // Plain SELECT with natural keys; "%%" in `where` stands for the alias.
    std::string getSQLdirecto(const std::string& tabla, const std::string& where = {},
                              const std::string& omitirTabla = {},
                              const std::string& OmitirCampo = {});
    // A document header in outgoing-row shape; `join` is "FROM " + table;
    // `condicion` as for the change query.
    std::string getSQLdoc(const std::string& tabla, const std::string& join,
                          const std::string& where, std::string& alias,
                          const std::string& condicion = {});
    // Sets Q's text to S adapted to the branch's price factors, if any.
    void SQLPreciosArticulos(TQuery& Q, const std::string& S, int isucursal);
    // The text SQLPreciosArticulos would set.
    std::string textoPreciosArticulos(const std::string& S, int isucursal);

    // The highest commit number above `marca` that is safe to send past,
    // or nullopt when no number above the mark (up to `hasta`, when given)
    // may still appear.
    std::optional<int64_t> horizonteSeguro(int64_t marca, std::optional<int64_t> hasta = {});
    // The same for the rows of table iTabla alone: only numbers up to the
    // table's newest change above the mark can hold it back. For families
    // that read the log with queries of their own ("and vorlat_orden <= N").
    std::optional<int64_t> horizonteTabla(int iTabla, int64_t marca);
    // How long a gap must be seen before its numbers count as lost (0: gaps
    // never hold rows back).
    void setEsperaHueco(std::chrono::milliseconds espera) { esperaHueco_ = espera; }
    // Where the first sightings of gaps are kept across processes.
    void setArchivoHuecos(std::filesystem::path archivo) { archivoHuecos_ = std::move(archivo); }

  private:
    bool preciosPareados(int iSucursal);
    std::string filtroAlmacenes(int iTabla, const std::string& tabla, const std::string& alias);
    std::string listaSelect(const std::string& tabla, const std::string& alias,
                            std::vector<std::string>& joins, const std::string& omitirTabla,
                            const std::string& OmitirCampo);
    bool huecoViejo(int64_t inicio);
    std::optional<int64_t> ultimoCambio(int iTabla, int64_t marca);

    TMetadatos& meta_;
    TexpSQL& eng_;
    TQuery* q_ = nullptr;
    std::chrono::milliseconds esperaHueco_{std::chrono::minutes(2)};
    std::filesystem::path archivoHuecos_ = RegistroHuecos::archivoPredeterminado();
};

}  // namespace vorlat::engine
