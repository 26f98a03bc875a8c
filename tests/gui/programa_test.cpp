// The program itself: a second copy in the same folder exits at once and
// leaves the first one running; the end of the user's session (SIGTERM)
// closes the first one without questions.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t lanza(const fs::path& carpeta) {
    const std::string home = "VORLAT_HOME=" + carpeta.string();
    std::vector<std::string> env{home, "QT_QPA_PLATFORM=offscreen"};
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (v.rfind("VORLAT_HOME=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string programa = VORLAT_CLIENTE;
    char* argv[] = {programa.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// The exit code, or -1 when the process is still running after `espera`.
int espera(pid_t pid, std::chrono::milliseconds espera) {
    const auto fin = std::chrono::steady_clock::now() + espera;
    while (std::chrono::steady_clock::now() < fin) {
        int estado = 0;
        if (::waitpid(pid, &estado, WNOHANG) == pid)
            return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

std::string textoDe(const fs::path& carpeta) {
    std::string t;
    if (!fs::exists(carpeta)) return t;
    for (const auto& e : fs::directory_iterator(carpeta)) {
        std::ifstream in(e.path(), std::ios::binary);
        t += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return t;
}

TEST(ProgramaCliente, SecondCopyExitsAndTheEndOfSessionCloses) {
    const fs::path carpeta =
        fs::temp_directory_path() / ("vorlat_programa_" + std::to_string(::getpid()));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);

    const pid_t primera = lanza(carpeta);
    ASSERT_GT(primera, 0);
    // Up once it holds the lock (after its splash).
    const auto limite = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(carpeta / "VorlatCliente.ins") && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(espera(primera, 0ms), -1) << "the first copy ended early";

    const pid_t segunda = lanza(carpeta);
    ASSERT_GT(segunda, 0);
    EXPECT_EQ(espera(segunda, 20s), 0);
    EXPECT_EQ(espera(primera, 200ms), -1) << "the first copy must go on";
    // Both wrote their start line to the day's file.
    const std::string log = textoDe(carpeta / "logs");
    EXPECT_NE(log.find("Vorlat cliente - versión"), log.rfind("Vorlat cliente - versión")) << log;

    ::kill(primera, SIGTERM);
    const int rc = espera(primera, 20s);
    if (rc == -1) ::kill(primera, SIGKILL), espera(primera, 5s);
    EXPECT_EQ(rc, 0);
    fs::remove_all(carpeta);
}

}  // namespace
