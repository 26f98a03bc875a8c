/*
 * Sends each logged text to a pane and, once a file has been named, to that day's log file. Log
 * holds the one lock while it clears an overfull pane, adds the split lines and has TArchivoLog
 * append the stamped entry; NombreLog has to run before escribe writes anything. A file error ends
 * up as a line in the pane, without reaching the caller. The last part serves the system journal,
 * rating lines by how they begin and telling whether a descriptor leads there.
 */
#include "shell/log/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>

#include "platform/os/paths.h"

namespace vorlat::log {
namespace {

// Lines of the log files end the way the texts logged separate their own
// lines, so a file reads the same throughout.
constexpr std::string_view kFinLinea = "\r\n";

std::string dosDigitos(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

std::string textoError(const std::string& archivo, int error) {
    return archivo + ": " + std::strerror(error);
}

// Writes all of `datos` or reports the reason.
std::optional<std::string> agregaAlArchivo(const std::string& archivo, std::string_view datos) {
    const int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return textoError(archivo, errno);
    // Another program holding the file under an exclusive lock keeps it for
    // itself, as a file opened without sharing does on Windows.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return archivo + ": el archivo está bloqueado por otro programa";
        return textoError(archivo, error);
    }
    std::optional<std::string> resultado;
    // write may take fewer bytes than asked, so the loop drops what was written and goes on; a
    // signal only repeats the call. After an error, the part already written stays in the file.
    while (!datos.empty()) {
        const ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            resultado = textoError(archivo, errno);
            break;
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && !resultado) resultado = textoError(archivo, errno);
    return resultado;
}

}  // namespace

std::mutex& bloqueoLog() {
    static std::mutex bloqueo;
    return bloqueo;
}

std::string limpiaPrefijo(std::string_view prefijo) {
    std::string limpio;
    for (char c : prefijo) {
        if (std::string_view("?,<>\":*").find(c) == std::string_view::npos) limpio += c;
    }
    return limpio;
}

std::vector<std::string> separaLineas(std::string_view texto) {
    std::vector<std::string> lineas;
    // The loop below yields nothing for an empty text, hence this case. A CR LF at the very end
    // adds no extra line: a CR LF b CR LF gives a and b.
    if (texto.empty()) {
        lineas.emplace_back();
        return lineas;
    }
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fin = texto.find("\r\n", inicio);
        if (fin == std::string_view::npos) break;
        lineas.emplace_back(texto.substr(inicio, fin - inicio));
        inicio = fin + 2;
    }
    if (inicio < texto.size()) lineas.emplace_back(texto.substr(inicio));
    return lineas;
}

std::string horaLog(const Time& t) {
    const uint32_t segundos = t.fractions / Time::kPerSecond;
    return dosDigitos(static_cast<int>(segundos / 3600)) + ":" +
           dosDigitos(static_cast<int>(segundos / 60 % 60)) + ":" +
           dosDigitos(static_cast<int>(segundos % 60));
}

std::string nombreArchivoLog(std::string_view prefijo, const Date& fecha) {
    int anio = 0, mes = 0, dia = 0;
    fecha.toYmd(anio, mes, dia);
    char b[16];
    std::snprintf(b, sizeof b, "%04d", anio);
    std::string nombre(prefijo);
    if (!nombre.empty()) nombre += "-";
    return nombre + b + "_" + dosDigitos(mes) + "_" + dosDigitos(dia) + ".log";
}

TArchivoLog::TArchivoLog(const Clock& clock, std::filesystem::path carpetaPrograma)
    : clock_(clock), carpeta_(std::move(carpetaPrograma)) {}

std::string TArchivoLog::NombreLog(std::string_view prefijo) {
    // escribe passes fPrefijo itself, which works because the clean copy is complete before the
    // assignment, and cleaning it again changes nothing.
    fPrefijo = limpiaPrefijo(prefijo);
    const std::filesystem::path carpeta = (carpeta_.empty() ? os::programDir() : carpeta_) / "logs";
    std::error_code ec;
    std::filesystem::create_directories(carpeta, ec);  // a failure shows on the first write
    FFechaLocal = clock_.localNow().date;
    fArchLogName = (carpeta / nombreArchivoLog(fPrefijo, FFechaLocal)).string();
    fGuardarLog = true;
    return fArchLogName;
}

std::optional<std::string> TArchivoLog::escribe(std::string_view texto) {
    if (!fGuardarLog) return std::nullopt;
    const Timestamp ahora = clock_.localNow();
    // The first entry after midnight renames the file before it is written, so an entry stamped
    // 00:00:05 goes to the new day's file.
    if (ahora.date != FFechaLocal) NombreLog(fPrefijo);
    std::string entrada;
    if (!texto.empty()) {
        // Only the start of the entry is stamped: further lines within texto go to the file
        // without a time.
        entrada = horaLog(ahora.time);
        entrada += ": ";
        entrada += texto;
    }
    entrada += kFinLinea;
    return agregaAlArchivo(fArchLogName, entrada);
}

void Log(ILineasLog& panel, TArchivoLog* archivo, std::string_view texto) {
    std::lock_guard<std::mutex> bloqueo(bloqueoLog());
    // Tested before adding, so a pane with exactly 3000 lines is kept and one with 3001 is
    // emptied, leaving just the new text.
    if (panel.cuentaLineas() > kMaxLineas) panel.limpia();
    panel.agrega(separaLineas(texto));
    if (!archivo) return;
    std::optional<std::string> error;
    try {
        error = archivo->escribe(texto);
    } catch (const std::exception& e) {  // out of memory, a path that cannot be formed
        error = e.what();
    }
    // Added directly, since calling Log here would wait for the lock this thread already holds.
    if (error) panel.agrega({"Error I/O: " + *error});
}

void TLogMemoria::agrega(const std::vector<std::string>& lineas) {
    for (const std::string& l : lineas) {
        lineas_.push_back(l);
        if (eco_) *eco_ << l << '\n' << std::flush;
    }
}

}  // namespace vorlat::log

namespace vorlat::log {

int prioridadLinea(std::string_view linea) {
    const size_t inicio = linea.find_first_not_of(' ');
    if (inicio == std::string_view::npos) return kPrioridadInfo;
    linea.remove_prefix(inicio);
    // The blank or colon after Error is required: Errores gives 6, as does a line of spaces alone,
    // while Error: x gives 3.
    const bool error =
        linea.starts_with("<>") || linea.starts_with("Error ") || linea.starts_with("Error:");
    return error ? kPrioridadError : kPrioridadInfo;
}

bool conectadoAlDiario(int fd) {
    // Child processes inherit JOURNAL_STREAM even when their output is redirected, so the variable
    // alone proves nothing and the descriptor's device and inode must both match.
    const char* valor = std::getenv("JOURNAL_STREAM");
    if (!valor || !*valor) return false;
    unsigned long long dispositivo = 0, inodo = 0;
    if (std::sscanf(valor, "%llu:%llu", &dispositivo, &inodo) != 2) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dispositivo &&
           static_cast<unsigned long long>(st.st_ino) == inodo;
}

void TLogDiario::agrega(const std::vector<std::string>& lineas) {
    for (const std::string& l : lineas) {
        if (l.empty()) continue;
        salida_ << '<' << prioridadLinea(l) << '>' << l << '\n';
    }
    salida_ << std::flush;
}

}  // namespace vorlat::log
