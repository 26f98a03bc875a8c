/*
 * Runs statements against a Firebird database and checks what comes back through parameters,
 * fields, metadata and errors. Each test opens its own attachment; tests that need tables create
 * them through ddl(), which commits before the test's own transaction begins. The usual path is to
 * bind with set(), run with execute() or a first fetch(), and read with field(). Since execute()
 * also loads the first row, fields can be read after it without a fetch(). Where a value could be
 * bent the same way going in and coming out, serverText() has the server print what it stored.
 */
#include <limits>

#include "fb_fixture.h"
#include "platform/fb/charset.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"

namespace vorlat::fb {
namespace {

using testing::DatabaseTest;

class StatementTest : public DatabaseTest {
  protected:
    void SetUp() override { db_ = std::make_unique<Attachment>(params()); }

    // Runs DDL and commits it.
    void ddl(const std::string& sql) {
        // Uses a transaction of its own because Firebird carries out table changes at commit;
        // statements prepared before that would not find the new table.
        Transaction tr(*db_);
        tr.execute(sql);
        tr.commit();
    }

    // The server's own text for an expression over a one-row table.
    std::string serverText(Transaction& tr, const std::string& expr, const std::string& from) {
        // Both arguments are spliced in as SQL, not bound, so from may carry a condition, as in
        // "nums where id = 3". The printed value must fit in 60 characters.
        Statement q(tr, "select cast(" + expr + " as varchar(60)) from " + from);
        if (!q.fetch()) return "<no row>";
        return q.field(0).asString();
    }

    // Outlives the transactions and statements made on it in the test bodies, since those are
    // locals and the fixture is destroyed after them.
    std::unique_ptr<Attachment> db_;
};

TEST_F(StatementTest, NamedParametersSameNameTwiceAndColonsInLiterals) {
    Transaction tr(*db_);
    Statement q(tr,
                "select cast(:a as integer) + cast(:A as integer), ':b in a string', "
                "cast(:b as varchar(10)) /* :c in a comment */, 'it''s :d' -- :e\n"
                "from rdb$database");
    // The text has three live markers, :a, :A and :b, but the count is of names, and :A folds into
    // a. The :b and :d inside literals and the :c and :e inside comments do not count.
    ASSERT_EQ(q.paramCount(), 2u);
    EXPECT_EQ(q.paramName(0), "a");
    EXPECT_EQ(q.paramName(1), "b");
    // One call fills both places where the name stands, so the first column is 20 + 20 = 40.
    q.set("a", 20);
    q.set(1, "bee");
    // No execute() came before this: the first fetch() runs the statement itself and delivers the
    // first row.
    ASSERT_TRUE(q.fetch());
    EXPECT_EQ(q.field(0).asInt(), 40);
    EXPECT_EQ(q.field(1).asString(), ":b in a string");
    EXPECT_EQ(q.field(2).asString(), "bee");
    EXPECT_EQ(q.field(3).asString(), "it's :d");
    EXPECT_FALSE(q.fetch());

    // Values persist; re-executing with one changed value uses the other as before.
    q.set("A", 1);
    // The new value takes effect only by running the statement again. The first row is then
    // already loaded, which is why eof() is false and the fields are read without a fetch().
    q.execute();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field(0).asInt(), 2);
    EXPECT_EQ(q.field(2).asString(), "bee");

    EXPECT_THROW(q.set("zzz", 1), Error);
    // Valid indexes are 0 and 1 here, so 2 is the first one past the end.
    EXPECT_THROW(q.set(2, 1), Error);
}

TEST_F(StatementTest, ScaledNumbersAreExact) {
    ddl("recreate table nums (id integer, n18_5 numeric(18,5), n15_2 numeric(15,2), "
        "n18_4 numeric(18,4), n4_2 numeric(4,2), n9_3 numeric(9,3), big bigint)");
    struct Case {
        const char* column;
        Decimal value;
    };
    // The int64 limits at scale 4, such as 922337203685477.5807, have 19 digits. A numeric(18,4)
    // column still takes them because it is stored as a 64-bit integer, and they would expose a
    // detour through double, which holds only about 15 to 17 digits.
    const Case cases[] = {
        {"n18_5", Decimal::parse("12345.67891")},
        {"n18_5", Decimal::parse("-0.00001")},
        {"n15_2", Decimal::parse("-1234567890123.45")},
        {"n15_2", Decimal::parse("-0.01")},
        {"n18_4", Decimal(std::numeric_limits<int64_t>::max(), 4)},
        {"n18_4", Decimal(std::numeric_limits<int64_t>::min(), 4)},
        {"n4_2", Decimal::parse("-99.99")},      // SMALLINT storage
        {"n9_3", Decimal::parse("999999.999")},  // INTEGER storage
        {"big", Decimal::fromInt(std::numeric_limits<int64_t>::max())},
        {"big", Decimal::fromInt(std::numeric_limits<int64_t>::min())},
    };
    Transaction tr(*db_);
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.value.toString());
        // The cases use ids 1 to 10, which keeps 100 free for the textual insert at the end of the
        // test.
        ++id;
        // A column name cannot be a parameter, so it is joined into the text, while the value
        // itself is bound.
        Statement ins(tr, std::string("insert into nums (id, ") + c.column + ") values (:id, :v)");
        ins.set("id", id);
        ins.set("v", c.value);
        ins.execute();
        Statement sel(tr, std::string("select ") + c.column + " from nums where id = :id");
        sel.set("id", id);
        ASSERT_TRUE(sel.fetch());
        const Value v = sel.field(0).value();
        EXPECT_EQ(sel.field(0).asDecimal(), c.value);
        // The column's scale decides the type held: bigint has none and arrives as int64_t, the
        // numeric columns arrive as Decimal. asDecimal() above works for both.
        if (std::string(c.column) == "big")
            EXPECT_TRUE(std::holds_alternative<int64_t>(v));
        else
            EXPECT_TRUE(std::holds_alternative<Decimal>(v));
        // The stored value as the server prints it.
        EXPECT_EQ(serverText(tr, c.column, "nums where id = " + std::to_string(id)),
                  c.value.toString());
    }

    // A textual parameter reaches a NUMERIC column exactly as well.
    Statement ins(tr, "insert into nums (id, n18_5) values (100, :v)");
    // The column has five decimals, so the trailing zero is part of the stored number and the
    // server prints it back.
    ins.set("v", "98765.43210");
    ins.execute();
    EXPECT_EQ(serverText(tr, "n18_5", "nums where id = 100"), "98765.43210");
}

TEST_F(StatementTest, BlobsTextAndBinaryRoundTrip) {
    ddl("recreate table blobs (id integer, memo blob sub_type 1 character set win1252, "
        "data blob sub_type 0)");
    std::string binary;
    // As 7 and 256 share no factor, each run of 256 bytes holds every byte value once, zero
    // included, so handling the data as text or stopping at a zero byte would show. The length of
    // 100000 is more than the 65535 bytes one blob segment can hold.
    for (int i = 0; i < 100000; ++i) binary += static_cast<char>((i * 7) % 256);
    std::string text;
    while (text.size() < 80000) text += "Añorar € línea ";

    Transaction tr(*db_);
    Statement ins(tr, "insert into blobs (id, memo, data) values (1, :memo, :data)");
    ins.set("memo", text);
    // Wrapping the string in Bytes marks it as binary, unlike the memo above, which is bound as
    // text.
    ins.set("data", Bytes{binary});
    ins.execute();
    // The loop below reads through other attachments, which see the row only once it is committed.
    tr.commit();

    // Read on a WIN1252 connection: the text arrives recoded, the bytes untouched.
    for (const char* charset : {"UTF8", "WIN1252"}) {
        SCOPED_TRACE(charset);
        Attachment other(params(charset));
        Transaction rt(other, TransactionOptions::read());
        Statement sel(rt, "select memo, data, char_length(memo) from blobs where id = 1");
        ASSERT_TRUE(sel.fetch());
        // The expected text is UTF-8, so equality on the WIN1252 connection means asString() gives
        // UTF-8 whatever set the connection uses.
        EXPECT_EQ(sel.field("MEMO").asString(), text);
        EXPECT_EQ(sel.field("DATA").asBytes().data, binary);
        EXPECT_TRUE(std::holds_alternative<Bytes>(sel.field("DATA").value()));
        EXPECT_EQ(sel.field(0).info().subType, 1);
    }
}

TEST_F(StatementTest, DatesTimesAndTimestampsRoundTrip) {
    ddl("recreate table dt (id integer, d date, t time, ts timestamp)");
    const Date d = Date::fromYmd(2023, 12, 31);
    // The fourth argument counts ten-thousandths of a second, so 1234 means .1234.
    const Time t = Time::fromHms(23, 59, 58, 1234);
    // The final 1 is the smallest step a Firebird time keeps; the server prints it below as .0001.
    // Losing it would point to rounding through a floating-point day number.
    const Timestamp ts{Date::fromYmd(1899, 12, 30), Time::fromHms(12, 0, 0, 1)};
    Transaction tr(*db_);
    Statement ins(tr, "insert into dt values (1, :d, :t, :ts)");
    ins.set("d", d);
    ins.set("t", t);
    ins.set("ts", ts);
    ins.execute();
    // Textual values are converted by the server.
    Statement ins2(tr, "insert into dt values (2, :d, :t, :ts)");
    // A leap day, valid in 2024, goes through the server's own text conversion.
    ins2.set("d", "2024-02-29");
    ins2.set("t", "07:08:09.5000");
    ins2.set("ts", "2000-01-01 00:00:00");
    ins2.execute();

    Statement sel(tr, "select d, t, ts from dt order by id");
    ASSERT_TRUE(sel.fetch());
    EXPECT_EQ(sel.field("D").asDate(), d);
    EXPECT_EQ(sel.field("T").asTime(), t);
    EXPECT_EQ(sel.field("TS").asTimestamp(), ts);
    EXPECT_EQ(serverText(tr, "d", "dt where id = 1"), "2023-12-31");
    EXPECT_EQ(serverText(tr, "ts", "dt where id = 1"), "1899-12-30 12:00:00.0001");
    ASSERT_TRUE(sel.fetch());
    EXPECT_EQ(sel.field(0).asDate(), Date::fromYmd(2024, 2, 29));
    EXPECT_EQ(sel.field(1).asTime(), Time::fromHms(7, 8, 9, 5000));
    EXPECT_EQ(sel.field(2).asTimestamp().date, Date::fromYmd(2000, 1, 1));
}

TEST_F(StatementTest, TextRoundTripsThroughConnectionCharsets) {
    ddl("recreate table txt (id integer, v varchar(20) character set win1252, "
        "c char(10) character set utf8)");
    struct Case {
        const char* charset;
        const char* text;
    };
    // ISO8859_1 has no euro sign, so its case uses other accented characters and signs. That text
    // has exactly 10 characters and fills the CHAR(10) column, while the other two have 8 and come
    // back with two blanks.
    const Case cases[] = {
        {"UTF8", "Añorar €"},
        {"WIN1252", "Añorar €"},
        {"ISO8859_1", "Añorar ¡ç!"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        ++id;
        // The character set belongs to the connection, so each case needs its own attachment.
        Attachment conn(params(c.charset));
        Transaction tr(conn);
        // One :v feeds two columns with different character sets, so the server converts the same
        // bound text in two ways.
        Statement ins(tr, "insert into txt (id, v, c) values (:id, :v, :v)");
        ins.set("id", id);
        ins.set("v", c.text);
        ins.execute();
        Statement sel(tr, "select v, c, octet_length(v), char_length(v) from txt where id = :id");
        sel.set("id", id);
        ASSERT_TRUE(sel.fetch());
        EXPECT_EQ(sel.field("v").asString(), c.text);
        // CHAR arrives padded with blanks up to its declared characters.
        const std::string padded = sel.field("c").asString();
        // size() counts UTF-8 bytes, and so does the offset in the next check. When the text fills
        // the column, that search starts at the very end and still gives npos.
        EXPECT_EQ(padded.substr(0, std::string(c.text).size()), c.text);
        EXPECT_EQ(padded.find_first_not_of(' ', std::string(c.text).size()), std::string::npos);
        // Stored once-encoded in WIN1252: one byte per character.
        EXPECT_EQ(sel.field(2).asInt(), sel.field(3).asInt());
        // The statement runs again after the switch, so the row is loaded anew with trimming on.
        sel.setTrimFixedChar(true);
        sel.execute();
        EXPECT_EQ(sel.field("c").asString(), c.text);
        // Makes the row visible to the next connections; the ISO8859_1 read after the loop needs
        // row 1 to be committed.
        tr.commit();
    }

    // A stored character the connection's set lacks fails the read, with the same kind.
    {
        Attachment latin1(params("ISO8859_1"));
        Transaction rt(latin1);
        Statement sel(rt, "select v from txt where id = 1");
        // Row 1 came from the UTF8 case and holds a euro sign, which this connection's set cannot
        // express.
        try {
            sel.fetch();
            ADD_FAILURE() << "read \"" << sel.field(0).asString() << "\"";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Transliteration) << e.code() << " " << e.message();
        }
    }

    // Text a single-byte connection cannot carry fails before reaching the server.
    Attachment win(params("WIN1252"));
    Transaction tr(win);
    Statement ins(tr, "insert into txt (id, v) values (9, :v)");
    // Binding succeeds, as this line stands outside the try block; the conversion to WIN1252 is
    // made, and fails, in execute().
    ins.set("v", "日本");
    try {
        ins.execute();
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), code::kTransliteration);
        EXPECT_EQ(e.kind(), ErrorKind::Transliteration);
    }
}

TEST_F(StatementTest, ReturningGivesOneRow) {
    ddl("recreate table ret (id integer generated by default as identity, name varchar(10))");
    Transaction tr(*db_);
    Statement ins(tr, "insert into ret (name) values (:name) returning id, name");
    ins.set("name", "uno");
    ins.execute();
    // execute() has already loaded the returned row, so its fields are readable here. The first
    // fetch() below still reports that same row, and only the second finds the end.
    ASSERT_FALSE(ins.eof());
    const int64_t first = ins.field("ID").asInt64();
    EXPECT_EQ(ins.field("NAME").asString(), "uno");
    EXPECT_EQ(ins.rowsAffected(), 1u);
    EXPECT_TRUE(ins.fetch());
    EXPECT_FALSE(ins.fetch());
    ins.set("name", "dos");
    ins.execute();
    // The identity column moved on by one, since no other insert ran on this table between the two
    // executions.
    EXPECT_EQ(ins.field(0).asInt64(), first + 1);
    EXPECT_EQ(ins.field(1).asString(), "dos");
}

TEST_F(StatementTest, PreparedStatementReExecutesAndCursorFetchesRowByRow) {
    ddl("recreate table many (id integer, amount numeric(15,2))");
    Transaction tr(*db_);
    Statement ins(tr, "insert into many values (:id, :amount)");
    for (int i = 1; i <= 250; ++i) {
        ins.set("id", i);
        // The amount is given unscaled: i = 1 gives 1.01 and i = 250 gives 252.50.
        ins.set("amount", Decimal(i * 101, 2));
        ins.execute();
        ASSERT_EQ(ins.rowsAffected(), 1u);
    }
    Statement upd(tr, "update many set amount = amount * 2 where id > :from");
    // Ids 201 to 250 match, which makes 50 rows.
    upd.set("from", 200);
    upd.execute();
    EXPECT_EQ(upd.rowsAffected(), 50u);

    Statement sel(tr, "select id, amount from many order by id");
    int rows = 0;
    Decimal sum;
    while (sel.fetch()) {
        ++rows;
        EXPECT_EQ(sel.field(0).asInt(), rows);
        // Unscaled integers can be added directly because both sides have two decimals. The ids
        // add up to 31375 and the doubled ones add 11275 more, so the total is 42650 * 101 =
        // 4307650, or 43076.50.
        sum = Decimal(sum.unscaled() + sel.field(1).asDecimal().unscaled(), 2);
    }
    EXPECT_EQ(rows, 250);
    EXPECT_EQ(sum.toString(), serverText(tr, "sum(amount)", "many"));
    EXPECT_FALSE(sel.fetch());  // stays at the end until executed again
    sel.execute();
    EXPECT_EQ(sel.field(0).asInt(), 1);
}

TEST_F(StatementTest, ColumnMetadataDescribesTypes) {
    ddl("recreate table meta (code char(3) character set win1252, name varchar(40), "
        "price numeric(18,5), qty numeric(9,2), d date, memo blob sub_type 1, flag boolean)");
    Transaction tr(*db_);
    Statement q(tr,
                "select m.code, m.name as nombre, m.price, m.qty, m.d, m.memo, m.flag, 1 + 1 "
                "from meta m");
    // Column descriptions come from preparing alone; the query is never run in this test.
    q.prepare();
    ASSERT_EQ(q.columnCount(), 8u);
    struct Expected {
        const char* lookup;
        const char* name;
        const char* relation;
        unsigned type;
        // Scale is a power of ten, so numeric(18,5) reports -5 where Decimal would use 5.
        int scale;
        // The meaning depends on the type: 1 marks a NUMERIC among the exact numbers and a text
        // blob among the blobs.
        int subType;
    };
    const Expected expected[] = {
        {"code", "CODE", "META", sql_type::kText, 0, 0},
        {"Nombre", "NAME", "META", sql_type::kVarying, 0, 0},
        {"PRICE", "PRICE", "META", sql_type::kInt64, -5, 1},
        {"qty", "QTY", "META", sql_type::kLong, -2, 1},
        {"d", "D", "META", sql_type::kDate, 0, 0},
        {"memo", "MEMO", "META", sql_type::kBlob, 0, 1},
        {"flag", "FLAG", "META", sql_type::kBoolean, 0, 0},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.lookup);
        // The search ignores case and goes by alias: "Nombre" finds the column aliased NOMBRE,
        // whose name in the table is still NAME.
        const auto index = q.findColumn(e.lookup);
        ASSERT_TRUE(index.has_value());
        const ColumnInfo& c = q.column(*index);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.relation, e.relation);
        EXPECT_EQ(c.sqlType, e.type);
        EXPECT_EQ(c.scale, e.scale);
        EXPECT_EQ(c.subType, e.subType);
    }
    EXPECT_EQ(q.column(1).alias, "NOMBRE");
    // Text arrives in the connection's set: CHAR(3) takes up to 3 * 4 bytes in UTF8.
    EXPECT_EQ(q.column(0).charsetId, charset_id::kUtf8);
    EXPECT_EQ(q.column(0).length, 12u);
    // The expression 1 + 1 comes from no table, so it has no relation.
    EXPECT_EQ(q.column(7).relation, "");
    EXPECT_THROW(q.field("nope"), Error);
}

TEST_F(StatementTest, NullsReadAsDefaultsAndAreDistinguishable) {
    Transaction tr(*db_);
    Statement q(tr,
                "select cast(:s as varchar(10)), cast(:n as numeric(15,2)), cast(:d as date), "
                "cast(null as blob sub_type 1) from rdb$database");
    // An empty Value and setNull() are two ways to bind null. :d is never bound at all and must
    // read as null too.
    q.set("s", Value{});
    q.setNull("n");
    ASSERT_TRUE(q.fetch());
    for (size_t i = 0; i < q.columnCount(); ++i) {
        EXPECT_TRUE(q.field(i).isNull());
        EXPECT_TRUE(isNull(q.field(i).value()));
    }
    EXPECT_EQ(q.field(0).asString(), "");
    EXPECT_EQ(q.field(1).asDecimal(), Decimal{});
    EXPECT_FALSE(q.field(0).optString().has_value());
    EXPECT_FALSE(q.field(1).optDecimal().has_value());
    q.set("n", Decimal::parse("-5.5"));
    q.execute();
    // The cast has two decimals, so -5.5 returns as -5.50.
    EXPECT_EQ(q.field(1).optDecimal(), Decimal::parse("-5.50"));

    // An empty text and false are values, not NULL.
    Statement e(tr,
                "select cast(:e as varchar(5)), char_length(cast(:e as varchar(5))), "
                "cast(:b as boolean) from rdb$database");
    e.set("e", "");
    e.set("b", false);
    ASSERT_TRUE(e.fetch());
    EXPECT_FALSE(e.field(0).isNull());
    EXPECT_EQ(e.field(0).asString(), "");
    EXPECT_EQ(e.field(1).asInt(), 0);
    EXPECT_EQ(e.field(2).value(), Value{false});
}

TEST_F(StatementTest, ConstraintAndUserErrorsAreClassified) {
    // Replaces a child table that may still reference parent, because Firebird refuses to drop a
    // table that a foreign key depends on. The real child is created after parent below.
    ddl("recreate table child (id integer)");
    ddl("recreate table parent (id integer primary key, code varchar(5) unique)");
    ddl("recreate table child (id integer, parent_id integer references parent(id))");
    ddl("create or alter exception EX_LLAVE_DUPLICADA 'Llave duplicada'");
    ddl("create or alter procedure raise_it as begin exception EX_LLAVE_DUPLICADA; end");
    Transaction tr(*db_);
    tr.execute("insert into parent values (1, 'A')");
    struct Case {
        const char* sql;
        intptr_t code;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"insert into parent values (1, 'B')", code::kUniqueKey, ErrorKind::UniqueViolation},
        {"insert into parent values (2, 'A')", code::kUniqueKey, ErrorKind::UniqueViolation},
        {"insert into child values (1, 99)", code::kForeignKey, ErrorKind::ForeignKeyViolation},
        {"execute procedure raise_it", code::kUserException, ErrorKind::UserException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Statement q(tr, c.sql);
        try {
            q.execute();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.sql(), c.sql);
            if (c.kind == ErrorKind::UserException) {
                EXPECT_EQ(e.exceptionName(), "EX_LLAVE_DUPLICADA");
                EXPECT_NE(e.message().find("Llave duplicada"), std::string::npos) << e.message();
            }
        }
    }
    // A statement the engine cannot prepare (a table or column this
    // database lacks): a dynamic SQL error.
    for (const char* sql : {"select x from no_such_table", "select no_such_column from parent"}) {
        SCOPED_TRACE(sql);
        try {
            Statement q(tr, sql);
            q.execute();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::DynamicSql) << e.code() << " " << e.message();
        }
    }
    // The statement-level failure leaves the transaction usable.
    Statement count(tr, "select count(*) from parent");
    ASSERT_TRUE(count.fetch());
    // Only the row (1, 'A') is there: each failed insert undid itself without touching the earlier
    // work.
    EXPECT_EQ(count.field(0).asInt(), 1);
}

TEST_F(StatementTest, ErrorHookSeesTheFailingStatementBeforeTheThrow) {
    Transaction tr(*db_);
    std::vector<std::string> seen;
    db_->setErrorHook([&](const Statement& st, const Error& e) {
        seen.push_back(st.name() + "|" + st.sql() + "|" + std::to_string(st.paramCount()) + "|" +
                       std::to_string(e.code()));
    });
    Statement bad(tr, "select * from no_such_table where x = :x", "qBad1");
    // Binding works though the table does not exist, since parameter names come from the text and
    // nothing has been prepared on the server yet.
    bad.set("x", 1);
    EXPECT_THROW(bad.execute(), Error);
    ASSERT_EQ(seen.size(), 1u);
    // The hook gets the text as written, with :x and not a ? in its place.
    EXPECT_EQ(seen[0], "qBad1|select * from no_such_table where x = :x|1|335544569");

    // A statement's own hook replaces the attachment's.
    int own = 0;
    Statement div(tr, "select 1 / 0 from rdb$database");
    div.setErrorHook([&](const Statement&, const Error&) { ++own; });
    // A failure during fetch() reaches the hook as well, not just one during execute().
    EXPECT_THROW(div.fetch(), Error);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(StatementTest, EndedOrDestroyedOwnersGiveErrorsNotCrashes) {
    auto tr = std::make_unique<Transaction>(*db_);
    Statement rows(*tr, "select rdb$relation_id from rdb$relations");
    ASSERT_TRUE(rows.fetch());
    tr->commit();  // closes the cursor under the statement
    EXPECT_THROW(rows.fetch(), Error);

    // Destroys the transaction object while the statement still refers to it; the next execute()
    // has to notice this and throw.
    tr.reset();
    EXPECT_THROW(rows.execute(), Error);
    Transaction other(*db_);
    // Attaching the statement to a live transaction makes it usable again, and the fetch() runs
    // the query from the start.
    rows.setTransaction(other);
    EXPECT_TRUE(rows.fetch());

    auto att = std::make_unique<Attachment>(params());
    Transaction orphanTr(*att);
    Statement orphan(orphanTr, "select 1 from rdb$database");
    orphan.execute();
    // Destroys the attachment before its transaction and statement, the reverse of the normal
    // order, so both are left without a connection.
    att.reset();
    EXPECT_THROW(orphan.execute(), Error);
    EXPECT_THROW(orphanTr.commit(), Error);
    EXPECT_THROW(orphanTr.start(), Error);
}

TEST_F(StatementTest, ParameterDescriptionsComeFromTheEngine) {
    ddl("recreate table pinfo (amount numeric(15,2), name varchar(30))");
    Transaction tr(*db_);
    Statement q(tr, "update pinfo set amount = :amount where name = :name");
    EXPECT_THROW(q.paramInfo(0), Error);  // not prepared yet
    q.prepare();
    const ColumnInfo amount = q.paramInfo(0);
    // The name is the parameter's own from the text, while type and scale are those of the column
    // it is compared with or assigned to.
    EXPECT_EQ(amount.name, "amount");
    EXPECT_EQ(amount.sqlType, sql_type::kInt64);
    EXPECT_EQ(amount.scale, -2);
    EXPECT_EQ(q.paramInfo(1).sqlType, sql_type::kVarying);
}

}  // namespace
}  // namespace vorlat::fb
