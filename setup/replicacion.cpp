/*
 * Lists the replication groups and switches the replication triggers of one group, or of every
 * group with "*", on or off in the database itself.
 */
#include "setup/replicacion.h"

#include <stdexcept>

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::setup {

std::vector<std::string> gruposReplicacion(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    fb::Statement q(tr, "select trim(nombre) from exp_sync_grupos order by orden, nombre");
    std::vector<std::string> grupos;
    while (q.fetch()) grupos.push_back(q.field(0).asString());
    return grupos;
}

std::vector<std::string> activaReplicacionGrupo(fb::Attachment& db, const std::string& grupo,
                                                bool activa) {
    // The check, the lookup and the changes share one transaction; Firebird DDL takes effect at
    // commit, so the triggers switch together.
    fb::Transaction tr(db);
    const bool todos = grupo == "*";
    // Without this check a misspelt group would match no trigger and return an empty list, as if
    // it had worked.
    if (!todos) {
        fb::Statement g(tr, "select 1 from exp_sync_grupos where nombre = :g");
        g.set("g", grupo);
        if (!g.fetch()) throw std::invalid_argument("No existe el grupo de replicación " + grupo);
    }
    std::vector<std::string> triggers;
    {
        // Tables with a null grupo are left out even for "*". STARTING WITH takes the underscore
        // literally, unlike LIKE.
        fb::Statement q(tr,
                        "select trim(t.rdb$trigger_name) from rdb$triggers t"
                        " join exp_sync_tablas s on upper(s.nombre) = trim(t.rdb$relation_name)"
                        " where t.rdb$trigger_name starting with 'TR_S'"
                        " and s.grupo is not null and (:todos = 1 or s.grupo = :g)"
                        " order by 1");
        q.set("todos", static_cast<int64_t>(todos ? 1 : 0));
        q.set("g", grupo);
        while (q.fetch()) triggers.push_back(q.field(0).asString());
    }
    for (const std::string& t : triggers) {
        // Names come from the catalogue of the database itself; quoting keeps
        // them exact.
        std::string citado = "\"";
        for (char c : t) {
            citado += c;
            // An inner quote is doubled: A"B becomes "A""B".
            if (c == '"') citado += '"';
        }
        citado += "\"";
        tr.execute("ALTER TRIGGER " + citado + (activa ? " ACTIVE" : " INACTIVE"));
    }
    tr.commit();
    return triggers;
}

}  // namespace vorlat::setup
