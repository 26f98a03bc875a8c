// Catalog changes go in answers of limited length: the branch stops at its
// "maximoCatalogos" and the relay asks again in the same session; the relay
// stops at its own limit and the branch comes back for the rest at once
// ("-Continua-").

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

// A setting of A's client for the length of a test; empty means the default.
class AjusteCliente {
  public:
    AjusteCliente(Sucursal& s, std::string nombre, const std::string& valor)
        : s_(s), nombre_(std::move(nombre)) {
        s_.ajuste("Vorlat", "Config_Cliente", nombre_, valor);
    }
    ~AjusteCliente() { s_.ajuste("Vorlat", "Config_Cliente", nombre_, ""); }

  private:
    Sucursal& s_;
    std::string nombre_;
};

class LimiteRelay {
  public:
    explicit LimiteRelay(int filas) { red().limiteRelay(filas); }
    ~LimiteRelay() { red().limiteRelay(0); }
};

// The tags of the record sets one side sent ("C>" branch, "S>" relay).
std::vector<std::string> etiquetas(const Sesion& s, const std::string& lado) {
    std::vector<std::string> out;
    std::istringstream in(s.transcripcion);
    for (std::string l; std::getline(in, l);) {
        if (l.find(" " + lado + "   (conjunto) ") == std::string::npos) continue;
        if (l.find("[VORLAT_ORDEN") == std::string::npos) continue;  // table lists
        out.push_back(l.substr(l.size() - 2));
    }
    return out;
}

std::string cuenta(Sucursal& s) {
    return s.escalar("select count(*) from grupos_lineas where nombre starting with 'E2E Ronda '");
}

TEST(Rondas, VeinticincoCambiosEnRespuestasDeDiez) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // Whatever earlier tests left at A goes first, so the rounds below are
    // this test's own.
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    {
        AjusteCliente limite(a, "maximoCatalogos", "10");
        a.ejecuta(
            "execute block as declare i integer = 1; begin while (i <= 25) do begin "
            "insert into grupos_lineas (grupo_linea_id, nombre) values (-1, 'E2E Ronda ' || "
            "lpad(:i, 2, '0')); i = i + 1; end end");
        // One session: the relay asks again while A's answers end with ZZ.
        const Sesion sa = red().sesion(a);
        ASSERT_TRUE(sesionNormal(sa));
        EXPECT_EQ(etiquetas(sa, "C>"), (std::vector<std::string>{"ZZ", "ZZ", "FF"}))
            << sa.transcripcion;
    }

    LimiteRelay limite(10);
    // Each of B's sessions takes what one answer of the relay brings and
    // ends early while more remains.
    const std::vector<Sesion> sesiones = red().sesiones(b, 6);
    ASSERT_EQ(sesiones.size(), 3u);
    for (std::size_t i = 0; i < sesiones.size(); ++i) {
        ASSERT_TRUE(sesionNormal(sesiones[i]));
        EXPECT_EQ(Red::quedanFilas(sesiones[i]), i + 1 < sesiones.size())
            << sesiones[i].transcripcion;
    }
    EXPECT_EQ(cuenta(b), "25");
}

}  // namespace
}  // namespace vorlat::e2e
