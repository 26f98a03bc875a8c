// Receivables between branches: a charge made at one branch and the
// payments taken at another leave the same balances everywhere.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "refserver/almacen.h"

namespace vorlat::e2e {
namespace {

// Concepts of the substitute company: 8 "Cargo diverso" (charge), 5 "Cobro"
// (credit). Client 2 has credit.
std::string documento(Sucursal& s, int concepto, const std::string& folio,
                      const std::string& naturaleza) {
    // Microsip writes the document unapplied and applies it once its
    // amounts are in: that is when it is logged for sending.
    s.ejecuta(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, aplicado) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + naturaleza + "', 2, 'N')");
    return s.escalar("select docto_cc_id from doctos_cc where folio = " + literal(folio) +
                     " and concepto_cc_id = " + std::to_string(concepto));
}

void aplica(Sucursal& s, const std::string& id) {
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + id);
}

std::string cargo(Sucursal& s, const std::string& folio, const std::string& importe) {
    const std::string id = documento(s, 8, folio, "C");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + id + ", 'C', " + importe + ")");
    aplica(s, id);
    return id;
}

std::string idDe(Sucursal& s, int concepto, const std::string& folio) {
    return s.escalar("select docto_cc_id from doctos_cc where concepto_cc_id = " +
                     std::to_string(concepto) + " and folio = " + literal(folio));
}

std::string cobro(Sucursal& s, const std::string& folio, const std::string& cargoFolio,
                  const std::string& importe) {
    const std::string id = documento(s, 5, folio, "R");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + idDe(s, 8, cargoFolio) + ", 'R', " + importe + ")");
    aplica(s, id);
    return id;
}

std::string saldo(Sucursal& s, const std::string& folio) {
    return s.escalar(
        "select cast(coalesce(sum(iif(i.tipo_impte = 'C', 1, -1) * i.importe), 0) as "
        "numeric(15,2)) from importes_doctos_cc i join doctos_cc d on d.docto_cc_id = "
        "i.docto_cc_acr_id where i.cancelado = 'N' and d.concepto_cc_id = 8 and d.folio = " +
        literal(folio));
}

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

// The query records the client left in "esql.sql" of its folder, as text.
std::vector<std::string> registrosEsql(Sucursal& s) {
    std::vector<std::string> r;
    std::ifstream in(s.carpeta() / "esql.sql", std::ios::binary);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty())
            r.push_back(text::cp1252ToUtf8(text::zlibDecompress(text::base64Decode(l))));
    }
    return r;
}

// The relay's settings for one test; the defaults come back afterwards.
struct Ajustes {
    explicit Ajustes(std::vector<std::string> a) { red().ajustesRelay(std::move(a)); }
    ~Ajustes() { red().ajustesRelay({}); }
};

TEST(CxC, UnCobroEnBSobreUnCargoDeADejaElMismoSaldoEnAmbas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargo(a, "CD0000501", "1000");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldo(b, "CD0000501"), "1000.00");

    cobro(b, "C00000501", "CD0000501", "300");
    const std::size_t antes = registrosEsql(b).size();
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    // The sender writes its master query to the query log, labelled "CC".
    const auto registros = registrosEsql(b);
    bool consultaCC = false;
    for (std::size_t i = antes; i < registros.size(); ++i)
        consultaCC = consultaCC || (registros[i].find("\r\nCC\r\n\r\nQuery: ") !=
                                        std::string::npos &&
                                    registros[i].find("DOCTOS_CC") != std::string::npos);
    EXPECT_TRUE(consultaCC) << registros.size() - antes << " registros nuevos";
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_EQ(saldo(a, "CD0000501"), "700.00") << sa.log;
    EXPECT_TRUE(convergenAyB());
    // Nothing received is logged again for sending.
    EXPECT_EQ(a.escalar("select count(*) from exp_sync_id where tabla_id = 1015 and id = " +
                        idDe(a, 5, "C00000501")),
              "0");
}

TEST(CxC, UnCobroCuyoCargoFaltaPideElCargoAlServidor) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargo(a, "CD0000502", "800");
    ASSERT_TRUE(replicaAaB());
    // B loses the charge without a trace; A then takes a payment on it.
    const std::string idB = idDe(b, 8, "CD0000502");
    b.ejecutaSinRegistro("delete from importes_doctos_cc where docto_cc_id = " + idB);
    b.ejecutaSinRegistro("delete from doctos_cc where docto_cc_id = " + idB);
    cobro(a, "C00000502", "CD0000502", "150");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Solicitando [Cargo diverso: CD502]")) << sb.log;
    EXPECT_TRUE(sb.enTranscripcion("ENVIA [1015 | DOCTOS_CC")) << sb.transcripcion;
    EXPECT_EQ(saldo(b, "CD0000502"), "650.00") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

TEST(CxC, UnCargoReescritoEnAConservaElCobroQueBTomo) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string idA = cargo(a, "CD0000503", "500");
    ASSERT_TRUE(replicaAaB());
    // B takes a payment; before B sends it, A changes the charge.
    cobro(b, "C00000503", "CD0000503", "200");
    a.ejecuta("update doctos_cc set aplicado = 'N' where docto_cc_id = " + idA);
    a.ejecuta(
        "update doctos_cc set descripcion = 'Reescrito', aplicado = 'S' where docto_cc_id = " +
        idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_EQ(b.escalar("select descripcion from doctos_cc where docto_cc_id = " +
                        idDe(b, 8, "CD0000503")),
              "Reescrito");
    EXPECT_EQ(saldo(b, "CD0000503"), "300.00") << sb.log;
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(saldo(a, "CD0000503"), "300.00");
    EXPECT_TRUE(convergenAyB());
}

std::string importeDe(Sucursal& s, const std::string& folio) {
    return s.escalar(
        "select cast(coalesce(sum(i.importe), 0) as numeric(15,2)) from importes_doctos_cc i join "
        "doctos_cc d on d.docto_cc_id = i.docto_cc_id where d.concepto_cc_id = 5 and d.folio = " +
        literal(folio));
}

struct CasoExcedido {
    const char* nombre;
    const char* ajuste;
    bool primeroA;  // A's session comes first
};

class CxCSaldoExcedido : public ::testing::TestWithParam<CasoExcedido> {};

// Charge 1,000; B takes 400, then A takes 700, each before any session.
// Whatever the order of the sessions and the server's option, both
// branches end the same: the earlier payment whole, the later one with
// what the charge had left (600), the charge settled, and the operator
// told the charge, both payments and the excess.
TEST_P(CxCSaldoExcedido, LosCobrosQueExcedenElCargoSeRepartenIgualEnAmbas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string n = GetParam().primeroA ? "1" : "2";
    const std::string folio = "CD05" + n + "0000", pb = "C005" + n + "0001",
                      pa = "C005" + n + "0002";
    cargo(a, folio, "1000");
    ASSERT_TRUE(replicaAaB());
    Ajustes aj({GetParam().ajuste});
    cobro(b, pb, folio, "400");
    std::this_thread::sleep_for(20ms);
    cobro(a, pa, folio, "700");
    const std::vector<Sucursal*> orden = GetParam().primeroA ? std::vector<Sucursal*>{&a, &b, &a}
                                                             : std::vector<Sucursal*>{&b, &a, &b};
    for (Sucursal* s : orden) ASSERT_TRUE(sesionNormal(red().sesion(*s))) << s->letra();
    for (Sucursal* s : {&a, &b}) {
        EXPECT_EQ(saldo(*s, folio), "0.00") << s->letra();
        EXPECT_EQ(importeDe(*s, pb), "400.00") << s->letra();
        EXPECT_EQ(importeDe(*s, pa), "600.00") << s->letra();
    }
    EXPECT_TRUE(convergenAyB());
    // The relay was told (by the branch that found the excess; a payment
    // already shared out at its origin goes out with its share).
    const std::string linea =
        "<> Los cobros del cargo [Cargo diverso: CD5" + n + "0000] exceden su saldo: [Cobro: C5" +
        n + "0001] 400.00, [Cobro: C5" + n +
        "0002] 700.00; excedente 100.00, se descuenta de [Cobro: C5" + n + "0002] 100.00";
    int veces = 0;
    for (const auto& e : red().erroresRelay())
        if (e.find(linea) != std::string::npos) ++veces;
    EXPECT_GE(veces, 1) << linea;
    // Every row confirmed: nothing comes again.
    for (Sucursal* s : {&a, &b}) {
        const Sesion otra = red().sesion(*s);
        ASSERT_TRUE(sesionNormal(otra));
        EXPECT_FALSE(otra.enLog("C5" + n + "000")) << otra.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CxCSaldoExcedido,
    ::testing::Values(CasoExcedido{"APrimeroSeOmite", "OmiteSaldoEx_CxC:S", true},
                      CasoExcedido{"BPrimeroNoSeOmite", "OmiteSaldoEx_CxC:N", false}),
    [](const auto& i) { return std::string(i.param.nombre); });

TEST(CxC, UnCargoEntregadoComoZTraeSusCreditos) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string idA = cargo(a, "CD0000504", "900");
    cobro(a, "C00000504", "CD0000504", "250");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldo(b, "CD0000504"), "650.00");
    // B loses the payment; the server makes the charge a "Z" for B.
    const std::string pagoB = idDe(b, 5, "C00000504");
    b.ejecutaSinRegistro("delete from importes_doctos_cc where docto_cc_id = " + pagoB);
    b.ejecutaSinRegistro("delete from doctos_cc where docto_cc_id = " + pagoB);
    ASSERT_EQ(saldo(b, "CD0000504"), "900.00");
    red().almacen().entregaComo(b.id(), 1015, a.id(), idA, "Z");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Solicitando los créditos.")) << sb.log;
    EXPECT_TRUE(sb.enTranscripcion("DETZ")) << sb.transcripcion;
    EXPECT_EQ(saldo(b, "CD0000504"), "650.00") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// The ERP's folio procedure of internal documents, selectable or not: a
// requested internal credit gets a new local folio either way.
struct FolioInternoNoSeleccionable {
    explicit FolioInternoNoSeleccionable(Sucursal& s) : s_(s) { define(false); }
    ~FolioInternoNoSeleccionable() { define(true); }
    void define(bool seleccionable) {
        s_.ejecuta(
            "alter procedure gen_folio_cobros_ventas returns (folio char(9)) as begin folio = "
            "'cv' || lpad(cast(gen_id(sig_folio_cobros_ve, 1) as varchar(7)), 7, '0');" +
            std::string(seleccionable ? " suspend;" : "") + " end");
    }
    Sucursal& s_;
};

TEST(CxC, UnCreditoInternoPedidoConSuCargoTomaUnFolioLocal) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string idA = cargo(a, "CD0000507", "900");
    // An internal payment (lower-case folio) on it, logged by hand: the
    // ERP's own are not logged.
    const std::string interno = documento(a, 5, "c00000507", "R");
    a.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        interno + ", " + idA + ", 'R', 250)");
    aplica(a, interno);
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1015, " + interno + ", 'U')");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldo(b, "CD0000507"), "900.00");
    // The charge comes again as "Z": its credits are asked for, the
    // internal one among them.
    red().almacen().entregaComo(b.id(), 1015, a.id(), idA, "Z");
    Sesion sb;
    {
        FolioInternoNoSeleccionable f(b);
        sb = red().sesion(b);
    }
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Solicitando los créditos.")) << sb.log;
    EXPECT_EQ(saldo(b, "CD0000507"), "650.00") << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_cc where folio starting with 'cv' and "
                        "docto_cc_id in (select docto_cc_id from importes_doctos_cc where "
                        "docto_cc_acr_id = " +
                        idDe(b, 8, "CD0000507") + ")"),
              "1");
    EXPECT_TRUE(convergenAyB());
}

TEST(CxC, CuadraCxCVuelveAEnviarLosCobrosDeUnCargo) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string idA = cargo(a, "CD0000505", "400");
    cobro(a, "C00000505", "CD0000505", "100");
    ASSERT_TRUE(replicaAaB());
    red().almacen().agregaAviso(a.id(), "CUADRA_CxC", {idA});
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_TRUE(sa.enTranscripcion("CUADRA_CxC")) << sa.transcripcion;
    // The payment went again in the same session, after the notice.
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Cobro: C505")) << sb.log;
    EXPECT_EQ(saldo(b, "CD0000505"), "300.00");
    EXPECT_TRUE(convergenAyB());
}

// The convergence picture of a branch, only for the keys that name `folio`:
// a branch that joined late lacks the earlier tests' documents.
test::FotoConvergencia fotoDe(Sucursal& s, const std::string& folio) {
    auto f = test::fotoConvergencia(s.db());
    for (auto* m : {&f.existencias, &f.discretos, &f.saldos, &f.anticipos, &f.cancelados,
                    &f.compras, &f.saldosCxP, &f.cajas, &f.depositos, &f.ventas,
                    &f.ligasVentas})
        std::erase_if(*m,
                      [&](const auto& kv) { return kv.first.find(folio) == std::string::npos; });
    return f;
}

// A branch that joined after a charge was made receives a payment on it:
// it asks the server for the charge, and the three branches end with the
// same balance.
TEST(CxC, TresSucursalesUnCobroCuyoCargoLaTerceraNoTieneLoPide) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargo(a, "CD0000701", "1000");
    ASSERT_TRUE(replicaAaB());
    Sucursal& c = red().C();
    ASSERT_EQ(idDe(c, 8, "CD0000701"), "");
    cobro(a, "C00000701", "CD0000701", "400");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_FALSE(sb.enLog("Solicitando [")) << sb.log;
    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionNormal(sc));
    EXPECT_TRUE(sc.enLog("Solicitando [Cargo diverso: CD701]")) << sc.log;
    for (Sucursal* s : {&a, &b, &c}) EXPECT_EQ(saldo(*s, "CD0000701"), "600.00") << s->letra();
    const auto fa = fotoDe(a, "CD0000701");
    ASSERT_EQ(fa.saldos.size(), 1u);
    EXPECT_TRUE(test::convergen(fa, fotoDe(b, "CD0000701"), "A", "B"));
    EXPECT_TRUE(test::convergen(fa, fotoDe(c, "CD0000701"), "A", "C"));
    // Confirmed: nothing is offered again, nothing fails later.
    const Sesion otra = red().sesion(c);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("C701")) << otra.log;
}

// A payment taken at B on A's charge reaches a branch that joined after
// the charge: the relay finds the charge by its concept and folio at A,
// though B named it by B's id.
TEST(CxC, TresSucursalesUnCobroDeBSobreUnCargoDeALlegaALaTercera) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargo(a, "CD0000702", "1000");
    ASSERT_TRUE(replicaAaB());
    Sucursal& c = red().C();
    // C joined after the charge: it never gets it in a batch.
    red().almacen().avanzaEntrega(c.id(), 1015, red().almacen().maxSrv(1015));
    ASSERT_EQ(idDe(c, 8, "CD0000702"), "");
    cobro(b, "C00000702", "CD0000702", "300");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sc = red().sesion(c);
    ASSERT_TRUE(sesionNormal(sc));
    EXPECT_TRUE(sc.enLog("Solicitando [Cargo diverso: CD702]")) << sc.log;
    EXPECT_FALSE(sc.enLog("[No hay datos]")) << sc.log;
    for (Sucursal* s : {&a, &b, &c}) EXPECT_EQ(saldo(*s, "CD0000702"), "700.00") << s->letra();
    const auto fa = fotoDe(a, "CD0000702");
    EXPECT_TRUE(test::convergen(fa, fotoDe(b, "CD0000702"), "A", "B"));
    EXPECT_TRUE(test::convergen(fa, fotoDe(c, "CD0000702"), "A", "C"));
    // Confirmed: nothing is offered again.
    const Sesion otra = red().sesion(c);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("C702")) << otra.log;
}

// A payment whose charge nobody can send: the payment is not left at B
// as a header without amounts.
TEST(CxC, UnCobroCuyoCargoNoSeEncuentraNoQuedaAMedias) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // The charge never leaves A.
    a.ejecutaSinRegistro(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, aplicado) values (-1, 8, 'CD0000508', 'C', 2, 'N')");
    const std::string idCargo = idDe(a, 8, "CD0000508");
    a.ejecutaSinRegistro(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        idCargo + ", " + idCargo + ", 'C', 500)");
    a.ejecutaSinRegistro("update doctos_cc set aplicado = 'S' where docto_cc_id = " + idCargo);
    const std::string pago = cobro(a, "C00000508", "CD0000508", "100");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    // The session ends through the protocol but says the payment stays pending.
    EXPECT_EQ(sb.codigo, 4) << sb.log;
    ASSERT_TRUE(sb.enLog("* Terminado *")) << sb.log;
    EXPECT_TRUE(sb.enLog("<> Pendientes por error: CxC 1")) << sb.log;
    EXPECT_TRUE(sb.enLog("[No hay datos]")) << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_cc where folio = 'C00000508'"), "0") << sb.log;
    // Both go at A; the relay stops offering the payment.
    for (const std::string& id : {pago, idCargo}) {
        a.ejecutaSinRegistro("delete from importes_doctos_cc where docto_cc_id = " + id);
        a.ejecutaSinRegistro("delete from doctos_cc where docto_cc_id = " + id);
    }
    red().almacen().avanzaEntrega(b.id(), 1015, red().almacen().maxSrv(1015));
    EXPECT_TRUE(convergenAyB());
}

std::string saldoAnticipo(Sucursal& s, const std::string& folio) {
    return s.escalar("select saldo from anticipos_cc where folio = " + literal(folio));
}

// An advance received at A and spent at B on A's charge: the charge and
// the advance keep the same balances at both, whichever branch wrote what.
TEST(CxC, UnAnticipoDeAAplicadoEnBDejaLosMismosSaldos) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargo(a, "CD0000601", "1000");
    // The advance receipt (concept 7 "Anticipo") creates the advance.
    const std::string recibo = documento(a, 7, "A00000601", "R");
    a.ejecuta(
        "insert into anticipos_cc (anticipo_cc_id, cliente_id, fecha, folio, docto_cc_id, "
        "importe, saldo) values (-1, 2, '2026-02-10', 'A00000601', " +
        recibo + ", 500, 500)");
    aplica(a, recibo);
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldoAnticipo(b, "A00000601"), "500.00");
    EXPECT_EQ(b.escalar("select count(*) from anticipos_cc a join doctos_cc d on d.docto_cc_id "
                        "= a.docto_cc_id where d.folio = 'A00000601'"),
              "1");

    // B applies 300 of the advance to the charge.
    const std::string pago = documento(b, 5, "C00000601", "R");
    const std::string cargoB = idDe(b, 8, "CD0000601");
    b.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        pago + ", " + cargoB + ", 'R', 300)");
    b.ejecuta(
        "insert into usos_anticipos_cc (uso_anticipo_cc_id, anticipo_cc_id, docto_cc_id, "
        "tipo_uso, docto_cc_acr_id, importe) select -1, anticipo_cc_id, " +
        pago + ", 'A', " + cargoB + ", 300 from anticipos_cc where folio = 'A00000601'");
    aplica(b, pago);
    ASSERT_EQ(saldoAnticipo(b, "A00000601"), "200.00");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_TRUE(sa.enLog("  Anticipo: [A601]")) << sa.log;
    EXPECT_EQ(saldoAnticipo(a, "A00000601"), "200.00") << sa.log;
    EXPECT_EQ(saldo(a, "CD0000601"), "700.00");
    EXPECT_TRUE(convergenAyB());

    // The payment comes back rewritten: its use is replaced, not added.
    b.ejecuta("update doctos_cc set aplicado = 'N' where docto_cc_id = " + pago);
    b.ejecuta("update doctos_cc set descripcion = 'Con anticipo' where docto_cc_id = " + pago);
    aplica(b, pago);
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    EXPECT_EQ(saldoAnticipo(a, "A00000601"), "200.00");
    EXPECT_TRUE(convergenAyB());

    // B deletes the payment: the advance and the charge get their amounts
    // back at A as well.
    b.ejecuta("delete from usos_anticipos_cc where docto_cc_id = " + pago);
    b.ejecuta("delete from importes_doctos_cc where docto_cc_id = " + pago);
    b.ejecuta("delete from doctos_cc where docto_cc_id = " + pago);
    ASSERT_EQ(saldoAnticipo(b, "A00000601"), "500.00");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion borrado = red().sesion(a);
    ASSERT_TRUE(sesionNormal(borrado));
    EXPECT_EQ(idDe(a, 5, "C00000601"), "") << borrado.log;
    EXPECT_EQ(saldoAnticipo(a, "A00000601"), "500.00") << borrado.log;
    EXPECT_EQ(saldo(a, "CD0000601"), "1000.00");
    EXPECT_TRUE(convergenAyB());
}

TEST(CxC, LosDocumentosInternosSeIgnoranYSeConfirman) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // An internal payment (lower-case folio) is not even logged; one made
    // by hand with such a folio reaches the log only through CUADRA-like
    // re-queues, so write its log row directly.
    const std::string id = documento(a, 6, "c00000506", "R");
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1015, " + id + ", 'U')");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("<> Se ignoran los documentos internos de Microsip")) << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_cc where folio = 'c00000506'"), "0");
    // Confirmed: not offered again.
    const Sesion otra = red().sesion(b);
    EXPECT_FALSE(otra.enLog("c506")) << otra.log;
}

}  // namespace
}  // namespace vorlat::e2e
