/*
 * Finds parameters in SQL text and rewrites them as positional markers. skipLiteralOrComment() is
 * the shared scanner: callers offer it a position and compare the result with what they passed in
 * to learn whether something was skipped. parseSqlParameters() first reads the leading two words
 * to recognise DDL and EXECUTE BLOCK, then copies the text once, filling the names and markers in
 * step with the question marks it writes.
 */
#include "platform/fb/sql_params.h"

#include "platform/fb/internal.h"

namespace vorlat::fb {
namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name is kept in one piece.
bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

char closingOf(char open) {
    switch (open) {
        case '(':
            return ')';
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        default:
            return open;
    }
}

}  // namespace

// Returns pos itself or a larger position, so a caller loop that adopts a changed result moves on.
// For 'it''s' at 0 the quotes at 3 and 4 are a pair and the result is 7.
size_t skipLiteralOrComment(std::string_view sql, size_t pos) {
    const size_t n = sql.size();
    if (pos >= n) return pos;
    const char c = sql[pos];
    if (c == '\'' || c == '"') {
        size_t i = pos + 1;
        while (i < n) {
            if (sql[i] == c) {
                if (i + 1 < n && sql[i + 1] == c) {
                    i += 2;  // doubled quote
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        return n;
    }
    // After an identifier character the q is the tail of a word and opens nothing.
    if ((c == 'q' || c == 'Q') && pos + 2 < n && sql[pos + 1] == '\'' &&
        (pos == 0 || !isIdentChar(sql[pos - 1]))) {
        const char close = closingOf(sql[pos + 2]);
        // Only the closing bracket directly followed by a quote ends it; single quotes inside are
        // text.
        for (size_t i = pos + 3; i + 1 < n; ++i)
            if (sql[i] == close && sql[i + 1] == '\'') return i + 2;
        return n;
    }
    if (c == '-' && pos + 1 < n && sql[pos + 1] == '-') {
        const size_t eol = sql.find('\n', pos);
        return eol == std::string_view::npos ? n : eol + 1;
    }
    if (c == '/' && pos + 1 < n && sql[pos + 1] == '*') {
        const size_t end = sql.find("*/", pos + 2);
        return end == std::string_view::npos ? n : end + 2;
    }
    return pos;
}

// For "a = :x or b = :X or c = ?" the names are "x" and "" and the markers 0, 0, 1.
ParsedSql parseSqlParameters(std::string_view sql) {
    ParsedSql out;
    out.sql.reserve(sql.size());
    const size_t n = sql.size();

    // In EXECUTE BLOCK only the input list before AS takes parameters.
    // Words are the statement's first two keywords.
    bool executeBlock = false;
    {
        std::vector<std::string> words;
        for (size_t i = 0; i < n && words.size() < 2;) {
            const size_t skipped = skipLiteralOrComment(sql, i);
            if (skipped != i) {
                i = skipped;
                continue;
            }
            if (isIdentStart(sql[i])) {
                size_t j = i;
                while (j < n && isIdentChar(sql[j])) ++j;
                words.push_back(internal::upperAscii(sql.substr(i, j - i)));
                i = j;
            } else if (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\r' || sql[i] == '\n') {
                ++i;
            } else {
                break;
            }
        }
        executeBlock = words.size() == 2 && words[0] == "EXECUTE" && words[1] == "BLOCK";
        // DDL takes no parameters; its PSQL bodies use :variables of their own.
        if (!words.empty() &&
            (words[0] == "CREATE" || words[0] == "ALTER" || words[0] == "RECREATE")) {
            // No names and no markers are recorded, and even a '?' stays as plain text.
            out.sql.assign(sql);
            return out;
        }
    }

    int depth = 0;
    bool inBody = false;
    size_t i = 0;
    while (i < n) {
        const size_t skipped = skipLiteralOrComment(sql, i);
        if (skipped != i) {
            out.sql.append(sql.substr(i, skipped - i));
            i = skipped;
            continue;
        }
        const char c = sql[i];
        if (isIdentStart(c)) {
            size_t j = i;
            while (j < n && isIdentChar(sql[j])) ++j;
            const std::string_view word = sql.substr(i, j - i);
            // Depth keeps the AS of a CAST in the input list from starting the body.
            if (executeBlock && depth == 0 && internal::equalsNoCase(word, "AS")) inBody = true;
            out.sql.append(word);
            i = j;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        // A colon before a digit, as in an array slice, is copied unchanged.
        if (!inBody && c == ':' && i + 1 < n && isIdentStart(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && isIdentChar(sql[j])) ++j;
            const std::string name(sql.substr(i + 1, j - i - 1));
            size_t index = out.names.size();
            for (size_t k = 0; k < out.names.size(); ++k)
                if (!out.names[k].empty() && internal::equalsNoCase(out.names[k], name)) {
                    index = k;
                    break;
                }
            if (index == out.names.size()) out.names.push_back(name);
            out.markers.push_back(index);
            out.sql += '?';
            i = j;
            continue;
        }
        // Each '?' gets an entry of its own; the character itself is appended below.
        if (!inBody && c == '?') {
            out.names.emplace_back();
            out.markers.push_back(out.names.size() - 1);
        }
        out.sql += c;
        ++i;
    }
    return out;
}

}  // namespace vorlat::fb
