#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlat::fb {

// SQL with :named parameters turned into the engine's positional '?'.
// The same name used twice is one parameter bound to both places. Colons
// inside string literals, quoted identifiers and comments are left alone, as
// are the local variables inside the body of an EXECUTE BLOCK. A bare '?'
// is an unnamed parameter of its own.
struct ParsedSql {
    std::string sql;                 // with '?' markers
    std::vector<std::string> names;  // distinct parameters in order of first use ("" for '?')
    std::vector<size_t> markers;     // for each '?' in sql: index into names
};

ParsedSql parseSqlParameters(std::string_view sql);

// When sql[pos] opens a string literal ('...', q'{...}'), a quoted
// identifier or a comment, the position just after it; else pos. An
// unterminated one runs to the end.
size_t skipLiteralOrComment(std::string_view sql, size_t pos);

}  // namespace vorlat::fb
