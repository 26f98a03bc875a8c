// Catalog replication, end to end: articles with a key and a price each
// made at branch A, sent by A's client to the reference relay and received
// and saved by B's client, against the same rows written into a fresh
// database by bare prepared upserts with a commit per row (the commit
// discipline of a catalog saved row by row), and by the same upserts with a
// save point per row and a commit per group (the limit of a grouped save).
// Then the client's resident memory over a larger run.
//
//   replica_bench [ARTICULOS [FILAS_MEMORIA]]     defaults 20000 100000
//
// ARTICULOS counts articles (three rows each); FILAS_MEMORIA counts catalog
// rows of the memory run (rounded up to whole articles); 0 leaves it out. Needs the test Firebird
// server (VORLAT_TEST_CREDENTIALS) and the client program built beside it.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datos.h"
#include "empresa_prueba.h"
#include "memoria.h"
#include "shell/settings/config_cliente.h"
#include "sucursales.h"
#include "test_env.h"

namespace {

using namespace vorlat;
using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;

constexpr auto kPeriodoMuestreo = 100ms;
constexpr auto kLimiteSesion = 3600s;
constexpr int kMaximoSesiones = 100;
constexpr double kMetaRazon = 0.5;
// B's grouped save against the commit-per-row baseline.
constexpr double kMetaGrupos = 5.0;
constexpr double kMetaMemoriaMb = 150.0;

double segundosDesde(Reloj::time_point t) {
    return std::chrono::duration<double>(Reloj::now() - t).count();
}

double mb(int64_t kb) {
    return static_cast<double>(kb) / 1024.0;
}

std::string fijo(double v, int decimales) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimales, v);
    return b;
}

// Right-aligned in `ancho` characters.
std::string col(const std::string& s, std::size_t ancho) {
    return s.size() >= ancho ? s : std::string(ancho - s.size(), ' ') + s;
}

// Processor seconds of the pieces of a run: the client program, the
// Firebird server, and this process (the relay, or the baseline's writer).
struct Cpu {
    double cliente = 0;
    double servidor = 0;
    double propio = 0;
    Cpu& operator+=(const Cpu& o) {
        cliente += o.cliente;
        servidor += o.servidor;
        propio += o.propio;
        return *this;
    }
};

double cpuPropio() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Marks the counters at construction; lee() gives what was used since.
class MedidorCpu {
  public:
    MedidorCpu()
        : servidor_(bench::pidServidorFirebird()),
          cliente0_(bench::cpuHijosSegundos()),
          servidor0_(servidor_ ? bench::cpuProcesoSegundos(servidor_) : -1),
          propio0_(cpuPropio()) {}
    Cpu lee() const {
        Cpu c;
        c.cliente = bench::cpuHijosSegundos() - cliente0_;
        const double sv = servidor_ ? bench::cpuProcesoSegundos(servidor_) : -1;
        c.servidor = servidor0_ >= 0 && sv >= 0 ? sv - servidor0_ : 0;
        c.propio = cpuPropio() - propio0_;
        return c;
    }

  private:
    pid_t servidor_;
    double cliente0_;
    double servidor0_;
    double propio0_;
};

struct SesionMedida {
    char sucursal = '?';
    int codigo = -1;
    double segundos = 0;
    Cpu cpu;
    int64_t picoKb = 0;
    std::vector<bench::Muestra> muestras;
    std::string log;
    bool quedanFilas = false;
};

// One client session with its memory sampled.
SesionMedida mideSesion(e2e::Red& red, e2e::Sucursal& s) {
    SesionMedida m;
    m.sucursal = s.letra().empty() ? '?' : s.letra()[0];
    const auto t0 = Reloj::now();
    const MedidorCpu cpu;
    auto proceso = red.inicia(s);
    bench::MuestreoMemoria muestreo(proceso->pid(), kPeriodoMuestreo);
    const e2e::Sesion r = red.termina(*proceso, kLimiteSesion);
    m.segundos = segundosDesde(t0);
    m.cpu = cpu.lee();
    muestreo.detiene();
    m.codigo = r.codigo;
    m.log = r.log;
    m.quedanFilas = e2e::Red::quedanFilas(r);
    m.muestras = muestreo.muestras();
    m.picoKb = muestreo.picoKb();
    return m;
}

// Sessions of one branch until `hecho` holds, a session fails, or one
// makes no progress by `avance` (a number that grows with the work done).
// `trasSesion`, when given, gets the progress of each session.
std::vector<SesionMedida> sesionesHasta(e2e::Red& red, e2e::Sucursal& s,
                                        const std::function<bool()>& hecho,
                                        const std::function<int64_t()>& avance,
                                        const std::function<void(int64_t)>& trasSesion = {}) {
    std::vector<SesionMedida> r;
    int64_t antes = avance();
    while (static_cast<int>(r.size()) < kMaximoSesiones && !hecho()) {
        r.push_back(mideSesion(red, s));
        const SesionMedida& m = r.back();
        const int64_t despues = avance();
        std::cout << "  session " << r.size() << " of " << s.letra() << ": " << fijo(m.segundos, 2)
                  << " s, exit " << m.codigo << ", peak RSS " << fijo(mb(m.picoKb), 1) << " MB"
                  << (m.quedanFilas ? ", rows left" : "") << std::endl;
        if (trasSesion && despues > antes) trasSesion(despues - antes);
        if (m.codigo != 0 || despues == antes) break;
        antes = despues;
    }
    return r;
}

Cpu totalCpu(const std::vector<SesionMedida>& v) {
    Cpu c;
    for (const auto& s : v) c += s.cpu;
    return c;
}

double totalSegundos(const std::vector<SesionMedida>& v) {
    double t = 0;
    for (const auto& s : v) t += s.segundos;
    return t;
}

int64_t picoKb(const std::vector<SesionMedida>& v) {
    int64_t p = 0;
    for (const auto& s : v) p = std::max(p, s.picoKb);
    return p;
}

// The client's lines that say where a save's time went, and its problems.
void resumenLog(const SesionMedida& m) {
    std::istringstream in(m.log);
    int problemas = 0;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        const bool problema = l.find("<>") != std::string::npos;
        if (problema && ++problemas > 10) continue;
        if (problema || l.find("Total registros") != std::string::npos ||
            l.find("Error") != std::string::npos)
            std::cout << "    | " << l << "\n";
    }
    if (problemas > 10) std::cout << "    | (" << problemas - 10 << " more lines with <>)\n";
}

// RSS at each tenth of a session's life: a flat profile stays level after
// start-up; a growing one rises with the rows.
void perfil(const SesionMedida& m) {
    if (m.muestras.empty()) {
        std::cout << "    (no samples)\n";
        return;
    }
    std::cout << "    RSS MB at 0..100% of the session:";
    for (int d = 0; d <= 10; ++d) {
        const std::size_t i = std::min(m.muestras.size() - 1, (m.muestras.size() - 1) * d / 10);
        std::cout << " " << fijo(mb(m.muestras[i].rssKb), 1);
    }
    std::cout << "\n";
}

// Highest RSS of the first and of the second half of a session's samples,
// start-up (the first tenth) left out.
std::pair<int64_t, int64_t> mitades(const SesionMedida& m) {
    int64_t primera = 0;
    int64_t segunda = 0;
    const std::size_t desde = m.muestras.size() / 10;
    const std::size_t mitad = desde + (m.muestras.size() - desde) / 2;
    for (std::size_t i = desde; i < m.muestras.size(); ++i) {
        int64_t& alto = i < mitad ? primera : segunda;
        alto = std::max(alto, m.muestras[i].rssKb);
    }
    return {primera, segunda};
}

// The bare baseline: A's rows written into a fresh prepared database.
struct LineaBase {
    int64_t filas = 0;
    double segundos = 0;
    Cpu cpu;
    int tramos = 0;
};

struct Corrida {
    int articulos = 0;
    int64_t filas = 0;
    std::vector<SesionMedida> a;
    std::vector<SesionMedida> b;
    bench::Conteo enB;
    bool completa = false;
    std::optional<LineaBase> base;
    std::optional<LineaBase> grupos;  // save point per row, commit per group
};

// Writes the next `n` rows of the baseline and adds its time to `r`.
void tramoLineaBase(bench::EscritorLineaBase& escritor, int64_t n, LineaBase& r,
                    const char* nombre = "baseline") {
    const auto t = Reloj::now();
    const MedidorCpu cpu;
    const int64_t escritas = escritor.escribe(n);
    r.segundos += segundosDesde(t);
    r.cpu += cpu.lee();
    r.filas += escritas;
    ++r.tramos;
    std::cout << "  " << nombre << ": " << escritas << " rows in " << fijo(segundosDesde(t), 2) << " s"
              << std::endl;
}

// Generates at A, then A's and B's sessions until B holds every row. With
// `conLineaBase`, A's rows are also written into a fresh prepared database
// by the bare baseline, after each of B's sessions as many rows as that
// session saved, so that both run under the same machine load.
Corrida replica(int articulos, bool conLineaBase) {
    Corrida c;
    c.articulos = articulos;
    auto t = Reloj::now();
    e2e::Red red;
    std::cout << "  two prepared branches and the relay: " << fijo(segundosDesde(t), 1) << " s\n";

    t = Reloj::now();
    bench::generaArticulos(red.A().db(), articulos);
    const bench::Conteo enA = bench::cuenta(red.A().db());
    c.filas = enA.total();
    std::cout << "  generated at A in one transaction: " << enA.articulos << " articles, "
              << enA.claves << " keys, " << enA.precios << " prices in "
              << fijo(segundosDesde(t), 1) << " s" << std::endl;
    std::vector<bench::Tabla> catalogo;
    std::unique_ptr<e2e::Sucursal> destino, destinoGrupos;
    std::unique_ptr<fb::Attachment> dbBase, dbGrupos;
    std::unique_ptr<bench::EscritorLineaBase> escritor, escritorGrupos;
    // A fresh prepared database written as the replication account, whose
    // writes the capture triggers skip, as at B.
    const auto nuevoDestino = [](const char* carpeta, const char* letra,
                                 std::unique_ptr<fb::Attachment>& db) {
        namespace fs = std::filesystem;
        const fs::path raiz = test::databaseFolder() / carpeta;
        fs::create_directories(raiz);
        auto d = std::make_unique<e2e::Sucursal>(2, "Sucursal Sur", letra, raiz);
        // Set up as the harness sets up B: the branch list, its own branch
        // number and an empty replication log.
        d->ejecuta(
            "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) values (1, "
            "'Sucursal Norte', 'A', 'N')");
        d->ejecuta(
            "insert into exp_sync_sucursales (sucursal_id, nombre, estatus, tipo) values (2, "
            "'Sucursal Sur', 'A', 'L')");
        d->ajuste("", "", "Sucursal", "2");
        d->ejecuta("delete from exp_sync_id");
        db = std::make_unique<fb::Attachment>(
            fb::ConnectionParams{d->ruta(), "EXP_SYNC_USER", test::passwordReplicacionPrueba(),
                                 "USUARIO_MICROSIP", "UTF8"});
        return d;
    };
    if (conLineaBase) {
        catalogo = bench::leeCatalogo(red.A().db());
        destino = nuevoDestino("bench-linea-base", "LB", dbBase);
        escritor = std::make_unique<bench::EscritorLineaBase>(*dbBase, catalogo);
        c.base.emplace();
        // The client's default group (settings "filas_por_grupo",
        // "ms_por_grupo").
        const settings::LimitesEnvio l;
        destinoGrupos = nuevoDestino("bench-linea-grupos", "LG", dbGrupos);
        escritorGrupos = std::make_unique<bench::EscritorLineaBase>(*dbGrupos, catalogo,
                                                                    l.filasPorGrupo, l.msPorGrupo);
        c.grupos.emplace();
    }
    // The files just created are still being written back; neither side
    // should pay for that in its commits' flushes.
    ::sync();

    // A is done when the relay confirmed the newest logged change of each
    // of the three tables; the confirmed marks measure its progress.
    const auto aAvance = [&red] {
        const std::string suma = red.A().escalar(
            "select coalesce(sum(max_vorlat), 0) from exp_sync_tmax where tabla_id in (1, 33, "
            "263)");
        return static_cast<int64_t>(std::stoll(suma));
    };
    const auto aHecho = [&red] {
        return red.A().escalar(
                   "select count(*) from exp_sync_tablas t where t.id in (1, 33, 263) and "
                   "coalesce((select max(m.max_vorlat) from exp_sync_tmax m where m.tabla_id = "
                   "t.id), 0) < (select max(x.vorlat_orden) from exp_sync_id x where "
                   "x.tabla_id = t.id)") == "0";
    };
    const auto bAvance = [&red] { return bench::cuenta(red.B().db()).total(); };
    const auto bHecho = [&bAvance, &c] { return bAvance() >= c.filas; };

    c.a = sesionesHasta(red, red.A(), aHecho, aAvance);
    for (const auto& s : c.a) {
        if (s.codigo != 0) resumenLog(s);
    }
    std::function<void(int64_t)> trasSesion;
    if (escritor)
        trasSesion = [&](int64_t n) {
            tramoLineaBase(*escritor, n, *c.base);
            tramoLineaBase(*escritorGrupos, n, *c.grupos, "baseline in groups");
        };
    c.b = sesionesHasta(red, red.B(), bHecho, bAvance, trasSesion);
    if (escritor) {
        if (!escritor->terminado()) tramoLineaBase(*escritor, c.filas, *c.base);
        if (!escritorGrupos->terminado())
            tramoLineaBase(*escritorGrupos, c.filas, *c.grupos, "baseline in groups");
        for (const auto& [d, r] :
             {std::pair{destino.get(), &*c.base}, std::pair{destinoGrupos.get(), &*c.grupos}}) {
            const bench::Conteo escrito = bench::cuenta(d->db());
            if (escrito.total() != r->filas)
                throw std::runtime_error("the baseline wrote " + std::to_string(r->filas) +
                                         " rows but its database holds " +
                                         std::to_string(escrito.total()));
        }
    }
    c.enB = bench::cuenta(red.B().db());
    c.completa = c.enB.articulos == enA.articulos && c.enB.claves == enA.claves &&
                 c.enB.precios == enA.precios;
    std::cout << "  B's client log (per table totals, problems):\n";
    for (const auto& s : c.b) resumenLog(s);
    if (!c.completa) {
        const auto errores = red.erroresRelay();
        for (const auto& e : errores) std::cout << "  relay ERROR " << e << "\n";
    }
    return c;
}

void fila(const std::string& nombre, int64_t filas, double segundos, const std::string& extra) {
    std::cout << nombre << col(std::to_string(filas), 9) << col(fijo(segundos, 2), 10)
              << col(fijo(segundos > 0 ? static_cast<double>(filas) / segundos : 0, 1), 11) << "  "
              << extra << "\n";
}

// Where the wall time went: processor time of each piece; the rest is
// waiting (disk flushes of the commits, scheduling).
void desglose(const std::string& nombre, double segundos, const Cpu& c, const char* propio) {
    const double espera = segundos - c.cliente - c.servidor - c.propio;
    std::cout << "  " << nombre << " CPU s: client " << fijo(c.cliente, 2) << ", Firebird "
              << fijo(c.servidor, 2) << ", " << propio << " " << fijo(c.propio, 2)
              << "; rest (waiting) " << fijo(espera, 2) << " of " << fijo(segundos, 2) << " s\n";
}

// A ratio against a baseline; without a goal it only shows how close to
// that baseline the client comes.
void razon(const std::string& nombre, double rps, double base, double meta = kMetaRazon) {
    const double r = base > 0 ? rps / base : 0;
    std::cout << "  " << nombre << " = " << fijo(r, 3);
    if (meta > 0)
        std::cout << "   goal >= " << fijo(meta, 1) << (r >= meta ? "   met" : "   MISSED");
    std::cout << "\n";
}

std::optional<int> numero(const char* s) {
    try {
        std::size_t fin = 0;
        const int v = std::stoi(s, &fin);
        if (fin != std::string(s).size() || v < 0) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int corre(int articulos, int filasMemoria) {
    const int articulosMemoria = (filasMemoria + 2) / 3;
    bool bien = true;
    std::cout << "Catalog replication benchmark: " << articulos
              << " articles with a key and a price each\n\n";

    std::cout << "Replicated run (A -> relay -> B)\n";
    const Corrida c = replica(articulos, true);
    const LineaBase& base = *c.base;

    const double ta = totalSegundos(c.a);
    const double tb = totalSegundos(c.b);
    std::cout << "\n"
              << std::string(44, ' ') << col("rows", 9) << col("seconds", 10) << col("rows/s", 11)
              << "\n";
    fila("(a) A's sessions: send                      ", c.filas, ta,
         std::to_string(c.a.size()) + " session(s)");
    fila("(b) B's sessions: receive + save            ", c.filas, tb,
         std::to_string(c.b.size()) + " session(s)");
    fila("(c) whole path A -> relay -> B (a + b)      ", c.filas, ta + tb, "");
    fila("(d) bare baseline, commit per row           ", base.filas, base.segundos,
         std::to_string(base.tramos) + " piece(s), each after a session of B");
    const LineaBase& grupos = *c.grupos;
    const settings::LimitesEnvio l;
    fila("(e) bare, save point per row, group commit  ", grupos.filas, grupos.segundos,
         "groups of " + std::to_string(l.filasPorGrupo) + " rows or " +
             std::to_string(l.msPorGrupo) + " ms, as B's defaults");
    std::cout << "\n";
    desglose("(a)", ta, totalCpu(c.a), "relay");
    desglose("(b)", tb, totalCpu(c.b), "relay");
    desglose("(d)", base.segundos, base.cpu, "writer");
    desglose("(e)", grupos.segundos, grupos.cpu, "writer");
    const double rpsBase = base.segundos > 0 ? static_cast<double>(base.filas) / base.segundos : 0;
    const double rpsGrupos =
        grupos.segundos > 0 ? static_cast<double>(grupos.filas) / grupos.segundos : 0;
    const double rpsB = tb > 0 ? static_cast<double>(c.filas) / tb : 0;
    std::cout << "\n";
    razon("(c)/(d)", tb + ta > 0 ? static_cast<double>(c.filas) / (ta + tb) : 0, rpsBase);
    razon("(b)/(d)", rpsB, rpsBase, kMetaGrupos);
    razon("(b)/(e), how close B comes to the grouped limit", rpsB, rpsGrupos, 0);
    razon("(e)/(d)", rpsGrupos, rpsBase, 0);
    std::cout << "  rows at B: " << c.enB.articulos << " articles, " << c.enB.claves << " keys, "
              << c.enB.precios << " prices of " << c.filas << " rows"
              << (c.completa ? " (complete)" : "  INCOMPLETE: the figures above do not count")
              << "\n";
    std::cout << "  client peak RSS: A " << fijo(mb(picoKb(c.a)), 1) << " MB, B "
              << fijo(mb(picoKb(c.b)), 1) << " MB\n";
    bien = bien && c.completa;

    if (articulosMemoria > 0) {
        std::cout << "\nMemory run: " << articulosMemoria << " articles, "
                  << 3 * static_cast<int64_t>(articulosMemoria) << " rows\n";
        const Corrida m = replica(articulosMemoria, false);
        std::cout << "\n  client resident memory per session (sampled every "
                  << kPeriodoMuestreo.count() << " ms; peak = VmHWM):\n";
        bool plano = true;
        for (const auto* lado : {&m.a, &m.b}) {
            for (std::size_t i = 0; i < lado->size(); ++i) {
                const SesionMedida& s = (*lado)[i];
                const auto [primera, segunda] = mitades(s);
                std::cout << "  " << s.sucursal << " session " << i + 1 << ": "
                          << fijo(s.segundos, 1) << " s, peak " << fijo(mb(s.picoKb), 1)
                          << " MB, highest RSS first half " << fijo(mb(primera), 1)
                          << " MB, second half " << fijo(mb(segunda), 1) << " MB\n";
                perfil(s);
                // Growth past a tenth over the first half's high mark is
                // memory that rises with the rows; sessions shorter than two
                // seconds are mostly start-up and tell nothing.
                if (s.muestras.size() >= 20 && primera > 0 &&
                    static_cast<double>(segunda) > 1.1 * static_cast<double>(primera))
                    plano = false;
            }
        }
        const double pico = mb(std::max(picoKb(m.a), picoKb(m.b)));
        const double pico20 = mb(std::max(picoKb(c.a), picoKb(c.b)));
        std::cout << "\n  peak RSS of the client for " << m.filas << " rows: " << fijo(pico, 1)
                  << " MB   goal <= " << fijo(kMetaMemoriaMb, 0)
                  << (pico <= kMetaMemoriaMb ? " MB   met" : " MB   MISSED") << "\n";
        std::cout << "  peak for " << c.filas << " rows: " << fijo(pico20, 1) << " MB; within "
                  << "sessions the second half " << (plano ? "stays" : "does NOT stay")
                  << " within 10% of the first half's high mark\n";
        std::cout << "  rows at B: " << m.enB.total() << " of " << m.filas
                  << (m.completa ? " (complete)" : "  INCOMPLETE") << "\n";
        bien = bien && m.completa;
    }
    return bien ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int articulos = 20000;
    int filasMemoria = 100000;
    if (argc > 3 || (argc > 1 && std::string(argv[1]) == "--help")) {
        std::cerr << "usage: replica_bench [ARTICULOS [FILAS_MEMORIA]]\n"
                     "  ARTICULOS      articles with a key and a price each (default 20000)\n"
                     "  FILAS_MEMORIA  catalog rows of the memory run (default 100000; 0 skips "
                     "it)\n";
        return 2;
    }
    if (argc > 1) {
        const auto n = numero(argv[1]);
        if (!n || *n < 1) {
            std::cerr << "ARTICULOS must be a whole number of at least 1\n";
            return 2;
        }
        articulos = *n;
    }
    if (argc > 2) {
        const auto n = numero(argv[2]);
        if (!n) {
            std::cerr << "FILAS_MEMORIA must be a whole number (0 skips the memory run)\n";
            return 2;
        }
        filasMemoria = *n;
    }
    try {
        return corre(articulos, filasMemoria);
    } catch (const std::exception& e) {
        std::cerr << "replica_bench: " << e.what() << "\n";
        return 1;
    }
}
