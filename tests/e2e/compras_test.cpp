// Purchases and payables between branches: a purchase applied at one
// branch feeds the other's stock and supplier balances; a payment made at
// one branch settles a charge made at another.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convergencia.h"
#include "entorno.h"

namespace vorlat::e2e {
namespace {

// The substitute company: supplier 1 "HERRAMIENTAS INDUSTRIALES SA DE CV"
// (supplier 2 has no charges), article 1 "MARTILLO DE UNA 16 OZ",
// warehouse 1 "ALMACEN GENERAL"; payables concepts 1 "Compra" (charge),
// 3 "Pago" (credit); bank account 1. Purchases of article 1 cost 80.00 a
// unit, its average cost in the seed, which other suites rely on.

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

std::string idCM(Sucursal& s, const std::string& tipo, const std::string& folio) {
    return s.escalar("select docto_cm_id from doctos_cm where tipo_docto = '" + tipo +
                     "' and folio = " + literal(folio));
}

// A purchase document of one line (article 1, warehouse 1), not applied.
std::string documentoCM(Sucursal& s, const std::string& tipo, const std::string& folio,
                        const std::string& folioProv, int proveedor, const std::string& unidades,
                        const std::string& importe) {
    s.ejecuta(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, folio_prov, proveedor_id, "
        "almacen_id, importe_neto, total_impuestos) values (-1, '" +
        tipo + "', " + literal(folio) + ", " + (folioProv.empty() ? "null" : literal(folioProv)) +
        ", " + std::to_string(proveedor) + ", 1, " + importe + ", 0)");
    const std::string id = idCM(s, tipo, folio);
    s.ejecuta(
        "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", 1, " + unidades + ", " + importe + " / " + unidades + ", " + importe + ", 1)");
    return id;
}

// Applied as the ERP does when the user saves it (logged for sending).
void aplicaCM(Sucursal& s, const std::string& id) {
    s.ejecuta("execute procedure aplica_docto_cm " + id);
}

std::string existencia(Sucursal& s) {
    return s.escalar(
        "select cast(coalesce(sum(entradas_unidades - salidas_unidades), 0) as numeric(18,2)) "
        "from saldos_in where articulo_id = 1 and almacen_id = 1");
}

std::string idCP(Sucursal& s, int concepto, const std::string& folio) {
    return s.escalar(
        "select docto_cp_id from doctos_cp where proveedor_id = 1 and concepto_cp_id = " +
        std::to_string(concepto) + " and folio = " + literal(folio));
}

std::string saldoCP(Sucursal& s, const std::string& folio) {
    const std::string id = idCP(s, 1, folio);
    if (id.empty()) return "-";
    return s.escalar("select saldo from saldo_cargo_cp(" + id + ")");
}

// A payables document captured in payables: written unapplied, its
// amount, then applied (that is when it is logged for sending).
std::string cargoCP(Sucursal& s, const std::string& folio, const std::string& importe) {
    s.ejecuta(
        "insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
        "naturaleza_concepto, aplicado) values (-1, 1, 1, " +
        literal(folio) + ", 'C', 'N')");
    const std::string id = idCP(s, 1, folio);
    s.ejecuta(
        "insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, docto_cp_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + id + ", 'C', " + importe + ")");
    s.ejecuta("update doctos_cp set aplicado = 'S' where docto_cp_id = " + id);
    return id;
}

std::string pagoCP(Sucursal& s, const std::string& folio, const std::string& cargo,
                   const std::string& importe) {
    s.ejecuta(
        "insert into doctos_cp (docto_cp_id, proveedor_id, concepto_cp_id, folio, "
        "naturaleza_concepto, cuenta_ban_id, aplicado) values (-1, 1, 3, " +
        literal(folio) + ", 'R', 1, 'N')");
    const std::string id = idCP(s, 3, folio);
    s.ejecuta(
        "insert into importes_doctos_cp (impte_docto_cp_id, docto_cp_id, docto_cp_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + idCP(s, 1, cargo) + ", 'R', " + importe + ")");
    s.ejecuta("update doctos_cp set aplicado = 'S' where docto_cp_id = " + id);
    return id;
}

void preferencia(Sucursal& s, const std::string& nombre, const std::string& valor) {
    s.ejecutaSinRegistro("update registry set valor = " + literal(valor) +
                         " where nombre = " + literal(nombre));
}

// A company preference for one test; the seed's value comes back afterwards.
struct Preferencia {
    Preferencia(std::vector<Sucursal*> s, std::string nombre, std::string valor, std::string previo)
        : s_(std::move(s)), nombre_(std::move(nombre)), previo_(std::move(previo)) {
        for (auto* x : s_) preferencia(*x, nombre_, valor);
    }
    ~Preferencia() {
        for (auto* x : s_) preferencia(*x, nombre_, previo_);
    }
    std::vector<Sucursal*> s_;
    std::string nombre_, previo_;
};

// The documents generated from a purchase, "system:concept|folio" each.
std::vector<std::string> generados(Sucursal& s, const std::string& id) {
    return s.filas(
        "select l.clave_sis_dest || ':' || coalesce(kp.nombre, ki.nombre), coalesce(p.folio, "
        "i.folio) from doctos_entre_sis l left join doctos_cp p on l.clave_sis_dest = 'CP' and "
        "p.docto_cp_id = l.docto_dest_id left join conceptos_cp kp on kp.concepto_cp_id = "
        "p.concepto_cp_id left join doctos_in i on l.clave_sis_dest = 'IN' and i.docto_in_id = "
        "l.docto_dest_id left join conceptos_in ki on ki.concepto_in_id = i.concepto_in_id where "
        "l.clave_sis_fte = 'CM' and l.docto_fte_id = " +
        id + " order by 1");
}

TEST(Compras, UnaCompraAplicadaEnALlegaABConExistenciaSaldoYLigas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string antes = existencia(b);
    const std::string id = documentoCM(a, "C", "CM0000701", "FP0000701", 1, "10", "800");
    aplicaCM(a, id);
    ASSERT_EQ(saldoCP(a, "FP0000701"), "800.00");
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Compra: CM701 Doc. Prov.: FP701")) << sb.log;
    const std::string idB = idCM(b, "C", "CM0000701");
    ASSERT_FALSE(idB.empty()) << sb.log;
    // Applied here: the supplier owes the same, the goods came in once,
    // and the purchase is linked to what its application generated.
    EXPECT_EQ(b.escalar("select aplicado from doctos_cm where docto_cm_id = " + idB), "S");
    EXPECT_EQ(saldoCP(b, "FP0000701"), "800.00") << sb.log;
    EXPECT_EQ(std::stod(existencia(b)) - std::stod(antes), 10.0) << sb.log;
    EXPECT_EQ(generados(b, idB),
              (std::vector<std::string>{"CP:Compra|FP0000701", "IN:Entrada por compra|CM0000701"}))
        << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// A purchase sent again whole: B removes what its first application
// generated and applies it anew; goods and the supplier's charge once.
TEST(Compras, UnaCompraEnviadaDeNuevoSeAplicaUnaSolaVez) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string antes = existencia(b);
    const std::string id = documentoCM(a, "C", "CM0000831", "FP0000831", 1, "5", "400");
    aplicaCM(a, id);
    ASSERT_TRUE(replicaAaB());
    a.ejecuta("update doctos_cm set aplicado = 'N' where docto_cm_id = " + id);
    a.ejecuta("update doctos_cm set aplicado = 'S', descripcion = 'Otra vez' where docto_cm_id = " +
              id);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    const std::string idB = idCM(b, "C", "CM0000831");
    EXPECT_EQ(b.escalar("select descripcion from doctos_cm where docto_cm_id = " + idB), "Otra vez")
        << sb.log;
    EXPECT_EQ(std::stod(existencia(b)) - std::stod(antes), 5.0) << sb.log;
    EXPECT_EQ(saldoCP(b, "FP0000831"), "400.00") << sb.log;
    EXPECT_EQ(generados(b, idB),
              (std::vector<std::string>{"CP:Compra|FP0000831", "IN:Entrada por compra|CM0000831"}))
        << sb.log;
    EXPECT_TRUE(convergenAyB());
}

TEST(Compras, UnaCompraLlegaConSusCamposLibresYSuCFDIRecibido) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = documentoCM(a, "C", "CM0000821", "FP0000821", 1, "2", "160");
    a.ejecuta("insert into libres_com_cm (docto_cm_id, notas) values (" + id +
              ", 'Entrega en anden 2')");
    a.ejecuta(
        "insert into cfd_recibidos (cfd_recibido_id, clave_sistema, docto_id, fecha, xml) values "
        "(-1, 'CM', " +
        id + ", current_date, '<cfdi:Comprobante Folio=\"821\"/>')");
    aplicaCM(a, id);
    ASSERT_TRUE(replicaAaB());
    const std::string idB = idCM(b, "C", "CM0000821");
    ASSERT_FALSE(idB.empty());
    EXPECT_EQ(b.escalar("select notas from libres_com_cm where docto_cm_id = " + idB),
              "Entrega en anden 2");
    EXPECT_EQ(
        b.escalar("select xml from cfd_recibidos where clave_sistema = 'CM' and docto_id = " + idB),
        "<cfdi:Comprobante Folio=\"821\"/>");
    EXPECT_TRUE(convergenAyB());
}

// A receipt turned into a purchase at A (document and line links): B gets
// the links, so the purchase moves no stock the receipt already brought in.
TEST(Compras, UnaRecepcionConvertidaEnCompraLlegaConSusLigas) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string r = documentoCM(a, "R", "RC0000811", "", 1, "3", "240");
    aplicaCM(a, r);
    ASSERT_TRUE(replicaAaB());
    const std::string antesA = existencia(a), antesB = existencia(b);
    const std::string c = documentoCM(a, "C", "CM0000811", "FP0000811", 1, "3", "240");
    a.ejecuta(
        "insert into doctos_cm_ligas (docto_cm_liga_id, docto_cm_fte_id, docto_cm_dest_id) values "
        "(-1, " +
        r + ", " + c + ")");
    a.ejecuta(
        "insert into doctos_cm_ligas_det (docto_cm_liga_id, docto_cm_det_fte_id, "
        "docto_cm_det_dest_id) select l.docto_cm_liga_id, f.docto_cm_det_id, d.docto_cm_det_id "
        "from doctos_cm_ligas l join doctos_cm_det f on f.docto_cm_id = l.docto_cm_fte_id join "
        "doctos_cm_det d on d.docto_cm_id = l.docto_cm_dest_id where l.docto_cm_dest_id = " +
        c);
    aplicaCM(a, c);
    ASSERT_EQ(existencia(a), antesA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    const std::string cB = idCM(b, "C", "CM0000811");
    ASSERT_FALSE(cB.empty()) << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_cm_ligas where docto_cm_fte_id = " +
                        idCM(b, "R", "RC0000811") + " and docto_cm_dest_id = " + cB),
              "1");
    EXPECT_EQ(b.escalar("select count(*) from doctos_cm_ligas_det x join doctos_cm_det d on "
                        "d.docto_cm_det_id = x.docto_cm_det_dest_id where d.docto_cm_id = " +
                        cB),
              "1")
        << sb.log;
    EXPECT_EQ(existencia(b), antesB) << sb.log;
    EXPECT_EQ(saldoCP(b, "FP0000811"), "240.00") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// A third branch that joins late gets a purchase of A and the payment made
// on its charge (at B, or at A), and ends like the other two. (A
// parameterised suite: it runs after the plain tests, so the third branch
// is not there yet while they leave documents it could not take.)
class ComprasTresSucursales : public ::testing::TestWithParam<bool> {};

TEST_P(ComprasTresSucursales, LaTerceraRecibeLaCompraYElPagoDeSuCargo) {
    Sucursal& c = red().C();
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string n = GetParam() ? "1" : "2";
    const std::string compra = "CM079" + n + "000", cargo = "FP079" + n + "000";
    const std::string id = documentoCM(a, "C", compra, cargo, 1, "6", "480");
    aplicaCM(a, id);
    ASSERT_TRUE(replicaAaB());
    Sucursal& paga = GetParam() ? b : a;
    Sucursal& otra = GetParam() ? a : b;
    pagoCP(paga, "PG079" + n + "000", cargo, "250");
    ASSERT_TRUE(sesionNormal(red().sesion(paga)));
    ASSERT_TRUE(sesionNormal(red().sesion(otra)));
    ASSERT_EQ(saldoCP(a, cargo), "230.00");
    // Payables may come before the purchase whose application makes the
    // charge here: the payment then stays unconfirmed, whole, and is
    // applied in the next session. (C may also hold earlier tests'
    // documents it cannot take, so its sessions are judged by this
    // scenario's data alone.)
    std::string log = red().sesion(c).log;
    log += red().sesion(c).log;
    EXPECT_EQ(saldoCP(c, cargo), "230.00") << log;
    // Its goods came in once, by the inventory document of the purchase.
    EXPECT_EQ(c.escalar("select cast(sum(l.unidades) as integer) from doctos_in_det l join "
                        "doctos_in i on i.docto_in_id = l.docto_in_id join conceptos_in k on "
                        "k.concepto_in_id = i.concepto_in_id where k.id_interno = 'C' and "
                        "i.cancelado = 'N' and i.folio = " +
                        literal(compra)),
              "6")
        << log;
    const auto foto = [&](Sucursal& s) {
        auto f = test::fotoConvergencia(s.db());
        // Only this scenario: C never got the earlier tests' documents.
        std::erase_if(f.saldosCxP,
                      [&](const auto& x) { return x.first.find(cargo) == std::string::npos; });
        std::erase_if(f.compras,
                      [&](const auto& x) { return x.first.find(compra) == std::string::npos; });
        f.existencias.clear();
        f.discretos.clear();
        f.saldos.clear();
        f.anticipos.clear();
        f.cancelados.clear();
        return f;
    };
    EXPECT_TRUE(test::convergen(foto(a), foto(c), "A", "C")) << log;
    EXPECT_TRUE(test::convergen(foto(b), foto(c), "B", "C")) << log;
}

INSTANTIATE_TEST_SUITE_P(Casos, ComprasTresSucursales, ::testing::Bool(), [](const auto& i) {
    return std::string(i.param ? "PagoEnB" : "PagoEnA");
});

struct CasoDevolucion {
    const char* nombre;
    const char* integracion;  // INTEG_IN_CM at both branches
    const char* aviso;        // what B's report adds
    const char* folio;
    int salidasEnB;  // inventory documents of the return at B
};

class ComprasDevolucion : public ::testing::TestWithParam<CasoDevolucion> {};

// A return to a supplier who is owed nothing: the ERP refuses its credit.
// It still reaches inventory where purchases feed it; otherwise it is
// written alone. Either way the row is done, reported, and both branches
// hold the same stock and balances.
TEST_P(ComprasDevolucion, UnaDevolucionMayorQueElSaldoNoDetieneElLote) {
    const CasoDevolucion& c = GetParam();
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Preferencia p({&a, &b}, "INTEG_IN_CM", c.integracion, "S");
    const std::string id = documentoCM(a, "D", c.folio, "", 2, "2", "160");
    // A's own ERP applied it as far as it could.
    a.ejecuta("update doctos_cm set aplicado = 'S' where docto_cm_id = " + id);
    if (std::string(c.integracion) == "S")
        a.ejecuta("execute procedure genera_docto_in_cm " + id + ", 'P'");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const auto errores = red().erroresRelay().size();
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog(c.aviso)) << sb.log;
    EXPECT_TRUE(sb.enLog("SALDO_CARGO_EXCEDIDO")) << sb.log;
    const auto e = red().erroresRelay();
    bool enviado = false;
    for (std::size_t i = errores; i < e.size(); ++i)
        enviado = enviado || e[i].find(c.aviso) != std::string::npos;
    EXPECT_TRUE(enviado) << "el servidor no recibió el aviso";
    const std::string idB = idCM(b, "D", c.folio);
    ASSERT_FALSE(idB.empty()) << sb.log;
    EXPECT_EQ(b.escalar("select count(*) from doctos_in i join conceptos_in k on "
                        "k.concepto_in_id = i.concepto_in_id where k.id_interno = 'c' and "
                        "i.folio = " +
                        literal(c.folio)),
              std::to_string(c.salidasEnB));
    EXPECT_EQ(b.escalar("select count(*) from doctos_entre_sis where clave_sis_fte = 'CM' and "
                        "clave_sis_dest = 'CP' and docto_fte_id = " +
                        idB),
              "0");
    // Confirmed: it does not come again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("Devolución: " + std::string(c.folio).substr(0, 2))) << otra.log;
    EXPECT_TRUE(convergenAyB());
}

INSTANTIATE_TEST_SUITE_P(Casos, ComprasDevolucion,
                         ::testing::Values(CasoDevolucion{"ConInventarios", "S",
                                                          "Se aplicará solo en Inventarios",
                                                          "DV0000711", 1},
                                           CasoDevolucion{"SinInventarios", "N",
                                                          "No se aplicará en CxP", "DV0000712", 0}),
                         [](const auto& i) { return std::string(i.param.nombre); });

TEST(Compras, UnaRecepcionYaConvertidaEnCompraNoSeReemplaza) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string idA = documentoCM(a, "R", "RC0000721", "", 1, "3", "240");
    aplicaCM(a, idA);
    ASSERT_TRUE(replicaAaB());
    const std::string rB = idCM(b, "R", "RC0000721");
    ASSERT_FALSE(rB.empty());
    // B turns the receipt into a purchase (its own, not sent).
    b.ejecutaSinRegistro(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, proveedor_id, almacen_id, "
        "importe_neto) values (-1, 'C', 'CB0000721', 1, 1, 240)");
    b.ejecutaSinRegistro(
        "insert into doctos_cm_ligas (docto_cm_liga_id, docto_cm_fte_id, docto_cm_dest_id) "
        "values (-1, " +
        rB + ", " + idCM(b, "C", "CB0000721") + ")");
    // A changes the receipt and sends it whole again.
    a.ejecuta("update doctos_cm set aplicado = 'N', descripcion = 'Cambiada' where docto_cm_id = " +
              idA);
    a.ejecuta("update doctos_cm set aplicado = 'S' where docto_cm_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const auto errores = red().erroresRelay().size();
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("ya fue convertida en compra, se ignoran los cambios.")) << sb.log;
    EXPECT_GT(red().erroresRelay().size(), errores);
    EXPECT_EQ(
        b.escalar("select coalesce(descripcion, '') from doctos_cm where docto_cm_id = " + rB), "");
    // Refused rows are confirmed: the next session does not bring it again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("Recepción: RC721")) << otra.log;
    // Put back as A has it, so the branches agree for the tests that follow.
    b.ejecutaSinRegistro("delete from doctos_cm where tipo_docto = 'C' and folio = 'CB0000721'");
}

TEST(CxP, UnPagoHechoEnBSobreUnCargoDeASaldaElCargoYRegeneraElMovimientoBancario) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Preferencia p({&a, &b}, "INTEG_BA_CP", "S", "N");
    cargoCP(a, "FC0000731", "1000");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldoCP(b, "FC0000731"), "1000.00");
    const std::string pago = pagoCP(b, "PG0000731", "FC0000731", "400");
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_EQ(saldoCP(a, "FC0000731"), "600.00") << sa.log;
    const auto movimientos = [&](Sucursal& s) {
        return s.filas(
            "select b.importe from doctos_ba b join doctos_entre_sis l on l.docto_dest_id = "
            "b.docto_ba_id and l.clave_sis_dest = 'BA' and l.clave_sis_fte = 'CP' where "
            "b.cancelado = 'N' and l.docto_fte_id = " +
            idCP(s, 3, "PG0000731"));
    };
    EXPECT_EQ(movimientos(a), std::vector<std::string>{"400.00"}) << sa.log;
    const std::string primero =
        a.escalar("select max(docto_ba_id) from doctos_ba where sistema_origen = 'CP'");
    // B corrects the payment: A's bank movement is made anew.
    b.ejecuta("update doctos_cp set aplicado = 'N' where docto_cp_id = " + pago);
    b.ejecuta("update importes_doctos_cp set importe = 450 where docto_cp_id = " + pago);
    b.ejecuta("update doctos_cp set aplicado = 'S' where docto_cp_id = " + pago);
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    const Sesion sa2 = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa2));
    EXPECT_EQ(saldoCP(a, "FC0000731"), "550.00") << sa2.log;
    EXPECT_EQ(movimientos(a), std::vector<std::string>{"450.00"}) << sa2.log;
    EXPECT_EQ(a.escalar("select count(*) from doctos_ba where docto_ba_id = " + primero), "0");
    EXPECT_TRUE(convergenAyB());
}

TEST(CxP, UnPagoCuyoCargoFaltaPideElCargoAlServidor) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargoCP(a, "FC0000741", "800");
    ASSERT_TRUE(replicaAaB());
    // B loses the charge without a trace; A then pays it.
    const std::string idB = idCP(b, 1, "FC0000741");
    ASSERT_FALSE(idB.empty());
    b.ejecutaSinRegistro("delete from importes_doctos_cp where docto_cp_id = " + idB);
    b.ejecutaSinRegistro("delete from doctos_cp where docto_cp_id = " + idB);
    pagoCP(a, "PG0000741", "FC0000741", "150");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Solicitando los documentos relacionados")) << sb.log;
    EXPECT_TRUE(sb.enLog("    -> Compra: FC741")) << sb.log;
    EXPECT_TRUE(sb.enTranscripcion("ENVIA [1011 | DOCTOS_CP")) << sb.transcripcion;
    EXPECT_EQ(saldoCP(b, "FC0000741"), "650.00") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

TEST(Compras, UnaCompraCanceladaEnACancelaEnBLoQueGenero) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = documentoCM(a, "C", "CM0000751", "FP0000751", 1, "4", "320");
    aplicaCM(a, id);
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldoCP(b, "FP0000751"), "320.00");
    const std::string antes = existencia(b);
    a.ejecuta("update doctos_cm set estatus = 'C' where docto_cm_id = " + id);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    const std::string idB = idCM(b, "C", "CM0000751");
    EXPECT_EQ(b.escalar("select cancelado from doctos_cm where docto_cm_id = " + idB), "S")
        << sb.log;
    // Its payables charge and its stock entry are cancelled with it.
    EXPECT_EQ(
        b.escalar("select cancelado from doctos_cp where docto_cp_id = " + idCP(b, 1, "FP0000751")),
        "S");
    EXPECT_EQ(std::stod(antes) - std::stod(existencia(b)), 4.0) << sb.log;
    EXPECT_TRUE(convergenAyB());
}

TEST(Compras, UnaOrdenBorradaEnASeBorraEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = documentoCM(a, "O", "OC0000761", "", 1, "5", "400");
    aplicaCM(a, id);
    ASSERT_TRUE(replicaAaB());
    ASSERT_FALSE(idCM(b, "O", "OC0000761").empty());
    a.ejecuta("delete from doctos_cm_det where docto_cm_id = " + id);
    a.ejecuta("delete from doctos_cm where docto_cm_id = " + id);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Orden de compra: OC761")) << sb.log;
    EXPECT_EQ(idCM(b, "O", "OC0000761"), "") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

TEST(CxP, UnPagoBorradoEnADevuelveElSaldoDelCargoEnB) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    cargoCP(a, "FC0000801", "900");
    const std::string pago = pagoCP(a, "PG0000801", "FC0000801", "350");
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldoCP(b, "FC0000801"), "550.00");
    a.ejecuta("delete from importes_doctos_cp where docto_cp_id = " + pago);
    a.ejecuta("delete from doctos_cp where docto_cp_id = " + pago);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_EQ(idCP(b, 3, "PG0000801"), "") << sb.log;
    EXPECT_EQ(saldoCP(b, "FC0000801"), "900.00") << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// The relay's settings for one test; the defaults come back afterwards.
struct Ajustes {
    explicit Ajustes(std::vector<std::string> a) { red().ajustesRelay(std::move(a)); }
    ~Ajustes() { red().ajustesRelay({}); }
};

struct CasoReemplazo {
    const char* nombre;
    const char* sistema;  // SISTEMA_ORIGEN of the payables document
    const char* folio;
    bool reemplaza;
};

class CxPReemplazo : public ::testing::TestWithParam<CasoReemplazo> {};

// With the server's "ReemplazaFolios:N", a local copy with another creation
// time is protected only when it was captured in payables; one a purchase
// generated follows its origin.
TEST_P(CxPReemplazo, SoloSeProtegenLosDocumentosCapturadosEnCxP) {
    const CasoReemplazo& c = GetParam();
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string id = cargoCP(a, c.folio, "100");
    a.ejecuta("update doctos_cp set sistema_origen = '" + std::string(c.sistema) +
              "', aplicado = 'N' where docto_cp_id = " + id);
    a.ejecuta("update doctos_cp set aplicado = 'S' where docto_cp_id = " + id);
    ASSERT_TRUE(replicaAaB());
    ASSERT_EQ(saldoCP(b, c.folio), "100.00");
    b.ejecutaSinRegistro(
        "update doctos_cp set fecha_hora_creacion = fecha_hora_creacion - 1 where docto_cp_id = " +
        idCP(b, 1, c.folio));
    a.ejecuta("update doctos_cp set aplicado = 'N' where docto_cp_id = " + id);
    a.ejecuta("update importes_doctos_cp set importe = 200 where docto_cp_id = " + id);
    a.ejecuta("update doctos_cp set aplicado = 'S' where docto_cp_id = " + id);
    {
        Ajustes aj({"ReemplazaFolios:N"});
        ASSERT_TRUE(sesionNormal(red().sesion(a)));
        const Sesion sb = red().sesion(b);
        ASSERT_TRUE(sesionNormal(sb));
        EXPECT_EQ(sb.enLog("<> El documento no se debe reemplazar"), !c.reemplaza) << sb.log;
        EXPECT_EQ(saldoCP(b, c.folio), c.reemplaza ? "200.00" : "100.00") << sb.log;
    }
    // Skipped unconfirmed: it comes again, and is replaced once the server
    // allows it.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_EQ(otra.enLog("Compra: " + std::string(c.folio).substr(0, 2)), !c.reemplaza) << otra.log;
    EXPECT_EQ(saldoCP(b, c.folio), "200.00") << otra.log;
    EXPECT_TRUE(convergenAyB());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CxPReemplazo,
    ::testing::Values(CasoReemplazo{"GeneradoPorCompras", "CM", "FC0000771", true},
                      CasoReemplazo{"CapturadoEnCxP", "CP", "FC0000772", false}),
    [](const auto& i) { return std::string(i.param.nombre); });

// Payments taken at A and at B on the same charge before either session:
// whatever the order of the sessions, both end with the same balance.
class CxPDosPagos : public ::testing::TestWithParam<bool> {};

TEST_P(CxPDosPagos, DosPagosDelMismoCargoEnAmbasSucursales) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string n = GetParam() ? "1" : "2";
    const std::string cargo = "FC078" + n + "000";
    cargoCP(a, cargo, "1000");
    ASSERT_TRUE(replicaAaB());
    pagoCP(a, "PA078" + n + "000", cargo, "300");
    pagoCP(b, "PB078" + n + "000", cargo, "200");
    const std::vector<Sucursal*> orden =
        GetParam() ? std::vector<Sucursal*>{&a, &b, &a} : std::vector<Sucursal*>{&b, &a, &b};
    for (Sucursal* s : orden) ASSERT_TRUE(sesionNormal(red().sesion(*s)));
    EXPECT_EQ(saldoCP(a, cargo), "500.00");
    EXPECT_EQ(saldoCP(b, cargo), "500.00");
    EXPECT_TRUE(convergenAyB());
}

INSTANTIATE_TEST_SUITE_P(Casos, CxPDosPagos, ::testing::Bool(), [](const auto& i) {
    return std::string(i.param ? "APrimero" : "BPrimero");
});

struct CasoExcedido {
    const char* nombre;
    const char* ajuste;
    bool omite;
};

class CxPSaldoExcedido : public ::testing::TestWithParam<CasoExcedido> {};

// A payment of A that B's charge has no room for (B paid first): with
// "OmiteSaldoEx_CxP:S" the amount is left out and the batch goes on; without
// it the document fails whole and stays unconfirmed.
TEST_P(CxPSaldoExcedido, UnPagoQueExcedeElSaldoDelCargo) {
    const CasoExcedido& c = GetParam();
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string n = c.omite ? "1" : "2";
    const std::string cargo = "FC079" + n + "000", pa = "PA079" + n + "000",
                      pb = "PB079" + n + "000", otro = "FC079" + n + "001";
    cargoCP(a, cargo, "1000");
    ASSERT_TRUE(replicaAaB());
    pagoCP(b, pb, cargo, "400");
    pagoCP(a, pa, cargo, "700");
    cargoCP(a, otro, "50");  // after the payment in the same batch
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    {
        Ajustes aj({c.ajuste});
        const Sesion sb = red().sesion(b);
        EXPECT_TRUE(
            sb.enLog("<> El importe del crédito excede al saldo de [Compra: FC79" + n + "000]"))
            << sb.log;
        EXPECT_EQ(sb.enLog("      <> Se ignora"), c.omite) << sb.log;
        EXPECT_EQ(saldoCP(b, cargo), "600.00") << sb.log;
        // Skipped amount: the document stays without it; failed: nothing of it.
        EXPECT_EQ(idCP(b, 3, pa).empty(), !c.omite) << sb.log;
        EXPECT_EQ(saldoCP(b, otro), c.omite ? "50.00" : "-") << sb.log;
    }
    // Let the refused payment through, then take both payments back out
    // of both branches, so that they agree for the tests that follow.
    {
        Ajustes aj({"OmiteSaldoEx_CxP:S"});
        ASSERT_TRUE(sesionNormal(red().sesion(b)));
        ASSERT_TRUE(sesionNormal(red().sesion(a)));
    }
    for (Sucursal* s : {&a, &b})
        for (const auto& f : {pa, pb}) {
            const std::string id = idCP(*s, 3, f);
            if (id.empty()) continue;
            s->ejecutaSinRegistro("delete from importes_doctos_cp where docto_cp_id = " + id);
            s->ejecutaSinRegistro("delete from doctos_cp where docto_cp_id = " + id);
        }
    EXPECT_EQ(saldoCP(b, otro), "50.00");
    EXPECT_TRUE(convergenAyB());
}

INSTANTIATE_TEST_SUITE_P(Casos, CxPSaldoExcedido,
                         ::testing::Values(CasoExcedido{"SeOmite", "OmiteSaldoEx_CxP:S", true},
                                           CasoExcedido{"NoSeOmite", "OmiteSaldoEx_CxP:N", false}),
                         [](const auto& i) { return std::string(i.param.nombre); });

}  // namespace
}  // namespace vorlat::e2e
