/*
 * Checks the conversion of text between UTF-8 and the database character sets in both directions,
 * including which side throws on bad input and which repairs it, and the lookup of sets by name
 * and id.
 */
#include <gtest/gtest.h>

#include "platform/fb/charset.h"
#include "platform/fb/error.h"

namespace vorlat::fb {
namespace {

TEST(Charset, SingleByteSetsRoundTrip) {
    struct Case {
        unsigned charset;
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {charset_id::kWin1252, "Añorar €", "A\xF1orar \x80"},
        {charset_id::kWin1252, "“Œ™”…", "\x93\x8C\x99\x94\x85"},
        {charset_id::kWin1252, "\xC2\x81", "\x81"},  // unassigned byte kept as U+0081
        {charset_id::kIso8859_1, "Añorar ÿ", "A\xF1orar \xFF"},
        {charset_id::kIso8859_1, "\xC2\x80", "\x80"},
        {charset_id::kUtf8, "Añorar €", "Añorar €"},
        {charset_id::kAscii, "plain", "plain"},
    };
    // Each row is run both ways, so its two strings must be exact counterparts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(fromUtf8(c.utf8, c.charset), c.bytes);
        EXPECT_EQ(toUtf8(c.bytes, c.charset), c.utf8);
    }
    // Every WIN1252 byte survives a trip through UTF-8.
    std::string all;
    // The counter is an int because a char could not reach 256. The string includes the zero byte,
    // so lengths matter too.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(fromUtf8(toUtf8(all, charset_id::kWin1252), charset_id::kWin1252), all);
}

TEST(Charset, UnrepresentableOrBrokenInputIsAnErrorOnTheWayIn) {
    struct Case {
        unsigned charset;
        std::string utf8;
    };
    // The first three rows are valid UTF-8 with characters that the set lacks: € is byte 0x80 in
    // WIN1252 but has no place in ISO8859_1. The last three are not valid UTF-8, which is refused
    // even when the target is UTF8 itself.
    const Case cases[] = {
        {charset_id::kIso8859_1, "€"},
        {charset_id::kWin1252, "日本"},
        {charset_id::kAscii, "ñ"},
        {charset_id::kUtf8, "\xC3"},             // truncated sequence
        {charset_id::kUtf8, "\xC0\xAF"},         // overlong '/'
        {charset_id::kWin1252, "\xED\xA0\x80"},  // surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        try {
            fromUtf8(c.utf8, c.charset);
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), code::kTransliteration);
        }
    }
    // On the way out broken UTF-8 becomes U+FFFD rather than failing a read.
    EXPECT_EQ(toUtf8("a\xFF"
                     "b",
                     charset_id::kUtf8),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Charset, NamesAndIds) {
    // Lower case is accepted on lookup.
    EXPECT_EQ(charsetIdFromName("win1252"), charset_id::kWin1252);
    EXPECT_EQ(charsetIdFromName("ISO8859_1"), charset_id::kIso8859_1);
    EXPECT_EQ(charsetIdFromName("UTF8"), charset_id::kUtf8);
    EXPECT_EQ(charsetName(charset_id::kWin1252), "WIN1252");
    // An unknown name throws instead of falling back to some default set.
    EXPECT_THROW(charsetIdFromName("SJIS_0208"), Error);
}

}  // namespace
}  // namespace vorlat::fb
