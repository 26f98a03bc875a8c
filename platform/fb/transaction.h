#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fb/attachment.h"

namespace Firebird {
class ITransaction;
}

namespace vorlat::fb {

namespace internal {
// Objects bound to a transaction (statements); told when it is destroyed.
class TransactionUser {
  public:
    virtual ~TransactionUser() = default;
    virtual void transactionDestroyed() noexcept = 0;
};
}  // namespace internal

enum class Isolation { Concurrency, ReadCommitted, Consistency };

// Transaction parameters. The two sets the engine uses are read() and update().
struct TransactionOptions {
    Isolation isolation = Isolation::ReadCommitted;
    bool readOnly = false;
    bool wait = false;          // false: nowait, a lock conflict fails at once
    bool recordVersion = true;  // read committed only: rec_version / no_rec_version

    // "nowait", "concurrency".
    static TransactionOptions read() { return {Isolation::Concurrency, false, false, false}; }
    // "write", "nowait", "rec_version", "read_committed".
    static TransactionOptions update() { return {Isolation::ReadCommitted, false, false, true}; }
};

// A transaction on one attachment; several may be open on the same one.
// The object outlives a commit and can be started again, like a data
// module's transaction component; it rolls back in its destructor whatever
// is still uncommitted.
class Transaction : public internal::Dependent {
  public:
    // Starts at once when `start` is true.
    explicit Transaction(Attachment& attachment,
                         TransactionOptions options = TransactionOptions::update(),
                         bool start = true);
    ~Transaction() override;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void start();          // throws when already active
    void ensureStarted();  // starts only when not active
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    bool active() const { return handle_ != nullptr; }

    // Executes a statement without parameters or result (DDL, SET
    // GENERATOR, SAVEPOINT ...). Starts the transaction when needed.
    void execute(std::string_view sql);
    // As execute(), but a failure reports `shownSql` instead of the SQL text
    // (statements that hold a secret).
    void executeRedacted(std::string_view sql, std::string_view shownSql);

    Attachment& attachment() const;
    const TransactionOptions& options() const { return options_; }
    // Free number for the caller (the engine tags its read and update transactions).
    int tag = 0;
    // Changes with every start; statements use it to notice that their
    // cursor's transaction has ended.
    uint64_t generation() const { return generation_; }

    Firebird::ITransaction* handle() const;
    void addUser(internal::TransactionUser* user);
    void removeUser(internal::TransactionUser* user) noexcept;

    void attachmentClosing(bool destroyed) noexcept override;
    int closeOrder() const noexcept override { return 1; }

  private:
    void end(bool commit, bool retaining);

    Attachment* attachment_;
    TransactionOptions options_;
    Firebird::ITransaction* handle_ = nullptr;
    uint64_t generation_ = 0;
    std::vector<internal::TransactionUser*> users_;
};

}  // namespace vorlat::fb
