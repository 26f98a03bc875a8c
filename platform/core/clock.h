#pragma once

#include <chrono>

#include "platform/core/datetime.h"

namespace vorlat {

// Every time-dependent rule (time-outs, keep-alives, progress intervals,
// daily log files, purges) reads time from a Clock, so tests can drive it.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time for intervals and time-outs.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Local wall-clock date and time for stamps and file names.
    virtual Timestamp localNow() const = 0;
};

// The process's real clock.
const Clock& systemClock();

}  // namespace vorlat
