#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fb/attachment.h"
#include "test_env.h"

namespace vorlat::fb::testing {

// Administrator connection to `path` on the test server.
inline ConnectionParams adminParams(const std::string& path, const std::string& charset = "UTF8") {
    const auto& server = vorlat::test::firebirdServer();
    return ConnectionParams{server.connectionPrefix() + path, server.user, server.password, "",
                            charset};
}

// One database per test suite (created once per process), dropped at the end.
class DatabaseTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        path_ = vorlat::test::uniqueDatabasePath("fb").string();
        createDatabase(adminParams(path_), CreateOptions{8192, "WIN1252"});
    }
    static void TearDownTestSuite() {
        try {
            dropDatabase(adminParams(path_));
        } catch (const Error&) {
        }
    }
    static const std::string& path() { return path_; }
    static ConnectionParams params(const std::string& charset = "UTF8") {
        return adminParams(path_, charset);
    }

  private:
    static inline std::string path_;
};

}  // namespace vorlat::fb::testing
