#pragma once

// The event loop of a headless client: runs a TControlSesion's timers and the
// work other threads hand to it, all on the thread that calls ejecuta().
// Session workers and background tasks report through publica() (their end
// callbacks) and ejecutaYEspera() (log lines, which must be written before
// the worker goes on, as with the window's blocking queued calls).
//
//   TControlSesion control(systemClock(), vista, config, iniciador, tareas);
//   TBucleControl bucle(control);
//   iniciador.alTerminar = [&](std::string m) {
//       bucle.publica([&control, m] { control.FinSesion(m); });
//   };
//   bucle.publica([&] { control.PrimeraActivacion(false); });
//   bucle.ejecuta();  // until bucle.detiene()

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/control/control_sesion.h"

namespace vorlat::control {

class TBucleControl {
  public:
    // The loop waits for the control's timers on `clock` (the one the
    // control was given).
    TBucleControl(TControlSesion& control, const Clock& clock);
    ~TBucleControl();
    TBucleControl(const TBucleControl&) = delete;
    TBucleControl& operator=(const TBucleControl&) = delete;

    // Any thread: queue fn for the loop. Dropped once the loop has stopped.
    void publica(std::function<void()> fn);
    // Any thread: run fn on the loop and wait for it (at once when called
    // on the loop's own thread). Rethrows what fn threw. False when the
    // loop stopped before running it.
    bool ejecutaYEspera(std::function<void()> fn);
    // Any thread: ejecuta() returns after the work in hand; waiters of work
    // not run are released with false.
    void detiene();
    // Runs timers and queued work until detiene(). Rethrows an exception of
    // queued work (the loop is then stopped).
    void ejecuta();
    bool enBucle() const { return std::this_thread::get_id() == hilo_; }

  private:
    struct Tarea;
    TControlSesion& control_;
    const Clock& clock_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> cola_;
    bool detenido_ = false;
    std::atomic<std::thread::id> hilo_{};
};

}  // namespace vorlat::control
