// Locks held by another attachment, as an ERP user holds them while editing:
// the row that needs the locked record fails whole, says why, shows in the
// status report, and goes through in a later session once the lock is gone.

#include <gtest/gtest.h>

#include <chrono>

#include <string>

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

}  // namespace
}  // namespace vorlat::e2e
