/*
 * Checks how transactions see each other's work, how they end, how they collide and how save
 * points undo part of them. SetUp() recreates and commits an empty items table, so the rows
 * counted are those the test inserted. insert() and count() run inside the transaction passed to
 * them, so a count tells what that transaction can see at that moment, not what the table holds in
 * general.
 */
#include "platform/fb/transaction.h"
#include "fb_fixture.h"
#include "platform/fb/savepoint.h"
#include "platform/fb/statement.h"

namespace vorlat::fb {
namespace {

using testing::DatabaseTest;

class TransactionTest : public DatabaseTest {
  protected:
    void SetUp() override {
        db_ = std::make_unique<Attachment>(params());
        Transaction tr(*db_);
        tr.execute("recreate table items (id integer primary key, name varchar(20))");
        tr.commit();
    }

    int count(Transaction& tr) {
        Statement q(tr, "select count(*) from items");
        q.fetch();
        return q.field(0).asInt();
    }

    void insert(Transaction& tr, int id) {
        Statement q(tr, "insert into items (id, name) values (:id, 'x')");
        q.set("id", id);
        q.execute();
    }

    std::unique_ptr<Attachment> db_;
};

TEST_F(TransactionTest, IsolationDecidesWhatOtherCommitsShow) {
    Transaction read(*db_, TransactionOptions::read());      // concurrency: a snapshot
    Transaction update(*db_, TransactionOptions::update());  // read committed
    Transaction other(*db_, TransactionOptions::update());
    EXPECT_EQ(count(read), 0);
    EXPECT_EQ(count(update), 0);

    insert(other, 1);
    EXPECT_EQ(count(update), 0);  // not committed yet
    other.commit();

    EXPECT_EQ(count(update), 1);  // read committed sees the commit
    EXPECT_EQ(count(read), 0);    // the snapshot does not
    // A snapshot is fixed when its transaction starts, so it takes an end and a new start to see
    // row 1.
    read.commit();
    read.start();
    EXPECT_EQ(count(read), 1);
}

TEST_F(TransactionTest, EndingAndRetaining) {
    {
        Transaction tr(*db_);
        insert(tr, 1);
    }  // destroyed uncommitted: rolled back
    // The same check transaction serves both counts; its default options let it see what
    // commitRetaining() publishes later.
    Transaction check(*db_);
    EXPECT_EQ(count(check), 0);

    Transaction tr(*db_);
    insert(tr, 2);
    tr.commitRetaining();
    EXPECT_TRUE(tr.active());
    EXPECT_EQ(count(check), 1);
    insert(tr, 3);
    tr.rollbackRetaining();
    EXPECT_TRUE(tr.active());
    // Row 2 was made permanent by commitRetaining(), so rollbackRetaining() takes back row 3
    // alone.
    EXPECT_EQ(count(tr), 1);
    tr.rollback();
    EXPECT_FALSE(tr.active());
    EXPECT_THROW(tr.commit(), Error);
    tr.ensureStarted();
    EXPECT_TRUE(tr.active());
    EXPECT_THROW(tr.start(), Error);
}

TEST_F(TransactionTest, ConcurrentChangesAreLockConflicts) {
    Transaction first(*db_);
    insert(first, 1);
    first.commit();
    first.start();
    // This transaction stays open through the loop, so each second transaction runs into an
    // uncommitted version of row 1.
    first.execute("update items set name = 'a' where id = 1");

    // Firebird 3 reports row conflicts of nowait transactions as "deadlock"
    // (335544336) with the update or read conflict as the second code, not as
    // 335544345; both are the same kind to callers.
    TransactionOptions noRecVersion = TransactionOptions::update();
    // With this off, even a plain read fails on an uncommitted version instead of returning the
    // last committed one.
    noRecVersion.recordVersion = false;
    struct Case {
        const char* what;
        TransactionOptions options;
        const char* sql;
        intptr_t secondCode;
    };
    const Case cases[] = {
        {"second update", TransactionOptions::update(), "update items set name = 'b' where id = 1",
         335544451},  // update conflict
        {"read of an uncommitted version", noRecVersion, "select name from items where id = 1",
         335545096},  // read conflict
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transaction second(*db_, c.options);
        Statement q(second, c.sql);
        try {
            q.fetch();
            ADD_FAILURE() << "no conflict";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), 335544336) << e.message();
            EXPECT_TRUE(e.hasCode(c.secondCode));
            EXPECT_EQ(e.kind(), ErrorKind::LockConflict);
        }
    }
}

TEST_F(TransactionTest, SavepointsUndoOnlyTheirStep) {
    Transaction tr(*db_);
    insert(tr, 1);
    {
        Savepoint sp(tr);
        EXPECT_EQ(sp.name(), "KORUMA_TRANS");
        insert(tr, 2);
        sp.rollback();
    }
    EXPECT_EQ(count(tr), 1);
    {
        Savepoint sp(tr);  // the same name again after a rollback
        insert(tr, 3);
        sp.release();
    }
    EXPECT_EQ(count(tr), 2);
    try {
        Savepoint outer(tr, "OUTER_STEP");
        insert(tr, 4);
        Savepoint inner(tr, "INNER_STEP");
        insert(tr, 5);
        // Releasing inner hands row 5 to outer. When the duplicate insert throws, the destructor
        // of outer undoes rows 4 and 5 together, which leaves rows 1 and 3.
        inner.release();
        insert(tr, 1);  // duplicate key: unwinds through both save points
        outer.release();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::UniqueViolation);
    }
    EXPECT_EQ(count(tr), 2);
    tr.commit();
    Transaction check(*db_);
    EXPECT_EQ(count(check), 2);
    EXPECT_THROW(Savepoint(check, "bad name"), Error);
}

}  // namespace
}  // namespace vorlat::fb
