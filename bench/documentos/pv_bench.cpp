// Counter sales end to end: N sales (5 lines, one payment, taxes) made and
// applied at branch A go through the relay to branch B, where the real
// client writes and applies them (stock moves, derived documents). Prints
// the documents applied per second at B against a bare baseline in the
// same run: the same inserts and the `aplica_vta_pv` call as prepared
// statements, one transaction per document, into a fresh prepared
// database. Also B's peak resident memory.
//
//   pv_bench [VENTAS]        (default 2000)

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "empresa_prueba.h"
#include "memoria.h"
#include "platform/fb/attachment.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "sucursales.h"
#include "test_env.h"

namespace vorlat {
namespace {

using Reloj = std::chrono::steady_clock;
constexpr int kLineas = 5;

double segundosDesde(Reloj::time_point t) {
    return std::chrono::duration<double>(Reloj::now() - t).count();
}

std::string fijo(double v, int d) {
    std::ostringstream o;
    o << std::fixed << std::setprecision(d) << v;
    return o.str();
}

// The sales made at A, in one transaction, as a cashier would save and
// apply them (the capture triggers log each applied sale).
void generaVentas(e2e::Sucursal& a, int n) {
    a.ejecuta(
        "execute block as\n"
        "declare variable i integer = 0; declare variable id integer; declare variable k "
        "integer;\n"
        "begin\n"
        "  while (i < " +
        std::to_string(n) +
        ") do begin\n"
        "    i = i + 1;\n"
        "    insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, "
        "cliente_id, almacen_id, importe_neto, total_impuestos) values (-1, 1, 'V', 'B' || "
        "lpad(:i, 8, '0'), 1, 2, 1, 500, 80) returning docto_pv_id into :id;\n"
        "    k = 0;\n"
        "    while (k < " +
        std::to_string(kLineas) +
        ") do begin\n"
        "      k = k + 1;\n"
        "      insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, unidades, "
        "precio_unitario, precio_total_neto, posicion) values (-1, :id, 1 + mod(:k, 3), 1, 100, "
        "100, :k);\n"
        "    end\n"
        "    insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, "
        "pctje_impuesto, importe_impuesto) values (:id, 1, 500, 16, 80);\n"
        "    insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, forma_cobro_id, "
        "importe) values (-1, :id, 'C', 1, 580);\n"
        "    execute procedure aplica_vta_pv :id, 'S', 'P', 'S', 1;\n"
        "  end\n"
        "end");
}

int64_t aplicadas(e2e::Sucursal& s) {
    return std::stoll(s.escalar(
        "select count(*) from doctos_pv where tipo_docto = 'V' and aplicado = 'S' and folio "
        "starting with 'B'"));
}

struct Base {
    int documentos = 0;
    double segundos = 0;
};

// The bare baseline: per document the header, its lines, tax and payment
// as prepared inserts and the application, then a commit.
void lineaBase(fb::Attachment& db, int desde, int hasta, Base& b) {
    const auto t = Reloj::now();
    fb::Transaction tr(db, fb::TransactionOptions::update());
    fb::Statement cab(tr,
                      "insert into doctos_pv (docto_pv_id, caja_id, tipo_docto, folio, cajero_id, "
                      "cliente_id, almacen_id, importe_neto, total_impuestos) values (-1, 1, 'V', "
                      "?, 1, 2, 1, 500, 80) returning docto_pv_id");
    fb::Statement det(tr,
                      "insert into doctos_pv_det (docto_pv_det_id, docto_pv_id, articulo_id, "
                      "unidades, precio_unitario, precio_total_neto, posicion) values (-1, ?, ?, "
                      "1, 100, 100, ?)");
    fb::Statement imp(tr,
                      "insert into impuestos_doctos_pv (docto_pv_id, impuesto_id, venta_neta, "
                      "pctje_impuesto, importe_impuesto) values (?, 1, 500, 16, 80)");
    fb::Statement cob(tr,
                      "insert into doctos_pv_cobros (docto_pv_cobro_id, docto_pv_id, tipo, "
                      "forma_cobro_id, importe) values (-1, ?, 'C', 1, 580)");
    fb::Statement apl(tr, "execute procedure aplica_vta_pv ?, 'S', 'P', 'S', 1");
    for (int i = desde; i < hasta; ++i) {
        tr.ensureStarted();
        std::string folio = std::to_string(i + 1);
        folio = "B" + std::string(8 - folio.size(), '0') + folio;
        cab.set(0, Value(folio));
        cab.execute();
        const int64_t id = cab.field(0).asInt64();
        cab.close();
        for (int k = 1; k <= kLineas; ++k) {
            det.set(0, Value(id));
            det.set(1, Value(int64_t{1 + k % 3}));
            det.set(2, Value(int64_t{k}));
            det.execute();
        }
        imp.set(0, Value(id));
        imp.execute();
        cob.set(0, Value(id));
        cob.execute();
        apl.set(0, Value(id));
        apl.execute();
        tr.commit();
        ++b.documentos;
    }
    b.segundos += segundosDesde(t);
}

int corre(int ventas) {
    std::cout << "Counter sales A -> relay -> B: " << ventas << " sales, " << kLineas
              << " lines, one payment and taxes each\n";
    auto t = Reloj::now();
    e2e::Red red;
    std::cout << "  two prepared branches and the relay: " << fijo(segundosDesde(t), 1) << " s\n";
    t = Reloj::now();
    generaVentas(red.A(), ventas);
    std::cout << "  generated and applied at A in one transaction: " << fijo(segundosDesde(t), 1)
              << " s" << std::endl;

    // The baseline's database, set up as the harness sets up B.
    namespace fs = std::filesystem;
    const fs::path raiz = test::databaseFolder() / "bench-pv-base";
    fs::create_directories(raiz);
    e2e::Sucursal destino(2, "Sucursal Sur", "PB", raiz);
    destino.ejecuta("delete from exp_sync_id");
    fb::Attachment dbBase(fb::ConnectionParams{destino.ruta(), "EXP_SYNC_USER",
                                               test::passwordReplicacionPrueba(),
                                               "USUARIO_MICROSIP", "UTF8"});
    ::sync();

    // A until every sale was sent and confirmed.
    t = Reloj::now();
    for (int i = 0; i < 200; ++i) {
        const auto s = red.sesion(red.A());
        if (s.codigo != 0) {
            std::cout << s.log << "\n";
            return 1;
        }
        if (!e2e::Red::quedanFilas(s) &&
            red.A().escalar("select count(*) from exp_sync_id x where x.tabla_id = 1005 and "
                            "x.vorlat_orden > coalesce((select max(max_vorlat) from exp_sync_tmax "
                            "m where m.tabla_id = 1005), 0)") == "0")
            break;
    }
    const double segA = segundosDesde(t);

    // B until it holds every sale applied; the baseline runs in pieces after
    // each of B's sessions, as many documents as the session applied.
    double segB = 0;
    int64_t pico = 0;
    Base base;
    int64_t antes = 0;
    for (int i = 0; i < 400 && antes < ventas; ++i) {
        const auto t0 = Reloj::now();
        auto p = red.inicia(red.B());
        bench::MuestreoMemoria mem(p->pid(), std::chrono::milliseconds(100));
        const auto s = red.termina(*p);
        mem.detiene();
        segB += segundosDesde(t0);
        pico = std::max(pico, mem.picoKb());
        if (s.codigo != 0) {
            std::cout << s.log << "\n";
            return 1;
        }
        const int64_t ahora = aplicadas(red.B());
        lineaBase(dbBase, static_cast<int>(antes), static_cast<int>(ahora), base);
        if (ahora == antes && !e2e::Red::quedanFilas(s)) break;
        antes = ahora;
    }
    const int64_t enB = aplicadas(red.B());
    const double porSegB = enB / segB;
    const double porSegBase = base.documentos / base.segundos;
    std::cout << "  A's sessions: " << fijo(segA, 1) << " s\n";
    std::cout << "  B's sessions: " << enB << " documents applied in " << fijo(segB, 1)
              << " s = " << fijo(porSegB, 1) << " documents/s\n";
    std::cout << "  baseline:     " << base.documentos << " documents in " << fijo(base.segundos, 1)
              << " s = " << fijo(porSegBase, 1) << " documents/s\n";
    std::cout << "  ratio B/baseline: " << fijo(porSegB / porSegBase, 2) << " (goal >= 0.8)\n";
    std::cout << "  B's peak resident memory: " << fijo(pico / 1024.0, 1) << " MB\n";
    std::cout << "  stock of the first article at A and B: "
              << red.A().escalar(
                     "select sum(entradas_unidades - salidas_unidades) from saldos_in "
                     "where articulo_id = 2")
              << " / "
              << red.B().escalar(
                     "select sum(entradas_unidades - salidas_unidades) from saldos_in "
                     "where articulo_id = 2")
              << "\n";
    return enB == ventas ? 0 : 1;
}

}  // namespace
}  // namespace vorlat

int main(int argc, char** argv) {
    int ventas = 2000;
    if (argc > 1) ventas = std::atoi(argv[1]);
    if (ventas <= 0) {
        std::cerr << "uso: pv_bench [VENTAS]\n";
        return 2;
    }
    try {
        return vorlat::corre(ventas);
    } catch (const std::exception& e) {
        std::cerr << "pv_bench: " << e.what() << "\n";
        return 1;
    }
}
