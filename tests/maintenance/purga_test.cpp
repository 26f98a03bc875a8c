// The purge of the replication log and of old log files on a real company
// database: which rows go, what is kept because it was never sent, what
// the log says, and a purge that meets a lock.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base.h"
#include "maintenance/purga.h"
#include "platform/fb/transaction.h"
#include "shell/settings/nombre_registro.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

namespace fs = std::filesystem;
using maintenance::DepuraCola;

// A fixed local date and time for the file ages.
class RelojFijo : public Clock {
  public:
    // A constant, as these tests have no use for elapsed time.
    std::chrono::steady_clock::time_point now() const override { return {}; }
    // Rules the ages of files only; rows are stamped by fila from the database's own current_date.
    // The hour is well past midnight on purpose of the cases: an age taken from 9:30 would differ
    // from one taken from midnight.
    Timestamp localNow() const override {
        return {Date::fromYmd(2024, 6, 15), Time::fromHms(9, 30, 0)};
    }
};

// Local midnight of the clock's day moved by `horas`, as a file time.
fs::file_time_type alrededorDeMedianoche(double horas) {
    // Must name the same day as RelojFijo. tm counts years from 1900 and months from 0, so 5 is
    // June; tm_isdst = -1 leaves it to mktime to find out whether summer time applies.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_isdst = -1;
    const auto medianoche = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    const auto t = medianoche + std::chrono::seconds(static_cast<long long>(horas * 3600));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // and not copied.
    return std::chrono::file_clock::from_sys(t);
}

// Shares one database among its tests and gives each test a fresh log folder. Rows are made with
// fila, sent marks with marca and files with archivo; corre then runs the purge, and quedan shows
// which rows it left.
class Purga : public MantenimientoTest {
  protected:
    static void SetUpTestSuite() { empresa_ = std::make_unique<EmpresaReplicacion>("purga"); }

    // Called by hand too, between the cases of a loop. With both settings removed the defaults
    // apply, 21 days for the queue and 25 for files. exp_sync_errores is not emptied here; the
    // test that reads it does so itself.
    void SetUp() override {
        e().ejecuta("delete from exp_sync_id");
        e().ejecuta("delete from exp_sync_tmax");
        e().ejecuta(
            "delete from exp_registro where padre_id = 0 and nombre = 'Cola_depurada_hasta'");
        ajuste(settings::clave::kDiasColaReplicacion, std::nullopt);
        ajuste(settings::clave::kDiasLogs, std::nullopt);
        // The process number keeps test processes that run at the same time out of each other's
        // folder.
        carpeta_ = databaseFolder() / ("logs-purga-" + std::to_string(::getpid()));
        fs::remove_all(carpeta_);
        fs::create_directories(carpeta_);
    }
    void TearDown() override {
        // If a test ends while the folder is still read-only, its files could not be removed; the
        // owner's permissions are given back first.
        fs::permissions(carpeta_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(carpeta_);
    }

    // Writes the setting through the settings tree, or removes it.
    static void ajuste(const settings::ClaveNumerica& c, const std::optional<std::string>& valor) {
        if (valor) {
            empresa_->registro(std::string(c.clave.sistema), std::string(c.clave.ventana),
                               std::string(c.clave.nombre), *valor);
            return;
        }
        fb::Transaction t(e().db());
        // Removing the row is not the same as storing "", and both are tested. The name goes
        // through nombreRegistro so that it has the same accent form as the stored one.
        fb::Statement q(t, "delete from exp_registro where nombre = :n and tipo = 'V'");
        q.set("n", settings::nombreRegistro(c.clave.nombre));
        q.execute();
        t.commit();
    }

    // A log row of `tabla` stamped `dias` days before today at noon, as its
    // own committed change; returns its commit number.
    static int64_t fila(int tabla, int dias, int id = 1) {
        // The number is given at commit, so the highest one right after the insert belongs to this
        // row, as long as nobody else writes to the log. The date is set afterwards, through that
        // number.
        e().ejecuta("insert into exp_sync_id (tabla_id, id, d_tipo) values (" +
                    std::to_string(tabla) + ", " + std::to_string(id) + ", 'U')");
        const int64_t n = std::stoll(e().escalar("select max(vorlat_orden) from exp_sync_id"));
        e().ejecuta("update exp_sync_id set f_sync = dateadd(12 hour to cast(current_date - " +
                    std::to_string(dias) +
                    " as timestamp)) where vorlat_orden = " + std::to_string(n));
        return n;
    }

    // Records hasta as the highest number already sent to the branch for that table. MATCHING
    // makes a second call for the same pair replace the mark.
    static void marca(int sucursal, int tabla, int64_t hasta) {
        e().ejecuta(
            "update or insert into exp_sync_tmax (sucursal_id, tabla_id, max_vorlat)"
            " values (" +
            std::to_string(sucursal) + ", " + std::to_string(tabla) + ", " + std::to_string(hasta) +
            ") matching (sucursal_id, tabla_id)");
    }

    maintenance::ResultadoPurga corre() {
        lineas.limpia();
        maintenance::OpcionesPurga op;
        op.conexion = conexion();
        op.log = lineas.fn();
        op.carpetaLogs = carpeta_;
        // The purge gets a pointer to the fixture's clock, which outlives the call.
        op.reloj = &reloj_;
        return DepuraCola(op);
    }

    // The ages of the rows left, in insertion order.
    static std::vector<std::string> quedan() {
        // Each row reads "table:age in days", so one comparison checks both which rows are left
        // and their order.
        return e().filas(
            "select tabla_id || ':' || datediff(day from cast(f_sync as date) to current_date)"
            " from exp_sync_id order by vorlat_orden");
    }

    void archivo(const std::string& nombre, double horas) {
        const fs::path p = carpeta_ / nombre;
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement. Were it still open, the
        // late write on closing would replace the time set on the next line.
        std::ofstream(p) << "x";
        fs::last_write_time(p, alrededorDeMedianoche(horas));
    }

    fs::path carpeta_;
    RelojFijo reloj_;
};

TEST_F(Purga, TheDaysSettingDecidesWhichRowsGo) {
    struct Caso {
        std::optional<std::string> valor;
        int dias;
        std::vector<std::string> quedan;
    };
    // A row goes when it is older than the days in force: with " 11 días" the row of 11 days stays
    // and the one of 20 goes. Values are held between 10 and 90, so "5" acts as 10 and "120" as
    // 90. An absent or empty value takes the default of 21, but "abc", which has text and no
    // digits, takes the minimum. A number too large for an int ends at 90.
    const std::vector<Caso> casos = {
        {std::nullopt, 21, {"1016:9", "1016:11", "1016:20"}},
        {"", 21, {"1016:9", "1016:11", "1016:20"}},
        {"5", 10, {"1016:9"}},
        {"120", 90, {"1016:9", "1016:11", "1016:20", "1016:22", "1016:89"}},
        {"30", 30, {"1016:9", "1016:11", "1016:20", "1016:22"}},
        {" 11 días", 11, {"1016:9", "1016:11"}},
        {"abc", 10, {"1016:9"}},
        {"99999999999999", 90, {"1016:9", "1016:11", "1016:20", "1016:22", "1016:89"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.valor.value_or("(absent)"));
        SetUp();
        ajuste(settings::clave::kDiasColaReplicacion, c.valor);
        for (int dias : {9, 11, 20, 22, 89, 91}) fila(1016, dias);
        const auto r = corre();
        ASSERT_TRUE(r.correcta) << r.error;
        EXPECT_EQ(r.diasCola, c.dias);
        EXPECT_EQ(quedan(), c.quedan);
        // Six rows are inserted per case, so those not kept must equal the count reported.
        EXPECT_EQ(r.registros, static_cast<int64_t>(6 - c.quedan.size()));
    }
}

TEST_F(Purga, WithoutTheConfigurationNodeTheDefaultsApply) {
    e().ejecuta("delete from exp_registro where nombre = 'Config_Cliente'");
    fila(1016, 22);
    fila(1016, 20);
    // With the whole node gone both settings are missing: the queue falls back to 21 days, so 22
    // goes and 20 stays, and the files to 25.
    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(r.diasCola, 21);
    EXPECT_EQ(r.diasLogs, 25);
    EXPECT_EQ(quedan(), std::vector<std::string>{"1016:20"});
    // The purge only reads: it creates no settings.
    EXPECT_EQ(e().escalar("select count(*) from exp_registro where nombre = 'Config_Cliente'"),
              "0");
}

TEST_F(Purga, RowsNeverSentAreKeptUntilNinetyDaysAndReportedPerTable) {
    const int64_t a = fila(1005, 30);
    fila(1005, 100);
    const int64_t c = fila(1005, 30);
    fila(1005, 30);  // above the mark: never sent
    fila(1016, 30);  // a table the client never sends
    fila(3, 30);     // no mark for table 3
    const int64_t g = fila(3, 100);
    fila(3, 5);
    // Covers the first three rows of table 1005, whose numbers are not above c; the fourth came
    // later and counts as unsent. Rows up to the mark go with the days setting.
    marca(2, 1005, c);
    marca(7, 3, g + 100);  // another branch's mark does not count
    // The case rests on later commits getting higher numbers; if that failed, the mark would not
    // cover the row of a.
    ASSERT_GT(c, a);

    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    // If the eight rows were numbered 1 to 8, 1, 2, 3, 5 and 7 go. Rows 4 and 6 are unsent and
    // under 90 days, and 8 is young. Row 7 is unsent too, but past 90 days it goes and is
    // reported.
    EXPECT_EQ(quedan(), (std::vector<std::string>{"1005:30", "3:30", "3:5"}));
    const std::string lineas3 = e().escalar("select nombre from exp_sync_tablas where id = 3");
    EXPECT_EQ(lineas.todas(),
              (std::vector<std::string>{
                  "",
                  "Se depuraron 5 registros de la cola de replicación",
                  "",
                  "<> " + lineas3 + " (3): se conserva un registro sin enviar de más de 21 días",
                  "<> " + lineas3 + " (3): se eliminó un registro sin enviar de más de 90 días",
                  "<> Punto de Venta (1005): se conserva un registro sin enviar de más de 21 días",
              }));
    // The highest number deleted is recorded for the change reading.
    EXPECT_EQ(e().escalar("select valor from exp_registro where padre_id = 0"
                          " and nombre = 'Cola_depurada_hasta'"),
              std::to_string(g));
}

// The send tool takes rows out of the queue by turning their table number
// negative: they go with the days setting, never reported as unsent.
TEST_F(Purga, RowsTakenOutOfTheQueueGoWithTheDays) {
    // No mark exists here, so with a positive number the row of 30 days would be kept as unsent,
    // and the one of 100 days below would be reported.
    fila(-1005, 30);
    fila(-1005, 5);
    fila(-1014, 100);
    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(quedan(), std::vector<std::string>{"-1005:5"});
    EXPECT_EQ(r.registros, 2);
    EXPECT_TRUE(r.pendientes.empty());
}

TEST_F(Purga, TheCountIsWrittenWithThousandsAndNothingIsLoggedWhenNothingGoes) {
    struct Caso {
        int filas;
        std::vector<std::string> lineas;
    };
    const std::vector<Caso> casos = {
        {0, {}},
        {1, {"", "Se depuró un registro de la cola de replicación", ""}},
        {1234, {"", "Se depuraron 1,234 registros de la cola de replicación", ""}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.filas);
        SetUp();
        // The loop runs inside the server, so 1234 rows cost one statement and not one round trip
        // each. With 0 it inserts nothing.
        e().ejecuta("execute block as declare i integer = 0; begin while (i < " +
                    std::to_string(c.filas) +
                    ") do begin insert into exp_sync_id (tabla_id, id) values (1016, :i);"
                    " i = i + 1; end end");
        // Has no condition and ages the whole table, so the young row must be inserted after it.
        e().ejecuta("update exp_sync_id set f_sync = current_date - 40");
        fila(1016, 3);  // young: stays
        const auto r = corre();
        ASSERT_TRUE(r.correcta) << r.error;
        EXPECT_EQ(r.registros, c.filas);
        EXPECT_EQ(lineas.todas(), c.lineas);
    }
    // Checked on both sides of the first comma, 999 and 1000, and with two commas.
    EXPECT_EQ(maintenance::conMiles(0), "0");
    EXPECT_EQ(maintenance::conMiles(999), "999");
    EXPECT_EQ(maintenance::conMiles(1000), "1,000");
    EXPECT_EQ(maintenance::conMiles(1234567), "1,234,567");
}

TEST_F(Purga, ALockOnLogRowsIsReportedAndNothingIsDeleted) {
    // This row is free and the next one is locked. That both remain shows that the purge deletes
    // all it selected or nothing.
    fila(1016, 40);
    const int64_t bloqueada = fila(1016, 40);
    archivo("viejo.log", -24 * 40);
    fb::Attachment otra(e().admin());
    fb::Transaction t(otra);
    t.execute("update exp_sync_id set d_tipo = 'X' where vorlat_orden = " +
              std::to_string(bloqueada));
    const auto r = corre();
    EXPECT_FALSE(r.correcta);
    EXPECT_EQ(lineas.todas(),
              std::vector<std::string>{"<> No fue posible depurar la cola de replicación porque "
                                       "otros usuarios la están usando"});
    t.rollback();
    EXPECT_EQ(quedan().size(), 2u);
    // The files wait for a purge of the log that succeeded.
    EXPECT_TRUE(fs::exists(carpeta_ / "viejo.log"));
    // With the lock released the same purge succeeds: the two rows go, and so does the file of 40
    // days that had waited.
    EXPECT_EQ(corre().registros, 2);
    EXPECT_FALSE(fs::exists(carpeta_ / "viejo.log"));
}

TEST_F(Purga, TheStatusHistoryGoesWithTheDaysAndEachRunLeavesItsRow) {
    e().ejecuta("delete from exp_sync_errores");
    for (int dias : {5, 30})
        e().ejecuta(
            "insert into exp_sync_errores (fecha, sucursal_id, tipo, mensaje, tabla_id) values"
            " (dateadd(12 hour to cast(current_date - " +
            std::to_string(dias) + " as timestamp)), 1, 'ERROR', 'de " + std::to_string(dias) +
            " días', 3)");
    fila(1016, 40);
    ASSERT_TRUE(corre().correcta);
    // In SQL a null in a concatenation makes the whole text null, hence the coalesce calls; -1
    // stands for a row without a result. Of the two old entries the one of 30 days is gone, being
    // past the default of 21.
    EXPECT_EQ(e().filas("select tipo || ':' || coalesce(mensaje, '') || ':' ||"
                        " coalesce(resultado, -1) || ':' || iif(fin is null, 'abierta', 'cerrada')"
                        " from exp_sync_errores order by consecutivo"),
              (std::vector<std::string>{"ERROR:de 5 días:-1:abierta",
                                        "PURGA:Registros depurados: 1:0:cerrada"}));

    // A run that fails says so in its row.
    fila(1016, 40);
    const int64_t bloqueada = fila(1016, 40);
    fb::Attachment otra(e().admin());
    fb::Transaction t(otra);
    t.execute("update exp_sync_id set d_tipo = 'X' where vorlat_orden = " +
              std::to_string(bloqueada));
    EXPECT_FALSE(corre().correcta);
    t.rollback();
    // The highest consecutivo is the row of the failed run. It is there with result 2 although the
    // deletions were undone, so it does not depend on their transaction.
    EXPECT_EQ(e().escalar("select first 1 tipo || ':' || resultado from exp_sync_errores"
                          " order by consecutivo desc"),
              "PURGA:2");
}

TEST_F(Purga, OnlyOldLogFilesDirectlyInTheFolderGo) {
    struct Caso {
        const char* nombre;
        double horas;  // from the clock's midnight
        bool borrado;
    };
    // Ages are whole days counted back from midnight, and a file goes when they exceed 25.
    // viejo.log is 26 days and 1 hour old and goes; limite.log has exactly 25 whole days and
    // stays. Counted from 9:30, justo.log would reach 26 days and be deleted. The extension
    // matches in capitals too, while a file named just "log" or one in a subfolder is left alone.
    const Caso casos[] = {
        {"viejo.log", -(26 * 24 + 1), true},
        {"justo.log", -(26 * 24 - 1), false},  // 25.96 days: 25 whole days
        {"limite.log", -(25 * 24 + 1), false},
        {"hoy.log", 1, false},
        {"MAYUS.LOG", -40 * 24, true},
        {"otro.txt", -40 * 24, false},
        {"log", -40 * 24, false},
        {"sub/dentro.log", -40 * 24, false},
    };
    for (const Caso& c : casos) archivo(c.nombre, c.horas);
    fs::create_directories(carpeta_ / "carpeta.log");
    const auto r = corre();
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(r.diasLogs, 25);
    for (const Caso& c : casos) EXPECT_EQ(fs::exists(carpeta_ / c.nombre), !c.borrado) << c.nombre;
    EXPECT_TRUE(fs::exists(carpeta_ / "carpeta.log"));
    EXPECT_EQ(lineas.todas(), (std::vector<std::string>{"", "Se eliminaron 2 archivos log", ""}));

    // The setting, within its limits.
    for (const Caso& c : casos) fs::remove(carpeta_ / c.nombre);
    // 3 is below the minimum and acts as 10: nueve.log, with 9 whole days, stays and once.log,
    // with 11, goes.
    ajuste(settings::clave::kDiasLogs, "3");
    archivo("nueve.log", -(9 * 24 + 1));
    archivo("once.log", -(11 * 24 + 1));
    const auto r2 = corre();
    EXPECT_EQ(r2.diasLogs, 10);
    EXPECT_TRUE(fs::exists(carpeta_ / "nueve.log"));
    EXPECT_FALSE(fs::exists(carpeta_ / "once.log"));
    EXPECT_EQ(lineas.todas(), (std::vector<std::string>{"", "Se eliminó un archivo log", ""}));
}

TEST_F(Purga, AFileThatCannotBeDeletedIsNotCounted) {
    // The administrator is not bound by folder permissions, so the deletion would succeed and the
    // case could not be produced.
    if (::geteuid() == 0) GTEST_SKIP() << "the administrator may delete any file";
    archivo("uno.log", -40 * 24);
    // Deleting a file needs write permission on its folder, not on the file. Read and execute
    // stay, so the purge can still list the folder and see the file's age.
    fs::permissions(carpeta_, fs::perms::owner_read | fs::perms::owner_exec);
    const auto r = corre();
    // Restored before the checks, since a failed ASSERT would leave the test here.
    fs::permissions(carpeta_, fs::perms::owner_all);
    ASSERT_TRUE(r.correcta) << r.error;
    EXPECT_EQ(r.archivos, 0);
    EXPECT_TRUE(lineas.todas().empty());
    EXPECT_TRUE(fs::exists(carpeta_ / "uno.log"));
}

TEST(NombreRegistro, AccentedNamesAreStoredAsOneText) {
    struct Caso {
        const char* entrada;
        const char* guardado;
    };
    // A letter followed by a combining accent must become the single accented letter; otherwise
    // two names that look the same would be different keys. In these literals the character after
    // each escape must not be a hexadecimal digit, or the compiler would read it as part of the
    // escape.
    const Caso casos[] = {
        {"dias_cola_replicación", "dias_cola_replicación"},
        {"dias_cola_replicacio\xCC\x81n", "dias_cola_replicación"},  // o + combining acute
        {"An\xCC\x83o", "Año"},
        {"Config_Cliente", "Config_Cliente"},
        {"x\xCC\x81", "x\xCC\x81"},  // no precomposed letter: kept
        {"a\xCC", "a\xCC"},          // cut short: kept
    };
    for (const Caso& c : casos) EXPECT_EQ(settings::nombreRegistro(c.entrada), c.guardado);
}

TEST(DiasDepuracion, LeadingDigitsWithinTheLimits) {
    const auto& c = settings::clave::kDiasColaReplicacion;
    struct Caso {
        std::optional<std::string> valor;
        int dias;
    };
    // Leading blanks are skipped and digits are read up to the first other character: "12x" gives
    // 12. "x12" and "-40" do not start with a digit, so they count as text without a number and
    // give the minimum of 10. Only an absent or blank value gives the default.
    const std::vector<Caso> casos = {
        {std::nullopt, 21}, {"", 21},   {"  ", 21},  {"5", 10},   {"10", 10},
        {"90", 90},         {"91", 90}, {"12x", 12}, {"x12", 10}, {"-40", 10},
    };
    for (const Caso& k : casos)
        EXPECT_EQ(settings::diasDepuracion(k.valor, c), k.dias) << k.valor.value_or("(null)");
    EXPECT_EQ(settings::diasDepuracion(std::nullopt, settings::clave::kDiasLogs), 25);
}

}  // namespace
}  // namespace vorlat::test
