/*
 * Implements the clock interface over the system's monotonic and wall clocks, with one stateless
 * instance shared by the process.
 */
#include "platform/core/clock.h"

#include <ctime>

namespace vorlat {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    Timestamp localNow() const override {
        // One reading feeds both the seconds and the fraction, so the two cannot come from
        // different instants.
        const auto wall = std::chrono::system_clock::now();
        const std::time_t t = std::chrono::system_clock::to_time_t(wall);
        std::tm tm{};
        localtime_r(&t, &tm);
        const auto sub = std::chrono::duration_cast<std::chrono::microseconds>(
                             wall.time_since_epoch()).count() % 1000000;
        // The fraction is in ten-thousandths of a second: 123456 microseconds become 1234, cut and
        // not rounded.
        return Timestamp{Date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                         Time::fromHms(tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(sub / 100))};
    }
};

}  // namespace

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace vorlat
