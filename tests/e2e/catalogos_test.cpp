// Catalog records made, changed and removed at branch A reach branch B
// through the relay, written with B's own ids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

// Finds, at one branch, the id of the row with the given nombre, so a test can follow the same
// record at both branches although its ids differ. Only the name passes through literal(); tabla
// and columnaId are joined into the SQL as they stand, so they must be plain identifiers. The
// tests take an empty result to mean that the row is not there.
std::string id(Sucursal& s, const std::string& tabla, const std::string& columnaId,
               const std::string& nombre) {
    return s.escalar("select " + columnaId + " from " + tabla +
                     " where nombre = " + literal(nombre));
}

TEST(Catalogos, GruposYLineas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // Both groups are inserted with -1, so the stored ids must be assigned by the database. That
    // is why later statements find these rows by nombre and not by the id written here.
    a.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (-1, 'E2E Grupo Uno')");
    a.ejecuta("insert into grupos_lineas (grupo_linea_id, nombre) values (-1, 'E2E Grupo Dos')");
    // The group id is resolved at A by the subquery, so the groups have to be inserted before the
    // line.
    a.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre, grupo_linea_id) values (-1, "
        "'E2E Linea', (select grupo_linea_id from grupos_lineas where nombre = 'E2E Grupo Uno'))");
    ASSERT_TRUE(replicaAaB());

    const std::string g1 = id(b, "grupos_lineas", "grupo_linea_id", "E2E Grupo Uno");
    // Stops here when the group is missing; otherwise an empty g1 would pass the inequality below.
    ASSERT_FALSE(g1.empty()) << "the group did not arrive";
    // The ids must differ, which needs the two branches to number their rows apart: equal ids
    // would fail here even if the group had arrived correctly.
    EXPECT_NE(g1, id(a, "grupos_lineas", "grupo_linea_id", "E2E Grupo Uno"));
    // The join goes through B's own group ids. A line that had kept A's id would give no row, or
    // the name of some other group.
    EXPECT_EQ(b.filas("select g.nombre from lineas_articulos l join grupos_lineas g on "
                      "g.grupo_linea_id = l.grupo_linea_id where l.nombre = 'E2E Linea'"),
              Filas{"E2E Grupo Uno"});

    // The line moves to the other group; B's line points at B's group.
    a.ejecuta(
        "update lineas_articulos set grupo_linea_id = (select grupo_linea_id from grupos_lineas "
        "where nombre = 'E2E Grupo Dos') where nombre = 'E2E Linea'");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select grupo_linea_id from lineas_articulos where nombre = 'E2E Linea'"),
              id(b, "grupos_lineas", "grupo_linea_id", "E2E Grupo Dos"));

    // The line and its groups removed in one sitting: tables arrive in
    // catalog order, groups before lines, so B removes the group that its
    // line still used once the line is gone.
    a.ejecuta("delete from lineas_articulos where nombre = 'E2E Linea'");
    a.ejecuta("delete from grupos_lineas where nombre starting with 'E2E Grupo '");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select count(*) from lineas_articulos where nombre = 'E2E Linea'"), "0");
    EXPECT_EQ(b.escalar("select count(*) from grupos_lineas where nombre starting with 'E2E "
                        "Grupo '"),
              "0");
}

TEST(Catalogos, ArticuloConClaveYPrecio) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // The line HERRAMIENTAS is not created here, so it has to exist at both branches beforehand.
    // The join on B's article further down depends on it too.
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, linea_articulo_id, unidad_venta) values "
        "(-1, 'E2E Martillo', (select linea_articulo_id from lineas_articulos where nombre = "
        "'HERRAMIENTAS'), 'Pieza')");
    // The key and the price need the article's stored id, so it is read back before they are
    // inserted.
    const std::string idA = id(a, "articulos", "articulo_id", "E2E Martillo");
    a.ejecuta(
        "insert into claves_articulos (clave_articulo_id, clave_articulo, articulo_id, "
        "rol_clave_art_id) values (-1, 'E2E-MAR-01', " +
        idA + ", 1)");
    a.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id, "
        "precio, moneda_id) values (-1, " +
        idA + ", 1, 125.5, 1)");
    ASSERT_TRUE(replicaAaB());

    const std::string idB = id(b, "articulos", "articulo_id", "E2E Martillo");
    ASSERT_FALSE(idB.empty()) << "the article did not arrive";
    EXPECT_NE(idB, idA);
    // Each row comes back as one string with its columns joined by a bar, here the line's name and
    // then the unit.
    EXPECT_EQ(b.filas("select l.nombre, a.unidad_venta from articulos a join lineas_articulos l "
                      "on l.linea_articulo_id = a.linea_articulo_id where a.articulo_id = " +
                      idB),
              Filas{"HERRAMIENTAS|Pieza"});
    // The article id must be B's, while the role is expected with the same number as at A.
    EXPECT_EQ(b.filas("select articulo_id, rol_clave_art_id from claves_articulos where "
                      "clave_articulo = 'E2E-MAR-01'"),
              Filas{idB + "|1"});
    // The price list and the currency are checked by name through inner joins, so a reference that
    // B cannot resolve leaves no row at all. The cast fixes the text to two decimals: 125.5 reads
    // as 125.50.
    EXPECT_EQ(b.filas("select p.nombre, cast(a.precio as numeric(18,2)), m.nombre from "
                      "precios_articulos a join precios_empresa p on p.precio_empresa_id = "
                      "a.precio_empresa_id join monedas m on m.moneda_id = a.moneda_id where "
                      "a.articulo_id = " +
                      idB),
              Filas{"Precio de lista|125.50|Moneda nacional"});

    // Changes to the article, its key and its price.
    a.ejecuta("update articulos set unidad_venta = 'Caja' where articulo_id = " + idA);
    a.ejecuta(
        "update claves_articulos set rol_clave_art_id = 2 where clave_articulo = "
        "'E2E-MAR-01'");
    a.ejecuta("update precios_articulos set precio = 139.9 where articulo_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    // idB was read before the update, so this also shows that B changed its existing row and did
    // not replace it with one under a new id.
    EXPECT_EQ(b.escalar("select unidad_venta from articulos where articulo_id = " + idB), "Caja");
    EXPECT_EQ(b.escalar("select rol_clave_art_id from claves_articulos where clave_articulo = "
                        "'E2E-MAR-01'"),
              "2");
    // Comparing the whole list also proves there is a single price: a second row beside the old
    // one would fail, even with 139.90 in it.
    EXPECT_EQ(b.filas("select cast(precio as numeric(18,2)) from precios_articulos where "
                      "articulo_id = " +
                      idB),
              Filas{"139.90"});

    // The key and the price go; the article stays.
    a.ejecuta("delete from precios_articulos where articulo_id = " + idA);
    a.ejecuta("delete from claves_articulos where articulo_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    // Counted by the key's text and not by article, so a key left under another article would show
    // up too.
    EXPECT_EQ(b.escalar("select count(*) from claves_articulos where clave_articulo = "
                        "'E2E-MAR-01'"),
              "0");
    EXPECT_EQ(b.escalar("select count(*) from precios_articulos where articulo_id = " + idB), "0");
    EXPECT_EQ(b.escalar("select count(*) from articulos where articulo_id = " + idB), "1");

    // The article goes in a later replication than its key and price, so B no longer holds those
    // two when the delete arrives.
    a.ejecuta("delete from articulos where articulo_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    // Searched by name, so a copy under an id other than idB would be found as well.
    EXPECT_EQ(b.escalar("select count(*) from articulos where nombre = 'E2E Martillo'"), "0");
}

TEST(Catalogos, ClienteConClaveYDireccion) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into clientes (cliente_id, nombre, email, moneda_id) values (-1, "
        "'E2E Ferreteria Lopez', 'compras@lopez.example', 1)");
    // The key and the address hang from this id at A; at B both must hang from the id that B gave
    // the client.
    const std::string idA = id(a, "clientes", "cliente_id", "E2E Ferreteria Lopez");
    a.ejecuta(
        "insert into claves_clientes (clave_cliente_id, clave_cliente, cliente_id, "
        "rol_clave_cli_id) values (-1, 'E2E-CLI-7', " +
        idA + ", 1)");
    a.ejecuta(
        "insert into dirs_clientes (dir_cli_id, cliente_id, nombre_consig, calle, "
        "es_dir_ppal) values (-1, " +
        idA + ", 'Matriz', 'Av. Juarez 10', 'S')");
    ASSERT_TRUE(replicaAaB());

    const std::string idB = id(b, "clientes", "cliente_id", "E2E Ferreteria Lopez");
    ASSERT_FALSE(idB.empty()) << "the client did not arrive";
    EXPECT_NE(idB, idA);
    EXPECT_EQ(b.escalar("select email from clientes where cliente_id = " + idB),
              "compras@lopez.example");
    // Exactly one key is expected, and it must point at B's client, not at the number used at A.
    EXPECT_EQ(b.filas("select cliente_id from claves_clientes where clave_cliente = 'E2E-CLI-7'"),
              Filas{idB});
    EXPECT_EQ(b.filas("select nombre_consig, calle, es_dir_ppal from dirs_clientes where "
                      "cliente_id = " +
                      idB),
              Filas{"Matriz|Av. Juarez 10|S"});

    a.ejecuta("update clientes set email = 'pagos@lopez.example' where cliente_id = " + idA);
    a.ejecuta("update dirs_clientes set calle = 'Av. Juarez 12' where cliente_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select email from clientes where cliente_id = " + idB),
              "pagos@lopez.example");
    // One row with the new street means the address was updated in place, not added beside the old
    // one.
    EXPECT_EQ(b.filas("select calle from dirs_clientes where cliente_id = " + idB),
              Filas{"Av. Juarez 12"});

    // The address and the key go; the client stays.
    a.ejecuta("delete from dirs_clientes where cliente_id = " + idA);
    a.ejecuta("delete from claves_clientes where cliente_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select count(*) from claves_clientes where clave_cliente = 'E2E-CLI-7'"),
              "0");
    EXPECT_EQ(b.escalar("select count(*) from dirs_clientes where cliente_id = " + idB), "0");
    // Guards against the removal of the address and the key taking the client with them.
    EXPECT_EQ(b.escalar("select count(*) from clientes where cliente_id = " + idB), "1");

    a.ejecuta("delete from clientes where cliente_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select count(*) from clientes where nombre = 'E2E Ferreteria Lopez'"),
              "0");
}

}  // namespace
}  // namespace vorlat::e2e
