// Log lines, the pane's status, errors reported to the server and the
// diagnostic record of failed queries ("esql.sql").

#include <cstdio>
#include <fstream>

#include "engine/texpsql.h"
#include "platform/os/paths.h"
#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"
#include "session/recordset.h"
#include "shell/helpers/helpers.h"

namespace vorlat::engine {

namespace {

std::string fechaDebug(const Timestamp& t) {
    static const char* meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y = 0, m = 1, d = 1;
    t.date.toYmd(y, m, d);
    const uint32_t f = t.time.fractions;
    const uint32_t s = f / Time::kPerSecond;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02u:%02u:%02u.%03u", d, meses[(m - 1) % 12], y,
                  s / 3600, s / 60 % 60, s % 60, f % Time::kPerSecond / 10);
    return buf;
}

std::string moneda(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", x);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string valorDebug(const Value& v, unsigned tipo) {
    if (const auto* ts = std::get_if<Timestamp>(&v)) return fechaDebug(*ts);
    if (const auto* d = std::get_if<Date>(&v)) return fechaDebug(Timestamp{*d, Time{}});
    if (const auto* h = std::get_if<Time>(&v)) return fechaDebug(Timestamp{Date{}, *h});
    const unsigned t = tipo & ~1u;
    if (t == fb::sql_type::kDouble || t == fb::sql_type::kInt64) {
        if (const auto* dec = std::get_if<Decimal>(&v)) return moneda(dec->toDouble());
        if (const auto* i = std::get_if<int64_t>(&v)) return moneda(static_cast<double>(*i));
        if (const auto* dd = std::get_if<double>(&v)) return moneda(*dd);
    }
    std::string s = session::textoValor(v);
    if (const auto* b = std::get_if<bool>(&v)) s = *b ? "True" : "False";
    std::size_t chars = 0, i = 0;
    for (; i < s.size() && chars < 200; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++chars;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return s.substr(0, i);
}

std::string ahora() {
    const Timestamp t = systemClock().localNow();
    int y = 0, m = 0, d = 0;
    t.date.toYmd(y, m, d);
    const uint32_t s = t.time.fractions / Time::kPerSecond;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02u:%02u:%02u", d, m, y, s / 3600, s / 60 % 60,
                  s % 60);
    return buf;
}

}  // namespace

void TexpSQL::Log(const std::string& S) {
    if (fThisLog) fThisLog->Log(S);
}

void TexpSQL::CteMsg(const std::string& S, uint32_t Color) {
    if (fThisLog) fThisLog->Mensaje(S, Color);
}

void TexpSQL::ErrorLog(const std::string& S) {
    Log(S);
    if (eTsp) eTsp->enviaError(S);
}

void TexpSQL::DebugQuery(const fb::Statement& Q, const std::string& eMsg) {
    try {
        std::string t = ahora() + "\r\n";
        if (!eMsg.empty()) t += eMsg + "\r\n\r\n";
        const int tag = Q.transaction().tag;
        t += "Query: " + Q.name() + " - " +
             (tag == kTagLectura         ? std::string("Tran VIEW")
              : tag == kTagActualizacion ? std::string("Tran UPDATE")
                                         : "Tran: " + std::to_string(tag)) +
             "\r\n";
        t += Q.sql() + "\r\n";
        for (std::size_t i = 0; i < Q.paramCount(); ++i) {
            const std::string n = std::to_string(i) + ": " + Q.paramName(i);
            try {
                const Value& v = Q.param(i);
                if (isNull(v)) {
                    t += "+ " + n + " = NULL\r\n";
                } else {
                    unsigned tipo = 0;
                    if (Q.prepared()) tipo = Q.paramInfo(i).sqlType;
                    t += "+ " + n + " = [" + valorDebug(v, tipo) + "]\r\n";
                }
            } catch (const std::exception&) {
                t += "- " + n + " = [Parametro]\r\n";
            }
        }
        const std::string record = text::base64Encode(text::zlibCompress(text::utf8ToCp1252(t)), 0);
        const auto carpeta = carpeta_.empty() ? os::programDir() : carpeta_;
        std::ofstream out(carpeta / "esql.sql", std::ios::binary | std::ios::app);
        out << record << "\r\n";
    } catch (const std::exception&) {
        // A diagnostic that cannot be written must not hide the query's own error.
    }
}

}  // namespace vorlat::engine
