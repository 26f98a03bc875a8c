#pragma once

// The rows of the selection grid and everything the grid does with them
// that needs no window: labels, the type and word filters with their
// highlight ranges, sorting, select all / none / invert over the rows
// shown, the counter text and the confirmation texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/datetime.h"

namespace vorlat::sendtool {

struct FilaDatos {
    bool sel = true;
    int tablaId = 0;
    int64_t id = 0;    // document id (send) or log-row id (not send)
    std::string tipo;  // type label
    std::string folio;
    std::optional<Date> fecha;
    std::string estatus;
    std::string tipoDocto;         // type code
    std::optional<int64_t> idSis;  // receivable document made by a PV document

    // "Cobro de CxC" with a receivable document: it is sent along.
    bool llevaCompanero() const;
};

// "dd-mmm-yyyy" with Spanish month abbreviations; "" for none or day 0.
std::string textoFecha(const std::optional<Date>& fecha);

enum class Columna { Sel, Tabla, Tipo, Folio, Fecha, Estatus };

// A filter word found in a folio: [inicio, inicio + largo) in bytes.
using Rango = std::pair<size_t, size_t>;

// Every word must occur in the folio (upper case); a word that is repeated
// needs as many separate occurrences. Returns the ranges used, or nullopt
// when a word finds no free occurrence. No words: an empty match.
std::optional<std::vector<Rango>> coincidencias(std::string_view folio,
                                                const std::vector<std::string>& palabras);
// The filter text split at blanks, in upper case.
std::vector<std::string> palabrasFiltro(std::string_view texto);

class TSeleccion {
  public:
    // Takes the rows (all selected) and sorts them by date and folio.
    void carga(std::vector<FilaDatos> filas);

    const std::vector<FilaDatos>& filas() const { return filas_; }
    // Indices into filas() of the rows shown, in display order.
    const std::vector<size_t>& visibles() const { return visibles_; }
    const FilaDatos& visible(size_t fila) const { return filas_.at(visibles_.at(fila)); }

    // "< Todos los tipos >" followed by the labels found, sorted.
    std::vector<std::string> opcionesTipo() const;
    static constexpr std::string_view kTodosLosTipos = "< Todos los tipos >";
    // "" or kTodosLosTipos: every type.
    void filtraTipo(std::string_view etiqueta);
    void filtraTexto(std::string_view texto);
    const std::vector<std::string>& palabras() const { return palabras_; }
    // Highlight ranges of the filter words in a shown row's folio.
    std::vector<Rango> resaltado(size_t fila) const;

    // A first click on a column sorts by it ascending, the next one on the
    // same column reverses the order.
    void ordena(Columna columna);
    Columna columnaOrden() const { return columna_; }
    bool descendente() const { return descendente_; }

    void alterna(size_t fila);
    void marca(size_t fila, bool sel);
    // Over the rows shown.
    void seleccionaTodo();
    void seleccionaNada();
    void invierte();

    int total() const { return static_cast<int>(filas_.size()); }
    int seleccionadas() const;
    // n + " doc " (one row) or " docs - " + selected + " sel".
    std::string contador() const;
    std::vector<FilaDatos> filasSeleccionadas() const;

  private:
    void aplica();

    std::vector<FilaDatos> filas_;
    std::vector<size_t> visibles_;
    std::string tipo_;
    std::vector<std::string> palabras_;
    Columna columna_ = Columna::Fecha;
    bool descendente_ = false;
    bool ordenInicial_ = true;
};

// "¿Desea enviar 3 documentos?" / "¿Desea eliminar 1 documento de la cola
// de replicación?"
std::string preguntaConfirmacion(bool enviar, int cuantos);

}  // namespace vorlat::sendtool
