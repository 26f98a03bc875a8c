/*
 * Checks the conversions between UTF-8 and the single-byte code pages, Base64, and the zlib
 * compression and checksum functions. Most tests walk a table of inputs with expected outputs,
 * then add round trips over every byte value so that zeros and high bytes are covered. Code page
 * conversions replace what they cannot express and count it, while Base64 and zlib decoding refuse
 * bad input with TextError. Random data comes from a fixed seed, so each run sees the same bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text/base64.h"
#include "platform/text/codepage.h"
#include "platform/text/text_error.h"
#include "platform/text/zlib_stream.h"

#include <zlib.h>

namespace vorlat::text {
namespace {

using namespace std::string_literals;

// The byte at index b has the value b, so the string starts with a zero and its length has to
// travel with it.
std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Codepage, EveryByteRoundTripsThroughUtf8) {
    const std::string bytes = allBytes();
    for (const auto& [name, toUtf8, fromUtf8] :
         {std::tuple{"cp1252", &cp1252ToUtf8, &utf8ToCp1252},
          std::tuple{"latin1", &latin1ToUtf8, &utf8ToLatin1}}) {
        const std::string utf8 = toUtf8(bytes);
        EXPECT_TRUE(isValidUtf8(utf8)) << name;
        ConversionStats stats;
        EXPECT_EQ(fromUtf8(utf8, &stats), bytes) << name;
        EXPECT_TRUE(stats.lossless()) << name;
        // Each byte alone as well, so no byte depends on its neighbours.
        for (int b = 0; b < 256; ++b) {
            const std::string one(1, static_cast<char>(b));
            // The statistics are optional: nullptr converts without counting.
            EXPECT_EQ(fromUtf8(toUtf8(one), nullptr), one) << name << " byte " << b;
        }
    }
}

TEST(Codepage, KnownCharacters) {
    struct Case {
        // std::string and not const char*, because one case holds a zero byte: "A\0B"s keeps all
        // three bytes, while a C string would end after the A.
        std::string utf8;
        std::string cp1252;
        std::string latin1;  // empty: not representable
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: \x9C
    // directly before A would be read as one longer escape.
    const Case cases[] = {
        {"\xE2\x82\xAC", "\x80", ""},                                  // euro sign
        {"\xC3\xB1\xC3\xA1\xC3\xA9", "\xF1\xE1\xE9", "\xF1\xE1\xE9"},  // ñáé
        {"\xE2\x80\x9C"
         "A\xE2\x80\x9D",
         "\x93"
         "A\x94",
         ""},                          // curly quotes
        {"\xC5\xB8", "\x9F", ""},      // Ÿ
        {"\xC2\x81", "\x81", "\x81"},  // undefined byte 0x81
        {"A\0B"s, "A\0B"s, "A\0B"s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
        EXPECT_EQ(cp1252ToUtf8(c.cp1252), c.utf8) << c.utf8;
        ConversionStats stats;
        const std::string latin = utf8ToLatin1(c.utf8, &stats);
        // For text Latin-1 cannot hold, only the count is checked here; the exact replacement is
        // covered by the next test.
        if (!c.latin1.empty()) {
            EXPECT_EQ(latin, c.latin1);
            EXPECT_TRUE(stats.lossless());
        } else {
            EXPECT_GT(stats.unmappable, 0u) << c.utf8;
        }
    }
    // U+0080 has no Windows-1252 byte (0x80 is the euro sign there).
    ConversionStats stats;
    EXPECT_EQ(utf8ToCp1252("\xC2\x80", &stats), "?");
    EXPECT_EQ(stats.unmappable, 1u);
    EXPECT_EQ(utf8ToLatin1("\xC2\x80"), "\x80");
}

TEST(Codepage, UnmappableCharactersBecomeQuestionMarksAndAreCounted) {
    // "Ω", "€" (fine), a CJK character and an emoji.
    ConversionStats stats;
    // One question mark stands for one character, however many bytes it took: the two-byte omega,
    // the three-byte CJK character and the four-byte emoji give three in total, and the euro
    // becomes 0x80.
    EXPECT_EQ(utf8ToCp1252("a\xCE\xA9"
                           "b\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80",
                           &stats),
              "a?b\x80??");
    EXPECT_EQ(stats.unmappable, 3u);
    EXPECT_EQ(stats.invalid, 0u);
    EXPECT_EQ(utf8ToLatin1("\xE2\x82\xAC", &stats), "?");
    // The same stats object held 3 before this call and holds 1 after it, so each conversion
    // starts its counts from zero.
    EXPECT_EQ(stats.unmappable, 1u);
}

TEST(Codepage, InvalidUtf8IsReplacedNotTrusted) {
    struct Case {
        std::string input;
        std::string cp1252;
        std::size_t invalid;
    };
    // A sequence that starts correctly and is cut short counts once: E2 82 before x gives a single
    // question mark. Where the second byte already rules the sequence out, each byte counts by
    // itself: E0 cannot be followed by 80, so E0 80 AF gives three.
    const Case cases[] = {
        {"\x80", "?", 1},                 // stray continuation byte
        {"a\xC3", "a?", 1},               // truncated at the end
        {"\xC3(", "?(", 1},               // bad continuation
        {"\xC0\xAF", "??", 2},            // overlong '/': both bytes invalid
        {"\xE0\x80\xAF", "???", 3},       // overlong three-byte form
        {"\xED\xA0\x80", "???", 3},       // UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????", 4},  // above U+10FFFF
        {"\xE2\x82"
         "x",
         "?x", 1},  // truncated sequence mid-text
        {"\xFF\xFE", "??", 2},
    };
    for (const auto& c : cases) {
        ConversionStats stats;
        EXPECT_EQ(utf8ToCp1252(c.input, &stats), c.cp1252);
        EXPECT_EQ(stats.invalid, c.invalid);
        EXPECT_FALSE(isValidUtf8(c.input));
        std::size_t replaced = 0;
        const std::string clean = sanitizeUtf8(c.input, &replaced);
        EXPECT_TRUE(isValidUtf8(clean));
        // Cleaning the text and converting it to a code page must agree on how many errors there
        // are.
        EXPECT_EQ(replaced, c.invalid);
    }
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80 ok \xC3\xB1"));
}

TEST(Codepage, CodePointsCountCharactersNotBytes) {
    struct Case {
        std::string utf8;
        std::u32string codePoints;
        std::string back;  // what the code points give as UTF-8
    };
    // Broken input does not come back as it was: each error becomes U+FFFD, which is then written
    // out as a valid three-byte character.
    const Case cases[] = {
        {"", U"", ""},
        {"a\u00f1\u20ac", U"a\u00f1\u20ac", "a\u00f1\u20ac"},
        {"\U0001F600", U"\U0001F600", "\U0001F600"},
        {"x\xC3", U"x\uFFFD", "x\uFFFD"},                  // truncated sequence
        {"\xC0\xAFz", U"\uFFFD\uFFFDz", "\uFFFD\uFFFDz"},  // overlong form
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToCodePoints(c.utf8), c.codePoints) << c.utf8;
        EXPECT_EQ(codePointsToUtf8(c.codePoints), c.back) << c.utf8;
    }
}

TEST(Base64, Rfc4648Vectors) {
    // The last vector reaches the two symbols outside letters and digits: 00 FF FE splits into the
    // six-bit values 0, 15, 63 and 62, which are A, P, / and +. Its length is given because it
    // begins with a zero byte.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    const std::string bytes = allBytes();
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
}

TEST(Base64, LineBreaksEvery76CharactersAreAcceptedBack) {
    // 512 bytes make 171 groups of four, 684 characters, which is exactly nine lines of 76. The
    // last line is therefore full, the case in which a trailing break would most easily slip in.
    const std::string bytes = allBytes() + allBytes();
    const std::string wrapped = base64Encode(bytes, 76);
    const auto firstBreak = wrapped.find("\r\n");
    EXPECT_EQ(firstBreak, 76u);
    // The second break comes after two full lines and the two characters of the first break, at
    // 154.
    EXPECT_EQ(wrapped.find("\r\n", firstBreak + 2), 76u * 2 + 2);
    EXPECT_NE(wrapped.substr(wrapped.size() - 2), "\r\n");
    EXPECT_EQ(base64Decode(wrapped), bytes);
}

// Padding must be exact and the unused bits zero. In "Zh==" the h is 33, binary 100001, and its
// low four bits belong to no byte, so the 1 among them is refused. A space is refused too,
// although line breaks are accepted.
TEST(Base64, GarbageIsRejected) {
    const char* bad[] = {
        "Zm9", "Zm9v!", "Zm 9v", "=Zm9", "Z===", "Zg==Zg==", "Zm=v", "Zh==", "Zm9=", "Zg==="};
    for (const char* text : bad) {
        EXPECT_THROW(base64Decode(text), TextError) << text;
        EXPECT_FALSE(tryBase64Decode(text).has_value()) << text;
    }
    EXPECT_EQ(tryBase64Decode("Zm9v").value_or("x"), "foo");
}

TEST(Zlib, RoundTripsAtLevelNineWithTheStandardHeader) {
    std::mt19937 rng(7);
    std::string random(100000, '\0');
    for (auto& c : random) c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "12|ARTICULO " + std::to_string(i) + "\x02\x01";
    // The empty string still gives a stream with header and checksum, and the random data covers
    // input that hardly compresses.
    for (const std::string& input : {std::string(), std::string("a"), text, random, allBytes()}) {
        const std::string z = zlibCompress(input);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);  // deflate, 32 KB window
        EXPECT_EQ(static_cast<unsigned char>(z[1]), 0xDA);  // maximum compression
        EXPECT_EQ(zlibDecompress(z), input);
    }
    EXPECT_LT(zlibCompress(text).size(), text.size() / 5);
}

TEST(Zlib, CorruptOrTruncatedStreamsAreErrors) {
    const std::string good = zlibCompress(std::string(5000, 'x') + "tail");
    std::string flippedData = good;
    flippedData[good.size() / 2] ^= 0x55;
    std::string badChecksum = good;
    // Only the last checksum byte changes, so the data still inflates completely and the error has
    // to come from comparing the checksum.
    badChecksum.back() ^= 0x01;
    const std::string cases[] = {
        "",                               // nothing at all
        "not a zlib stream",              // bad header
        good.substr(0, good.size() - 3),  // cut inside the checksum
        good.substr(0, good.size() / 2),  // cut inside the data
        flippedData,
        badChecksum,
        good + "junk",  // trailing bytes
    };
    for (const auto& input : cases) {
        EXPECT_THROW(zlibDecompress(input), TextError) << input.size();
    }
}

// The checksum matches zlib's own for every length around the vector and
// reduction steps, any starting value and bytes that maximise the sums.
TEST(Zlib, Adler32MatchesZlib) {
    std::mt19937 rng(7);
    std::string datos(70000, '\0');
    for (auto& c : datos) c = static_cast<char>(rng());
    const std::string altos(70000, '\xff');
    // The cast gives both list elements the same pointer type; with one const and one not, the
    // type of the list could not be deduced.
    for (const std::string* d : {static_cast<const std::string*>(&datos), &altos}) {
        // zlib adds at most 5552 bytes before it reduces the sums, so the lengths lie on both
        // sides of that block, at 16 bytes past it and at twice its size.
        for (std::size_t n :
             {0u, 1u, 15u, 16u, 17u, 31u, 5551u, 5552u, 5553u, 5568u, 11104u, 65536u, 70000u}) {
            // Both halves of 0xFFF0FFF0 are 65520, one below the modulus 65521, the largest sums a
            // start value can carry once reduced.
            for (uint32_t inicio : {1u, 0xFFF0FFF0u, 0x12345678u}) {
                const auto* bytes = reinterpret_cast<const Bytef*>(d->data());
                const auto esperado =
                    static_cast<uint32_t>(::adler32(inicio, bytes, static_cast<uInt>(n)));
                // The unqualified call is the function under test; the :: above selects zlib's.
                EXPECT_EQ(adler32(inicio, std::string_view(*d).substr(0, n)), esperado)
                    << n << " " << inicio;
            }
        }
    }
}

TEST(Zlib, OutputIsCappedWhateverTheStreamClaims) {
    // A tiny stream of a large run: the classic "zip bomb" shape.
    const std::string big(10 * 1024 * 1024, '\0');
    const std::string bomb = zlibCompress(big);
    ASSERT_LT(bomb.size(), 20000u);
    try {
        // The limit is ten times smaller than the real output. The error must name it in bytes,
        // 1048576.
        zlibDecompress(bomb, 1024 * 1024);
        FAIL() << "no error";
    } catch (const TextError& e) {
        EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    // Exactly at the cap is fine; one byte over is not.
    const std::string exact(4096, 'q');
    EXPECT_EQ(zlibDecompress(zlibCompress(exact), exact.size()), exact);
    EXPECT_THROW(zlibDecompress(zlibCompress(exact), exact.size() - 1), TextError);
    // A limit of zero still allows a stream whose output is empty.
    EXPECT_EQ(zlibDecompress(zlibCompress(""), 0), "");
}

}  // namespace
}  // namespace vorlat::text
