// The program run without a window: one whole session of vorlat-cliente
// against the reference relay, configured only through its folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "empresa_replicacion.h"
#include "platform/net/listener.h"
#include "refserver/almacen.h"
#include "refserver/servidor.h"
#include "shell/settings/credenciales.h"
#include "test_env.h"

namespace vorlat::test {
namespace {

namespace fs = std::filesystem;

// SetUp writes this value into the client's credentials and iniciaRelay registers the branch with
// it, so the two sides agree only while both take it from here. Tests also search the client's
// output for it.
const char* const kPassword = "clave-del-relevo";

// codigo keeps -1 when the shell could not be started or did not exit by itself. An exit status
// lies between 0 and 255, so -1 cannot be mistaken for one.
struct Salida {
    int codigo = -1;
    std::string texto;
};

// Runs the client with its folder and Microsip's data folder; stdout and
// stderr together.
Salida ejecuta(const std::string& args, const fs::path& programData) {
    // The assignment before the command sets the variable for that one process, not for the test.
    // Paths go between single quotes, so no path may contain one. `args` goes in unquoted on
    // purpose of use: callers pass their own quotes and even a redirection such as `< 'file'`.
    const std::string cmd = "VORLAT_PROGRAMDATA='" + programData.string() + "' '" + VORLAT_CLIENTE +
                            "' " + args + " 2>&1";
    Salida s;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return s;
    // Output is read to its end before pclose waits for the child. Waiting first could hang,
    // because a child that fills the pipe blocks until somebody reads it.
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) s.texto += buf.data();
    const int st = ::pclose(p);
    s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

// The tests share one company database but each has its own folder tree, so a change to the
// database lasts into later tests and must be undone by hand, while files are removed. SetUp
// writes the connection list and the credentials but no ini. A test gets the ini from iniciaRelay,
// or from escribeIni with a port of its choice, and then runs the client to its end with ejecuta
// or leaves it running with lanzaSinVentana.
class RunnerTest : public ::testing::Test {
  protected:
    // The framework builds a new fixture object for each test, so the database is held by a static
    // pointer: made before the first test and deleted after the last.
    static void SetUpTestSuite() { empresa_ = new EmpresaReplicacion("runner"); }
    static void TearDownTestSuite() {
        delete empresa_;
        empresa_ = nullptr;
    }
    void SetUp() override {
        // The process id keeps two runs of the suite at the same time apart. Tests of one process
        // reuse the same name, which works because TearDown removes the tree.
        raiz_ = databaseFolder() / ("runner-" + std::to_string(::getpid()));
        carpeta_ = raiz_ / "cliente";
        programData_ = raiz_ / "ProgramData";
        fs::create_directories(carpeta_);
        fs::create_directories(programData_ / "Microsip");

        // Microsip's connection list names the folder of the company database.
        const std::string ruta = empresa_->empresa().ruta();  // host/port:/folder/file.fdb
        // The path is cut at its first colon. With "localhost/3050:/datos/runner.fdb", `archivo`
        // is "/datos/runner.fdb", `servidor` is "localhost/3050", `host` becomes "localhost:3050"
        // and db_ ends as "runner". The server part must carry a "/port", since the slash found
        // there is overwritten.
        const fs::path archivo = ruta.substr(ruta.find(':') + 1);
        const std::string servidor = ruta.substr(0, ruta.find(':'));
        std::string host = servidor;
        host[host.find('/')] = ':';
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any client can read it. escribeIni relies on the same.
        std::ofstream(programData_ / "Microsip" / "ProgramData.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ProgramData><LocalMachine><Software>"
               "<Microsip><Conexiones><Prueba><Nombre_del_servidor>"
            << host << "</Nombre_del_servidor><Directorio_de_datos>"
            << archivo.parent_path().string() << "/"
            << "</Directorio_de_datos></Prueba></Conexiones></Microsip></Software>"
               "</LocalMachine></ProgramData>\n";
        db_ = archivo.stem().string();
        settings::Credenciales c;
        c.passwordReplicacion = settings::Secreto(passwordReplicacionPrueba());
        c.passwordSucursal = settings::Secreto(kPassword);
        settings::escribeCredenciales(carpeta_ / "VorlatCliente.cred", c);
    }
    void TearDown() override {
        // The relay goes first because it was built on a reference to the store. The folders go
        // last, since the relay's log and transcripts are inside them.
        relay_.reset();
        almacen_.reset();
        fs::remove_all(raiz_);
    }

    void escribeIni(uint16_t puerto) {
        std::ofstream(carpeta_ / "VorlatCliente.ini")
            << "[vorlat_cliente]\r\nconexion=Prueba\r\ndb_empresa=" << db_
            << "\r\nip_servidor=127.0.0.1\r\npuerto_servidor=" << puerto << "\r\n";
    }

    // The reference server's relay on a free port, this branch registered,
    // and the ini pointing at it. False when it cannot listen.
    bool iniciaRelay(bool transcripciones, int maxSesiones = 64) {
        // The order matters: the store must exist before the server that refers to it, and the
        // branch is registered before the server starts to accept sessions. With maxSesiones at 0
        // the relay still listens but has no slot to give.
        almacen_ = std::make_unique<refserver::Almacen>(":memory:");
        refserver::Nodo n;
        n.id = kSucursal;
        n.nombre = kNombreSucursal;
        almacen_->guardaNodo(n, kPassword, 1000);
        refserver::ConfigRelay cfg;
        cfg.direccion = "127.0.0.1";
        // Port 0 lets the system pick a free one. The real number is known only after inicia()
        // succeeds, which is why the ini is written last.
        cfg.puerto = 0;
        cfg.bitacora = (raiz_ / "relay.log").string();
        if (transcripciones) cfg.carpetaTranscripciones = (raiz_ / "sesiones").string();
        cfg.maxSesiones = maxSesiones;
        relay_ = std::make_unique<refserver::Servidor>(*almacen_, cfg);
        if (!relay_->inicia()) return false;
        escribeIni(relay_->puerto());
        return true;
    }

    // The client without a window, its output into `salida`; 0 when it
    // could not be started.
    pid_t lanzaSinVentana(const std::string& salida) {
        // `exec` replaces the shell with the client, so the pid handed back is the client's own
        // and a SIGTERM reaches it instead of a shell in between. Output goes to a file, which a
        // test can read while the client still runs.
        const std::string cmd = "VORLAT_PROGRAMDATA='" + programData_.string() + "' exec '" +
                                VORLAT_CLIENTE + "' --sin-ventana --carpeta '" + carpeta_.string() +
                                "' > '" + salida + "' 2>&1";
        pid_t pid = 0;
        // The argument list must end with a null pointer. posix_spawn returns an error number
        // instead of setting errno, and on success the caller owes a waitpid for the pid it
        // receives.
        const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0)
            return 0;
        return pid;
    }

    static EmpresaReplicacion* empresa_;
    fs::path raiz_, carpeta_, programData_;
    std::string db_;
    std::unique_ptr<refserver::Almacen> almacen_;
    std::unique_ptr<refserver::Servidor> relay_;
};

EmpresaReplicacion* RunnerTest::empresa_ = nullptr;

TEST_F(RunnerTest, OneSessionAgainstTheRelay) {
    ASSERT_TRUE(iniciaRelay(true));
    refserver::Servidor& relay = *relay_;

    const Salida s = ejecuta("--una-sesion --carpeta '" + carpeta_.string() + "'", programData_);
    EXPECT_EQ(s.codigo, 0) << s.texto;
    for (const char* linea : {"Conectado", "Sucursal: Sucursal Centro", "* Terminado *"})
        EXPECT_NE(s.texto.find(linea), std::string::npos) << linea << "\n" << s.texto;
    // These two checks do not print the output when they fail, because that would copy the
    // password into the test's own report.
    EXPECT_EQ(s.texto.find(passwordReplicacionPrueba()), std::string::npos);
    EXPECT_EQ(s.texto.find(kPassword), std::string::npos);
    EXPECT_TRUE(relay.esperaSesiones(1, 10000));

    // The same lines, stamped, in the day's log file.
    ASSERT_TRUE(fs::is_directory(carpeta_ / "logs"));
    std::string log;
    for (const auto& e : fs::directory_iterator(carpeta_ / "logs")) {
        std::ifstream in(e.path());
        // `assign` replaces the text of an earlier file, so only the last file visited is checked.
        // The test counts on the session having left a single log.
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find(": * Terminado *"), std::string::npos) << log;
    relay.detiene();

    // The server's side: handshake, HELLO, ESTATUS both ways, the table
    // list (the receive cycle) and the branch's FIN after its own empty list.
    std::string trans;
    for (const auto& e : fs::directory_iterator(raiz_ / "sesiones")) {
        std::ifstream in(e.path());
        trans.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Each search starts where the previous step was found, so the steps must appear in this order
    // and not just somewhere in the transcript. A missing step stops the test at once, as there
    // would be no position to go on from.
    std::size_t pos = 0;
    for (const char* paso : {"C> VORLAT_SALUDO", "S> MSG [Bienvenido a Vorlat]", "C> HELLO [2 |",
                             "S> ESTATUS", "C> ESTATUS [ConfirmarTCP:S]", "S> LISTATB", "C> FIN"}) {
        const auto p = trans.find(paso, pos);
        ASSERT_NE(p, std::string::npos) << paso << "\n" << trans;
        pos = p;
    }
}

TEST_F(RunnerTest, WithoutAWindowTheTimerRunsSessionsUntilStopped) {
    ASSERT_TRUE(iniciaRelay(false));
    refserver::Servidor& relay = *relay_;

    const std::string salida = (raiz_ / "salida.txt").string();
    const pid_t pid = lanzaSinVentana(salida);
    ASSERT_GT(pid, 0);
    // The first session starts 5 s after the configuration loads.
    const bool sesion = relay.esperaSesiones(1, 30000);
    ::kill(pid, SIGTERM);
    // The signal is sent whether or not a session was seen, and the result is checked only after
    // waitpid. A failed wait therefore leaves no client running, and the output file is complete
    // when it is read.
    int st = 0;
    ::waitpid(pid, &st, 0);
    std::ifstream in(salida);
    const std::string texto{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(sesion) << texto;
    // A process killed by the default action of SIGTERM would not count as exited. This holds only
    // if the client handles the signal and ends by itself with 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << texto;
    EXPECT_NE(texto.find(" Empresa: "), std::string::npos) << texto;
    EXPECT_NE(texto.find("* Terminado *"), std::string::npos) << texto;
    relay.detiene();
}

TEST_F(RunnerTest, WithoutAWindowTheStockAndThePurgeRunOnTheirTimers) {
    auto& e = empresa_->empresa();
    // The stock line expected below names a warehouse, so the branch is given one here. The last
    // statement of the test sets it back to null because the database is shared.
    e.ejecuta("update exp_sync_sucursales set almacen_id = 1 where sucursal_id = " +
              std::to_string(kSucursal));
    e.ejecuta("delete from exp_existencias");
    // One queue entry is dated 40 days back, and one log file below gets the same age. The purge
    // messages expected are in the singular, so there must be exactly one old item of each kind.
    e.ejecuta("insert into exp_sync_id (tabla_id, id) values (1016, 1)");
    e.ejecuta("update exp_sync_id set f_sync = current_date - 40 where tabla_id = 1016");
    fs::create_directories(carpeta_ / "logs");
    const fs::path viejo = carpeta_ / "logs" / "2000-01-01.log";
    std::ofstream(viejo) << "x";
    fs::last_write_time(viejo, fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));

    ASSERT_TRUE(iniciaRelay(false));
    refserver::Servidor& relay = *relay_;

    const std::string salida = (raiz_ / "salida.txt").string();
    const pid_t pid = lanzaSinVentana(salida);
    ASSERT_GT(pid, 0);
    auto texto = [&] {
        std::ifstream in(salida);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    // The count is taken once, before the client starts, and used twice: as the number inside the
    // log line and as the number of stock rows the branch must end with, one per article.
    const std::string articulos = e.escalar("select count(*) from articulos");
    const std::vector<std::string> esperadas = {
        "Existencias actualizadas: " + articulos + " en ALMACEN GENERAL",
        "Se depuró un registro de la cola de replicación", "Se eliminó un archivo log"};
    // True only when every expected line is already in the file, which is read again on each call
    // because the client is still writing it. The loop below asks up to 300 times at 100 ms, some
    // 30 s. Running out of time fails nothing there: the checks after the stop name the line that
    // is missing.
    auto todas = [&] {
        const std::string t = texto();
        for (const auto& l : esperadas)
            if (t.find(l) == std::string::npos) return false;
        return true;
    };
    // Stock 0.5 s and purge 2 s after the configuration loads; a session at 5 s.
    for (int i = 0; i < 300 && !todas(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool sesion = relay.esperaSesiones(1, 30000);
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const std::string t = texto();
    for (const auto& l : esperadas) EXPECT_NE(t.find(l), std::string::npos) << l << "\n" << t;
    EXPECT_TRUE(sesion) << t;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << t;
    EXPECT_EQ(e.escalar("select count(*) from exp_existencias where sucursal_id = " +
                        std::to_string(kSucursal)),
              articulos);
    EXPECT_FALSE(fs::exists(viejo));
    relay.detiene();
    e.ejecuta("update exp_sync_sucursales set almacen_id = null where sucursal_id = " +
              std::to_string(kSucursal));
}

TEST_F(RunnerTest, OneSessionThatCannotReachTheServerFails) {
    uint16_t cerrado = 0;
    {
        // The system assigns a free port and the listener closes it at the end of this block,
        // which leaves a number with no listener behind it. No relay is started in this test.
        net::Listener l;
        ASSERT_TRUE(l.listen("127.0.0.1", 0));
        cerrado = l.port();
    }
    escribeIni(cerrado);
    const Salida s = ejecuta("--una-sesion --carpeta '" + carpeta_.string() + "'", programData_);
    EXPECT_EQ(s.codigo, 1) << s.texto;
    EXPECT_NE(s.texto.find("  [10061]: "), std::string::npos) << s.texto;
}

// A relay with no session slot free answers the greeting with its reason,
// which the branch logs before it ends the session.
TEST_F(RunnerTest, OneSessionRefusedAsBusyLogsTheServersReason) {
    ASSERT_TRUE(iniciaRelay(false, 0));
    const Salida s = ejecuta("--una-sesion --carpeta '" + carpeta_.string() + "'", programData_);
    EXPECT_EQ(s.codigo, 1) << s.texto;
    EXPECT_NE(s.texto.find(refserver::kOcupadoSesiones), std::string::npos) << s.texto;
    // Refused at the greeting: no HELLO.
    EXPECT_EQ(s.texto.find(std::string("Sucursal: ") + kNombreSucursal), std::string::npos)
        << s.texto;
    EXPECT_NE(s.texto.find("* Terminado *"), std::string::npos) << s.texto;
}

TEST_F(RunnerTest, WithoutTheCompanyConfiguredNoSessionStarts) {
    std::ofstream(carpeta_ / "VorlatCliente.ini") << "[vorlat_cliente]\r\n";
    const Salida s = ejecuta("--una-sesion --carpeta '" + carpeta_.string() + "'", programData_);
    // Code 2 tells a program without its configuration from a session that was tried and failed,
    // which gives 1 in the tests above.
    EXPECT_EQ(s.codigo, 2) << s.texto;
    EXPECT_NE(s.texto.find("<> "), std::string::npos) << s.texto;
}

// The set-up the configuration window makes, from the command line: the
// company connection, the server, the credentials read from standard input,
// the branch offered by the relay; then a session runs on what it wrote.
TEST_F(RunnerTest, HeadlessSetUpChoosesTheBranchAndASessionRuns) {
    ASSERT_TRUE(iniciaRelay(false));
    const uint16_t puerto = relay_->puerto();
    // iniciaRelay has just written the ini and SetUp the connection list, so both are removed
    // after that call, with the port already saved. The set-up must create them anew, and the
    // failing cases can check that they stay absent.
    fs::remove(carpeta_ / "VorlatCliente.ini");
    fs::remove(programData_ / "Microsip" / "ProgramData.xml");
    empresa_->registro("", "", "Sucursal", "0");
    const std::string carpeta = " --carpeta '" + carpeta_.string() + "'";
    const fs::path cred = carpeta_ / "VorlatCliente.cred";
    const std::string credAntes = [&] {
        std::ifstream in(cred);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    }();
    // Secrets travel on standard input, from an owner-only file.
    const fs::path entrada = raiz_ / "entrada";
    // Writing truncates the file, so each call replaces the earlier input. The values stand one
    // per line, in the order of the --credential options that ask for them.
    const auto escribeEntrada = [&](const std::string& texto) {
        std::ofstream(entrada) << texto;
        fs::permissions(entrada, fs::perms::owner_read | fs::perms::owner_write);
    };
    const FirebirdServer& fb = firebirdServer();
    const std::string ruta = empresa_->empresa().ruta();
    const fs::path archivo = ruta.substr(ruta.find(':') + 1);

    // Errors say what is wrong and change nothing.
    struct Fallo {
        std::string args;
        std::string entrada;
        std::string mensaje;
    };
    // The third case names two credentials but supplies one line, so the second has no value. The
    // fourth sends 16 characters against a limit of 15. The last one has a valid login and a
    // company that does not exist, so it fails only once the database is tried, and still must
    // write nothing.
    const Fallo fallos[] = {
        {"--servidor 127.0.0.1 --puerto 70000", "", "El puerto TCP debe estar entre 10 y 65535"},
        {"--servidor 'central;x' --puerto 4445", "", "nombre de equipo o una dirección IP"},
        {"--credencial VORLAT_PASSWORD --credencial ISC_PASSWORD --servidor h --puerto 4445",
         "una\n", "Falta en la entrada estándar el valor de ISC_PASSWORD"},
        {"--credencial VORLAT_PASSWORD", "1234567890123456\n", "no debe pasar de 15"},
        {"--credencial CLAVE_RARA", "x\n", "Clave desconocida: CLAVE_RARA"},
        {"--credencial ISC_USER --credencial ISC_PASSWORD --conexion Sucursal "
         "--servidor-firebird " +
             fb.host + "/" + std::to_string(fb.port) + " --directorio-datos '" +
             archivo.parent_path().string() + "' --empresa NO_EXISTE",
         fb.user + "\n" + fb.password + "\n", "Error de base de datos"},
    };
    for (const Fallo& f : fallos) {
        escribeEntrada(f.entrada);
        const Salida s =
            ejecuta("--configurar" + carpeta + " " + f.args + " < '" + entrada.string() + "'",
                    programData_);
        EXPECT_EQ(s.codigo, 1) << f.args << "\n" << s.texto;
        EXPECT_NE(s.texto.find(f.mensaje), std::string::npos) << f.args << "\n" << s.texto;
        EXPECT_FALSE(fs::exists(carpeta_ / "VorlatCliente.ini")) << f.args;
        EXPECT_FALSE(fs::exists(programData_ / "Microsip" / "ProgramData.xml")) << f.args;
        std::ifstream in(cred);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), credAntes) << f.args;
    }

    escribeEntrada(fb.user + "\n" + fb.password + "\n");
    Salida s = ejecuta("--configurar" + carpeta +
                           " --credencial ISC_USER --credencial ISC_PASSWORD --conexion Sucursal"
                           " --servidor-firebird " +
                           fb.host + "/" + std::to_string(fb.port) + " --directorio-datos '" +
                           archivo.parent_path().string() + "' --empresa " + db_ +
                           " --servidor 127.0.0.1 --puerto " + std::to_string(puerto) + " < '" +
                           entrada.string() + "'",
                       programData_);
    ASSERT_EQ(s.codigo, 0) << s.texto;
    // This call and the next pass neither server nor credentials: they work with what the first
    // call stored. Branch 9 is refused because the relay has only the registered branch to offer.
    s = ejecuta("--configurar" + carpeta + " --sucursal 9", programData_);
    EXPECT_EQ(s.codigo, 1) << s.texto;
    EXPECT_NE(s.texto.find("El servidor no ofrece la sucursal 9"), std::string::npos) << s.texto;
    s = ejecuta("--configurar" + carpeta + " --sucursales --sucursal 2", programData_);
    ASSERT_EQ(s.codigo, 0) << s.texto;
    for (const char* linea :
         {"  2 - Sucursal Centro", "Sucursal de esta empresa: 2 - Sucursal Centro",
          "La configuración está completa"})
        EXPECT_NE(s.texto.find(linea), std::string::npos) << linea << "\n" << s.texto;
    EXPECT_EQ(empresa_->empresa().filas("select valor from exp_registro where nombre = 'Sucursal' "
                                        "and padre_id = 0"),
              std::vector<std::string>{"2"});

    s = ejecuta("--configurar" + carpeta + " --mostrar", programData_);
    EXPECT_EQ(s.codigo, 0) << s.texto;
    for (const std::string linea :
         {std::string("Conexión de Microsip: Sucursal"), "Empresa: " + db_,
          "Servidor de replicación: 127.0.0.1:" + std::to_string(puerto),
          std::string("VORLAT_PASSWORD ****"), std::string("Sucursal: 2"),
          std::string("Estado: listo para replicar")})
        EXPECT_NE(s.texto.find(linea), std::string::npos) << linea << "\n" << s.texto;
    for (const std::string& secreto :
         {fb.password, passwordReplicacionPrueba(), std::string(kPassword)})
        EXPECT_EQ(s.texto.find(secreto), std::string::npos);

    // The successful set-up gave only the database user and its password. The branch password is
    // still the one SetUp wrote, so this session also shows that storing some credentials keeps
    // the others.
    s = ejecuta("--una-sesion" + carpeta, programData_);
    EXPECT_EQ(s.codigo, 0) << s.texto;
    EXPECT_NE(s.texto.find("* Terminado *"), std::string::npos) << s.texto;
    relay_->detiene();
}

// A program installed by the package (the marker beside its bin folder)
// takes its folders from the marker and leaves updates to the package
// manager; an explicit folder of its own keeps everything there.
TEST_F(RunnerTest, APackageInstallationIsToldByItsMarker) {
    const fs::path prefijo = raiz_ / "usr";
    fs::create_directories(prefijo / "bin");
    fs::create_directories(prefijo / "share" / "vorlat");
    fs::create_directories(raiz_ / "var");
    fs::create_directories(raiz_ / "etc");
    fs::create_directories(raiz_ / "otra");
    const fs::path programa = prefijo / "bin" / "vorlat-cliente";
    std::error_code ec;
    // A hard link gives the program a path of its own under this prefix, next to the marker. Hard
    // links cannot cross file systems, so a copy is made when linking fails.
    fs::create_hard_link(VORLAT_CLIENTE, programa, ec);
    if (ec) fs::copy_file(VORLAT_CLIENTE, programa);
    std::ofstream(prefijo / "share" / "vorlat" / "paquete")
        << "carpeta=" << (raiz_ / "var").string() << "\nconfiguracion=" << (raiz_ / "etc").string()
        << "\ndatos_comunes=" << (raiz_ / "var").string() << "\n";
    // Unlike ejecuta, this runs the linked program and does not set VORLAT_PROGRAMDATA, so the
    // common data folder has to come from the marker. If popen fails, `st` is -1, which does not
    // count as a normal exit, and codigo is -1.
    const auto corre = [&](const std::string& args) {
        Salida s;
        FILE* p = ::popen(("'" + programa.string() + "' " + args + " 2>&1").c_str(), "r");
        std::array<char, 4096> buf{};
        while (p && std::fgets(buf.data(), buf.size(), p)) s.texto += buf.data();
        const int st = p ? ::pclose(p) : -1;
        s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return s;
    };
    Salida s = corre("--actualizar");
    EXPECT_EQ(s.codigo, 3) << s.texto;
    EXPECT_NE(s.texto.find("administrador de paquetes"), std::string::npos) << s.texto;

    s = corre("--configurar --servidor central --puerto 4445");
    EXPECT_EQ(s.codigo, 0) << s.texto;
    // The marker gives separate folders for settings and for the program's data, so the ini must
    // appear in the first and not in the second.
    EXPECT_TRUE(fs::exists(raiz_ / "etc" / "VorlatCliente.ini"));
    EXPECT_FALSE(fs::exists(raiz_ / "var" / "VorlatCliente.ini"));
    s = corre("--configurar --mostrar");
    EXPECT_NE(s.texto.find("Carpeta del programa: " + (raiz_ / "var").string()), std::string::npos)
        << s.texto;
    EXPECT_NE(s.texto.find("Microsip/ProgramData.xml"), std::string::npos) << s.texto;

    s = corre("--configurar --carpeta '" + (raiz_ / "otra").string() +
              "' --servidor central --puerto 4445");
    EXPECT_EQ(s.codigo, 0) << s.texto;
    EXPECT_TRUE(fs::exists(raiz_ / "otra" / "VorlatCliente.ini"));
}

}  // namespace
}  // namespace vorlat::test
