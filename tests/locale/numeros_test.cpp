// Number texts of the core under a comma-decimal locale (see
// locale_es_main.cpp): every one must read and write '.' exactly as in a
// headless run, where the C library keeps the "C" locale.

#include <clocale>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fb_fixture.h"
#include "platform/core/decimal.h"
#include "platform/core/numtext.h"
#include "platform/fb/attachment.h"
#include "platform/fb/statement.h"
#include "platform/fb/transaction.h"
#include "platform/memtable/field.h"
#include "session/diagnostico.h"
#include "session/recordset.h"
#include "test_env.h"

namespace vorlat {
namespace {

TEST(LocaleComa, TheProcessReallyUsesADecimalComma) {
    // Without it every other test here would pass for nothing.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    char buf[16];
    // Checks that formatting really follows the locale, in addition to what localeconv reports.
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");
}

TEST(LocaleComa, TextsWrittenWithAPoint) {
    struct Caso {
        std::string obtenido, esperado;
    };
    // The general form keeps 15 significant digits and may use an exponent; the fixed forms never
    // do, so -0.000001 is written out in full. Rounding -0.00004 to four places keeps its sign.
    // Decimal takes the unscaled number and its count of decimals: -1234567 with 3 is -1234.567.
    // The diagnostic text drops trailing zeros, so 12.3450 shows as 12.345.
    const Caso casos[] = {
        {textoGeneral(45291.5), "45291.5"},
        {textoGeneral(-0.125), "-0.125"},
        {textoGeneral(1.0 / 3.0), "0.333333333333333"},
        {textoGeneral(1e20), "1e+20"},
        {textoFijo(12.5, 4), "12.5000"},
        {textoFijoCorto(-0.000001), "-0.000001"},
        {textoFijo(-0.00004, 4), "-0.0000"},
        {Decimal(-1234567, 3).toString(), "-1234.567"},
        {session::textoNumeroDias(45291.75), "45291.75"},
        {session::textoValor(Value(2.5)), "2.5"},
        {session::valorDiagnostico(Value(Decimal(123450, 4)), session::sql::kInt64), "12.345"},
        {session::valorDiagnostico(Value(0.5), session::sql::kDouble), "0.5"},
        {memtable::valueAsString(Value(0.25)), "0.25"},
    };
    for (const Caso& c : casos) EXPECT_EQ(c.obtenido, c.esperado);
}

TEST(LocaleComa, TextsReadWithAPoint) {
    struct Caso {
        const char* texto;
        bool valido;
        double valor;
    };
    // The whole text must be a number: a leading space, trailing letters, a comma or "inf" make it
    // invalid, although strtod would accept some of these. A leading plus sign and an exponent are
    // allowed.
    const Caso casos[] = {
        {"45291.5", true, 45291.5}, {"-0.000001", true, -0.000001},
        {"+2.25", true, 2.25},      {"1e3", true, 1000},
        {"45291,5", false, 0},      {" 1.5", false, 0},
        {"1.5x", false, 0},         {"", false, 0},
        {"inf", false, 0},
    };
    for (const Caso& c : casos) {
        // A starting value that no case expects, so a call that reports success without storing a
        // number is noticed.
        double v = -7;
        EXPECT_EQ(leeDouble(c.texto, v), c.valido) << c.texto;
        if (c.valido) {
            EXPECT_DOUBLE_EQ(v, c.valor) << c.texto;
        }
    }
    // strtod would stop at the point under this locale and give 12.
    EXPECT_DOUBLE_EQ(Decimal::parse("12.5").toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(Decimal::parse("-0.000001").toDouble(), -0.000001);
}

TEST(LocaleComa, InMemoryTablesConvertDoublesAndTextsExactly) {
    // A double into a NUMERIC field goes through its shortest text.
    EXPECT_EQ(memtable::valueAsDecimal(Value(12.35)), Decimal(1235, 2));
    EXPECT_EQ(memtable::valueAsDecimal(Value(-0.000001)), Decimal(-1, 6));
    // The sum is 0.30000000000000004 as a double. It must become 0.3, so the text used for the
    // conversion may not carry all 17 digits.
    EXPECT_EQ(memtable::valueAsDecimal(Value(0.1 + 0.2)), Decimal(3, 1));
    const memtable::FieldDef flotante{"F", memtable::FieldType::Float};
    EXPECT_EQ(memtable::convertForField(flotante, Value(std::string("12.5"))), Value(12.5));
    const memtable::FieldDef fecha{"T", memtable::FieldType::Timestamp};
    // A bare number in a timestamp field is a day count: day 45291 is 31 December 2023 and .5 is
    // noon.
    const Value t = memtable::convertForField(fecha, Value(std::string("45291.5")));
    EXPECT_EQ(std::get<Timestamp>(t).toIso(), "2023-12-31 12:00:00.0000");
}

// Gives the database test a suite name of its own, apart from the tests that need no server.
class LocaleComaFb : public fb::testing::DatabaseTest {};

TEST_F(LocaleComaFb, DatabaseValuesReadAsTextAndNumbers) {
    fb::Attachment db(params());
    fb::Transaction tr(db, fb::TransactionOptions::read());
    fb::Statement q(tr,
                    "select cast(1.5 as double precision), cast(0.25 as float),"
                    " cast(-12.345 as numeric(18,3)), cast('2.75' as varchar(10))"
                    " from rdb$database");
    // rdb$database holds one row, so the select yields one row; reading fields without a fetched
    // row would mean nothing, hence ASSERT.
    ASSERT_TRUE(q.fetch());
    EXPECT_EQ(q.field(0).asString(), "1.5");
    EXPECT_EQ(q.field(1).asString(), "0.25");
    EXPECT_EQ(q.field(2).asString(), "-12.345");
    EXPECT_DOUBLE_EQ(q.field(2).asDouble(), -12.345);
    EXPECT_DOUBLE_EQ(q.field(3).asDouble(), 2.75);
    q.close();
    // A double bound to a NUMERIC parameter reaches the engine unchanged.
    fb::Statement p(tr, "select cast(:v as numeric(18,4)) from rdb$database");
    // 1234.5678 has as many decimals as the parameter's scale, so a difference can only come from
    // the conversion, not from rounding.
    p.set("v", Value(1234.5678));
    ASSERT_TRUE(p.fetch());
    EXPECT_EQ(p.field(0).asString(), "1234.5678");
}

}  // namespace
}  // namespace vorlat
