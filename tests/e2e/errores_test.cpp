// Rows the receiving branch cannot write: a duplicate is reported and
// skipped, a locked record waits for a later session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entorno.h"
#include "platform/fb/transaction.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

TEST(Errores, UnDuplicadoSeInformaYElRestoSeGuarda) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre) values (-1, 'E2E Dup "
        "Vieja')");
    ASSERT_TRUE(replicaAaB());
    // B has its own line under the name A is about to give its line.
    b.ejecutaSinRegistro(
        "insert into lineas_articulos (linea_articulo_id, nombre) values (-1, "
        "'E2E Dup Nueva')");
    a.ejecuta(
        "update lineas_articulos set nombre = 'E2E Dup Nueva' where nombre = 'E2E Dup "
        "Vieja'");
    a.ejecuta(
        "insert into lineas_articulos (linea_articulo_id, nombre) values (-1, 'E2E Dup "
        "Despues')");

    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("<> Duplicado, se ignora [LINEAS_ARTICULOS] (3)")) << sb.log;
    // Both of B's lines stay as they were; the row after the duplicate
    // arrived.
    EXPECT_EQ(b.filas("select nombre from lineas_articulos where nombre starting with 'E2E Dup' "
                      "order by nombre"),
              (Filas{"E2E Dup Despues", "E2E Dup Nueva", "E2E Dup Vieja"}));

    // The skipped row is not offered again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("Duplicado")) << otra.log;
}

TEST(Errores, UnRegistroBloqueadoLlegaEnUnaSesionPosterior) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, "
        "'E2E Bloqueado', 'Pieza')");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(b.escalar("select unidad_venta from articulos where nombre = 'E2E Bloqueado'"),
              "Pieza");

    a.ejecuta("update articulos set unidad_venta = 'Caja' where nombre = 'E2E Bloqueado'");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    {
        // A user at B is editing the article and has not saved yet.
        auto usuario = b.nuevaConexion();
        fb::Transaction tr(*usuario, fb::TransactionOptions::update());
        tr.execute(
            "update articulos set unidad_venta = unidad_venta where nombre = "
            "'E2E Bloqueado'");
        const Sesion sb = red().sesion(b);
        EXPECT_TRUE(sb.enLog("<> El registro está bloqueado por otro usuario.")) << sb.log;
        tr.rollback();
    }
    EXPECT_EQ(b.escalar("select unidad_venta from articulos where nombre = 'E2E Bloqueado'"),
              "Pieza");

    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar("select unidad_venta from articulos where nombre = 'E2E Bloqueado'"),
              "Caja");
}

}  // namespace
}  // namespace vorlat::e2e
