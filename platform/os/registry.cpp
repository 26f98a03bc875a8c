/*
 * Keeps a small registry in memory, loaded from a text file in the .reg format and written back as
 * a whole. The constructor parses the file; reads and writes then work on the list of keys, each
 * with its own list of values, and changes reach the disk only through save(). Keys are stored
 * flat under their full path, so parents and subkeys are worked out by comparing prefixes. Names
 * are matched without regard to ASCII case, but keep the spelling they were first stored with.
 */
#include "platform/os/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "platform/os/files.h"
#include "platform/os/paths.h"

namespace vorlat::os {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// Folds ASCII letters only and ignores the locale; bytes of accented UTF-8 letters must match
// exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameText(text.substr(0, prefix.size()), prefix);
}

std::string_view hiveName(Hive hive) {
    return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// "SOFTWARE\\Microsip\\" and "\\SOFTWARE\\Microsip" both name SOFTWARE\Microsip.
std::string fullPath(Hive hive, std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    // The hive name comes first, so the result has the same form as a section header in the file.
    // An empty key gives the hive itself.
    std::string path(hiveName(hive));
    if (!key.empty()) path.append("\\").append(key);
    return path;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A quoted string with \\ and \" escapes at the start of `s`; the rest of
// `s` follows it. Returns false when it is not closed.
bool takeQuoted(std::string_view& s, std::string& out) {
    // On success `s` starts just after the closing quote, so the caller can check what follows. On
    // failure `s` is unchanged, but `out` may hold part of the text.
    if (s.empty() || s.front() != '"') return false;
    out.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // string: "a\"b" gives a"b.
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// The inverse of takeQuoted(): C:\x is written as "C:\\x". Line breaks have no escape here, which
// is why the write functions refuse them.
std::string regQuoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::filesystem::path Registry::fileIn(const std::filesystem::path& folder) {
    return folder / "registry.reg";
}

Registry::Registry() : Registry(fileIn(registryDir())) {}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    // A missing file is a normal first start: the registry is empty and save() creates the file.
    if (!std::filesystem::exists(file_, ec)) return;
    std::string text;
    try {
        text = readFile(file_);
    } catch (const FileError& e) {
        throw RegistryError(e.what());
    }
    parse(text);
}

// Stops at the first malformed line by throwing with its number, rather than skipping it, since a
// later save() would drop whatever had been skipped. Comment lines are accepted but not stored, so
// saving loses them.
void Registry::parse(std::string_view text) {
    Key* current = nullptr;
    size_t lineNumber = 0;
    auto bad = [&](const char* why) {
        throw RegistryError("Registro " + file_.string() + ", línea " + std::to_string(lineNumber) +
                            ": " + why);
    };
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == ';') continue;
        if (lineNumber == 1 && (line == kHeader || line == "REGEDIT4")) continue;
        if (line.front() == '[') {
            if (line.back() != ']') bad("falta el corchete de cierre");
            std::string_view path = trim(line.substr(1, line.size() - 2));
            if (path.starts_with("-")) bad("no se admite borrar claves");
            // Only the part before the first backslash is checked, so a hive alone is accepted,
            // while an empty path or an abbreviated hive name is not.
            const bool known = sameText(path.substr(0, path.find('\\')), "HKEY_LOCAL_MACHINE") ||
                               sameText(path.substr(0, path.find('\\')), "HKEY_CURRENT_USER");
            if (!known) bad("rama del registro desconocida");
            while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
            // A section that appears twice is merged into the first one, so find() has a single
            // entry per path.
            auto it = std::find_if(keys_.begin(), keys_.end(),
                                   [&](const Key& k) { return sameText(k.path, path); });
            if (it == keys_.end()) {
                keys_.push_back(Key{std::string(path), {}});
                current = &keys_.back();
            } else {
                current = &*it;
            }
            continue;
        }
        if (current == nullptr) bad("valor fuera de una clave");
        std::string name;
        // "@" is the key's default value and is stored under the empty name, as save() expects.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (!takeQuoted(line, name)) {
            bad("nombre de valor mal formado");
        }
        line = trim(line);
        if (line.empty() || line.front() != '=') bad("falta '='");
        line = trim(line.substr(1));
        Data data;
        if (line.starts_with("\"")) {
            std::string s;
            // The text must close and nothing but blanks may follow it, so "a" b is an error.
            if (!takeQuoted(line, s) || !trim(line).empty()) bad("texto mal formado");
            data = std::move(s);
        } else if (startsWithText(line, "dword:")) {
            const std::string_view hex = line.substr(6);
            // The digits are checked first because stoul() would also take a sign, blanks or a 0x
            // prefix. Eight hex digits at most always fit 32 bits; "dword:1F" gives 31.
            if (hex.empty() || hex.size() > 8 || !std::all_of(hex.begin(), hex.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                }))
                bad("número dword mal formado");
            data = static_cast<uint32_t>(std::stoul(std::string(hex), nullptr, 16));
        } else {
            bad("tipo de valor no admitido");
        }
        // A repeated name replaces the earlier data, so the last line wins.
        auto it = std::find_if(current->values.begin(), current->values.end(),
                               [&](const Value& v) { return sameText(v.name, name); });
        if (it == current->values.end())
            current->values.push_back(Value{std::move(name), std::move(data)});
        else
            it->data = std::move(data);
    }
}

// Finds only keys stored under their own path. One that exists merely as a parent gives nullptr
// here, though keyExists() accepts it.
const Registry::Key* Registry::find(Hive hive, std::string_view key) const {
    const std::string path = fullPath(hive, key);
    for (const Key& k : keys_)
        if (sameText(k.path, path)) return &k;
    return nullptr;
}

Registry::Key& Registry::findOrCreate(Hive hive, std::string_view key) {
    const std::string path = fullPath(hive, key);
    for (Key& k : keys_)
        if (sameText(k.path, path)) return k;
    keys_.push_back(Key{path, {}});
    return keys_.back();
}

bool Registry::keyExists(Hive hive, std::string_view key) const {
    if (find(hive, key)) return true;
    // A key named only as the parent of another exists as well.
    const std::string prefix = fullPath(hive, key) + "\\";
    return std::any_of(keys_.begin(), keys_.end(),
                       [&](const Key& k) { return startsWithText(k.path, prefix); });
}

// Returns direct children only, including those known just from a deeper path. With A\B\C and
// A\B\D stored, asking for A gives B once.
std::vector<std::string> Registry::subKeys(Hive hive, std::string_view key) const {
    const std::string prefix = fullPath(hive, key) + "\\";
    std::vector<std::string> names;
    for (const Key& k : keys_) {
        if (!startsWithText(k.path, prefix)) continue;
        std::string_view rest = std::string_view(k.path).substr(prefix.size());
        rest = rest.substr(0, rest.find('\\'));
        // A doubled backslash inside a stored path leaves an empty name here, which is no subkey.
        if (rest.empty()) continue;
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return sameText(n, rest); }))
            names.emplace_back(rest);
    }
    return names;
}

const Registry::Value* Registry::findValue(Hive hive, std::string_view key,
                                           std::string_view name) const {
    const Key* k = find(hive, key);
    if (!k) return nullptr;
    for (const Value& v : k->values)
        if (sameText(v.name, name)) return &v;
    return nullptr;
}

std::optional<std::string> Registry::readString(Hive hive, std::string_view key,
                                                std::string_view name) const {
    const Value* v = findValue(hive, key, name);
    // A value of the other type counts as absent: a dword is not converted to text, nor a text to
    // a number in readInteger().
    if (v == nullptr || !std::holds_alternative<std::string>(v->data)) return std::nullopt;
    return std::get<std::string>(v->data);
}

std::optional<uint32_t> Registry::readInteger(Hive hive, std::string_view key,
                                              std::string_view name) const {
    const Value* v = findValue(hive, key, name);
    if (v == nullptr || !std::holds_alternative<uint32_t>(v->data)) return std::nullopt;
    return std::get<uint32_t>(v->data);
}

// Creates the key when needed and replaces a value of the same name, even one of another type.
// Nothing is saved yet.
void Registry::write(Hive hive, std::string_view key, std::string_view name, Data data) {
    Key& k = findOrCreate(hive, key);
    for (Value& v : k.values) {
        if (sameText(v.name, name)) {
            v.data = std::move(data);
            return;
        }
    }
    k.values.push_back(Value{std::string(name), std::move(data)});
}

void Registry::writeString(Hive hive, std::string_view key, std::string_view name,
                           std::string_view value) {
    // The file holds one value per line, so a line break would split the entry and make the next
    // load fail.
    if (value.find_first_of("\r\n") != std::string_view::npos ||
        name.find_first_of("\r\n") != std::string_view::npos)
        throw RegistryError("El registro no admite saltos de línea en nombres ni valores");
    write(hive, key, name, std::string(value));
}

void Registry::writeInteger(Hive hive, std::string_view key, std::string_view name,
                            uint32_t value) {
    if (name.find_first_of("\r\n") != std::string_view::npos)
        throw RegistryError("El registro no admite saltos de línea en nombres");
    write(hive, key, name, value);
}

// Removes the key with everything below it, as the file stores subkeys as separate entries. An
// unknown key changes nothing.
void Registry::deleteKey(Hive hive, std::string_view key) {
    const std::string path = fullPath(hive, key);
    const std::string prefix = path + "\\";
    std::erase_if(keys_, [&](const Key& k) {
        return sameText(k.path, path) || startsWithText(k.path, prefix);
    });
}

void Registry::save() const {
    std::string out(kHeader);
    out += "\r\n";
    for (const Key& k : keys_) {
        out += "\r\n[" + k.path + "]\r\n";
        for (const Value& v : k.values) {
            // The empty name goes back to the "@" form that parse() reads.
            out += v.name.empty() ? std::string("@") : regQuoted(v.name);
            out += '=';
            if (const auto* s = std::get_if<std::string>(&v.data)) {
                out += regQuoted(*s);
            } else {
                char hex[16];
                // Ten becomes "dword:0000000a": 14 characters and the terminator, which fit the 16
                // bytes.
                std::snprintf(hex, sizeof hex, "dword:%08x", std::get<uint32_t>(v.data));
                out += hex;
            }
            out += "\r\n";
        }
    }
    // The whole text is built first and replaces the file in one step, so a failed save leaves the
    // previous registry intact.
    writeFileAtomically(file_, out, 0644);
}

}  // namespace vorlat::os
