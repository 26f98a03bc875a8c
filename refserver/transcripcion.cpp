/*
 * Keeps two kinds of log, one per session and one for the server, each held in memory and, when a
 * path was given, appended to a file. The session methods all end in escribe, which adds the
 * direction mark; server lines enter through Log. Each object writes file and memory under one
 * mutex, so both receive the lines in the same order. Time stamps go to the file alone.
 */
#include "refserver/transcripcion.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/text/codepage.h"

namespace vorlat::refserver {
namespace {

std::string hora() {
    const auto now = std::chrono::system_clock::now();
    const auto t = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part within the current second: 5042 ms leave 42, printed as
    // ".042".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count()));
    return buf;
}

// Control bytes shown as \xNN so a line stays one line.
std::string legible(const std::string& s) {
    std::string out;
    // The unsigned type matters: with a signed char the bytes of "ñ" or "é" would be negative,
    // pass the test below 0x20 and be escaped.
    for (unsigned char c : text::sanitizeUtf8(s)) {
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Expects `comando` already passed through legible; only the parameters are converted here. "CMD"
// with "a" and "b" gives "CMD [a | b]", and without parameters just "CMD".
std::string une(const std::string& comando, const std::vector<std::string>& lineas) {
    std::string s = comando;
    if (!lineas.empty()) {
        s += " [";
        for (std::size_t i = 0; i < lineas.size(); ++i) s += (i ? " | " : "") + legible(lineas[i]);
        s += "]";
    }
    return s;
}

}  // namespace

Transcripcion::Transcripcion(const std::filesystem::path& archivo) : archivo_(archivo) {
    std::error_code ec;
    // A failure to create the folder lands in `ec` and is not thrown; the session then goes on
    // with the lines in memory.
    if (archivo.has_parent_path()) std::filesystem::create_directories(archivo.parent_path(), ec);
    out_.open(archivo, std::ios::app | std::ios::binary);
}

void Transcripcion::escribe(const std::string& dir, const std::string& texto) {
    std::lock_guard lock(m_);
    std::string l = dir + " " + texto;
    // Without an open file this only marks the stream as failed, and the line still reaches
    // lineas_. The flush after each line hands it over at once instead of leaving it in the
    // stream's buffer.
    if (out_) out_ << hora() << " " << l << "\n" << std::flush;
    lineas_.push_back(std::move(l));
}

void Transcripcion::entra(const std::string& c, const std::vector<std::string>& l) {
    escribe("C>", une(legible(c), l));
}
void Transcripcion::sale(const std::string& c, const std::vector<std::string>& l) {
    escribe("S>", une(legible(c), l));
}
void Transcripcion::nota(const std::string& t) {
    escribe("--", legible(t));
}
void Transcripcion::conjunto(bool entrada, const session::RecordSet& rs, bool zz) {
    escribe(entrada ? "C>" : "S>", "  (conjunto) " + resumen(rs, zz));
}

std::vector<std::string> Transcripcion::lineas() const {
    std::lock_guard lock(m_);
    return lineas_;
}

std::string resumen(const session::RecordSet& rs, bool zz) {
    // A set without rows gives this fixed text, whatever its columns and `zz` are.
    if (rs.filas.empty()) return "vacío <FF>";
    std::string s = std::to_string(rs.filas.size()) +
                    (rs.filas.size() == 1 ? " fila, " : " filas, ") +
                    std::to_string(rs.columnas.size()) + " columnas [";
    // At most eight names are listed: with 12 columns the first 8 appear, followed by " ...".
    for (std::size_t i = 0; i < rs.columnas.size() && i < 8; ++i) {
        s += (i ? " " : "") + rs.columnas[i].nombre;
    }
    if (rs.columnas.size() > 8) s += " ...";
    s += "] ";
    s += zz ? "ZZ" : "FF";
    return s;
}

BitacoraServidor::BitacoraServidor(const std::filesystem::path& archivo) {
    if (!archivo.empty()) out_.open(archivo, std::ios::app | std::ios::binary);
}

// The file gets the escaped text, memory the line as received. On reaching 10000 lines the oldest
// 5000 go in one step, so the costly shift of the vector happens once per 5000 lines and not on
// every call.
void BitacoraServidor::Log(const std::string& linea) {
    std::lock_guard lock(m_);
    if (out_) out_ << hora() << " " << legible(linea) << "\n" << std::flush;
    // Only the latest lines stay in memory: the relay runs for months.
    if (lineas_.size() >= kMaxLineas)
        lineas_.erase(lineas_.begin(), lineas_.begin() + kMaxLineas / 2);
    lineas_.push_back(linea);
}

std::vector<std::string> BitacoraServidor::lineas() const {
    std::lock_guard lock(m_);
    return lineas_;
}

}  // namespace vorlat::refserver
