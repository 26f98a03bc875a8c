// The kinds of database errors: the coarse kind() that handlers branch on,
// and the finer kinds that is() and cause() tell apart, all decided from the
// engine's status codes.

#include <gtest/gtest.h>

#include <vector>

#include "fb_fixture.h"
#include "platform/fb/error.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::fb::testing {
namespace {

// Needs no server: each case builds an Error straight from a list of status codes and checks what
// kind(), cause() and is() make of it.
TEST(ErrorKinds, StatusVectorsGiveCoarseAndFineKinds) {
    struct Case {
        const char* what;
        std::vector<intptr_t> codes;
        // Not tied to the first code: 335544351 followed by 335544345 gives LockConflict, while
        // 335544351 with no lock code gives Other.
        ErrorKind kind;
        // Follows the first code: with 335544351 in front it is MetadataUpdate, whatever kind()
        // says.
        ErrorKind cause;
        // Kinds found anywhere in the list count: 335544453 in third place is enough for
        // ObjectInUse. The coarse kind counts as well, so an error can be both Other and
        // MetadataUpdate.
        std::vector<ErrorKind> is;
        std::vector<ErrorKind> isNot;
    };
    using K = ErrorKind;
    const Case cases[] = {
        {"no server", {335544375}, K::ConnectionLost, K::ServerUnavailable,
         {K::ConnectionLost, K::ServerUnavailable}, {K::NetworkUnreachable, K::Other}},
        {"unknown host", {335544721, 335544706}, K::ConnectionLost, K::NetworkUnreachable,
         {K::ConnectionLost, K::NetworkUnreachable}, {K::ServerUnavailable}},
        {"broken connection", {335544726}, K::ConnectionLost, K::ConnectionLost,
         {K::ConnectionLost}, {K::NetworkUnreachable, K::ServerUnavailable}},
        {"object in use", {335544345, 335544351, 335544453}, K::LockConflict, K::LockConflict,
         {K::LockConflict, K::MetadataUpdate, K::ObjectInUse}, {K::Other}},
        {"refused metadata update", {335544351, 336397206, 335544453}, K::Other,
         K::MetadataUpdate, {K::Other, K::MetadataUpdate, K::ObjectInUse}, {K::LockConflict}},
        {"metadata update on a lock", {335544351, 335544345}, K::LockConflict, K::MetadataUpdate,
         {K::MetadataUpdate, K::LockConflict}, {K::ObjectInUse, K::Other}},
        {"update conflict", {335544336, 335544451, 335544878}, K::LockConflict, K::LockConflict,
         {K::LockConflict}, {K::MetadataUpdate, K::ConnectionLost}},
        {"login", {335544472}, K::LoginRefused, K::LoginRefused, {K::LoginRefused},
         {K::ConnectionLost}},
        {"missing database", {335544344, 335544734}, K::MissingDatabase, K::MissingDatabase,
         {K::MissingDatabase}, {K::ConnectionLost}},
        {"syntax", {335544569, 335544436}, K::DynamicSql, K::DynamicSql, {K::DynamicSql},
         {K::Other, K::MetadataUpdate, K::ConnectionLost, K::LockConflict}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The main code is passed separately and is the first of the list, as in a status vector.
        const Error e(c.codes.front(), c.codes, "message", "", "");
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.cause(), c.cause);
        for (const ErrorKind k : c.is) EXPECT_TRUE(e.is(k)) << static_cast<int>(k);
        for (const ErrorKind k : c.isNot) EXPECT_FALSE(e.is(k)) << static_cast<int>(k);
    }
    // An error of this layer has its kind and no code.
    const Error uso("closed attachment");
    EXPECT_EQ(uso.cause(), ErrorKind::Usage);
    EXPECT_TRUE(uso.is(ErrorKind::Usage));
    // Usage is a kind of its own, not a case of Other, although there is no code to classify.
    EXPECT_FALSE(uso.is(ErrorKind::Other));
}

// What the engine says when another attachment still uses a table being
// dropped: a lock conflict, a refused metadata update and the object in use.
TEST_F(DatabaseTest, DroppingATableInUseIsALockOnARefusedMetadataUpdateOfAnObjectInUse) {
    Attachment db(params());
    {
        Transaction t(db);
        t.execute("recreate table en_uso (id integer)");
        // Committed so that the second attachment can see the table.
        t.commit();
    }
    Attachment other(params());
    Transaction lector(other);
    Statement q(lector, "select count(*) from en_uso");
    // The cursor is left open and its transaction active, which keeps the table in use during the
    // drop.
    ASSERT_TRUE(q.fetch());
    try {
        Transaction ddl(db);
        ddl.execute("drop table en_uso");
        // Firebird leaves the actual drop to the commit, so both calls sit inside the try and the
        // refusal may come from either.
        ddl.commit();
        ADD_FAILURE() << "dropped a table in use";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is(ErrorKind::MetadataUpdate)) << e.message();
        EXPECT_TRUE(e.is(ErrorKind::ObjectInUse)) << e.message();
        EXPECT_TRUE(e.is(ErrorKind::LockConflict)) << e.message();
        // Of the three kinds that hold, the lock conflict is the one that handlers branching on
        // kind() get to see.
        EXPECT_EQ(e.kind(), ErrorKind::LockConflict) << e.message();
        EXPECT_FALSE(e.is(ErrorKind::ConnectionLost));
    }
    // The reader ends after the checks; committing it earlier would release the table and let the
    // drop through.
    lector.commit();
}

}  // namespace
}  // namespace vorlat::fb::testing
