/*
 * Reads memory and processor use of other processes from /proc, and of finished children from
 * getrusage. The sampler runs its own thread, which shares the sample list under a mutex and the
 * peak and stop flag as atomics, until it is stopped or the process can no longer be read.
 */
#include "memoria.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlat::bench {

namespace {

// VmRSS and VmHWM in kB; false when the process is gone or a zombie (whose
// status has no memory lines).
bool lee(pid_t pid, int64_t& rss, int64_t& hwm) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    if (!f) return false;
    // Marks both values as not found. The number parser skips leading blanks and stops before the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    rss = hwm = -1;
    std::string linea;
    while (std::getline(f, linea)) {
        if (linea.starts_with("VmRSS:"))
            rss = std::stoll(linea.substr(6));
        else if (linea.starts_with("VmHWM:"))
            hwm = std::stoll(linea.substr(6));
    }
    return rss >= 0 && hwm >= 0;
}

}  // namespace

// The thread starts during construction, so hilo_ must remain the last member declared: the loop
// uses the others at once.
MuestreoMemoria::MuestreoMemoria(pid_t pid, std::chrono::milliseconds periodo)
    : hilo_([this, pid, periodo] { ciclo(pid, periodo); }) {}

MuestreoMemoria::~MuestreoMemoria() {
    detiene();
}

void MuestreoMemoria::detiene() {
    fin_ = true;
    // May wait up to one period, since the sleep is not interrupted. A repeated call finds nothing
    // to join.
    if (hilo_.joinable()) hilo_.join();
}

std::vector<Muestra> MuestreoMemoria::muestras() const {
    std::lock_guard lock(m_);
    return muestras_;
}

void MuestreoMemoria::ciclo(pid_t pid, std::chrono::milliseconds periodo) {
    const auto inicio = std::chrono::steady_clock::now();
    while (!fin_) {
        int64_t rss = 0;
        int64_t hwm = 0;
        if (!lee(pid, rss, hwm)) break;
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - inicio;
        {
            std::lock_guard lock(m_);
            muestras_.push_back({t.count(), rss});
        }
        // Only this thread writes the peak, so a separate compare and store is enough.
        if (hwm > pico_) pico_ = hwm;
        std::this_thread::sleep_for(periodo);
    }
}

double cpuHijosSegundos() {
    rusage ru{};
    if (::getrusage(RUSAGE_CHILDREN, &ru) != 0) return 0;
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

double cpuProcesoSegundos(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string linea;
    if (!f || !std::getline(f, linea)) return -1;
    // The command name may hold blanks; the fields counted here follow it.
    const auto fin = linea.rfind(')');
    if (fin == std::string::npos) return -1;
    std::istringstream in(linea.substr(fin + 2));
    std::string campo;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && in >> campo; ++i) {
    }
    long long utime = 0;
    long long stime = 0;
    if (!(in >> utime >> stime)) return -1;
    // The counters are clock ticks: 250 ticks at 100 per second are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t pidServidorFirebird() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string nombre = e.path().filename().string();
        // Only all-digit entries of /proc are processes.
        if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "comm");
        std::string comm;
        if (f && std::getline(f, comm) && comm == "firebird")
            return static_cast<pid_t>(std::atoi(nombre.c_str()));
    }
    return 0;
}

}  // namespace vorlat::bench
