/*
 * Reads and writes settings held as UTF-8 lines of an ini file. load() splits the file into
 * lines_, and a lookup goes from findSection() to findKey() to unquote(), parsing the lines anew
 * each time, so comments and lines that parse as nothing stay as plain text. writeString() checks
 * its arguments, loads the file again, edits a copy of the lines and passes it to save(); the copy
 * becomes lines_ only once the save has succeeded. Errors from reading or replacing the file reach
 * the caller as IniError.
 */
#include "shell/settings/ini_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/os/files.h"
#include "platform/text/codepage.h"
#include "shell/settings/texto_ascii.h"

namespace vorlat::settings {
namespace {

using detail::minuscula;
using detail::mismoTexto;

// Returns a view into the argument's own storage, so the text must outlive the result. The
// carriage return counts as blank because load() strips it only before a line feed, and a last
// line without one may still end in it.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool isComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The section name of a header line, or nullopt.
std::optional<std::string_view> headerName(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    // The first "]" closes the name and whatever follows is ignored: "[ a ] x" gives "a". A line
    // with "[" but no "]" is neither a header nor an entry, so it does not end the section it
    // stands in.
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

// Key and raw value of a "key=value" line, or nullopt.
std::optional<std::pair<std::string_view, std::string_view>> entry(std::string_view line) {
    const std::string_view t = trim(line);
    if (t.empty() || isComment(t) || t.front() == '[') return std::nullopt;
    // The first "=" splits the line, so a value may contain more of them: "a = b=c" gives key "a"
    // and value "b=c". The views point into the line passed in.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::pair{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::string unquote(std::string_view v) {
    // The length check keeps a lone quote from pairing with itself. Only the outer pair goes, and
    // only when both ends are the same character.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Quotes a value that reading would otherwise change (trimmed blanks or a
// pair of enclosing quotes of its own).
std::string stored(std::string_view v) {
    const bool blankEdge = !v.empty() && (v.front() == ' ' || v.front() == '\t' ||
                                          v.back() == ' ' || v.back() == '\t');
    const bool quotedEdge =
        v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    // unquote() removes exactly this added pair, so a value that already has quotes gets a second
    // one: "x" with its quotes is stored as ""x"" and reads back as "x", quotes included.
    if (blankEdge || quotedEdge) return "\"" + std::string(v) + "\"";
    return std::string(v);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    load();
}

void IniFile::load() {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        lines_.clear();
        exists_ = false;
        return;
    }
    std::string bytes;
    try {
        // An error here leaves before any member is assigned, so the object keeps the lines it
        // had.
        bytes = os::readFile(path_);
    } catch (const os::FileError& e) {
        throw IniError(e.what());
    }
    const std::string text = text::cp1252ToUtf8(bytes);
    std::vector<std::string> lines;
    size_t crlf = 0, lf = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (end < text.size()) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
                ++crlf;
            } else {
                ++lf;
            }
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // A final line end reads as a last, empty line, so it is written again.
    if (!text.empty() && text.back() == '\n') lines.emplace_back();
    lines_ = std::move(lines);
    // The more frequent line end wins and is used for the whole file when it is saved. A tie, or a
    // file without line ends, gives CRLF.
    eol_ = lf > crlf ? "\n" : "\r\n";
    exists_ = true;
}

std::optional<IniFile::Location> IniFile::findSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = headerName(lines_[i]);
        if (!name || !mismoTexto(*name, section)) continue;
        // With a header at index 4, keys at 5 and 6, a blank line at 7 and the next header at 8,
        // this ends as header 4, end 8, lastEntry 6. A section without keys keeps lastEntry at its
        // header.
        Location where{i, i + 1, i};
        while (where.end < lines_.size() && !headerName(lines_[where.end])) {
            if (entry(lines_[where.end])) where.lastEntry = where.end;
            ++where.end;
        }
        return where;
    }
    return std::nullopt;
}

std::optional<size_t> IniFile::findKey(const Location& where, std::string_view key) const {
    for (size_t i = where.header + 1; i < where.end; ++i) {
        const auto e = entry(lines_[i]);
        if (e && mismoTexto(e->first, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    const auto where = findSection(section);
    if (!where) return std::nullopt;
    const auto line = findKey(*where, key);
    if (!line) return std::nullopt;
    // findKey() returns only lines that entry() accepts, so the second parse can be dereferenced
    // without a check.
    return unquote(entry(lines_[*line])->second);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    auto v = value(section, key);
    return v ? std::move(*v) : std::string(fallback);
}

bool IniFile::sectionExists(std::string_view section) const {
    return findSection(section).has_value();
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    for (std::string_view part : {section, key, value}) {
        // A line break inside a part would be read back as further lines: the value "1", a break
        // and "b=2" would add a key "b".
        if (part.find_first_of("\r\n") != std::string_view::npos)
            throw IniError("Un valor del archivo " + path_.string() +
                           " no puede tener saltos de línea");
        text::ConversionStats stats;
        // The converted text is dropped; only the statistics matter, so that unsuitable text is
        // refused before the file is touched.
        text::utf8ToCp1252(part, &stats);
        if (!stats.lossless())
            throw IniError("El archivo " + path_.string() +
                           " no puede guardar caracteres fuera de Windows-1252 (clave " +
                           std::string(key) + ")");
    }
    // These names would not read back as given: the key "a=b" would parse as key "a", and the
    // section "x]y" as "x".
    const std::string_view trimmedKey = trim(key);
    if (trimmedKey.empty() || trimmedKey.find('=') != std::string_view::npos ||
        trim(section).empty() || section.find(']') != std::string_view::npos)
        throw IniError("Nombre de sección o clave no válido en " + path_.string());

    // Like the profile functions, change the file as it is now, not as it
    // was when this object read it.
    load();
    std::vector<std::string> lines = lines_;
    std::string newLine = std::string(trimmedKey) + "=" + stored(value);
    if (const auto where = findSection(section)) {
        if (const auto line = findKey(*where, key)) {
            // Keep the key as the file spells it.
            newLine = std::string(entry(lines[*line])->first) + "=" + stored(value);
            lines[*line] = std::move(newLine);
        } else {
            // Inserting right after the last key, or after the header when there is none, keeps
            // the blank lines and comments that close the section below the new key.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(where->lastEntry + 1),
                         std::move(newLine));
        }
    } else {
        // A file that ends with a line end reads as a last empty line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        // One blank line separates the new section from the text before it. The lines "[a]",
        // "x=1", "" become "[a]", "x=1", "", "[b]", "y=2", "", where the last empty one makes the
        // file end with a line end.
        if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(trim(section)) + "]");
        lines.push_back(std::move(newLine));
        lines.emplace_back();
    }
    save(lines);
    lines_ = std::move(lines);
    exists_ = true;
}

std::string IniFile::text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        if (i + 1 < lines_.size()) out += eol_;
    }
    return out;
}

void IniFile::save(const std::vector<std::string>& lines) const {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // Line ends go between lines only, so a last empty line is what yields the final line end:
        // "a" and "" give "a" plus one line end.
        if (i + 1 < lines.size()) out += eol_;
    }
    // Keep the rights of an existing file; a new one gets the usual 0644.
    mode_t mode = 0644;
    struct stat st {};
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
    if (::stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
    try {
        os::writeFileAtomically(path_, text::utf8ToCp1252(out), mode);
    } catch (const os::FileError& e) {
        throw IniError(e.what());
    }
}

}  // namespace vorlat::settings
