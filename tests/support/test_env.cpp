/*
 * Resolves the test server's address and login from environment variables and a credentials file,
 * and hands out database paths in a folder named after this process. Settings and folder sit in
 * function-local statics: each is built on the first call, and if that throws, the next call tries
 * again. Asking for a database path is enough to create the folder.
 */
#include "test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vorlat::test {
namespace {

// A variable set to nothing counts as unset and yields the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string unquote(std::string value) {
    // The size check keeps a lone quote, which is both front and back, from being taken for a
    // pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

FirebirdServer loadServer() {
    FirebirdServer server;
    server.host = envOr("VORLAT_TEST_FB_HOST", server.host);
    server.port = std::stoi(envOr("VORLAT_TEST_FB_PORT", std::to_string(server.port)));
    const std::string file = envOr("VORLAT_TEST_CREDENTIALS", "");
    if (file.empty())
        throw std::runtime_error(
            "VORLAT_TEST_CREDENTIALS is not set: run the tests through scripts/test.sh");
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
        throw std::runtime_error("credentials file not found: " + file);
    // Any group or other bit refuses the file: 0640 throws, 0600 passes.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw std::runtime_error("credentials file is readable by others: " + file);
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may itself contain one.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unquote(line.substr(eq + 1));
        if (key == "ISC_USER") server.user = value;
        if (key == "ISC_PASSWORD") server.password = value;
    }
    if (server.user.empty() || server.password.empty())
        throw std::runtime_error("credentials file lacks ISC_USER/ISC_PASSWORD: " + file);
    return server;
}

struct Folder {
    std::filesystem::path path;
    Folder() {
        const std::filesystem::path base = envOr("VORLAT_TEST_DBDIR", "/tmp/vorlat-testdb");
        path = base / ("run-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        // The server runs as another user and must be able to create files here.
        std::filesystem::permissions(path, std::filesystem::perms::all);
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string FirebirdServer::connectionPrefix() const {
    return host + "/" + std::to_string(port) + ":";
}

const FirebirdServer& firebirdServer() {
    static const FirebirdServer server = loadServer();
    return server;
}

const std::filesystem::path& databaseFolder() {
    static const Folder folder;
    return folder.path;
}

std::filesystem::path uniqueDatabasePath(const std::string& stem) {
    // One counter serves every stem: "a" then "b" give a-1.fdb and b-2.fdb.
    static std::atomic<int> counter{0};
    return databaseFolder() / (stem + "-" + std::to_string(++counter) + ".fdb");
}

}  // namespace vorlat::test
