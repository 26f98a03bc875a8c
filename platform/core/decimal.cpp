/*
 * Keeps exact decimals as a 64-bit integer plus a scale of 0 to 18. Parsing, rescaling and
 * comparing work in 128 bits, and checked() narrows what has to be stored, so an overflow throws
 * instead of wrapping. Conversion to double goes through the text form.
 */
#include "platform/core/decimal.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace vorlat {
namespace {

constexpr int kMaxScale = 18;

// Callers pass 0 to 18, so a 64-bit value times the result stays below 10^37 and fits in 128 bits.
__int128 pow10(int n) {
    __int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

int64_t checked(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min())
        throw std::out_of_range("decimal value out of range");
    return static_cast<int64_t>(v);
}

}  // namespace

Decimal::Decimal(int64_t unscaled, int scale) : unscaled_(unscaled), scale_(scale) {
    if (scale < 0 || scale > kMaxScale) throw std::out_of_range("decimal scale out of range");
}

Decimal Decimal::parse(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    __int128 value = 0;
    int scale = 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') throw std::invalid_argument("not a decimal number: " + std::string(text));
        digits = true;
        value = value * 10 + (c - '0');
        if (point) ++scale;
        // Tested at each digit, so value cannot overflow 128 bits. The extra 1 admits the
        // magnitude of INT64_MIN, which is valid only with a minus sign; checked() rejects the
        // positive one.
        if (scale > kMaxScale || value > __int128(std::numeric_limits<int64_t>::max()) + 1)
            throw std::out_of_range("decimal value out of range: " + std::string(text));
    }
    if (!digits) throw std::invalid_argument("not a decimal number: " + std::string(text));
    return Decimal(checked(negative ? -value : value), scale);
}

Decimal Decimal::rescaled(int scale) const {
    if (scale < 0 || scale > kMaxScale) throw std::out_of_range("decimal scale out of range");
    if (scale >= scale_) return Decimal(checked(__int128(unscaled_) * pow10(scale - scale_)), scale);
    const __int128 div = pow10(scale_ - scale);
    __int128 q = unscaled_ / div;
    const __int128 r = unscaled_ % div;
    // The remainder takes the sign of the value, so each direction has its own test: 1.25 at one
    // decimal gives q 12 and r 5 and becomes 1.3, while -1.25 becomes -1.3.
    if (r * 2 >= div) ++q;
    else if (r * 2 <= -div) --q;
    return Decimal(checked(q), scale);
}

std::string Decimal::toString() const {
    const bool negative = unscaled_ < 0;
    // Work on the unsigned magnitude so INT64_MIN is safe.
    unsigned __int128 mag = negative ? -static_cast<__int128>(unscaled_) : unscaled_;
    // Digits least significant first, padded so at least one precedes the point.
    std::string reversed;
    // Runs at least once, so zero yields a digit. Unscaled 5 with scale 2 is padded to 500 and
    // comes out as 0.05.
    do {
        reversed.push_back(char('0' + int(mag % 10)));
        mag /= 10;
    } while (mag);
    while (reversed.size() <= size_t(scale_)) reversed.push_back('0');
    std::string text;
    if (negative) text.push_back('-');
    for (size_t i = reversed.size(); i-- > 0;) {
        text.push_back(reversed[i]);
        if (i == size_t(scale_) && scale_ > 0) text.push_back('.');
    }
    return text;
}

double Decimal::toDouble() const {
    // from_chars reads '.' whatever the process locale says.
    const std::string text = toString();
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    // Going to the larger scale loses no digits: 1.5 against 1.50 compares 150 with 150, so they
    // are equal.
    const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
    const __int128 x = __int128(a.unscaled_) * pow10(scale - a.scale_);
    const __int128 y = __int128(b.unscaled_) * pow10(scale - b.scale_);
    return x <=> y;
}

}  // namespace vorlat
