#pragma once

// Which of the server's branches this database is: the branches offered
// from the table the server sent, the local warehouses, and the choice
// written to the database.

#include <string>
#include <vector>

#include "platform/fb/attachment.h"
#include "platform/memtable/memtable.h"

namespace vorlat::setup {

struct SucursalServidor {
    int clave = 0;
    std::string nombre;
};
// The received branches whose fifth column is 'N' (first column the key,
// second the name), in the table's order.
std::vector<SucursalServidor> sucursalesOfrecidas(memtable::MemTable& ds);

struct Almacen {
    int id = 0;
    std::string nombre;
    bool predeterminado = false;  // es_predet = 'S'
};
// The warehouses of the company, by id.
std::vector<Almacen> leeAlmacenes(fb::Attachment& db);
// Index of the default warehouse (the first when none is marked; -1 when
// the list is empty).
int almacenPredeterminado(const std::vector<Almacen>& almacenes);

// Writes the branch as the root-level setting "Sucursal" and makes it the
// principal branch ('P', with its warehouse) in one transaction; any other
// branch marked 'P' becomes 'N', so only one principal remains.
void guardaSucursalLocal(fb::Attachment& db, int sucursal, int almacen);

}  // namespace vorlat::setup
