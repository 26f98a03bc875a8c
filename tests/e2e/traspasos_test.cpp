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

// The transfer's cancellation at the origin reaches the destination's
// Microsip entry behind it: the entry is cancelled there (its stock goes
// back), the lot's stock goes down, and the entry travels back as a status
// change, so both branches end with the same stock.
TEST(Traspasos, UnaCancelacionCancelaElDocumentoDelDestino) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    traspaso(a, 2, "T00000103");
    const std::string idA = idEn(a, "T00000103");
    a.ejecuta("insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo) values "
              "(-1, 1, 'L-103', 'L')");
    a.ejecuta(
        "insert into exp_trasp_discretos (desglose_trasp_id, exp_trasp_id, partida, "
        "art_discreto_id, unidades, confirmados, clave, tipo) values (gen_id(id_doctos, 1), " +
        idA +
        ", 1, (select art_discreto_id from articulos_discretos where clave = 'L-103'), 5, 0, "
        "'L-103', 'L')");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(copia(b, 1, "T00000103"), "E|P|2|000000000|2");
    EXPECT_EQ(b.escalar("select count(*) from exp_trasp_discretos t join articulos_discretos d "
                        "on d.art_discreto_id = t.art_discreto_id where d.clave = 'L-103' and "
                        "t.unidades = 5"),
              "1");

    // B receives the goods with an entry of its own, linked to the transfer.
    b.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 15, 'ET0000103', 'E', 1)");
    const std::string entrada =
        b.escalar("select docto_in_id from doctos_in where folio = 'ET0000103'");
    for (const char* l : {"1, 5, 12.5", "2, 3, 30"})
        b.ejecuta(
            "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
            "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) select -1, " +
            entrada + ", 1, 15, a, 'E', u, c, u * c from (select " + l +
            " from rdb$database) x (a, u, c)");
    b.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + entrada);
    b.ejecuta("update exp_traspasos set docto_in_id = " + entrada +
              " where origen = 1 and folio = 'T00000103'");
    b.ejecutaSinRegistro(
        "update or insert into exis_discretos (exis_discreto_id, art_discreto_id, almacen_id, "
        "existencia) values (-1, (select art_discreto_id from articulos_discretos where clave = "
        "'L-103'), 1, 5) matching (art_discreto_id, almacen_id)");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    ASSERT_EQ(a.escalar("select cancelado from doctos_in where folio = 'ET0000103'"), "N");

    a.ejecuta("update exp_traspasos set estatus = 'C', f_cancela = current_timestamp where "
              "exp_trasp_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog(" -> Se canceló el traspaso de Microsip: (E) ET0000103")) << sb.log;
    EXPECT_EQ(copia(b, 1, "T00000103"), "E|C|2|000000000|2");
    EXPECT_EQ(b.escalar("select cancelado from doctos_in where docto_in_id = " + entrada), "S");
    EXPECT_EQ(b.escalar("select cast(existencia as numeric(18,2)) from exis_discretos e join "
                        "articulos_discretos d on d.art_discreto_id = e.art_discreto_id where "
                        "d.clave = 'L-103' and e.almacen_id = 1"),
              "4.00");
    // The entry travels back as a status change and is cancelled at A too.
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(a.escalar("select cancelado from doctos_in where folio = 'ET0000103'"), "S");
    auto fa = test::fotoConvergencia(a.db());
    auto fb = test::fotoConvergencia(b.db());
    // The lot's stock is the destination's own (the origin's lots left with
    // the goods).
    fa.discretos.clear();
    fb.discretos.clear();
    EXPECT_TRUE(test::convergen(fa, fb));

    // A change that comes after the cancellation is ignored at B.
    a.ejecuta("update exp_traspasos set estatus = 'P' where exp_trasp_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb2));
    EXPECT_TRUE(sb2.enLog("<> El traspaso está cancelado, se ignoran los cambios")) << sb2.log;
    EXPECT_EQ(copia(b, 1, "T00000103"), "E|C|2|000000000|2");
}

}  // namespace
}  // namespace vorlat::e2e
