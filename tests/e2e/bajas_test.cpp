// A record deleted at its origin stays deleted at a branch that lags
// behind, even when older changes that refer to it arrive after the delete.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

bool contiene(const std::vector<std::string>& lineas, const std::string& texto) {
    return std::any_of(lineas.begin(), lineas.end(),
                       [&](const std::string& l) { return l.find(texto) != std::string::npos; });
}

// A changes an article's price and later deletes the article while B has
// no session. B then gets the article's delete first (tables go in catalog
// order) and the older price change after it: the price row refers to an
// article B no longer has, and the relay must not hand the deleted article
// back from its store. The late row is skipped with a message, the table
// is confirmed, and both branches end without the article.
TEST(Bajas, UnArticuloBorradoEnElOrigenNoVuelveAUnaSucursalAtrasada) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, linea_articulo_id, unidad_venta) values "
        "(-1, 'E2E Desarmador', (select linea_articulo_id from lineas_articulos where nombre = "
        "'HERRAMIENTAS'), 'Pieza')");
    const std::string idA =
        a.escalar("select articulo_id from articulos where nombre = 'E2E Desarmador'");
    a.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id, "
        "precio, moneda_id) values (-1, " +
        idA + ", 1, 10, 1)");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(b.escalar("select count(*) from articulos where nombre = 'E2E Desarmador'"), "1");

    // B stays behind while A changes the price, sends it, then deletes the
    // article and sends that too.
    a.ejecuta("update precios_articulos set precio = 12.5 where articulo_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    a.ejecuta("delete from articulos where articulo_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_EQ(b.escalar("select count(*) from articulos where nombre = 'E2E Desarmador'"), "0")
        << sb.log;
    EXPECT_TRUE(
        sb.enLog("<> Se omite un registro de PRECIOS_ARTICULOS: no existe ARTICULOS "
                 "[E2E Desarmador]"))
        << sb.log;
    EXPECT_TRUE(contiene(red().bitacoraRelay(), "Registro eliminado en su origen"));

    // Nothing is left pending: the next sessions bring nothing back.
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select count(*) from articulos where nombre = 'E2E Desarmador'"), "0");
    EXPECT_EQ(a.escalar("select count(*) from articulos where nombre = 'E2E Desarmador'"), "0");
    EXPECT_EQ(b.escalar("select count(*) from precios_articulos p join articulos r on "
                        "r.articulo_id = p.articulo_id where r.nombre = 'E2E Desarmador'"),
              "0");
}

}  // namespace
}  // namespace vorlat::e2e
