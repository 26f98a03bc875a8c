// Transfers between branches through the relay: only the two parties get
// them, their statuses agree at both ends, a cancellation reaches the
// Microsip document behind the transfer at the other end, and a changed
// destination moves the transfer from the old destination to the new one.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "convergencia.h"
#include "entorno.h"

namespace vorlat::e2e {
namespace {

// A transfer as the ERP's transfer window makes it at the origin: the
// record and its lines (articles 1 and 2).
void traspaso(Sucursal& s, int destino, const std::string& folio) {
    s.ejecuta(
        "insert into exp_traspasos (origen, destino, folio, tipo, estatus, fecha, "
        "observaciones, tipo_docto) values (" +
        std::to_string(s.id()) + ", " + std::to_string(destino) + ", " + literal(folio) +
        ", 'S', 'P', current_date, 'Traspaso de prueba', 'IN')");
    const std::string id = s.escalar("select exp_trasp_id from exp_traspasos where folio = " +
                                     literal(folio) + " and origen = " + std::to_string(s.id()));
    s.ejecuta(
        "insert into exp_traspasos_det (exp_trasp_id, partida, articulo_id, cantidad, recibido, "
        "costo) values (" +
        id + ", 1, 1, 5, 0, 12.5)");
    s.ejecuta(
        "insert into exp_traspasos_det (exp_trasp_id, partida, articulo_id, cantidad, recibido, "
        "costo) values (" +
        id + ", 2, 2, 3, 0, 30)");
}

// "tipo|estatus|destino|folio_recepcion|lines" of the branch's copy ("" when none).
std::string copia(Sucursal& s, int origen, const std::string& folio) {
    const auto f = s.filas(
        "select t.tipo, t.estatus, t.destino, t.folio_recepcion, (select count(*) from "
        "exp_traspasos_det d where d.exp_trasp_id = t.exp_trasp_id) from exp_traspasos t where "
        "t.origen = " +
        std::to_string(origen) + " and t.folio = " + literal(folio));
    return f.empty() ? std::string() : f.front();
}

std::string idEn(Sucursal& s, const std::string& folio) {
    return s.escalar("select exp_trasp_id from exp_traspasos where folio = " + literal(folio));
}

// A created transfer reaches its destination only; the destination's
// confirmation travels back as TRMAX with the transfer's id at the origin,
// the relay's notice marks the origin's copy as sent, and the reception
// confirmed at the destination reaches the origin. A third branch never
// sees any of it.
TEST(Traspasos, EstatusEnAmbosExtremosYSoloEntreLasPartes) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Sucursal& c = red().C();
    traspaso(a, 2, "T00000101");
    const std::string idA = idEn(a, "T00000101");
    EXPECT_EQ(copia(a, 1, "T00000101"), "S|P|2||2");

    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_TRUE(sa.enLog("Enviando Traspasos")) << sa.log;
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    // Incoming here, pending, without a reception folio yet.
    EXPECT_EQ(copia(b, 1, "T00000101"), "E|P|2|000000000|2");
    EXPECT_TRUE(sb.enLog("Partidas: 2")) << sb.log;
    // Branch, table, the relay's order number, the origin's id, the lines.
    EXPECT_TRUE(std::regex_search(
        sb.transcripcion, std::regex("C> TRMAX \\[2 \\| 1001 \\| [0-9]+ \\| " + idA + " \\| 2\\]")))
        << sb.transcripcion;

    // The origin learns in its next session that the transfer arrived.
    EXPECT_EQ(copia(a, 1, "T00000101"), "S|P|2||2");
    const Sesion sa2 = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa2));
    EXPECT_TRUE(std::regex_search(
        sa2.transcripcion, std::regex("S> TRMAX \\[1 \\| 1001 \\| [0-9]+ \\| " + idA + " \\| 2\\]")))
        << sa2.transcripcion;
    EXPECT_EQ(copia(a, 1, "T00000101"), "S|E|2||2");

    // The destination confirms the reception with its own folio.
    b.ejecuta(
        "update exp_traspasos set estatus = 'F', folio_recepcion = 'R00000101' where origen = 1 "
        "and folio = 'T00000101'");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion sa3 = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa3));
    EXPECT_EQ(copia(a, 1, "T00000101"), "S|F|2|R00000101|2");
    EXPECT_EQ(copia(b, 1, "T00000101"), "E|F|2|R00000101|2");

    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionNormal(sc));
    EXPECT_EQ(copia(c, 1, "T00000101"), "");
    EXPECT_FALSE(sc.enLog("T101")) << sc.log;
}

// A destination changed from B to C: B drops its copy, C gets the transfer
// as incoming, A keeps it as outgoing to C.
TEST(Traspasos, CambioDeDestinoDeBaC) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Sucursal& c = red().C();
    traspaso(a, 2, "T00000102");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(copia(b, 1, "T00000102"), "E|P|2|000000000|2");

    a.ejecuta("update exp_traspasos set destino = 3 where origen = 1 and folio = 'T00000102'");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_EQ(copia(b, 1, "T00000102"), "") << sb.log;
    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionNormal(sc));
    EXPECT_EQ(copia(c, 1, "T00000102"), "E|P|3|000000000|2") << sc.log;
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(copia(a, 1, "T00000102"), "S|E|3||2");
}

}  // namespace
}  // namespace vorlat::e2e
