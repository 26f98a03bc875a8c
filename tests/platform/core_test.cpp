#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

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

// Day numbers read from their decimal text without floating point must give
// exactly what the floating-point path gives for the nearest double, or
// decline; whole-second and plain values must not decline.
TEST(DateTime, DecimalDayNumbersRoundAsTheFloatingPointPath) {
    const auto porDoble = [](const std::string& texto) {
        double d = 0;
        std::from_chars(texto.data(), texto.data() + texto.size(), d);
        return Timestamp::fromDayNumber(d);
    };
    const auto porTexto = [](const std::string& texto) {
        std::string_view t = texto;
        const bool negativo = t.starts_with('-');
        if (negativo) t.remove_prefix(1);
        const auto punto = t.find('.');
        std::string cifras(t);
        int decimales = 0;
        if (punto != std::string_view::npos) {
            cifras.erase(punto, 1);
            decimales = static_cast<int>(t.size() - punto - 1);
        }
        return Timestamp::fromDecimalDayNumber(std::stoull(cifras), decimales, negativo);
    };
    struct Case {
        const char* texto;
        bool directo;  // must not decline
    };
    const Case cases[] = {
        {"0", true},
        {"45291", true},
        {"45291.5", true},
        {"-45291.5", true},
        {"-0.25", true},
        {"45291.0115740741", true},   // 00:16:40
        {"45291.9999999999", true},   // rolls onto the next day
        {"45291.99999999999", true},  // a hair below midnight
        {"45000.2345601852", true},
        {"99999.9999884259", true},   // 2173-10-14 23:59:59
        {"2958465.99998843", false},  // 9999-12-31: beyond 2^50 ticks
        {"-693593", true},            // 0001-01-01
        {"0.000000015625", false},    // exactly 13.5 ticks: the double decides
        {"0.0000000046875", false},   // 4.05 ticks... and 4.5 below
        {"0.00000000520833", true},
        {"45291.00000000579", true},
        {"45291.000000005787", false},  // 17 digits
        {"1.0000000000000002", false},  // 17 digits: beyond the integer path
        {"3000000", false},             // out of range: the double path raises
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texto);
        const auto t = porTexto(c.texto);
        if (c.directo) {
            EXPECT_TRUE(t.has_value());
        }
        if (t) {
            EXPECT_EQ(*t, porDoble(c.texto));
        }
    }
    // A sweep of random texts of up to 19 digits, a third of them on exact
    // half days; those of dates before the year 2173 with at most 16 digits
    // seldom decline (only random fractions within the margin of a half).
    std::mt19937_64 rng(20231231);
    int comunes = 0, directos = 0;
    for (int i = 0; i < 200000; ++i) {
        const int decimales = static_cast<int>(rng() % 13);
        const int enteros = static_cast<int>(rng() % 8);
        uint64_t entero = enteros == 0 ? 0 : rng() % static_cast<uint64_t>(std::pow(10, enteros));
        if (entero >= 3000000) entero %= 3000000;
        std::string texto = (rng() % 4 == 0 ? "-" : "") + std::to_string(entero);
        if (decimales > 0) {
            std::string frac;
            for (int k = 0; k < decimales; ++k) frac += static_cast<char>('0' + rng() % 10);
            if (i % 3 == 0) frac = "5" + std::string(static_cast<std::size_t>(decimales - 1), '0');
            texto += "." + frac;
        }
        SCOPED_TRACE(texto);
        const auto t = porTexto(texto);
        if (t) {
            ASSERT_EQ(*t, porDoble(texto));
        }
        if (entero < 100000 && enteros + decimales <= 16) {
            ++comunes;
            directos += t.has_value();
        }
    }
    EXPECT_GT(directos, comunes * 95 / 100);
}

}  // namespace
}  // namespace vorlat
