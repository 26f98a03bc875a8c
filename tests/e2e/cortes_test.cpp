// Links that drop: a mixed workload at A and C (catalog changes, counter
// sales with a return and a cancellation, charges and payments, an
// inventory entry, a physical count, an invoice at A and a purchase at C)
// reaches B through a proxy that cuts, resets or stalls one session at a
// point taken from a recorded session of the same shape. After each fault,
// sessions until the branches are quiet, then the convergence check. A
// representative set of points runs by default; VORLAT_CORTES=todos runs
// every point (see README.md).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convergencia.h"
#include "entorno.h"
#include "proxy_fallas.h"
#include "refserver/almacen.h"

namespace vorlat::e2e {
namespace {

using Filas = std::vector<std::string>;
using test::Accion;
using test::Corte;

const std::string kMartillo = "MARTILLO DE UNA 16 OZ";
const std::string kDesarmador = "DESARMADOR PLANO 1/4";
const std::string kCliente = "CONSTRUCTORA DEL NORTE SA DE CV";

std::string folio9(const std::string& serie, int numero) {
    std::string n = std::to_string(numero);
    return serie + std::string(9 - serie.size() - n.size(), '0') + n;
}

// A counter sale or return as the cashier saves it, applied.
std::string ventaPV(Sucursal& s, const std::string& tipo, const std::string& folio,
                    const std::string& articulo, int unidades, const std::string& ligadaA = {}) {
    const std::string neto = std::to_string(unidades * 100);
    const std::string iva = std::to_string(unidades * 16);
    s.ejecuta(
        "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, cliente_id, "
        "almacen_id, importe_neto, total_impuestos, descripcion) values (-1, 1, " +
        literal(tipo) + ", " + literal(folio) +
        ", 1, (select cliente_id from clientes where nombre = " + literal(kCliente) + "), 1, " +
        neto + ", " + iva + ", 'CORTE')");
    const std::string id = s.escalar("select docto_pv_id from doctos_pv where tipo_docto = " +
                                     literal(tipo) + " and folio = " + literal(folio));
    s.ejecuta(
        "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        id + ", (select articulo_id from articulos where nombre = " + literal(articulo) + "), " +
        std::to_string(unidades) + ", 100, " + neto + ", 1)");
    s.ejecuta(
        "insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, pctje_impuesto, "
        "importe_impuesto) values (" +
        id + ", 1, " + neto + ", 16, " + iva + ")");
    s.ejecuta(
        "insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, forma_cobro_id, "
        "importe) values (-1, " +
        id + ", 'C', (select forma_cobro_id from formas_cobro where nombre = 'Efectivo'), " +
        std::to_string(unidades * 116) + ")");
    if (!ligadaA.empty())
        s.ejecuta(
            "insert into doctos_pv_ligas (docto_pv_liga_id, docto_pv_fte_id, docto_pv_dest_id) "
            "values (-1, " +
            ligadaA + ", " + id + ")");
    s.ejecuta("execute procedure " +
              std::string(tipo == "D" ? "aplica_devvta_pv " : "aplica_vta_pv ") + id +
              ", 'S', 'P', 'S', 1");
    return id;
}

// Cancels an applied sale as the ERP does at the origin: the documents it
// derived in inventory and receivables go (the stock comes back), then the
// sale is marked cancelled. A receiving branch does the same on its own
// when the cancelled sale arrives.
void cancelaPV(Sucursal& s, const std::string& id) {
    const std::string ligas =
        " from doctos_entre_sis where clave_sis_fte = 'PV' and docto_fte_id = " + id;
    s.ejecuta("delete from doctos_in_det where docto_in_id in (select docto_dest_id" + ligas +
              " and clave_sis_dest = 'IN')");
    s.ejecuta("delete from importes_doctos_cc where docto_cc_id in (select docto_dest_id" + ligas +
              " and clave_sis_dest = 'CC')");
    const auto in = s.filas("select docto_dest_id" + ligas + " and clave_sis_dest = 'IN'");
    const auto cc = s.filas("select docto_dest_id" + ligas + " and clave_sis_dest = 'CC'");
    s.ejecuta("delete" + ligas);
    for (const auto& d : in) s.ejecuta("delete from doctos_in where docto_in_id = " + d);
    for (const auto& d : cc) s.ejecuta("delete from doctos_cc where docto_cc_id = " + d);
    s.ejecuta("update doctos_pv set estatus = 'C' where docto_pv_id = " + id);
}

// Concepts of the substitute company: 8 "Cargo diverso", 5 "Cobro";
// client 2 has credit.
void cargoYCobro(Sucursal& s, const std::string& folio, const std::string& folioCobro, int cargo,
                 int cobro) {
    auto docto = [&](int concepto, const std::string& f, const char* nat) {
        s.ejecuta(
            "insert into doctos_cc (docto_cc_id, concepto_cc_id, folio, naturaleza_concepto, "
            "cliente_id, aplicado) values (-1, " +
            std::to_string(concepto) + ", " + literal(f) + ", '" + nat + "', 2, 'N')");
        return s.escalar("select docto_cc_id from doctos_cc where folio = " + literal(f) +
                         " and concepto_cc_id = " + std::to_string(concepto));
    };
    const std::string c = docto(8, folio, "C");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        c + ", " + c + ", 'C', " + std::to_string(cargo) + ")");
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + c);
    const std::string r = docto(5, folioCobro, "R");
    s.ejecuta(
        "insert into importes_doctos_cc (impte_docto_cc_id, docto_cc_id, docto_cc_acr_id, "
        "tipo_impte, importe) values (-1, " +
        r + ", " + c + ", 'R', " + std::to_string(cobro) + ")");
    s.ejecuta("update doctos_cc set aplicado = 'S' where docto_cc_id = " + r);
}

// The workload of one run; `n` keeps its keys apart from other runs'.
void carga(int n) {
    Sucursal& a = red().A();
    Sucursal& c = red().C();
    const std::string k = std::to_string(n);
    // Catalog: a new article changed again, a new line.
    a.ejecuta(
        "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, 'CORTE ART " + k +
        "', 'Pieza')");
    a.ejecuta("update articulos set unidad_venta = 'Caja' where nombre = 'CORTE ART " + k + "'");
    a.ejecuta("insert into lineas_articulos (linea_articulo_id, nombre) values (-1, 'CORTE LIN " +
              k + "')");
    // Point of sale at A: a sale and its return; a second sale cancelled.
    const std::string venta = ventaPV(a, "V", folio9("K", 3 * n + 1), kMartillo, 3);
    ventaPV(a, "D", folio9("K", 3 * n + 2), kMartillo, 1, venta);
    const std::string otra = ventaPV(a, "V", folio9("K", 3 * n + 3), kDesarmador, 2);
    cancelaPV(a, otra);
    // Receivables at both.
    cargoYCobro(a, folio9("KA", 100 + n), folio9("KR", 100 + n), 1000, 300);
    cargoYCobro(c, folio9("KC", 100 + n), folio9("KS", 100 + n), 500, 200);
    // Point of sale at C.
    ventaPV(c, "V", folio9("L", n + 1), kDesarmador, 1);
    // Inventory at A: an entry and a physical count.
    a.ejecuta(
        "insert into doctos_in (docto_in_id, concepto_in_id, folio, naturaleza_concepto, "
        "almacen_id) values (-1, 15, " +
        literal(folio9("KE", 100 + n)) + ", 'E', 1)");
    const std::string in =
        a.escalar("select docto_in_id from doctos_in where concepto_in_id = 15 and folio = " +
                  literal(folio9("KE", 100 + n)));
    a.ejecuta(
        "insert into doctos_in_det (docto_in_det_id, docto_in_id, almacen_id, concepto_in_id, "
        "articulo_id, tipo_movto, unidades, costo_unitario, costo_total) values (-1, " +
        in + ", 1, 15, 1, 'E', 5, 10, 50)");
    a.ejecuta("update doctos_in set aplicado = 'S' where docto_in_id = " + in);
    a.ejecuta(
        "insert into doctos_invfis (docto_invfis_id, folio, almacen_id, aplicado) values (-1, " +
        literal(folio9("F", 800 + n)) + ", 1, 'N')");
    const std::string cuenta = a.escalar("select docto_invfis_id from doctos_invfis where folio = " +
                                         literal(folio9("F", 800 + n)));
    a.ejecuta(
        "insert into doctos_invfis_det (docto_invfis_det_id, docto_invfis_id, articulo_id, "
        "unidades) values (-1, " +
        cuenta + ", 2, 7)");
    // Sales at A: an invoice, applied (its stock exit and its charge).
    a.ejecuta(
        "insert into doctos_ve (docto_ve_id, tipo_docto, folio, cliente_id, almacen_id, "
        "importe_neto, total_impuestos, descripcion) values (-1, 'F', " +
        literal(folio9("KV", 100 + n)) +
        ", (select cliente_id from clientes where nombre = 'CONSTRUCTORA DEL NORTE SA DE CV'), 1, "
        "100, 16, 'CORTE')");
    const std::string ve = a.escalar("select docto_ve_id from doctos_ve where tipo_docto = 'F' and "
                                     "folio = " +
                                     literal(folio9("KV", 100 + n)));
    a.ejecuta(
        "insert into doctos_ve_det (docto_ve_det_id, docto_ve_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        ve + ", 1, 1, 100, 100, 1)");
    a.ejecuta(
        "insert into impuestos_doctos_ve (docto_ve_id, impuesto_id, venta_neta, pctje_impuesto, "
        "importe_impuesto) values (" +
        ve + ", 1, 100, 16, 16)");
    a.ejecuta("insert into vencimientos_cargos_ve (docto_ve_id, fecha_vencimiento, pctje_ven) "
              "values (" +
              ve + ", date '2030-01-31', 100)");
    a.ejecuta("execute procedure aplica_docto_ve " + ve);
    // A purchase at C, applied (its stock entry and the supplier's charge).
    c.ejecuta(
        "insert into doctos_cm (docto_cm_id, tipo_docto, folio, folio_prov, proveedor_id, "
        "almacen_id, importe_neto, total_impuestos) values (-1, 'C', " +
        literal(folio9("KM", 100 + n)) + ", " + literal(folio9("KP", 100 + n)) + ", 1, 1, 320, 0)");
    const std::string cm = c.escalar("select docto_cm_id from doctos_cm where tipo_docto = 'C' and "
                                     "folio = " +
                                     literal(folio9("KM", 100 + n)));
    c.ejecuta(
        "insert into doctos_cm_det (docto_cm_det_id, docto_cm_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, " +
        cm + ", 1, 4, 80, 320, 1)");
    c.ejecuta("execute procedure aplica_docto_cm " + cm);
}

// What must be equal at every branch, keyed by natural keys.
Filas foto(Sucursal& s) {
    Filas f;
    const char* consultas[] = {
        "select 'art ' || nombre || '|' || unidad_venta from articulos where nombre starting with "
        "'CORTE'",
        "select 'lin ' || nombre from lineas_articulos where nombre starting with 'CORTE'",
        "select 'pv ' || d.tipo_docto || d.folio || '|' || d.estatus || '|' || d.aplicado || '|' "
        "|| d.importe_neto || '|' || (select count(*) || '/' || coalesce(sum(unidades), 0) from "
        "doctos_pv_det l where l.docto_pv_id = d.docto_pv_id) from doctos_pv d where "
        "d.descripcion = 'CORTE'",
        "select 'cc ' || c.concepto_cc_id || ' ' || c.folio || '|' || c.aplicado || '|' || (select "
        "coalesce(sum(importe), 0) from importes_doctos_cc i where i.docto_cc_id = c.docto_cc_id) "
        "from doctos_cc c where c.folio starting with 'K'",
        "select 'in ' || d.folio || '|' || (select count(*) || '/' || coalesce(sum(unidades), 0) "
        "from doctos_in_det l where l.docto_in_id = d.docto_in_id) from doctos_in d where "
        "d.folio starting with 'KE'",
        "select 'fis ' || d.folio || '|' || (select count(*) || '/' || coalesce(sum(unidades), 0) "
        "from doctos_invfis_det l where l.docto_invfis_id = d.docto_invfis_id) from doctos_invfis "
        "d where d.folio starting with 'F00000'",
    };
    for (const char* q : consultas)
        for (auto& x : s.filas(q)) f.push_back(std::move(x));
    std::sort(f.begin(), f.end());
    return f;
}

// What must never be, at any branch: a natural key twice, a header without
// lines, a send mark past the last committed change.
Filas defectos(Sucursal& s) {
    Filas f;
    const char* consultas[] = {
        "select 'pv doble ' || tipo_docto || folio from doctos_pv group by tipo_docto, folio "
        "having count(*) > 1",
        "select 'cc doble ' || concepto_cc_id || folio from doctos_cc group by concepto_cc_id, "
        "folio having count(*) > 1",
        "select 'in doble ' || concepto_in_id || folio from doctos_in group by concepto_in_id, "
        "folio having count(*) > 1",
        "select 'art doble ' || nombre from articulos group by nombre having count(*) > 1",
        "select 've doble ' || tipo_docto || folio from doctos_ve group by tipo_docto, folio "
        "having count(*) > 1",
        "select 'cm doble ' || tipo_docto || folio from doctos_cm group by tipo_docto, folio "
        "having count(*) > 1",
        "select 'pv sin partidas ' || folio from doctos_pv d where d.descripcion = 'CORTE' and not "
        "exists (select 1 from doctos_pv_det l where l.docto_pv_id = d.docto_pv_id)",
        "select 'in sin partidas ' || folio from doctos_in d where d.folio starting with 'KE' and "
        "not exists (select 1 from doctos_in_det l where l.docto_in_id = d.docto_in_id)",
        "select 'cc sin importes ' || folio from doctos_cc d where d.folio starting with 'K' and "
        "not exists (select 1 from importes_doctos_cc i where i.docto_cc_id = d.docto_cc_id)",
    };
    for (const char* q : consultas)
        for (auto& x : s.filas(q)) f.push_back(std::move(x));
    for (auto& x : s.filas(
             "select 'marca ' || m.tabla_id || ' ' || m.max_vorlat from exp_sync_tmax m where "
             "m.sucursal_id = " +
             std::to_string(s.id()) +
             " and m.max_vorlat > (select coalesce(max(vorlat_orden), 0) from exp_sync_id)"))
        f.push_back(std::move(x));
    return f;
}

::testing::AssertionResult convergen() {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    Sucursal& c = red().C();
    std::string fallas;
    for (Sucursal* s : {&a, &b, &c})
        for (const auto& d : defectos(*s)) fallas += s->letra() + ": " + d + "\n";
    const Filas fa = foto(a);
    for (Sucursal* s : {&b, &c}) {
        const Filas fs = foto(*s);
        if (fs != fa) {
            std::string dif;
            for (const auto& x : fa)
                if (std::find(fs.begin(), fs.end(), x) == fs.end()) dif += "  falta " + x + "\n";
            for (const auto& x : fs)
                if (std::find(fa.begin(), fa.end(), x) == fa.end()) dif += "  sobra " + x + "\n";
            fallas += s->letra() + " difiere de A:\n" + dif;
        }
    }
    const auto ta = test::fotoConvergencia(a.db());
    for (Sucursal* s : {&b, &c}) {
        auto r = test::convergen(ta, test::fotoConvergencia(s->db()), "A", s->letra());
        if (!r) fallas += r.message() + std::string("\n");
    }
    if (fallas.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fallas;
}

// One round: the senders, then B; each again while the relay has more.
int ronda() {
    int sesiones = 0;
    for (Sucursal* s : {&red().A(), &red().C(), &red().B()}) {
        const auto v = red().sesiones(*s, 6);
        sesiones += static_cast<int>(v.size());
    }
    return sesiones;
}

const char* nombreAccion(Accion a) {
    return a == Accion::Corta ? "corte" : a == Accion::Reinicia ? "reinicio" : "pausa";
}

class Cortes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // C first, so that it is in every branch list before the workload.
        red().C();
        proxy_ = std::make_unique<test::ProxyFallas>("127.0.0.1", red().puerto());
        for (Sucursal* s : {&red().A(), &red().B(), &red().C()})
            red().puertoCliente(*s, proxy_->puerto());
    }
    static void TearDownTestSuite() {
        for (Sucursal* s : {&red().A(), &red().B(), &red().C()}) red().puertoCliente(*s, 0);
        proxy_.reset();
    }
    static inline std::unique_ptr<test::ProxyFallas> proxy_;
};

TEST_F(Cortes, CadaFallaTerminaConLasSucursalesIguales) {
    using Reloj = std::chrono::steady_clock;
    const auto inicio = Reloj::now();
    ASSERT_TRUE(convergen()) << "the branches differ before any fault";

    // The recording: one run of the workload with nothing injected; A's
    // session is the send cycle, B's the receive cycle.
    carga(0);
    red().sesion(red().A());
    const auto envio = proxy_->elementos();
    red().sesion(red().C());
    red().sesion(red().B());
    const auto recepcion = proxy_->elementos();
    ronda();
    ASSERT_TRUE(convergen());

    struct Punto {
        char sesion;  // whose session gets the fault: 'A' or 'B'
        Corte corte;
    };
    std::vector<Punto> todos;
    for (auto& c : test::puntosDeCorte(envio)) todos.push_back({'A', c});
    for (auto& c : test::puntosDeCorte(recepcion)) todos.push_back({'B', c});
    ASSERT_GT(todos.size(), 20u);

    // VORLAT_CORTES: "todos" every point, a number that many points, else
    // the set of the regular run.
    const char* modo = std::getenv("VORLAT_CORTES");
    const std::string pedido = modo ? modo : "";
    std::vector<Punto> puntos;
    if (pedido == "todos") {
        puntos = todos;
    } else {
        const std::size_t n = std::max(2, std::atoi(pedido.c_str()) > 0 ? std::atoi(pedido.c_str())
                                                                          : 6);
        std::vector<Corte> a, b;
        for (auto& p : todos) (p.sesion == 'A' ? a : b).push_back(p.corte);
        for (auto& c : test::representativos(a, n * 2 / 5)) puntos.push_back({'A', c});
        for (auto& c : test::representativos(b, n - n * 2 / 5)) puntos.push_back({'B', c});
    }
    // Mostly cuts; every fourth point resets, every fifth stalls.
    for (std::size_t i = 0; i < puntos.size(); ++i)
        puntos[i].corte.accion = i % 5 == 4   ? Accion::Detiene
                                 : i % 4 == 3 ? Accion::Reinicia
                                              : Accion::Corta;

    int peor = 0, disparados = 0;
    for (std::size_t i = 0; i < puntos.size(); ++i) {
        const Punto& p = puntos[i];
        const std::string que = std::string(1, p.sesion) + " " + nombreAccion(p.corte.accion) +
                                " en " + p.corte.descripcion + " [" +
                                std::to_string(p.corte.elemento) + "+" +
                                std::to_string(p.corte.desplazamiento) + "]";
        SCOPED_TRACE(que);
        carga(static_cast<int>(i) + 1);
        if (p.sesion == 'B') {
            red().sesiones(red().A(), 6);
            red().sesiones(red().C(), 6);
        }
        proxy_->programa(p.corte);
        const Sesion s = red().sesion(p.sesion == 'A' ? red().A() : red().B());
        if (proxy_->disparado())
            ++disparados;
        else
            std::cout << "  (no se alcanzó) " << que << std::endl;
        proxy_->programa(std::nullopt);
        // Sessions until the branches are quiet and equal: first those the
        // workload still needs, then whole rounds.
        int sesiones = 0;
        if (p.sesion == 'A') {
            sesiones += static_cast<int>(red().sesiones(red().A(), 6).size());
            sesiones += static_cast<int>(red().sesiones(red().C(), 6).size());
        }
        sesiones += static_cast<int>(red().sesiones(red().B(), 6).size());
        bool iguales = static_cast<bool>(convergen());
        for (int r = 0; r < 3 && !iguales; ++r) {
            sesiones += ronda();
            iguales = static_cast<bool>(convergen());
        }
        EXPECT_TRUE(convergen()) << s.log;
        peor = std::max(peor, sesiones);
        std::cout << "  " << que << ": " << sesiones << " sesiones" << std::endl;
    }
    const double segundos =
        std::chrono::duration<double>(Reloj::now() - inicio).count();
    // The figures of the run, for whoever reads the test's output.
    std::cout << "Cortes: " << puntos.size() << " puntos de " << todos.size() << " ("
              << disparados << " disparados), peor caso " << peor
              << " sesiones hasta converger, " << static_cast<int>(segundos) << " s" << std::endl;
    // A point that never fires tests nothing: the recording's shape must
    // hold for most runs (a keep-alive or a document fetched again may
    // shift the numbering of a later session).
    EXPECT_GE(disparados * 3, static_cast<int>(puntos.size()) * 2);
}

// The client killed (SIGKILL: nothing of its own shutdown runs) at the
// worst moments of B's session; the next sessions finish the work without
// loss or duplicate.
TEST_F(Cortes, UnClienteMatadoNoPierdeNiDuplica) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    if (!convergen()) ronda();
    ASSERT_TRUE(convergen());
    struct Caso {
        const char* que;
        int n;
    };
    const Caso casos[] = {{"durante una aplicación lenta", 501},
                          {"durante un guardado grande del catálogo", 502},
                          {"tras un commit, antes de su MAX", 503}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const std::string caso = c.que;
        // A lone sale for the slow application (a return in the same batch
        // is applied before it); the whole workload otherwise.
        if (caso.find("lenta") != std::string::npos)
            ventaPV(a, "V", folio9("J", c.n), kMartillo, 1);
        else
            carga(c.n);
        if (caso.find("catálogo") != std::string::npos) {
            // 1,200 articles in one user transaction.
            a.ejecuta("execute block as declare i integer = 0; begin while (i < 1200) do begin "
                      "insert into articulos (articulo_id, nombre, unidad_venta) values (-1, "
                      "'CORTE MASA " +
                      std::to_string(c.n) +
                      " ' || :i, 'Pieza'); i = i + 1; end end");
        }
        red().sesiones(a, 6);
        red().sesiones(red().C(), 6);
        const bool lenta = caso.find("lenta") != std::string::npos;
        if (lenta)
            b.ejecutaSinRegistro(
                "update or insert into registry (elemento_id, padre_id, nombre, tipo, valor) "
                "values (9901, 1, 'DEMORA_APLICACION_PV_MS', 'V', '60000') matching "
                "(elemento_id)");
        if (caso.find("MAX") != std::string::npos) {
            Corte r;
            r.sentido = test::Sentido::ClienteServidor;
            r.trasLinea = "MAX";
            r.accion = Accion::Retiene;
            proxy_->programa(r);
        }
        auto p = red().inicia(b);
        bool llego = false;
        if (lenta) {
            llego = p->esperaTexto("    Aplicando el documento de PV - 00:02", 120s);
        } else if (caso.find("catálogo") != std::string::npos) {
            // Killed once some of the rows are in (they are committed one
            // by one) and before all are.
            const std::string masa = "select count(*) from articulos where nombre starting with "
                                     "'CORTE MASA " + std::to_string(c.n) + " '";
            for (int i = 0; i < 1200 && !llego; ++i) {
                const int hay = std::stoi(b.escalar(masa));
                llego = hay >= 100 && hay < 1200;
                if (hay >= 1200) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        } else {
            for (int i = 0; i < 1200 && !proxy_->disparado(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            llego = proxy_->disparado();
        }
        p->senal(SIGKILL);
        const Sesion muerta = red().termina(*p, 60s);
        proxy_->programa(std::nullopt);
        if (lenta) b.ejecutaSinRegistro("update registry set valor = '0' where elemento_id = 9901");
        EXPECT_TRUE(llego) << muerta.log;
        EXPECT_EQ(muerta.codigo, 128 + SIGKILL) << muerta.log;
        int sesiones = static_cast<int>(red().sesiones(b, 6).size());
        bool iguales = static_cast<bool>(convergen());
        for (int r = 0; r < 3 && !iguales; ++r) {
            sesiones += ronda();
            iguales = static_cast<bool>(convergen());
        }
        EXPECT_TRUE(convergen()) << muerta.log;
        std::cout << "  matado " << c.que << ": " << sesiones << " sesiones" << std::endl;
    }
}

// Articles of a prefix that the relay holds as confirmed by `s` (up to the
// branch's delivery mark of ARTICULOS) but `s` does not hold: a mark that ran
// ahead of a commit.
Filas confirmadosSinGuardar(Sucursal& s, const std::string& prefijo) {
    std::set<std::string> guardados;
    for (auto& x : s.filas("select nombre from articulos where nombre starting with " +
                           literal(prefijo)))
        guardados.insert(std::move(x));
    refserver::Almacen& alm = red().almacen();
    const int64_t marca = alm.marcaEntrega(s.id(), 1);
    Filas faltan;
    for (const auto& f : alm.cambios(1)) {
        if (f.srv > marca || f.dTipo == "D") continue;
        for (std::size_t i = 0; i < f.columnas.size() && i < f.valores.size(); ++i) {
            const auto* nombre = std::get_if<std::string>(&f.valores[i]);
            if (f.columnas[i].nombre != "NOMBRE" || !nombre) continue;
            if (nombre->rfind(prefijo, 0) == 0 && !guardados.count(*nombre))
                faltan.push_back(*nombre + " (srv " + std::to_string(f.srv) + ")");
        }
    }
    return faltan;
}

// A large catalog saved at B in groups (a commit per group of rows, each row
// with its save point) while B is killed or its connection cut: right after
// the fault no article the relay counts as confirmed is missing at B, and the
// next sessions bring the rest without a duplicate.
TEST_F(Cortes, UnGuardadoAgrupadoInterrumpidoNoPierdeNiAdelantaLaMarca) {
    Sucursal& a = red().A();
    Sucursal& b = red().B();
    if (!convergen()) ronda();
    ASSERT_TRUE(convergen());
    constexpr int kArticulos = 2000;
    struct Caso {
        const char* que;
        bool mata;  // SIGKILL; otherwise the link is cut after B's first MAX
        int n;
    };
    const Caso casos[] = {{"matado con grupos guardados y otros pendientes", true, 601},
                          {"enlace cortado tras el primer MAX del guardado", false, 602}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const std::string prefijo = "CORTE GRUPO " + std::to_string(c.n) + " ";
        a.ejecuta("execute block as declare i integer = 0; begin while (i < " +
                  std::to_string(kArticulos) +
                  ") do begin insert into articulos (articulo_id, nombre, unidad_venta) values "
                  "(-1, " +
                  literal(prefijo) + " || :i, 'Pieza'); i = i + 1; end end");
        red().sesiones(a, 6);
        const std::string masa =
            "select count(*) from articulos where nombre starting with " + literal(prefijo);
        if (!c.mata) {
            Corte r;
            r.sentido = test::Sentido::ClienteServidor;
            r.trasLinea = "MAX";
            r.accion = Accion::Corta;
            proxy_->programa(r);
        }
        auto p = red().inicia(b);
        bool llego = false;
        if (c.mata) {
            // Killed with at least one group committed and rows still to
            // come (a group not yet committed is lost with the process).
            for (int i = 0; i < 2400 && !llego; ++i) {
                const int hay = std::stoi(b.escalar(masa));
                llego = hay >= 200 && hay < kArticulos;
                if (hay >= kArticulos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            p->senal(SIGKILL);
        }
        const Sesion fin = red().termina(*p, 300s);
        const bool disparado = proxy_->disparado();
        proxy_->programa(std::nullopt);
        if (c.mata) {
            EXPECT_TRUE(llego) << fin.log;
            EXPECT_EQ(fin.codigo, 128 + SIGKILL) << fin.log;
        } else {
            EXPECT_TRUE(disparado) << fin.log;
            EXPECT_NE(fin.codigo, 0) << fin.log;
        }
        const Filas faltan = confirmadosSinGuardar(b, prefijo);
        EXPECT_TRUE(faltan.empty()) << faltan.size() << " confirmados sin guardar, el primero "
                                    << (faltan.empty() ? "" : faltan.front()) << "\n"
                                    << fin.log;
        std::cout << "  " << c.que << ": " << b.escalar(masa) << " de " << kArticulos
                  << " guardados al fallar" << std::endl;
        red().sesiones(b, 6);
        EXPECT_EQ(b.escalar(masa), std::to_string(kArticulos));
        bool iguales = static_cast<bool>(convergen());
        for (int r = 0; r < 3 && !iguales; ++r) {
            ronda();
            iguales = static_cast<bool>(convergen());
        }
        EXPECT_TRUE(convergen()) << fin.log;
    }
}

}  // namespace
}  // namespace vorlat::e2e
