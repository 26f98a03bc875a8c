#pragma once

#include <filesystem>
#include <string>

namespace vorlat::test {

// Where the test Firebird server is and how to log in as its administrator.
// scripts/test.sh starts the server and writes the credentials into an
// owner-only file named by VORLAT_TEST_CREDENTIALS; nothing is built in.
struct FirebirdServer {
    std::string host = "127.0.0.1";
    int port = 3050;
    std::string user;
    std::string password;

    // "127.0.0.1/3050:" prefix for a database path on this server.
    std::string connectionPrefix() const;
};

// Reads the server settings once per process. A missing or world-readable
// credentials file throws: a test run without its server is a broken setup.
const FirebirdServer& firebirdServer();

// A folder the Firebird server process may create database files in. It is
// created on first use and removed with its content at process exit.
const std::filesystem::path& databaseFolder();

// A fresh, unused database file path inside databaseFolder().
std::filesystem::path uniqueDatabasePath(const std::string& stem);

}  // namespace vorlat::test
