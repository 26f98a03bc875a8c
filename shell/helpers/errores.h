#pragma once

// Readable Spanish texts of socket and Firebird errors for the log and the
// status line.

#include <string>
#include <string_view>

namespace vorlat::helpers {

// Readable Spanish text of a Windows socket error number; "" for 0.
std::string TextoErrorSocket(int codigo);
// Readable form of a Firebird error message (missing column value, an
// exception raised by Microsip's own triggers and procedures).
std::string TextoErrorFirebird(std::string_view mensaje);

}  // namespace vorlat::helpers
