/*
 * Turns the branch table received from the server and the local warehouse list into choices, then
 * stores the chosen pair. The two reading functions write nothing. The save does all its writes in
 * one transaction with a single commit at the end.
 */
#include "setup/sucursales.h"

#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "setup/preparacion.h"

namespace vorlat::setup {

std::vector<SucursalServidor> sucursalesOfrecidas(memtable::MemTable& ds) {
    std::vector<SucursalServidor> r;
    // A closed table, or one without the fifth column read below, gives an empty list.
    if (!ds.isOpen() || ds.fieldCount() < 5) return r;
    for (ds.first(); !ds.eof(); ds.next()) {
        if (ds.field(4).asString() != "N") continue;
        r.push_back({static_cast<int>(ds.field(0).asInt64()), ds.field(1).asString()});
    }
    return r;
}

std::vector<Almacen> leeAlmacenes(fb::Attachment& db) {
    fb::Transaction tr(db, fb::TransactionOptions::read());
    fb::Statement q(
        tr, "select almacen_id, trim(nombre), es_predet from almacenes order by almacen_id");
    std::vector<Almacen> r;
    while (q.fetch())
        r.push_back({q.field(0).asInt(), q.field(1).asString(), q.field(2).asString() == "S"});
    tr.commit();
    return r;
}

// Returns a position in the list, not an almacen_id. With marks no, yes, yes the result is 1,
// because the first marked row wins.
int almacenPredeterminado(const std::vector<Almacen>& almacenes) {
    for (size_t i = 0; i < almacenes.size(); ++i)
        if (almacenes[i].predeterminado) return static_cast<int>(i);
    return almacenes.empty() ? -1 : 0;
}

void guardaSucursalLocal(fb::Attachment& db, int sucursal, int almacen) {
    fb::Transaction tr(db, fb::TransactionOptions::update());
    escribeRegistroRaiz(tr, "Sucursal", std::to_string(sucursal));
    {
        // The chosen branch is left out here and handled by the next statement. If branch 1 is 'P'
        // and 3 is chosen, 1 becomes 'N' and then 3 becomes 'P'.
        fb::Statement q(tr,
                        "update exp_sync_sucursales set tipo = 'N' where tipo = 'P' and "
                        "sucursal_id <> :suc_id");
        q.set("suc_id", static_cast<int64_t>(sucursal));
        q.execute();
    }
    fb::Statement q(tr,
                    "UPDATE exp_sync_sucursales SET almacen_id = :alm_id, tipo='P' WHERE "
                    "sucursal_id = :suc_id");
    q.set("alm_id", static_cast<int64_t>(almacen));
    q.set("suc_id", static_cast<int64_t>(sucursal));
    q.execute();
    tr.commit();
}

}  // namespace vorlat::setup
