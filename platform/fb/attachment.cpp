#include "platform/fb/attachment.h"

#include <ibase.h>

#include <algorithm>
#include <mutex>

#include "platform/fb/charset.h"
#include "platform/fb/internal.h"

namespace vorlat::fb {
namespace {

using internal::Status;

// A connection or database parameter block; the builder is disposed at scope end.
class Dpb {
  public:
    Dpb() {
        Status st;
        try {
            builder_ = internal::util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
        } catch (const Firebird::FbException& e) {
            throw internal::errorFrom(e, "", charset_id::kNone);
        }
    }
    ~Dpb() { builder_->dispose(); }
    Dpb(const Dpb&) = delete;
    Dpb& operator=(const Dpb&) = delete;

    void addString(unsigned char tag, const std::string& value) {
        Status st;
        builder_->insertString(&st, tag, value.c_str());
    }
    void addInt(unsigned char tag, int value) {
        Status st;
        builder_->insertInt(&st, tag, value);
    }
    unsigned length() {
        Status st;
        return builder_->getBufferLength(&st);
    }
    const unsigned char* buffer() {
        Status st;
        return builder_->getBuffer(&st);
    }

  private:
    Firebird::IXpbBuilder* builder_ = nullptr;
};

void addConnection(Dpb& dpb, const ConnectionParams& params) {
    if (!params.user.empty()) dpb.addString(isc_dpb_user_name, params.user);
    if (!params.password.empty()) dpb.addString(isc_dpb_password, params.password);
    if (!params.role.empty()) dpb.addString(isc_dpb_sql_role_name, params.role);
    dpb.addString(isc_dpb_lc_ctype, params.charset.empty() ? "NONE" : params.charset);
}

// Guards every change of an attachment's engine handle against
// cancelOperation() from another thread: the stopping thread uses the handle
// only under this lock, and the owner thread takes the handle out under it
// before it detaches or releases it. One lock for all attachments: handles
// change only at attach and detach, and a cancel holds it for one call.
std::mutex& handleMutex() {
    static std::mutex m;
    return m;
}

// Takes the handle out of `slot` so no other thread can reach it any more.
Firebird::IAttachment* takeHandle(Firebird::IAttachment*& slot) noexcept {
    std::lock_guard lock(handleMutex());
    Firebird::IAttachment* h = slot;
    slot = nullptr;
    return h;
}

void releaseQuietly(Firebird::IAttachment* handle, bool tryDetach) noexcept {
    if (!handle) return;
    if (tryDetach) {
        try {
            Status st;
            handle->detach(&st);  // releases the interface on success
            return;
        } catch (...) {
        }
    }
    handle->release();
}

}  // namespace

Attachment::Attachment(ConnectionParams params) : params_(std::move(params)) {
    attach();
}

Attachment::~Attachment() {
    closeDependents(true);
    releaseQuietly(takeHandle(handle_), true);
}

void Attachment::attach(ConnectionParams params) {
    detach();
    params_ = std::move(params);
    attach();
}

void Attachment::attach() {
    if (handle_) throw Error("The database is already attached: " + params_.database);
    const unsigned charsetId =
        charsetIdFromName(params_.charset.empty() ? "NONE" : params_.charset);
    try {
        Dpb dpb;
        addConnection(dpb, params_);
        Status st;
        Firebird::IAttachment* h = internal::provider()->attachDatabase(
            &st, params_.database.c_str(), dpb.length(), dpb.buffer());
        std::lock_guard lock(handleMutex());
        handle_ = h;
    } catch (const Firebird::FbException& e) {
        throw internal::errorFrom(e, "", charsetId);
    }
    charsetId_ = charsetId;
}

void Attachment::detach() noexcept {
    closeDependents(false);
    releaseQuietly(takeHandle(handle_), true);
}

void Attachment::reconnect() {
    detach();
    attach();
}

void Attachment::ping() {
    Firebird::IAttachment* h = handle();
    try {
        Status st;
        h->ping(&st);
    } catch (const Firebird::FbException& e) {
        throw internal::errorFrom(e, "", charsetId_);
    }
}

void Attachment::cancelOperation() {
    // Called from a thread that does not own the attachment: the handle is
    // used under the lock, so the owner cannot detach it meanwhile.
    std::lock_guard lock(handleMutex());
    if (!handle_) return;  // closed: nothing runs
    try {
        Status st;
        handle_->cancelOperation(&st, fb_cancel_raise);
    } catch (const Firebird::FbException& e) {
        // Nothing was running: there is nothing to stop.
        if (e.getStatus()->getErrors()[1] == isc_nothing_to_cancel) return;
        throw internal::errorFrom(e, "", charsetId_);
    }
}

void Attachment::dropDatabase() {
    handle();  // throws when closed
    closeDependents(false);
    Firebird::IAttachment* h = takeHandle(handle_);
    try {
        Status st;
        h->dropDatabase(&st);  // releases the interface on success
    } catch (const Firebird::FbException& e) {
        std::lock_guard lock(handleMutex());
        handle_ = h;  // still attached
        throw internal::errorFrom(e, "", charsetId_);
    }
}

Firebird::IAttachment* Attachment::handle() const {
    if (!handle_) throw Error("The database is not attached: " + params_.database);
    return handle_;
}

void Attachment::addDependent(internal::Dependent* d) {
    dependents_.push_back(d);
}

void Attachment::removeDependent(internal::Dependent* d) noexcept {
    dependents_.erase(std::remove(dependents_.begin(), dependents_.end(), d), dependents_.end());
}

void Attachment::closeDependents(bool destroyed) noexcept {
    // Copy: a dependent may unregister itself while closing.
    std::vector<internal::Dependent*> list = dependents_;
    std::stable_sort(list.begin(), list.end(),
                     [](auto* a, auto* b) { return a->closeOrder() < b->closeOrder(); });
    for (auto* d : list) d->attachmentClosing(destroyed);
    if (destroyed) dependents_.clear();
}

void createDatabase(const ConnectionParams& params, const CreateOptions& options) {
    const unsigned charsetId = charsetIdFromName(params.charset.empty() ? "NONE" : params.charset);
    charsetIdFromName(
        options.defaultCharset);  // rejects an unknown set before contacting the server
    try {
        Dpb dpb;
        addConnection(dpb, params);
        dpb.addInt(isc_dpb_page_size, static_cast<int>(options.pageSize));
        dpb.addInt(isc_dpb_sql_dialect, SQL_DIALECT_V6);
        dpb.addString(isc_dpb_set_db_charset, options.defaultCharset);
        Status st;
        Firebird::IAttachment* h = internal::provider()->createDatabase(
            &st, params.database.c_str(), dpb.length(), dpb.buffer());
        releaseQuietly(h, true);
    } catch (const Firebird::FbException& e) {
        throw internal::errorFrom(e, "", charsetId);
    }
}

void dropDatabase(const ConnectionParams& params) {
    Attachment db(params);
    db.dropDatabase();
}

}  // namespace vorlat::fb
