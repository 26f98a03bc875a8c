#pragma once

// Pieces of an "esql.sql" diagnostic record, shared by the transport's record
// and the engine's, which differ only in their header line and line breaks.

#include <string>

#include "platform/core/value.h"

namespace vorlat::session {

// "dd/mm/yyyy hh:nn:ss", the record's first line.
std::string selloDiagnostico(const Timestamp& t);

// A parameter's value as the record shows it: date-times as
// "dd-Mon-yyyy hh:nn:ss.zzz", DOUBLE and INT64 parameters as currency text
// (four decimals at most, trailing zeros dropped), booleans as True/False,
// anything else as its wire text cut to 200 characters.
std::string valorDiagnostico(const Value& v, unsigned sqlType);

}  // namespace vorlat::session
