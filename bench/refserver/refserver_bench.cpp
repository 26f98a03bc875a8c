// refserver_bench: the relay program with N registered branches and C
// sessions at once. Each client is the test double's branch side (no
// database): greeting, HELLO, ESTATUS, the receive cycle (every table the
// relay lists, with confirmations), its own rows when it has any, FIN.
// The first ten branches make five new articles per session, so every
// session receives about the same small set whatever N is; every branch
// receives and confirms.
//
// Usage: refserver_bench [MS_POR_FILA [N C]]
// MS_POR_FILA (default 0): time each client waits per received row, as a
// branch does while its database saves it; 0 runs every client flat out,
// so the sessions at once compete for the processors with nothing else
// to wait for. With N and C, only that run (two rounds of the branches).
// Each run starts the relay, runs every branch once (the first login of a
// branch since the start computes its slow hash; printed as "1a vez"),
// then the measured sessions. Prints per part: sessions/s, p50/p95 of the
// session and of the login as the client sees it (connect to the relay's
// ESTATUS), the relay's own time from the accept to the identification
// and the credential check within it (from its log), the relay's CPU
// seconds, refusals ("busy") and time-outs; per run the relay's peak
// resident memory; then the ratios against the run with 10 registered
// (the baseline) and the memory per session.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_branch.h"
#include "memoria.h"
#include "platform/net/listener.h"
#include "platform/net/socket.h"
#include "refserver/almacen.h"

namespace {

using namespace vorlat;
using refserver::prueba::FakeBranch;
using session::RecordSet;

constexpr int kProductores = 10;
constexpr int kFilasPorSesion = 5;

RecordSet articulos(int id, int desde, int hasta) {
    using refserver::prueba::col;
    RecordSet rs;
    rs.columnas = {col("VORLAT_ORDEN", session::tipo::kEntero, 4),
                   col("ID", session::tipo::kEntero, 4),
                   col("D_NOMBRE1"),
                   col("D_TIPO", session::tipo::kTexto, 1),
                   col("EXP_ORIGEN", session::tipo::kEntero, 4),
                   col("NOMBRE"),
                   col("PRECIO", session::tipo::kMoneda, 8)};
    for (int i = desde; i <= hasta; ++i) {
        rs.filas.push_back({std::to_string(i), std::to_string(id * 100000 + i), vorlat::Value{},
                            std::string("U"), vorlat::Value{},
                            "Articulo " + std::to_string(id) + "-" + std::to_string(i),
                            std::to_string(i) + ".5"});
    }
    return rs;
}

uint16_t puertoLibre() {
    net::Listener l;
    l.listen("127.0.0.1", 0);
    return l.port();
}

double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The relay's own account of each identification, from its log: from the
// accept to HELLO checked, and the credential check within it (wall and
// processor time).
struct LadoRelay {
    std::vector<double> identificada, credencial, cpuCredencial;
};

LadoRelay leeLadoRelay(const std::filesystem::path& log, std::uintmax_t desde) {
    LadoRelay r;
    std::ifstream in(log, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(desde));
    std::string linea;
    const std::string marca = "identificada en ";
    while (std::getline(in, linea)) {
        const auto p = linea.find(marca);
        if (p == std::string::npos) continue;
        double a = 0, b = 0, c = 0;
        if (std::sscanf(linea.c_str() + p, "identificada en %lf ms (credencial %lf ms, %lf ms", &a,
                        &b, &c) == 3) {
            r.identificada.push_back(a);
            r.credencial.push_back(b);
            r.cpuCredencial.push_back(c);
        }
    }
    return r;
}

std::uintmax_t tamano(const std::filesystem::path& f) {
    std::error_code ec;
    const auto t = std::filesystem::file_size(f, ec);
    return ec ? 0 : t;
}

struct Tramo {
    int sesiones = 0, rechazos = 0, agotados = 0, fallidas = 0;
    double segundos = 0, cpu = 0;
    std::vector<double> tSesion, tLogin;
    LadoRelay relay;
    std::string primerError;
    double porSegundo() const { return segundos > 0 ? sesiones / segundos : 0; }
};

struct Resultado {
    int n = 0, c = 0, maxSesiones = 0;
    // The first session of every branch since the relay started (its slow
    // hash is computed), then the measured ones (remembered credentials).
    Tramo frio, medido;
    int64_t picoKb = 0;
    double porSegundo() const { return medido.porSegundo(); }
};

class Relay {
  public:
    Relay(const std::filesystem::path& dir, int maxSesiones) : puerto_(puertoLibre()) {
        const auto ini = dir / "relay.ini";
        std::ofstream f(ini);
        f << "[server]\naddress = 127.0.0.1\nport = " << puerto_
          << "\nstore = " << (dir / "relay.db").string()
          << "\nlog = " << (dir / "relay.log").string()
          << "\ntranscripts =\nmax_sessions = " << maxSesiones
          << "\nmax_handshakes = 128\nmax_handshakes_per_address = 0\n";
        f.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(VORLAT_SERVIDOR_REF, VORLAT_SERVIDOR_REF, "relay", "--config", ini.c_str(),
                    static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            net::Socket s;
            s.setConnectTimeout(200);
            if (s.connect("127.0.0.1", puerto_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "El relevo no escucha en %u\n", puerto_);
        std::exit(1);
    }
    ~Relay() {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    pid_t pid() const { return pid_; }
    uint16_t puerto() const { return puerto_; }

  private:
    uint16_t puerto_;
    pid_t pid_ = -1;
};

// The branches of one N, kept across its runs (their marks and rows go on).
struct Cadena {
    std::filesystem::path dir;
    std::vector<std::unique_ptr<FakeBranch>> ramas;
    std::vector<int> siguiente;  // next article number per branch
};

Cadena preparaCadena(const std::filesystem::path& base, int n, int msPorFila) {
    Cadena c;
    c.dir = base / ("n" + std::to_string(n));
    std::filesystem::create_directories(c.dir);
    refserver::Almacen a((c.dir / "relay.db").string());
    for (int id = 1; id <= n; ++id) {
        refserver::Nodo nodo;
        nodo.id = id;
        nodo.nombre = "Sucursal " + std::to_string(id);
        const std::string pw = "clave-" + std::to_string(id) + "-bench";
        a.guardaNodo(nodo, pw);  // the iterations `branch add` uses
        c.ramas.push_back(std::make_unique<FakeBranch>(id, nodo.nombre, pw));
        if (msPorFila > 0) {
            c.ramas.back()->alAplicar = [msPorFila](auto&, auto&, int, const auto&, const auto&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(msPorFila));
            };
        }
        c.siguiente.push_back(1);
    }
    return c;
}

// `sesiones` sessions by `c` threads, each taking the next free branch.
Tramo tramo(Cadena& cadena, const Relay& relay, int c, int sesiones) {
    const int n = static_cast<int>(cadena.ramas.size());
    Tramo r;
    const auto log = cadena.dir / "relay.log";
    const auto desde = tamano(log);
    const double cpu0 = bench::cpuProcesoSegundos(relay.pid());
    std::mutex m;
    std::deque<int> libres;  // a branch runs one session at a time
    for (int i = 0; i < n; ++i) libres.push_back(i);
    std::atomic<int> restantes = sesiones;
    const auto inicio = std::chrono::steady_clock::now();
    std::vector<std::thread> hilos;
    for (int h = 0; h < c; ++h) {
        hilos.emplace_back([&] {
            while (restantes.fetch_sub(1) > 0) {
                int i = 0;
                {
                    std::lock_guard lock(m);
                    i = libres.front();
                    libres.pop_front();
                }
                FakeBranch& b = *cadena.ramas[i];
                if (b.id <= kProductores) {
                    int& sig = cadena.siguiente[i];
                    b.agrega(5, "ARTICULOS", articulos(b.id, sig, sig + kFilasPorSesion - 1));
                    sig += kFilasPorSesion;
                }
                const auto t0 = std::chrono::steady_clock::now();
                const auto res = b.sesion(relay.puerto());
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                b.recibidas.clear();
                b.comandos.clear();
                std::lock_guard lock(m);
                if (res.aceptada && res.error.empty() && res.msLogin >= 0) {
                    ++r.sesiones;
                    r.tSesion.push_back(ms);
                    r.tLogin.push_back(res.msLogin);
                } else if (res.mensaje.starts_with("Servidor ocupado")) {
                    ++r.rechazos;
                } else if (res.tiempoAgotado) {
                    ++r.agotados;
                } else if (!b.mensajes.empty() && b.mensajes[0].starts_with("Servidor ocupado")) {
                    ++r.rechazos;  // refused at HELLO
                } else {
                    ++r.fallidas;
                    if (r.primerError.empty())
                        r.primerError = !res.error.empty()     ? res.error
                                        : !res.mensaje.empty() ? res.mensaje
                                        : b.mensajes.empty()   ? "?"
                                                               : b.mensajes[0];
                }
                b.mensajes.clear();
                // A refused branch comes back at its turn, as a branch does
                // at its next interval.
                libres.push_back(i);
            }
        });
    }
    for (auto& h : hilos) h.join();
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    r.cpu = bench::cpuProcesoSegundos(relay.pid()) - cpu0;
    r.relay = leeLadoRelay(log, desde);
    return r;
}

Resultado corre(Cadena& cadena, int c, int maxSesiones, int sesiones) {
    Resultado r;
    r.n = static_cast<int>(cadena.ramas.size());
    r.c = c;
    r.maxSesiones = maxSesiones;
    Relay relay(cadena.dir, maxSesiones);
    bench::MuestreoMemoria memoria(relay.pid(), std::chrono::milliseconds(50));
    // Every branch once, as after a restart of the relay: each first login
    // computes the branch's slow hash.
    r.frio = tramo(cadena, relay, c, r.n);
    r.medido = tramo(cadena, relay, c, sesiones);
    memoria.detiene();
    r.picoKb = memoria.picoKb();
    return r;
}

double media(const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return v.empty() ? 0 : t / static_cast<double>(v.size());
}

void imprimeTramo(const char* nombre, const Tramo& t) {
    std::printf(
        "  %-7s %5d ses %6.1f ses/s  sesión p50 %6.1f p95 %6.1f ms  login p50 %6.1f p95 %6.1f ms"
        "  | relevo: identificada p50 %6.1f p95 %6.1f ms, credencial p95 %5.1f ms (procesador "
        "media %4.1f ms)  CPU %5.2f s (%4.1f ms/ses)  rechazos %d  agotadas %d  fallidas "
        "%d%s%s\n",
        nombre, t.sesiones, t.porSegundo(), percentil(t.tSesion, 0.5), percentil(t.tSesion, 0.95),
        percentil(t.tLogin, 0.5), percentil(t.tLogin, 0.95), percentil(t.relay.identificada, 0.5),
        percentil(t.relay.identificada, 0.95), percentil(t.relay.credencial, 0.95),
        media(t.relay.cpuCredencial), t.cpu,
        t.sesiones + t.rechazos > 0 ? 1000.0 * t.cpu / (t.sesiones + t.rechazos) : 0.0, t.rechazos,
        t.agotados, t.fallidas,
        t.primerError.empty() ? "" : "  primer error: ", t.primerError.c_str());
}

void imprime(const Resultado& r) {
    std::printf("N=%4d C=%3d max=%3d  pico de memoria del relevo %5.1f MB\n", r.n, r.c,
                r.maxSesiones, static_cast<double>(r.picoKb) / 1024.0);
    imprimeTramo("1a vez", r.frio);
    imprimeTramo("medido", r.medido);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int msPorFila = argc > 1 ? std::atoi(argv[1]) : 0;
    std::printf("Espera por fila recibida: %d ms\n", msPorFila);
    if (argc > 3) {
        const int n = std::atoi(argv[2]);
        const int c = std::atoi(argv[3]);
        const auto base = std::filesystem::temp_directory_path() /
                          ("refserver-bench-" + std::to_string(::getpid()));
        auto cadena = preparaCadena(base, n, msPorFila);
        imprime(corre(cadena, c, 128, std::max(2 * n, 200)));
        std::filesystem::remove_all(base);
        return 0;
    }
    const auto base =
        std::filesystem::temp_directory_path() / ("refserver-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::map<std::pair<int, int>, Resultado> res;
    for (int n : {10, 100, 500}) {
        auto cadena = preparaCadena(base, n, msPorFila);
        // One session at a time: the login without queueing for the cores.
        imprime(corre(cadena, 1, 128, 100));
        for (int c : {10, 50, 100}) {
            if (c > n) {
                std::printf(
                    "N=%4d C=%3d  no cabe: una sucursal tiene una sesión a la vez, así "
                    "que a lo sumo N a la vez\n",
                    n, c);
                continue;
            }
            // Two rounds of every branch, at least 200 sessions.
            const auto r = corre(cadena, c, 128, std::max(2 * n, 200));
            imprime(r);
            res[{n, c}] = r;
        }
        if (n == 500) {
            // Fewer slots than sessions at once: refused branches hear
            // "busy" and come back at their turn; nothing times out.
            imprime(corre(cadena, 100, 50, 1000));
        }
    }
    std::printf(
        "\nFrente a 10 registradas (C=10): ses/s con 100 = %.2f, con 500 = %.2f "
        "(meta: dentro del 20 %%)\n",
        res[{100, 10}].porSegundo() / res[{10, 10}].porSegundo(),
        res[{500, 10}].porSegundo() / res[{10, 10}].porSegundo());
    // The processor time per session does not depend on the other users
    // of a shared machine, as sessions/s does.
    const auto cpuSesion = [&](int n) {
        const auto& t = res[{n, 10}].medido;
        return t.sesiones > 0 ? t.cpu / t.sesiones : 0.0;
    };
    std::printf(
        "CPU del relevo por sesión frente a 10 registradas (C=10): con 100 = %.2f, con "
        "500 = %.2f\n",
        cpuSesion(100) / cpuSesion(10), cpuSesion(500) / cpuSesion(10));
    const auto& m = res[{500, 100}].medido;
    std::printf(
        "Login p95 con 500 registradas y 100 a la vez: %.1f ms en la sucursal, %.1f ms en "
        "el relevo (meta: 50 ms); agotadas %d; primera sesión de cada sucursal: %.1f ms "
        "/ %.1f ms\n",
        percentil(m.tLogin, 0.95), percentil(m.relay.identificada, 0.95), m.agotados,
        percentil(res[{500, 100}].frio.tLogin, 0.95),
        percentil(res[{500, 100}].frio.relay.identificada, 0.95));
    const auto& a = res[{500, 10}];
    const auto& b = res[{500, 100}];
    std::printf("Memoria del relevo por sesión simultánea (N=500, C 10 -> 100): %.0f KB\n",
                static_cast<double>(b.picoKb - a.picoKb) / 90.0);
    const auto& c50 = res[{500, 50}];
    std::printf("  (C 10 -> 50: %.0f KB; C 50 -> 100: %.0f KB)\n",
                static_cast<double>(c50.picoKb - a.picoKb) / 40.0,
                static_cast<double>(b.picoKb - c50.picoKb) / 50.0);
    std::filesystem::remove_all(base);
    return 0;
}
