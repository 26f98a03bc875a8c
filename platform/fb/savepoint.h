#pragma once

#include <string>

#include "platform/fb/transaction.h"

namespace vorlat::fb {

// A named save point inside a transaction ("SAVEPOINT name"). release()
// keeps the work done since ("RELEASE SAVEPOINT"); rollback() undoes it
// ("ROLLBACK TO SAVEPOINT"). The destructor rolls back to the save point
// when neither was called, so an exception undoes only the partial step.
class Savepoint {
  public:
    static constexpr const char* kDefaultName = "KORUMA_TRANS";

    // The name must be a plain identifier (letters, digits, _ and $).
    explicit Savepoint(Transaction& transaction, std::string name = kDefaultName);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    void release();
    void rollback();
    const std::string& name() const { return name_; }
    bool done() const { return done_; }

    // Throws Error unless `name` is a plain SQL identifier.
    static void checkName(const std::string& name);

  private:
    Transaction& transaction_;
    std::string name_;
    uint64_t generation_;
    bool done_ = false;
};

}  // namespace vorlat::fb
