// The settings tree on the engine's connection, the company preferences
// of Microsip's REGISTRY and the branch and warehouse context.

#include "engine/recorta.h"
#include "engine/texpsql.h"

namespace vorlat::engine {

namespace {

// A preference is a registry row whose parent is the root folder PreferenciasEmpresa, the one with
// padre_id 0.
const char* const kSqlPreferencia =
    "select valor from registry where nombre=:nombre and padre_id= (select elemento_id from "
    "registry where padre_id=0 and nombre='PreferenciasEmpresa')";

}  // namespace

// Returns the id of the node with this name under padre. An existing node is just read when
// lectura is true; a missing one is created even then. For type 'V', valor is an output when the
// node is found by a read and an input when it is written.
int TexpSQL::RegistroNodo(const std::string& nombre, char tipo, bool lectura, int padre,
                          std::string& valor) {
    const std::string sqlBusca =
        "SELECT registro_id,valor FROM exp_registro WHERE nombre = :nombre and padre_id = :padre";
    // Leaves id and v untouched when there is no such node, so the id stays 0 until a search
    // succeeds.
    auto busca = [&](int& id, std::string& v) {
        qReg->SQL(sqlBusca);
        fb::Statement& q = qReg->q();
        q.set("nombre", nombre);
        q.set("padre", padre);
        q.execute();
        const bool hay = !q.eof();
        if (hay) {
            id = q.field(0).asInt();
            v = q.field(1).asString();
        }
        q.close();
        return hay;
    };
    TStart();
    int id = 0;
    std::string guardado;
    const bool existe = busca(id, guardado);
    if (!lectura || !existe) {
        // Folders carry no value, so a node of another type than 'V' is stored with null.
        const Value v = tipo == 'V' ? Value(valor) : Value();
        qRegUpd->SQL(
            "UPDATE exp_registro SET tipo = :tipo, valor = :valor WHERE nombre = :nombre and "
            "padre_id = :padre_id");
        fb::Statement& u = qRegUpd->q();
        u.set("tipo", std::string(1, tipo));
        u.set("valor", v);
        u.set("nombre", nombre);
        u.set("padre_id", padre);
        u.execute();
        // No row touched means that the node does not exist yet, so it is inserted.
        if (u.rowsAffected() == 0) {
            qRegUpd->SQL(
                "INSERT INTO exp_registro (nombre, tipo, padre_id, valor) VALUES (:nombre, :tipo, "
                ":padre_id, :valor)");
            fb::Statement& i = qRegUpd->q();
            i.set("nombre", nombre);
            i.set("tipo", std::string(1, tipo));
            i.set("padre_id", padre);
            i.set("valor", v);
            i.execute();
        }
        // This commits the whole update transaction, so work the caller has pending on it is
        // committed too. Transactions are started again for the search that follows.
        TCommit();
        TStart();
        // The insert does not return registro_id, so the node is searched again to learn it.
        busca(id, guardado);
    } else if (tipo == 'V') {
        valor = guardado;
    }
    return id;
}

// Walks the folders and then reads or writes the value below the last one. Empty folder names are
// skipped: Registro("", "", "", "Sucursal", ...) works directly under parent 0. Reading a value
// that does not exist creates it empty.
void TexpSQL::Registro(const std::string& usuario, const std::string& sistema,
                       const std::string& ventana, const std::string& dato, std::string& valor,
                       bool lectura) {
    if (lectura) valor.clear();
    std::string nada;
    int padre = 0;
    // The path goes system, window, user, which is not the order of the parameters. Changing it
    // would look for stored settings under other parents.
    for (const std::string* carpeta : {&sistema, &ventana, &usuario}) {
        if (carpeta->empty()) continue;
        nada.clear();
        padre = RegistroNodo(*carpeta, 'F', lectura, padre, nada);
    }
    RegistroNodo(dato, 'V', lectura, padre, valor);
}

// The text "S" is true; other texts and a missing preference are false. The flag is set after the
// query, so a failed read is tried again next time.
bool TexpSQL::preferencia(const char* nombre, bool& calculada, bool& valor) {
    if (calculada) return valor;
    valor = textoPreferencia(nombre) == "S";
    calculada = true;
    return valor;
}

std::string TexpSQL::textoPreferencia(const char* nombre) {
    TStart();
    TQuery& q = *qDet[3];
    q.SQL(kSqlPreferencia);
    q.q().set("nombre", std::string(nombre));
    q.q().execute();
    std::string v = q.q().eof() ? std::string() : engine::recorta(q.q().field(0).asString());
    q.q().close();
    return v;
}

// The three integration getters each keep their own pair of flag and value, so the registry is
// asked once per preference.
bool TexpSQL::GetIntegracion_BA_CC() {
    return preferencia("INTEG_BA_CC", FCalcIntegBACC, fIntegracion_BA_CC);
}
bool TexpSQL::GetIntegracion_BA_CP() {
    return preferencia("INTEG_BA_CP", FCalcIntegBACP, fIntegracion_BA_CP);
}
bool TexpSQL::GetIntegracion_CM_IN() {
    return preferencia("INTEG_IN_CM", FCalcIntegCMIN, fIntegracion_CM_IN);
}

// Empty means not read yet, so a missing preference is looked up again on each call.
std::string TexpSQL::MetodoCosteo() {
    if (fMetodoCosteo.empty()) fMetodoCosteo = textoPreferencia("METODO_COSTEO");
    return fMetodoCosteo;
}

// Builds the condition to put after a column name: "3,5" becomes " IN (3,5)". An empty list gives
// empty text, that is, no filter. The list goes into the SQL as it comes, so it must be ids
// separated by commas.
void TexpSQL::setAlmacenes(const std::string& lista) {
    FSetAlmacenes = lista.empty() ? std::string() : " IN (" + lista + ")";
}

// Gathers the configured branch and those found by the query in fSucursalesLocales, where
// duplicates merge. The joined text is returned by the call that fills the set; once the set holds
// something, later calls return empty text. An error is logged and what was gathered so far is
// kept.
std::string TexpSQL::SucursalesLocales(bool todosAlm) {
    if (!fSucursalesLocales.empty()) return {};
    try {
        std::string suc;
        Registro("", "", "", "Sucursal", suc, true);
        suc = engine::recorta(suc);
        if (!suc.empty()) fSucursalesLocales.insert(suc);
        TStart();
        TQuery& q = *qDet[4];
        q.SQL(todosAlm ? "select s.sucursal_id from exp_sync_sucursales s\r\n"
                         "  join almacenes a on a.almacen_id = s.almacen_id\r\n"
                         "where coalesce(s.estatus, '') <> 'I'"
                       : "select s.sucursal_id from exp_sync_sucursales s\r\n"
                         "where coalesce(s.estatus, '') <> 'I' and s.tipo in ('L', 'P')");
        for (q.q().execute(); q.q().fetch();)
            fSucursalesLocales.insert(std::to_string(q.q().field(0).asInt64()));
        q.q().close();
    } catch (const std::exception& e) {
        Log("<> Error al obtener las sucursales locales:");
        Log(e.what());
    }
    std::string texto;
    for (const auto& s : fSucursalesLocales) texto += (texto.empty() ? "" : ",") + s;
    return texto;
}

// Loads the table of branches and warehouses once and keeps it while it has rows. The left join
// also gives a row to a branch whose warehouse is not in this database.
void TexpSQL::AlmacenesXsucursal() {
    if (!mSuc_.isOpen()) {
        mSuc_.addField("SucID", memtable::FieldType::Integer);
        mSuc_.addField("almID", memtable::FieldType::Integer);
        mSuc_.open();
        mSuc_.addIndex("iSuc", "SucID");
        mSuc_.setIndex("iSuc");
    }
    if (!mSuc_.isEmpty()) return;
    TStart();
    TQuery& q = *qDet[5];
    q.SQL(
        "SELECT sucursal_id, s.nombre, a.almacen_id FROM exp_sync_sucursales s LEFT JOIN "
        "almacenes a on a.almacen_id=s.almacen_id");
    for (q.q().execute(); q.q().fetch();) {
        mSuc_.append();
        mSuc_.setValue("SucID", Value(q.q().field(0).asInt64()));
        mSuc_.setValue("almID", Value(q.q().field(2).asInt64()));
        mSuc_.post();
    }
    q.q().close();
}

// Takes the warehouse with the highest es_predet and remembers its id and name. While falmID is 0,
// as with an empty table, the query runs again on each call.
int TexpSQL::AlmacenPredeterminado() {
    if (falmID == 0) {
        TStart();
        TQuery& q = *qDet[6];
        q.SQL("select first 1 almacen_id,nombre from almacenes order by es_predet desc");
        q.q().execute();
        if (!q.q().eof()) {
            falmID = q.q().field(0).asInt();
            fNomAlm = q.q().field(1).asString();
        }
        q.q().close();
    }
    return falmID;
}

}  // namespace vorlat::engine
