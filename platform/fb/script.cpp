/*
 * Cuts an SQL script into statements and runs them in order on one transaction. splitScript()
 * walks the text once, jumping over literals and comments with skipLiteralOrComment(), follows
 * changes of terminator and gives each statement a kind from its leading words. run() then takes
 * that list: skipped kinds are only counted, COMMIT and ROLLBACK go to the transaction object, and
 * the rest is executed as text. DDL runs behind a save point and is committed at once, so its
 * failure can be undone without the work before it. The whole script is split before its first
 * statement runs.
 */
#include "platform/fb/script.h"

#include "platform/fb/internal.h"
#include "platform/fb/sql_params.h"

namespace vorlat::fb {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// Upper-cased words of a statement outside literals and comments, up to `max`.
std::vector<std::string> leadingWords(std::string_view text, size_t max) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size() && words.size() < max) {
        // Literals are stepped over too, so the words returned need not be adjacent in the text.
        const size_t skipped = skipLiteralOrComment(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        if (isWordChar(text[i])) {
            size_t j = i;
            while (j < text.size() && isWordChar(text[j])) ++j;
            words.push_back(internal::upperAscii(text.substr(i, j - i)));
            i = j;
        } else if (isSpace(text[i])) {
            ++i;
        } else {
            // Any other character ends the scan: "SET TERM ^" yields SET and TERM and stops at the
            // caret.
            break;
        }
    }
    return words;
}

// Statements whose effect later statements can only see once committed.
bool isDdl(const std::vector<std::string>& w) {
    if (w.empty()) return false;
    const std::string& k = w[0];
    if (k == "CREATE" || k == "ALTER" || k == "DROP" || k == "RECREATE" || k == "DECLARE" ||
        k == "GRANT" || k == "REVOKE" || k == "COMMENT")
        return true;
    // SET is DDL only with these second words; SET TRANSACTION, for example, is sent without a
    // commit after it.
    return k == "SET" && w.size() > 1 && (w[1] == "GENERATOR" || w[1] == "STATISTICS");
}

// isql's own settings, meaningless when a program runs the script.
bool isClientSetting(const std::vector<std::string>& w) {
    if (w.size() < 2 || w[0] != "SET") return false;
    static const char* const settings[] = {
        "SQL",   "NAMES",       "AUTODDL",  "ECHO",     "BAIL",   "LIST",     "HEADING",
        "COUNT", "PLAN",        "PLANONLY", "STATS",    "TIME",   "WARNINGS", "WNG",
        "BLOB",  "BLOBDISPLAY", "WIDTH",    "ROWCOUNT", "EXPLAIN"};
    for (const char* s : settings)
        if (w[1] == s) return true;
    return false;
}

// Adds the newlines in [from, to) to `line`. Callers pass adjoining ranges, so no character is
// counted twice.
size_t countLines(std::string_view text, size_t from, size_t to, size_t line) {
    for (size_t i = from; i < to; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

}  // namespace

std::vector<ScriptStatement> splitScript(std::string_view script) {
    std::vector<ScriptStatement> out;
    std::string terminator = ";";
    size_t pos = 0;
    size_t line = 1;
    const size_t n = script.size();
    while (pos < n) {
        // Leading blanks and comments belong to no statement.
        size_t start = pos;
        for (;;) {
            while (start < n && isSpace(script[start])) ++start;
            // Only comment openers are tested here. skipLiteralOrComment() alone would also
            // swallow a quoted string, which belongs to the statement.
            const bool comment =
                start + 1 < n && ((script[start] == '-' && script[start + 1] == '-') ||
                                  (script[start] == '/' && script[start + 1] == '*'));
            if (!comment) break;
            start = skipLiteralOrComment(script, start);
        }
        if (start >= n) break;
        line = countLines(script, pos, start, line);

        // The statement runs to the next terminator outside literals and comments.
        size_t i = start;
        // Without a further terminator the last statement runs to the end of the script.
        size_t end = n;
        size_t next = n;
        while (i < n) {
            const size_t skipped = skipLiteralOrComment(script, i);
            if (skipped != i) {
                i = skipped;
                continue;
            }
            // The terminator may have several characters; near the end compare() sees a shorter
            // piece, which cannot match.
            if (script.compare(i, terminator.size(), terminator) == 0) {
                end = i;
                next = i + terminator.size();
                break;
            }
            ++i;
        }
        std::string_view text = script.substr(start, end - start);
        while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);

        const std::vector<std::string> words = leadingWords(text, 3);
        if (words.size() >= 2 && words[0] == "SET" && words[1] == "TERM") {
            // SET TERM <new> ends with the old terminator; the new one is the
            // text after TERM.
            size_t k = text.find_first_of("Tt", 3);
            // Searching from index 3 passed the T of SET, so k + 4 lies just behind TERM. In "SET
            // TERM ^" that is index 8, and the new terminator starts at 9.
            k = text.find_first_not_of(" \t\r\n", k + 4);
            if (k != std::string_view::npos) {
                std::string_view t = text.substr(k);
                while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
                // An empty terminator would match everywhere and pos would stop advancing, so the
                // old one stays.
                if (!t.empty()) terminator = std::string(t);
            }
        } else if (!text.empty()) {
            ScriptStatement s;
            s.text = std::string(text);
            s.line = line;
            // COMMIT RETAIN has another second word, so it stays Sql and is sent as written.
            if (!words.empty() && (words[0] == "COMMIT" || words[0] == "ROLLBACK") &&
                (words.size() == 1 || words[1] == "WORK"))
                s.kind = words[0] == "COMMIT" ? ScriptStatement::Kind::Commit
                                              : ScriptStatement::Kind::Rollback;
            else if (isClientSetting(words))
                s.kind = ScriptStatement::Kind::Skipped;
            out.push_back(std::move(s));
        }
        // Counts the statement and its terminator, so `line` belongs to `next` when the loop
        // starts again.
        line = countLines(script, start, next, line);
        pos = next;
    }
    return out;
}

ScriptRunner::ScriptRunner(Attachment& attachment, TransactionOptions options)
    : attachment_(attachment), options_(options) {}

ScriptResult ScriptRunner::run(std::string_view script) {
    ScriptResult result;
    const std::vector<ScriptStatement> statements = splitScript(script);
    // DDL is committed right away, together with the data changes before
    // it (a separate DDL transaction would find those tables "in use"). A
    // save point before it lets a DDL statement that fails only at commit be
    // undone without losing that earlier work.
    Transaction tr(attachment_, options_, false);
    size_t index = 0;
    for (const ScriptStatement& s : statements) {
        if (s.kind == ScriptStatement::Kind::Skipped) {
            ++result.skipped;
            continue;
        }
        // Runs outside the try block, so an exception from the callback leaves run().
        if (onStatement_) onStatement_(index, s);
        bool ddlPending = false;
        try {
            switch (s.kind) {
                case ScriptStatement::Kind::Commit:
                    // Without an open transaction COMMIT does nothing and still counts as
                    // executed.
                    if (tr.active()) tr.commit();
                    break;
                case ScriptStatement::Kind::Rollback:
                    if (tr.active()) tr.rollback();
                    break;
                default:
                    if (isDdl(leadingWords(s.text, 2))) {
                        tr.execute("SAVEPOINT VORLAT_SCRIPT_DDL");
                        // Set only after the save point exists, so a failing SAVEPOINT is not
                        // followed by a rollback to it.
                        ddlPending = true;
                        tr.execute(s.text);
                        tr.commit();
                    } else {
                        tr.execute(s.text);
                    }
                    break;
            }
            ++result.executed;
        } catch (const Error& e) {
            ++result.failed;
            if (ddlPending && tr.active()) {
                try {
                    // Takes back the DDL alone; the earlier changes stay in the open transaction
                    // for the next commit.
                    tr.execute("ROLLBACK TO SAVEPOINT VORLAT_SCRIPT_DDL");
                    tr.execute("RELEASE SAVEPOINT VORLAT_SCRIPT_DDL");
                } catch (const Error&) {
                    // Nothing safe is left to keep.
                    try {
                        tr.rollback();
                    } catch (const Error&) {
                    }
                }
            }
            const ScriptError report{index, s.line, s.text, e.code(), e.message(), e};
            const bool goOn = onError_ ? onError_(report) : true;
            if (!goOn) {
                result.stopped = true;
                if (tr.active()) tr.rollback();
                return result;
            }
        }
        // Failed statements advance the index as well; skipped ones never reach this line.
        ++index;
    }
    // Outside the try block: an error here goes to the caller and no result is returned.
    if (tr.active()) tr.commit();
    return result;
}

}  // namespace vorlat::fb
