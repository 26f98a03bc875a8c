/*
 * Runs Firebird transactions, one at a time per object, on an attachment. start() turns the
 * options into a parameter block and keeps the engine interface in handle_, whose non-null value
 * marks the transaction as active. The four commit and rollback calls share end(), while SQL text
 * goes through executeRedacted(), which starts a transaction if needed. The object registers with
 * its attachment, and both the destructor and attachmentClosing() roll back what is still open.
 */
#include "platform/fb/transaction.h"

#include <ibase.h>

#include <vector>

#include "platform/fb/charset.h"
#include "platform/fb/internal.h"

namespace vorlat::fb {
namespace {

using internal::Status;

// The version byte must come first. TransactionOptions::update() gives version3, write, nowait,
// read_committed, rec_version; recordVersion is ignored for the other isolation levels.
std::vector<unsigned char> buildTpb(const TransactionOptions& o) {
    std::vector<unsigned char> tpb{isc_tpb_version3};
    tpb.push_back(o.readOnly ? isc_tpb_read : isc_tpb_write);
    tpb.push_back(o.wait ? isc_tpb_wait : isc_tpb_nowait);
    switch (o.isolation) {
        case Isolation::Concurrency:
            tpb.push_back(isc_tpb_concurrency);
            break;
        case Isolation::Consistency:
            tpb.push_back(isc_tpb_consistency);
            break;
        case Isolation::ReadCommitted:
            tpb.push_back(isc_tpb_read_committed);
            tpb.push_back(o.recordVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
            break;
    }
    return tpb;
}

}  // namespace

Transaction::Transaction(Attachment& attachment, TransactionOptions options, bool startNow)
    : attachment_(&attachment), options_(options) {
    attachment_->addDependent(this);
    if (!startNow) return;
    try {
        start();
    } catch (...) {
        // No destructor runs for an object whose constructor throws: the
        // attachment must not keep it (it would reach it when closing).
        attachment_->removeDependent(this);
        throw;
    }
}

Transaction::~Transaction() {
    // Copy: users unregister themselves while being told.
    const std::vector<internal::TransactionUser*> users = users_;
    // Users are told before the rollback, while handle_ is still set.
    for (auto* u : users) u->transactionDestroyed();
    if (handle_) {
        try {
            Status st;
            handle_->rollback(&st);
        } catch (...) {
            // A failed rollback does not consume the interface, so its reference is dropped here;
            // a successful one releases it.
            handle_->release();
        }
        handle_ = nullptr;
    }
    // Null when the attachment was destroyed first.
    if (attachment_) attachment_->removeDependent(this);
}

Attachment& Transaction::attachment() const {
    if (!attachment_) throw Error("The transaction's attachment no longer exists");
    return *attachment_;
}

Firebird::ITransaction* Transaction::handle() const {
    if (!handle_) throw Error("The transaction is not active");
    return handle_;
}

void Transaction::addUser(internal::TransactionUser* user) {
    users_.push_back(user);
}

void Transaction::removeUser(internal::TransactionUser* user) noexcept {
    std::erase(users_, user);
}

void Transaction::start() {
    if (handle_) throw Error("The transaction is already active");
    Attachment& att = attachment();
    const std::vector<unsigned char> tpb = buildTpb(options_);
    try {
        Status st;
        handle_ =
            att.handle()->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
    } catch (const Firebird::FbException& e) {
        handle_ = nullptr;
        throw internal::errorFrom(e, "", att.charsetId());
    }
    // Reached only after a successful start, so a failed one leaves the number unchanged and 0
    // means never started.
    ++generation_;
}

void Transaction::ensureStarted() {
    if (!handle_) start();
}

// Throws through handle() when nothing is active. The retaining forms keep handle_ and generation_
// as they are, so active() stays true after them, even if they fail.
void Transaction::end(bool commit, bool retaining) {
    Firebird::ITransaction* h = handle();
    try {
        Status st;
        if (commit && retaining)
            h->commitRetaining(&st);
        else if (commit)
            h->commit(&st);  // releases the interface on success
        else if (retaining)
            h->rollbackRetaining(&st);
        else
            h->rollback(&st);
    } catch (const Firebird::FbException& e) {
        // A failed commit leaves the transaction active for the caller to
        // roll back; a failed rollback leaves nothing usable.
        Error error = internal::errorFrom(e, "", attachment_ ? attachment_->charsetId() : 0);
        if (!commit && !retaining) {
            h->release();
            handle_ = nullptr;
        }
        throw error;
    }
    if (!retaining) handle_ = nullptr;
}

void Transaction::commit() {
    end(true, false);
}
void Transaction::rollback() {
    end(false, false);
}
void Transaction::commitRetaining() {
    end(true, true);
}
void Transaction::rollbackRetaining() {
    end(false, true);
}

void Transaction::execute(std::string_view sql) {
    executeRedacted(sql, sql);
}

void Transaction::executeRedacted(std::string_view sql, std::string_view shownSql) {
    Attachment& att = attachment();
    ensureStarted();
    // The engine expects the attachment's character set; with NONE the text goes out as ISO
    // 8859-1. The length passed below must be that of the converted text: "é" is two bytes in
    // UTF-8 but one in ISO 8859-1.
    const std::string text = fromUtf8(
        sql, att.charsetId() == charset_id::kNone ? charset_id::kIso8859_1 : att.charsetId());
    try {
        Status st;
        att.handle()->execute(&st, handle_, static_cast<unsigned>(text.size()), text.c_str(),
                              SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    } catch (const Firebird::FbException& e) {
        throw internal::errorFrom(e, std::string(shownSql), att.charsetId());
    }
}

// With destroyed false the attachment pointer stays, so start() can work again later; with true,
// attachment() throws from then on and the destructor skips unregistering.
void Transaction::attachmentClosing(bool destroyed) noexcept {
    if (handle_) {
        try {
            Status st;
            handle_->rollback(&st);
        } catch (...) {
            handle_->release();
        }
        handle_ = nullptr;
    }
    if (destroyed) attachment_ = nullptr;
}

}  // namespace vorlat::fb
