#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/value.h"

namespace vorlat::memtable {

// Raised for misuse of a table (unknown field, wrong state) and for values
// that do not convert to a field's type.
class MemTableError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class FieldType {
    String,     // UTF-8 text; size is the declared length (metadata only)
    SmallInt,   // stored as int64_t, range-checked to 16 bits
    Integer,    // stored as int64_t, range-checked to 32 bits
    Int64,      // int64_t
    Float,      // double
    Decimal,    // vorlat::Decimal at the field's scale (or its own, see kEscalaLibre)
    Boolean,    // bool
    Date,       // vorlat::Date
    Time,       // vorlat::Time
    Timestamp,  // vorlat::Timestamp
    Memo,       // long UTF-8 text
    Blob,       // vorlat::Bytes, never recoded
};

const char* fieldTypeName(FieldType type);

// Scale of a Decimal field that keeps every value at the scale it came
// with: received numbers whose column scale the wire does not carry stay
// digit for digit what the sender wrote. A text that is no plain decimal of
// at most 18 digits (an exponent, a DOUBLE's huge value) is kept as the
// nearest double instead; both read as numbers.
inline constexpr int kEscalaLibre = -1;

struct FieldDef {
    std::string name;
    FieldType type = FieldType::String;
    int size = 0;   // declared length of String fields
    int scale = 0;  // decimals of Decimal fields, or kEscalaLibre
};

// Converts a value to what a field of this definition stores. Null stays
// null; so does an empty text given to a field that is not text. Throws
// MemTableError naming the field when the value does not convert (text that
// is not a number, an integer out of range, ...). Nothing is truncated:
// a String field's size is not enforced.
//
// Text forms accepted: integers and decimals with '.' as separator; booleans
// "1"/"0"/"true"/"false" (any case); dates "yyyy-mm-dd", times
// "hh:mm:ss[.ffff]", timestamps "yyyy-mm-dd[ hh:mm:ss[.ffff]]", and for all
// three also a day number ("45291.5") as the wire carries them.
Value convertForField(const FieldDef& def, const Value& value);
// The same, moving the value when it already is what the field stores.
Value convertForField(const FieldDef& def, Value&& value);
// Whether convertForField would keep this value as it is: null, or already
// of the field's stored type (and within its range or scale). Inline: bulk
// loading asks it for every value.
inline bool fitsField(const FieldDef& def, const Value& value) {
    switch (def.type) {
        case FieldType::String:
        case FieldType::Memo:
            return std::holds_alternative<std::string>(value) || isNull(value);
        case FieldType::Blob:
            return std::holds_alternative<Bytes>(value) || isNull(value);
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Int64: {
            const auto* v = std::get_if<int64_t>(&value);
            if (!v) return isNull(value);
            if (def.type == FieldType::SmallInt) return *v >= INT16_MIN && *v <= INT16_MAX;
            if (def.type == FieldType::Integer) return *v >= INT32_MIN && *v <= INT32_MAX;
            return true;
        }
        case FieldType::Float:
            return std::holds_alternative<double>(value) || isNull(value);
        case FieldType::Decimal: {
            if (const auto* v = std::get_if<Decimal>(&value))
                return def.scale == kEscalaLibre || v->scale() == def.scale;
            if (def.scale == kEscalaLibre && std::holds_alternative<double>(value)) return true;
            return isNull(value);
        }
        case FieldType::Boolean:
            return std::holds_alternative<bool>(value) || isNull(value);
        case FieldType::Date:
            return std::holds_alternative<Date>(value) || isNull(value);
        case FieldType::Time:
            return std::holds_alternative<Time>(value) || isNull(value);
        case FieldType::Timestamp:
            return std::holds_alternative<Timestamp>(value) || isNull(value);
    }
    return false;
}

// Reading a stored value as another type. Null reads as "" / 0 / false /
// day 0. Throws MemTableError when the conversion is not possible.
std::string valueAsString(const Value& value);  // booleans as "True"/"False"
int64_t valueAsInt64(const Value& value);       // doubles and decimals rounded
double valueAsDouble(const Value& value);       // date-times as day numbers
Decimal valueAsDecimal(const Value& value);
bool valueAsBoolean(const Value& value);
Date valueAsDate(const Value& value);
Time valueAsTime(const Value& value);
Timestamp valueAsTimestamp(const Value& value);

// Total order used by indexes and sorting: null before everything, numbers by
// value (integers, doubles and decimals compare with each other), text by
// bytes (code point order) or, with caseInsensitive, by code point after
// folding ASCII and Latin-1 letters ("ñ" equals "Ñ").
int compareValues(const Value& a, const Value& b, bool caseInsensitive = false);
// Whether text starts with prefix under the same rules.
bool textStartsWith(std::string_view text, std::string_view prefix, bool caseInsensitive);

}  // namespace vorlat::memtable
