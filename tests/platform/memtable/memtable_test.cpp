/*
 * Exercises MemTable, an in-memory table with a cursor, against small hand-checked data and
 * against a random model. A table gets its fields first, is then opened, and takes rows by
 * append() or insert(), field writes and post(), or in bulk by appendRow() and by pendingRow()
 * with appendPendingRow(). Index, range and filter together decide which rows are visible and in
 * what order, and navigation, counting and look-ups all work on that view. Most tests compare
 * lists of IDs, so the order of the sample rows matters throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/memtable/memtable.h"

namespace vorlat::memtable {
namespace {

// Articles: ID, CLAVE, NOMBRE, PRECIO (2 decimals), EXIST (float, may be
// null), ACTIVO.
struct Article {
    int64_t id;
    const char* clave;
    const char* nombre;
    const char* precio;
    // Without a value the field is never written and stays null, which is not the same as the 0.0
    // of ID 4.
    std::optional<double> exist;
    bool activo;
};

// The expected lists below depend on these exact rows. IDs 1 and 4 share the price 12.50 and have
// codes that differ only in case, IDs 2 and 5 have no EXIST, and ID 4 starts with a letter outside
// ASCII. A new or changed row means working out those lists again.
const Article kArticles[] = {
    {1, "A-10", "tornillo", "12.50", 5.0, true},
    {2, "b-20", "Tuerca", "3.00", std::nullopt, true},
    {3, "C-30", "arandela", "0.75", 100.0, false},
    {4, "a-10", "Ñandú", "12.50", 0.0, true},
    {5, "D-40", "clavo", "25.00", std::nullopt, false},
    {6, "E-50", "niple", "18.20", 7.5, true},
};

class Articles : public ::testing::Test {
  protected:
    // Fields have to be in place before open(), which refuses a table without any, and addField()
    // throws once the table is open.
    void SetUp() override {
        t.addField("ID", FieldType::Integer);
        t.addField("CLAVE", FieldType::String, 20);
        t.addField("NOMBRE", FieldType::String, 50);
        t.addField("PRECIO", FieldType::Decimal, 0, 2);
        t.addField("EXIST", FieldType::Float);
        t.addField("ACTIVO", FieldType::Boolean);
        t.open();
        for (const auto& a : kArticles) add(a);
    }

    void add(const Article& a) {
        // Starts a row in a buffer; the row joins the table at post(). Field names here are in
        // lower case on purpose, as look-up ignores case.
        t.append();
        t.field("id").setAsInt64(a.id);
        t.field("clave").setAsString(a.clave);
        t.field("nombre").setAsString(a.nombre);
        t.field("precio").setAsString(a.precio);
        if (a.exist) t.field("exist").setAsDouble(*a.exist);
        t.field("activo").setAsBoolean(a.activo);
        t.post();
    }

    // IDs of the visible rows in order, walking with first/next/eof.
    std::vector<int64_t> ids() {
        // This walk moves the cursor and leaves it on the last visible row with eof() set, so
        // tests that need a certain row afterwards must position again.
        std::vector<int64_t> out;
        for (t.first(); !t.eof(); t.next()) out.push_back(t.field("ID").asInt64());
        return out;
    }

    int64_t currentId() { return t.field("ID").asInt64(); }

    MemTable t{"ART"};
};

using Ids = std::vector<int64_t>;

TEST_F(Articles, StructureAndFieldAccess) {
    // Fields are numbered from 0, and names match without regard to case or surrounding blanks.
    EXPECT_EQ(t.fieldIndex("nombre"), 2);
    EXPECT_EQ(t.fieldIndex(" Precio "), 3);
    EXPECT_EQ(t.fieldIndex("nope"), -1);
    EXPECT_THROW(t.field("nope"), MemTableError);
    EXPECT_THROW(t.addField("X", FieldType::Integer), MemTableError);  // open
    MemTable empty("E");
    EXPECT_THROW(empty.open(), MemTableError);
    empty.addField("A", FieldType::String);
    // "a" clashes with "A", because names that differ only in case are the same field.
    EXPECT_THROW(empty.addField("a", FieldType::Integer), MemTableError);

    EXPECT_EQ(t.recordCount(), 6u);
    EXPECT_EQ(ids(), (Ids{1, 2, 3, 4, 5, 6}));
    // Record numbers start at 1, unlike field indexes.
    t.setRecNo(4);
    EXPECT_EQ(t.field("NOMBRE").asString(), "Ñandú");
    EXPECT_EQ(t.field("PRECIO").asDecimal(), Decimal(1250, 2));
    EXPECT_EQ(t.field("PRECIO").asString(), "12.50");
    EXPECT_DOUBLE_EQ(t.field("PRECIO").asDouble(), 12.5);
    t.setRecNo(2);
    EXPECT_TRUE(t.field("EXIST").isNull());
    // A null reads as zero through asDouble(), so only isNull() tells it from a stored 0.
    EXPECT_EQ(t.field("EXIST").asDouble(), 0.0);
    EXPECT_EQ(t.field("ACTIVO").asString(), "True");
    EXPECT_EQ(t.recNo(), 2u);
}

TEST_F(Articles, NavigationFlags) {
    t.first();
    EXPECT_TRUE(t.bof());
    EXPECT_FALSE(t.eof());
    t.prior();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(currentId(), 1);
    t.last();
    // last() sets eof() at once, while next() sets it only when there is no further row. That is
    // why a first/eof/next loop still visits the final row.
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(currentId(), 6);
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(currentId(), 6);  // stays on the last row
    t.prior();
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(currentId(), 5);
    t.emptyTable();
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    // An empty table has record number 0, and reading a field gives null rather than an error.
    EXPECT_EQ(t.recNo(), 0u);
    EXPECT_TRUE(t.field("ID").isNull());
}

TEST_F(Articles, ValuesAreConvertedToTheFieldType) {
    struct Case {
        const char* field;
        Value input;
        std::string stored;  // asString afterwards; "!" = rejected
    };
    // Conversion rounds to what the field holds: 7.6 becomes 8 in an integer field and 12.345
    // becomes 12.35 at two decimals, while -0.004 rounds to zero and loses its sign. Text must use
    // a decimal point, so "2,5" is refused, and "1e3" is refused for a fixed-scale decimal.
    const Case cases[] = {
        {"ID", std::string(" 42 "), "42"},
        {"ID", std::string("4x"), "!"},
        {"ID", int64_t{3000000000}, "!"},  // beyond 32 bits
        {"ID", 7.6, "8"},
        {"ID", std::string(""), ""},  // empty text on a number: null
        {"PRECIO", std::string("12.345"), "12.35"},
        {"PRECIO", std::string("-0.004"), "0.00"},
        {"PRECIO", 0.1, "0.10"},
        {"PRECIO", std::string("1e3"), "!"},
        {"EXIST", std::string("2.5"), "2.5"},
        {"EXIST", std::string("2,5"), "!"},
        {"ACTIVO", std::string("0"), "False"},
        {"ACTIVO", std::string("TRUE"), "True"},
        {"ACTIVO", std::string("si"), "!"},
        {"CLAVE", int64_t{15}, "15"},
        {"CLAVE", Decimal(5, 1), "0.5"},
    };
    for (const auto& c : cases) {
        t.first();
        t.edit();
        if (c.stored == "!") {
            try {
                t.setValue(c.field, c.input);
                ADD_FAILURE() << c.field << " accepted " << valueAsString(c.input);
            } catch (const MemTableError& e) {
                // The message has to name the field, so that a failed load can be traced to its
                // column.
                EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
            }
        } else {
            t.setValue(c.field, c.input);
            EXPECT_EQ(t.field(c.field).asString(), c.stored)
                << c.field << " " << valueAsString(c.input);
        }
        // Drops the edit after a refused value as well as an accepted one, so each case starts
        // from the unchanged first row.
        t.cancel();
    }
}

TEST(MemTableDates, DateTimeFieldsAcceptTextAndDayNumbers) {
    MemTable t("F");
    t.addField("TS", FieldType::Timestamp);
    t.addField("D", FieldType::Date);
    t.addField("T", FieldType::Time);
    t.open();
    // As a day number this moment is 45291.5: 45291 days after 1899-12-30, plus half a day for
    // noon.
    const Timestamp noon{Date::fromYmd(2023, 12, 31), Time::fromHms(12, 0, 0)};
    for (const Value& v : {Value(std::string("2023-12-31 12:00:00")), Value(std::string("45291.5")),
                           Value(45291.5), Value(noon)}) {
        // Each pass gives the same moment in another form to three fields; the date field keeps
        // only the day and the time field only the fraction.
        t.append();
        t.setValue("TS", v);
        t.setValue("D", v);
        t.setValue("T", v);
        EXPECT_EQ(t.field("TS").asTimestamp(), noon) << valueAsString(v);
        EXPECT_EQ(t.field("D").asDate(), noon.date) << valueAsString(v);
        EXPECT_EQ(t.field("T").asTime(), noon.time) << valueAsString(v);
        EXPECT_DOUBLE_EQ(t.field("TS").asDouble(), 45291.5);
        t.post();
    }
    // This row is started only to have something to write to. It is never posted, so the count
    // stays at the four rows from the loop.
    t.append();
    EXPECT_THROW(t.setValue("D", std::string("2023-02-30")), MemTableError);
    EXPECT_THROW(t.setValue("T", std::string("25:00:00")), MemTableError);
    EXPECT_EQ(t.recordCount(), 4u);
}

TEST_F(Articles, PostCancelAndDeleteSemantics) {
    // Append then cancel: nothing stored, the cursor is where it was.
    t.setRecNo(3);
    t.append();
    t.field("ID").setAsInt64(99);
    t.cancel();
    EXPECT_EQ(t.recordCount(), 6u);
    EXPECT_EQ(currentId(), 3);

    // Edit then cancel keeps the old value; edit then post stores it.
    t.edit();
    t.field("NOMBRE").setAsString("otro");
    EXPECT_EQ(t.field("NOMBRE").asString(), "otro");  // the buffer is what fields show
    t.cancel();
    EXPECT_EQ(t.field("NOMBRE").asString(), "arandela");
    t.edit();
    t.field("NOMBRE").setAsString("rondana");
    t.post();
    EXPECT_EQ(t.field("NOMBRE").asString(), "rondana");
    EXPECT_EQ(t.state(), MemTable::State::Browse);

    // Moving away posts a modified row and drops an untouched one.
    t.append();
    t.field("ID").setAsInt64(7);
    // Moving the cursor ends the open row: it is posted here because ID was written, which makes
    // seven rows. The append() after it is left without a write, so the next move discards it and
    // the count stays at seven.
    t.first();
    EXPECT_EQ(t.recordCount(), 7u);
    t.append();
    t.first();
    EXPECT_EQ(t.recordCount(), 7u);

    // insert() places the new row before the current one.
    t.setRecNo(2);
    t.insert();
    t.field("ID").setAsInt64(8);
    t.post();
    EXPECT_EQ(currentId(), 8);
    EXPECT_EQ(t.recNo(), 2u);
    // ID 8 went in before ID 2, while ID 7 stands at the end because append() placed it there.
    EXPECT_EQ(ids(), (Ids{1, 8, 2, 3, 4, 5, 6, 7}));

    // Deleting moves to the next row, or the previous at the end.
    t.setRecNo(2);
    // Record 2 is now ID 8. Its successor ID 2 slides into its place and becomes the current row.
    t.remove();
    EXPECT_EQ(currentId(), 2);
    t.last();
    // Removes ID 7, the last row, so there is no next row and the cursor falls back to ID 6.
    t.remove();
    EXPECT_EQ(currentId(), 6);
    EXPECT_EQ(ids(), (Ids{1, 2, 3, 4, 5, 6}));

    // Fields are written only while inserting or editing.
    EXPECT_THROW(t.field("ID").setAsInt64(1), MemTableError);
    t.emptyTable();
    EXPECT_THROW(t.remove(), MemTableError);
    t.edit();  // on an empty table this starts a new row
    EXPECT_EQ(t.state(), MemTable::State::Insert);
}

TEST_F(Articles, IndexLookups) {
    t.addIndex("iClave", "CLAVE");
    // The second option makes the index ignore case, so "A-10" and "a-10" become equal keys and a
    // search lands on the first of them, ID 1.
    t.addIndex("iClaveCI", "CLAVE", IndexOptions{false, true});
    // The flag after the name asks for descending order. Prices run from high to low here, and
    // equal prices by rising ID.
    t.addIndex("iPrecioId", std::vector<IndexField>{{"PRECIO", true}, {"ID", false}});
    t.addIndex("iActivoPrecio", "ACTIVO;PRECIO");
    struct Case {
        const char* index;
        std::vector<Value> key;
        int64_t expected;  // 0: not found
    };
    // A key may give just the leading fields of the index, and the search then stops at the first
    // row that fits. {true} on ACTIVO;PRECIO finds ID 2 at 3.00. The last case finds nothing
    // because the article at 0.75 is inactive.
    const Case cases[] = {
        {"iClave", {std::string("a-10")}, 4},
        {"iClave", {std::string("A-10")}, 1},
        {"iClave", {std::string("B-20")}, 0},  // case matters here
        {"iClaveCI", {std::string("B-20")}, 2},
        {"iClaveCI", {std::string("A-10")}, 1},  // first of the equal keys
        {"iPrecioId", {std::string("12.5")}, 1},
        {"iPrecioId", {Decimal(1250, 2), int64_t{4}}, 4},
        {"iPrecioId", {int64_t{25}}, 5},
        {"iPrecioId", {std::string("12.51")}, 0},
        {"iActivoPrecio", {false, std::string("25")}, 5},
        {"iActivoPrecio", {true}, 2},  // cheapest active article
        {"iActivoPrecio", {true, std::string("0.75")}, 0},
    };
    for (const auto& c : cases) {
        t.setIndex(c.index);
        // Puts the cursor on a known row first, since a failed findKey() must leave it exactly
        // there.
        t.setRecNo(3);
        const int64_t before = currentId();
        const bool found = t.findKey(c.key);
        EXPECT_EQ(found, c.expected != 0) << c.index;
        EXPECT_EQ(currentId(), found ? c.expected : before) << c.index;
    }
    t.setIndex("iClave");
    // A key needs at least one value and no more values than the index has fields.
    EXPECT_THROW(t.findKey({}), MemTableError);
    EXPECT_THROW(t.findKey({std::string("a"), std::string("b")}), MemTableError);
    // Lands on the first key that is not below the one given. In byte order the codes run A-10,
    // C-30, D-40, E-50, a-10, b-20, so "C" gives C-30, and "zzz", beyond them all, gives the last
    // row.
    t.findNearest({std::string("C")});
    EXPECT_EQ(currentId(), 3);
    t.findNearest({std::string("zzz")});
    EXPECT_EQ(currentId(), 2);  // the last row in this order ("b-20")
    t.setIndex("");
    EXPECT_THROW(t.findKey({int64_t{1}}), MemTableError);
}

TEST_F(Articles, SortOrderWithNullsCaseAndAccents) {
    struct Case {
        std::vector<IndexField> fields;
        Ids order;
    };
    // Rows with equal keys keep their stored order, in descending sorts too: IDs 2 and 5, both
    // null in EXIST, stay in that order in the first two cases.
    const Case cases[] = {
        {{{"EXIST"}}, {2, 5, 4, 1, 6, 3}},                           // nulls first
        {{{"EXIST", true}}, {3, 6, 1, 4, 2, 5}},                     // nulls last
        {{{"NOMBRE"}}, {2, 3, 5, 6, 1, 4}},                          // bytes: capitals first
        {{{"NOMBRE", false, true}}, {3, 5, 6, 1, 2, 4}},             // folded: Ñ after t
        {{{"ACTIVO"}, {"PRECIO", true}}, {5, 3, 6, 1, 4, 2}},        // false first
        {{{"PRECIO"}, {"CLAVE", false, true}}, {3, 2, 1, 4, 6, 5}},  // ties by folded key
    };
    for (const auto& c : cases) {
        // Using the name "x" again replaces the previous definition, so each case is tested under
        // its own fields.
        t.addIndex("x", c.fields);
        t.setIndex("x");
        EXPECT_EQ(ids(), c.order) << c.fields[0].name;
        t.setIndex("");
        t.sort(c.fields);  // the same order, stored
        EXPECT_EQ(ids(), c.order) << c.fields[0].name;
        // Puts the stored order back to ID, since the next case relies on it to settle ties.
        t.sort("ID");
    }
}

TEST_F(Articles, IndexesFollowEditsInsertsAndDeletes) {
    t.setIndexFieldNames("PRECIO;ID");
    EXPECT_EQ(ids(), (Ids{3, 2, 1, 4, 6, 5}));
    ASSERT_TRUE(t.findKey({std::string("0.75")}));
    t.edit();
    t.field("PRECIO").setAsString("99");
    t.post();
    // The row moved from the lowest price to the highest, and post() keeps it current although its
    // position changed from 1 to 6.
    EXPECT_EQ(currentId(), 3);
    EXPECT_EQ(t.recNo(), 6u);  // the cursor follows the row to its new place
    EXPECT_FALSE(t.findKey({std::string("0.75")}));
    EXPECT_TRUE(t.findKey({std::string("99")}));
    t.append();
    t.field("ID").setAsInt64(7);
    t.field("PRECIO").setAsString("1");
    t.post();
    // A price of 1 is now the lowest, so the appended row shows up first and not at the end.
    EXPECT_EQ(t.recNo(), 1u);
    ASSERT_TRUE(t.findKey({std::string("3")}));
    t.remove();
    // Without ID 2 at 3.00, the order is 7, 1, 4, 6, 5, 3, so the cursor passes to ID 1 at 12.50.
    EXPECT_EQ(currentId(), 1);  // the next in index order
    EXPECT_EQ(ids(), (Ids{7, 1, 4, 6, 5, 3}));
}

TEST_F(Articles, RangesOnTheCurrentIndex) {
    t.addIndex("iActivoPrecio", "ACTIVO;PRECIO");
    t.addIndex("iPrecio", "PRECIO");
    struct Case {
        const char* index;
        // Bounds may give fewer values than the index has fields, and a short bound covers every
        // row that shares its prefix. From {false} to {true, 3} takes both inactive rows and then
        // the active ones up to 3.00, which is IDs 3, 5 and 2. A low bound above the high one
        // gives an empty view, not an error.
        std::vector<Value> low, high;
        Ids visible;
    };
    const Case cases[] = {
        {"iPrecio", {std::string("3")}, {std::string("18.20")}, {2, 1, 4, 6}},  // bounds inclusive
        {"iPrecio", {std::string("13")}, {std::string("18")}, {}},
        {"iPrecio", {std::string("30")}, {std::string("10")}, {}},
        {"iActivoPrecio", {true}, {true}, {2, 1, 4, 6}},  // key prefix
        {"iActivoPrecio", {true, std::string("10")}, {true, std::string("15")}, {1, 4}},
        {"iActivoPrecio", {false}, {true, std::string("3")}, {3, 5, 2}},
    };
    for (const auto& c : cases) {
        t.setIndex(c.index);
        t.setRange(c.low, c.high);
        // recordCount() counts the rows inside the range, not the stored ones; after cancelRange()
        // it is six again.
        EXPECT_EQ(t.recordCount(), c.visible.size()) << c.index;
        EXPECT_EQ(ids(), c.visible) << c.index;
        t.cancelRange();
        EXPECT_EQ(t.recordCount(), 6u);
    }
    // Look-ups see only the range; rows that move out of it disappear.
    t.setIndex("iPrecio");
    t.setRange({std::string("10")}, {std::string("20")});
    EXPECT_FALSE(t.findKey({std::string("3")}));
    // ID 5 exists but costs 25.00, outside the range from 10 to 20, so locate() must not find it.
    EXPECT_FALSE(t.locate("ID", {int64_t{5}}));
    ASSERT_TRUE(t.findKey({std::string("18.2")}));
    t.edit();
    t.field("PRECIO").setAsString("50");
    // The new price of 50 lies outside the range, so the row is stored but leaves the view. The
    // row at 11, appended next, falls inside and sorts first.
    t.post();
    EXPECT_EQ(ids(), (Ids{1, 4}));
    t.append();
    t.field("ID").setAsInt64(7);
    t.field("PRECIO").setAsString("11");
    t.post();
    EXPECT_EQ(ids(), (Ids{7, 1, 4}));
    t.setIndex("iActivoPrecio");  // a new index drops the range
    EXPECT_FALSE(t.hasRange());
    // The extra parentheses make the two calls a single macro argument; the preprocessor would
    // otherwise split it at the commas.
    EXPECT_THROW((t.setIndex(""), t.setRange({int64_t{1}}, {int64_t{2}})), MemTableError);
}

TEST_F(Articles, FiltersNarrowEverything) {
    t.setFilter([](const Record& r) { return std::get<bool>(r["ACTIVO"]); });
    EXPECT_EQ(ids(), (Ids{1, 2, 4, 6}));
    EXPECT_EQ(t.recordCount(), 4u);
    EXPECT_FALSE(t.locate("ID", {int64_t{3}}));
    // The second argument makes the order ignore case: niple, tornillo, Tuerca, Ñandú. The search
    // for "TUERCA" below depends on it.
    t.setIndexFieldNames("NOMBRE", true);
    EXPECT_EQ(ids(), (Ids{6, 1, 2, 4}));
    ASSERT_TRUE(t.findKey({std::string("TUERCA")}));
    t.edit();
    t.field("ACTIVO").setAsBoolean(false);
    // The posted row no longer passes the filter, so ID 2 disappears from the view at once,
    // without setting the filter again.
    t.post();
    EXPECT_EQ(ids(), (Ids{6, 1, 4}));
    // A filter combines with a range.
    t.addIndex("iPrecio", "PRECIO");
    t.setIndex("iPrecio");
    t.setRange({std::string("10")}, {std::string("20")});
    EXPECT_EQ(ids(), (Ids{1, 4, 6}));
    // A new filter replaces the old one while the range stays. Of IDs 1, 4 and 6 in the price
    // range, ID 4 drops out because its EXIST is 0.
    t.setFilter(
        [](const Record& r) { return !isNull(r["EXIST"]) && valueAsDouble(r["EXIST"]) > 1; });
    EXPECT_EQ(ids(), (Ids{1, 6}));
    t.clearFilter();
    t.cancelRange();
    EXPECT_EQ(t.recordCount(), 6u);
}

TEST_F(Articles, LocateAndLookup) {
    struct Case {
        const char* fields;
        std::vector<Value> values;
        // The first flag ignores case and the second accepts a value that is only the beginning of
        // the field. "ñan" therefore finds Ñandú with both set, but not with the second alone.
        LocateOptions options;
        int64_t expected;
    };
    const Case cases[] = {
        {"CLAVE", {std::string("a-10")}, {}, 4},
        {"clave", {std::string("A-10")}, {true, false}, 1},
        {"NOMBRE", {std::string("ñan")}, {true, true}, 4},
        {"NOMBRE", {std::string("ñan")}, {false, true}, 0},
        {"NOMBRE", {std::string("T")}, {false, true}, 2},
        {"PRECIO;ACTIVO", {std::string("12.5"), true}, {}, 1},
        {"EXIST", {Value{}}, {}, 2},  // null matches null
        {"ID", {std::string("6")}, {}, 6},
        {"ID", {int64_t{60}}, {}, 0},
    };
    // Runs the same cases first without an index and then with several, one of them selected. An
    // index may change how a row is found, but never which one.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            // This index ignores case, yet the first case looks for "a-10" exactly and must still
            // get ID 4, not ID 1, which has an equal key here.
            t.addIndex("a", "CLAVE", IndexOptions{false, true});
            t.addIndex("b", "ID");
            t.addIndex("c", "PRECIO;ACTIVO;ID");
            t.setIndex("b");
        }
        for (const auto& c : cases) {
            t.first();
            // lookup() gives the bookmark of the row that locate() would go to, but leaves the
            // cursor alone; both must agree in each case.
            const auto bm = t.lookup(c.fields, c.values, c.options);
            EXPECT_EQ(currentId(), 1) << "lookup moved the cursor";
            const bool found = t.locate(c.fields, c.values, c.options);
            EXPECT_EQ(found, c.expected != 0) << c.fields << " indexed=" << indexed;
            EXPECT_EQ(bm.has_value(), found);
            if (found) {
                EXPECT_EQ(currentId(), c.expected) << c.fields << " indexed=" << indexed;
                EXPECT_EQ(*bm, t.bookmark());
            }
        }
    }
    // The number of values has to match the number of fields named.
    EXPECT_THROW(t.locate("ID;CLAVE", {int64_t{1}}), MemTableError);
    EXPECT_THROW(t.locate("NOPE", {int64_t{1}}), MemTableError);
}

TEST_F(Articles, BookmarksSurviveChangesElsewhere) {
    t.setRecNo(4);
    // A bookmark stands for the row and not its position, so it has to stay good through the
    // insert, delete, sort and index change that follow.
    const Bookmark four = t.bookmark();
    t.setRecNo(2);
    const Bookmark two = t.bookmark();
    t.first();
    t.insert();
    t.field("ID").setAsInt64(0);
    t.post();
    // With ID 0 placed in front, the rows are 0, 1, 2, 3, 4, 5, 6, so the sixth is ID 5.
    t.setRecNo(6);  // ID 5
    t.remove();
    t.sort("NOMBRE");
    t.setIndexFieldNames("CLAVE");
    ASSERT_TRUE(t.gotoBookmark(four));
    EXPECT_EQ(currentId(), 4);
    ASSERT_TRUE(t.gotoBookmark(two));
    EXPECT_EQ(currentId(), 2);
    t.remove();
    EXPECT_FALSE(t.bookmarkValid(two));
    EXPECT_FALSE(t.gotoBookmark(two));
    // recordAt() reads a row through its bookmark without moving the cursor there.
    EXPECT_EQ(t.recordAt(four).value()["NOMBRE"], Value(std::string("Ñandú")));
    // Not visible under a filter: refused, the cursor stays.
    t.first();
    t.setFilter([](const Record& r) { return std::get<int64_t>(r["ID"]) != 4; });
    const int64_t here = currentId();
    EXPECT_FALSE(t.gotoBookmark(four));
    EXPECT_EQ(currentId(), here);
    t.clearFilter();
    const auto all = t.bookmarks();
    EXPECT_EQ(all.size(), t.recordCount());
    t.emptyTable();
    EXPECT_FALSE(t.bookmarkValid(four));
    t.append();
    t.field("ID").setAsInt64(1);
    t.post();
    // The new row would share an old bookmark if numbering began again, and a bookmark kept from
    // before would then point to an unrelated row.
    EXPECT_FALSE(t.bookmarkValid(all.front()));  // ids are not reused after emptying
}

TEST_F(Articles, CopyStructureAndRows) {
    t.addIndex("iPrecio", "PRECIO");
    t.setFilter([](const Record& r) { return std::get<bool>(r["ACTIVO"]); });
    MemTable copy("COPY");
    // Takes over the fields and indexes along with the rows. The filter on the source hides the
    // inactive articles, so only IDs 1, 2, 4 and 6 arrive.
    copy.copyFrom(t, true);
    EXPECT_EQ(copy.fieldCount(), t.fieldCount());
    EXPECT_EQ(copy.recordCount(), 4u);  // the visible rows only
    EXPECT_TRUE(copy.hasIndex("iPrecio"));
    copy.setIndex("iPrecio");
    ASSERT_TRUE(copy.findKey({std::string("18.2")}));
    EXPECT_EQ(copy.field("ID").asInt64(), 6);

    // Matching by name, converting, skipping what the target lacks.
    MemTable narrow("N");
    narrow.addField("precio", FieldType::String, 10);
    narrow.addField("id", FieldType::Int64);
    narrow.addField("EXTRA", FieldType::Integer);
    narrow.open();
    // Fields are paired by name whatever their order or case. The price is turned into text with
    // its two decimals, CLAVE and the others without a partner are skipped, and EXTRA stays null.
    narrow.appendRowsFrom(t);
    EXPECT_EQ(narrow.recordCount(), 4u);
    narrow.last();
    EXPECT_EQ(narrow.field("PRECIO").asString(), "18.20");
    EXPECT_EQ(narrow.field("ID").asInt64(), 6);
    EXPECT_TRUE(narrow.field("EXTRA").isNull());

    // A value that does not convert leaves the target untouched.
    MemTable strict("S");
    strict.addField("NOMBRE", FieldType::Integer);
    strict.open();
    // NOMBRE holds words that cannot become integers. The whole call fails and the target keeps no
    // row from it.
    EXPECT_THROW(strict.appendRowsFrom(t), MemTableError);
    EXPECT_EQ(strict.recordCount(), 0u);

    // Closing drops rows and keeps the structure.
    copy.close();
    EXPECT_EQ(copy.recordCount(), 0u);
    EXPECT_THROW(copy.append(), MemTableError);
    copy.open();
    EXPECT_TRUE(copy.isEmpty());
}

// Bulk loading must give the very table that append/setValue/post gives:
// same values after conversion, same natural and index order, same cursor.
TEST(MemTableBulk, AppendRowMatchesAppendAndPost) {
    // Both tables must be built by the same steps, because the comparisons below include record
    // numbers and bookmarks as well as values.
    auto make = [](MemTable& t) {
        t.addField("ID", FieldType::Integer);
        t.addField("NOMBRE", FieldType::String, 30);
        t.addField("PRECIO", FieldType::Decimal, 0, 2);
        t.addField("FECHA", FieldType::Timestamp);
        t.addField("DIA", FieldType::Date);
        t.addField("DATOS", FieldType::Blob);
        t.addField("EXIST", FieldType::Float);
        t.addField("ACTIVO", FieldType::Boolean);
        t.open();
        t.addIndex("iPrecio", "PRECIO;NOMBRE");
    };
    using Row = std::vector<Value>;
    const std::vector<Row> rows = {
        // Already of the field types.
        {int64_t{1}, std::string("tornillo"), Decimal(1250, 2), Timestamp::fromDayNumber(45291.5),
         Date{45000}, Bytes{std::string("\0\x02\xff", 3)}, 2.5, true},
        // Nulls everywhere but the key.
        {int64_t{2}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}, Value{}},
        // Text and other types that convert: decimals rescaled, day numbers,
        // ISO dates, "1"/"0", an integer into a float.
        {std::string("3"), std::string("Ñandú"), std::string("3.456"), std::string("45291.25"),
         std::string("2023-12-31"), std::string("texto"), int64_t{7}, std::string("0")},
        {int64_t{4}, std::string("arandela"), Decimal(12, 0), 45000.75, std::string("45000"),
         Value{}, std::string("1e3"), int64_t{1}},
        // Empty text in non-text fields is null; a shorter row leaves the rest null.
        {int64_t{5}, std::string(""), std::string(" "), std::string("")},
        // A decimal with more places is rounded to the field's scale.
        {int64_t{6}, std::string("clavo"), Decimal(12505, 3)},
    };

    MemTable bulk("BULK"), edit("EDIT");
    make(bulk);
    make(edit);
    for (const auto& r : rows) {
        bulk.appendRow(r);
        EXPECT_EQ(bulk.state(), MemTable::State::Browse);
        EXPECT_EQ(bulk.field("ID").asInt64(),
                  std::get<int64_t>(convertForField(FieldDef{"ID", FieldType::Integer}, r[0])));
        edit.append();
        for (std::size_t k = 0; k < r.size(); ++k) {
            // Nulls are skipped because a row started by append() is null throughout; appendRow()
            // must reach the same result from explicit nulls and from missing trailing values.
            if (!isNull(r[k])) edit.setValue(static_cast<int>(k), r[k]);
        }
        edit.post();
        EXPECT_EQ(bulk.recNo(), edit.recNo());
        // Equal bookmarks mean that both ways hand out row numbers in the same sequence.
        EXPECT_EQ(bulk.bookmark(), edit.bookmark());
    }

    auto dump = [](MemTable& t) {
        std::vector<Row> out;
        for (t.first(); !t.eof(); t.next()) {
            Row r;
            for (int k = 0; k < t.fieldCount(); ++k) r.push_back(t.value(k));
            out.push_back(r);
        }
        return out;
    };
    for (const char* index : {"", "iPrecio"}) {
        SCOPED_TRACE(index);
        bulk.setIndex(index);
        edit.setIndex(index);
        EXPECT_EQ(dump(bulk), dump(edit));
    }
    EXPECT_EQ(bulk.bookmarks(), edit.bookmarks());
    bulk.setIndex("iPrecio");
    // The price 12.505 was rounded to 12.51 before it was stored, and the index has to hold the
    // stored value, not the one passed in.
    ASSERT_TRUE(bulk.findKey({std::string("12.51")}));
    EXPECT_EQ(bulk.field("NOMBRE").asString(), "clavo");

    // Appending under an index and a filter keeps both current.
    bulk.setFilter([](const Record& r) { return !isNull(r["PRECIO"]); });
    // Rows 2 and 5 have no price, so four rows are visible here and five after the next call.
    const std::size_t visible = bulk.recordCount();
    bulk.appendRow({int64_t{7}, std::string("aaa"), std::string("0.01")});
    EXPECT_EQ(bulk.recordCount(), visible + 1);
    EXPECT_EQ(bulk.field("ID").asInt64(), 7);
    bulk.first();
    EXPECT_EQ(bulk.field("ID").asInt64(), 7);  // lowest price
}

TEST(MemTableBulk, AppendRowRejectsWithoutAddingARow) {
    MemTable t("T");
    t.addField("N", FieldType::SmallInt);
    t.addField("S", FieldType::String);
    EXPECT_THROW(t.appendRow({int64_t{1}}), MemTableError);  // closed
    t.open();
    t.appendRow({int64_t{1}, std::string("a")});
    const std::vector<std::vector<Value>> bad = {
        {std::string("x")},                          // not a number
        {int64_t{40000}},                            // out of the 16-bit range
        {int64_t{1}, std::string("b"), int64_t{3}},  // more values than fields
    };
    // Each refusal must leave one row, the Browse state and the cursor on that row, so a caller
    // can go on to the next row of a load.
    for (const auto& r : bad) {
        EXPECT_THROW(t.appendRow(r), MemTableError);
        EXPECT_EQ(t.recordCount(), 1u);
        EXPECT_EQ(t.state(), MemTable::State::Browse);
        EXPECT_EQ(t.field("S").asString(), "a");
    }
    // A row being inserted is posted first, as append() does.
    t.append();
    t.setValue("N", int64_t{2});
    // The open row with N = 2 is stored before this one is added, which makes three rows, and the
    // cursor ends on the newest.
    t.appendRow({int64_t{3}});
    EXPECT_EQ(t.recordCount(), 3u);
    EXPECT_EQ(t.field("N").asInt64(), 3);
}

// Rows built in place: converted as appendRow converts, dropped whole when a
// value does not convert, of any width and length (long texts kept while the
// storage grows).
TEST(MemTableBulk, PendingRowsInPlace) {
    MemTable t("T");
    t.addField("N", FieldType::SmallInt);
    t.addField("S", FieldType::String);
    t.addField("P", FieldType::Decimal, 0, 2);
    t.open();
    const std::string largo(40, 'x');
    for (int i = 0; i < 3000; ++i) {
        // Gives direct access to the slots of the next row, one per field in order. The pointer is
        // asked for again for every row and not kept across an append.
        Value* r = t.pendingRow();
        r[0] = int64_t{i % 1000};
        // At more than 40 characters the text exceeds the buffer that usual std::string
        // implementations keep inside the object, so growing storage has to move real heap data.
        r[1] = largo + std::to_string(i);
        r[2] = std::string("1.255");  // converted to the field: 1.26
        t.appendPendingRow();
    }
    Value* r = t.pendingRow();
    r[0] = int64_t{40000};  // out of the 16-bit range
    r[1] = std::string("no");
    // 40000 does not fit 16 bits. The row is refused as a whole, including its valid text, and the
    // count checked below stays at 3000.
    EXPECT_THROW(t.appendPendingRow(), MemTableError);
    r = t.pendingRow();
    EXPECT_TRUE(isNull(r[0]) && isNull(r[1]));  // the dropped row left nothing
    // Gives up the empty row that was opened just for the check above, so it cannot end up in the
    // table.
    t.discardPendingRow();
    ASSERT_EQ(t.recordCount(), 3000u);
    int i = 0;
    for (t.first(); !t.eof(); t.next(), ++i) {
        ASSERT_EQ(t.field("N").asInt64(), i % 1000);
        ASSERT_EQ(t.field("S").asString(), largo + std::to_string(i));
        ASSERT_EQ(t.field("P").asDecimal(), Decimal(126, 2));
    }
    // A pending row left when the table closes is gone with the rest.
    t.pendingRow()[0] = int64_t{1};
    t.close();
    t.open();
    EXPECT_EQ(t.recordCount(), 0u);

    // Rows wider than a storage block.
    MemTable ancha("A");
    for (int k = 0; k < 2500; ++k) ancha.addField("F" + std::to_string(k), FieldType::String);
    ancha.open();
    for (int f = 0; f < 5; ++f) {
        // Only the first and last fields are filled, as an error in laying out wide rows would
        // show most clearly at the ends; the others stay null.
        std::vector<Value> fila(2500);
        fila[0] = std::to_string(f);
        fila[2499] = largo;
        ancha.appendRow(fila);
    }
    ancha.last();
    EXPECT_EQ(ancha.field(0).asString(), "4");
    EXPECT_EQ(ancha.field(2499).asString(), largo);
}

// Random operations against a plain model: the index order, look-ups and
// natural order must always agree with it.
TEST(MemTableModel, RandomOperationsKeepIndexesConsistent) {
    MemTable t("M");
    t.addField("K", FieldType::Integer);
    t.addField("SEQ", FieldType::Integer);
    t.open();
    t.addIndex("k", "K;SEQ");
    // Mirrors the table's stored order, which changes only by inserting, appending and deleting.
    // Changing a key moves a row in the index but not here.
    std::vector<std::pair<int64_t, int64_t>> model;  // natural order (K, SEQ)
    // The fixed seed makes each run repeat the same steps. Adding or removing a call to rng()
    // changes all the steps after it.
    std::mt19937 rng(12345);
    // Numbers the rows uniquely, so (K, SEQ) never repeats and a search for both values finds one
    // certain row even when many rows share K.
    int64_t seq = 0;
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        const bool useIndex = rng() % 2;
        t.setIndex(useIndex ? "k" : "");
        // Half of the draws add a row, three in ten change a key and two in ten delete. An empty
        // model forces an addition, since there would be nothing to change or delete.
        if (op < 5 || model.empty()) {
            const int64_t k = static_cast<int64_t>(rng() % 50);
            if (op == 4) {
                // Built in place; now and then dropped instead.
                Value* r = t.pendingRow();
                r[0] = k;
                // Uses the next number without taking it yet: seq advances only once the row is
                // appended, so a discarded row leaves no gap and the model needs no change.
                r[1] = seq + 1;
                if (rng() % 4 == 0) {
                    t.discardPendingRow();
                    continue;
                }
                t.appendPendingRow();
                model.push_back({k, ++seq});
                EXPECT_EQ(t.field("SEQ").asInt64(), seq);
                continue;
            }
            // Inserting at a position is limited to steps without an index, where a record number
            // corresponds directly to a place in the model.
            if (!useIndex && !model.empty() && op == 0) {
                const std::size_t at = rng() % model.size();
                // The model counts from 0 and the table from 1. insert() then puts the row before
                // that record, as model.insert() does.
                t.setRecNo(at + 1);
                t.insert();
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {k, ++seq});
            } else {
                t.append();
                model.push_back({k, ++seq});
            }
            t.field("K").setAsInt64(k);
            t.field("SEQ").setAsInt64(seq);
            t.post();
            // After post() the cursor must be on the new row, wherever the selected order has put
            // it.
            EXPECT_EQ(t.field("SEQ").asInt64(), seq);
        } else {
            const auto& victim = model[rng() % model.size()];
            // Overrides the order drawn for this step, because findKey() needs an index to search.
            t.setIndex("k");
            ASSERT_TRUE(t.findKey({victim.first, victim.second}));
            // Copied because victim refers to an element of the model, which erase_if below moves
            // or destroys while the lambda is still comparing.
            const int64_t victimSeq = victim.second;
            if (op < 8) {
                const int64_t k = static_cast<int64_t>(rng() % 50);
                t.edit();
                t.field("K").setAsInt64(k);
                t.post();
                // The row is found by its number and changed in place, since a new key does not
                // alter the stored order.
                for (auto& m : model) {
                    if (m.second == victimSeq) m.first = k;
                }
            } else {
                t.remove();
                std::erase_if(model, [&](const auto& m) { return m.second == victimSeq; });
            }
        }
    }
    t.setIndex("");
    std::vector<std::pair<int64_t, int64_t>> natural;
    for (t.first(); !t.eof(); t.next())
        natural.emplace_back(t.field("K").asInt64(), t.field("SEQ").asInt64());
    EXPECT_EQ(natural, model);
    t.setIndex("k");
    std::vector<std::pair<int64_t, int64_t>> indexed;
    for (t.first(); !t.eof(); t.next())
        indexed.emplace_back(t.field("K").asInt64(), t.field("SEQ").asInt64());
    auto sorted = model;
    // Pairs compare by K and then SEQ, the same order as the index on "K;SEQ".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(indexed, sorted);
    // Range over one key equals the model's count for it.
    t.setRange({int64_t{7}}, {int64_t{7}});
    EXPECT_EQ(t.recordCount(),
              static_cast<std::size_t>(std::count_if(model.begin(), model.end(),
                                                     [](const auto& m) { return m.first == 7; })));
}

}  // namespace
}  // namespace vorlat::memtable

namespace vorlat::memtable {
namespace {

// A Decimal field of free scale keeps each value at the scale it came with:
// received amounts whose column scale the wire does not carry; what no
// 18-digit decimal can hold stays a double.
TEST(MemTableDecimalLibre, KeepsEveryValueAtItsOwnScale) {
    struct Caso {
        Value entrada;
        std::string texto;  // "" when the value must be refused
        // Tells the two outcomes apart where the printed text alone might not: "12.50" must be
        // held as a Decimal and 12.35, set as a double, must not.
        bool decimal;       // kept as an exact decimal, else as a double
    };
    // Text of up to 18 digits stays exact, trailing zeros included. Twenty nines are too many and
    // become the nearest double, printed as 1e+20, and the exponent form is accepted here although
    // a field of fixed scale refuses it.
    const Caso casos[] = {
        {std::string("999999999999.999999"), "999999999999.999999", true},
        {std::string("-0.000001"), "-0.000001", true},
        {std::string("12.50"), "12.50", true},
        {std::string("123456789012345678"), "123456789012345678", true},
        {Decimal(5, 1), "0.5", true},
        {int64_t{7}, "7", true},
        {12.35, "12.35", false},  // a double set by code stays one
        // Not a plain decimal of 18 digits: the nearest double.
        {std::string("1e-07"), "1e-07", false},
        {std::string("99999999999999999999"), "1e+20", false},
        {std::string("12,5"), "", false},
        {std::string("abc"), "", false},
    };
    MemTable t("T");
    // The constant takes the place of the number of decimals and switches off rounding to a common
    // scale.
    t.addField("P", FieldType::Decimal, 0, kEscalaLibre);
    t.open();
    for (const Caso& c : casos) {
        Value* r = t.pendingRow();
        r[0] = c.entrada;
        if (c.texto.empty()) {
            EXPECT_THROW(t.appendPendingRow(), MemTableError) << valueAsString(c.entrada);
            // A refused row is dropped by the failed append, so the next case can simply ask for a
            // new one.
            continue;
        }
        t.appendPendingRow();
        t.last();
        EXPECT_EQ(t.field("P").asString(), c.texto);
        EXPECT_EQ(std::holds_alternative<Decimal>(t.field("P").value()), c.decimal) << c.texto;
    }
    // Eleven cases less the two refused ones leave nine rows.
    EXPECT_EQ(t.recordCount(), 9u);
}

}  // namespace
}  // namespace vorlat::memtable
