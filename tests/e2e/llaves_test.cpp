// Records are matched between branches by their natural keys, not by ids:
// a renamed record updates the receiver's copy found by its old name, and a
// new record whose name the receiver already has updates that record.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

// A catalog whose natural key is its name.
struct Catalogo {
    const char* tabla;
    const char* columnaId;
    // Insert of a record with that name and a value of its other column.
    std::function<std::string(const std::string& nombre, const std::string& valor)> inserta;
    // The other column, to tell which version of the record a branch has.
    const char* columnaValor;
};

const std::vector<Catalogo>& catalogos() {
    static const std::vector<Catalogo> c = {
        {"articulos", "articulo_id",
         [](const std::string& n, const std::string& v) {
             return "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, " +
                    literal(n) + ", " + literal(v) + ")";
         },
         "unidad_venta"},
        {"lineas_articulos", "linea_articulo_id",
         [](const std::string& n, const std::string& v) {
             return "insert into lineas_articulos (linea_articulo_id, nombre, grupo_linea_id) "
                    "values (-1, " +
                    literal(n) +
                    ", (select grupo_linea_id from grupos_lineas where nombre = " + literal(v) +
                    "))";
         },
         "(select nombre from grupos_lineas g where g.grupo_linea_id = lineas_articulos."
         "grupo_linea_id)"},
        {"clientes", "cliente_id",
         [](const std::string& n, const std::string& v) {
             return "insert into clientes (cliente_id, nombre, email) values (-1, " + literal(n) +
                    ", " + literal(v) + ")";
         },
         "email"},
    };
    return c;
}

// Values of the other column that every catalog accepts (groups exist in
// both branches from the start).
const char* const kValor1 = "FERRETERIA";
const char* const kValor2 = "SERVICIOS";

Filas registros(Sucursal& s, const Catalogo& c, const std::string& prefijo) {
    return s.filas(std::string("select ") + c.columnaId + ", nombre, " + c.columnaValor + " from " +
                   c.tabla + " where nombre starting with " + literal(prefijo) +
                   " order by nombre");
}

TEST(LlavesNaturales, UnRenombreActualizaElRegistroDeLaLlaveAnterior) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    for (const auto& c : catalogos()) {
        a.ejecuta(c.inserta(std::string("E2E Renombre ") + c.tabla + " antes", kValor1));
    }
    ASSERT_TRUE(replicaAaB());
    std::vector<std::string> idsB;
    for (const auto& c : catalogos()) {
        const std::string prefijo = std::string("E2E Renombre ") + c.tabla;
        const Filas f = registros(b, c, prefijo);
        ASSERT_EQ(f.size(), 1u) << c.tabla;
        idsB.push_back(f[0].substr(0, f[0].find('|')));
        a.ejecuta(std::string("update ") + c.tabla + " set nombre = " +
                  literal(prefijo + " despues") + " where nombre = " + literal(prefijo + " antes"));
    }
    ASSERT_TRUE(replicaAaB());
    for (std::size_t i = 0; i < catalogos().size(); ++i) {
        const auto& c = catalogos()[i];
        const std::string prefijo = std::string("E2E Renombre ") + c.tabla;
        EXPECT_EQ(registros(b, c, prefijo), Filas{idsB[i] + "|" + prefijo + " despues|" + kValor1})
            << c.tabla;
    }
}

TEST(LlavesNaturales, UnRegistroNuevoConUnNombreQueYaExisteLoActualiza) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    std::vector<std::string> idsB;
    for (const auto& c : catalogos()) {
        const std::string nombre = std::string("E2E Coincide ") + c.tabla;
        // B made its own record of that name long ago (nothing to send now).
        b.ejecutaSinRegistro(c.inserta(nombre, kValor2));
        idsB.push_back(b.escalar(std::string("select ") + c.columnaId + " from " + c.tabla +
                                 " where nombre = " + literal(nombre)));
        a.ejecuta(c.inserta(nombre, kValor1));
    }
    ASSERT_TRUE(replicaAaB());
    for (std::size_t i = 0; i < catalogos().size(); ++i) {
        const auto& c = catalogos()[i];
        const std::string nombre = std::string("E2E Coincide ") + c.tabla;
        EXPECT_EQ(registros(b, c, nombre), Filas{idsB[i] + "|" + nombre + "|" + kValor1})
            << c.tabla;
    }
}

}  // namespace
}  // namespace vorlat::e2e
