#pragma once

// The amounts that tie credits to charges (receivables and payables): one
// engine, each family's keys, texts and statements as data.
//
// Every amount row travels with the natural keys of the two documents it
// joins: the document it belongs to when that is another one (`llaveDocto`
// columns _1, _2, ...) and the charge it applies to when that is another
// one (`llaveCargo` columns). For each row the engine finds both here; a
// document this branch lacks is asked of the server and applied as a
// nested batch (an amount of another document then comes with it and is
// not written here); a missing charge is asked for only when its concept
// is a charge concept. Each amount is written under a save point of its
// own, so an amount refused for an exceeded balance is undone alone: with
// the family's server option the document goes on without it, otherwise
// the document fails.
//
//   ReglasImportes r;  r.etiqueta = "IMPTES"; ...
//   bool ok = aplicaImportes(eng, familia, fila, r);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "documents/familia.h"

namespace vorlat::documentos {

// Which of the two documents of an amount row.
enum class LadoImporte {
    Documento,  // the document the amount belongs to (when not this one)
    Cargo,      // the charge it applies to (when not this one)
};

struct ReglasImportes {
    std::string etiqueta;  // the session table of the amounts ("IMPTES", "IMP")
    // The ids at the origin of the two documents, for a request.
    std::string columnaDocto, columnaCargo;  // "DOCTO_CC_ID", "DOCTO_CC_ACR_ID"
    // The natural-key columns of each side (concept first, then folio;
    // empty concept: the side is this document).
    std::vector<std::string> llaveDocto, llaveCargo;
    // The nature of a concept by its name (:nombre).
    std::string sqlNaturaleza;
    // Names of the save points, followed by a running number.
    std::string prefijoSavePoint;
    // The server's option that lets an exceeded balance pass, and the
    // line the report then ends with.
    std::string opcionOmite;
    std::string seIgnora;
    // Describes a side of the row ("concept: folio") for requests and messages.
    std::function<std::string(const std::vector<std::string>& llave)> describe;
    // Finds a side by its key: the local id, or -1.
    std::function<int(TexpSQL&, FilaDocto&, const std::vector<std::string>& llave)> busca;
    // What a request for a missing document says ("" lets the family's
    // request hooks tell it).
    std::function<std::string(const std::string& descripcion)> solicitud;
    // Writes the amount of the current row joining `propio` and `cargo`;
    // answers its local id.
    std::function<int64_t(TexpSQL&, memtable::MemTable&, int propio, int cargo)> escribe;
    // The report of an amount refused for an exceeded balance (without the
    // option's closing line).
    std::function<std::string(TexpSQL&, FilaDocto&, memtable::MemTable&, int cargo, int64_t neto)>
        reporteExcedido;
    // Optional: a credit of this document on another document's charge
    // that the charge has no room for; answers the amount id written (0:
    // none, -1: failed and reported) and what was applied. Empty: refused
    // like any other amount.
    std::function<int64_t(TexpSQL&, FilaDocto&, memtable::MemTable&, int cargo, int64_t neto,
                          int64_t& aplicado)>
        reparte;
    // Told of every amount written (the document and the charge it joins).
    std::function<void(TexpSQL&, int propio, int cargo)> escrito;
};

// Writes the amounts of the family's session table for the document f.ID;
// false when the document must fail (reported). Logs the totals.
bool aplicaImportes(TexpSQL& eng, TFamiliaDoc& familia, FilaDocto& f, const ReglasImportes& r);

// Cents of a money column of the current row (exact).
int64_t centavosDe(memtable::MemTable& t, const std::string& campo);
// The net value of an amount row: amount + tax - withholdings - discount.
int64_t netoImporte(memtable::MemTable& t);

}  // namespace vorlat::documentos
