// Locks held by another attachment, as an ERP user holds them while editing:
// the row that needs the locked record fails whole, says why, shows in the
// status report, and goes through in a later session once the lock is gone.
// Then the database server failing the client: its attachment removed, or
// Firebird restarted, while a document is being applied.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/datacliente.h"
#include "entorno.h"
#include "maintenance/estado.h"
#include "platform/fb/transaction.h"

namespace vorlat::e2e {
namespace {

const std::string kMartillo = "MARTILLO DE UNA 16 OZ";

std::string existencia(Sucursal& s) {
    return s.escalar(
        "select cast(coalesce(sum(entradas_unidades - salidas_unidades), 0) as integer) from "
        "saldos_in where articulo_id = (select articulo_id from articulos where nombre = " +
        literal(kMartillo) + ")");
}

// A counter sale of one hammer, saved and applied as the cashier would.
void ventaAplicada(Sucursal& a, const std::string& folio) {
    a.ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, "
        "almacen_id, importe_neto, total_impuestos, descripcion) values (-1, 1, 'V', " +
        literal(folio) + ", 1, 1, 1, 100, 16, 'E2E')");
    const std::string id =
        a.escalar("select docto_pv_id from doctos_pv where tipo_docto = 'V' and folio = " +
                  literal(folio));
    a.ejecuta(
        "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", (select articulo_id from articulos where nombre = " + literal(kMartillo) +
        "), 1, 100, 100, 1)");
    a.ejecuta("execute procedure aplica_vta_pv " + id + ", 'S', 'P', 'S', 1");
}

// A counter sale at B whose application must move the stock balance that a
// user at B holds locked.
TEST(Bloqueos, UnSaldoBloqueadoDetieneElDocumentoHastaQueSeLibera) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = "B00000901";
    ventaAplicada(a, folio);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const std::string antes = existencia(b);
    const std::string doc =
        "select count(*) from doctos_pv where tipo_docto = 'V' and folio = " + literal(folio);
    // Today's balance row exists, as after any movement today; the sale's
    // application adds to it.
    b.ejecutaSinRegistro(
        "update or insert into saldos_in (articulo_id, almacen_id, fecha) values ((select "
        "articulo_id from articulos where nombre = " +
        literal(kMartillo) + "), 1, current_date) matching (articulo_id, almacen_id, fecha)");
    {
        auto usuario = b.nuevaConexion();
        fb::Transaction tr(*usuario, fb::TransactionOptions::update());
        tr.execute("update saldos_in set entradas_unidades = entradas_unidades where articulo_id"
                   " = (select articulo_id from articulos where nombre = " +
                   literal(kMartillo) + ") and almacen_id = 1 and fecha = current_date");
        const Sesion s = red().sesion(b);
        const std::string cliente = b.escalar("select nombre from clientes where cliente_id = 1");
        EXPECT_TRUE(s.enLog("  <> No fue posible actualizar el saldo del cliente [" + cliente +
                            "] porque otro usuario tiene bloqueado el registro."))
            << s.log;
        // Nothing of the document stays, nothing of the stock moved.
        EXPECT_EQ(b.escalar(doc), "0") << s.log;
        EXPECT_EQ(existencia(b), antes);
        // The operator sees it.
        engine::TdataCliente dm;
        dm.fbDatabase.attach(b.db().params());
        const auto e = maintenance::leeEstado(dm, {});
        bool visto = false;
        for (const auto& t : e.tablas)
            if (t.sesionesConError > 0 && t.nombre == "Punto de Venta") visto = true;
        EXPECT_TRUE(visto) << maintenance::textoEstado(e);
        tr.rollback();
    }
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar(doc), "1");
    EXPECT_EQ(std::stoi(existencia(b)), std::stoi(antes) - 1);
}

// The client's attachment removed through the monitoring tables (an
// administrator ending it, a database server that drops it) while it
// applies a document: the session ends with a clear line, nothing of the
// document stays, and the next session brings it once.
TEST(Bloqueos, LaConexionQuitadaPorElAdministradorTerminaLaSesionSinMedioDocumento) {
    using namespace std::chrono_literals;
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const std::string folio = "B00000902";
    ventaAplicada(a, folio);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const std::string antes = existencia(b);
    const std::string doc =
        "select count(*) from doctos_pv where tipo_docto = 'V' and folio = " + literal(folio);
    b.ejecutaSinRegistro(
        "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) values "
        "(9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '60000') matching (elemento_id)");
    auto p = red().inicia(b);
    const bool aplicando = p->esperaTexto("    Aplicando el documento de PV - 00:02", 120s);
    b.ejecuta("delete from mon$attachments where mon$user = 'EXP_SYNC_USER' and"
              " mon$attachment_id <> current_connection");
    const Sesion s = red().termina(*p, 120s);
    b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
    ASSERT_TRUE(aplicando) << s.log;
    EXPECT_EQ(s.codigo, 1) << s.log;  // ended, not crashed
    EXPECT_TRUE(s.enLog("<> Se perdió la conexión con la base de datos de la empresa")) << s.log;
    EXPECT_EQ(b.escalar(doc), "0") << s.log;
    EXPECT_EQ(existencia(b), antes);

    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar(doc), "1");
    EXPECT_EQ(std::stoi(existencia(b)), std::stoi(antes) - 1);
}

// The branch's client runs without a window on short periods, and applying a
// counter sale at B takes a minute, long enough for a fault to meet it.
void sesionesCortasYAplicacionLenta(Sucursal& b) {
    b.ajuste("Vorlat", "Config_Cliente", "segundos", "10");
    b.ajuste("Vorlat", "Config_Cliente", "existencias", "10");
    b.ejecutaSinRegistro(
        "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) values "
        "(9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '60000') matching (elemento_id)");
}

void periodosNormales(Sucursal& b) {
    b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
    b.ajuste("Vorlat", "Config_Cliente", "segundos", "60");
    b.ajuste("Vorlat", "Config_Cliente", "existencias", "65");
}

// Polls `cumple` until it holds or `limite` runs out.
bool esperaQue(const std::function<bool()>& cumple, std::chrono::milliseconds limite) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!cumple()) {
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

// Stock runs that started after `momento` and finished well (a timestamp of the database).
int existenciasDespues(Sucursal& b, const std::string& momento) {
    return std::stoi(b.escalar("select count(*) from exp_sync_errores where tipo = 'EXISTENCIA'"
                               " and resultado = 0 and fecha > '" +
                               momento + "'"));
}

// What the headless client must do after losing the company database in
// the middle of a document: say so, keep running, run its stock timer
// again, and bring the document once with a later session of its own.
void clienteSinVentanaSeRecupera(Sucursal& a, Sucursal& b, const std::string& folio,
                                 const std::function<void()>& falla) {
    using namespace std::chrono_literals;
    ventaAplicada(a, folio);
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    const std::string antes = existencia(b);
    const std::string doc =
        "select count(*) from doctos_pv where tipo_docto = 'V' and folio = " + literal(folio);
    sesionesCortasYAplicacionLenta(b);
    auto p = red().sinVentana(b);
    // The first session starts 5 s after the configuration loads.
    const bool aplicando = p->esperaTexto("    Aplicando el documento de PV - 00:02", 120s);
    falla();
    b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
    const std::string momento =
        b.escalar("select cast(current_timestamp as varchar(30)) from rdb$database");
    const std::string perdida = "<> Se perdió la conexión con la base de datos de la empresa";
    const bool avisa = p->esperaTexto(perdida, 120s);
    // The next sessions, 10 s apart, bring the document.
    const bool llega = esperaQue([&] { return b.escalar(doc) == "1"; }, 120s);
    // A session that ended normally after the one that lost its connection.
    const bool otraSesion = esperaQue(
        [&] {
            const std::string t = p->salida();
            const auto i = t.find(perdida);
            return i != std::string::npos && t.find("* Terminado *", i) != std::string::npos;
        },
        60s);
    const bool existencias = esperaQue([&] { return existenciasDespues(b, momento) > 0; }, 60s);
    const bool sigue = p->enMarcha();
    const Sesion s = red().detiene(*p);
    periodosNormales(b);
    ASSERT_TRUE(aplicando) << s.log;
    EXPECT_TRUE(avisa) << s.log;
    EXPECT_TRUE(sigue) << s.log;
    EXPECT_EQ(s.codigo, 0) << s.log;  // ended by SIGTERM, in order
    EXPECT_TRUE(llega) << s.log;
    EXPECT_TRUE(otraSesion) << s.log;
    EXPECT_TRUE(existencias) << s.log;
    // Once, and the stock moved once.
    EXPECT_EQ(b.escalar(doc), "1") << s.log;
    EXPECT_EQ(std::stoi(existencia(b)), std::stoi(antes) - 1) << s.log;
}

// The headless runner lives through its attachment being removed: the same
// fault as above, and its timers go on.
TEST(Bloqueos, ElClienteSinVentanaSigueTrasPerderSuConexion) {
    Sucursal& b = red().B();
    clienteSinVentanaSeRecupera(red().A(), b, "B00000903", [&] {
        b.ejecuta("delete from mon$attachments where mon$user = 'EXP_SYNC_USER' and"
                  " mon$attachment_id <> current_connection");
    });
}

// The database server restarted while the headless client applies a
// document (run alone: every attachment to the server is lost).
TEST(Reinicio, FirebirdReiniciadoAMitadDeLaSesion) {
    clienteSinVentanaSeRecupera(red().A(), red().B(), "B00000904",
                                [] { red().reiniciaFirebird(); });
}

}  // namespace
}  // namespace vorlat::e2e
