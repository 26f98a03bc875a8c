/*
 * Keeps an in-memory model of which tables replicate and turns its edits into trigger switches in
 * the database. The rows read from the catalogue are loaded once into sorted rows, a list of
 * trigger names per table number and a numbered tree of nodes. Edits touch only the wanted state
 * of the rows, and the marks of the nodes are then derived again from them. Saving compares wanted
 * with saved state, runs the resulting statements in one transaction and only after the commit
 * takes the wanted state as saved. The filter functions at the end work apart from the tree, on
 * normalised text.
 */
#include "setup/arbol_replicacion.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/text/codepage.h"
#include "shell/helpers/texto.h"

namespace vorlat::setup {
namespace {

// Upper case without the accents of the five vowels; one character for one.
char32_t plano(char32_t c) {
    switch (c) {
        case U'á':
        case U'Á':
            return U'A';
        case U'é':
        case U'É':
            return U'E';
        case U'í':
        case U'Í':
            return U'I';
        case U'ó':
        case U'Ó':
            return U'O';
        case U'ú':
        case U'Ú':
            return U'U';
        default:
            break;
    }
    // Latin-1 small letters lie 32 above their capitals, so ñ (0xF1) becomes Ñ (0xD1) and stays
    // distinct from N. 0xF7 is the division sign, not a letter, and 0xFF is left out because its
    // capital is not 32 below.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
    return c;
}

std::u32string normaliza(std::string_view s) {
    std::u32string r = text::utf8ToCodePoints(s);
    for (char32_t& c : r) c = plano(c);
    return r;
}

// Every word found at its own place of the text; false when one is missing.
bool todasEn(const std::u32string& texto, const std::vector<std::u32string>& palabras) {
    // One flag per character of the text, set once a word has claimed it. Words AN and AN both fit
    // in BANANA (places 1 and 3), but in BANCO the second finds its only place taken and the
    // result is false.
    std::vector<bool> usado(texto.size(), false);
    for (const std::u32string& p : palabras) {
        bool hallada = false;
        for (size_t pos = texto.find(p); pos != std::u32string::npos;
             pos = texto.find(p, pos + 1)) {
            if (std::any_of(usado.begin() + pos, usado.begin() + pos + p.size(),
                            [](bool u) { return u; }))
                continue;
            std::fill(usado.begin() + pos, usado.begin() + pos + p.size(), true);
            hallada = true;
            break;
        }
        if (!hallada) return false;
    }
    return true;
}

// Quotes a name as an SQL identifier, doubling inner quotes: a"b becomes "a""b".
std::string citado(const std::string& nombre) {
    std::string r = "\"";
    for (char c : nombre) {
        r += c;
        if (c == '"') r += '"';
    }
    return r + "\"";
}

}  // namespace

void TArbolReplicacion::carga(const std::vector<TriggerReplicacion>& triggers) {
    filas_.clear();
    triggers_.clear();
    nodos_.clear();
    std::map<int, size_t> porId;
    for (const TriggerReplicacion& t : triggers) {
        triggers_[t.id].push_back(t.trigger);
        // The first trigger of a table number creates its row, state included; later ones only add
        // their name to the list above.
        if (porId.count(t.id)) continue;
        FilaSync f;
        f.ID = t.id;
        f.Grupo = t.grupo;
        f.Tabla = t.tabla;
        // Both states start equal, so a freshly loaded tree has no changes.
        f.Activo = f.Modificada = !t.inactivo;
        f.Nombre = t.nombre;
        f.Tipo = t.tipo == 'D' ? 'D' : 'C';
        f.Grupo2 = t.grupo2;
        porId[t.id] = filas_.size();
        filas_.push_back(std::move(f));
    }
    // Rows in the order of the walk: group, type, description.
    std::stable_sort(filas_.begin(), filas_.end(), [](const FilaSync& a, const FilaSync& b) {
        return std::tie(a.Grupo, a.Tipo, a.Nombre) < std::tie(b.Grupo, b.Tipo, b.Nombre);
    });
    nodos_[kCatalogos] = NodoArbol{kCatalogos, 0, "Catálogos", false, false, {}};
    nodos_[kDocumentos] = NodoArbol{kDocumentos, 0, "Documentos", false, false, {}};
    // Numbers 1 and 2 are the fixed roots. Groups are numbered from 3 in row order and
    // sub-headings continue after the last group: with two groups, 3 and 4, the first sub-heading
    // is 5.
    int siguiente = 3;
    std::map<std::pair<char, std::string>, int> grupos;
    for (FilaSync& f : filas_) {
        // The type is part of the key, so a group name used by both catalogues and documents gets
        // one node under each root.
        auto clave = std::make_pair(f.Tipo, f.Grupo);
        auto it = grupos.find(clave);
        if (it == grupos.end()) {
            const int padre = f.Tipo == 'C' ? kCatalogos : kDocumentos;
            nodos_[siguiente] =
                NodoArbol{siguiente, padre, helpers::Capitaliza(f.Grupo), false, false, {}};
            nodos_[padre].hijos.push_back(siguiente);
            it = grupos.emplace(clave, siguiente++).first;
        }
        f.Nodo = it->second;
    }
    // Sub-headings of the catalogue groups.
    std::map<std::pair<int, std::string>, int> subs;
    // Needs the pass above to be complete: f.Nodo still holds the group's node here, which serves
    // as parent and as part of the key, and is then replaced by the sub-heading's node. Document
    // rows and rows without a sub-heading stay directly under their group.
    for (FilaSync& f : filas_) {
        if (f.Tipo != 'C' || helpers::EsVacio(f.Grupo2)) continue;
        auto clave = std::make_pair(f.Nodo, f.Grupo2);
        auto it = subs.find(clave);
        if (it == subs.end()) {
            nodos_[siguiente] =
                NodoArbol{siguiente, f.Nodo, helpers::Capitaliza(f.Grupo2), false, false, {}};
            nodos_[f.Nodo].hijos.push_back(siguiente);
            it = subs.emplace(clave, siguiente++).first;
        }
        f.Nodo = it->second;
    }
    recalcula();
}

const std::vector<std::string>& TArbolReplicacion::triggers(int id) const {
    static const std::vector<std::string> ninguno;
    auto it = triggers_.find(id);
    return it == triggers_.end() ? ninguno : it->second;
}

// Collects the node and its descendants with an explicit stack, then scans the rows, so the result
// follows row order and not tree order. A number with no node gives an empty list.
std::vector<size_t> TArbolReplicacion::filasDeNodo(int numero) const {
    std::set<int> debajo;
    std::vector<int> pila{numero};
    while (!pila.empty()) {
        const int n = pila.back();
        pila.pop_back();
        if (!debajo.insert(n).second) continue;
        auto it = nodos_.find(n);
        if (it != nodos_.end())
            pila.insert(pila.end(), it->second.hijos.begin(), it->second.hijos.end());
    }
    std::vector<size_t> r;
    for (size_t i = 0; i < filas_.size(); ++i)
        if (debajo.count(filas_[i].Nodo)) r.push_back(i);
    return r;
}

void TArbolReplicacion::marcaNodo(int numero, bool activo) {
    for (size_t i : filasDeNodo(numero)) filas_[i].Activo = activo;
    recalcula();
}

void TArbolReplicacion::cambiaActivo(size_t fila, bool activo) {
    // at() throws std::out_of_range for a row that does not exist, before anything changes.
    filas_.at(fila).Activo = activo;
    recalcula();
}

void TArbolReplicacion::selecciona(Seleccion op, size_t filaActual) {
    const bool grupo =
        op == Seleccion::TodoGrupo || op == Seleccion::NadaGrupo || op == Seleccion::InvierteGrupo;
    // The current row matters only to the group operations, which do nothing when it is out of
    // range. The others ignore it.
    if (grupo && filaActual >= filas_.size()) return;
    const std::string g = grupo ? filas_[filaActual].Grupo : std::string();
    for (FilaSync& f : filas_) {
        // Rows are matched by group name alone, whatever their type or sub-heading.
        if (grupo && f.Grupo != g) continue;
        switch (op) {
            case Seleccion::Todo:
            case Seleccion::TodoGrupo:
                f.Activo = true;
                break;
            case Seleccion::Nada:
            case Seleccion::NadaGrupo:
                f.Activo = false;
                break;
            case Seleccion::Invierte:
            case Seleccion::InvierteGrupo:
                f.Activo = !f.Activo;
                break;
        }
    }
    recalcula();
}

bool TArbolReplicacion::hayCambios() const {
    return std::any_of(filas_.begin(), filas_.end(),
                       [](const FilaSync& f) { return f.cambiada(); });
}

std::vector<std::string> TArbolReplicacion::sentenciasAlter() const {
    std::vector<std::string> r;
    for (const FilaSync& f : filas_) {
        if (!f.cambiada()) continue;
        // Every trigger of the table gets the row's wanted state, so a table with three triggers
        // yields three statements.
        for (const std::string& t : triggers(f.ID))
            r.push_back("ALTER TRIGGER " + citado(t) + (f.Activo ? " ACTIVE" : " INACTIVE"));
    }
    return r;
}

void TArbolReplicacion::confirmaGuardado() {
    for (FilaSync& f : filas_) f.Modificada = f.Activo;
    recalcula();
}

// Rebuilds the marks of all nodes from the rows. It must run after any change to Activo or
// Modificada, or the tree would show old marks. A node is checked as soon as one row below it is
// active, not only when all are.
void TArbolReplicacion::recalcula() {
    for (auto& [n, nodo] : nodos_) nodo.checked = nodo.cambiado = false;
    for (const FilaSync& f : filas_) {
        // The row's node and every ancestor.
        for (int n = f.Nodo; n != 0;) {
            auto it = nodos_.find(n);
            if (it == nodos_.end()) break;
            it->second.checked = it->second.checked || f.Activo;
            it->second.cambiado = it->second.cambiado || f.cambiada();
            n = it->second.padre;
        }
    }
}

// Runs of blanks produce no empty words, and the words come out normalised, as the comparisons
// with normalised cells require.
std::vector<std::u32string> palabrasFiltro(std::string_view texto) {
    std::vector<std::u32string> r;
    std::u32string actual;
    for (char32_t c : normaliza(texto)) {
        if (c == U' ' || c == U'\t') {
            if (!actual.empty()) r.push_back(std::move(actual));
            actual.clear();
        } else {
            actual += c;
        }
    }
    if (!actual.empty()) r.push_back(std::move(actual));
    return r;
}

bool pasaFiltro(const FilaSync& fila, const std::vector<std::u32string>& palabras) {
    if (palabras.empty()) return true;
    // All the words must fit in the same column; one found in the name and another in the
    // description do not add up.
    return todasEn(normaliza(fila.Tabla), palabras) || todasEn(normaliza(fila.Nombre), palabras);
}

// Marks every free occurrence, where the filter stops at the first. ANA in BANANA gives only (1,
// 3), since the match at 3 overlaps it. Positions hold for the original cell because normalising
// keeps one character for one.
std::vector<std::pair<size_t, size_t>> resaltados(std::string_view celda,
                                                  const std::vector<std::u32string>& palabras) {
    const std::u32string t = normaliza(celda);
    std::vector<bool> marcado(t.size(), false);
    std::vector<std::pair<size_t, size_t>> r;
    for (const std::u32string& p : palabras) {
        // An empty word would match at every position and add ranges of length zero.
        if (p.empty()) continue;
        for (size_t pos = t.find(p); pos != std::u32string::npos; pos = t.find(p, pos + 1)) {
            if (std::any_of(marcado.begin() + pos, marcado.begin() + pos + p.size(),
                            [](bool m) { return m; }))
                continue;
            std::fill(marcado.begin() + pos, marcado.begin() + pos + p.size(), true);
            r.emplace_back(pos, p.size());
        }
    }
    // Ranges were gathered word by word; sorting puts them in text order.
    std::sort(r.begin(), r.end());
    return r;
}

std::vector<TriggerReplicacion> leeTriggersReplicacion(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    // One result row per trigger, so a table repeats for each of its triggers. System table names
    // are padded with blanks, hence the trims, without which the padding would end up in the
    // quoted names.
    fb::Statement q(tr,
                    "select s.id, trim(s.grupo), lower(trim(s.nombre)), trim(t.rdb$trigger_name),"
                    " coalesce(t.rdb$trigger_inactive, 0), trim(s.descripcion), s.tipo,"
                    " trim(s.grupo2)"
                    " from rdb$triggers t"
                    " join exp_sync_tablas s on upper(s.nombre) = trim(t.rdb$relation_name)"
                    " where t.rdb$trigger_name starting with 'TR_S' and s.grupo is not null"
                    " order by s.id, t.rdb$trigger_name");
    std::vector<TriggerReplicacion> r;
    while (q.fetch()) {
        TriggerReplicacion t;
        t.id = static_cast<int>(q.field(0).asInt64());
        t.grupo = q.field(1).asString();
        t.tabla = q.field(2).asString();
        t.trigger = q.field(3).asString();
        t.inactivo = q.field(4).asInt64() != 0;
        t.nombre = q.field(5).isNull() ? std::string() : q.field(5).asString();
        const std::string tipo = q.field(6).isNull() ? std::string() : q.field(6).asString();
        // Anything but "D", null included, counts as a catalogue.
        t.tipo = tipo == "D" ? 'D' : 'C';
        t.grupo2 = q.field(7).isNull() ? std::string() : q.field(7).asString();
        r.push_back(std::move(t));
    }
    tr.commit();
    return r;
}

bool guardaReplicacion(fb::Attachment& db, TArbolReplicacion& arbol) {
    const std::vector<std::string> sentencias = arbol.sentenciasAlter();
    // Taken before confirmaGuardado, which makes both states equal and would turn the answer into
    // false.
    const bool cambios = arbol.hayCambios();
    fb::Transaction tr(db, fb::TransactionOptions::update());
    // The transaction rolls back when destroyed uncommitted.
    for (const std::string& s : sentencias) tr.execute(s);
    tr.commit();
    // Reached only if every statement and the commit succeeded. After an exception the tree keeps
    // its pending changes, and a new attempt produces the same statements.
    arbol.confirmaGuardado();
    return cambios;
}

}  // namespace vorlat::setup
