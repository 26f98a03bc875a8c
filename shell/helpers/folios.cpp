/*
 * Splits a folio into its leading ASCII letters and the number behind them, then rebuilds it in
 * short form, as the next folio or at a fixed width. Each routine makes one pass from the left and
 * keeps no state; blanks and digits are handled by the text helpers.
 */
#include "shell/helpers/folios.h"

#include <algorithm>
#include <cstdint>

#include "shell/helpers/texto.h"

namespace vorlat::helpers {
namespace {

bool isUpperAscii(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isAsciiLetter(char c) {
    return isUpperAscii(c) || (c >= 'a' && c <= 'z');
}

std::string padLeft(std::string_view s, std::size_t width, char fill) {
    if (s.size() >= width) return std::string(s);
    return std::string(width - s.size(), fill) + std::string(s);
}

}  // namespace

std::string FolioNormal(std::string_view folio) {
    std::size_t i = 0;
    while (i < folio.size() && isAsciiLetter(folio[i])) ++i;
    std::size_t j = i;
    while (j < folio.size() && folio[j] == '0') ++j;
    // With nothing but zeros after the series the number vanishes: "A000" gives "A".
    return QuitaEspacios(std::string(folio.substr(0, i)) + std::string(folio.substr(j)));
}

std::string FolioSiguiente(std::string_view folio, int ancho) {
    std::size_t i = 0;
    while (i < folio.size() && isUpperAscii(folio[i])) ++i;
    std::size_t j = i;
    while (j < folio.size() && folio[j] == '0') ++j;
    const std::string serie(folio.substr(0, i));
    // The sum is made in 64 bits, so 2147483647 moves on to 2147483648 without overflow.
    const std::string numero = std::to_string(static_cast<int64_t>(ValEntero(folio.substr(j))) + 1);
    const auto width = static_cast<std::size_t>(std::max(ancho, 0));
    // ancho counts the series too: "A9999" with 5 leaves four digits, and the longer "10000" is
    // kept whole as "A10000".
    return serie + padLeft(numero, width > serie.size() ? width - serie.size() : 0, '0');
}

std::string FolioRelleno(std::string_view folio, int ancho) {
    std::size_t i = 0;
    while (i < folio.size() && isUpperAscii(folio[i])) ++i;
    const auto width = static_cast<std::size_t>(std::max(ancho, 0));
    if (folio.size() >= width) return std::string(folio);
    return std::string(folio.substr(0, i)) + std::string(width - folio.size(), '0') +
           std::string(folio.substr(i));
}

}  // namespace vorlat::helpers
