#pragma once

// String utilities (UTF-8 in and out), the text of a Firebird column type
// and text similarity.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlat::helpers {

// Prefix followed by the SQL type of a Firebird column (" numeric(18,2)").
std::string NombreTipoFB(std::string_view prefijo, int tipo, int longitud, int segmento,
                         int subtipo, int escala);
// 1 - restricted Damerau-Levenshtein distance / length of the longer text.
double Similitud(std::string_view a, std::string_view b, bool ignoraMayusculas);

std::string QuitaEspacios(std::string_view s);
bool EsVacio(std::string_view s);
std::string QuitaTexto(std::string_view s, std::string_view quitar);
std::string Repite(char c, int n);
std::string Capitaliza(std::string_view s);
// Splits at sep: a separator at the very start is skipped, every piece
// between separators is kept, a non-empty rest is added.
std::vector<std::string> Separa(std::string_view s, std::string_view sep);
// Upper-cases and splits at sep; empty pieces are kept, a non-empty rest added.
std::vector<std::string> SeparaMayus(std::string_view s, std::string_view sep);
// The integer at the start of the text: blanks and a sign first, "$" or
// "0x" for hexadecimal; stops at the first character that does not belong
// to the number (also before an overflow). 0 when there is none.
int32_t ValEntero(std::string_view s);
// zlib stream (level 9) of the Windows-1252 bytes of the text, one
// character per byte.
std::string comprimeTexto(std::string_view s);

}  // namespace vorlat::helpers
