// The stock recalculation on a large catalogue with two local branches:
// the first run (every row written), an unchanged run (nothing written) and
// the bare baseline of the unchanged run: the same loop over every article
// and local warehouse calling the ERP's balance procedure, with nothing
// compared or written.
//
//   existencias_bench [ARTICULOS]      (20000 by default)
//
// Needs the test Firebird server (VORLAT_TEST_CREDENTIALS, as the tests).
// Exit status 1 when the unchanged run wrote rows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "empresa_replicacion.h"
#include "maintenance/existencias.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace {

using Reloj = std::chrono::steady_clock;

double segundos(Reloj::time_point desde) {
    return std::chrono::duration<double>(Reloj::now() - desde).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlat;
    const int articulos = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::printf("Preparing a company database with %d articles and two local branches...\n",
                articulos);
    test::EmpresaReplicacion empresa("existencias_bench");
    auto& e = empresa.empresa();
    e.ejecuta("delete from exp_sync_sucursales");
    e.ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, almacen_id, tipo)"
        " values (2, 'SUC 2', 'A', 1, 'P')");
    e.ejecuta(
        "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, almacen_id, tipo)"
        " values (3, 'SUC 3', 'A', 2, 'L')");
    // Articles with a few days of movements each in both warehouses.
    e.ejecuta("execute block as declare i integer = 0; begin while (i < " +
              std::to_string(articulos) +
              ") do begin insert into articulos (articulo_id, nombre) values (100000 + :i,"
              " 'ARTICULO BENCH ' || :i); i = i + 1; end end");
    e.ejecuta(
        "insert into saldos_in (articulo_id, almacen_id, fecha, entradas_unidades,"
        " salidas_unidades, entradas_costo, salidas_costo)"
        " select a.articulo_id, w.almacen_id, d.fecha, 10, mod(a.articulo_id, 7), 123.45,"
        " mod(a.articulo_id, 13) * 1.1"
        " from articulos a cross join (select almacen_id from almacenes where almacen_id"
        " in (1, 2)) w cross join (select cast('2024-01-01' as date) fecha from"
        " rdb$database union all select cast('2024-02-01' as date) from rdb$database"
        " union all select cast('2024-03-01' as date) from rdb$database) d"
        " where a.articulo_id >= 100000");
    const std::string total = e.escalar("select count(*) from articulos");
    e.ejecuta("delete from exp_sync_id");

    const engine::DatosConexion datos = empresa.conexion();
    const maintenance::FnConexion conexion = [datos] { return datos; };
    const maintenance::FnLog log = [](const std::string&) {};
    auto escritas = [&] { return std::stoll(e.escalar("select count(*) from exp_sync_id")); };

    auto t0 = Reloj::now();
    const auto primera = maintenance::CalculaExistencias(conexion, log);
    const double sPrimera = segundos(t0);
    const long long filasPrimera = escritas();

    // The unchanged run and the baseline three times each, alternating; the
    // best of each counts (the machine is shared).
    fb::Attachment db(fb::ConnectionParams{datos.baseDatos, datos.usuario, datos.password.valor(),
                                           "USUARIO_MICROSIP", "ISO8859_1"});
    // Bare baseline: the same loop over the local branches' warehouses and
    // every article calling the ERP's balance procedure, nothing compared,
    // nothing written.
    auto base = [&] {
        fb::Transaction tr(db);
        fb::Statement q(tr,
                        "execute block returns (n integer) as\n"
                        "declare a integer; declare w integer; declare eu numeric(18,6);\n"
                        "declare su numeric(18,6); declare ec numeric(18,6);\n"
                        "declare sc numeric(18,6);\n"
                        "begin\n"
                        "  n = 0;\n"
                        "  for select s.almacen_id from exp_sync_sucursales s\n"
                        "      join almacenes x on x.almacen_id = s.almacen_id\n"
                        "      where s.estatus in ('A', 'C') and s.tipo in ('P', 'L') into :w do\n"
                        "    for select articulo_id from articulos into :a do\n"
                        "    begin\n"
                        "      execute procedure calc_acums_artalm :a, :w, '01-01-2000',\n"
                        "        current_date returning_values :eu, :su, :ec, :sc;\n"
                        "      n = n + 1;\n"
                        "    end\n"
                        "  suspend;\n"
                        "end");
        q.execute();
        const long long n = q.field(size_t{0}).asInt64();
        tr.commit();
        return n;
    };
    double sOtra = 1e9, sBase = 1e9;
    long long filasOtra = 0, visitas = 0;
    bool otraCorrecta = true;
    for (int i = 0; i < 3; ++i) {
        const long long antes = escritas();
        t0 = Reloj::now();
        const auto otra = maintenance::CalculaExistencias(conexion, log);
        sOtra = std::min(sOtra, segundos(t0));
        filasOtra += escritas() - antes;
        otraCorrecta = otraCorrecta && otra.correcta;
        t0 = Reloj::now();
        visitas = base();
        sBase = std::min(sBase, segundos(t0));
    }

    std::printf("\narticles: %s, local branches: 2 (warehouses 1 and 2)\n", total.c_str());
    std::printf("%-36s %10s %12s\n", "", "seconds", "rows written");
    std::printf("%-36s %10.2f %12lld%s\n", "(a) first run", sPrimera, filasPrimera,
                primera.correcta ? "" : "  FAILED");
    std::printf("%-36s %10.2f %12lld%s\n", "(b) unchanged run (best of 3)", sOtra, filasOtra,
                otraCorrecta ? "" : "  FAILED");
    std::printf("%-36s %10.2f %12s\n", "(c) bare baseline (best of 3)", sBase, "-");
    std::printf("balance procedure calls per run: %lld\n", visitas);
    std::printf("\n(b)/(c) = %.2f   (a)/(c) = %.2f\n", sOtra / sBase, sPrimera / sBase);
    std::printf("unchanged run against the default 65 s interval: %.1f%%\n", 100.0 * sOtra / 65.0);
    if (filasOtra != 0 || !primera.correcta || !otraCorrecta) {
        std::printf("The unchanged run wrote rows or a run failed.\n");
        return 1;
    }
    return 0;
}
