#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlat::fb {

// What a caller may want to branch on, decided once from the status codes
// rather than from message text.
enum class ErrorKind {
    Other,
    Usage,                // misuse of this layer (unknown parameter, no row, closed attachment)
    MissingDatabase,      // 335544344: the database file cannot be opened
    LoginRefused,         // 335544472
    ConnectionLost,       // server unreachable or the connection broke
    LockConflict,         // 335544345, update conflicts, lock time-out
    UniqueViolation,      // 335544665, 335544349
    ForeignKeyViolation,  // 335544466
    CheckViolation,       // 335544558
    Validation,           // 335544347: NOT NULL or domain check
    UserException,        // 335544517: an exception raised by a trigger or procedure
    Transliteration,      // 335544565: text without representation in the character set
    DynamicSql,           // 335544569 and no kind above: a statement that cannot be prepared
    // Finer kinds: kind() never gives them (it stays the coarse kind above);
    // Error::is() and Error::cause() do.
    ServerUnavailable,   // 335544375: no server answers for the database (a ConnectionLost)
    NetworkUnreachable,  // 335544706, 335544721: unknown host, or the network request
                         // failed (a ConnectionLost)
    MetadataUpdate,      // 335544351: a change of metadata was refused
    ObjectInUse,         // 335544453: the object is in use by another attachment
};

// The one exception type of the database layer. It carries the main status
// code (the first code of the engine's status vector; 0 for errors of this
// layer), every code of the vector, the engine's formatted message (UTF-8)
// and, where relevant, the SQL that failed.
class Error : public std::runtime_error {
  public:
    Error(std::string message, ErrorKind kind = ErrorKind::Usage);
    Error(intptr_t code, std::vector<intptr_t> codes, std::string message, std::string sql,
          std::string exceptionName);

    intptr_t code() const { return code_; }
    const std::vector<intptr_t>& codes() const { return codes_; }
    bool hasCode(intptr_t code) const;
    // The engine's message alone, without the SQL.
    const std::string& message() const { return message_; }
    const std::string& sql() const { return sql_; }
    // Name of the user exception (e.g. "EX_LLAVE_DUPLICADA") when the
    // engine reports one; empty otherwise.
    const std::string& exceptionName() const { return exceptionName_; }
    ErrorKind kind() const { return kind_; }
    // Whether the error is of kind `k`: its kind(), or any status code of
    // the vector of that kind, coarse or fine (a refused metadata update
    // whose vector also names a lock conflict is both).
    bool is(ErrorKind k) const;
    // The finest kind of the main status code alone (kind() for errors of
    // this layer): for texts that word each cause of a failed connection
    // their own way, as the main code would.
    ErrorKind cause() const;

    // A copy of this error with the SQL that failed attached.
    Error withSql(std::string sql) const;

  private:
    intptr_t code_ = 0;
    std::vector<intptr_t> codes_;
    std::string message_;
    std::string sql_;
    std::string exceptionName_;
    ErrorKind kind_ = ErrorKind::Other;
};

// Classification of a status vector's codes (first match wins).
ErrorKind classify(const std::vector<intptr_t>& codes);

// Whether the error is the user exception `name` (e.g.
// "EX_SALDO_CARGO_EXCEDIDO") raised by a trigger or procedure, by the
// engine's exception name or by the name in its message (an exception
// passed on by a procedure keeps the first one's name). Case does not
// matter.
bool isUserException(const Error& e, std::string_view name);

// Frequently used main codes.
namespace code {
inline constexpr intptr_t kIoError = 335544344;  // missing database file
inline constexpr intptr_t kLockConflict = 335544345;
inline constexpr intptr_t kUnavailable = 335544375;
inline constexpr intptr_t kForeignKey = 335544466;
inline constexpr intptr_t kLogin = 335544472;
inline constexpr intptr_t kUserException = 335544517;
inline constexpr intptr_t kTransliteration = 335544565;
inline constexpr intptr_t kUniqueKey = 335544665;
inline constexpr intptr_t kHostUnknown = 335544706;
inline constexpr intptr_t kNetworkError = 335544721;
inline constexpr intptr_t kCancelled = 335544794;  // the statement was cancelled
}  // namespace code

}  // namespace vorlat::fb
