#pragma once

// Reader of the hand-written golden files under tests/session/golden.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"
#include "session/recordset.h"

namespace vorlat::session::golden {

// "\xNN" is a byte, "\\" a backslash, "\r" and "\n" CR and LF.
std::string unescape(std::string_view s);
// "<hex>" to bytes.
std::string fromHex(std::string_view hex);
// One typed value token (see recordsets.txt).
Value parseValue(std::string_view token);
// A row of space-separated tokens (quoted text may hold blanks).
std::vector<Value> parseRow(std::string_view line);

struct RecordSetCase {
    std::string name;
    bool both = false;
    std::vector<Columna> columnas;
    std::vector<std::string> bloques;
    std::vector<std::vector<Value>> filas;
};

std::vector<RecordSetCase> loadRecordSets(const std::string& path);

struct ParamsCase {
    std::string name;
    std::vector<std::string> lines;  // Windows-1252 bytes
    std::string payload;
};
struct BlockCase {
    std::string name;
    std::string text;  // Windows-1252 bytes
    std::string zlib;
};
struct WireCorpus {
    std::vector<ParamsCase> params;
    std::vector<BlockCase> blocks;
    const ParamsCase& param(const std::string& name) const;
    const BlockCase& block(const std::string& name) const;
};
WireCorpus loadWire(const std::string& path);

// Lines of a golden file without comments and blank lines.
std::vector<std::string> loadLines(const std::string& path);

std::string goldenPath(const std::string& file);

}  // namespace vorlat::session::golden
