/*
 * Creates a folder before each test and deletes the whole tree afterwards, with write and read
 * passing bytes through in binary mode so that line ends and encodings can be compared exactly.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorlat::settings::testing {

// A fresh folder per test, removed afterwards, with byte-exact file helpers.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlat-settings-XXXXXX").string();
        // mkdtemp overwrites the six X's inside this buffer, so dir_ can be set only after it.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path dir_;
};

}  // namespace vorlat::settings::testing
