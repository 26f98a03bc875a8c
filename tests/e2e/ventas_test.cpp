// Sales documents made at branch A reach branch B through the relay and are
// applied there: stock, derived inventory and receivables documents, the
// charge and its balance, document and line links, free fields, fiscal
// stamps; a stamped document is never deleted nor overwritten by an
// unstamped copy, and its cancellation is accepted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convergencia.h"
#include "entorno.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

const std::string kMartillo = "MARTILLO DE UNA 16 OZ";
const std::string kDesarmador = "DESARMADOR PLANO 1/4";
const std::string kCliente = "CONSTRUCTORA DEL NORTE SA DE CV";

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

// A session at A, then B's, whose log is returned.
Sesion deAaB() {
    const Sesion sa = red().sesion(red().A());
    EXPECT_TRUE(sesionNormal(sa));
    return red().sesion(red().B());
}

struct Linea {
    std::string articulo;
    std::string unidades;
    std::string precio;
};

std::string idVE(Sucursal& s, const std::string& tipo, const std::string& folio) {
    return s.escalar("select docto_ve_id from doctos_ve where tipo_docto = " + literal(tipo) +
                     " and folio = " + literal(folio));
}

// A sales document as a Microsip user saves it: header, lines, its tax and
// its due date; applied afterwards (that change is what the capture
// triggers log as a complete document).
std::string documento(Sucursal& s, const std::string& tipo, const std::string& folio,
                      const std::vector<Linea>& lineas, const std::string& neto,
                      const std::string& impuestos) {
    s.ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, "
        "importe_neto, total_impuestos, descripcion) values (-1, " +
        literal(tipo) + ", " + literal(folio) + ", (select cliente_id from clientes where nombre = " +
        literal(kCliente) + "), 1, " + neto + ", " + impuestos + ", 'E2E')");
    const std::string id = idVE(s, tipo, folio);
    int pos = 1;
    for (const auto& l : lineas)
        s.ejecuta(
            "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
            "precio_unitario, precio_total_neto, posicion) values (-1, " +
            id + ", (select articulo_id from articulos where nombre = " + literal(l.articulo) +
            "), " + l.unidades + ", " + l.precio + ", " + l.unidades + " * " + l.precio + ", " +
            std::to_string(pos++) + ")");
    s.ejecuta(
        "insert into impuestos_doctos_ve (docto_ve_id, impuesto_id, venta_neta, pctje_impuesto, "
        "importe_impuesto) values (" +
        id + ", 1, " + neto + ", 16, " + impuestos + ")");
    if (tipo == "F")
        s.ejecuta(
            "insert into vencimientos_cargos_ve (docto_ve_id, fecha_vencimiento, pctje_ven) "
            "values (" +
            id + ", date '2030-01-31', 100)");
    return id;
}

void aplica(Sucursal& s, const std::string& id) {
    s.ejecuta("execute procedure aplica_docto_ve " + id);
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

// Documents of a system derived from the sales document.
std::string derivados(Sucursal& s, const std::string& id, const std::string& sistema) {
    return s.escalar(
        "select count(*) from doctos_entre_sis where clave_sis_fte = 'VE' and docto_fte_id = " +
        id + " and clave_sis_dest = " + literal(sistema));
}

// The balance of the charge of concept "Factura" with this folio.
std::string saldoFactura(Sucursal& s, const std::string& folio) {
    return s.escalar(
        "select (select saldo from saldo_cargo_cc(d.docto_cc_id)) from doctos_cc d join "
        "conceptos_cc c on c.concepto_cc_id = d.concepto_cc_id where c.id_interno = 'F' and "
        "d.folio = " +
        literal(folio) + " and d.cancelado = 'N'");
}

TEST(Ventas, FacturaAplicadaConExistenciaDerivadosYCargo) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int martilloB = entero(existencia(b, kMartillo));
    const int desarmadorB = entero(existencia(b, kDesarmador));
    const std::string folio = "FV0000101";
    const std::string idA = documento(a, "F", folio, {{kMartillo, "2", "100"}, {kDesarmador, "1", "25"}},
                                      "225", "36");
    a.ejecuta("insert into libres_fac_ve (docto_ve_id, notas) values (" + idA + ", 'Entrega en obra')");
    aplica(a, idA);
    ASSERT_TRUE(replicaAaB());

    const std::string idB = idVE(b, "F", folio);
    ASSERT_FALSE(idB.empty()) << "the invoice did not arrive";
    EXPECT_EQ(b.filas("select aplicado, estatus, importe_neto, total_impuestos from doctos_ve "
                      "where docto_ve_id = " + idB),
              Filas{"S|N|225.00|36.00"});
    EXPECT_EQ(b.filas("select a.nombre, d.unidades, d.posicion from doctos_ve_det d join "
                      "articulos a on a.articulo_id = d.articulo_id where d.docto_ve_id = " +
                      idB + " order by d.posicion"),
              (Filas{kMartillo + "|2.00000|1", kDesarmador + "|1.00000|2"}));
    EXPECT_EQ(b.filas("select impuesto_id, importe_impuesto from impuestos_doctos_ve where "
                      "docto_ve_id = " + idB),
              Filas{"1|36.00"});
    EXPECT_EQ(b.filas("select fecha_vencimiento from vencimientos_cargos_ve where docto_ve_id = " +
                      idB),
              Filas{"2030-01-31"});
    EXPECT_EQ(b.escalar("select notas from libres_fac_ve where docto_ve_id = " + idB),
              "Entrega en obra");
    // Applied once at B: one exit, one charge, whatever A's derived
    // documents that travelled too.
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 2);
    EXPECT_EQ(entero(existencia(b, kDesarmador)), desarmadorB - 1);
    EXPECT_EQ(derivados(b, idB, "IN"), "1");
    EXPECT_EQ(derivados(b, idB, "CC"), "1");
    EXPECT_EQ(saldoFactura(b, folio), "261.00");
    EXPECT_EQ(saldoFactura(b, folio), saldoFactura(a, folio));
    EXPECT_TRUE(convergenAyB());

    // Delivered again: the derived documents are made anew, stock moves once.
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + idA + ", 'U')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 2);
    EXPECT_EQ(derivados(b, idVE(b, "F", folio), "CC"), "1");
    EXPECT_EQ(saldoFactura(b, folio), "261.00");
    EXPECT_TRUE(convergenAyB());
}

// A remission turned into an invoice: the invoice's line comes from the
// remission's, so only the remission moves stock; both links arrive.
TEST(Ventas, RemisionFacturadaConLigasDeDocumentoYPartida) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int martilloB = entero(existencia(b, kMartillo));
    const std::string remA = documento(a, "R", "RV0000201", {{kMartillo, "3", "100"}}, "300", "48");
    aplica(a, remA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 3);

    const std::string facA = documento(a, "F", "FV0000202", {{kMartillo, "3", "100"}}, "300", "48");
    a.ejecuta("insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, docto_ve_dest_id) "
              "values (-1, " + remA + ", " + facA + ")");
    a.ejecuta(
        "insert into doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, "
        "docto_ve_det_dest_id) select l.docto_ve_liga_id, r.docto_ve_det_id, f.docto_ve_det_id "
        "from doctos_ve_ligas l join doctos_ve_det r on r.docto_ve_id = l.docto_ve_fte_id join "
        "doctos_ve_det f on f.docto_ve_id = l.docto_ve_dest_id and f.posicion = r.posicion where "
        "l.docto_ve_fte_id = " + remA + " and l.docto_ve_dest_id = " + facA);
    aplica(a, facA);
    ASSERT_TRUE(replicaAaB());

    const std::string remB = idVE(b, "R", "RV0000201");
    const std::string facB = idVE(b, "F", "FV0000202");
    ASSERT_FALSE(facB.empty());
    EXPECT_EQ(b.filas("select fte.tipo_docto || fte.folio, dst.tipo_docto || dst.folio from "
                      "doctos_ve_ligas l join doctos_ve fte on fte.docto_ve_id = l.docto_ve_fte_id "
                      "join doctos_ve dst on dst.docto_ve_id = l.docto_ve_dest_id where "
                      "l.docto_ve_dest_id = " + facB),
              (Filas{"RRV0000201|FFV0000202"}));
    EXPECT_EQ(b.filas("select r.docto_ve_id, r.posicion, f.docto_ve_id, f.posicion from "
                      "doctos_ve_ligas_det ld join doctos_ve_det r on r.docto_ve_det_id = "
                      "ld.docto_ve_det_fte_id join doctos_ve_det f on f.docto_ve_det_id = "
                      "ld.docto_ve_det_dest_id where f.docto_ve_id = " + facB),
              (Filas{remB + "|1|" + facB + "|1"}));
    // The remission moved the stock; the invoice only made its charge.
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 3);
    EXPECT_EQ(derivados(b, facB, "IN"), "0");
    EXPECT_EQ(saldoFactura(b, "FV0000202"), "348.00");
    EXPECT_TRUE(convergenAyB());

    // The remission delivered again cannot be replaced at B while the
    // invoice refers to it: left as it is, the row handled.
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + remA + ", 'U')");
    Sesion sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog(" <> No se reemplaza porque tiene referencias a otros datos en Ventas"))
        << sb.log;
    EXPECT_EQ(idVE(b, "R", "RV0000201"), remB);
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB - 3);
    sb = red().sesion(b);
    EXPECT_FALSE(sb.enLog("No se reemplaza")) << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// A stamp given at A changes only B's header and fiscal data; the
// cancellation of the stamped invoice is accepted and takes its derived
// documents away.
TEST(Ventas, FacturaTimbradaYCancelada) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int martilloB = entero(existencia(b, kMartillo));
    const std::string folio = "FV0000301";
    const std::string idA = documento(a, "F", folio, {{kMartillo, "1", "100"}}, "100", "16");
    aplica(a, idA);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idVE(b, "F", folio);
    ASSERT_FALSE(idB.empty());
    const Filas lineas = b.filas("select docto_ve_det_id from doctos_ve_det where docto_ve_id = " + idB);

    // The CFDI repository entry reaches B first: the relay lists the sales
    // documents before it, so a stamp that came with it would wait a
    // session for it.
    const std::string uuid = "0C5D7A91-3B2E-4F60-8A1D-5E9B2C7F4A30";
    a.ejecuta("insert into repositorio_cfdi (cfdi_id, uuid, naturaleza, tipo_comprobante) values "
              "(-1, " + literal(uuid) + ", 'E', 'I')");
    ASSERT_TRUE(replicaAaB());
    a.ejecuta(
        "insert into usos_folios_fiscales (uso_folio_id, folios_fiscales_id, folio, fecha, "
        "sistema, docto_id, xml, prov_cert, uuid, cfdi_id) values (-1, 1, 301, current_date, "
        "'VE', " + idA + ", '<cfdi:Comprobante Folio=\"301\"/>', 'PAC1', " + literal(uuid) +
        ", (select cfdi_id from repositorio_cfdi where uuid = " + literal(uuid) + "))");
    a.ejecuta("update doctos_ve set cfdi_certificado = 'S' where docto_ve_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select cfdi_certificado from doctos_ve where docto_ve_id = " + idB), "S");
    EXPECT_EQ(b.filas("select u.folio, f.serie, u.prov_cert, r.uuid from usos_folios_fiscales u "
                      "join folios_fiscales f on f.folios_fiscales_id = u.folios_fiscales_id "
                      "join repositorio_cfdi r on r.cfdi_id = u.cfdi_id where u.sistema = 'VE' "
                      "and u.docto_id = " + idB),
              Filas{"301|A|PAC1|" + uuid});
    // A status change: the lines stay the ones B wrote.
    EXPECT_EQ(b.filas("select docto_ve_det_id from doctos_ve_det where docto_ve_id = " + idB), lineas);

    a.ejecuta("update doctos_ve set estatus = 'C' where docto_ve_id = " + idA);
    const Sesion sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_FALSE(sb.enLog("está timbrado")) << sb.log;
    EXPECT_EQ(b.escalar("select estatus from doctos_ve where docto_ve_id = " + idB), "C");
    EXPECT_EQ(entero(existencia(b, kMartillo)), martilloB);
    EXPECT_EQ(saldoFactura(b, folio), "");
    EXPECT_TRUE(convergenAyB());
}

// B keeps a document it stamped: A's deletion and A's unstamped copy are
// refused, reported to the server, and the rows confirmed.
TEST(Ventas, DocumentoTimbradoEnBNoSeEliminaNiSeReemplaza) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = "FV0000401";
    const std::string idA = documento(a, "F", folio, {{kDesarmador, "2", "25"}}, "50", "8");
    aplica(a, idA);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idVE(b, "F", folio);
    ASSERT_FALSE(idB.empty());
    b.ejecutaSinRegistro("update doctos_ve set cfdi_certificado = 'S' where docto_ve_id = " + idB);

    a.ejecutaSinRegistro("update doctos_ve set importe_neto = 49 where docto_ve_id = " + idA);
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + idA + ", 'U')");
    Sesion sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("  <> El documento [Factura: FV401] está timbrado, se ignoran los cambios."))
        << sb.log;
    EXPECT_EQ(b.escalar("select importe_neto from doctos_ve where docto_ve_id = " + idB), "50.00");

    a.ejecuta("delete from doctos_ve_det where docto_ve_id = " + idA);
    a.ejecuta("delete from doctos_ve where docto_ve_id = " + idA);
    sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("  <> El documento [Factura: FV401] está timbrado, no se puede eliminar."))
        << sb.log;
    EXPECT_EQ(idVE(b, "F", folio), idB);
    bool enviado = false;
    for (const auto& e : red().erroresRelay())
        enviado = enviado || e.find("está timbrado, no se puede eliminar.") != std::string::npos;
    EXPECT_TRUE(enviado);
    // Confirmed: nothing comes again.
    sb = red().sesion(b);
    EXPECT_FALSE(sb.enLog("está timbrado")) << sb.log;
    // Stock and balances agree (A kept its derived documents); B lets the
    // legal document go by hand for the documents to agree too.
    b.ejecutaSinRegistro("delete from doctos_ve_det where docto_ve_id = " + idB);
    b.ejecutaSinRegistro("delete from doctos_ve where docto_ve_id = " + idB);
    EXPECT_TRUE(convergenAyB());
}

// One batch with a document of every other kind: each is written with its
// free fields into its own table, and applied (or not) as its type says.
TEST(Ventas, CadaTipoConSusCamposLibresYSuAplicacion) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    struct Caso {
        std::string tipo, folio, libres, in, cc;
    };
    const std::vector<Caso> casos = {
        {"C", "CV0000501", "libres_cot_ve", "0", "0"},     // a quotation is never applied
        {"P", "PV0000502", "libres_ped_ve", "0", "0"},     // an order only gets marked
        {"R", "RV0000503", "libres_rem_ve", "1", "0"},     // a remission: exit, no charge
        {"r", "rV0000504", "libres_devrem_ve", "1", "0"},  // its return: entry, no charge
    };
    for (const auto& c : casos) {
        const std::string id = documento(a, c.tipo, c.folio, {{kMartillo, "1", "100"}}, "100", "16");
        a.ejecuta("insert into " + c.libres + " (docto_ve_id, notas) values (" + id + ", " +
                  literal("Nota " + c.folio) + ")");
        aplica(a, id);
    }
    ASSERT_TRUE(replicaAaB());
    for (const auto& c : casos) {
        SCOPED_TRACE(c.folio);
        const std::string id = idVE(b, c.tipo, c.folio);
        ASSERT_FALSE(id.empty());
        EXPECT_EQ(b.escalar("select notas from " + c.libres + " where docto_ve_id = " + id),
                  "Nota " + c.folio);
        EXPECT_EQ(derivados(b, id, "IN"), c.in);
        EXPECT_EQ(derivados(b, id, "CC"), c.cc);
    }
    EXPECT_TRUE(convergenAyB());
    // The remission return delivered again: its entry (key "r") is removed
    // and made anew, so the stock moves once.
    const std::string devA = idVE(a, "r", "rV0000504");
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + devA + ", 'U')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(derivados(b, idVE(b, "r", "rV0000504"), "IN"), "1");
    EXPECT_TRUE(convergenAyB());
}

// A status change ("E") of an invoice B never had: written whole with its
// lines, not applied; its line link to a remission B lacks is skipped
// without asking the server for it.
TEST(Ventas, CambioDeEstatusDeUnDocumentoDesconocido) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // An internal remission (never logged) and an unapplied invoice from it.
    const std::string remA = documento(a, "R", "_R0000601", {{kMartillo, "1", "100"}}, "100", "16");
    const std::string facA = documento(a, "F", "FV0000602", {{kMartillo, "1", "100"}}, "100", "16");
    a.ejecutaSinRegistro(
        "insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, docto_ve_dest_id) "
        "values (-1, " + remA + ", " + facA + ")");
    a.ejecutaSinRegistro(
        "insert into doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, "
        "docto_ve_det_dest_id) select l.docto_ve_liga_id, r.docto_ve_det_id, f.docto_ve_det_id "
        "from doctos_ve_ligas l join doctos_ve_det r on r.docto_ve_id = l.docto_ve_fte_id join "
        "doctos_ve_det f on f.docto_ve_id = l.docto_ve_dest_id where l.docto_ve_dest_id = " + facA);
    a.ejecuta("update doctos_ve set enviado = 'S' where docto_ve_id = " + facA);
    const Sesion sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    const std::string facB = idVE(b, "F", "FV0000602");
    ASSERT_FALSE(facB.empty()) << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_ve_det where docto_ve_id = " + facB), "1");
    EXPECT_EQ(b.escalar("select aplicado || enviado from doctos_ve where docto_ve_id = " + facB), "NS");
    EXPECT_EQ(derivados(b, facB, "IN"), "0");
    EXPECT_EQ(derivados(b, facB, "CC"), "0");
    EXPECT_EQ(idVE(b, "R", "_R0000601"), "");
    EXPECT_FALSE(sb.enLog("Solicitando")) << sb.log;
    // The internal remission never travels: A lets it go for the documents
    // to agree.
    a.ejecutaSinRegistro("delete from doctos_ve_ligas where docto_ve_fte_id = " + remA);
    a.ejecutaSinRegistro("delete from doctos_ve_det where docto_ve_id = " + remA);
    a.ejecutaSinRegistro("delete from doctos_ve where docto_ve_id = " + remA);
    EXPECT_TRUE(convergenAyB());
}

struct AjustesRelay {
    explicit AjustesRelay(std::vector<std::string> a) { red().ajustesRelay(std::move(a)); }
    ~AjustesRelay() { red().ajustesRelay({}); }
};

// While the server asks not to replace documents, a copy B created at
// another time is skipped and left unconfirmed, so it comes again; a status
// change of a document B holds without lines completes it, unapplied.
TEST(Ventas, NoReemplazarYDocumentoSinPartidas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string otroA = documento(a, "F", "FV0000801", {{kDesarmador, "1", "25"}}, "25", "4");
    const std::string vacioA = documento(a, "F", "FV0000802", {{kDesarmador, "2", "25"}}, "50", "8");
    aplica(a, otroA);
    aplica(a, vacioA);
    ASSERT_TRUE(replicaAaB());
    const std::string otroB = idVE(b, "F", "FV0000801");
    const std::string vacioB = idVE(b, "F", "FV0000802");
    ASSERT_FALSE(otroB.empty());
    ASSERT_FALSE(vacioB.empty());
    b.ejecutaSinRegistro(
        "update doctos_ve set fecha_hora_creacion = dateadd(-1 day to fecha_hora_creacion) "
        "where docto_ve_id = " + otroB);
    b.ejecutaSinRegistro("delete from doctos_ve_det where docto_ve_id = " + vacioB);
    // The refused row last in the batch: nothing after it confirms past it.
    a.ejecuta("update doctos_ve set enviado = 'S' where docto_ve_id = " + vacioA);
    a.ejecutaSinRegistro("update doctos_ve set descripcion = 'Cambiada' where docto_ve_id = " + otroA);
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + otroA + ", 'U')");
    {
        AjustesRelay aj({"ReemplazaFolios:N"});
        const Sesion sb = deAaB();
        EXPECT_EQ(sb.codigo, 0) << sb.log;
        EXPECT_TRUE(sb.enLog("  <> El documento [Factura: FV801] no se debe reemplazar")) << sb.log;
        EXPECT_EQ(b.escalar("select descripcion from doctos_ve where docto_ve_id = " + otroB), "E2E");
        // Whole again, and what its application made here stays.
        EXPECT_EQ(b.escalar("select count(*) from doctos_ve_det where docto_ve_id = " + vacioB), "1");
        EXPECT_EQ(b.escalar("select enviado from doctos_ve where docto_ve_id = " + vacioB), "S");
        EXPECT_EQ(derivados(b, vacioB, "IN"), "1");
        EXPECT_EQ(derivados(b, vacioB, "CC"), "1");
        // Unconfirmed: it comes again.
        const Sesion otra = red().sesion(b);
        EXPECT_TRUE(otra.enLog("no se debe reemplazar")) << otra.log;
    }
    // Replacing allowed again: the waiting row is written.
    const Sesion sb = red().sesion(b);
    EXPECT_TRUE(sesionNormal(sb));
    EXPECT_EQ(b.escalar("select descripcion from doctos_ve where docto_ve_id = " + idVE(b, "F", "FV0000801")),
              "Cambiada");
    EXPECT_TRUE(convergenAyB());
}

// Changes refused to a document B cancelled: told to the server with the
// description; B keeps its copy until A cancels it too.
TEST(Ventas, DocumentoCanceladoEnBIgnoraLosCambios) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = "FV0000701";
    const std::string idA = documento(a, "F", folio, {{kDesarmador, "1", "25"}}, "25", "4");
    aplica(a, idA);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idVE(b, "F", folio);
    ASSERT_FALSE(idB.empty());
    b.ejecutaSinRegistro("update doctos_ve set estatus = 'C' where docto_ve_id = " + idB);
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1014, " + idA + ", 'U')");
    Sesion sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("  <> El documento [Factura: FV701] está cancelado, se ignoran los cambios."))
        << sb.log;
    EXPECT_EQ(b.escalar("select estatus from doctos_ve where docto_ve_id = " + idB), "C");
    a.ejecuta("update doctos_ve set estatus = 'C' where docto_ve_id = " + idA);
    sb = deAaB();
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_FALSE(sb.enLog("se ignoran los cambios")) << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// A third branch that joins late gets a remission and the invoice made
// from it: both applied once there (only the remission moves stock), the
// links, and the invoice's charge as at A; whether it meets them before B
// or after. (A parameterised suite: it runs after the plain tests; C may
// hold earlier tests' documents, so the comparison keeps to this one's.)
class VentasTercera : public ::testing::TestWithParam<bool> {};

TEST_P(VentasTercera, LaTerceraRecibeLaRemisionYSuFactura) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Sucursal& c = red().C();
    const std::string n = GetParam() ? "1" : "2";
    const std::string rem = "RV0008" + n + "01", fac = "FV0008" + n + "02";
    // C first takes what earlier tests left for it, so that its stock then
    // moves by this scenario alone.
    for (int i = 0; i < 2; ++i) red().sesion(c);
    const int martilloC = entero(existencia(c, kMartillo));
    const std::string remA = documento(a, "R", rem, {{kMartillo, "3", "100"}}, "300", "48");
    aplica(a, remA);
    const std::string facA = documento(a, "F", fac, {{kMartillo, "3", "100"}}, "300", "48");
    a.ejecuta("insert into doctos_ve_ligas (docto_ve_liga_id, docto_ve_fte_id, docto_ve_dest_id) "
              "values (-1, " + remA + ", " + facA + ")");
    a.ejecuta(
        "insert into doctos_ve_ligas_det (docto_ve_liga_id, docto_ve_det_fte_id, "
        "docto_ve_det_dest_id) select l.docto_ve_liga_id, r.docto_ve_det_id, f.docto_ve_det_id "
        "from doctos_ve_ligas l join doctos_ve_det r on r.docto_ve_id = l.docto_ve_fte_id join "
        "doctos_ve_det f on f.docto_ve_id = l.docto_ve_dest_id and f.posicion = r.posicion where "
        "l.docto_ve_fte_id = " + remA + " and l.docto_ve_dest_id = " + facA);
    aplica(a, facA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    std::string log;
    const auto sesionC = [&] {
        for (int i = 0; i < 3 && idVE(c, "F", fac).empty(); ++i) log += red().sesion(c).log;
    };
    if (GetParam()) sesionC();
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    if (!GetParam()) sesionC();

    const std::string remC = idVE(c, "R", rem), facC = idVE(c, "F", fac);
    ASSERT_FALSE(facC.empty()) << log;
    EXPECT_EQ(c.filas("select count(*) from doctos_ve_ligas where docto_ve_fte_id = " + remC +
                      " and docto_ve_dest_id = " + facC),
              Filas{"1"});
    EXPECT_EQ(entero(existencia(c, kMartillo)), martilloC - 3) << log;
    EXPECT_EQ(derivados(c, facC, "IN"), "0");
    EXPECT_EQ(saldoFactura(c, fac), "348.00") << log;
    const auto foto = [&](Sucursal& s) {
        auto f = test::fotoConvergencia(s.db());
        test::FotoConvergencia solo;
        for (auto* m : {&f.ventas, &f.ligasVentas, &f.saldos})
            std::erase_if(*m, [&](const auto& kv) {
                return kv.first.find(rem) == std::string::npos &&
                       kv.first.find(fac) == std::string::npos;
            });
        solo.ventas = f.ventas;
        solo.ligasVentas = f.ligasVentas;
        solo.saldos = f.saldos;
        return solo;
    };
    EXPECT_TRUE(test::convergen(foto(a), foto(c), "A", "C")) << log;
    EXPECT_TRUE(test::convergen(foto(b), foto(c), "B", "C")) << log;
}

INSTANTIATE_TEST_SUITE_P(Casos, VentasTercera, ::testing::Bool(), [](const auto& i) {
    return std::string(i.param ? "AntesQueB" : "DespuesDeB");
});

}  // namespace
}  // namespace vorlat::e2e
