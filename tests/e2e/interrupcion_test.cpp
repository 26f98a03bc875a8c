// A client killed in the middle of a long save loses nothing: the rows it
// had not confirmed come again in its next session, and the ones it had
// already written are found by name instead of being written twice.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kArticulos = 3000;

TEST(Interrupcion, UnClienteMuertoAMitadDeUnGuardadoTerminaEnLaSiguienteSesion) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "execute block as declare i integer = 1; begin while (i <= " + std::to_string(kArticulos) +
        ") do begin insert into articulos (articulo_id, nombre, unidad_venta) values (-1, "
        "'E2E Masivo ' || lpad(:i, 5, '0'), 'Pieza'); i = i + 1; end end");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    // Committed row by row, as a save long enough to report progress: the
    // grouped save (much faster) is killed in the fault suite.
    b.ajuste("Vorlat", "Config_Cliente", "filas_por_grupo", "1");
    auto p = red().inicia(b);
    // Progress is reported every 3 seconds while a save runs.
    ASSERT_TRUE(p->esperaTexto("ARTICULOS - registros: ", 120s)) << p->salida();
    p->senal(SIGKILL);
    const Sesion muerta = red().termina(*p);
    b.ajuste("Vorlat", "Config_Cliente", "filas_por_grupo", "");
    EXPECT_EQ(muerta.codigo, 128 + SIGKILL);
    const std::string guardados =
        b.escalar("select count(*) from articulos where nombre starting with 'E2E Masivo '");
    EXPECT_LT(std::stoi(guardados), kArticulos) << "the save had ended before the kill";

    const std::vector<Sesion> siguientes = red().sesiones(b, 5);
    ASSERT_FALSE(siguientes.empty());
    for (const auto& s : siguientes) ASSERT_TRUE(sesionNormal(s));
    // Names are unique at B, so the count says every article is there once.
    EXPECT_EQ(b.filas("select count(*), min(nombre), max(nombre) from articulos where nombre "
                      "starting with 'E2E Masivo '"),
              std::vector<std::string>{std::to_string(kArticulos) +
                                       "|E2E Masivo 00001|E2E Masivo 03000"});
}

}  // namespace
}  // namespace vorlat::e2e
