#pragma once

// A stand-in for the Windows registry: the same key paths and values, kept
// in a text file in the format of the registry editor's exports, so a
// machine's keys can be copied over as they are (saved as UTF-8):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsip\Conexiones\2020]
//   "Nombre del servidor"="localhost"
//   "Directorio de datos"="C:\\Microsip datos\\"
//   "Protocolo"=dword:00000000
//
// Key paths are given without the hive ("SOFTWARE\Microsip\Conexiones");
// keys and value names compare without regard to ASCII case, as Windows
// does. Only string (REG_SZ) and integer (REG_DWORD) values are understood;
// other lines of an export (binary data, deletions) are refused with the
// line number. A missing file is an empty registry.
//
// The object is a snapshot: changes stay in memory until save().

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlat::os {

enum class Hive { LocalMachine, CurrentUser };

class RegistryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Registry {
  public:
    // The stand-in's file in a folder: "registry.reg".
    static std::filesystem::path fileIn(const std::filesystem::path& folder);

    // Loads registryDir()/registry.reg (paths.h).
    Registry();
    // Loads the given file. Throws RegistryError when it exists but cannot be
    // read or is not in the expected format.
    explicit Registry(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    bool keyExists(Hive hive, std::string_view key) const;
    // Names of the direct subkeys, in the order they first appear.
    std::vector<std::string> subKeys(Hive hive, std::string_view key) const;
    // The value when it exists with that type.
    std::optional<std::string> readString(Hive hive, std::string_view key,
                                          std::string_view name) const;
    std::optional<uint32_t> readInteger(Hive hive, std::string_view key,
                                        std::string_view name) const;

    // Create the key (and its parents) when missing.
    void writeString(Hive hive, std::string_view key, std::string_view name,
                     std::string_view value);
    void writeInteger(Hive hive, std::string_view key, std::string_view name, uint32_t value);
    // Removes the key with its values and subkeys.
    void deleteKey(Hive hive, std::string_view key);

    // Writes the file atomically (files.h). Throws FileError.
    void save() const;

  private:
    using Data = std::variant<std::string, uint32_t>;
    struct Value {
        std::string name;  // "" for the key's default value ("@")
        Data data;
    };
    struct Key {
        std::string path;  // with the hive: "HKEY_LOCAL_MACHINE\SOFTWARE\..."
        std::vector<Value> values;
    };

    void parse(std::string_view text);
    const Key* find(Hive hive, std::string_view key) const;
    Key& findOrCreate(Hive hive, std::string_view key);
    void write(Hive hive, std::string_view key, std::string_view name, Data data);
    const Value* findValue(Hive hive, std::string_view key, std::string_view name) const;

    std::filesystem::path file_;
    std::vector<Key> keys_;
};

}  // namespace vorlat::os
