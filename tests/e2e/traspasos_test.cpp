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
    const std::string id =
        s.escalar("select exp_trasp_id from exp_traspasos where folio = " + literal(folio) +
                  " and origen = " + std::to_string(s.id()));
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

// The transfers and requisitions between two branches agree at both.
::testing::AssertionResult convergen(Sucursal& x, Sucursal& y) {
    return test::convergenTraspasos(test::fotoTraspasos(x.db(), x.id(), y.id()),
                                    test::fotoTraspasos(y.db(), x.id(), y.id()), x.letra(),
                                    y.letra());
}

// A session of the branch that joined late: it ends through the protocol,
// and no transfer or requisition was left failed (documents of other
// families that it lacks the history for may be).
::testing::AssertionResult sesionTercera(const Sesion& s) {
    if (s.enLog("* Terminado *") && (s.codigo == 0 || s.codigo == 4) &&
        !s.enLog("Pendientes por error: Traspasos") &&
        !s.enLog("Pendientes por error: Requerimientos"))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "code " << s.codigo << "\n" << s.log;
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
    EXPECT_TRUE(
        std::regex_search(sa2.transcripcion,
                          std::regex("S> TRMAX \\[1 \\| 1001 \\| [0-9]+ \\| " + idA + " \\| 2\\]")))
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
    EXPECT_TRUE(convergen(a, b));

    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionTercera(sc));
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
    ASSERT_TRUE(sesionTercera(sc));
    EXPECT_EQ(copia(c, 1, "T00000102"), "E|P|3|000000000|2") << sc.log;
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(copia(a, 1, "T00000102"), "S|E|3||2");
    EXPECT_TRUE(convergen(a, b));
    EXPECT_TRUE(convergen(a, c));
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
    a.ejecuta(
        "insert into articulos_discretos (art_discreto_id, articulo_id, clave, tipo) values "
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

    a.ejecuta(
        "update exp_traspasos set estatus = 'C', f_cancela = current_timestamp where "
        "exp_trasp_id = " +
        idA);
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
    EXPECT_TRUE(convergen(a, b));

    // A change that comes after the cancellation is ignored at B.
    a.ejecuta("update exp_traspasos set estatus = 'P' where exp_trasp_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb2));
    EXPECT_TRUE(sb2.enLog("<> El traspaso está cancelado, se ignoran los cambios")) << sb2.log;
    EXPECT_EQ(copia(b, 1, "T00000103"), "E|C|2|000000000|2");
    // (Microsip never reopens a cancelled transfer: A's copy goes back;
    // the lot's stock was this case's own.)
    a.ejecutaSinRegistro("update exp_traspasos set estatus = 'C' where exp_trasp_id = " + idA);
    b.ejecutaSinRegistro(
        "delete from exis_discretos where art_discreto_id = (select art_discreto_id from "
        "articulos_discretos where clave = 'L-103')");
}

// A requisition as the ERP makes it at the branch that asks: the record
// and one line (article 3).
void requerimiento(Sucursal& s, int destino, const std::string& folio) {
    s.ejecuta(
        "insert into exp_requerimientos (origen, destino, folio, estatus, estatus_doc, fecha) "
        "values (" +
        std::to_string(s.id()) + ", " + std::to_string(destino) + ", " + literal(folio) +
        ", 'P', 'P', current_date)");
    s.ejecuta(
        "insert into exp_requerimientos_det (exp_req_id, partida, articulo_id, solicitado, "
        "enviado, costo) select exp_req_id, 1, 3, 10, 0, 1.5 from exp_requerimientos where "
        "folio = " +
        literal(folio) + " and origen = " + std::to_string(s.id()));
}

// "estatus|estatus_doc|lines" of the branch's copy ("" when none).
std::string copiaReq(Sucursal& s, int origen, const std::string& folio) {
    const auto f = s.filas(
        "select r.estatus, r.estatus_doc, (select count(*) from exp_requerimientos_det d where "
        "d.exp_req_id = r.exp_req_id) from exp_requerimientos r where r.origen = " +
        std::to_string(origen) + " and r.folio = " + literal(folio));
    return f.empty() ? std::string() : f.front();
}

// A requisition reaches the branch asked (PING then REQMAX with the
// origin's id), the origin learns that it arrived, the supplied status
// comes back, and a supplied requisition refuses a pending status unless
// one of the transfers serving it was cancelled. A third branch never
// sees it.
TEST(Traspasos, RequerimientoSurtidoYSusRechazos) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Sucursal& c = red().C();
    requerimiento(a, 2, "Q00000201");
    const std::string idA =
        a.escalar("select exp_req_id from exp_requerimientos where folio = 'Q00000201'");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_EQ(copiaReq(b, 1, "Q00000201"), "P|P|1");
    EXPECT_TRUE(std::regex_search(
        sb.transcripcion,
        std::regex("C> REQMAX \\[2 \\| 1017 \\| [0-9]+ \\| " + idA + " \\| 1\\]")))
        << sb.transcripcion;
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_EQ(copiaReq(a, 1, "Q00000201"), "E|P|1");

    // B supplies it.
    b.ejecuta(
        "update exp_requerimientos set estatus_doc = 'S' where origen = 1 and folio = "
        "'Q00000201'");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(copiaReq(a, 1, "Q00000201"), "E|S|1");

    // A pending status that comes later is refused while no transfer of it
    // is cancelled...
    a.ejecuta("update exp_requerimientos set estatus_doc = 'P' where exp_req_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb2));
    EXPECT_TRUE(sb2.enLog("<> El requerimiento ya está surtido, se ignoran los cambios"))
        << sb2.log;
    // (B's own change reached A: the notice marked B's copy as sent too.)
    EXPECT_EQ(copiaReq(b, 1, "Q00000201"), "E|S|1");
    // ...and accepted once the transfer that served it is cancelled.
    b.ejecutaSinRegistro(
        "insert into exp_traspasos (exp_trasp_id, origen, destino, folio, tipo, estatus) values "
        "(-5, 2, 1, 'T00000201', 'S', 'C')");
    b.ejecutaSinRegistro(
        "insert into exp_req_transp (exp_req_id, exp_trasp_id, fecha) select exp_req_id, -5, "
        "current_date from exp_requerimientos where origen = 1 and folio = 'Q00000201'");
    a.ejecuta("update exp_requerimientos set observaciones = 'otra vez' where exp_req_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(copiaReq(b, 1, "Q00000201"), "E|P|1");
    // The transfer made up at B alone for this case goes.
    b.ejecutaSinRegistro("delete from exp_req_transp where exp_trasp_id = -5");
    b.ejecutaSinRegistro("delete from exp_traspasos where exp_trasp_id = -5");
    EXPECT_TRUE(convergen(a, b));

    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionTercera(sc));
    EXPECT_EQ(copiaReq(c, 1, "Q00000201"), "");
}

// Notes on a transfer and on a requisition, added at either end, reach the
// other end once; one MAX confirms each batch.
TEST(Traspasos, AclaracionesEnAmbosSentidos) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    traspaso(a, 2, "T00000301");
    requerimiento(a, 2, "Q00000301");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(copia(b, 1, "T00000301"), "E|P|2|000000000|2");
    const auto nota = [](Sucursal& s, const char* tabla, const char* id, const char* registro,
                         const std::string& folio, const std::string& texto) {
        s.ejecuta(std::string("insert into ") + tabla + " (" + id +
                  ", u_alta, f_alta, nota, estatus, sucursal_id) select " + id +
                  ", 'SYSDBA', current_timestamp, " + literal(texto) + ", 'A', " +
                  std::to_string(s.id()) + " from " + registro +
                  " where origen = 1 and folio = " + literal(folio));
    };
    nota(b, "exp_traspasos_aclaracion", "exp_trasp_id", "exp_traspasos", "T00000301",
         "Llegaron 4 de 5");
    nota(b, "exp_req_aclaracion", "exp_req_id", "exp_requerimientos", "Q00000301", "Solo hay 8");
    nota(a, "exp_traspasos_aclaracion", "exp_trasp_id", "exp_traspasos", "T00000301",
         "Se envía el faltante");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_TRUE(
        std::regex_search(sa.transcripcion, std::regex("C> MAX \\[1 \\| 1007 \\| [0-9]+ \\| 1\\]")))
        << sa.transcripcion;
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const auto notas = [](Sucursal& s) {
        return s.filas(
            "select cast(a.nota as varchar(100)), a.sucursal_id from exp_traspasos_aclaracion a "
            "join exp_traspasos t on t.exp_trasp_id = a.exp_trasp_id where t.folio = "
            "'T00000301' order by 1");
    };
    const std::vector<std::string> esperadas = {"Llegaron 4 de 5|2", "Se envía el faltante|1"};
    EXPECT_EQ(notas(a), esperadas);
    EXPECT_EQ(notas(b), esperadas);
    EXPECT_EQ(a.escalar("select cast(a.nota as varchar(100)) from exp_req_aclaracion a join "
                        "exp_requerimientos r on r.exp_req_id = a.exp_req_id where r.folio = "
                        "'Q00000301'"),
              "Solo hay 8");
    // Nothing comes twice.
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(notas(a), esperadas);
}

// A transfer CFDI travels with its lines and its fiscal use, and finds the
// inventory document it was made from by concept and folio.
TEST(Traspasos, TrasladoConPartidasYUsoFiscal) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    a.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 16, 'STR000401', 'S', 1)");
    const std::string salida =
        a.escalar("select docto_in_id from doctos_in where folio = 'STR000401'");
    a.ejecuta(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        salida + ", 1, 16, 1, 'S', 2, 10, 20)");
    a.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + salida);
    a.ejecuta(
        "insert into folios_fiscales (folios_fiscales_id, serie, folio_ini, folio_fin) "
        "values (-1, 'FTR4', 1, 5000)");
    a.ejecuta(
        "insert into repositorio_cfdi (cfdi_id, uuid, naturaleza, tipo_comprobante) values "
        "(-1, '7B2E4D3F-1C8E-4F32-8D66-4E3C2B1A0F72', 'E', 'T')");
    ASSERT_TRUE(replicaAaB());
    const std::string salidaB =
        b.escalar("select docto_in_id from doctos_in where folio = 'STR000401'");
    ASSERT_FALSE(salidaB.empty());

    a.ejecuta(
        "insert into doctos_tr (docto_tr_id, folio, clave_sis, docto_origen_id, clave_cliente, "
        "nombre_cliente, dir_consig, cfdi_certificado) values (-1, 'TR0000401', 'IN', " +
        salida + ", 'SUC2', 'Sucursal Sur', 'Calle 2', 'S')");
    const std::string tr = a.escalar("select docto_tr_id from doctos_tr where folio = 'TR0000401'");
    a.ejecuta(
        "insert into doctos_tr_det (docto_tr_det_id, docto_tr_id, articulo_id, unidades, "
        "posicion) values (-1, " +
        tr + ", 1, 2, 1)");
    a.ejecuta(
        "insert into usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, fecha, "
        "sistema, docto_id, xml, prov_cert, uuid, cfdi_id) values (-1, (select "
        "folios_fiscales_id from folios_fiscales where serie = 'FTR4'), 401, current_date, 'TR', " +
        tr +
        ", '<cfdi:Comprobante Folio=\"401\"/>', 'PAC1', "
        "'7B2E4D3F-1C8E-4F32-8D66-4E3C2B1A0F72', (select cfdi_id from repositorio_cfdi where "
        "uuid = '7B2E4D3F-1C8E-4F32-8D66-4E3C2B1A0F72'))");
    a.ejecuta("update doctos_tr set enviado = 'S' where docto_tr_id = " + tr);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Inventarios: [Salida diversa] [STR000401]")) << sb.log;
    const std::string trB =
        b.escalar("select docto_tr_id from doctos_tr where folio = 'TR0000401'");
    ASSERT_FALSE(trB.empty()) << sb.log;
    EXPECT_EQ(b.filas("select d.clave_sis, d.docto_origen_id, d.nombre_cliente, d.enviado, "
                      "(select count(*) from doctos_tr_det t where t.docto_tr_id = d.docto_tr_id "
                      "and t.articulo_id = 1 and t.unidades = 2) from doctos_tr d where "
                      "d.docto_tr_id = " +
                      trB),
              std::vector<std::string>{"IN|" + salidaB + "|Sucursal Sur|S|1"});
    EXPECT_EQ(b.filas("select u.folio, f.serie, u.prov_cert from usos_folios_fiscales u join "
                      "folios_fiscales f on f.folios_fiscales_id = u.folios_fiscales_id where "
                      "u.sistema = 'TR' and u.docto_id = " +
                      trB),
              std::vector<std::string>{"401|FTR4|PAC1"});
    // Sent once: nothing comes again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("TR0000401")) << otra.log;

    // While the server asks not to replace documents, a copy here with
    // another creation time stays as it is, and the row is confirmed.
    struct Ajustes {
        Ajustes() { red().ajustesRelay({"ReemplazaFolios:N"}); }
        ~Ajustes() { red().ajustesRelay({}); }
    } ajustes;
    b.ejecutaSinRegistro(
        "update doctos_tr set fecha_hora_creacion = dateadd(-1 day to fecha_hora_creacion) "
        "where docto_tr_id = " +
        trB);
    a.ejecuta("update doctos_tr set nombre_cliente = 'Otro nombre' where docto_tr_id = " + tr);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb2));
    EXPECT_TRUE(sb2.enLog("<> El documento no se debe reemplazar")) << sb2.log;
    EXPECT_EQ(b.escalar("select nombre_cliente from doctos_tr where docto_tr_id = " + trB),
              "Sucursal Sur");
    const Sesion sb3 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb3));
    EXPECT_FALSE(sb3.enLog("TR0000401")) << sb3.log;
    b.ejecutaSinRegistro(
        "update doctos_tr set nombre_cliente = 'Otro nombre', "
        "fecha_hora_creacion = dateadd(1 day to fecha_hora_creacion) where "
        "docto_tr_id = " +
        trB);
}

// With a server older than the newer transfer and requisition protocols,
// the details come by the older requests: TRSP (lines, breakdowns, served
// requisitions) and DOCDET (a requisition's lines).
TEST(Traspasos, ProtocoloAnterior) {
    struct Version {
        Version() { red().versionRelay("4.6.1.60"); }
        ~Version() { red().versionRelay({}); }
    } version;
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    traspaso(a, 2, "T00000501");
    requerimiento(a, 2, "Q00000501");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enTranscripcion("C> TRSP [")) << sb.transcripcion;
    EXPECT_TRUE(sb.enTranscripcion("C> DOCDET [")) << sb.transcripcion;
    EXPECT_FALSE(sb.enTranscripcion("C> DOCDET2 [")) << sb.transcripcion;
    EXPECT_EQ(copia(b, 1, "T00000501"), "E|P|2|000000000|2");
    EXPECT_EQ(copiaReq(b, 1, "Q00000501"), "P|P|1");
}

}  // namespace
}  // namespace vorlat::e2e
