#include "platform/core/datetime.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vorlat {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

constexpr int64_t kEpochShift = 25569;  // 1899-12-30 .. 1970-01-01

}  // namespace

Date Date::fromYmd(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) throw std::invalid_argument("invalid date");
    const int64_t days = daysFromCivil(year, month, day) + kEpochShift;
    Date result{static_cast<int32_t>(days)};
    int y, m, d;
    result.toYmd(y, m, d);
    if (y != year || m != month || d != day) throw std::invalid_argument("invalid date");
    return result;
}

void Date::toYmd(int& year, int& month, int& day) const {
    civilFromDays(int64_t(days) - kEpochShift, year, month, day);
}

std::string Date::toIso() const {
    int y, m, d;
    toYmd(y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

Time Time::fromHms(int hour, int minute, int second, int fractions) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        fractions < 0 || fractions >= int(kPerSecond))
        throw std::invalid_argument("invalid time");
    return Time{
        static_cast<uint32_t>((hour * 3600 + minute * 60 + second) * kPerSecond + fractions)};
}

std::string Time::toIso() const {
    const uint32_t seconds = fractions / kPerSecond;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60, fractions % kPerSecond);
    return buf;
}

Timestamp Timestamp::fromDayNumber(double dayNumber) {
    if (!std::isfinite(dayNumber) || std::fabs(dayNumber) > 3.0e6)
        throw std::out_of_range("day number out of range");
    // Split into whole days and ticks on the tick grid, so 45291.5 is exact
    // and a value a hair below midnight rolls to the next day.
    const long double ticks = std::llround(static_cast<long double>(dayNumber) * Time::kPerDay);
    int64_t total = static_cast<int64_t>(ticks);
    int64_t days = total / Time::kPerDay;
    int64_t rest = total % Time::kPerDay;
    if (rest < 0) {
        // Negative day numbers carry a positive time fraction, as the wire's
        // floating-point convention does for dates before the epoch.
        rest = -rest;
    }
    return Timestamp{Date{static_cast<int32_t>(days)}, Time{static_cast<uint32_t>(rest)}};
}

std::optional<Timestamp> Timestamp::fromDecimalDayNumber(uint64_t digits, int decimals,
                                                         bool negative) {
    static constexpr auto kPot10 = [] {
        std::array<uint64_t, 19> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
        return p;
    }();
    // 16 digits keep digits * 864 within 64 bits; the range is fromDayNumber's.
    if (decimals < 0 || decimals > 18 || digits >= kPot10[16]) return std::nullopt;
    if (digits / kPot10[decimals] >= 3000000) return std::nullopt;
    // Exact ticks q + r/d: a day has 864 * 10^6 ticks.
    const uint64_t n = digits * 864;
    uint64_t q = 0, r = 0, d = 1;
    if (decimals <= 6) {
        q = n * kPot10[6 - decimals];
    } else {
        d = kPot10[decimals - 6];
        q = n / d;
        r = n % d;
    }
    // The floating-point path is off from the exact ticks by less than
    // (q + 1) * 2^-52 (half an ulp of the double, then the rounding of the
    // long-double product), so it rounds as the exact value does unless the
    // fraction is that close to one half; twice that margin is kept.
    const double distancia = std::fabs(2.0 * static_cast<double>(r) - static_cast<double>(d));
    if (distancia <= static_cast<double>(d) * (static_cast<double>(q) + 1) * 0x1p-50) {
        return std::nullopt;
    }
    const uint64_t ticks = q + (2 * r > d ? 1 : 0);  // half away from zero, as llround
    const int64_t total = negative ? -static_cast<int64_t>(ticks) : static_cast<int64_t>(ticks);
    const int64_t days = total / Time::kPerDay;
    int64_t rest = total % Time::kPerDay;
    if (rest < 0) rest = -rest;  // as fromDayNumber: the time fraction stays positive
    return Timestamp{Date{static_cast<int32_t>(days)}, Time{static_cast<uint32_t>(rest)}};
}

double Timestamp::toDayNumber() const {
    const double fraction = static_cast<double>(time.fractions) / Time::kPerDay;
    return date.days >= 0 ? date.days + fraction : date.days - fraction;
}

std::string Timestamp::toIso() const {
    return date.toIso() + " " + time.toIso();
}

}  // namespace vorlat
