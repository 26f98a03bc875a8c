/*
 * Manages database users and role grants by building SQL text and running each statement in its
 * own short transaction, which rolls back on destruction if an error prevents the commit.
 */
#include "platform/fb/users.h"

#include "platform/fb/savepoint.h"

namespace vorlat::fb {
namespace {

// Doubles each single quote so that it cannot end the literal: O'Brien becomes 'O''Brien'.
std::string quoteLiteral(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

void createOrAlterUser(Attachment& admin, const std::string& user, const std::string& password) {
    // Names enter the SQL unquoted, so the check must precede building it.
    Savepoint::checkName(user);
    if (password.empty()) throw Error("A user needs a password: " + user);
    Transaction tr(admin);
    const std::string sql = "create or alter user " + user + " password ";
    const std::string shown = sql + "'***' using plugin Srp";
    tr.executeRedacted(sql + quoteLiteral(password) + " using plugin Srp", shown);
    try {
        tr.commit();  // user management is applied, and refused, at commit
    } catch (const Error& e) {
        // The error from commit() carries no SQL, so the masked text is added here.
        throw e.withSql(shown);
    }
}

void grantRole(Attachment& admin, const std::string& role, const std::string& user) {
    Savepoint::checkName(role);
    Savepoint::checkName(user);
    Transaction tr(admin);
    tr.execute("grant " + role + " to " + user);
    tr.commit();
}

void dropUser(Attachment& admin, const std::string& user) {
    Savepoint::checkName(user);
    Transaction tr(admin);
    // Names the same plugin as createOrAlterUser().
    tr.execute("drop user " + user + " using plugin Srp");
    tr.commit();
}

}  // namespace vorlat::fb
