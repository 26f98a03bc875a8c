#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlat {

// An exact scaled number: value = unscaled / 10^scale. Money and stock
// quantities travel as NUMERIC/DECIMAL and must never pass through double.
class Decimal {
public:
    Decimal() = default;
    Decimal(int64_t unscaled, int scale);

    // Parses "-123.4500", "12", ".5", "1e3" is rejected. Throws
    // std::invalid_argument on anything that is not a plain decimal number,
    // std::out_of_range when it does not fit 18 digits.
    static Decimal parse(std::string_view text);
    static Decimal fromInt(int64_t value) { return Decimal(value, 0); }

    int64_t unscaled() const { return unscaled_; }
    int scale() const { return scale_; }

    // Same value at another scale; rounds half away from zero when the scale
    // shrinks, throws std::out_of_range when it grows past 18 digits.
    Decimal rescaled(int scale) const;

    // Plain text with exactly scale() decimals and '.' as separator.
    std::string toString() const;
    // Nearest double, for display and for columns that are floating point.
    double toDouble() const;

    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    int64_t unscaled_ = 0;
    int scale_ = 0;
};

}  // namespace vorlat
