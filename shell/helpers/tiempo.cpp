/*
 * Reduces day fractions, clock intervals and timestamps to whole seconds or fixed-width log text;
 * both kinds of interval go through milliseconds, without their sign and whole days, so swapping
 * start and end gives the same result.
 */
#include "shell/helpers/tiempo.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorlat::helpers {

int segundosDe(double dias) {
    double frac = std::fabs(dias - std::trunc(dias));
    // Rounding to milliseconds before the division keeps a fraction stored just below a whole
    // second from losing that second: 0.25 days gives 21600000 ms and 21600 s.
    auto ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
    if (ms >= 86400000) ms = 0;  // rounding up to a whole day
    const int64_t secs = ms / 1000;
    return static_cast<int>(secs / 3600 * 3600 + secs / 60 % 60 * 60 + secs % 60);
}

int segundosDe(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::llabs(ms) % 86400000 / 1000);
}

std::string MinSegMs(std::chrono::steady_clock::duration d) {
    const auto ms =
        std::llabs(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) % 86400000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

std::string DosDigitos(int n) {
    return (n >= 0 && n <= 9 ? "0" : "") + std::to_string(n);
}

std::string FechaHoraCorta(const Timestamp& t) {
    static const char* const meses[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                        "jul", "ago", "sep", "oct", "nov", "dic"};
    int y = 0, m = 1, d = 1;
    t.date.toYmd(y, m, d);
    const uint32_t s = t.time.fractions / Time::kPerSecond;
    char buf[40];
    // (m + 11) % 12 turns month 1 into index 0 and month 12 into 11, the bounds of the table.
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02u:%02u:%02u", d, meses[(m + 11) % 12], y,
                  s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace vorlat::helpers
