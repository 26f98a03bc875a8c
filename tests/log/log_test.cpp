/*
 * Follows a message from Log to its two targets: a pane that receives it line by line, and a daily
 * file that receives it as one stamped entry. TArchivoLog writes nothing until NombreLog has set a
 * prefix, and it takes the date from the clock it is given, so the tests move time by hand. Other
 * tests cover the failures, which must end up in the pane without stopping later messages, two
 * threads writing at once, and the variant that prints lines with a priority for the systemd
 * journal.
 */
#include "shell/log/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlat::log {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RelojFijo final : public Clock {
  public:
    // Fixed at the clock's epoch; only the local time matters to these tests.
    std::chrono::steady_clock::time_point now() const override { return {}; }
    Timestamp localNow() const override { return ahora; }
    void pon(int a, int m, int d, int h, int mi, int s) {
        ahora = {Date::fromYmd(a, m, d), Time::fromHms(h, mi, s)};
    }
    // Single-digit month, day, hour, minute and second make missing zero padding show up in names
    // and stamps.
    Timestamp ahora{Date::fromYmd(2024, 3, 7), Time::fromHms(9, 5, 3)};
};

std::string lee(const fs::path& p) {
    // Binary mode returns the \r\n pairs untouched. A file that cannot be opened gives an empty
    // text, just like an empty file.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep parallel runs out of each other's folders.
        carpeta = fs::temp_directory_path() /
                  ("vorlat_log_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left this folder behind, and old log lines would be
        // appended to.
        fs::remove_all(carpeta);
        fs::create_directories(carpeta);
    }
    void TearDown() override { fs::remove_all(carpeta); }

    fs::path carpeta;
    RelojFijo reloj;
    TLogMemoria panel;
};

TEST(SeparaLineas, SplitsOnlyAtCrLf) {
    struct Caso {
        std::string texto;
        std::vector<std::string> lineas;
    };
    // An empty text is still one empty line, but a final \r\n does not add another. A lone \n or
    // \r is not a break and stays inside the line.
    const Caso casos[] = {
        {"", {""}},
        {"uno", {"uno"}},
        {"uno\r\ndos", {"uno", "dos"}},
        {"uno\r\n", {"uno"}},
        {"uno\r\n\r\ndos", {"uno", "", "dos"}},
        {"\r\nuno", {"", "uno"}},
        {"uno\ndos\rtres", {"uno\ndos\rtres"}},
    };
    for (const Caso& c : casos) EXPECT_EQ(separaLineas(c.texto), c.lineas) << c.texto;
}

TEST(NombreLog, PrefixLosesForbiddenCharacters) {
    EXPECT_EQ(limpiaPrefijo("Su:c*ur?s,a<l>\""), "Sucursal");
    EXPECT_EQ(nombreArchivoLog("Sucursal", Date::fromYmd(2024, 1, 5)), "Sucursal-2024_01_05.log");
    // Without a prefix the hyphen goes too, and the year is padded to four digits.
    EXPECT_EQ(nombreArchivoLog("", Date::fromYmd(987, 12, 31)), "0987_12_31.log");
    EXPECT_EQ(horaLog(Time::fromHms(7, 8, 9, 9999)), "07:08:09");
}

TEST_F(LogTest, NameIsInLogsFolderAndTurnsFileLoggingOn) {
    TArchivoLog archivo(reloj, carpeta);
    EXPECT_FALSE(archivo.guardarLog());
    // This one call cleans the prefix, creates the logs folder and switches file logging on;
    // before it guardarLog is false.
    const std::string nombre = archivo.NombreLog("Ca:j*a");
    EXPECT_EQ(nombre, (carpeta / "logs" / "Caja-2024_03_07.log").string());
    EXPECT_TRUE(fs::is_directory(carpeta / "logs"));
    EXPECT_TRUE(archivo.guardarLog());
    EXPECT_EQ(archivo.prefijo(), "Caja");
}

TEST_F(LogTest, TwoLinesGoToPaneAndOneStampToFile) {
    TArchivoLog archivo(reloj, carpeta);
    const std::string nombre = archivo.NombreLog("");
    Log(panel, &archivo, "Conectado a: 10.0.0.1\r\n  detalle");
    Log(panel, &archivo, "");
    EXPECT_THAT(panel.lineas(), ElementsAre("Conectado a: 10.0.0.1", "  detalle", ""));
    // The stamp appears once per message, not per line, so the second line follows bare. The empty
    // message adds only a \r\n, without a stamp.
    EXPECT_EQ(lee(nombre), "09:05:03: Conectado a: 10.0.0.1\r\n  detalle\r\n\r\n");
}

TEST_F(LogTest, WithoutANameOnlyThePaneIsWritten) {
    TArchivoLog archivo(reloj, carpeta);
    Log(panel, &archivo, "uno");
    EXPECT_THAT(panel.lineas(), ElementsAre("uno"));
    EXPECT_FALSE(fs::exists(carpeta / "logs"));
}

TEST_F(LogTest, PaneOverThreeThousandLinesIsClearedFirst) {
    // The limit is tested before the new lines are added: a pane holding exactly kMaxLineas keeps
    // its content and grows to n + 2, while one line more empties it first.
    for (std::size_t n : {kMaxLineas, kMaxLineas + 1}) {
        TLogMemoria p;
        p.agrega(std::vector<std::string>(n, "x"));
        Log(p, nullptr, "a\r\nb");
        if (n > kMaxLineas) {
            EXPECT_THAT(p.lineas(), ElementsAre("a", "b"));
        } else {
            EXPECT_EQ(p.cuentaLineas(), n + 2);
        }
    }
}

TEST_F(LogTest, LineAfterMidnightGoesToTheNewDaysFile) {
    reloj.pon(2024, 12, 31, 23, 59, 59);
    TArchivoLog archivo(reloj, carpeta);
    const std::string ayer = archivo.NombreLog("S1");
    Log(panel, &archivo, "antes");
    // Nothing but the clock changes here: the next Log must notice the new date and switch files,
    // keeping the prefix S1 without another NombreLog call.
    reloj.pon(2025, 1, 1, 0, 0, 1);
    Log(panel, &archivo, "despues");
    EXPECT_EQ(lee(ayer), "23:59:59: antes\r\n");
    EXPECT_EQ(archivo.nombre(), (carpeta / "logs" / "S1-2025_01_01.log").string());
    EXPECT_EQ(lee(archivo.nombre()), "00:00:01: despues\r\n");
    EXPECT_EQ(archivo.fechaLocal(), Date::fromYmd(2025, 1, 1));
}

TEST_F(LogTest, LockedFileShowsIoErrorInPaneAndLoggingGoesOn) {
    TArchivoLog archivo(reloj, carpeta);
    const std::string nombre = archivo.NombreLog("");
    Log(panel, &archivo, "primero");
    {
        // A flock belongs to the open file description, so this second open conflicts with the
        // logger's own even inside one process.
        const int otro = ::open(nombre.c_str(), O_RDONLY);
        ASSERT_GE(otro, 0);
        ASSERT_EQ(::flock(otro, LOCK_EX), 0);
        // Log must not wait for the lock, or the test would hang here. The pane gets the line and
        // then the error; the file never gets the line, as the last check shows.
        Log(panel, &archivo, "bloqueado");
        ::close(otro);
    }
    Log(panel, &archivo, "despues");
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(panel.cuentaLineas(), 4u);
    EXPECT_EQ(panel.lineas()[1], "bloqueado");
    EXPECT_THAT(panel.lineas()[2], StartsWith("Error I/O: " + nombre));
    EXPECT_THAT(panel.lineas()[2], HasSubstr("bloqueado por otro programa"));
    EXPECT_EQ(panel.lineas()[3], "despues");
    EXPECT_EQ(lee(nombre), "09:05:03: primero\r\n09:05:03: despues\r\n");
}

TEST_F(LogTest, UnwritableFolderShowsIoError) {
    // A plain file takes the folder's name, so the folder cannot be created even when the tests
    // run as root, whom permissions would not stop.
    std::ofstream(carpeta / "logs") << "not a folder";
    TArchivoLog archivo(reloj, carpeta);
    archivo.NombreLog("");
    Log(panel, &archivo, "texto");
    ASSERT_EQ(panel.cuentaLineas(), 2u);
    EXPECT_THAT(panel.lineas()[1], StartsWith("Error I/O: "));
}

TEST_F(LogTest, ConcurrentWritersNeverInterleave) {
    TArchivoLog archivo(reloj, carpeta);
    const std::string nombre = archivo.NombreLog("");
    const std::string largo(2000, 'a');
    auto escribe = [&](char c) {
        for (int i = 0; i < 200; ++i) Log(panel, &archivo, std::string(1, c) + largo);
    };
    std::thread a(escribe, 'x'), b(escribe, 'y');
    a.join();
    b.join();
    std::istringstream in(lee(nombre));
    std::string linea;
    int lineas = 0;
    while (std::getline(in, linea)) {
        ++lineas;
        // Ten characters of stamp ("09:05:03: "), the thread's letter, 2000 letters and the \r
        // that getline leaves: 2012. A mixed or torn entry would change a length.
        EXPECT_EQ(linea.size(), 10 + 1 + largo.size() + 1) << "line " << lineas;
    }
    // Two threads with 200 messages each; a lost entry would make either count fall short.
    EXPECT_EQ(lineas, 400);
    EXPECT_EQ(panel.cuentaLineas(), 400u);
}

TEST(Diario, ErrorLinesGetTheErrorPriorityTheRestInfo) {
    struct Caso {
        const char* linea;
        int prioridad;
    };
    // "<>" marks an error only at the start, after optional spaces; further inside, as in
    // "ARTICULOS <> 3", it does not. "Error" must be the whole word, so "Errores: 0" is plain
    // information.
    const Caso casos[] = {
        {"<> No se pudo conectar", kPrioridadError},
        {"  <> detalle de un error", kPrioridadError},
        {"Error al conectar a la base de datos: ", kPrioridadError},
        {"Error I/O: logs/x.log: Permission denied", kPrioridadError},
        {"* Terminado *", kPrioridadInfo},
        {"  Enviando: ARTICULOS <> 3", kPrioridadInfo},
        {"Errores: 0", kPrioridadInfo},
        {"Error: sin memoria", kPrioridadError},
        {"", kPrioridadInfo},
    };
    for (const Caso& c : casos) EXPECT_EQ(prioridadLinea(c.linea), c.prioridad) << c.linea;

    // Each line unchanged after its prefix; the empty separator lines of a
    // pane are not journal entries.
    std::ostringstream salida;
    TLogDiario diario(salida);
    Log(diario, nullptr, "Conectado\r\n\r\n<> Sin respuesta del servidor");
    Log(diario, nullptr, "");
    // <6> and <3> are the syslog levels for information and error, which systemd reads from the
    // start of each line. Entries end in \n alone.
    EXPECT_EQ(salida.str(), "<6>Conectado\n<3><> Sin respuesta del servidor\n");
}

TEST_F(LogTest, TheJournalStreamIsTheOneSystemdNames) {
    const fs::path archivo = carpeta / "salida";
    const int fd = ::open(archivo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The struct keyword is needed because a function named stat hides the type.
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // systemd sets JOURNAL_STREAM to the device and inode of the stream it connected. Only an
    // exact match counts, because a child process can inherit the variable while its output goes
    // elsewhere.
    const std::string propio = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string otro = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(conectadoAlDiario(fd));
    for (const std::string& valor : {otro, std::string("basura"), std::string("")}) {
        ::setenv("JOURNAL_STREAM", valor.c_str(), 1);
        EXPECT_FALSE(conectadoAlDiario(fd)) << valor;
    }
    ::setenv("JOURNAL_STREAM", propio.c_str(), 1);
    EXPECT_TRUE(conectadoAlDiario(fd));
    ::unsetenv("JOURNAL_STREAM");
    ::close(fd);
}

}  // namespace
}  // namespace vorlat::log
