/*
 * Builds the database layer's exception and derives its kind from Firebird status codes.
 * classify() reduces a list of codes to one coarse kind, which the constructor stores; fineKind()
 * knows a few narrower kinds, and only is() and cause() consult it. withSql() returns a copy with
 * the statement attached and leaves the original as it was.
 */
#include "platform/fb/error.h"

#include <algorithm>
#include <cctype>

namespace vorlat::fb {
namespace {

std::string describe(const std::string& message, const std::string& sql) {
    return sql.empty() ? message : message + "\nSQL: " + sql;
}

// The finer kind of one status code, if it has one.
ErrorKind fineKind(intptr_t c) {
    // Some of these codes also have a coarse kind, others do not: 335544375 is ConnectionLost in
    // classify(), while 335544351 and 335544453 come out of it as Other.
    switch (c) {
        case 335544375:  // isc_unavailable
            return ErrorKind::ServerUnavailable;
        case 335544706:  // isc_host_unknown
        case 335544721:  // isc_network_error
            return ErrorKind::NetworkUnreachable;
        case 335544351:  // isc_no_meta_update
            return ErrorKind::MetadataUpdate;
        case 335544453:  // isc_obj_in_use
            return ErrorKind::ObjectInUse;
        default:
            return ErrorKind::Other;
    }
}

}  // namespace

// The base class is initialised before the members, so it copies the text before message_ takes it
// over. code_ stays 0 and codes_ empty, which marks an error of this layer.
Error::Error(std::string message, ErrorKind kind)
    : std::runtime_error(message), message_(std::move(message)), kind_(kind) {}

// Initialisation follows the order of declaration in the class: describe() reads both strings
// before they are moved from, and classify() finds codes_ already filled. Declaring kind_ ahead of
// codes_ would break this.
Error::Error(intptr_t code, std::vector<intptr_t> codes, std::string message, std::string sql,
             std::string exceptionName)
    : std::runtime_error(describe(message, sql)),
      code_(code),
      codes_(std::move(codes)),
      message_(std::move(message)),
      sql_(std::move(sql)),
      exceptionName_(std::move(exceptionName)),
      kind_(classify(codes_)) {
    // kind_ was worked out from the list as it was passed. If that list was empty or told nothing,
    // the main code is classified by itself on the next line.
    if (codes_.empty() && code_ != 0) codes_.push_back(code_);
    if (kind_ == ErrorKind::Other && code_ != 0) kind_ = classify({code_});
}

bool Error::hasCode(intptr_t wanted) const {
    // code_ is compared separately because a caller may pass a list that does not contain it.
    return code_ == wanted || std::find(codes_.begin(), codes_.end(), wanted) != codes_.end();
}

Error Error::withSql(std::string sql) const {
    // Without codes there is nothing to classify, so the kind has to be handed over explicitly.
    if (code_ == 0 && codes_.empty()) {
        Error copy(message_ + "\nSQL: " + sql, kind_);
        copy.sql_ = std::move(sql);
        return copy;
    }
    Error copy(code_, codes_, message_, std::move(sql), exceptionName_);
    copy.kind_ = kind_;
    return copy;
}

bool Error::is(ErrorKind k) const {
    if (kind_ == k) return true;
    // Without this, an error of another kind could also count as Other, since fineKind() returns
    // Other for every code outside its short list.
    if (k == ErrorKind::Other) return false;
    // Codes are classified one at a time because classify() stops at its first match in a list.
    // For {335544351, 335544345} kind() is LockConflict, yet is(MetadataUpdate) is true as well.
    const auto of = [k](intptr_t c) { return fineKind(c) == k || classify({c}) == k; };
    return (code_ != 0 && of(code_)) || std::any_of(codes_.begin(), codes_.end(), of);
}

ErrorKind Error::cause() const {
    if (code_ == 0) return kind_;
    const ErrorKind fine = fineKind(code_);
    // 335544721 gives NetworkUnreachable here, where kind() says ConnectionLost. Later codes are
    // ignored, so the result can be Other even when kind() is not.
    return fine != ErrorKind::Other ? fine : classify({code_});
}

bool isUserException(const Error& e, std::string_view name) {
    // An empty name is turned away because find() locates an empty string in any message, which
    // would make every user exception match.
    if (e.kind() != ErrorKind::UserException || name.empty()) return false;
    const auto upper = [](std::string_view s) {
        std::string u(s);
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    };
    const std::string n = upper(name);
    return upper(e.exceptionName()) == n || upper(e.message()).find(n) != std::string::npos;
}

ErrorKind classify(const std::vector<intptr_t>& codes) {
    // The order of the codes decides, not the order of the cases: {335544665, 335544345} is a
    // UniqueViolation. Unknown codes are passed over, and {335544569, 335544665} is a
    // UniqueViolation too, as the dynamic SQL code is only looked for afterwards.
    for (const intptr_t c : codes) {
        switch (c) {
            case 335544344:  // isc_io_error
                return ErrorKind::MissingDatabase;
            case 335544472:  // isc_login
                return ErrorKind::LoginRefused;
            case 335544324:  // isc_bad_db_handle: the client found the connection gone
            case 335544375:  // isc_unavailable
            case 335544704:  // isc_net_lookup_err
            case 335544706:  // isc_host_unknown
            case 335544721:  // isc_network_error
            case 335544722:  // isc_net_connect_err
            case 335544726:  // isc_net_read_err
            case 335544727:  // isc_net_write_err
            case 335544741:  // isc_lost_db_connection
            case 335544648:  // isc_conn_lost
            case 335544856:  // isc_att_shutdown
            case 335544528:  // isc_shutdown
                return ErrorKind::ConnectionLost;
            case 335544345:  // isc_lock_conflict
            case 335544336:  // isc_deadlock
            case 335544451:  // isc_update_conflict
            case 335544510:  // isc_lock_timeout
            case 335544878:  // isc_concurrent_transaction
            case 335545096:  // isc_read_conflict
                return ErrorKind::LockConflict;
            case 335544665:  // isc_unique_key_violation
            case 335544349:  // isc_no_dup
            case 335544548:  // isc_primary_key_exists
                return ErrorKind::UniqueViolation;
            case 335544466:  // isc_foreign_key
                return ErrorKind::ForeignKeyViolation;
            case 335544558:  // isc_check_constraint
                return ErrorKind::CheckViolation;
            case 335544347:  // isc_not_valid
                return ErrorKind::Validation;
            case 335544517:  // isc_except
            case 335544848:  // isc_except2
                return ErrorKind::UserException;
            case 335544565:  // isc_transliteration_failed
                return ErrorKind::Transliteration;
            default:
                break;
        }
    }
    // Only when no code above told the kind: a dynamic SQL error heads the
    // vectors of many other failures.
    for (const intptr_t c : codes)
        if (c == 335544569) return ErrorKind::DynamicSql;  // isc_dsql_error
    // Also the result for an empty list; the Error constructor relies on it to try the main code
    // next.
    return ErrorKind::Other;
}

}  // namespace vorlat::fb
