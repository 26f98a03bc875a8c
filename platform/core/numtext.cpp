/*
 * Converts doubles to text and back with to_chars and from_chars, which ignore the locale; a
 * number that does not fit its buffer comes out as "0".
 */
#include "platform/core/numtext.h"

#include <charconv>
#include <cmath>

namespace vorlat {

std::string textoGeneral(double v, int precision) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string textoFijoCorto(double v) {
    // Leaves room for the smallest doubles too, whose fixed form has over 300 zeros after the
    // point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string textoFijo(double v, int decimales) {
    // Fixed notation of 1e308 needs 309 digits before the point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimales);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

bool leeDouble(std::string_view texto, double& out) {
    // from_chars refuses a leading plus, so it is dropped here.
    if (!texto.empty() && texto.front() == '+') texto.remove_prefix(1);
    if (texto.empty()) return false;
    double v = 0;
    const auto r = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    // from_chars also reads "inf" and "nan", hence the finite test; out keeps its old value on
    // failure.
    if (r.ec != std::errc() || r.ptr != texto.data() + texto.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

}  // namespace vorlat
