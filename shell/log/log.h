#pragma once

// The log of the client: every line goes to a pane and, with a time stamp,
// to a daily file in the folder "logs" of the program's folder. No Qt here:
// the window's pane (shell/gui) and the headless runner both build on it.
//
//   TArchivoLog   the daily file of one pane: NombreLog(prefijo) names it
//                 ("<prefijo>-YYYY_MM_DD.log", or "YYYY_MM_DD.log" without a
//                 prefix) and turns file logging on; escribe(texto) appends
//                 "HH:MM:SS: " + texto (an empty text: a bare line end),
//                 moving to a new file when the date changes. Time comes
//                 from the vorlat::Clock given to the constructor.
//   ILineasLog    the line list of a pane (a text widget, a vector, ...).
//   Log(...)      the whole log operation under the one process-wide lock:
//                 clears a pane holding more than 3,000 lines, adds the text
//                 split at CR LF, writes the file, and on a file error adds
//                 "Error I/O: <message>" to the pane only.
//   TLogMemoria   a pane without a display: lines in memory, optionally
//                 echoed to a stream (headless runs, tests).
//   TLogDiario    the same for a stream the system journal reads: each line
//                 unchanged after the "<N>" priority prefix journald and
//                 syslog understand (error lines "<3>", the rest "<6>").
//
// Log() may be called from any thread; a pane bound to a window must only
// be touched on the window's thread, so workers marshal to it first.

#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/datetime.h"

namespace vorlat::log {

// A pane never holds more than this many lines: the next Log clears it.
inline constexpr std::size_t kMaxLineas = 3000;

// The one lock every pane and log file write goes through.
std::mutex& bloqueoLog();

// The prefix without the characters a file name cannot hold: ? , < > " : *
std::string limpiaPrefijo(std::string_view prefijo);
// The pieces of a text split at each CR LF: a trailing piece without CR LF
// is kept, an empty piece between two CR LF is an empty line, and an empty
// text gives one empty line.
std::vector<std::string> separaLineas(std::string_view texto);
// "HH:MM:SS".
std::string horaLog(const Time& t);
// "<prefijo>-YYYY_MM_DD.log" or "YYYY_MM_DD.log" (prefijo already clean).
std::string nombreArchivoLog(std::string_view prefijo, const Date& fecha);

class TArchivoLog {
  public:
    // carpetaPrograma: the folder that holds "logs"; empty means the
    // program's folder (platform/os/paths.h) at the time of NombreLog.
    explicit TArchivoLog(const Clock& clock = systemClock(),
                         std::filesystem::path carpetaPrograma = {});

    // Cleans the prefix, creates the folder "logs" with missing parents,
    // names the file for today, turns file logging on and returns the full
    // path. A folder that cannot be created shows up as a write error later.
    std::string NombreLog(std::string_view prefijo);

    // Appends one stamped entry when file logging is on. Returns the error
    // text (without "Error I/O: ") when the file could not be written; a file
    // held under an exclusive lock by another program counts as such.
    std::optional<std::string> escribe(std::string_view texto);

    bool guardarLog() const { return fGuardarLog; }
    const std::string& nombre() const { return fArchLogName; }
    const std::string& prefijo() const { return fPrefijo; }
    Date fechaLocal() const { return FFechaLocal; }

  private:
    const Clock& clock_;
    std::filesystem::path carpeta_;
    std::string fPrefijo;
    std::string fArchLogName;
    Date FFechaLocal;
    bool fGuardarLog = false;
};

// The line list of a pane.
class ILineasLog {
  public:
    virtual ~ILineasLog() = default;
    virtual std::size_t cuentaLineas() const = 0;
    virtual void limpia() = 0;
    // Adds the lines, scrolls to the end and puts the caret there.
    virtual void agrega(const std::vector<std::string>& lineas) = 0;
};

// Logs one text to a pane and (when given and on) its file, under
// bloqueoLog(). File errors never stop the pane.
void Log(ILineasLog& panel, TArchivoLog* archivo, std::string_view texto);

class TLogMemoria final : public ILineasLog {
  public:
    // eco: every line added is also written there (with a line end).
    explicit TLogMemoria(std::ostream* eco = nullptr) : eco_(eco) {}
    std::size_t cuentaLineas() const override { return lineas_.size(); }
    void limpia() override { lineas_.clear(); }
    void agrega(const std::vector<std::string>& lineas) override;
    const std::vector<std::string>& lineas() const { return lineas_; }

  private:
    std::ostream* eco_;
    std::vector<std::string> lineas_;
};

// Journal priorities used for the log's lines.
inline constexpr int kPrioridadError = 3;
inline constexpr int kPrioridadInfo = 6;
// Lines that report a problem: those beginning with "<>" (red in a pane),
// also when indented as detail lines, and those beginning with the word
// "Error" (the connection errors, "Error I/O: ...").
int prioridadLinea(std::string_view linea);
// True when the descriptor is the stream systemd connected to the journal
// (its device and inode are those of JOURNAL_STREAM, "dev:inode").
bool conectadoAlDiario(int fd);

class TLogDiario final : public ILineasLog {
  public:
    explicit TLogDiario(std::ostream& salida) : salida_(salida) {}
    std::size_t cuentaLineas() const override { return 0; }
    void limpia() override {}
    // Empty lines separate steps on a pane; a journal entry stands alone.
    void agrega(const std::vector<std::string>& lineas) override;

  private:
    std::ostream& salida_;
};

}  // namespace vorlat::log
