// A received row that refers to an article the branch lacks makes the branch
// fetch the article, with its satellite tables, from the server.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

TEST(Solicitudes, UnPrecioDeUnArticuloQueFaltaTraeElArticulo) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, "
        "'E2E Taladro', 'Pieza')");
    const std::string idA =
        a.escalar("select articulo_id from articulos where nombre = 'E2E Taladro'");
    a.ejecuta(
        "insert into claves_articulos (clave_articulo_id, clave_articulo, articulo_id, "
        "rol_clave_art_id) values (-1, 'E2E-TAL-1', " +
        idA + ", 1)");
    a.ejecuta(
        "insert into precios_articulos (precio_articulo_id, articulo_id, precio_empresa_id, "
        "precio, moneda_id) values (-1, " +
        idA + ", 1, 980, 1)");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(b.escalar("select count(*) from articulos where nombre = 'E2E Taladro'"), "1");

    // B loses the article without a trace in its log (as if it had never
    // received it); then A changes the price.
    const std::string idB0 =
        b.escalar("select articulo_id from articulos where nombre = 'E2E Taladro'");
    b.ejecutaSinRegistro("delete from articulos where articulo_id = " + idB0);
    ASSERT_EQ(b.escalar("select count(*) from claves_articulos where clave_articulo = "
                        "'E2E-TAL-1'"),
              "0");
    a.ejecuta("update precios_articulos set precio = 1050 where articulo_id = " + idA +
              " and precio_empresa_id = 1");

    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("-> Solicitando: ARTICULOS")) << sb.log;
    EXPECT_TRUE(sb.enTranscripcion("ARTICULO [E2E Taladro]")) << sb.transcripcion;

    const std::string idB =
        b.escalar("select articulo_id from articulos where nombre = 'E2E Taladro'");
    ASSERT_FALSE(idB.empty()) << "the article was not fetched\n" << sb.log;
    EXPECT_NE(idB, idB0);
    // Its key came along, its price is the new one, and its sales notes got
    // the origin line and the time of the fetch.
    EXPECT_EQ(b.filas("select articulo_id from claves_articulos where clave_articulo = "
                      "'E2E-TAL-1'"),
              Filas{idB});
    EXPECT_EQ(b.filas("select precio_empresa_id, cast(precio as numeric(18,2)) from "
                      "precios_articulos where articulo_id = " +
                      idB),
              Filas{"1|1050.00"});
    const std::string notas =
        b.escalar("select notas_ventas from articulos where articulo_id = " + idB);
    EXPECT_TRUE(notas.starts_with("Sucursal origen: ")) << notas;
    EXPECT_NE(notas.find("\r\n"), std::string::npos) << notas;
    // Nothing written on the request's behalf is left to be sent back.
    EXPECT_EQ(b.escalar("select count(*) from exp_sync_id where exp_origen = -4"), "0");
}

}  // namespace
}  // namespace vorlat::e2e
