#include <gtest/gtest.h>

#include "platform/core/datetime.h"
#include "platform/core/decimal.h"

namespace vorlat {
namespace {

TEST(Decimal, ParsesAndPrintsExactly) {
    struct Case {
        const char* text;
        int64_t unscaled;
        int scale;
        const char* printed;
    };
    const Case cases[] = {
        {"12345.67891", 1234567891, 5, "12345.67891"},
        {"-0.5", -5, 1, "-0.5"},
        {".5", 5, 1, "0.5"},
        {"+7", 7, 0, "7"},
        {"0.00010", 10, 5, "0.00010"},
        {"-922337203685477.5808", INT64_MIN, 4, "-922337203685477.5808"},
    };
    for (const auto& c : cases) {
        const Decimal d = Decimal::parse(c.text);
        EXPECT_EQ(d.unscaled(), c.unscaled) << c.text;
        EXPECT_EQ(d.scale(), c.scale) << c.text;
        EXPECT_EQ(d.toString(), c.printed) << c.text;
    }
}

TEST(Decimal, RejectsWhatIsNotAPlainNumber) {
    for (const char* bad : {"", "-", ".", "1e3", "1,5", "1.2.3", " 1", "abc"})
        EXPECT_THROW(Decimal::parse(bad), std::invalid_argument) << bad;
    EXPECT_THROW(Decimal::parse("99999999999999999999"), std::out_of_range);
}

TEST(Decimal, RescalesRoundingHalfAwayFromZeroAndComparesAcrossScales) {
    EXPECT_EQ(Decimal::parse("2.345").rescaled(2).toString(), "2.35");
    EXPECT_EQ(Decimal::parse("-2.345").rescaled(2).toString(), "-2.35");
    EXPECT_EQ(Decimal::parse("2.344").rescaled(2).toString(), "2.34");
    EXPECT_EQ(Decimal::parse("1.5").rescaled(4).toString(), "1.5000");
    EXPECT_EQ(Decimal::parse("1.50"), Decimal::parse("1.5"));
    EXPECT_LT(Decimal::parse("-1"), Decimal::parse("0.001"));
    EXPECT_THROW(Decimal::parse("9223372036854775807").rescaled(1), std::out_of_range);
}

TEST(DateTime, DayNumbersFollowTheWireEpoch) {
    EXPECT_EQ(Date::fromYmd(1899, 12, 30).days, 0);
    EXPECT_EQ(Date::fromYmd(2023, 12, 31).days, 45291);
    const Timestamp noon = Timestamp::fromDayNumber(45291.5);
    EXPECT_EQ(noon.toIso(), "2023-12-31 12:00:00.0000");
    EXPECT_DOUBLE_EQ(noon.toDayNumber(), 45291.5);
    // A hair below midnight rounds onto the next day, not to 24:00.
    EXPECT_EQ(Timestamp::fromDayNumber(45291.9999999999).toIso(), "2024-01-01 00:00:00.0000");
    EXPECT_THROW(Date::fromYmd(2023, 2, 29), std::invalid_argument);
    EXPECT_EQ(Date::fromYmd(2024, 2, 29).toIso(), "2024-02-29");
}

}  // namespace
}  // namespace vorlat
