#pragma once

// An ini file with the semantics of the Windows profile functions, read and
// written by us: the file holds Windows-1252 bytes, the program sees UTF-8.
// Sections and keys compare without regard to ASCII case; values are trimmed
// and one pair of enclosing quotes is removed; the first occurrence of a
// section or key wins. Reads see the file as it was read; each write reads
// it again, changes one line and replaces it atomically, keeping every other
// line as it stands (comments, other sections and keys, their order and line
// endings).
//
//   IniFile ini(os::programDir() / "VorlatCliente.ini");
//   std::string conexion = ini.readString("vorlat_cliente", "conexion");
//   ini.writeString("vorlat_cliente", "empresa", "ACME, S.A. DE C.V.");

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlat::settings {

class IniError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    // Reads the file when it exists; a missing file is an empty one. Throws
    // IniError when it exists but cannot be read.
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    // Whether the file existed when it was read or has been written since.
    bool exists() const { return exists_; }

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view fallback = {}) const;
    bool sectionExists(std::string_view section) const;

    // Sets the value and saves the file at once. A new key goes after the
    // last key of its section, a new section at the end of the file. Throws
    // IniError, leaving file and object unchanged, when the key or value has
    // a line break, the text is not valid UTF-8 or has a character that
    // Windows-1252 lacks, or the file cannot be written.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    // The file's content as it would be written (UTF-8).
    std::string text() const;

  private:
    struct Location {
        size_t header = 0;     // line of the section header
        size_t end = 0;        // one past the last line that belongs to it
        size_t lastEntry = 0;  // the header or the section's last key line
    };
    std::optional<Location> findSection(std::string_view section) const;
    std::optional<size_t> findKey(const Location& where, std::string_view key) const;
    void load();
    void save(const std::vector<std::string>& lines) const;

    std::filesystem::path path_;
    std::vector<std::string> lines_;  // UTF-8, without line ends
    std::string eol_ = "\r\n";
    bool exists_ = false;
};

}  // namespace vorlat::settings
