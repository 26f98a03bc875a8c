#pragma once

// The configuration window's replication tree without widgets: which
// replicated tables exist (one row per table of the catalogue EXP_SYNC_TABLAS
// that has replication triggers), which of them are wanted active, the tree
// of groups that shows them, the filter of the grid and the switching of the
// triggers in the database.
//
//   TArbolReplicacion a;
//   a.carga(leeTriggersReplicacion(db));
//   a.marcaNodo(TArbolReplicacion::kCatalogos, false);  // every catalogue off
//   guardaReplicacion(db, a);                           // ALTER TRIGGER ..., one transaction

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"

namespace vorlat::setup {

// One replication trigger with its table's catalogue row.
struct TriggerReplicacion {
    int id = 0;             // table number
    std::string grupo;      // catalogue group
    std::string tabla;      // table name, lower case
    std::string trigger;    // trigger name
    bool inactivo = false;  // the trigger is inactive now
    std::string nombre;     // description
    char tipo = 'C';        // 'C' catalogue or 'D' document
    std::string grupo2;     // sub-heading ("" none)
};

// A row of the grid (trSync).
struct FilaSync {
    int ID = 0;
    std::string Grupo;
    std::string Tabla;
    bool Activo = false;  // wanted state
    std::string Nombre;
    bool Modificada = false;  // state saved in the database
    char Tipo = 'C';
    std::string Grupo2;
    int Nodo = 0;  // tree node showing the row
    bool cambiada() const { return Activo != Modificada; }
};

struct NodoArbol {
    int numero = 0;
    int padre = 0;  // 0 for the two roots
    std::string caption;
    bool checked = false;
    bool cambiado = false;  // some row below differs from its saved state
    std::vector<int> hijos;
};

enum class Seleccion {
    Todo,          // "Seleccionar todo"
    TodoGrupo,     // "Seleccionar todo el grupo"
    Nada,          // "No seleccionar nada"
    NadaGrupo,     // "No seleccionar nada del grupo"
    Invierte,      // "Invertir la selección"
    InvierteGrupo  // "Invertir la selección en el grupo"
};

class TArbolReplicacion {
  public:
    static constexpr int kCatalogos = 1;
    static constexpr int kDocumentos = 2;

    // Builds rows, trigger lists and nodes from the triggers (any order).
    void carga(const std::vector<TriggerReplicacion>& triggers);

    const std::vector<FilaSync>& filas() const { return filas_; }
    const std::map<int, NodoArbol>& nodos() const { return nodos_; }
    const NodoArbol& nodo(int numero) const { return nodos_.at(numero); }
    // mTrigg: the triggers of a table number.
    const std::vector<std::string>& triggers(int id) const;

    // Rows (indices) of the node and of every node below it, in row order.
    std::vector<size_t> filasDeNodo(int numero) const;
    // Checking a node sets every row below it.
    void marcaNodo(int numero, bool activo);
    // Toggling "Activo" of one row.
    void cambiaActivo(size_t fila, bool activo);
    // The pop-up menu's operations; the group ones use the row's group.
    void selecciona(Seleccion op, size_t filaActual);

    bool hayCambios() const;
    // "ALTER TRIGGER <name> ACTIVE|INACTIVE" for every trigger of every
    // changed row, the name quoted.
    std::vector<std::string> sentenciasAlter() const;
    // After a commit: the wanted state is the saved state.
    void confirmaGuardado();

  private:
    void recalcula();

    std::vector<FilaSync> filas_;
    std::map<int, std::vector<std::string>> triggers_;
    std::map<int, NodoArbol> nodos_;
};

// The filter of the grid: the words of the text (split at blanks).
std::vector<std::u32string> palabrasFiltro(std::string_view texto);
// A row is shown when every word occurs in the table name, or else every
// word in the description; upper case and without the accents á é í ó ú,
// each occurrence used for one word only. No words: every row.
bool pasaFiltro(const FilaSync& fila, const std::vector<std::u32string>& palabras);
// Where the words occur in a cell: (first character, length) in characters
// of the cell's text, sorted, not overlapping.
std::vector<std::pair<size_t, size_t>> resaltados(std::string_view celda,
                                                  const std::vector<std::u32string>& palabras);

// The triggers whose name begins with "TR_S" and whose table has a group in
// the catalogue.
std::vector<TriggerReplicacion> leeTriggersReplicacion(fb::Attachment& db);
// Runs sentenciasAlter() in one transaction on `db` (an administrator's
// attachment) and commits; on any error rolls everything back and throws.
// Returns whether some table changed; afterwards the tree is confirmed.
bool guardaReplicacion(fb::Attachment& db, TArbolReplicacion& arbol);

}  // namespace vorlat::setup
