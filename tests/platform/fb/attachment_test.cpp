/*
 * Exercises attachments against a live Firebird server: creating and dropping a database, refused
 * connects, reconnecting, losing the connection, cancelling from a second thread, and users with
 * roles. The DatabaseTest cases share one database per suite, so a test that needs a table
 * recreates it under its own name and commits that before using it. To break a connection, a test
 * reads current_connection on the victim and deletes that row from mon$attachments through a
 * second attachment. Failures are told apart by the code and kinds of the thrown Error.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fb_fixture.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/fb/users.h"

namespace vorlat::fb {
namespace {

using testing::adminParams;
using testing::DatabaseTest;

// A local port with no listener: bound once by us, then closed again.
int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0 from the value-initialised struct, which makes bind pick a free one;
    // getsockname then reads back which it was.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Uses plain TEST because it creates and drops a database of its own, leaving the suite's shared
// one alone.
TEST(AttachmentLifecycle, CreateAttachQueryDropThenMissing) {
    const std::string path = vorlat::test::uniqueDatabasePath("life").string();
    const ConnectionParams params = adminParams(path);
    // Neither value matches the fixture's database (8192, WIN1252), and both are read back below.
    createDatabase(params, CreateOptions{4096, "UTF8"});
    {
        Attachment db(params);
        ASSERT_TRUE(db.connected());
        Transaction tr(db);
        Statement q(tr,
                    "select mon$page_size, mon$sql_dialect, "
                    "(select rdb$character_set_name from rdb$database) from mon$database");
        ASSERT_TRUE(q.fetch());
        EXPECT_EQ(q.field(0).asInt(), 4096);
        EXPECT_EQ(q.field(1).asInt(), 3);
        // The system column is a fixed-width CHAR that may come back padded with blanks, hence the
        // comparison of the first four characters.
        EXPECT_EQ(q.field(2).asString().substr(0, 4), "UTF8");
        // The cursor and the transaction end before the drop, so that no work is open on the
        // attachment being dropped.
        q.close();
        tr.commit();
        db.dropDatabase();
        // The object outlives its database: from here to the end of the scope it is merely a
        // closed attachment.
        EXPECT_FALSE(db.connected());
    }
    try {
        Attachment again(params);
        FAIL() << "attached a dropped database";
    } catch (const Error& e) {
        // The engine reports a general I/O error; the kind is what narrows it down to a missing
        // file.
        EXPECT_EQ(e.code(), code::kIoError);
        EXPECT_EQ(e.kind(), ErrorKind::MissingDatabase);
        EXPECT_NE(e.message().find(path), std::string::npos) << e.message();
    }
}

TEST_F(DatabaseTest, ConnectFailuresCarryTheirStatusCode) {
    const auto& server = vorlat::test::firebirdServer();
    ConnectionParams wrongPassword = params();
    wrongPassword.password += "-wrong";
    ConnectionParams missing = adminParams(vorlat::test::databaseFolder().string() + "/none.fdb");
    ConnectionParams down = params();
    // Host, credentials and path are the working ones, so the refused port is the one cause of
    // failure.
    down.database = server.host + "/" + std::to_string(unusedPort()) + ":" + path();

    struct Case {
        const char* what;
        ConnectionParams params;
        intptr_t code;
        ErrorKind kind;
        ErrorKind cause;  // the finer kind of the main code
    };
    const Case cases[] = {
        {"missing database", missing, code::kIoError, ErrorKind::MissingDatabase,
         ErrorKind::MissingDatabase},
        {"wrong password", wrongPassword, code::kLogin, ErrorKind::LoginRefused,
         ErrorKind::LoginRefused},
        // What the client library reports for a refused TCP connection.
        {"server down", down, code::kNetworkError, ErrorKind::ConnectionLost,
         ErrorKind::NetworkUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Attachment db(c.params);
            // ADD_FAILURE rather than FAIL, which would return from the test and skip the
            // remaining cases.
            ADD_FAILURE() << "attached";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            EXPECT_EQ(e.kind(), c.kind);
            // The two kinds differ in the last case: handlers branch on ConnectionLost, while
            // cause() still says NetworkUnreachable.
            EXPECT_EQ(e.cause(), c.cause);
            EXPECT_TRUE(e.is(c.kind));
            EXPECT_FALSE(e.message().empty());
        }
    }
}

TEST_F(DatabaseTest, UnsupportedCharsetIsRefusedBeforeConnecting) {
    try {
        Attachment db(params("KOI8R"));
        FAIL();
    } catch (const Error& e) {
        // Code 0 means that no engine status is involved: this layer refused the charset itself.
        EXPECT_EQ(e.code(), 0);
        EXPECT_EQ(e.kind(), ErrorKind::Usage);
    }
}

TEST_F(DatabaseTest, ReconnectKeepsPreparedStatementsUsableAndDropsOpenWork) {
    Attachment db(params());
    Transaction ddl(db);
    ddl.execute("recreate table reconn (id integer)");
    ddl.commit();

    Transaction tr(db);
    Statement insert(tr, "insert into reconn (id) values (:id)");
    insert.set("id", 1);
    insert.execute();
    db.reconnect();  // the uncommitted insert is rolled back
    // The Transaction object survives the reconnect but is no longer started; the next execute
    // starts it again.
    EXPECT_FALSE(tr.active());

    insert.set("id", 2);
    insert.execute();  // prepared again, transaction started again
    tr.commit();

    Transaction check(db);
    Statement count(check, "select list(id) from reconn");
    ASSERT_TRUE(count.fetch());
    // list() joins the ids with commas, so a first insert that had survived would show up here as
    // a second id.
    EXPECT_EQ(count.field(0).asString(), "2");
}

// A transaction whose start fails (the server dropped the connection) is
// not left registered with its attachment, which would reach the dead
// object when it closes.
TEST_F(DatabaseTest, ATransactionThatCannotStartLeavesNothingBehind) {
    // Held by pointer so that the test can destroy the attachment at a chosen point, after the
    // failed transactions are gone.
    auto victim = std::make_unique<Attachment>(params());
    int64_t id = 0;
    {
        Transaction tr(*victim);
        Statement me(tr, "select current_connection from rdb$database");
        ASSERT_TRUE(me.fetch());
        id = me.field(0).asInt64();
        tr.commit();
    }
    {
        Attachment admin(params());
        Transaction t(admin);
        // Deleting a row of mon$attachments makes Firebird close that connection; the victim finds
        // out at its next request.
        Statement kill(t, "delete from mon$attachments where mon$attachment_id = :id");
        kill.set("id", id);
        kill.execute();
        t.commit();
    }
    for (int i = 0; i < 3; ++i) {
        try {
            // A constructor that throws leaves no object to destroy, so the registration has to be
            // undone on the failure path itself. Three rounds would leave three stale entries if
            // it were not.
            Transaction tr(*victim);
            ADD_FAILURE() << "a transaction started on a dropped connection";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost) << e.code() << " " << e.message();
        }
    }
    victim.reset();  // closes its dependents: none may be dangling
}

TEST_F(DatabaseTest, BrokenConnectionIsConnectionLostAndReconnectRecovers) {
    Attachment victim(params());
    Transaction tr(victim);
    Statement me(tr, "select current_connection from rdb$database");
    ASSERT_TRUE(me.fetch());
    const int64_t id = me.field(0).asInt64();
    // Its cursor stays open: closing it is deferred by the client library
    // and answered only after the kill.
    {
        Attachment admin(params());
        Transaction t(admin);
        Statement kill(t, "delete from mon$attachments where mon$attachment_id = :id");
        kill.set("id", id);
        kill.execute();
        t.commit();
    }
    try {
        me.execute();
        FAIL() << "the connection survived";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost) << e.code() << " " << e.message();
    }
    try {
        victim.ping();
        ADD_FAILURE() << "ping answered";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost) << e.code() << " " << e.message();
    }
    // connected() stays true after the loss: it does not ask the server. A dead connection shows
    // in the kind of the error, or through ping().
    EXPECT_TRUE(victim.connected());
    victim.reconnect();
    victim.ping();
    // Fetching without an execute first is enough: the statement runs again on the new connection.
    ASSERT_TRUE(me.fetch());
    // The server gave the new connection another id, so this row cannot be a leftover of the old
    // cursor.
    EXPECT_NE(me.field(0).asInt64(), id);
}

// Another thread (a session being stopped) cancels the statement running
// on an attachment: it fails at once, the transaction stays usable for its
// rollback, and a cancel with nothing running, or on a closed attachment,
// or while the owner detaches and attaches again, does nothing.
TEST_F(DatabaseTest, CancelFromAnotherThreadStopsOnlyTheRunningStatement) {
    using namespace std::chrono_literals;
    Attachment db(params());
    Transaction ddl(db);
    ddl.execute("recreate table cancelada (id integer)");
    ddl.commit();
    Transaction tr(db);
    // Gives the transaction something to undo, so that the rollback after the cancel can be
    // checked by counting rows.
    tr.execute("insert into cancelada (id) values (1)");
    // Loops for 60 seconds, well past the 20 allowed below, so running to its end cannot pass for
    // a cancel. The cast of 'NOW' reads the clock on each pass, whereas current_timestamp stays
    // fixed during the block.
    Statement lenta(tr,
                    "execute block as declare fin timestamp; declare n integer = 0; begin "
                    "fin = dateadd(60000 millisecond to cast('NOW' as timestamp)); "
                    "while (cast('NOW' as timestamp) < fin) do n = n + 1; end");
    std::atomic<bool> termino = false;
    std::thread detiene([&] {
        // Again until it ends: a cancel before the execution starts stops nothing.
        while (!termino) {
            std::this_thread::sleep_for(200ms);
            try {
                db.cancelOperation();
            } catch (const Error&) {
                // Not delivered this time: the next round asks again.
            }
        }
    });
    const auto inicio = std::chrono::steady_clock::now();
    try {
        lenta.execute();
        // Must not be FAIL: returning here would destroy a joinable thread, which terminates the
        // process.
        ADD_FAILURE() << "the statement was not cancelled";
    } catch (const Error& e) {
        EXPECT_TRUE(e.hasCode(335544794)) << e.code() << " " << e.message();  // cancelled
    }
    termino = true;
    detiene.join();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 20s);
    tr.rollback();
    Transaction check(db);
    Statement count(check, "select count(*) from cancelada");
    ASSERT_TRUE(count.fetch());
    EXPECT_EQ(count.field(0).asInt(), 0);
    check.commit();

    db.cancelOperation();  // nothing runs
    std::atomic<bool> fin = false;
    // Written by the thread and read after the join, so it needs no lock.
    std::string error;
    std::thread insiste([&] {
        try {
            while (!fin) db.cancelOperation();
        } catch (const Error& e) {
            error = e.message();
        }
    });
    // Detaches and attaches while the other thread keeps cancelling, so cancels fall before,
    // during and after each change of connection.
    for (int i = 0; i < 20; ++i) {
        db.detach();
        db.cancelOperation();  // closed
        db.attach();
    }
    fin = true;
    insiste.join();
    EXPECT_EQ(error, "");
    // Shows that the last attachment works and that no earlier cancel spilled over onto it.
    db.ping();
}

TEST_F(DatabaseTest, UserWithRoleSeesItAsCurrentRole) {
    // Users belong to the server rather than to the test database, so the process id keeps
    // concurrent runs apart.
    const std::string user = "FBTEST_" + std::to_string(::getpid());
    Attachment admin(params());
    {
        Transaction tr(admin);
        tr.execute("create role USUARIO_MICROSIP");
        tr.commit();
    }
    // The apostrophe has to be quoted in the generated SQL; logging in below with the same
    // password proves that it was.
    createOrAlterUser(admin, user, "pa'ss word");
    grantRole(admin, "USUARIO_MICROSIP", user);

    ConnectionParams p = params();
    p.user = user;
    p.password = "pa'ss word";
    // Being granted the role is not enough: it is requested at connect time to become
    // current_role.
    p.role = "USUARIO_MICROSIP";
    {
        Attachment db(p);
        Transaction tr(db);
        Statement q(tr, "select current_user, current_role from rdb$database");
        ASSERT_TRUE(q.fetch());
        EXPECT_EQ(q.field(0).asString(), user);
        EXPECT_EQ(q.field(1).asString(), "USUARIO_MICROSIP");
        q.close();
        tr.commit();
        // Not an administrator: refused, and the error does not show the password.
        try {
            createOrAlterUser(db, user + "_B", "secret-pw");
            ADD_FAILURE() << "an ordinary user created a user";
        } catch (const Error& e) {
            EXPECT_NE(e.code(), 0);
            EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos) << e.what();
            // The error still carries its statement, with the password masked.
            EXPECT_NE(e.sql().find("'***'"), std::string::npos);
        }
    }
    // Dropping the test database would not remove the user, so it is dropped here.
    dropUser(admin, user);
    // The same parameters connected above; what has changed is that the user no longer exists.
    EXPECT_THROW(Attachment{p}, Error);
}

// User and role names become part of the statement text, where they cannot be bound as parameters,
// so a semicolon or a blank in one has to end in an Error.
TEST_F(DatabaseTest, UserHelpersRejectNamesThatAreNotIdentifiers) {
    Attachment admin(params());
    EXPECT_THROW(createOrAlterUser(admin, "x; drop table t", "pw"), Error);
    EXPECT_THROW(grantRole(admin, "R", "a b"), Error);
}

}  // namespace
}  // namespace vorlat::fb
