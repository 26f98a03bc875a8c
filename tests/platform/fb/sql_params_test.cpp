/*
 * Feeds a table of SQL texts to parseSqlParameters and compares the three results that work
 * together: the text with recognised :names turned into ?, the list of names, and the markers that
 * tie each ? in the result to a name.
 */
#include <gtest/gtest.h>

#include "platform/fb/sql_params.h"

namespace vorlat::fb {
namespace {

TEST(SqlParameters, ParsesNamesOutsideLiteralsAndComments) {
    struct Case {
        const char* sql;
        const char* expected;
        std::vector<std::string> names;
        // Holds one index into names for each ? in the output, in text order. Names match without
        // regard to case, so :v, :V, :v give one name and {0, 0, 0}, while a plain ? gets an entry
        // of its own each time.
        std::vector<size_t> markers;
    };
    const Case cases[] = {
        {"select * from t where a = :a and b = :b",
         "select * from t where a = ? and b = ?",
         {"a", "b"},
         {0, 1}},
        {"update t set x = :v where y = :V or z = :v",
         "update t set x = ? where y = ? or z = ?",
         {"v"},
         {0, 0, 0}},
        {"select ':a', \":b\", q'{:c}', 'x''y:z' from t where w = :w",
         "select ':a', \":b\", q'{:c}', 'x''y:z' from t where w = ?",
         {"w"},
         {0}},
        {"select 1 -- :a\n, /* :b */ :c from t", "select 1 -- :a\n, /* :b */ ? from t", {"c"}, {0}},
        {"insert into t values (?, :n, ?)",
         "insert into t values (?, ?, ?)",
         {"", "n", ""},
         {0, 1, 2}},
        {"select :a1_$x from t", "select ? from t", {"a1_$x"}, {0}},
        {"execute block (p integer = :p) returns (r integer) as begin r = :p; suspend; end",
         "execute block (p integer = ?) returns (r integer) as begin r = :p; suspend; end",
         {"p"},
         {0}},
        {"create trigger t for x before insert as begin new.a = :b; end",
         "create trigger t for x before insert as begin new.a = :b; end",
         {},
         {}},
        {"select 'unterminated :a", "select 'unterminated :a", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const ParsedSql p = parseSqlParameters(c.sql);
        EXPECT_EQ(p.sql, c.expected);
        EXPECT_EQ(p.names, c.names);
        EXPECT_EQ(p.markers, c.markers);
    }
}

}  // namespace
}  // namespace vorlat::fb
