#pragma once

#include <string>
#include <string_view>

namespace vorlat {

// Number texts that never depend on the process locale. Creating the Qt
// application switches the C library to the user's locale, and under es_ES
// snprintf("%g")/strtod would write and read a decimal comma; these always
// use '.' and no thousands separator, so a window run and a headless run
// produce the same bytes.

// As printf's "%.<precision>g" in the C locale (15 significant digits:
// the day-number and float text of the wire).
std::string textoGeneral(double v, int precision = 15);
// The shortest fixed-notation text that reads back as the same double
// (1e-06 gives "0.000001").
std::string textoFijoCorto(double v);
// As printf's "%.<decimales>f" in the C locale.
std::string textoFijo(double v, int decimales);
// Strict reading of a whole text as a double ("45291.5", "-1e3"); a leading
// '+' is accepted, blanks, commas and trailing garbage are not. False when
// the text is not such a number or not finite.
bool leeDouble(std::string_view texto, double& out);

}  // namespace vorlat
