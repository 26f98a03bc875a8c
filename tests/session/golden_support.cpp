/*
 * Turns the golden text files into the cases the session tests compare against. loadLines drops
 * comments and blank lines, and the two loaders dispatch on the first word of each remaining line,
 * adding data to the case opened last, so a header line must precede its data. Escaped text goes
 * through unescape, compressed bytes through fromHex and typed rows through parseRow and
 * parseValue. Unknown lines and value tokens throw, so a typing error in a golden file cannot pass
 * as a shorter test.
 */
#include "golden_support.h"

#include <fstream>
#include <stdexcept>

namespace vorlat::session::golden {

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as text.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'x') {
            // For "\x41B" the digits "41" give the byte 'A'; skipping both leaves the loop at 'B'.
            // std::stoi throws if no hex digit follows the x.
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'n') {
            out += '\n';
        } else {
            out += c;  // \\ and \"
        }
    }
    return out;
}

std::string fromHex(std::string_view hex) {
    std::string out;
    // Takes digits in pairs, so a last digit without a partner is not read.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

Value parseValue(std::string_view t) {
    auto after = [&](std::string_view p) { return std::string(t.substr(p.size())); };
    if (t == "null") return Value{};
    // The 3 counts the t and both quotes: t"ab" has 5 characters, so 2 are taken from position 2.
    if (t.starts_with("t\"")) return unescape(t.substr(2, t.size() - 3));
    // The cast picks the int64_t alternative of Value, since long long may be a different type of
    // the same size.
    if (t.starts_with("i:")) return static_cast<int64_t>(std::stoll(after("i:")));
    if (t.starts_with("f:")) return std::stod(after("f:"));
    if (t.starts_with("b:")) return after("b:") == "1";
    if (t.starts_with("x:")) return Bytes{fromHex(after("x:"))};
    if (t.starts_with("d:")) {
        const std::string s = after("d:");
        return Date::fromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)),
                             std::stoi(s.substr(8, 2)));
    }
    // Reads fixed positions, HH:MM:SS and then four digits from position 9. The fraction must be
    // written in full: 5000 and 5 are different numbers here.
    auto parseTime = [](const std::string& s) {
        return Time::fromHms(std::stoi(s.substr(0, 2)), std::stoi(s.substr(3, 2)),
                             std::stoi(s.substr(6, 2)), std::stoi(s.substr(9, 4)));
    };
    if (t.starts_with("h:")) return parseTime(after("h:"));
    if (t.starts_with("ts:")) {
        const std::string s = after("ts:");
        // The date takes positions 0 to 9 and the time starts at 11; the character between them is
        // not looked at.
        return Timestamp{Date::fromYmd(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)),
                                       std::stoi(s.substr(8, 2))),
                         parseTime(s.substr(11))};
    }
    throw std::runtime_error("golden: unknown value token " + std::string(t));
}

std::vector<Value> parseRow(std::string_view line) {
    std::vector<Value> row;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        // Quoted text runs to the next quote that no backslash precedes, stepping two characters
        // over an escape, so it may hold blanks and \". The closing quote stays in the token
        // because parseValue counts it.
        if (line.substr(i, 2) == "t\"") {
            j = i + 2;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            ++j;
        } else {
            while (j < line.size() && line[j] != ' ') ++j;
        }
        row.push_back(parseValue(line.substr(i, j - i)));
        i = j;
    }
    return row;
}

std::vector<std::string> loadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("golden: cannot open " + path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A # starts a comment only in the first column; further on it is data.
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

std::vector<RecordSetCase> loadRecordSets(const std::string& path) {
    std::vector<RecordSetCase> cases;
    for (const auto& line : loadLines(path)) {
        if (line.starts_with("case ")) {
            RecordSetCase c;
            // With no second word, find gives npos, sp + 1 wraps to 0 and the whole line is
            // compared with "both", which leaves the flag false.
            const auto sp = line.find(' ', 5);
            c.name = line.substr(5, sp - 5);
            c.both = line.substr(sp + 1) == "both";
            cases.push_back(std::move(c));
        } else if (line.starts_with("col ")) {
            Columna col;
            // "col 3 4 ID" gives type 3, size 4 and name "ID". The name is the rest of the line
            // and may hold blanks.
            std::size_t a = 4, b = line.find(' ', a);
            col.tipo = std::stoi(line.substr(a, b - a));
            a = b + 1;
            b = line.find(' ', a);
            col.tamano = std::stoi(line.substr(a, b - a));
            col.nombre = line.substr(b + 1);
            cases.back().columnas.push_back(col);
        } else if (line.starts_with("block ")) {
            cases.back().bloques.push_back(unescape(line.substr(6)));
        } else if (line.starts_with("row ")) {
            cases.back().filas.push_back(parseRow(line.substr(4)));
        } else if (line != "end") {
            throw std::runtime_error("golden: bad line " + line);
        }
    }
    return cases;
}

WireCorpus loadWire(const std::string& path) {
    WireCorpus w;
    for (const auto& line : loadLines(path)) {
        if (line.starts_with("params ")) {
            w.params.push_back({line.substr(7), {}, {}});
        } else if (line.starts_with("block ")) {
            w.blocks.push_back({line.substr(6), {}, {}});
        } else if (line.starts_with("line ")) {
            w.params.back().lines.push_back(unescape(line.substr(5)));
        } else if (line.starts_with("payload ")) {
            // Kept as written, without unescaping, because the tests put it on the wire as it is.
            w.params.back().payload = line.substr(8);
        } else if (line.starts_with("text ")) {
            w.blocks.back().text = unescape(line.substr(5));
        } else if (line.starts_with("zlib ")) {
            w.blocks.back().zlib = fromHex(line.substr(5));
        } else if (line != "end") {
            throw std::runtime_error("golden: bad line " + line);
        }
    }
    return w;
}

// Returns a reference into the corpus, valid while the corpus lives. An unknown name throws
// instead of giving an empty case.
const ParamsCase& WireCorpus::param(const std::string& name) const {
    for (const auto& p : params) {
        if (p.name == name) return p;
    }
    throw std::runtime_error("golden: no params " + name);
}

const BlockCase& WireCorpus::block(const std::string& name) const {
    for (const auto& b : blocks) {
        if (b.name == name) return b;
    }
    throw std::runtime_error("golden: no block " + name);
}

std::string goldenPath(const std::string& file) {
    return std::string(VORLAT_GOLDEN_DIR) + "/" + file;
}

}  // namespace vorlat::session::golden
