/*
 * Checks where the program finds its folders, how it names the machine and user, how it replaces
 * files, and how it keeps registry data in a text export. The path tests work on state shared by
 * the whole process, environment variables and setter overrides, so they clear what they depend on
 * first and undo it at the end. The file and registry tests take their folder from the TempDir
 * fixture, write an input there, and then check the result by reading it back or by the error
 * thrown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/os/files.h"
#include "platform/os/machine.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"

namespace vorlat::os {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's inside the buffer it is given, so the pattern has to be a writable
    // string and holds the real folder name only after the call. A failed ASSERT in SetUp keeps
    // the test body from running.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorlat-os-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before the caller opens it. An existing file is truncated first.
    void write(const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST(Paths, SetterBeatsEnvironmentWhichBeatsTheSystem) {
    ::unsetenv("VORLAT_HOME");
    ::unsetenv("VORLAT_PROGRAMDATA");
    ::unsetenv("VORLAT_REGISTRY");
    // nullopt withdraws an override. Both layers must be empty here, or the defaults below would
    // be hidden by a value left from the shell or from another test.
    setProgramDir(std::nullopt);
    setCommonAppDataDir(std::nullopt);
    setRegistryDir(std::nullopt);

    // Without overrides: the test executable's folder and the fixed default.
    EXPECT_TRUE(fs::exists(programDir() / "os_test")) << programDir();
    EXPECT_EQ(commonAppDataDir(), "/etc/xdg");
    EXPECT_EQ(registryDir(), "/etc/xdg/Registry");

    ::setenv("VORLAT_HOME", "/env/home", 1);
    ::setenv("VORLAT_PROGRAMDATA", "/env/data", 1);
    EXPECT_EQ(programDir(), "/env/home");
    EXPECT_EQ(commonAppDataDir(), "/env/data");
    EXPECT_EQ(registryDir(), "/env/data/Registry");  // follows the data folder
    ::setenv("VORLAT_REGISTRY", "/env/reg", 1);
    EXPECT_EQ(registryDir(), "/env/reg");

    // The three environment variables are still set at this point, so these checks show the setter
    // winning over them and not just filling a gap.
    setProgramDir("/set/home");
    setCommonAppDataDir("/set/data");
    setRegistryDir("/set/reg");
    EXPECT_EQ(programDir(), "/set/home");
    EXPECT_EQ(commonAppDataDir(), "/set/data");
    EXPECT_EQ(registryDir(), "/set/reg");

    // Withdrawing the setter uncovers the environment value again, so a setter hides the lower
    // layer without replacing it.
    setProgramDir(std::nullopt);
    setCommonAppDataDir(std::nullopt);
    setRegistryDir(std::nullopt);
    EXPECT_EQ(programDir(), "/env/home");
    ::unsetenv("VORLAT_HOME");
    ::unsetenv("VORLAT_PROGRAMDATA");
    ::unsetenv("VORLAT_REGISTRY");
}

TEST(Paths, TheSettingsFolderIsTheProgramFolderUnlessRedirected) {
    ::unsetenv("VORLAT_CONFIG");
    setConfigDir(std::nullopt);
    // The test program was not installed by the package.
    EXPECT_FALSE(paquete().has_value());
    // The settings folder has no value of its own yet, so it follows this one. VORLAT_HOME needs
    // no clearing because the setter wins over it.
    setProgramDir("/set/home");
    EXPECT_EQ(configDir(), "/set/home");
    ::setenv("VORLAT_CONFIG", "/env/config", 1);
    EXPECT_EQ(configDir(), "/env/config");
    setConfigDir("/set/config");
    EXPECT_EQ(configDir(), "/set/config");
    setConfigDir(std::nullopt);
    setProgramDir(std::nullopt);
    ::unsetenv("VORLAT_CONFIG");
}

TEST_F(TempDir, ThePackageMarkerNamesThreeAbsoluteFolders) {
    struct Caso {
        const char* texto;
        bool valido;
    };
    // Lines starting with # are skipped. One missing key or one relative path makes the whole
    // marker count as absent; no partly filled result is returned.
    const Caso casos[] = {
        {"# comentario\ncarpeta=/var/lib/v\nconfiguracion=/etc/v\ndatos_comunes=/var/lib/v\n",
         true},
        {"carpeta=/var/lib/v\nconfiguracion=/etc/v\n", false},                   // one missing
        {"carpeta=var/lib/v\nconfiguracion=/etc/v\ndatos_comunes=/d\n", false},  // relative
        {"", false},
    };
    for (const Caso& c : casos) {
        // The same file is rewritten for each case. Truncation matters: the empty case would
        // otherwise still see the lines of the case before it.
        write(dir_ / "paquete", c.texto);
        const auto p = leePaquete(dir_ / "paquete");
        EXPECT_EQ(p.has_value(), c.valido) << c.texto;
        if (p) {
            EXPECT_EQ(p->carpeta, "/var/lib/v");
            EXPECT_EQ(p->configuracion, "/etc/v");
            EXPECT_EQ(p->datosComunes, "/var/lib/v");
        }
    }
    // A marker that does not exist gives an empty result, the same as an invalid one, and not an
    // exception.
    EXPECT_FALSE(leePaquete(dir_ / "no-existe").has_value());
}

TEST(Machine, NamesAreThoseOfTheSystem) {
    char host[256] = {};
    // When the name is too long for the buffer, gethostname may leave out the closing zero.
    // Passing one byte less keeps the last zero of the array in place.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(computerName(), host);
    // The account of the effective user, even without $USER.
    const char* saved = std::getenv("USER");
    // Copied before unsetenv, since the pointer from getenv may not outlive a change to the
    // environment.
    const std::string before = saved ? saved : "";
    ::unsetenv("USER");
    const std::string name = userName();
    if (saved) ::setenv("USER", before.c_str(), 1);
    EXPECT_FALSE(name.empty());
    // A placeholder would pass the check for an empty name, so it is refused separately.
    EXPECT_NE(name, "Unknown");
}

TEST_F(TempDir, AtomicWriteReplacesWithTheGivenModeAndLeavesNoTemporary) {
    const fs::path file = dir_ / "x.txt";
    write(file, "old");
    ::chmod(file.c_str(), 0644);
    // umask can only be read by setting it, so this call fetches the old value and the next one
    // sets the mask under test.
    const mode_t old = ::umask(0);
    ::umask(0077);  // the mode is applied as given, whatever the umask
    writeFileAtomically(file, "new content", 0640);
    ::umask(old);
    EXPECT_EQ(readFile(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Creating a file with 0640 under umask 0077 would leave 0600, and keeping the old file's mode
    // would leave 0644. Only applying the mode explicitly gives 0640. The 07777 mask drops the
    // file type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // One entry means just x.txt; a temporary left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A folder that does not exist: an error naming the file, target untouched.
    EXPECT_THROW(writeFileAtomically(dir_ / "missing" / "y.txt", "x", 0600), FileError);
    EXPECT_THROW(readFile(dir_ / "none.txt"), FileError);
}

constexpr const char* kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsip\\Conexiones\\2020]\r\n"
    "\"Nombre del servidor\"=\"srv:3051\"\r\n"
    "\"Directorio de datos\"=\"C:\\\\Microsip datos\\\\\"\r\n"
    "\"Protocolo\"=dword:00000001\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsip\\Conexiones\\Local\\Extra]\r\n"
    "@=\"default \\\"quoted\\\"\"\r\n";

TEST_F(TempDir, RegistryReadsAnExportWithoutRegardToCase) {
    const fs::path file = Registry::fileIn(dir_);
    write(file, kExport);
    const Registry reg(file);
    const std::string key = "software\\MICROSIP\\conexiones\\2020";
    EXPECT_EQ(reg.readString(Hive::LocalMachine, key, "nombre DEL servidor"), "srv:3051");
    // Four backslashes in the C++ literal are two in the file and one in the value, also for the
    // one right before the closing quote.
    EXPECT_EQ(reg.readString(Hive::LocalMachine, key, "Directorio de datos"),
              "C:\\Microsip datos\\");
    EXPECT_EQ(reg.readInteger(Hive::LocalMachine, key, "Protocolo"), 1u);
    // Wrong type, missing value, other hive.
    EXPECT_EQ(reg.readString(Hive::LocalMachine, key, "Protocolo"), std::nullopt);
    EXPECT_EQ(reg.readInteger(Hive::LocalMachine, key, "Nombre del servidor"), std::nullopt);
    EXPECT_EQ(reg.readString(Hive::LocalMachine, key, "Otro"), std::nullopt);
    EXPECT_FALSE(reg.keyExists(Hive::CurrentUser, key));

    // "Local" exists only as the parent of "Extra".
    EXPECT_EQ(reg.subKeys(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones"),
              (std::vector<std::string>{"2020", "Local"}));
    EXPECT_TRUE(reg.keyExists(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\local"));
    // The empty value name reads the key's default value, which the export writes as @.
    EXPECT_EQ(
        reg.readString(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\Local\\Extra", ""),
        "default \"quoted\"");
}

TEST_F(TempDir, RegistryWritesWhatItReadsBack) {
    const fs::path file = Registry::fileIn(dir_);
    {
        Registry reg(file);  // missing file: empty registry
        EXPECT_TRUE(reg.subKeys(Hive::LocalMachine, "SOFTWARE").empty());
        reg.writeString(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\A", "Nombre",
                        "a\\b \"c\" ñ");
        // The largest 32-bit value, which would show a signed or narrowed conversion on the way
        // out or back.
        reg.writeInteger(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\A", "Protocolo",
                         0xFFFFFFFFu);
        reg.writeString(Hive::CurrentUser, "Software\\X", "v", "u");
        reg.writeString(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\B\\C", "v", "1");
        // Deleting B must take its child C along. If C survived, B would still be listed as its
        // parent, and the last check expects only A.
        reg.deleteKey(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones\\B");
        EXPECT_THROW(reg.writeString(Hive::LocalMachine, "K", "v", "line\nbreak"), RegistryError);
        reg.save();
    }
    // A second object parses the saved file, so the checks below see what reached the disk and not
    // what the first one held in memory.
    const Registry again(file);
    const std::string key = "SOFTWARE\\Microsip\\Conexiones\\A";
    EXPECT_EQ(again.readString(Hive::LocalMachine, key, "Nombre"), "a\\b \"c\" ñ");
    EXPECT_EQ(again.readInteger(Hive::LocalMachine, key, "Protocolo"), 0xFFFFFFFFu);
    EXPECT_EQ(again.readString(Hive::CurrentUser, "Software\\X", "v"), "u");
    EXPECT_EQ(again.subKeys(Hive::LocalMachine, "SOFTWARE\\Microsip\\Conexiones"),
              std::vector<std::string>{"A"});
}

TEST_F(TempDir, RegistryRefusesWhatItDoesNotUnderstandWithTheLine) {
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=hex:01,02\r\n", 2},
        {"\"v\"=\"outside a key\"\r\n", 1},
        {"[HKEY_LOCAL_MACHINE\\A\r\n", 1},
        {"[HKEY_NOWHERE\\A]\r\n", 1},
        {"[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"open\r\n", 2},
        {"[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=dword:123456789\r\n", 2},
        {"[-HKEY_LOCAL_MACHINE\\A]\r\n", 1},
    };
    for (const Case& c : cases) {
        write(Registry::fileIn(dir_), c.text);
        try {
            Registry reg(Registry::fileIn(dir_));
            // Reached only if the constructor accepted the text. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const RegistryError& e) {
            EXPECT_NE(std::string(e.what()).find("línea " + std::to_string(c.line)),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace vorlat::os
