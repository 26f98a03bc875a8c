/*
 * Converts values between the types a table field can store and gives them an order for sorting.
 * convertForField returns a value that already fits; otherwise it picks a valueAs reader by the
 * field's type, and the reader tries the kinds the value may hold and throws through
 * conversionError when none converts. The text parsers below the readers report failure by
 * returning false, so a reader can try another form before giving up. compareValues ranks two
 * values by kind first and compares contents only within one kind. No state is kept between calls.
 */
#include "platform/memtable/field.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/core/numtext.h"

namespace vorlat::memtable {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Quotes at most 60 characters of a text value, so a long memo does not flood the message; other
// kinds are only called "this value".
[[noreturn]] void conversionError(std::string_view what, const Value& value) {
    std::string shown;
    if (const auto* s = std::get_if<std::string>(&value)) {
        // Built piecewise: GCC 12 warns falsely on "'" + std::string&&.
        shown.append(1, '\'').append(*s, 0, 60).append(1, '\'');
    } else {
        shown = "this value";
    }
    throw MemTableError(shown + " is not a valid " + std::string(what));
}

bool parseInt64(std::string_view text, int64_t& out) {
    text = trimmed(text);
    // from_chars takes a leading '-' but no '+', so the plus is dropped first: "+42" gives 42.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first foreign character and still succeeds, so the end is checked
    // too: "12abc" would otherwise read as 12. A number too large for int64_t fails through ec.
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseDouble(std::string_view text, double& out) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars also understands "inf" and "nan"; the isfinite test refuses them, so callers only
    // get finite numbers.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// Reads exactly count digits from pos; a sign or a space fails, which a general number parser
// would not guarantee. In "2024-03-05", pos 5 and count 2 give 0, then 0 * 10 + 3 = 3. On failure
// out may hold a partial number.
bool parseDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-mm-dd"
bool parseIsoDate(std::string_view text, Date& out) {
    int y, m, d;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parseDigits(text, 0, 4, y) ||
        !parseDigits(text, 5, 2, m) || !parseDigits(text, 8, 2, d)) {
        return false;
    }
    // The checks above only prove the shape of the text; an exception from fromYmd is turned into
    // false like any other bad text.
    try {
        out = Date::fromYmd(y, m, d);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// "hh:mm:ss" with an optional fraction of 1 to 4 digits
bool parseIsoTime(std::string_view text, Time& out) {
    int h, m, s, fraction = 0;
    if (text.size() < 8 || text[2] != ':' || text[5] != ':' || !parseDigits(text, 0, 2, h) ||
        !parseDigits(text, 3, 2, m) || !parseDigits(text, 6, 2, s)) {
        return false;
    }
    if (text.size() > 8) {
        // Nine characters are the "hh:mm:ss" and the dot, the rest are fraction digits:
        // "12:30:05.25" has 11, so 2 digits. A dot with nothing after it leaves 0 and is refused.
        const std::size_t digits = text.size() - 9;
        if (text[8] != '.' || digits < 1 || digits > 4 || !parseDigits(text, 9, digits, fraction)) {
            return false;
        }
        // Scales the fraction to ten-thousandths of a second: ".25" reads as 25 and becomes 2500,
        // ".5" becomes 5000.
        for (std::size_t i = digits; i < 4; ++i) fraction *= 10;
    }
    try {
        out = Time::fromHms(h, m, s, fraction);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Accepts two forms, told apart by a '-' at the fifth character: an ISO date with an optional
// time, or a day number such as "45291.5". On failure out may already hold the date, so callers
// must use it only after true.
bool parseTimestampText(std::string_view text, Timestamp& out) {
    text = trimmed(text);
    if (text.size() >= 10 && text[4] == '-') {
        if (!parseIsoDate(text.substr(0, 10), out.date)) return false;
        out.time = Time{};
        if (text.size() == 10) return true;
        const char sep = text[10];
        return (sep == ' ' || sep == 'T') && parseIsoTime(text.substr(11), out.time);
    }
    double dayNumber;
    if (!parseDouble(text, dayNumber)) return false;
    try {
        out = Timestamp::fromDayNumber(dayNumber);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string shortestDouble(double v) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The original value is passed along
// only for the error message.
int64_t roundToInt64(double v, const Value& original) {
    const double r = std::round(v);
    // Casting a double outside the int64_t range is undefined behaviour, so the limits lie a
    // little inside it, which ends near 9.223e18.
    if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) conversionError("integer", original);
    return static_cast<int64_t>(r);
}

// Capitals whose small letter lies 0x20 higher: ASCII A to Z and the Latin-1 block from 0xC0 to
// 0xDE. 0xD7 in the middle of that block is the multiplication sign and has no small form.
bool isLetterToFold(char32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7);
}

// Next code point of UTF-8 text; malformed bytes come back one at a time as
// themselves, which keeps the order total.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80 || b0 < 0xC2 || b0 > 0xDF || i + 1 >= s.size()) {
        ++i;
        return b0 < 0x80 ? b0 : b0 + 0x110000;  // above any real code point for a lone byte
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) != 0x80) {
        ++i;
        return b0 + 0x110000;
    }
    i += 2;
    // Joins the low 5 bits of the lead byte and the low 6 bits of the second one: "Ñ" is C3 91, so
    // (3 << 6) | 0x11 = 0xD1.
    return (char32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
}

// Case-insensitive comparison. Two-byte sequences (Latin-1 letters among
// them) are decoded and folded; longer sequences compare by their bytes,
// which keeps code point order.
int compareFolded(std::string_view a, std::string_view b, bool prefixOnly = false) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // Bytes from 0xE0 up start longer sequences and are compared raw. When both sides agree,
        // the continuation bytes that follow reach nextCodePoint as lone bytes, each raised by the
        // same amount, so their order is kept.
        if (ca >= 0xE0 || cb >= 0xE0) {
            if (ca != cb) return ca < cb ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        char32_t x = nextCodePoint(a, i);
        char32_t y = nextCodePoint(b, j);
        if (isLetterToFold(x)) x += 0x20;
        if (isLetterToFold(y)) y += 0x20;
        if (x != y) return x < y ? -1 : 1;
    }
    // The common part is equal here, so the prefix matches when b is used up: text "Año" with
    // prefix "añ" gives 0, while a text shorter than the prefix gives -1.
    if (prefixOnly) return j == b.size() ? 0 : -1;
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

// Categories for ordering values of different kinds (which a well-typed
// table never mixes, but key values given by callers may).
int category(const Value& v) {
    // The case numbers are the positions of the alternatives inside Value, so reordering or adding
    // alternatives there requires changing this switch as well. A Date and a Timestamp share a
    // category and can be compared with each other.
    switch (v.index()) {
        case 0:
            return 0;  // null
        case 1:        // bool
        case 2:        // int64
        case 3:        // double
        case 4:
            return 1;  // Decimal
        case 5:
            return 2;  // text
        case 6:
            return 3;  // bytes
        case 7:        // Date
        case 9:
            return 4;  // Timestamp
        case 8:
            return 5;  // Time
        default:
            return 6;
    }
}

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Integers, booleans and decimals are compared as decimals, without passing through floating
// point. As soon as one side is a double, both are compared as doubles.
int compareNumbers(const Value& a, const Value& b) {
    const bool aDec = std::holds_alternative<Decimal>(a);
    const bool bDec = std::holds_alternative<Decimal>(b);
    const bool aFloat = std::holds_alternative<double>(a);
    const bool bFloat = std::holds_alternative<double>(b);
    if (!aFloat && !bFloat) {
        // Exact: integers, booleans and decimals as decimals.
        const Decimal x = aDec ? std::get<Decimal>(a) : Decimal::fromInt(valueAsInt64(a));
        const Decimal y = bDec ? std::get<Decimal>(b) : Decimal::fromInt(valueAsInt64(b));
        const auto c = x <=> y;
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return threeWay(valueAsDouble(a), valueAsDouble(b));
}

}  // namespace

const char* fieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::String:
            return "string";
        case FieldType::SmallInt:
            return "smallint";
        case FieldType::Integer:
            return "integer";
        case FieldType::Int64:
            return "int64";
        case FieldType::Float:
            return "float";
        case FieldType::Decimal:
            return "decimal";
        case FieldType::Boolean:
            return "boolean";
        case FieldType::Date:
            return "date";
        case FieldType::Time:
            return "time";
        case FieldType::Timestamp:
            return "timestamp";
        case FieldType::Memo:
            return "memo";
        case FieldType::Blob:
            return "blob";
    }
    return "unknown";
}

// Tries the alternatives in turn. The last line uses std::get, which throws if the value is not a
// Timestamp, so a new kind of value needs a branch before it.
std::string valueAsString(const Value& value) {
    if (isNull(value)) return {};
    if (const auto* v = std::get_if<std::string>(&value)) return *v;
    if (const auto* v = std::get_if<int64_t>(&value)) return std::to_string(*v);
    if (const auto* v = std::get_if<bool>(&value)) return *v ? "True" : "False";
    if (const auto* v = std::get_if<double>(&value)) return shortestDouble(*v);
    if (const auto* v = std::get_if<Decimal>(&value)) return v->toString();
    if (const auto* v = std::get_if<Bytes>(&value)) return v->data;
    if (const auto* v = std::get_if<Date>(&value)) return v->toIso();
    if (const auto* v = std::get_if<Time>(&value)) return v->toIso();
    return std::get<Timestamp>(value).toIso();
}

// Text is read as an integer first and as a double only if that fails, so "9007199254740993" keeps
// its last digit, while "2.6" goes through the double and rounds to 3. Time, Timestamp and Bytes
// values have no integer reading and end in the error.
int64_t valueAsInt64(const Value& value) {
    if (isNull(value)) return 0;
    if (const auto* v = std::get_if<int64_t>(&value)) return *v;
    if (const auto* v = std::get_if<bool>(&value)) return *v ? 1 : 0;
    if (const auto* v = std::get_if<double>(&value)) return roundToInt64(*v, value);
    if (const auto* v = std::get_if<Decimal>(&value)) {
        try {
            return v->rescaled(0).unscaled();
        } catch (const std::exception&) {
            conversionError("integer", value);
        }
    }
    if (const auto* v = std::get_if<std::string>(&value)) {
        int64_t result;
        if (parseInt64(*v, result)) return result;
        double d;
        if (parseDouble(*v, d)) return roundToInt64(d, value);
    }
    if (const auto* v = std::get_if<Date>(&value)) return v->days;
    conversionError("integer", value);
}

double valueAsDouble(const Value& value) {
    if (isNull(value)) return 0;
    if (const auto* v = std::get_if<double>(&value)) return *v;
    if (const auto* v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<bool>(&value)) return *v ? 1 : 0;
    if (const auto* v = std::get_if<Decimal>(&value)) return v->toDouble();
    if (const auto* v = std::get_if<Date>(&value)) return v->days;
    // A time reads as the part of the day that has passed, so 06:00 gives 0.25, in line with the
    // day numbers used for timestamps.
    if (const auto* v = std::get_if<Time>(&value)) return double(v->fractions) / Time::kPerDay;
    if (const auto* v = std::get_if<Timestamp>(&value)) return v->toDayNumber();
    if (const auto* v = std::get_if<std::string>(&value)) {
        double d;
        if (parseDouble(*v, d)) return d;
    }
    conversionError("number", value);
}

Decimal valueAsDecimal(const Value& value) {
    if (isNull(value)) return Decimal{};
    if (const auto* v = std::get_if<Decimal>(&value)) return *v;
    if (const auto* v = std::get_if<int64_t>(&value)) return Decimal::fromInt(*v);
    if (const auto* v = std::get_if<bool>(&value)) return Decimal::fromInt(*v ? 1 : 0);
    try {
        if (const auto* v = std::get_if<double>(&value)) {
            if (std::isfinite(*v)) {
                // 15 significant digits, as the value was meant; tiny and
                // huge values in plain digits (1e-06 is 0.000001).
                std::string texto = textoGeneral(*v);
                if (texto.find('e') != std::string::npos) texto = textoFijoCorto(*v);
                return Decimal::parse(texto);
            }
        }
        if (const auto* v = std::get_if<std::string>(&value)) return Decimal::parse(trimmed(*v));
    } catch (const std::exception&) {
    }
    // Reached after a failed parse, for a double that is infinite or not a number, and for kinds
    // without a decimal reading such as dates and bytes. The empty handler above exists so that
    // these share one message.
    conversionError("decimal number", value);
}

// Any integer other than 0 is true, but text is held to the listed words: the integer 2 reads as
// true, the text "2" throws. Doubles and decimals are refused.
bool valueAsBoolean(const Value& value) {
    if (isNull(value)) return false;
    if (const auto* v = std::get_if<bool>(&value)) return *v;
    if (const auto* v = std::get_if<int64_t>(&value)) return *v != 0;
    if (const auto* v = std::get_if<std::string>(&value)) {
        const std::string_view t = trimmed(*v);
        if (t == "1" || compareFolded(t, "true") == 0 || compareFolded(t, "t") == 0) return true;
        if (t == "0" || compareFolded(t, "false") == 0 || compareFolded(t, "f") == 0) return false;
    }
    conversionError("boolean", value);
}

// A date gets the default time and a time gets the default day. Numbers are read as day numbers,
// so a value too far out for fromDayNumber ends in the same error as unreadable text. Booleans and
// bytes are refused.
Timestamp valueAsTimestamp(const Value& value) {
    if (isNull(value)) return Timestamp{};
    if (const auto* v = std::get_if<Timestamp>(&value)) return *v;
    if (const auto* v = std::get_if<Date>(&value)) return Timestamp{*v, Time{}};
    if (const auto* v = std::get_if<Time>(&value)) return Timestamp{Date{}, *v};
    if (const auto* v = std::get_if<std::string>(&value)) {
        Timestamp ts;
        if (parseTimestampText(*v, ts)) return ts;
        conversionError("date-time", value);
    }
    if (std::holds_alternative<double>(value) || std::holds_alternative<int64_t>(value) ||
        std::holds_alternative<Decimal>(value)) {
        try {
            return Timestamp::fromDayNumber(valueAsDouble(value));
        } catch (const std::out_of_range&) {
        }
    }
    conversionError("date-time", value);
}

// Whatever is not a date or an ISO date text goes through valueAsTimestamp and loses its time:
// "2024-03-05 10:00:00" gives 2024-03-05. Null also takes that path and yields the default day.
Date valueAsDate(const Value& value) {
    if (const auto* v = std::get_if<Date>(&value)) return *v;
    if (const auto* v = std::get_if<std::string>(&value)) {
        Date d;
        if (parseIsoDate(trimmed(*v), d)) return d;
    }
    return valueAsTimestamp(value).date;
}

Time valueAsTime(const Value& value) {
    if (const auto* v = std::get_if<Time>(&value)) return *v;
    if (const auto* v = std::get_if<std::string>(&value)) {
        Time t;
        // A bare "10:30:00" has to be tried here, because valueAsTimestamp would refuse it: it is
        // neither a date nor a number.
        if (parseIsoTime(trimmed(*v), t)) return t;
    }
    return valueAsTimestamp(value).time;
}

Value convertForField(const FieldDef& def, Value&& value) {
    if (fitsField(def, value)) return std::move(value);
    return convertForField(def, std::as_const(value));
}

Value convertForField(const FieldDef& def, const Value& value) {
    if (fitsField(def, value)) return value;
    const auto* text = std::get_if<std::string>(&value);
    const bool textual =
        def.type == FieldType::String || def.type == FieldType::Memo || def.type == FieldType::Blob;
    // Blank text means no value for a number, date or boolean field. Text, memo and blob fields
    // are left out of this, so an empty string stays an empty string there.
    if (text && !textual && trimmed(*text).empty()) return Value{};
    // Errors from the readers do not know the field, so both handlers put its name and type in
    // front, as in "Field AGE (smallint): 40000 is out of range".
    try {
        switch (def.type) {
            case FieldType::String:
            case FieldType::Memo:
                return valueAsString(value);
            case FieldType::Blob:
                if (const auto* b = std::get_if<Bytes>(&value)) return *b;
                return Bytes{valueAsString(value)};
            case FieldType::SmallInt:
            case FieldType::Integer:
            case FieldType::Int64: {
                const int64_t v = valueAsInt64(value);
                const int64_t limit = def.type == FieldType::SmallInt  ? INT16_MAX
                                      : def.type == FieldType::Integer ? INT32_MAX
                                                                       : INT64_MAX;
                // The lower bound is one further from zero than the upper one: a smallint allows
                // -32768 to 32767. Written as -limit - 1 it does not overflow for int64 either.
                if (v > limit || v < -limit - 1) {
                    throw MemTableError(std::to_string(v) + " is out of range");
                }
                return v;
            }
            case FieldType::Float:
                return valueAsDouble(value);
            case FieldType::Decimal:
                if (def.scale == kEscalaLibre) {
                    if (text) {
                        try {
                            return Decimal::parse(trimmed(*text));
                        } catch (const std::exception&) {
                            // Text that is no plain decimal, such as "1e30", is kept as a double.
                            // fitsField accepts a double for such a field, so converting it again
                            // changes nothing.
                            double d = 0;
                            if (parseDouble(*text, d)) return d;
                            conversionError("number", value);
                        }
                    }
                    return valueAsDecimal(value);
                }
                return valueAsDecimal(value).rescaled(def.scale);
            case FieldType::Boolean:
                return valueAsBoolean(value);
            case FieldType::Date:
                return valueAsDate(value);
            case FieldType::Time:
                return valueAsTime(value);
            case FieldType::Timestamp:
                return valueAsTimestamp(value);
        }
    } catch (const MemTableError& e) {
        throw MemTableError("Field " + def.name + " (" + fieldTypeName(def.type) +
                            "): " + e.what());
    } catch (const std::exception& e) {
        throw MemTableError("Field " + def.name + " (" + fieldTypeName(def.type) +
                            "): " + e.what());
    }
    return value;
}

// The result is always -1, 0 or 1, so callers may negate it for descending order. Values of
// different categories are ordered by category alone; null has the lowest one and comes first.
int compareValues(const Value& a, const Value& b, bool caseInsensitive) {
    const int ca = category(a);
    const int cb = category(b);
    if (ca != cb) return ca < cb ? -1 : 1;
    switch (ca) {
        case 0:
            return 0;
        case 1:
            return compareNumbers(a, b);
        case 2: {
            const auto& x = std::get<std::string>(a);
            const auto& y = std::get<std::string>(b);
            if (caseInsensitive) return compareFolded(x, y);
            const int c = x.compare(y);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case 3:
            return threeWay(std::get<Bytes>(a).data, std::get<Bytes>(b).data);
        case 4:
            // A Date is widened to a Timestamp with the default time, so it equals a Timestamp of
            // that day at that time and precedes later ones.
            return threeWay(valueAsTimestamp(a), valueAsTimestamp(b));
        case 5:
            return threeWay(std::get<Time>(a), std::get<Time>(b));
        default:
            return 0;
    }
}

bool textStartsWith(std::string_view text, std::string_view prefix, bool caseInsensitive) {
    // substr shortens its length to what is there, so a text shorter than the prefix simply
    // compares unequal.
    if (!caseInsensitive) return text.substr(0, prefix.size()) == prefix;
    return compareFolded(text, prefix, true) == 0;
}

}  // namespace vorlat::memtable
