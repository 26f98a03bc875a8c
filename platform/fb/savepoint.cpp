/*
 * Marks a point in a transaction and ends that mark once, through release(), rollback() or the
 * destructor. Each step is an SQL statement run by the Transaction, which must outlive this object
 * because only a reference is held. The generation noted at the start is compared later, so that
 * no statement is sent once the transaction has moved on.
 */
#include "platform/fb/savepoint.h"

namespace vorlat::fb {

void Savepoint::checkName(const std::string& name) {
    bool ok = !name.empty() && name.size() <= 31;
    for (size_t i = 0; ok && i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool other = (c >= '0' && c <= '9') || c == '_' || c == '$';
        ok = letter || (i > 0 && other);
    }
    if (!ok) throw Error("Invalid save point name: \"" + name + "\"");
}

Savepoint::Savepoint(Transaction& transaction, std::string name)
    : transaction_(transaction), name_(std::move(name)) {
    // The name becomes part of the SQL text, so it must be checked before the first execute().
    checkName(name_);
    transaction_.execute("SAVEPOINT " + name_);
    generation_ = transaction_.generation();
}

Savepoint::~Savepoint() {
    if (done_) return;
    try {
        rollback();
    } catch (...) {
        // The transaction may be gone already; nothing is left to undo then.
    }
}

void Savepoint::release() {
    if (done_) throw Error("Save point " + name_ + " is already released or rolled back");
    done_ = true;
    // Nothing is left to release by then, so this returns quietly, whereas rollback() throws
    // because it cannot undo the work.
    if (!transaction_.active() || transaction_.generation() != generation_) return;
    transaction_.execute("RELEASE SAVEPOINT " + name_);
}

void Savepoint::rollback() {
    if (done_) throw Error("Save point " + name_ + " is already released or rolled back");
    // Set before the statements run, so that the destructor does not try again if one of them
    // throws.
    done_ = true;
    if (!transaction_.active() || transaction_.generation() != generation_)
        throw Error("Save point " + name_ + " belongs to a transaction that has ended");
    // ROLLBACK TO keeps the save point itself; release it so the name can be reused.
    transaction_.execute("ROLLBACK TO SAVEPOINT " + name_);
    transaction_.execute("RELEASE SAVEPOINT " + name_);
}

}  // namespace vorlat::fb
