// The operator's send tool at branch A, end to end: tickets that never
// entered the replication log are marked with the tool and reach B through
// the relay in A's next session; tickets taken out of the queue with
// "NO Enviar" never reach B.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "entorno.h"
#include "platform/core/datetime.h"
#include "sendtool/conexion.h"
#include "sendtool/listados.h"
#include "sendtool/marcado.h"
#include "sendtool/seleccion.h"
#include "sendtool/tipos.h"
#include "test_env.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;

const std::string kArticulo = "MARTILLO DE UNA 16 OZ";
// Every ticket of this file is dated here, so the tool's listings of the
// day hold only them.
const Date kDia = Date::fromYmd(2023, 2, 14);
const std::string kDiaSql = "'2023-02-14'";

std::string existencia(Sucursal& s) {
    return s.escalar(
        "select cast(coalesce(sum(entradas_unidades - salidas_unidades), 0) as integer) from "
        "saldos_in where articulo_id = (select articulo_id from articulos where nombre = " +
        literal(kArticulo) + ")");
}

std::string idTicket(Sucursal& s, const std::string& folio) {
    return s.escalar("select docto_pv_id from doctos_pv where tipo_docto = 'V' and folio = " +
                     literal(folio));
}

// A counter sale of `unidades` hammers, saved and applied. `registrado`:
// made by a Microsip user, so the capture triggers log it; otherwise by an
// account they ignore (a sale made while capture was off), so only the
// tool can put it in the queue.
std::string ticket(Sucursal& a, const std::string& folio, int unidades, bool registrado) {
    auto ejecuta = [&](const std::string& sql) {
        registrado ? a.ejecuta(sql) : a.ejecutaSinRegistro(sql);
    };
    const std::string u = std::to_string(unidades);
    const std::string neto = std::to_string(unidades * 100);
    const std::string impuesto = std::to_string(unidades * 16);
    ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, fecha, cajero_id, "
        "cliente_id, almacen_id, importe_neto, total_impuestos, descripcion) values (-1, 1, 'V', " +
        literal(folio) + ", " + kDiaSql + ", 1, 1, 1, " + neto + ", " + impuesto + ", 'E2E')");
    const std::string id = idTicket(a, folio);
    ejecuta(
        "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", (select articulo_id from articulos where nombre = " + literal(kArticulo) + "), " +
        u + ", 100, " + neto + ", 1)");
    ejecuta(
        "insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, pctje_impuesto, "
        "importe_impuesto) values (" +
        id + ", 1, " + neto + ", 16, " + impuesto + ")");
    ejecuta(
        "insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, forma_cobro_id, "
        "importe) values (-1, " +
        id + ", 'C', (select forma_cobro_id from formas_cobro where nombre = 'Efectivo'), " +
        std::to_string(unidades * 116) + ")");
    ejecuta("execute procedure aplica_vta_pv " + id + ", 'S', 'P', 'S', 1");
    return id;
}

// The server's today, the day the log rows were stamped.
Date hoy(Sucursal& s) {
    const int ymd = std::stoi(
        s.escalar("select extract(year from current_date) * 10000 + extract(month from "
                  "current_date) * 100 + extract(day from current_date) from rdb$database"));
    return Date::fromYmd(ymd / 10000, ymd / 100 % 100, ymd % 100);
}

// The tool as the operator starts it in A's client folder: the company
// database found through the ini file and Microsip's connection list, then
// connected with the administrator's password.
std::unique_ptr<sendtool::TConexion> conectaHerramienta(Sucursal& a) {
    const sendtool::Inicio inicio =
        sendtool::leeInicio(a.carpeta(), a.programData() / "Microsip" / "ProgramData.xml",
                            a.programData() / "registro-no-existe.ini");
    EXPECT_TRUE(inicio.hayIni);
    EXPECT_EQ(inicio.error, "");
    if (!inicio.rutaDB) throw std::runtime_error("the tool did not locate A's database");
    auto con = std::make_unique<sendtool::TConexion>(*inicio.rutaDB);
    con->conecta(inicio.usuario, test::firebirdServer().password);
    return con;
}

// The rows of a listing whose folio holds `palabra`, chosen in the grid
// with its filter box.
std::vector<sendtool::FilaDatos> eligeEnRejilla(std::vector<sendtool::FilaDatos> filas,
                                                const std::string& palabra) {
    sendtool::TSeleccion sel;
    sel.carga(std::move(filas));
    sel.seleccionaNada();
    sel.filtraTexto(palabra);
    sel.seleccionaTodo();
    sel.filtraTexto("");
    return sel.filasSeleccionadas();
}

std::vector<std::string> folios(const std::vector<sendtool::FilaDatos>& filas) {
    std::vector<std::string> out;
    for (const auto& f : filas) out.push_back(f.folio);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Despachador, MarcadosLleganABYQuitadosDeLaColaNunca) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    const int antesA = std::stoi(existencia(a));
    const int antesB = std::stoi(existencia(b));

    // Two sales the log never got, and two a cashier made that the
    // operator must keep from travelling.
    const std::vector<std::string> perdidos = {"K00000001", "K00000002"};
    const std::vector<std::string> retenidos = {"Q00000001", "Q00000002"};
    ticket(a, perdidos[0], 1, false);
    ticket(a, perdidos[1], 2, false);
    ticket(a, retenidos[0], 3, true);
    ticket(a, retenidos[1], 4, true);

    const auto herramienta = conectaHerramienta(a);

    // "NO Enviar" > "No enviar Docs PV" over the days the rows were logged,
    // "Ventas de mostrador" checked.
    sendtool::OpcionesDocs pendientes;
    pendientes.tipos.assign(std::size(sendtool::kCasillasPV), false);
    pendientes.tipos[0] = true;
    // From yesterday, in case the day turned since the rows were logged.
    pendientes.hasta = hoy(a);
    pendientes.desde = Date{pendientes.hasta.days - 1};
    const auto cola = eligeEnRejilla(
        sendtool::leeListado(herramienta->db(), sendtool::listadoNoEnviarPV(pendientes)), "Q");
    ASSERT_EQ(folios(cola), retenidos);
    EXPECT_EQ(sendtool::quitaDeCola(herramienta->db(), cola), 2);

    // "Enviar" on "PVenta" over the tickets' date, "Ventas de mostrador".
    sendtool::OpcionesPV enviar;
    enviar.tipos.assign(std::size(sendtool::kCasillasPV), false);
    enviar.tipos[0] = true;
    enviar.desde = enviar.hasta = kDia;
    const auto listado = sendtool::listadoEnviarPV(enviar);
    ASSERT_TRUE(listado);
    const auto elegidos = eligeEnRejilla(sendtool::leeListado(herramienta->db(), *listado), "K");
    ASSERT_EQ(folios(elegidos), perdidos);
    EXPECT_EQ(sendtool::marcaParaEnvio(herramienta->db(), elegidos, 'U'), 2);
    herramienta->desconecta();

    const Sesion sa = red().sesion(a);
    ASSERT_TRUE(sesionNormal(sa));
    const Sesion sb = red().sesion(b);
    ASSERT_TRUE(sesionNormal(sb));

    for (const auto& f : perdidos) {
        const std::string id = idTicket(b, f);
        ASSERT_FALSE(id.empty()) << f << " did not reach B\n--- A ---\n"
                                 << sa.log << "\n--- B ---\n"
                                 << sb.log;
        EXPECT_EQ(b.escalar("select aplicado from doctos_pv where docto_pv_id = " + id), "S");
        EXPECT_EQ(b.escalar("select count(*) from doctos_entre_sis where clave_sis_fte = 'PV' "
                            "and clave_sis_dest = 'IN' and docto_fte_id = " +
                            id),
                  "1")
            << f;
    }
    for (const auto& f : retenidos) EXPECT_EQ(idTicket(b, f), "") << f;
    // Nothing of what was taken out waits for a later session either.
    ASSERT_TRUE(replicaAaB());
    for (const auto& f : retenidos) EXPECT_EQ(idTicket(b, f), "") << f;
    // Only the tickets were taken out: the inventory exits their application
    // logged at A still travel, so B's stock moves as A's did.
    EXPECT_EQ(antesA - std::stoi(existencia(a)), 10);
    EXPECT_EQ(antesB - std::stoi(existencia(b)), 10);
}

}  // namespace
}  // namespace vorlat::e2e
