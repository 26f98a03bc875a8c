#pragma once

// Resident memory of a child process over its life, sampled from
// /proc/<pid>/status on a thread of its own, and the processor time of the
// client processes and of the database server, to tell working from waiting.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlat::bench {

struct Muestra {
    double segundos = 0;  // since sampling began
    int64_t rssKb = 0;    // VmRSS
};

class MuestreoMemoria {
  public:
    // Starts sampling `pid` every `periodo` until the process is gone or
    // detiene() is called.
    MuestreoMemoria(pid_t pid, std::chrono::milliseconds periodo);
    ~MuestreoMemoria();
    MuestreoMemoria(const MuestreoMemoria&) = delete;
    MuestreoMemoria& operator=(const MuestreoMemoria&) = delete;

    void detiene();
    std::vector<Muestra> muestras() const;
    // The highest VmHWM (peak resident size) read; 0 when none was.
    int64_t picoKb() const { return pico_; }

  private:
    void ciclo(pid_t pid, std::chrono::milliseconds periodo);

    mutable std::mutex m_;
    std::vector<Muestra> muestras_;
    std::atomic<int64_t> pico_{0};
    std::atomic<bool> fin_{false};
    std::thread hilo_;
};

// User + system seconds of the children reaped so far (getrusage
// RUSAGE_CHILDREN).
double cpuHijosSegundos();

// User + system seconds that process `pid` has used (/proc/<pid>/stat); -1
// when it cannot be read.
double cpuProcesoSegundos(pid_t pid);

// The Firebird server process ("firebird" in /proc/<pid>/comm), or 0.
pid_t pidServidorFirebird();

}  // namespace vorlat::bench
