// Exact numerics end to end, with both clients under a comma-decimal locale
// (as the window program runs after Qt takes the user's locale): a price or
// an amount at the limits of its NUMERIC type arrives at B digit for digit
// as A stored it (a double on the way would turn 999999999999.999999 into
// 1000000000000; a comma read or written anywhere would lose the fraction).

#include <locale.h>
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

// LC_ALL for the client processes started while it lives.
class LocaleDeLosClientes {
  public:
    explicit LocaleDeLosClientes(const char* nombre) { ::setenv("LC_ALL", nombre, 1); }
    ~LocaleDeLosClientes() { ::unsetenv("LC_ALL"); }
};

TEST(Numeros, PreciosYLimitesDeCreditoLleganCifraPorCifraConComaDecimal) {
    // Without the locale the clients would fall back to "C" and prove nothing.
    const locale_t es = ::newlocale(LC_ALL_MASK, "es_ES.UTF-8", locale_t(0));
    ASSERT_NE(es, locale_t(0)) << "es_ES.UTF-8 is missing; scripts/test.sh generates it";
    ::freelocale(es);
    const LocaleDeLosClientes locale("es_ES.UTF-8");

    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // NUMERIC(18,6) prices, NUMERIC(9,6) margins and NUMERIC(15,2) credit
    // limits at their limits, and a date-time with a fraction of a second.
    const std::vector<std::string> precios = {
        "999999999999.999999", "-999999999999.999999", "0.000001",
        "-0.000001",           "123456789012.345678",  "0.000000"};
    const std::vector<std::string> margenes = {"999.999999", "-999.999999", "0.000001",
                                               "-0.000001",  "12.500000",   "0.000000"};
    const std::vector<std::string> limites = {"9999999999999.99", "-9999999999999.99", "0.01",
                                              "-0.01"};
    Filas esperadoPrecios, esperadoLimites;
    for (std::size_t i = 0; i < precios.size(); ++i) {
        const std::string nombre = "E2E Numero " + std::to_string(i);
        a.ejecuta(
            "insert into articulos (articulo_id, nombre, linea_articulo_id, unidad_venta) "
            "values (-1, " +
            literal(nombre) +
            ", (select linea_articulo_id from lineas_articulos where nombre = "
            "'HERRAMIENTAS'), 'Pieza')");
        a.ejecuta(
            "insert into precios_articulos (precio_articulo_id, articulo_id, "
            "precio_empresa_id, precio, margen, moneda_id, fecha_hora_ult_modif) values (-1, "
            "(select articulo_id from articulos where nombre = " +
            literal(nombre) + "), 1, " + precios[i] + ", " + margenes[i] +
            ", 1, '2023-12-31 12:34:56.7890')");
        esperadoPrecios.push_back(nombre + "|" + precios[i] + "|" + margenes[i] +
                                  "|2023-12-31 12:34:56.7890");
    }
    for (std::size_t i = 0; i < limites.size(); ++i) {
        const std::string nombre = "E2E Cliente Numero " + std::to_string(i);
        a.ejecuta(
            "insert into clientes (cliente_id, nombre, moneda_id, limite_credito) values "
            "(-1, " +
            literal(nombre) + ", 1, " + limites[i] + ")");
        esperadoLimites.push_back(nombre + "|" + limites[i]);
    }
    const std::string consultaPrecios =
        "select a.nombre, cast(p.precio as varchar(30)), cast(p.margen as varchar(30)), "
        "cast(p.fecha_hora_ult_modif as varchar(30)) from precios_articulos p join articulos "
        "a on a.articulo_id = p.articulo_id where a.nombre starting with 'E2E Numero ' order "
        "by 1";
    const std::string consultaLimites =
        "select nombre, cast(limite_credito as varchar(30)) from clientes where nombre "
        "starting with 'E2E Cliente Numero ' order by 1";
    ASSERT_EQ(a.filas(consultaPrecios), esperadoPrecios);
    ASSERT_EQ(a.filas(consultaLimites), esperadoLimites);

    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.filas(consultaPrecios), esperadoPrecios);
    EXPECT_EQ(b.filas(consultaLimites), esperadoLimites);

    // A change to the highest price keeps every digit as well.
    a.ejecuta(
        "update precios_articulos set precio = 999999999999.999998 where articulo_id = "
        "(select articulo_id from articulos where nombre = 'E2E Numero 0')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select cast(p.precio as varchar(30)) from precios_articulos p join "
                        "articulos a on a.articulo_id = p.articulo_id where a.nombre = "
                        "'E2E Numero 0'"),
              "999999999999.999998");
}

}  // namespace
}  // namespace vorlat::e2e
