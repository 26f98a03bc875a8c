#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/datetime.h"
#include "platform/core/decimal.h"

namespace vorlat {

// Binary BLOB content, kept apart from text so it is never recoded.
struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
};

// One field value as it moves between the database, in-memory tables and the
// wire. Text is UTF-8; std::monostate is SQL NULL.
using Value = std::variant<std::monostate, bool, int64_t, double, Decimal, std::string, Bytes,
                           Date, Time, Timestamp>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

}  // namespace vorlat
