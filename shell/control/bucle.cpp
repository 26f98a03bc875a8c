/*
 * Serialises a control's timers and the work of other threads onto one thread. Producers append
 * closures to a queue under a mutex and wake the loop, which takes one closure per turn, or
 * processes the due timers when the queue is empty. The stop flag, the queue and the completion
 * marks of awaited tasks share that mutex and one condition variable. Once set, the stop flag
 * stays set, so a stopped loop cannot be run again.
 */
#include "shell/control/bucle.h"

#include <exception>
#include <memory>

namespace vorlat::control {

// A task another thread waits for.
struct TBucleControl::Tarea {
    std::function<void()> fn;
    bool hecha = false;
    bool ejecutada = false;
    std::exception_ptr error;
};

TBucleControl::TBucleControl(TControlSesion& control, const Clock& clock)
    : control_(control), clock_(clock) {
    control_.setAlCambiar([this] {
        // A timer changed on the loop's thread; the wait below re-reads it.
        cv_.notify_all();
    });
}

TBucleControl::~TBucleControl() {
    // The callback captures this object, so it is removed before the members go away.
    control_.setAlCambiar(nullptr);
    detiene();
}

void TBucleControl::publica(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> l(m_);
        if (detenido_) return;
        cola_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

bool TBucleControl::ejecutaYEspera(std::function<void()> fn) {
    // Queueing from the loop's own thread would wait for work that only this thread can run.
    if (enBucle()) {
        fn();
        return true;
    }
    // Shared with the queued closure, since a stop can end this wait while the closure still
    // exists.
    auto tarea = std::make_shared<Tarea>();
    tarea->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> l(m_);
        if (detenido_) return false;
        cola_.push_back([this, tarea] {
            try {
                tarea->fn();
            } catch (...) {
                // Kept for the waiting thread, so a failing task does not end the loop.
                tarea->error = std::current_exception();
            }
            std::lock_guard<std::mutex> l(m_);
            tarea->ejecutada = true;
            tarea->hecha = true;
            cv_.notify_all();
        });
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return tarea->hecha || detenido_; });
    if (!tarea->ejecutada) return false;
    if (tarea->error) std::rethrow_exception(tarea->error);
    return true;
}

void TBucleControl::detiene() {
    {
        std::lock_guard<std::mutex> l(m_);
        detenido_ = true;
    }
    cv_.notify_all();
}

void TBucleControl::ejecuta() {
    hilo_ = std::this_thread::get_id();
    // Runs on a normal return and on an exception alike. detiene() locks m_ itself, so it is
    // called before the lock below.
    struct Salida {
        TBucleControl* b;
        ~Salida() {
            b->detiene();
            std::lock_guard<std::mutex> l(b->m_);
            b->cola_.clear();
            b->hilo_ = std::thread::id{};
        }
    } salida{this};
    for (;;) {
        std::function<void()> trabajo;
        {
            std::unique_lock<std::mutex> l(m_);
            for (;;) {
                if (detenido_) return;
                if (!cola_.empty()) break;
                const auto vence = control_.proximoVencimiento();
                if (vence && *vence <= clock_.now()) break;
                if (vence) {
                    // A timer due at 500 seen at 200 waits at most 300. Every wake-up goes back to
                    // the checks above, so early wake-ups do no harm.
                    cv_.wait_for(l, *vence - clock_.now());
                } else {
                    cv_.wait(l);
                }
            }
            if (!cola_.empty()) {
                trabajo = std::move(cola_.front());
                cola_.pop_front();
            }
        }
        if (trabajo) {
            // Called without m_ held, so the work can itself call publica() or detiene().
            trabajo();
        } else {
            control_.procesa();
        }
    }
}

}  // namespace vorlat::control
