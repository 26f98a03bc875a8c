#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"
#include "platform/fb/transaction.h"

namespace vorlat::fb {

// One statement of a script as the splitter found it.
struct ScriptStatement {
    enum class Kind {
        Sql,       // sent to the server
        Commit,    // COMMIT [WORK]
        Rollback,  // ROLLBACK [WORK]
        Skipped,   // an isql setting without effect here (SET SQL DIALECT, SET NAMES ...)
    };
    Kind kind = Kind::Sql;
    std::string text;  // without the terminator; leading comments removed
    size_t line = 0;   // 1-based line of its first character in the script
};

// Splits a script at its terminator (";" until SET TERM changes it).
// Comments and string literals never end a statement; SET TERM itself is
// consumed. Empty statements and statements made only of comments vanish.
std::vector<ScriptStatement> splitScript(std::string_view script);

struct ScriptError {
    size_t index = 0;  // 0-based among the statements sent to the server
    size_t line = 0;
    std::string text;
    intptr_t code = 0;
    std::string message;
    Error error;
};

struct ScriptResult {
    size_t executed = 0;  // statements that succeeded
    size_t failed = 0;
    size_t skipped = 0;    // isql settings ignored
    bool stopped = false;  // the error callback asked to stop
};

// Runs SQL scripts on one attachment, statement by statement, in a
// transaction of its own. Each DDL statement is committed at once, with the
// data changes before it, so later statements see it; other work is
// committed by COMMIT in the script and at the end. A DDL statement that
// fails (also when only its commit fails, e.g. a unique index over
// duplicates) is undone alone. A failed statement is reported to the error
// callback, which returns true to go on or false to stop; stopping rolls
// back the work not yet committed. Without a callback the runner goes on.
// Only a failure of the final commit is thrown (as Error).
class ScriptRunner {
  public:
    using ErrorCallback = std::function<bool(const ScriptError&)>;
    using ProgressCallback = std::function<void(size_t index, const ScriptStatement&)>;

    explicit ScriptRunner(Attachment& attachment,
                          TransactionOptions options = TransactionOptions::update());
    void onError(ErrorCallback callback) { onError_ = std::move(callback); }
    // Called before each statement is sent.
    void onStatement(ProgressCallback callback) { onStatement_ = std::move(callback); }

    ScriptResult run(std::string_view script);

  private:
    Attachment& attachment_;
    TransactionOptions options_;
    ErrorCallback onError_;
    ProgressCallback onStatement_;
};

}  // namespace vorlat::fb
