#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace vorlat {

// Calendar values as the database holds them. Day numbers count from
// 30 December 1899 (day 0), the epoch the wire uses for date-times; times are
// in ten-thousandths of a second, Firebird's own resolution.
struct Date {
    int32_t days = 0;

    static Date fromYmd(int year, int month, int day);
    void toYmd(int& year, int& month, int& day) const;
    std::string toIso() const;  // "2023-12-31"
    auto operator<=>(const Date&) const = default;
};

struct Time {
    static constexpr uint32_t kPerSecond = 10000;
    static constexpr uint32_t kPerDay = 86400 * kPerSecond;
    uint32_t fractions = 0;  // since midnight, < kPerDay

    static Time fromHms(int hour, int minute, int second, int fractions = 0);
    std::string toIso() const;  // "12:00:00.0000"
    auto operator<=>(const Time&) const = default;
};

struct Timestamp {
    Date date;
    Time time;

    // Day number with the time of day as the fraction (45291.5 is noon of
    // 31 December 2023); rounded to the nearest ten-thousandth of a second.
    static Timestamp fromDayNumber(double dayNumber);
    // The same for a day number written as plain decimal text, given as its
    // digits (value = digits / 10^decimals, negated when negative), in
    // integer arithmetic. The result is always the one fromDayNumber gives
    // for the nearest double; nullopt when that cannot be told without the
    // floating-point path (a value within its rounding error of half a
    // tick, more than 16 digits, or out of range), so the caller takes it.
    static std::optional<Timestamp> fromDecimalDayNumber(uint64_t digits, int decimals,
                                                         bool negative);
    double toDayNumber() const;
    std::string toIso() const;  // "2023-12-31 12:00:00.0000"
    auto operator<=>(const Timestamp&) const = default;
};

}  // namespace vorlat
