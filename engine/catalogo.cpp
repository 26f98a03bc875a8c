// Existence checks, id generators, high-water marks, column types and the
// list of tables with changes pending for a branch.

#include "engine/recorta.h"
#include "engine/texpsql.h"
#include "platform/fb/savepoint.h"

namespace vorlat::engine {

namespace {

// Bytes of a metadata name in the catalog.
constexpr std::size_t kLargoIdentificador = 31;

// Firebird keeps unquoted names in upper case, so a name is folded before it is compared with the
// catalog. The fold covers a to z alone and does not depend on the locale; the bytes of accented
// letters pass through unchanged.
std::string mayusculas(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Reads the first column of the first row. No row and a null both come back as 0, so a caller
// cannot tell them apart from a stored 0. The cursor is left open for the caller to close.
int64_t escalar(fb::Statement& q) {
    q.execute();
    if (q.eof() || q.field(0).isNull()) return 0;
    return q.field(0).asInt64();
}

}  // namespace

// Shares qDet[0] with TablaReplicada and ExisteCampo. Setting the SQL replaces the statement, so
// the answer is taken and the cursor closed before returning.
bool TexpSQL::ExisteTabla(const std::string& Nombre) {
    // Longer than an identifier can be: no such relation (and no overflow
    // of the catalog's column).
    if (recorta(Nombre).size() > kLargoIdentificador) return false;
    TQuery& q = *qDet[0];
    // This catalog table lists views as well as tables, so the name of a view also gives true.
    q.SQL("select 1 from rdb$relations where rdb$relation_name = :nombre");
    q.q().set("nombre", mayusculas(engine::recorta(Nombre)));
    q.q().execute();
    const bool existe = !q.q().eof();
    q.q().close();
    return existe;
}

// Gives back the upper-case name when the table is in the replication list and empty text
// otherwise, so the result serves both as a test and as the normalised name. Empty and overlong
// names are answered without a query.
std::string TexpSQL::TablaReplicada(const std::string& Nombre) {
    const std::string nombre = mayusculas(engine::recorta(Nombre));
    if (nombre.empty() || nombre.size() > kLargoIdentificador) return {};
    TQuery& q = *qDet[0];
    // The stored name is trimmed and folded too, because the list may hold it in another case than
    // the catalog does.
    q.SQL("select first 1 1 from exp_sync_tablas where upper(trim(nombre)) = :nombre");
    q.q().set("nombre", nombre);
    q.q().execute();
    const bool listada = !q.q().eof();
    q.q().close();
    return listada ? nombre : std::string();
}

// Both names go through the length limit first, as in ExisteTabla. A table that does not exist
// gives false, the same as a missing column.
bool TexpSQL::ExisteCampo(const std::string& Tabla, const std::string& Campo) {
    if (recorta(Tabla).size() > kLargoIdentificador || recorta(Campo).size() > kLargoIdentificador)
        return false;
    TQuery& q = *qDet[0];
    q.SQL(
        "select 1 from rdb$relation_fields where rdb$relation_name = :tabla and "
        "rdb$field_name = :campo");
    q.q().set("tabla", mayusculas(engine::recorta(Tabla)));
    q.q().set("campo", mayusculas(engine::recorta(Campo)));
    q.q().execute();
    const bool existe = !q.q().eof();
    q.q().close();
    return existe;
}

// With Suma 0 it looks ahead without advancing: a generator at 7 gives 8 and stays at 7. With Suma
// 1 the same generator moves to 8 and 8 is returned. A missing generator is created, and the call
// answers 1.
int64_t TexpSQL::GetNextID(const std::string& Tabla, int Suma) {
    // The name becomes part of an identifier: only plain names are taken.
    const std::string generador = "gen_exp_" + Tabla;
    fb::Savepoint::checkName(generador);
    try {
        TQuery& q = *qUpd[6];
        q.SQL("select gen_id(" + generador + "," + std::to_string(Suma) + ") from rdb$database");
        const int64_t v = escalar(q.q());
        return Suma == 0 ? v + 1 : v;
    } catch (const fb::Error&) {
        // Any failure counts as a missing generator. DDL runs on a short
        // transaction of its own so that the session's work is untouched.
        fb::Transaction ddl(fbDB, fb::TransactionOptions::update());
        // The creation is committed before the value is set, so that the second statement finds
        // the generator in place. After a request with Suma 1 it stands at 1 and the next one
        // gives 2. With Suma 0 it stays at 0, which agrees with the 1 that is returned.
        try {
            ddl.execute("CREATE GENERATOR " + generador);
            ddl.commit();
            if (Suma > 0) {
                ddl.start();
                ddl.execute("SET GENERATOR " + generador + " TO 1");
                ddl.commit();
            }
        } catch (const fb::Error& e) {
            // The preparation grants the replication account the right to
            // create its counters; without it the database needs preparing.
            if (ddl.active()) ddl.rollback();
            // Code, code list, SQL and exception name are carried over from the first error; the
            // message alone changes, so callers can still classify the failure.
            throw fb::Error(e.code(), e.codes(),
                            "No fue posible crear el generador " + mayusculas(generador) +
                                " (¿falta preparar la base de datos?): " + e.message(),
                            e.sql(), e.exceptionName());
        }
        return 1;
    }
}

// Generators stand outside transaction control: an id taken here is not given back by a rollback,
// so gaps in the numbering are normal. It shares qUpd[6] with GetNextID and getCAT_ID.
int64_t TexpSQL::getDOCTO_ID() {
    TQuery& q = *qUpd[6];
    q.SQL("select GEN_ID(ID_DOCTOS,1) from rdb$database");
    return escalar(q.q());
}

int64_t TexpSQL::getCAT_ID() {
    TQuery& q = *qUpd[6];
    q.SQL("select GEN_ID(ID_CATALOGOS,1) from rdb$database");
    return escalar(q.q());
}

// A branch and table without a mark give 0, the same as a null mark, so a comparison with 0 treats
// them as having nothing sent yet.
int64_t TexpSQL::getMaxTabla(int iSuc, int iTabla) {
    TQuery& q = *qDet[1];
    q.SQL(
        "SELECT max_vorlat FROM exp_sync_tmax WHERE sucursal_id = :sucursal_id and tabla_id = "
        ":tabla_id");
    q.q().set("sucursal_id", iSuc);
    q.q().set("tabla_id", iTabla);
    const int64_t v = escalar(q.q());
    q.q().close();
    return v;
}

// Lists the columns as "NAME=type" in their table order. The catalog is asked once per table and
// the answer is kept in mTipos, so a column added later does not show up for a table already
// loaded. A name without columns leaves nothing behind and is asked for again.
std::vector<std::string> TexpSQL::tiposCampos(const std::string& tabla) {
    const std::string nombre = mayusculas(engine::recorta(tabla));
    std::vector<std::string> tipos;
    if (!mTipos.isOpen()) {
        mTipos.addField("tabla", memtable::FieldType::String, 50);
        mTipos.addField("index", memtable::FieldType::Integer);
        mTipos.addField("nombre", memtable::FieldType::String, 50);
        mTipos.addField("tipo", memtable::FieldType::Integer);
        mTipos.open();
        mTipos.addIndex("iTipos", "tabla;index");
        mTipos.setIndex("iTipos");
    }
    // The range gives the first field of the two-field index, so it covers the rows of this table
    // in the order of "index".
    mTipos.setRange({Value(nombre)}, {Value(nombre)});
    if (mTipos.isEmpty()) {
        mTipos.cancelRange();
        TQuery& q = *qDet[2];
        // Codes 8 and 16 with a scale other than zero are reported as 10, and the rest keep the
        // catalog's code. A column IMPORTE of code 16 and scale -2 comes out as "IMPORTE=10".
        q.SQL(
            "select f.rdb$field_name, case when fs.rdb$field_type in (8,16) and "
            "fs.rdb$field_scale<>0 then 10 else fs.rdb$field_type end tipo\r\n"
            "from rdb$relation_fields f\r\n"
            "  join rdb$fields fs on fs.rdb$field_name = f.rdb$field_source\r\n"
            "where f.rdb$relation_name = :tabla\r\n"
            "order by f.rdb$field_position");
        q.q().set("tabla", nombre);
        int index = 0;
        for (q.q().execute(); q.q().fetch();) {
            mTipos.append();
            mTipos.setValue("tabla", Value(nombre));
            mTipos.setValue("index", Value(int64_t{++index}));
            mTipos.setValue("nombre", Value(engine::recorta(q.q().field(0).asString())));
            mTipos.setValue("tipo", Value(q.q().field(1).asInt64()));
            mTipos.post();
        }
        q.q().close();
        mTipos.setRange({Value(nombre)}, {Value(nombre)});
    }
    for (mTipos.first(); !mTipos.eof(); mTipos.next())
        tipos.push_back(mTipos.field("nombre").asString() + "=" +
                        std::to_string(mTipos.field("tipo").asInt64()));
    // The range must be lifted before leaving, since mTipos is shared by the later calls for other
    // tables.
    mTipos.cancelRange();
    return tipos;
}

// Returns the query with its branch set but not executed; the caller runs it and reads the rows.
// It uses qDet[16], so a second call replaces the list of the first.
TQuery& TexpSQL::ListaTablasReplica(int iSuc) {
    TQuery& q = *qDet[16];
    // A fresh read transaction sees what committed since the last look.
    if (dm_.fbViewTrans.active()) dm_.fbViewTrans.commit();
    // The commit above ended the read transaction, so it has to be started again before the query
    // is used.
    TStart();
    // A table is listed when it has no mark for the branch, when its highest vorlat_orden is
    // beyond the mark, or when it is flagged complete. With mark 40 and highest order 52 it
    // appears with a null completa; if it is flagged as well, max() merges both rows into one with
    // completa 1. With mark 52 and no flag it is left out.
    q.SQL(
        "select t.id, t.nombre, max(x.completa) completa, 0 as maximo\r\n"
        "from (select i.tabla_id, cast(null as smallint) completa\r\n"
        "        from exp_sync_id i\r\n"
        "        left join exp_sync_tmax m on m.sucursal_id = :suc and m.tabla_id = i.tabla_id\r\n"
        "        group by i.tabla_id, m.max_vorlat\r\n"
        "        having m.max_vorlat is null or max(i.vorlat_orden) > m.max_vorlat\r\n"
        "      union all\r\n"
        "      select m.tabla_id, m.completa from exp_sync_tmax m\r\n"
        "        where m.sucursal_id = :suc and m.completa = 1) x\r\n"
        "  join exp_sync_tablas t on t.id = x.tabla_id\r\n"
        "  join exp_sync_grupos g on g.nombre = t.grupo\r\n"
        "group by t.id, t.nombre, g.orden, t.orden\r\n"
        "order by g.orden, t.orden, 1");
    q.q().set("suc", iSuc);
    return q;
}

}  // namespace vorlat::engine
