// Cash register movements and receivables deposits between branches: a
// movement replaces the other branch's copy with its cashiers and floats;
// a deposit carries its collections, marks them applied and makes its bank
// movement, or is left out whole where a collection is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convergencia.h"
#include "entorno.h"

namespace vorlat::e2e {
namespace {

::testing::AssertionResult convergenAyB() {
    return test::convergen(test::fotoConvergencia(red().A().db()),
                           test::fotoConvergencia(red().B().db()));
}

// --- cash movements ---

// A movement of a register (CAJAS seed: 2 "CAJA NORTE", 3 "CAJA SUR") as
// the point of sale writes it: the header, then its cashiers (CAJEROS
// seed: 1 CAJERO1, 2 CAJERO2) and floats (FORMAS_COBRO: 1 "Efectivo", 2
// "Tarjeta de credito").
std::string movimiento(Sucursal& s, int caja, const char* tipo, const std::string& creado,
                       const std::vector<int>& cajeros,
                       const std::vector<std::pair<int, std::string>>& fondos) {
    s.ejecuta(
        "insert into movtos_cajas (movto_caja_id, caja_id, tipo_movto, fecha, "
        "fecha_hora_creacion) values (-1, " +
        std::to_string(caja) + ", '" + tipo + "', '" + creado.substr(0, 10) + "', '" + creado +
        "')");
    const std::string id =
        s.escalar("select movto_caja_id from movtos_cajas where caja_id = " + std::to_string(caja) +
                  " and fecha_hora_creacion = '" + creado + "'");
    for (int c : cajeros)
        s.ejecuta("insert into movtos_cajas_cajeros (movto_caja_id, cajero_id) values (" + id +
                  ", " + std::to_string(c) + ")");
    for (const auto& [forma, importe] : fondos)
        s.ejecuta(
            "insert into movtos_cajas_fondo (movto_caja_id, forma_cobro_id, importe) "
            "values (" +
            id + ", " + std::to_string(forma) + ", " + importe + ")");
    return id;
}

std::string idMovimiento(Sucursal& s, const std::string& caja, const std::string& creado) {
    return s.escalar(
        "select m.movto_caja_id from movtos_cajas m join cajas c on c.caja_id = m.caja_id where "
        "c.nombre = " +
        literal(caja) + " and m.fecha_hora_creacion = '" + creado + "'");
}

// An opening and a closing travel in one batch with their cashiers and
// floats; changed at the origin, the movement replaces the copy whole
// under a new id. Descriptions name the month in Spanish.
TEST(MovtosCajas, ViajanConCajerosYFondoYSeReemplazanEnteros) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string apertura = "2026-01-15 08:00:00", cierre = "2026-01-15 20:30:00";
    const std::string idA = movimiento(a, 2, "A", apertura, {2}, {{1, "500"}});
    movimiento(a, 2, "C", cierre, {2}, {{1, "500"}, {2, "120.50"}});

    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    EXPECT_TRUE(sa.enLog("Enviando: Movimientos de caja")) << sa.log;
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("Recibiendo: Aperturas y cierres de caja")) << sb.log;
    EXPECT_TRUE(sb.enLog("  CAJA NORTE del 15-ene-2026 08:00")) << sb.log;
    EXPECT_TRUE(sb.enLog("  CAJA NORTE del 15-ene-2026 20:30")) << sb.log;
    const std::string idB = idMovimiento(b, "CAJA NORTE", apertura);
    ASSERT_NE(idB, "");
    EXPECT_EQ(b.filas("select f.nombre, x.importe from movtos_cajas_fondo x join formas_cobro f "
                      "on f.forma_cobro_id = x.forma_cobro_id join movtos_cajas m on "
                      "m.movto_caja_id = x.movto_caja_id join cajas c on c.caja_id = m.caja_id "
                      "where c.nombre = 'CAJA NORTE' and m.fecha_hora_creacion = '" +
                      cierre + "' order by 1"),
              (std::vector<std::string>{"Efectivo|500.00", "Tarjeta de credito|120.50"}));
    EXPECT_TRUE(convergenAyB());
    // Nothing received is logged again for sending.
    EXPECT_EQ(b.escalar("select count(*) from exp_sync_id where tabla_id = 1020"), "0");

    // The float grows and a second cashier joins; the header's change logs it.
    a.ejecuta("update movtos_cajas_fondo set importe = 750 where movto_caja_id = " + idA);
    a.ejecuta("insert into movtos_cajas_cajeros (movto_caja_id, cajero_id) values (" + idA +
              ", 1)");
    a.ejecuta("update movtos_cajas set hora = '08:05:00' where movto_caja_id = " + idA);
    ASSERT_TRUE(replicaAaB());
    const std::string nuevo = idMovimiento(b, "CAJA NORTE", apertura);
    ASSERT_NE(nuevo, "");
    EXPECT_NE(nuevo, idB);
    EXPECT_EQ(b.escalar("select count(*) from movtos_cajas where movto_caja_id = " + idB), "0");
    EXPECT_EQ(b.filas("select j.usuario from movtos_cajas_cajeros x join cajeros j on "
                      "j.cajero_id = x.cajero_id where x.movto_caja_id = " +
                      nuevo + " order by 1"),
              (std::vector<std::string>{"CAJERO1", "CAJERO2"}));
    EXPECT_EQ(b.escalar("select importe from movtos_cajas_fondo where movto_caja_id = " + nuevo),
              "750.00");
    EXPECT_TRUE(convergenAyB());
}

// A movement the receiver cannot write is never lost: the step and the
// error are logged, the server hears of it, nothing is confirmed, and the
// next session writes it.
TEST(MovtosCajas, UnErrorSeReportaYElMovimientoLlegaDespues) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string creado = "2026-08-01 09:00:00";
    const std::string idA = movimiento(a, 3, "A", creado, {1}, {{1, "300"}});
    ASSERT_TRUE(replicaAaB());
    ASSERT_NE(idMovimiento(b, "CAJA SUR", creado), "");

    // The ERP's own delete trigger, switched on again, refuses the removal.
    b.ejecuta("alter trigger MOVTOS_CAJAS_BEFDEL_0 active");
    struct Restaura {
        Sucursal& b;
        ~Restaura() { b.ejecuta("alter trigger MOVTOS_CAJAS_BEFDEL_0 inactive"); }
    } restaura{b};
    a.ejecuta("update movtos_cajas_fondo set importe = 350 where movto_caja_id = " + idA);
    a.ejecuta("update movtos_cajas set hora = '09:01:00' where movto_caja_id = " + idA);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const auto antes = red().erroresRelay().size();
    const Sesion fallida = red().sesion(b);
    // The session ends in order, with the code of rows left by errors.
    EXPECT_EQ(fallida.codigo, 4) << fallida.log;
    EXPECT_TRUE(fallida.enLog("* Terminado *")) << fallida.log;
    EXPECT_TRUE(fallida.enLog(" E: (6) ")) << fallida.log;
    EXPECT_TRUE(fallida.enLog("<> Pendientes por error: Movimientos de caja 1")) << fallida.log;
    const auto errores = red().erroresRelay();
    ASSERT_GT(errores.size(), antes);
    EXPECT_NE(errores.back().find("Error al guardar"), std::string::npos) << errores.back();
    EXPECT_EQ(b.escalar("select f.importe from movtos_cajas_fondo f join movtos_cajas m on "
                        "m.movto_caja_id = f.movto_caja_id join cajas c on c.caja_id = m.caja_id "
                        "where c.nombre = 'CAJA SUR' and m.fecha_hora_creacion = '" +
                        creado + "'"),
              "300.00");

    b.ejecuta("alter trigger MOVTOS_CAJAS_BEFDEL_0 inactive");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_TRUE(sb.enLog("  CAJA SUR del 01-ago-2026 09:00")) << sb.log;
    EXPECT_FALSE(sb.enLog(" E: (")) << sb.log;
    EXPECT_TRUE(convergenAyB());
}

// --- deposits ---

// Receivables documents of client 2: concept 8 "Cargo diverso" (charge),
// 5 "Cobro" (credit), applied as Microsip leaves them.
std::string documento(Sucursal& s, int concepto, const std::string& folio, const char* nat) {
    s.ejecuta(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id, aplicado) values (-1, " +
        std::to_string(concepto) + ", " + literal(folio) + ", '" + nat + "', 2, 'N')");
    return s.escalar("select docto_cc_id from doctos_cc where folio = " + literal(folio) +
                     " and concepto_cc_id = " + std::to_string(concepto));
}

std::string cargo(Sucursal& s, const std::string& folio, const std::string& importe) {
    const std::string id = documento(s, 8, folio, "C");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + id + ", 'C', " + importe + ")");
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + id);
    return id;
}

std::string cobro(Sucursal& s, const std::string& folio, const std::string& cargoId,
                  const std::string& importe) {
    const std::string id = documento(s, 5, folio, "R");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        id + ", " + cargoId + ", 'R', " + importe + ")");
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + id);
    return id;
}

// A deposit into "CHEQUES PRINCIPAL" of the given collections, as the ERP
// writes it (logged once the user is stamped); an applied one also marks
// its collections and, when its payment form names a bank concept, gets
// its bank movement, as the ERP does.
std::string deposito(Sucursal& s, const std::string& fecha, const std::string& creado,
                     const std::string& forma, bool aplicado,
                     const std::vector<std::string>& cobros) {
    s.ejecuta(
        "insert into depositos_cc (deposito_cc_id, cuenta_ban_id, forma_cobro_cc_id, fecha, "
        "aplicado, fecha_hora_creacion, usuario_ult_modif, fecha_hora_ult_modif) select -1, 1, "
        "forma_cobro_cc_id, '" +
        fecha + "', '" + (aplicado ? "S" : "N") + "', '" + creado + "', 'CAJERO1', '" + creado +
        "' from formas_cobro_cc where nombre = " + literal(forma));
    const std::string id = s.escalar(
        "select deposito_cc_id from depositos_cc where fecha_hora_creacion = '" + creado + "'");
    for (const auto& c : cobros) {
        s.ejecuta(
            "insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, docto_cc_id) "
            "values (-1, " +
            id + ", " + c + ")");
        if (aplicado)
            s.ejecutaSinRegistro(
                "update doctos_cc set aplicado = 'S', estatus = 'N', fecha_aplicacion = '" +
                creado.substr(0, 10) + "', integ_ba = 'S', contabilizado_ba = 'N' where " +
                "docto_cc_id = " + c);
    }
    if (aplicado && s.escalar("select concepto_ba_id from formas_cobro_cc where nombre = " +
                              literal(forma)) != "")
        s.ejecutaSinRegistro("execute procedure exp_integracion_ba_cc(" + id + ", " +
                             s.escalar("select concepto_ba_id from formas_cobro_cc where "
                                       "nombre = " +
                                       literal(forma)) +
                             ", '2026', '01', 'S')");
    return id;
}

std::string depositoEn(Sucursal& s, const std::string& creado) {
    return s.escalar("select deposito_cc_id from depositos_cc where fecha_hora_creacion = '" +
                     creado + "'");
}

std::string bancoDe(Sucursal& s, const std::string& deposito) {
    return s.escalar(
        "select cast(sum(b.importe) as varchar(20)) from doctos_entre_sis l join doctos_ba b on "
        "b.docto_ba_id = l.docto_dest_id where l.clave_sis_fte = 'CC' and l.clave_sis_dest = "
        "'BA' and l.docto_fte_id = " +
        deposito);
}

std::vector<std::string> lineasDe(Sucursal& s, const std::string& deposito) {
    return s.filas(
        "select c.folio, c.aplicado, c.estatus, c.integ_ba from depositos_cc_det d join "
        "doctos_cc c on c.docto_cc_id = d.docto_cc_id where d.deposito_cc_id = " +
        deposito + " order by 1");
}

// The charge, its collections and five deposits made at A before any
// session reach B in one session each: collections first, then deposits.
TEST(Depositos, UnLoteConSusCobrosYLosCasosDelDeposito) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    // A payment form both branches know, without a bank concept, and one
    // only A knows (never logged, so the server cannot have it either).
    for (Sucursal* s : {&a, &b})
        s->ejecutaSinRegistro(
            "insert into formas_cobro_cc (forma_cobro_cc_id, nombre) values (-1, 'Vale "
            "interno')");
    a.ejecutaSinRegistro(
        "insert into formas_cobro_cc (forma_cobro_cc_id, nombre) values (-1, 'Solo en A')");
    const std::string c = cargo(a, "CD0002701", "1000");
    std::vector<std::string> cobros;
    for (const char* f : {"C00002701", "C00002702", "C00002703", "C00002704", "C00002705"})
        cobros.push_back(cobro(a, f, c, "50"));
    // A collection that never leaves A, without amounts.
    a.ejecutaSinRegistro(
        "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
        "cliente_id) values (-1, 5, 'C00002709', 'R', 2)");
    const std::string falta = a.escalar(
        "select docto_cc_id from doctos_cc where concepto_cc_id = 5 and folio = 'C00002709'");

    struct Caso {
        const char* nombre;
        const char* creado;  // also the deposit's date
        const char* forma;
        bool aplicado;
        std::vector<std::string> cobros;
        // At B afterwards: its payment form ("" none; nullptr: not
        // written), its lines' documents (folio, applied, status, bank
        // integration) and its bank movement.
        const char* formaB;
        std::vector<std::string> lineas;
        const char* banco;
    };
    // clang-format off
    const std::vector<Caso> casos = {
        {"aplicado con concepto bancario", "2026-02-02 10:00:00", "Efectivo", true,
         {cobros[0], cobros[1]}, "Efectivo", {"C00002701|S|N|S", "C00002702|S|N|S"}, "100.00"},
        {"sin aplicar", "2026-03-03 10:00:00", "Efectivo", false, {cobros[2]}, "Efectivo",
         {"C00002703|S|N|N"}, ""},
        {"forma sin concepto bancario", "2026-04-04 10:00:00", "Vale interno", true, {cobros[3]},
         "Vale interno", {"C00002704|S|N|S"}, ""},
        {"forma que B no conoce", "2026-06-06 10:00:00", "Solo en A", true, {cobros[4]}, "",
         {"C00002705|S|N|S"}, ""},
        {"cobro que B no tiene", "2026-05-05 10:00:00", "Efectivo", false, {falta}, nullptr, {},
         ""},
    };
    // clang-format on
    for (const auto& k : casos)
        deposito(a, std::string(k.creado).substr(0, 10), k.creado, k.forma, k.aplicado, k.cobros);

    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    EXPECT_LT(sb.log.find("Recibiendo: CxC"), sb.log.find("Recibiendo: Depositos de CxC"))
        << sb.log;
    EXPECT_TRUE(sb.enLog("  Cuenta: CHEQUES PRINCIPAL [02-feb-2026]")) << sb.log;
    EXPECT_TRUE(sb.enLog("    Cobro: C2709")) << sb.log;
    EXPECT_TRUE(sb.enLog("    < No se encontró el documento, se ignora el depósito >")) << sb.log;
    for (const auto& k : casos) {
        SCOPED_TRACE(k.nombre);
        const std::string id = depositoEn(b, k.creado);
        EXPECT_EQ(id != "", k.formaB != nullptr);
        if (id.empty()) continue;
        EXPECT_EQ(b.escalar("select f.nombre from depositos_cc d left join formas_cobro_cc f on "
                            "f.forma_cobro_cc_id = d.forma_cobro_cc_id where d.deposito_cc_id = " +
                            id),
                  k.formaB);
        EXPECT_EQ(lineasDe(b, id), k.lineas);
        EXPECT_EQ(bancoDe(b, id), k.banco);
        EXPECT_EQ(bancoDe(a, depositoEn(a, k.creado)), k.banco);
    }

    // The ignored deposit was confirmed: it does not come again.
    const Sesion otra = red().sesion(b);
    ASSERT_TRUE(sesionNormal(otra));
    EXPECT_FALSE(otra.enLog("[05-may-2026]")) << otra.log;
    EXPECT_EQ(depositoEn(b, "2026-05-05 10:00:00"), "");

    // A keeps a deposit B will never have, and one whose payment form B
    // lacks; without them the branches agree.
    for (const char* creado : {"2026-05-05 10:00:00", "2026-06-06 10:00:00"})
        for (Sucursal* s : {&a, &b})
            if (const std::string id = depositoEn(*s, creado); !id.empty()) {
                s->ejecutaSinRegistro("delete from depositos_cc_det where deposito_cc_id = " + id);
                s->ejecutaSinRegistro("delete from depositos_cc where deposito_cc_id = " + id);
            }
    EXPECT_TRUE(convergenAyB());
}

// A deposit sent again has its lines written anew; a change that is not
// the whole deposit touches the header only.
TEST(Depositos, SeReescribenLasPartidasYUnCambioParcialSoloTocaElEncabezado) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string c = cargo(a, "CD0002711", "1000");
    const std::string c1 = cobro(a, "C00002711", c, "100"), c2 = cobro(a, "C00002712", c, "300");
    const std::string creado = "2026-09-09 12:00:00";
    const std::string idA = deposito(a, "2026-09-09", creado, "Efectivo", true, {c1, c2});
    ASSERT_TRUE(replicaAaB());
    const std::string idB = depositoEn(b, creado);
    ASSERT_NE(idB, "");
    ASSERT_EQ(lineasDe(b, idB).size(), 2u);

    // One collection leaves the deposit; the user's change logs it again.
    a.ejecuta("delete from depositos_cc_det where deposito_cc_id = " + idA +
              " and docto_cc_id = " + c2);
    a.ejecuta(
        "update depositos_cc set fecha_hora_ult_modif = '2026-09-10 08:00:00' where "
        "deposito_cc_id = " +
        idA);
    a.ejecutaSinRegistro("execute procedure exp_integracion_ba_cc(" + idA +
                         ", 1, '2026', '09', 'S')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(depositoEn(b, creado), idB);
    EXPECT_EQ(lineasDe(b, idB), (std::vector<std::string>{"C00002711|S|N|S"}));
    EXPECT_EQ(bancoDe(b, idB), "100.00");
    EXPECT_TRUE(convergenAyB());

    // A row other than "U": the header changes, the lines stay.
    a.ejecutaSinRegistro("update depositos_cc set fecha = '2026-09-11' where deposito_cc_id = " +
                         idA);
    a.ejecutaSinRegistro(
        "insert into depositos_cc_det (deposito_cc_det_id, deposito_cc_id, "
        "docto_cc_id) values (-1, " +
        idA + ", " + c2 + ")");
    a.ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (1018, " + idA + ", 'E')");
    ASSERT_TRUE(replicaAaB());
    EXPECT_EQ(b.escalar("select fecha from depositos_cc where deposito_cc_id = " + idB),
              "2026-09-11");
    EXPECT_EQ(lineasDe(b, idB).size(), 1u);
    a.ejecutaSinRegistro("delete from depositos_cc_det where deposito_cc_id = " + idA +
                         " and docto_cc_id = " + c2);
    EXPECT_TRUE(convergenAyB());
}

// A deposit the receiver cannot write is reported to the server in its
// readable form and stays unconfirmed; the error does not reach the
// dispatcher, and the deposit is written in a later session.
TEST(Depositos, UnErrorSeReportaSinDetenerLaSesionYElDepositoLlegaDespues) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string c = cargo(a, "CD0002721", "500");
    const std::string c1 = cobro(a, "C00002721", c, "80");
    ASSERT_TRUE(replicaAaB());
    // A rule of B's database refuses the deposit's lines for a while.
    b.ejecuta(
        "create trigger tr_prueba_rechaza_deposito for depositos_cc_det active before insert "
        "position 5 as begin exception ex_alta_prohibida 'Partida rechazada en la prueba'; end");
    struct Restaura {
        Sucursal& b;
        ~Restaura() {
            if (b.escalar("select count(*) from rdb$triggers where rdb$trigger_name = "
                          "'TR_PRUEBA_RECHAZA_DEPOSITO'") != "0")
                b.ejecuta("drop trigger tr_prueba_rechaza_deposito");
        }
    } restaura{b};
    const std::string creado = "2026-10-10 10:00:00";
    deposito(a, "2026-10-10", creado, "Efectivo", true, {c1});
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const auto antes = red().erroresRelay().size();
    const Sesion fallida = red().sesion(b);
    EXPECT_EQ(fallida.codigo, 4) << fallida.log;
    EXPECT_TRUE(fallida.enLog("* Terminado *")) << fallida.log;
    EXPECT_FALSE(fallida.enLog("Error al guardar")) << fallida.log;
    const auto errores = red().erroresRelay();
    ASSERT_GT(errores.size(), antes);
    // The readable part: the exception's text and where it was raised.
    EXPECT_NE(errores.back().find("<> Partida rechazada en la prueba"), std::string::npos)
        << errores.back();
    EXPECT_EQ(errores.back().find("-EX_ALTA_PROHIBIDA"), std::string::npos) << errores.back();
    EXPECT_EQ(depositoEn(b, creado), "");

    b.ejecuta("drop trigger tr_prueba_rechaza_deposito");
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));
    const std::string id = depositoEn(b, creado);
    ASSERT_NE(id, "") << sb.log;
    EXPECT_EQ(lineasDe(b, id), (std::vector<std::string>{"C00002721|S|N|S"}));
    EXPECT_EQ(bancoDe(b, id), "80.00");
    EXPECT_TRUE(convergenAyB());
}

}  // namespace
}  // namespace vorlat::e2e
