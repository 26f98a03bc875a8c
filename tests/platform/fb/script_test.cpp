/*
 * Checks how a SQL script is cut into statements and then run. splitScript follows SET TERM,
 * quotes and comments, and gives each statement its text, kind and starting line. ScriptRunner
 * executes them on an attachment and hands each failure to the onError callback, whose result
 * decides between carrying on and stopping. The runner tests read the tables back in a separate
 * transaction, so they see what the script left committed.
 */
#include "platform/fb/script.h"
#include "fb_fixture.h"
#include "platform/fb/statement.h"

namespace vorlat::fb {
namespace {

using testing::DatabaseTest;
using Kind = ScriptStatement::Kind;

TEST(ScriptSplit, TerminatorsCommentsAndSettings) {
    // Puts terminators where they must not split: inside quotes, in both styles of comment, and as
    // ^ within the procedure body.
    const std::string script =
        "-- leading comment; not a statement\n"
        "SET SQL DIALECT 3;\n"
        "create table a (x varchar(5) default ';');  /* trailing; comment */\n"
        "\n"
        "SET TERM ^ ;\n"
        "create procedure p as\n"
        "begin\n"
        "  insert into a values ('^;'); -- ^ inside\n"
        "end^\n"
        "SET TERM ; ^\n"
        "commit work;\n"
        "insert into a values ('it''s');\n"
        "/* only a comment */;\n"
        "insert into a values (1)";
    const std::vector<ScriptStatement> s = splitScript(script);
    // The dialect setting is kept as a Skipped entry, but the SET TERM lines and the statement
    // made of just a comment yield none.
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0].kind, Kind::Skipped);
    // The line is that of the statement's first word, not of the comment before it.
    EXPECT_EQ(s[0].line, 2u);
    EXPECT_EQ(s[1].text, "create table a (x varchar(5) default ';')");
    EXPECT_EQ(s[1].line, 3u);
    // A comment inside a statement stays in its text, whereas those between statements are left
    // out; the active terminator is cut off.
    EXPECT_EQ(s[2].text,
              "create procedure p as\nbegin\n  insert into a values ('^;'); -- ^ inside\nend");
    EXPECT_EQ(s[2].line, 6u);
    EXPECT_EQ(s[3].kind, Kind::Commit);
    EXPECT_EQ(s[3].line, 11u);
    EXPECT_EQ(s[4].text, "insert into a values ('it''s')");
    EXPECT_EQ(s[4].line, 12u);
    EXPECT_EQ(s[5].text, "insert into a values (1)");  // the last one needs no terminator
    EXPECT_EQ(s[5].line, 14u);
}

// A separate suite name makes the inherited SetUpTestSuite create a database for these tests.
class ScriptRunnerTest : public DatabaseTest {};

TEST_F(ScriptRunnerTest, RunsProceduresAndTriggersAndReportsFailures) {
    const std::string script =
        "recreate table stock (id integer primary key, qty numeric(15,2), note varchar(20));\n"
        "recreate table stock_log (id integer, qty numeric(15,2));\n"
        "SET TERM ^ ;\n"
        "create or alter trigger stock_ai for stock after insert as\n"
        "begin\n"
        "  insert into stock_log values (new.id, new.qty);\n"
        "end^\n"
        "create or alter procedure add_stock (pid integer, pqty numeric(15,2)) as\n"
        "begin\n"
        "  insert into stock (id, qty, note) values (:pid, :pqty, 'proc;');\n"
        "end^\n"
        "SET TERM ; ^\n"
        "execute procedure add_stock(1, 10.5);\n"
        "insert into no_such_table values (1);\n"
        "insert into stock (id, qty) values (2, 3);\n"
        "commit;\n"
        "insert into stock (id, qty) values (3, 4);\n";
    Attachment db(params());
    ScriptRunner runner(db);
    std::vector<ScriptError> errors;
    runner.onError([&](const ScriptError& e) {
        errors.push_back(e);
        // True tells the runner to carry on with the next statement.
        return true;
    });
    const ScriptResult result = runner.run(script);
    // The explicit commit counts as executed and the SET TERM lines do not: four definitions, the
    // procedure call, two inserts and the commit make 8.
    EXPECT_EQ(result.executed, 8u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_FALSE(result.stopped);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].index, 5u);
    EXPECT_EQ(errors[0].line, 14u);
    EXPECT_EQ(errors[0].text, "insert into no_such_table values (1)");
    EXPECT_EQ(errors[0].code, 335544569);
    EXPECT_NE(errors[0].message.find("NO_SUCH_TABLE"), std::string::npos) << errors[0].message;

    Transaction tr(db);
    Statement q(tr,
                "select list(id || ':' || qty, ' ') from (select * from stock_log order by id)");
    ASSERT_TRUE(q.fetch());
    // Row 1 came through the procedure, and the trigger logged all three. Row 3 was inserted after
    // the script's last commit, so the run itself commits at the end.
    EXPECT_EQ(q.field(0).asString(), "1:10.50 2:3.00 3:4.00");
}

// Firebird cannot use a new table or column before its definition is committed, so the runner has
// to commit between definitions and data by itself.
TEST_F(ScriptRunnerTest, DataAndDdlInterleaveWithoutCommits) {
    Attachment db(params());
    ScriptRunner runner(db);
    std::vector<std::string> errors;
    runner.onError([&](const ScriptError& e) {
        errors.push_back(e.text + ": " + e.message);
        return true;
    });
    const ScriptResult result = runner.run(
        "create table inter (id integer);\n"
        "insert into inter values (1);\n"
        "alter table inter add note varchar(10);\n"
        "update inter set note = 'x';\n"
        "insert into inter values (2, 'y');\n"
        "create index inter_note on inter (note);\n"
        "set term !! ;\n"
        "execute block as begin insert into inter values (3, 'z'); end!!\n"
        "set term ; !!\n"
        "insert into inter values (3, 'dup');\n"
        "create unique index inter_id on inter (id);\n"  // fails only at commit
        "insert into inter values (4, 'w');\n");
    ASSERT_EQ(errors.size(), 1u);
    // The callback text has the name in lower case as written, so the upper-case match must come
    // from the engine's message. The index fails because two rows have id 3.
    EXPECT_NE(errors[0].find("INTER_ID"), std::string::npos) << errors[0];
    EXPECT_EQ(result.executed, 9u);
    Transaction tr(db);
    Statement q(tr, "select list(id || note, ',') from (select * from inter order by id, note)");
    ASSERT_TRUE(q.fetch());
    // Losing the index costs no data: the rows before it and the insert after it are there.
    EXPECT_EQ(q.field(0).asString(), "1x,2y,3dup,3z,4w");
}

TEST_F(ScriptRunnerTest, StoppingRollsBackWorkSinceTheLastCommit) {
    Attachment db(params());
    ScriptRunner runner(db);
    runner.onError([](const ScriptError&) { return false; });
    const ScriptResult result = runner.run(
        "recreate table t_stop (id integer);\n"
        "insert into t_stop values (1);\n"
        "commit;\n"
        "insert into t_stop values (2);\n"
        "insert into t_stop values ('not a number');\n"
        "insert into t_stop values (3);\n");
    EXPECT_TRUE(result.stopped);
    // The table, row 1, the commit and row 2 ran; the fifth statement failed, and the sixth was
    // not tried.
    EXPECT_EQ(result.executed, 4u);
    EXPECT_EQ(result.failed, 1u);
    Transaction tr(db);
    Statement q(tr, "select list(id) from t_stop");
    ASSERT_TRUE(q.fetch());
    // Row 2 did execute, but after the commit, so stopping rolled it back.
    EXPECT_EQ(q.field(0).asString(), "1");
}

}  // namespace
}  // namespace vorlat::fb
