// Point-of-sale documents made at branch A reach branch B through the relay
// and are applied there: stock, derived inventory and receivables
// documents, links; a document delivered again moves stock once.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include <string>
#include <vector>

#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

const std::string kMartillo = "MARTILLO DE UNA 16 OZ";
const std::string kDesarmador = "DESARMADOR PLANO 1/4";
const std::string kCliente = "CONSTRUCTORA DEL NORTE SA DE CV";

struct Linea {
    std::string articulo;
    std::string unidades;
    std::string precio;
};

struct Cobro {
    std::string forma;
    std::string importe;
};

std::string folio9(const std::string& serie, int numero) {
    std::string n = std::to_string(numero);
    return serie + std::string(9 - serie.size() - n.size(), '0') + n;
}

std::string idDocto(Sucursal& s, const std::string& tipo, const std::string& folio) {
    return s.escalar("select docto_pv_id from doctos_pv where tipo_docto = " + literal(tipo) +
                     " and folio = " + literal(folio));
}

// A point-of-sale document as the cashier saves it: header, lines with
// their taxes, payments; applied afterwards (that change is what the
// capture triggers log as a complete document).
std::string documento(Sucursal& s, const std::string& tipo, const std::string& folio,
                      const std::vector<Linea>& lineas, const std::vector<Cobro>& cobros,
                      const std::string& neto, const std::string& impuestos,
                      const std::string& cliente = kCliente) {
    s.ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, "
        "almacen_id, importe_neto, total_impuestos, descripcion) values (-1, 1, " +
        literal(tipo) + ", " + literal(folio) +
        ", 1, (select cliente_id from clientes where nombre = " + literal(cliente) + "), 1, " +
        neto + ", " + impuestos + ", 'E2E')");
    const std::string id = idDocto(s, tipo, folio);
    int pos = 1;
    for (const auto& l : lineas) {
        s.ejecuta(
            "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
            "precio_unitario, precio_total_neto, posicion) values (-1, " +
            id + ", (select articulo_id from articulos where nombre = " + literal(l.articulo) +
            "), " + l.unidades + ", " + l.precio + ", " + l.unidades + " * " + l.precio + ", " +
            std::to_string(pos++) + ")");
    }
    s.ejecuta(
        "insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, pctje_impuesto, "
        "importe_impuesto) values (" +
        id + ", 1, " + neto + ", 16, " + impuestos + ")");
    for (const auto& c : cobros) {
        s.ejecuta(
            "insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, forma_cobro_id, "
            "importe) values (-1, " +
            id + ", 'C', (select forma_cobro_id from formas_cobro where nombre = " +
            literal(c.forma) + "), " + c.importe + ")");
    }
    return id;
}

void aplica(Sucursal& s, const std::string& tipo, const std::string& id) {
    const std::string proc = tipo == "D" ? "aplica_devvta_pv" : "aplica_vta_pv";
    s.ejecuta("execute procedure " + proc + " " + id + ", 'S', 'P', 'S', 1");
}

// Units of the article on hand over every warehouse of the branch.
std::string existencia(Sucursal& s, const std::string& articulo) {
    return s.escalar(
        "select cast(coalesce(sum(entradas_unidades - salidas_unidades), 0) as integer) from "
        "saldos_in where articulo_id = (select articulo_id from articulos where nombre = " +
        literal(articulo) + ")");
}

int entero(const std::string& s) {
    return s.empty() ? 0 : std::stoi(s);
}

// Documents of a system derived from the point-of-sale document.
std::string derivados(Sucursal& s, const std::string& id, const std::string& sistema) {
    return s.escalar(
        "select count(*) from doctos_entre_sis where clave_sis_fte = 'PV' and docto_fte_id = " +
        id + " and clave_sis_dest = " + literal(sistema));
}

TEST(PuntoDeVenta, VentaDevolucionYCancelacion) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int martilloB = entero(existencia(b, kMartillo));
    const int desarmadorB = entero(existencia(b, kDesarmador));

    // A counter sale with two lines, its tax and one cash payment.
    const std::string venta = folio9("E", 101);
    const std::string idA =
        documento(a, "V", venta, {{kMartillo, "3", "100"}, {kDesarmador, "2", "25"}},
                  {{"Efectivo", "406"}}, "350", "56");
    aplica(a, "V", idA);
    ASSERT_TRUE(replicaAaB());

    const std::string idB = idDocto(b, "V", venta);
    ASSERT_FALSE(idB.empty()) << "the sale did not arrive";
    EXPECT_NE(idB, idA);
    EXPECT_EQ(b.filas("select aplicado, importe_neto, total_impuestos from doctos_pv where "
                      "docto_pv_id = " +
                      idB),
              Filas{"S|350.00|56.00"});
    EXPECT_EQ(b.filas("select a.nombre, d.unidades from doctos_pv_det d join articulos a on "
                      "a.articulo_id = d.articulo_id where d.docto_pv_id = " +
                      idB + " order by d.posicion"),
              (Filas{kMartillo + "|3.00000", kDesarmador + "|2.00000"}));
    EXPECT_EQ(b.filas("select f.nombre, c.importe from doctos_pv_cobros c join formas_cobro f on "
                      "f.forma_cobro_id = c.forma_cobro_id where c.docto_pv_id = " +
                      idB),
              Filas{"Efectivo|406.00"});
    EXPECT_EQ(b.filas("select impuesto_id, importe_impuesto from impuestos_doctos_pv where "
                      "docto_pv_id = " +
                      idB),
              Filas{"1|56.00"});
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 3);
    EXPECT_EQ(entero(existencia(b, kDesarmador)), desarmadorB - 2);
    EXPECT_EQ(derivados(b, idB, "IN"), "1");
    EXPECT_EQ(derivados(b, idB, "CC"), "1");

    // Its return: one hammer back, linked to the sale.
    const std::string dev = folio9("E", 102);
    const std::string devA =
        documento(a, "D", dev, {{kMartillo, "1", "100"}}, {{"Efectivo", "116"}}, "100", "16");
    a.ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
        "values (-1, " +
        idA + ", " + devA + ")");
    aplica(a, "D", devA);
    ASSERT_TRUE(replicaAaB());
    const std::string devB = idDocto(b, "D", dev);
    ASSERT_FALSE(devB.empty()) << "the return did not arrive";
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 2);
    EXPECT_EQ(b.escalar("select count(*) from doctos_pv_ligas where docto_pv_fte_id = " + idB +
                        " and docto_pv_dest_id = " + devB),
              "1");
    EXPECT_EQ(derivados(b, devB, "IN"), "1");

    // The sale cancelled at A: B removes what the sale derived and marks
    // it cancelled; the stock the sale took comes back.
    a.ejecuta("update doctos_pv set estatus = 'C' where docto_pv_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select estatus from doctos_pv where docto_pv_id = " + idB), "C");
    EXPECT_EQ(derivados(b, idB, "IN"), "0");
    EXPECT_EQ(derivados(b, idB, "CC"), "0");
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB + 1);
    EXPECT_EQ(entero(existencia(b, kDesarmador)), desarmadorB);
}

TEST(PuntoDeVenta, EntregadaDosVecesMueveExistenciaUnaVez) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kMartillo));
    const std::string folio = folio9("E", 201);
    const std::string idA =
        documento(a, "V", folio, {{kMartillo, "4", "100"}}, {{"Efectivo", "464"}}, "400", "64");
    aplica(a, "V", idA);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idDocto(b, "V", folio);
    ASSERT_FALSE(idB.empty());
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 4);

    // The same complete document once more, as after a confirmation that
    // never reached the server: B replaces it and applies it again.
    a.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_nombre1, d_nombre2, d_tipo) values "
        "(1005, " +
        idA + ", 'V', " + literal(folio) + ", 'U')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 4);
    const std::string idB2 = idDocto(b, "V", folio);
    ASSERT_FALSE(idB2.empty());
    EXPECT_EQ(derivados(b, idB2, "IN"), "1");
    EXPECT_EQ(derivados(b, idB2, "CC"), "1");
    EXPECT_EQ(b.escalar("select count(*) from doctos_in d join conceptos_in c on "
                        "c.concepto_in_id = d.concepto_in_id where c.id_interno = 'M' and "
                        "d.folio = " +
                        literal(folio)),
              "1");
}

TEST(PuntoDeVenta, EliminadaEnElOrigen) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kDesarmador));
    const std::string folio = folio9("E", 301);
    const std::string idA =
        documento(a, "V", folio, {{kDesarmador, "5", "25"}}, {{"Efectivo", "145"}}, "125", "20");
    aplica(a, "V", idA);
    ASSERT_TRUE(replicaAaB());
    ASSERT_FALSE(idDocto(b, "V", folio).empty());
    EXPECT_EQ(entero(existencia(b, kDesarmador)), antesB - 5);

    // Removed at A by the operator's tool: only type and folio travel.
    a.ejecutaSinRegistro("delete from doctos_pv_det where docto_pv_id = " + idA);
    a.ejecutaSinRegistro("delete from doctos_pv where docto_pv_id = " + idA);
    a.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_nombre1, d_nombre2, d_tipo) values "
        "(1005, " +
        idA + ", 'V', " + literal(folio) + ", 'D')");
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("  Eliminado")) << sb.log;
    EXPECT_EQ(idDocto(b, "V", folio), "");
    EXPECT_EQ(entero(existencia(b, kDesarmador)), antesB);
    EXPECT_EQ(b.escalar("select count(*) from doctos_in d join conceptos_in c on "
                        "c.concepto_in_id = d.concepto_in_id where c.id_interno = 'M' and "
                        "d.folio = " +
                        literal(folio)),
              "0");
}

}  // namespace
}  // namespace vorlat::e2e

namespace vorlat::e2e {
namespace {

// The return is applied at A before its sale: B gets the return first, asks
// the relay for the sale it links to and writes it in a nested batch (which
// commits what the return had written so far). The return's own
// application then fails at B; after the next session the return is whole
// and every document moved stock once.
TEST(PuntoDeVenta, DocumentoRelacionadoSolicitadoYDocumentoFallido) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kMartillo));
    const std::string fVenta = folio9("E", 401), fDev = folio9("E", 402);
    const std::string ventaA =
        documento(a, "V", fVenta, {{kMartillo, "5", "100"}}, {{"Efectivo", "580"}}, "500", "80");
    const std::string devA =
        documento(a, "D", fDev, {{kMartillo, "2", "100"}}, {{"Efectivo", "232"}}, "200", "32");
    a.ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
        "values (-1, " +
        ventaA + ", " + devA + ")");
    aplica(a, "D", devA);
    aplica(a, "V", ventaA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    // B cannot apply returns for now: their inventory concept is missing.
    b.ejecutaSinRegistro("update conceptos_in set id_interno = 'x' where id_interno = 'm'");
    const Sesion s1 = red().sesion(b);
    b.ejecutaSinRegistro("update conceptos_in set id_interno = 'm' where id_interno = 'x'");
    ASSERT_TRUE(sesionNormal(s1));
    EXPECT_TRUE(s1.enLog("   Solicitando Venta de mostrador: E401")) << s1.log;
    // What the failed return left is not a half document once it failed.
    EXPECT_EQ(b.escalar("select count(*) from doctos_pv where tipo_docto = 'D' and folio = " +
                        literal(fDev) + " and aplicado = 'N'"),
              "0");

    const Sesion s2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(s2));
    const std::string ventaB = idDocto(b, "V", fVenta), devB = idDocto(b, "D", fDev);
    ASSERT_FALSE(ventaB.empty());
    ASSERT_FALSE(devB.empty()) << s2.log;
    EXPECT_EQ(b.escalar("select aplicado from doctos_pv where docto_pv_id = " + devB), "S");
    EXPECT_EQ(b.escalar("select count(*) from doctos_pv_ligas where docto_pv_fte_id = " + ventaB +
                        " and docto_pv_dest_id = " + devB),
              "1");
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 5 + 2);
    EXPECT_EQ(derivados(b, ventaB, "IN"), "1");
    EXPECT_EQ(derivados(b, devB, "IN"), "1");
}

std::string documentoSinRegistro(Sucursal& a, const std::string& folio, const std::string& art) {
    a.ejecutaSinRegistro(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, "
        "almacen_id, importe_neto, total_impuestos) values (-1, 1, 'V', " +
        literal(folio) + ", 1, 2, 1, 100, 16)");
    const std::string id = idDocto(a, "V", folio);
    a.ejecutaSinRegistro(
        "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", (select articulo_id from articulos where nombre = " + literal(art) +
        "), 4, 25, 100, 1)");
    return id;
}

// A return whose sale never reached the relay: the link is left out and
// reported, the return itself is written and applied.
TEST(PuntoDeVenta, DevolucionDeUnaVentaQueBNuncaRecibio) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kDesarmador));
    const std::string fVenta = folio9("E", 501), fDev = folio9("E", 502);
    // The sale is made by an account whose changes are never logged, so
    // it never leaves A.
    const std::string ventaA = documentoSinRegistro(a, fVenta, kDesarmador);
    const std::string devA =
        documento(a, "D", fDev, {{kDesarmador, "1", "25"}}, {{"Efectivo", "29"}}, "25", "4");
    a.ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
        "values (-1, " +
        ventaA + ", " + devA + ")");
    aplica(a, "D", devA);
    // Applying the return also logs its sale as changed; that row is set
    // aside (renumbering nothing: a gap in the log would hold the rest back).
    a.ejecutaSinRegistro("update exp_sync_id set tabla_id = -1005 where tabla_id = 1005 and id = " +
                         ventaA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("No se encontró el documento [Venta de mostrador: E501]")) << sb.log;
    const std::string devB = idDocto(b, "D", fDev);
    ASSERT_FALSE(devB.empty()) << sb.log;
    EXPECT_EQ(idDocto(b, "V", fVenta), "");
    EXPECT_EQ(b.escalar("select aplicado from doctos_pv where docto_pv_id = " + devB), "S");
    EXPECT_EQ(entero(existencia(b, kDesarmador)), antesB + 1);
}

}  // namespace
}  // namespace vorlat::e2e

namespace vorlat::e2e {
namespace {

// An invoice applied at A, stamped later: the stamp reaches B as a status
// change that brings only the fiscal data.
TEST(PuntoDeVenta, FacturaYSuTimbrePosterior) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = folio9("F", 601);
    const std::string idA =
        documento(a, "F", folio, {{kMartillo, "1", "100"}}, {{"Efectivo", "116"}}, "100", "16");
    a.ejecuta("execute procedure aplica_fac_pv " + idA + ", 'S'");
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idDocto(b, "F", folio);
    ASSERT_FALSE(idB.empty());
    EXPECT_EQ(
        b.escalar("select aplicado || cfdi_certificado from doctos_pv where docto_pv_id = " + idB),
        "SN");

    const std::string uuid = "6A1F3C2E-0B7D-4E21-9C55-3D2B1A0F9E61";
    a.ejecuta(
        "insert into folios_fiscales (folios_fiscales_id, serie, folio_ini, folio_fin) "
        "values (-1, 'FE2E', 1, 5000)");
    a.ejecuta(
        "insert into repositorio_cfdi (cfdi_id, uuid, naturaleza, tipo_comprobante) values "
        "(-1, " +
        literal(uuid) + ", 'E', 'I')");
    a.ejecuta(
        "insert into usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, fecha, "
        "sistema, "
        "docto_id, xml, prov_cert, uuid, cfdi_id) values (-1, (select folios_fiscales_id from "
        "folios_fiscales where serie = 'FE2E'), 601, current_date, 'PV', " +
        idA + ", '<cfdi:Comprobante Folio=\"601\"/>', 'PAC1', " + literal(uuid) +
        ", (select cfdi_id from repositorio_cfdi where uuid = " + literal(uuid) + "))");
    a.ejecuta("update doctos_pv set cfdi_certificado = 'S' where docto_pv_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    // The relay lists the point-of-sale documents before the fiscal folio
    // blocks: the stamp finds no block yet, its row is rolled back and left
    // unconfirmed; the next session, with the block in place, applies it.
    const Sesion s1 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(s1));
    if (s1.enLog("No fue posible encontrar el folio fiscal del XML, serie: [FE2E]")) {
        EXPECT_EQ(b.escalar("select cfdi_certificado from doctos_pv where docto_pv_id = " + idB),
                  "N");
    }
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar("select cfdi_certificado from doctos_pv where docto_pv_id = " + idB), "S");
    EXPECT_EQ(b.filas("select u.folio, f.serie, u.prov_cert, r.uuid from usos_folios_fiscales u "
                      "join folios_fiscales f on f.folios_fiscales_id = u.folios_fiscales_id "
                      "join repositorio_cfdi r on r.cfdi_id = u.cfdi_id where u.sistema = 'PV' "
                      "and u.docto_id = " +
                      idB),
              Filas{"601|FE2E|PAC1|" + uuid});
}

// A single payment larger than the total is written as the total; several
// payments, and a service charge, as received. A cash entry is written and
// not applied.
TEST(PuntoDeVenta, TopeDelCobroEIngresoDeCaja) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    struct Caso {
        std::string tipo, folio;
        std::vector<Cobro> cobros;
        Filas esperado;
    };
    const std::vector<Caso> casos = {
        {"V", folio9("G", 701), {{"Efectivo", "150"}}, {"Efectivo|116.00"}},
        {"V",
         folio9("G", 702),
         {{"Efectivo", "100"}, {"Tarjeta de credito", "50"}},
         {"Efectivo|100.00", "Tarjeta de credito|50.00"}},
        {"S", folio9("G", 703), {{"Efectivo", "150"}}, {"Efectivo|150.00"}},
    };
    for (const auto& c : casos) {
        const std::string id =
            documento(a, c.tipo, c.folio, {{kDesarmador, "4", "25"}}, c.cobros, "100", "16");
        if (c.tipo == "V") aplica(a, "V", id);
        // A service charge is logged when it is saved.
    }
    a.ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, "
        "cliente_id, importe_neto, descripcion) values (-1, 1, 'I', 'G00000704', 1, 1, 500, "
        "'E2E fondo')");
    ASSERT_TRUE(replicaAaB());
    for (const auto& c : casos) {
        const std::string id = idDocto(b, c.tipo, c.folio);
        ASSERT_FALSE(id.empty()) << c.folio;
        EXPECT_EQ(b.filas("select f.nombre, c.importe from doctos_pv_cobros c join formas_cobro f "
                          "on f.forma_cobro_id = c.forma_cobro_id where c.docto_pv_id = " +
                          id + " order by c.importe desc"),
                  c.esperado)
            << c.folio;
    }
    EXPECT_EQ(b.filas("select importe_neto, aplicado from doctos_pv where tipo_docto = 'I' and "
                      "folio = 'G00000704'"),
              Filas{"500.00|N"});
}

// An application that takes longer than 2 seconds: B logs its progress
// (each line followed by a PING to the relay) and the session goes on.
TEST(PuntoDeVenta, AplicacionLentaAvisaYMantieneLaSesion) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kMartillo));
    const std::string folio = folio9("H", 801);
    const std::string idA =
        documento(a, "V", folio, {{kMartillo, "1", "100"}}, {{"Efectivo", "116"}}, "100", "16");
    aplica(a, "V", idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    b.ejecutaSinRegistro(
        "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) values "
        "(9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '5000') matching (elemento_id)");
    const Sesion sb = red().sesion(b);
    b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("    Aplicando el documento de PV - 00:02")) << sb.log;
    EXPECT_TRUE(sb.enLog("    Aplicando el documento de PV - 00:04")) << sb.log;
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 1);
}

// Stopping the headless runner (SIGTERM) while B applies a slow sale ends
// the session within seconds: the application is cancelled, the sale is
// rolled back whole and left unconfirmed, so the next session brings it
// and applies it once.
TEST(PuntoDeVenta, DetenerDuranteUnaAplicacionLentaNoDejaMedioDocumento) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kMartillo));
    const std::string folio = folio9("H", 802);
    const std::string idA =
        documento(a, "V", folio, {{kMartillo, "1", "100"}}, {{"Efectivo", "116"}}, "100", "16");
    aplica(a, "V", idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    b.ejecutaSinRegistro(
        "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) values "
        "(9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '60000') matching (elemento_id)");
    auto p = red().inicia(b);
    const bool aplicando = p->esperaTexto("    Aplicando el documento de PV - 00:02", 120s);
    const auto inicio = std::chrono::steady_clock::now();
    p->senal(SIGTERM);
    const Sesion detenida = red().termina(*p, 120s);
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
    ASSERT_TRUE(aplicando) << detenida.log;
    EXPECT_LT(duracion, 20s) << detenida.log;
    EXPECT_EQ(detenida.codigo, 1) << detenida.log;  // ended, not killed
    EXPECT_TRUE(detenida.enLog("Deteniendo la sesión...")) << detenida.log;
    EXPECT_TRUE(idDocto(b, "V", folio).empty()) << detenida.log;
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB);

    ASSERT_TRUE(replicaAaB());
    EXPECT_FALSE(idDocto(b, "V", folio).empty());
    EXPECT_EQ(b.escalar("select count(*) from doctos_pv where tipo_docto = 'V' and folio = '" +
                        folio + "'"),
              "1");
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 1);
}

}  // namespace
}  // namespace vorlat::e2e

namespace vorlat::e2e {
namespace {

// Rows that change nothing at B and still count as handled: the deletion
// of a document B never had, and a change to a document B cancelled.
TEST(PuntoDeVenta, EliminacionDeloQueNoExisteYCambioAUnCancelado) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string fNunca = folio9("J", 901), fCancelado = folio9("J", 902);
    a.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_nombre1, d_nombre2, d_tipo) values "
        "(1005, 999999, 'V', " +
        literal(fNunca) + ", 'D')");
    const std::string idA = documento(a, "V", fCancelado, {{kMartillo, "1", "100"}},
                                      {{"Efectivo", "116"}}, "100", "16");
    aplica(a, "V", idA);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idDocto(b, "V", fCancelado);
    ASSERT_FALSE(idB.empty());
    b.ejecutaSinRegistro("update doctos_pv set estatus = 'C' where docto_pv_id = " + idB);

    a.ejecuta("update doctos_pv set enviado = 'S' where docto_pv_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion s1 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(s1));
    EXPECT_TRUE(
        s1.enLog("<> El documento [Venta de mostrador: J902] está cancelado, se ignoran "
                 "los cambios"))
        << s1.log;
    EXPECT_EQ(b.escalar("select enviado || estatus from doctos_pv where docto_pv_id = " + idB),
              "NC");
    // The deletion was handled and confirmed in the first session.
    EXPECT_FALSE(s1.enLog("J901")) << s1.log;
    // Both rows were confirmed: the next session brings nothing.
    const Sesion s2 = red().sesion(b);
    ASSERT_TRUE(sesionNormal(s2));
    EXPECT_FALSE(s2.enLog("Venta de mostrador: J90")) << s2.log;
}

// The receivables charge of a sale, as each branch holds it.
std::string saldoCargoDe(Sucursal& s, const std::string& folio) {
    return s.escalar(
        "select cast(coalesce(sum(iif(i.tipo_impte = 'C', 1, -1) * (i.importe + i.impuesto)), 0) "
        "as numeric(15,2)) from importes_doctos_cc i join doctos_cc d on d.docto_cc_id = "
        "i.docto_cc_acr_id join conceptos_cc k on k.concepto_cc_id = d.concepto_cc_id where "
        "k.id_interno = 'f' and i.cancelado = 'N' and d.folio = " +
        literal(folio));
}

// A sale cancelled at A whose receivables charge B cannot remove (other
// data at B refers to it): reported, the rest of the cancellation is done
// and the batch goes on.
TEST(PuntoDeVenta, CancelacionConSuCargoReferidoNoDetieneLasVentas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesB = entero(existencia(b, kMartillo));
    const std::string fVenta = folio9("K", 1001), fOtra = folio9("K", 1002);
    const std::string ventaA =
        documento(a, "V", fVenta, {{kMartillo, "2", "100"}}, {{"Efectivo", "232"}}, "200", "32");
    aplica(a, "V", ventaA);
    ASSERT_TRUE(replicaAaB());
    const std::string ventaB = idDocto(b, "V", fVenta);
    ASSERT_FALSE(ventaB.empty());
    ASSERT_EQ(entero(existencia(b, kMartillo)), antesB - 2);
    const std::string cargoB = b.escalar(
        "select docto_dest_id from doctos_entre_sis where clave_sis_fte = 'PV' and "
        "clave_sis_dest = 'CC' and docto_fte_id = " +
        ventaB);
    ASSERT_FALSE(cargoB.empty());
    // A document of B's own lists the charge among its sub-movements.
    b.ejecutaSinRegistro(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id) values (-1, 8, 'CDK001001', 'C', 2)");
    b.ejecutaSinRegistro("insert into sub_movtos_cc (docto_cc_id, sub_movto_id) select " + cargoB +
                         ", docto_cc_id from doctos_cc where folio = 'CDK001001'");

    a.ejecuta("update doctos_pv set estatus = 'C' where docto_pv_id = " + ventaA);
    const std::string otraA =
        documento(a, "V", fOtra, {{kMartillo, "1", "100"}}, {{"Efectivo", "116"}}, "100", "16");
    aplica(a, "V", otraA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("tiene referencias a otros datos")) << sb.log;
    EXPECT_EQ(b.escalar("select estatus from doctos_pv where docto_pv_id = " + ventaB), "C")
        << sb.log;
    EXPECT_FALSE(idDocto(b, "V", fOtra).empty()) << sb.log;
    // The cancelled sale's stock came back; the other sale took its own.
    EXPECT_EQ(entero(existencia(b, kMartillo)), antesB - 1) << sb.log;
    // The charge stays at both branches with the same balance.
    EXPECT_EQ(saldoCargoDe(b, fVenta), saldoCargoDe(a, fVenta));
    // Confirmed: not offered again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("K1001")) << otra.log;
}

const std::string kJuan = "JUAN PEREZ LOPEZ";

// The charge the return's receivables credit was applied to, as "folio".
std::string cargoDelCredito(Sucursal& s, const std::string& devolucion) {
    return s.escalar(
        "select k.id_interno || '|' || c.folio from doctos_entre_sis l join importes_doctos_cc "
        "i on i.docto_cc_id = l.docto_dest_id join doctos_cc c on c.docto_cc_id = "
        "i.docto_cc_acr_id join conceptos_cc k on k.concepto_cc_id = c.concepto_cc_id where "
        "l.clave_sis_fte = 'PV' and l.clave_sis_dest = 'CC' and l.docto_fte_id = " +
        devolucion);
}

// A credit sale and its return, both applied at A before A's session: B
// gets them in one batch (the sale names the return it lacks). Each is
// applied once, the sale first; the return's credit goes to the sale's own
// charge.
TEST(PuntoDeVenta, VentaACreditoYSuDevolucionEnElMismoLote) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int martilloA = entero(existencia(a, kMartillo));
    const int martilloB = entero(existencia(b, kMartillo));
    const int desarmadorB = entero(existencia(b, kDesarmador));
    const std::string fVenta = folio9("L", 1101), fDev = folio9("L", 1102);
    const std::string ventaA =
        documento(a, "V", fVenta, {{kMartillo, "3", "100"}, {kDesarmador, "2", "25"}}, {}, "350",
                  "56", kJuan);
    aplica(a, "V", ventaA);
    const std::string devA =
        documento(a, "D", fDev, {{kMartillo, "1", "100"}}, {}, "100", "16", kJuan);
    a.ejecuta(
        "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
        "values (-1, " +
        ventaA + ", " + devA + ")");
    aplica(a, "D", devA);
    ASSERT_EQ(cargoDelCredito(a, devA), "f|" + fVenta);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));

    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_FALSE(sb.enLog("EX_SALDO_CARGO_EXCEDIDO")) << sb.log;
    const std::string ventaB = idDocto(b, "V", fVenta), devB = idDocto(b, "D", fDev);
    ASSERT_FALSE(ventaB.empty()) << sb.log;
    ASSERT_FALSE(devB.empty()) << sb.log;
    EXPECT_EQ(b.escalar("select aplicado from doctos_pv where docto_pv_id = " + devB), "S");
    EXPECT_EQ(derivados(b, ventaB, "IN"), "1");
    EXPECT_EQ(derivados(b, devB, "IN"), "1");
    EXPECT_EQ(cargoDelCredito(b, devB), "f|" + fVenta) << sb.log;
    EXPECT_EQ(saldoCargoDe(b, fVenta), saldoCargoDe(a, fVenta));
    EXPECT_EQ(entero(existencia(a, kMartillo)), martilloA - 2);
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 2) << sb.log;
    EXPECT_EQ(entero(existencia(b, kDesarmador)), desarmadorB - 2);
    // Every row confirmed: the next session brings neither again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("L110")) << otra.log;
}

// A credit sale delivered again as a whole ("U") to a branch that took a
// payment on its charge: the charge is made anew and the payment applied
// to it again.
TEST(PuntoDeVenta, VentaReemplazadaConservaLosCobrosDeSuCargo) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string fVenta = folio9("L", 1201);
    const std::string ventaA =
        documento(a, "V", fVenta, {{kDesarmador, "4", "25"}}, {}, "100", "16", kJuan);
    aplica(a, "V", ventaA);
    ASSERT_TRUE(replicaAaB());
    const std::string ventaB = idDocto(b, "V", fVenta);
    ASSERT_FALSE(ventaB.empty());
    const std::string cargoB = b.escalar(
        "select docto_dest_id from doctos_entre_sis where clave_sis_fte = 'PV' and "
        "clave_sis_dest = 'CC' and docto_fte_id = " +
        ventaB);
    ASSERT_FALSE(cargoB.empty());
    // A payment of 40.00 on the sale's charge at B, as a cashier takes it.
    b.ejecuta(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, aplicado) values (-1, 5, 'CL0001201', 'R', 3, 'N')");
    const std::string pago =
        b.escalar("select docto_cc_id from doctos_cc where folio = 'CL0001201'");
    b.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        pago + ", " + cargoB + ", 'R', 40)");
    b.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + pago);
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    ASSERT_EQ(saldoCargoDe(a, fVenta), "76.00");
    ASSERT_EQ(saldoCargoDe(b, fVenta), "76.00");

    // The sale once more, as after a confirmation that never reached the
    // server.
    a.ejecuta(
        "insert into exp_sync_id (tabla_id, id, d_nombre1, d_nombre2, d_tipo) values "
        "(1005, " +
        ventaA + ", 'V', " + literal(fVenta) + ", 'U')");
    ASSERT_TRUE(replicaAaB());
    const std::string ventaB2 = idDocto(b, "V", fVenta);
    ASSERT_FALSE(ventaB2.empty());
    EXPECT_EQ(derivados(b, ventaB2, "CC"), "1");
    EXPECT_EQ(saldoCargoDe(b, fVenta), "76.00");
    EXPECT_EQ(b.escalar("select count(*) from importes_doctos_cc where docto_cc_id = " + pago),
              "1");
    EXPECT_EQ(saldoCargoDe(b, fVenta), saldoCargoDe(a, fVenta));
}

}  // namespace
}  // namespace vorlat::e2e
