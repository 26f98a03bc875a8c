/*
 * Keeps the grid's rows in one sorted vector and shows a subset of them through a list of indices.
 * Loading, sorting and both filters end in aplica(), which rebuilds those indices; anything that
 * reorders filas_ must do the same, or they would point at other rows. Row arguments are display
 * positions, translated through visibles_. The selection flag lives in the row itself, so it
 * survives sorting and filtering, and hidden rows stay selected and are counted and returned.
 */
#include "sendtool/seleccion.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "sendtool/tipos.h"

namespace vorlat::sendtool {
namespace {

constexpr const char* kMeses[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                  "jul", "ago", "sep", "oct", "nov", "dic"};

// Changes a-z only and leaves other bytes, accented letters included, as they are. The length
// stays the same, so ranges found in the result also fit the original text.
std::string mayusculas(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Date first (rows without one before the rest), then folio.
bool antesBase(const FilaDatos& a, const FilaDatos& b) {
    const int32_t fa = a.fecha ? a.fecha->days : INT32_MIN;
    const int32_t fb = b.fecha ? b.fecha->days : INT32_MIN;
    return std::tie(fa, a.folio) < std::tie(fb, b.folio);
}

// -1, 0, 1 by one column.
int compara(const FilaDatos& a, const FilaDatos& b, Columna c) {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (c) {
        case Columna::Sel:
            return cmp(a.sel, b.sel);
        case Columna::Tabla:
            return cmp(a.tablaId, b.tablaId);
        case Columna::Tipo:
            return cmp(a.tipo, b.tipo);
        case Columna::Folio:
            return cmp(a.folio, b.folio);
        case Columna::Fecha:
            return cmp(a.fecha ? a.fecha->days : INT32_MIN, b.fecha ? b.fecha->days : INT32_MIN);
        case Columna::Estatus:
            return cmp(a.estatus, b.estatus);
    }
    return 0;
}

}  // namespace

bool FilaDatos::llevaCompanero() const {
    // Tests the label, not the table and code, so `tipo` must hold what etiquetaTipo gives for a
    // point-of-sale "P".
    return idSis && *idSis > 0 && tipo == etiquetaTipo(tabla::kPuntoVenta, "P");
}

std::string textoFecha(const std::optional<Date>& fecha) {
    if (!fecha || fecha->days == 0) return {};
    int y = 0, m = 0, d = 0;
    fecha->toYmd(y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d, kMeses[(m - 1) % 12], y);
    return buf;
}

std::vector<std::string> palabrasFiltro(std::string_view texto) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < texto.size()) {
        while (i < texto.size() && texto[i] == ' ') ++i;
        size_t j = i;
        while (j < texto.size() && texto[j] != ' ') ++j;
        // j equals i only after trailing blanks, so no empty word is stored.
        if (j > i) out.push_back(mayusculas(texto.substr(i, j - i)));
        i = j;
    }
    return out;
}

std::optional<std::vector<Rango>> coincidencias(std::string_view folio,
                                                const std::vector<std::string>& palabras) {
    const std::string f = mayusculas(folio);
    std::vector<bool> usado(f.size(), false);
    std::vector<Rango> out;
    // Longer words first, so a short word cannot take the place a longer
    // one needs ("1" and "12" in "A12").
    std::vector<const std::string*> orden;
    for (const auto& p : palabras) orden.push_back(&p);
    std::stable_sort(orden.begin(), orden.end(), [](const std::string* a, const std::string* b) {
        return a->size() > b->size();
    });
    for (const std::string* p : orden) {
        if (p->empty()) continue;
        bool hallada = false;
        // Tries each occurrence until one overlaps no range already taken. With "1" and "12" in
        // "A121", "12" takes bytes 1-2, then "1" is refused at 1 and taken at 3.
        for (size_t at = f.find(*p); at != std::string::npos; at = f.find(*p, at + 1)) {
            if (std::any_of(usado.begin() + at, usado.begin() + at + p->size(),
                            [](bool u) { return u; }))
                continue;
            std::fill(usado.begin() + at, usado.begin() + at + p->size(), true);
            out.emplace_back(at, p->size());
            hallada = true;
            break;
        }
        if (!hallada) return std::nullopt;
    }
    // The ranges were found in order of word length; callers get them from left to right.
    std::sort(out.begin(), out.end());
    return out;
}

// The current type and word filters are kept and applied to the new rows through aplica().
void TSeleccion::carga(std::vector<FilaDatos> filas) {
    filas_ = std::move(filas);
    for (auto& f : filas_) f.sel = true;
    std::stable_sort(filas_.begin(), filas_.end(), antesBase);
    columna_ = Columna::Fecha;
    descendente_ = false;
    // Marks the order as not chosen by a click, so a first click on Fecha sorts ascending instead
    // of reversing.
    ordenInicial_ = true;
    aplica();
}

std::vector<std::string> TSeleccion::opcionesTipo() const {
    // The set drops duplicates and sorts the labels. It is filled from all rows, not the shown
    // ones, so the choices do not shrink under a filter.
    std::set<std::string> tipos;
    for (const auto& f : filas_) tipos.insert(f.tipo);
    std::vector<std::string> out{std::string(kTodosLosTipos)};
    out.insert(out.end(), tipos.begin(), tipos.end());
    return out;
}

void TSeleccion::filtraTipo(std::string_view etiqueta) {
    // An empty tipo_ means no type filter.
    tipo_ = etiqueta == kTodosLosTipos ? std::string() : std::string(etiqueta);
    aplica();
}

void TSeleccion::filtraTexto(std::string_view texto) {
    palabras_ = palabrasFiltro(texto);
    aplica();
}

std::vector<Rango> TSeleccion::resaltado(size_t fila) const {
    auto r = coincidencias(visible(fila).folio, palabras_);
    return r ? *r : std::vector<Rango>{};
}

void TSeleccion::ordena(Columna columna) {
    if (columna == columna_ && !ordenInicial_)
        descendente_ = !descendente_;
    else
        descendente_ = false;
    columna_ = columna;
    ordenInicial_ = false;
    std::stable_sort(filas_.begin(), filas_.end(), [this](const FilaDatos& a, const FilaDatos& b) {
        const int c = compara(a, b, columna_);
        if (c != 0) return descendente_ ? c > 0 : c < 0;
        // Ties fall back on date and folio, reversed as well when descending, so a second click
        // turns the whole order round.
        return descendente_ ? antesBase(b, a) : antesBase(a, b);
    });
    aplica();
}

// A row must pass both filters. Walking filas_ from the start gives visibles_ the sort order.
void TSeleccion::aplica() {
    visibles_.clear();
    for (size_t i = 0; i < filas_.size(); ++i) {
        const FilaDatos& f = filas_[i];
        if (!tipo_.empty() && f.tipo != tipo_) continue;
        if (!palabras_.empty() && !coincidencias(f.folio, palabras_)) continue;
        visibles_.push_back(i);
    }
}

void TSeleccion::alterna(size_t fila) {
    // Nothing is sorted again, so under a sort by Sel the row stays where it is. A position out of
    // range throws.
    FilaDatos& f = filas_.at(visibles_.at(fila));
    f.sel = !f.sel;
}

void TSeleccion::marca(size_t fila, bool sel) {
    filas_.at(visibles_.at(fila)).sel = sel;
}

void TSeleccion::seleccionaTodo() {
    for (size_t i : visibles_) filas_[i].sel = true;
}

void TSeleccion::seleccionaNada() {
    for (size_t i : visibles_) filas_[i].sel = false;
}

void TSeleccion::invierte() {
    for (size_t i : visibles_) filas_[i].sel = !filas_[i].sel;
}

int TSeleccion::seleccionadas() const {
    return static_cast<int>(
        std::count_if(filas_.begin(), filas_.end(), [](const FilaDatos& f) { return f.sel; }));
}

std::string TSeleccion::contador() const {
    // A single selected row gives "1 doc 1 sel"; three rows with two selected give "3 docs - 2
    // sel".
    return std::to_string(total()) + (total() == 1 ? " doc " : " docs - ") +
           std::to_string(seleccionadas()) + " sel";
}

std::vector<FilaDatos> TSeleccion::filasSeleccionadas() const {
    std::vector<FilaDatos> out;
    for (const auto& f : filas_)
        if (f.sel) out.push_back(f);
    return out;
}

std::string preguntaConfirmacion(bool enviar, int cuantos) {
    const bool uno = cuantos == 1;
    if (enviar)
        return "¿Desea enviar " + std::to_string(cuantos) + (uno ? " documento?" : " documentos?");
    return "¿Desea eliminar " + std::to_string(cuantos) + (uno ? " documento" : " documentos") +
           " de la cola de replicación?";
}

}  // namespace vorlat::sendtool
