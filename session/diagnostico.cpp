/*
 * Formats times and parameter values for the diagnostic record, choosing by the type held in the
 * Value first and by the declared SQL type only for what is not a date or time.
 */
#include "session/diagnostico.h"

#include <cstdint>
#include <cstdio>
#include <variant>

#include "platform/core/numtext.h"
#include "session/recordset.h"

namespace vorlat::session {
namespace {

std::string fechaDiagnostico(const Timestamp& t) {
    static const char* meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y = 0, m = 1, d = 1;
    t.date.toYmd(y, m, d);
    const uint32_t f = t.time.fractions;
    const uint32_t s = f / Time::kPerSecond;
    char buf[48];
    // Dividing the remainder by 10 suits a unit of 1/10000 second: 1234 prints as .123, cut rather
    // than rounded.
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02u:%02u:%02u.%03u", d, meses[(m - 1) % 12], y,
                  s / 3600, s / 60 % 60, s % 60, f % Time::kPerSecond / 10);
    return buf;
}

}  // namespace

std::string selloDiagnostico(const Timestamp& t) {
    int y = 0, m = 0, d = 0;
    t.date.toYmd(y, m, d);
    const uint32_t s = t.time.fractions / Time::kPerSecond;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02u:%02u:%02u", d, m, y, s / 3600, s / 60 % 60,
                  s % 60);
    return buf;
}

std::string valorDiagnostico(const Value& v, unsigned sqlType) {
    if (const auto* ts = std::get_if<Timestamp>(&v)) return fechaDiagnostico(*ts);
    // A lone date is shown at midnight, and a lone time with the default Date, so both share the
    // full date-time layout.
    if (const auto* d = std::get_if<Date>(&v)) return fechaDiagnostico(Timestamp{*d, Time{}});
    if (const auto* h = std::get_if<Time>(&v)) return fechaDiagnostico(Timestamp{Date{}, *h});
    // The lowest bit of a Firebird type code only flags that nulls are allowed, so it is cleared
    // before comparing.
    const unsigned t = sqlType & ~1u;
    if (t == sql::kDouble || t == sql::kInt64) {
        // Currency text: four decimals at most, trailing zeros dropped.
        double x = 0;
        if (const auto* dec = std::get_if<Decimal>(&v))
            x = dec->toDouble();
        else if (const auto* i = std::get_if<int64_t>(&v))
            x = static_cast<double>(*i);
        else if (const auto* dd = std::get_if<double>(&v))
            x = *dd;
        // The trimming relies on the decimal point to stop it before the integer's own zeros:
        // 100.0000 becomes 100 and 12.5000 becomes 12.5.
        std::string s = textoFijo(x, 4);
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s;
    }
    std::string s = textoValor(v);
    if (const auto* b = std::get_if<bool>(&v)) s = *b ? "True" : "False";
    // First 200 characters (not bytes) of the text.
    std::size_t chars = 0, i = 0;
    // Only bytes that start a character are counted; the loop after this one takes the rest of the
    // 200th, so no UTF-8 sequence is split.
    for (; i < s.size() && chars < 200; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++chars;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return s.substr(0, i);
}

}  // namespace vorlat::session
