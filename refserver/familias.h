#pragma once

// The document families and special tables the relay moves, as data: the
// table id and name the branches use, the column that identifies a document
// for its details, the detail tags the origin sends, the tag filters a
// receiver asks with, the message with which a receiver confirms each row,
// who may receive it and whether the origin sends it in limited rounds.
// Catalog tables (ids 1 to 990) share one generic entry.

#include <string>
#include <string_view>
#include <vector>

namespace vorlat::refserver {

enum class Ruta {
    Todos,   // every other branch
    Partes,  // only the branches named in the row (origin and destination)
};

struct Familia {
    int id = 0;
    std::string nombre;                  // ENVIA line 1
    std::string columnaDocto;            // id for DOCDET2 (empty: no details)
    int posicionDocto = -1;              // by position instead of name
    std::vector<std::string> etiquetas;  // detail tags stored from the origin
    std::vector<std::string> filtros;    // DOCDET2 filters receivers use
    std::string confirmacion;            // MAX, TRMAX, REQMAX, PUNMAX, TARMAX
    Ruta ruta = Ruta::Todos;
    bool porRondas = false;     // origin sends in limited rounds
    int limiteRespuesta = 100;  // rows per answer to a receiver
    bool costos = false;        // also TINV_CTO per applied count
};

// The family of a table id (1001 and above, and 1004), or nullptr.
const Familia* familia(int id);
const std::vector<Familia>& familias();

// Ids a branch answers ENVIA for (its dispatcher): 0..990 and the families.
bool despachable(int id);
// Ids a branch applies when received: below 1000 and the families.
bool recibible(int id);
// Catalog tables (generic save).
inline bool esCatalogo(int id) {
    return id >= 1 && id <= 990;
}

// Whether a detail tag passes a DOCDET2 filter: an empty filter passes
// everything; otherwise the tag must occur in the filter as a substring.
bool pasaFiltro(std::string_view etiqueta, std::string_view filtro);

}  // namespace vorlat::refserver
