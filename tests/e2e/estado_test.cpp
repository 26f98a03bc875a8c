// The status report an operator polls: a row that keeps failing shows with
// its error and age and turns the verdict to 2; once it goes through, the
// run of failed sessions ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/datacliente.h"
#include "engine/estado_sync.h"
#include "entorno.h"
#include "maintenance/estado.h"
#include "platform/fb/transaction.h"

namespace vorlat::e2e {
namespace {

maintenance::InformeEstado informe(Sucursal& s) {
    engine::TdataCliente dm;
    dm.fbDatabase.attach(s.db().params());
    maintenance::OpcionesEstado op;
    return maintenance::leeEstado(dm, op);
}

const maintenance::TablaEstado* tabla(const maintenance::InformeEstado& e, int id) {
    for (const auto& t : e.tablas)
        if (t.id == id) return &t;
    return nullptr;
}

TEST(Estado, UnaTablaQueFallaSesionTrasSesionPideAtencionHastaQuePasa) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int articulos =
        std::stoi(b.escalar("select id from exp_sync_tablas where nombre = 'ARTICULOS'"));
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, "
        "'E2E Estado', 'Pieza')");
    ASSERT_TRUE(replicaAaB());
    a.ejecuta("update articulos set unidad_venta = 'Caja' where nombre = 'E2E Estado'");
    ASSERT_TRUE(sesionNormal(red().sesion(a)));
    {
        // A user at B keeps the article open through three sessions.
        auto usuario = b.nuevaConexion();
        fb::Transaction tr(*usuario, fb::TransactionOptions::update());
        tr.execute("update articulos set unidad_venta = unidad_venta where nombre = 'E2E Estado'");
        for (int i = 0; i < 3; ++i) {
            const Sesion s = red().sesion(b);
            ASSERT_TRUE(s.enLog("<> El registro está bloqueado por otro usuario.")) << s.log;
        }
        // Each failure is in the table, in a transaction of its own: the
        // rolled-back row took none of them along.
        EXPECT_GE(std::stoi(b.escalar("select count(*) from exp_sync_errores where tipo = 'ERROR'"
                                      " and tabla_id = " +
                                      std::to_string(articulos))),
                  3);

        const maintenance::InformeEstado e = informe(b);
        ASSERT_EQ(e.errorLectura, "");
        const maintenance::TablaEstado* t = tabla(e, articulos);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->sesionesConError, 3);
        EXPECT_NE(t->error.find("bloqueado por otro usuario"), std::string::npos) << t->error;
        ASSERT_TRUE(t->desde.has_value());
        ASSERT_TRUE(t->fechaError.has_value());
        EXPECT_LE(*t->desde, *t->fechaError);
        EXPECT_EQ(e.codigo, maintenance::kEstadoAtencion);
        ASSERT_TRUE(e.sesion.has_value());
        EXPECT_EQ(e.sesion->resultado, static_cast<int>(engine::ResultadoCorrida::Fallida));

        // What a monitoring system polls: the exit code, text for people,
        // JSON for machines.
        const Sesion texto = red().cliente(b, {"--estado"}, true);
        EXPECT_EQ(texto.codigo, 2) << texto.log;
        EXPECT_TRUE(texto.enLog("Estado de la replicación")) << texto.log;
        EXPECT_TRUE(texto.enLog("Sesiones con error")) << texto.log;
        EXPECT_TRUE(texto.enLog("Últimos errores")) << texto.log;
        EXPECT_TRUE(texto.enLog("3 sesiones seguidas desde")) << texto.log;
        EXPECT_TRUE(texto.enLog("responde")) << texto.log;
        const Sesion json = red().cliente(b, {"--estado", "--json"}, true);
        EXPECT_EQ(json.codigo, 2) << json.log;
        EXPECT_EQ(json.log.rfind("{\"codigo\":2,", 0), 0u) << json.log;
        EXPECT_TRUE(json.enLog("\"sesiones_con_error\":3")) << json.log;
        tr.rollback();
    }
    // Released: the row goes through and the run of failures is over; the
    // last error stays on show.
    ASSERT_TRUE(sesionNormal(red().sesion(b)));
    EXPECT_EQ(b.escalar("select unidad_venta from articulos where nombre = 'E2E Estado'"), "Caja");
    const maintenance::InformeEstado e = informe(b);
    const maintenance::TablaEstado* t = tabla(e, articulos);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sesionesConError, 0);
    EXPECT_TRUE(t->fechaError.has_value());
    ASSERT_TRUE(e.sesion.has_value());
    EXPECT_EQ(e.sesion->resultado, static_cast<int>(engine::ResultadoCorrida::Correcta));
}

}  // namespace
}  // namespace vorlat::e2e
