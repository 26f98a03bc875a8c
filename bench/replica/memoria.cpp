#include "memoria.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace vorlat::bench {

namespace {

// VmRSS and VmHWM in kB; false when the process is gone or a zombie (whose
// status has no memory lines).
bool lee(pid_t pid, int64_t& rss, int64_t& hwm) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    if (!f) return false;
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

MuestreoMemoria::MuestreoMemoria(pid_t pid, std::chrono::milliseconds periodo)
    : hilo_([this, pid, periodo] { ciclo(pid, periodo); }) {}

MuestreoMemoria::~MuestreoMemoria() {
    detiene();
}

void MuestreoMemoria::detiene() {
    fin_ = true;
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
        if (hwm > pico_) pico_ = hwm;
        std::this_thread::sleep_for(periodo);
    }
}

int64_t picoHijosKb() {
    rusage ru{};
    if (::getrusage(RUSAGE_CHILDREN, &ru) != 0) return 0;
    return ru.ru_maxrss;
}

}  // namespace vorlat::bench
