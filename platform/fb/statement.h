#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/value.h"
#include "platform/fb/attachment.h"
#include "platform/fb/sql_params.h"
#include "platform/fb/transaction.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace vorlat::fb {

// SQL type codes of the engine (ibase.h), without the nullable bit.
namespace sql_type {
inline constexpr unsigned kText = 452;  // CHAR
inline constexpr unsigned kVarying = 448;
inline constexpr unsigned kShort = 500;
inline constexpr unsigned kLong = 496;
inline constexpr unsigned kFloat = 482;
inline constexpr unsigned kDouble = 480;
inline constexpr unsigned kTimestamp = 510;
inline constexpr unsigned kBlob = 520;
inline constexpr unsigned kArray = 540;
inline constexpr unsigned kTime = 560;
inline constexpr unsigned kDate = 570;
inline constexpr unsigned kInt64 = 580;
inline constexpr unsigned kBoolean = 32764;
inline constexpr unsigned kNull = 32766;
}  // namespace sql_type

// Description of a result column or a parameter as the engine reports it.
struct ColumnInfo {
    std::string name;      // column name in its relation ("" for expressions)
    std::string alias;     // name in the select list; what lookups by name use first
    std::string relation;  // table or view ("" for expressions)
    unsigned sqlType = 0;  // sql_type::k...
    int subType = 0;       // BLOB sub_type (1 text), or 1/2 for NUMERIC/DECIMAL
    int scale = 0;         // 0 or negative: -2 for NUMERIC(15,2)
    unsigned length = 0;   // bytes in the message
    unsigned charsetId = 0;
    bool nullable = true;
};

class Statement;

// One column of the current row. Conversions follow the data-module
// conventions: a NULL reads as "", 0 or the zero date; use isNull(),
// value() or the opt*() getters to tell NULL apart.
class Field {
  public:
    Field(const Statement& statement, size_t index) : statement_(&statement), index_(index) {}

    const ColumnInfo& info() const;
    bool isNull() const;
    // Text is UTF-8; scaled integers are Decimal, others int64_t; BLOB
    // sub_type 1 is text, other BLOBs and OCTETS text are Bytes.
    Value value() const;

    std::string asString() const;
    int64_t asInt64() const;  // scaled numbers are rounded
    int asInt() const { return static_cast<int>(asInt64()); }
    double asDouble() const;
    Decimal asDecimal() const;  // exact for NUMERIC/DECIMAL and integers
    bool asBool() const;
    Date asDate() const;
    Time asTime() const;
    Timestamp asTimestamp() const;
    Bytes asBytes() const;

    std::optional<std::string> optString() const;
    std::optional<int64_t> optInt64() const;
    std::optional<Decimal> optDecimal() const;

  private:
    const Statement* statement_;
    size_t index_;
};

// A prepared statement kept for re-execution. :named parameters (see
// sql_params.h) are bound by name (case-insensitive) or by index (position
// among the distinct names); bound values persist between executions and
// an unbound parameter is NULL.
//
//   Statement q(tr, "select a, b from t where c = :c");
//   q.set("c", 5);
//   while (q.fetch()) { q.field("A").asDecimal(); q.field(1).isNull(); }
//
// execute() runs the statement; for a SELECT it opens the cursor and
// positions on the first row (eof() when there is none); for RETURNING or
// EXECUTE PROCEDURE it positions on the single output row. fetch() executes
// when needed and then steps through the rows, returning false at the end
// (and again until the next execute()). The transaction is started when it
// is not active. A statement survives commits and reconnects (it is
// prepared again when needed); once its transaction object is destroyed it
// only throws until setTransaction() gives it another.
class Statement : public internal::Dependent, private internal::TransactionUser {
  public:
    Statement(Transaction& transaction, std::string sql, std::string name = {});
    ~Statement() override;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const { return sql_; }
    // Free label for diagnostics (the engine numbers its queries).
    const std::string& name() const { return name_; }
    Transaction& transaction() const;
    // Later executions run on another transaction of the same attachment.
    void setTransaction(Transaction& transaction);
    // Overrides the attachment's error hook for this statement.
    void setErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }
    // Trailing blanks of CHAR columns are removed when set.
    void setTrimFixedChar(bool trim) { trimFixedChar_ = trim; }

    void prepare();  // done by execute() when needed
    bool prepared() const { return handle_ != nullptr; }

    // Parameters.
    size_t paramCount() const { return parsed_.names.size(); }
    const std::string& paramName(size_t index) const;
    std::optional<size_t> findParam(std::string_view name) const;
    void set(std::string_view name, Value value);
    void set(size_t index, Value value);
    void setNull(std::string_view name) { set(name, Value{}); }
    const Value& param(std::string_view name) const;
    const Value& param(size_t index) const;
    void clearParams();
    // The engine's description of a parameter (prepares the statement).
    // Needs a prepared statement.
    ColumnInfo paramInfo(size_t index) const;

    // Execution.
    void execute();
    bool fetch();
    bool eof() const { return state_ == RowState::Eof || state_ == RowState::None; }
    void close();  // closes an open cursor
    // Rows inserted, updated or deleted by the last execute().
    uint64_t rowsAffected() const { return rowsAffected_; }
    bool isSelect() const;

    // Result columns (available once prepared).
    size_t columnCount() const { return columns_.size(); }
    const ColumnInfo& column(size_t index) const;
    std::optional<size_t> findColumn(std::string_view name) const;
    Field field(size_t index) const;
    Field field(std::string_view name) const;  // alias, then column name; case-insensitive

    // Used by Field.
    Value columnValue(size_t index) const;
    bool columnIsNull(size_t index) const;

    void attachmentClosing(bool destroyed) noexcept override;
    int closeOrder() const noexcept override { return 0; }

  private:
    enum class RowState { None, Pending, Current, Eof };

    void transactionDestroyed() noexcept override;
    void freeHandles() noexcept;
    void freeStatement() noexcept;
    void prepareHandle();  // throws Firebird::FbException or Error, calls no hook
    void closeCursor() noexcept;
    [[noreturn]] void fail(const Error& error) const;
    void checkRow() const;
    Attachment& attachment() const;

    Transaction* transaction_;
    Attachment* attachment_;
    std::string sql_;
    std::string name_;
    ParsedSql parsed_;
    std::vector<Value> values_;
    ErrorHook errorHook_;
    bool trimFixedChar_ = false;

    Firebird::IStatement* handle_ = nullptr;
    Firebird::IMessageMetadata* inMeta_ = nullptr;
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    Firebird::IResultSet* cursor_ = nullptr;
    uint64_t cursorGeneration_ = 0;
    unsigned type_ = 0;
    std::vector<ColumnInfo> columns_;
    std::vector<unsigned> offsets_, nullOffsets_;
    std::vector<unsigned char> row_;
    RowState state_ = RowState::None;
    uint64_t rowsAffected_ = 0;
};

}  // namespace vorlat::fb
