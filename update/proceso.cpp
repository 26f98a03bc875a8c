/*
 * Starts a program through one posix_spawn helper: the detached launcher leaves it running in a
 * session of its own, while the waiting one blocks until it ends and keeps its exit code.
 */
#include "update/proceso.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vorlat::update {
namespace {

bool lanza(const std::filesystem::path& programa, const std::vector<std::string>& argumentos,
           bool nuevaSesion, pid_t& pid) {
    std::vector<std::string> textos;
    textos.push_back(programa.string());
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    // The pointers lead into textos, so it must be complete before the first is taken and stay
    // unchanged until the spawn returns.
    for (std::string& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (nuevaSesion) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const int r = posix_spawn(&pid, programa.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return r == 0;
}

}  // namespace

bool TLanzadorDesacoplado::inicia(const std::filesystem::path& programa,
                                  const std::vector<std::string>& argumentos) {
    pid_t pid = 0;
    return lanza(programa, argumentos, true, pid);
}

bool TLanzadorEspera::inicia(const std::filesystem::path& programa,
                             const std::vector<std::string>& argumentos) {
    // Reset first, so that a reused launcher shows no earlier run's code. A child ended by a
    // signal leaves -1 too, although the result is still true.
    codigo = -1;
    pid_t pid = 0;
    if (!lanza(programa, argumentos, false, pid)) return false;
    int estado = 0;
    pid_t r;
    do r = ::waitpid(pid, &estado, 0);
    while (r < 0 && errno == EINTR);
    if (r == pid && WIFEXITED(estado)) codigo = WEXITSTATUS(estado);
    return true;
}

}  // namespace vorlat::update
