/*
 * Checks the text format of record sets in both directions. Golden cases fix the exact bytes, and
 * further tests cover the type codes, the cutting into blocks and the rejection of malformed text.
 * The reader is also compared with itself: values read from a block against valorDeTexto, and
 * delivery by value against delivery by row. Each value ends in \x02\x01, a bare \x03 stands for
 * null and \x02 before another byte escapes it, which is why so many inputs here contain these
 * three bytes.
 */
#include "session/recordset.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <optional>
#include <utility>

#include "platform/text/codepage.h"

#include "golden_support.h"

namespace vorlat::session {
namespace {

// Makes control bytes readable in failure messages. The backslash is escaped too, so a real byte 2
// and the typed text \x02 never look the same.
std::string show(const std::string& bytes) {
    std::string out;
    // Unsigned matters: a negative char would be widened and print as FFFFFF80 instead of 80.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(RecordSetGolden, BothDirections) {
    const auto cases = golden::loadRecordSets(golden::goldenPath("recordsets.txt"));
    // Keeps a golden file that lost its cases from passing as an empty loop.
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordSet got = decodificaRegistros(c.bloques);
        EXPECT_EQ(got.columnas, c.columnas);
        EXPECT_EQ(got.filas, c.filas);
        // Some cases can be read but are not what the writer would produce, so only those marked
        // "both" are encoded again and compared byte for byte.
        if (c.both) {
            const auto blocks = codificaRegistros(RecordSet{c.columnas, c.filas});
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(show(blocks[0]), show(c.bloques[0]));
        }
    }
}

// A negative scale turns small and long integers into code 6, while 64-bit ones get 7 with or
// without a scale. sql::kLong + 1 is the same type with Firebird's nullable bit set and must map
// alike.
TEST(RecordSet, TypeMaps) {
    struct Case {
        unsigned sqlType;
        int scale, code;
    } cases[] = {
        {sql::kShort, 0, 2},      {sql::kShort, -2, 6}, {sql::kLong, 0, 3},
        {sql::kLong + 1, -1, 6},  {sql::kInt64, -2, 7}, {sql::kInt64, 0, 7},
        {sql::kFloat, 0, 6},      {sql::kDouble, 0, 1}, {sql::kVarying, 0, 1},
        {sql::kText, 0, 1},       {sql::kDate, 0, 9},   {sql::kTime, 0, 10},
        {sql::kTimestamp, 0, 11}, {sql::kBlob, 0, 15},  {sql::kBoolean, 0, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tipoCampoSQL(ColumnaSQL{"C", c.sqlType, c.scale, 4}), c.code) << c.sqlType;
    }
    // Code 7 becomes 6, 0 and 51 pass unchanged, and 52 and -3 fall back to 1, the text code.
    EXPECT_EQ(tipoCampoDS(7), 6);
    EXPECT_EQ(tipoCampoDS(0), 0);
    EXPECT_EQ(tipoCampoDS(51), 51);
    EXPECT_EQ(tipoCampoDS(1), 1);
    EXPECT_EQ(tipoCampoDS(52), 1);
    EXPECT_EQ(tipoCampoDS(-3), 1);
    EXPECT_EQ(tipoDeTipoFB(261), 16);
    EXPECT_EQ(tipoDeTipoFB(16), 25);
    EXPECT_EQ(tipoDeTipoFB(27), 6);
}

TEST(RecordSet, WriterTextForms) {
    EscritorRegistros w;
    w.valor(Decimal(1250, 2), tipo::kMoneda);
    w.valor(Timestamp::fromDayNumber(45291.5), tipo::kFechaHora);
    w.valor(std::string("SOLO"), tipo::kBlob);  // text BLOB goes as counted bytes
    w.valor(true, tipo::kBooleano);
    // The decimal keeps its scale, 12.50 and not 12.5. The BLOB is written as its length, a
    // terminator, the bytes and another terminator, so its content needs no escapes.
    EXPECT_EQ(w.saca(), std::string("12.50\x02\x01"
                                    "45291.5\x02\x01"
                                    "4\x02\x01SOLO\x02\x01"
                                    "1\x02\x01"));
    // saca hands over the text and leaves the writer empty for the next block.
    EXPECT_TRUE(w.vacio());
}

TEST(RecordSet, BlocksCutAtRowBoundaries) {
    RecordSet rs;
    rs.columnas = {{tipo::kEntero, 4, "ID"}, {tipo::kTexto, 100, "T"}};
    for (int i = 0; i < 2000; ++i) rs.filas.push_back({int64_t{i}, std::string(40, 'x')});
    const auto blocks = codificaRegistros(rs);
    ASSERT_GT(blocks.size(), 2u);
    // A block closes after the row that takes it past the limit. A row here takes at most 4 + 2 +
    // 40 + 2 = 48 bytes, so the excess stays under 60. The last block is left out because it may
    // be short.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_GT(blocks[i].size(), kLimiteBloque);
        EXPECT_LT(blocks[i].size(), kLimiteBloque + 60);
        EXPECT_TRUE(blocks[i].ends_with(kFinValor));
    }
    EXPECT_EQ(decodificaRegistros(blocks), rs);
    // Without rows there is no block at all, not even one with the header.
    EXPECT_TRUE(codificaRegistros(RecordSet{rs.columnas, {}}).empty());
}

TEST(RecordSet, MalformedTextIsRejected) {
    // The literals are split after \x07 and \x01 because a hex escape takes in all hex digits that
    // follow: "\x071" would be a single escape.
    const char* bad[] = {
        "3|4|ID|",      // header without BEL
        "3|4|ID\x07",   // BEL inside a column
        "x|4|ID|\x07",  // code not a number
        "3|4|ID|\x07"
        "1\x02\x01"
        "2",  // value without terminator
        "3|4|ID|\x07"
        "1\x02",  // terminator cut
        "3|4|ID|\x07"
        "abc\x02\x01",  // integer field with text
        "15|8|B|\x07"
        "9\x02\x01"
        "ab\x02\x01",  // BLOB shorter than its count
        "15|8|B|\x07"
        "-1\x02\x01",  // negative BLOB count
        "15|8|B|\x07"
        "2\x02\x01"
        "abc\x02\x01",  // no terminator after the BLOB
        "11|8|F|\x07"
        "1e300\x02\x01",  // day number out of range
        "\x07"
        "1\x02\x01",  // values without columns
    };
    for (const char* b : bad) {
        EXPECT_THROW(decodificaRegistros({std::string(b)}), ErrorRegistros) << show(b);
    }
}

// The readers' own number and text conversions must give exactly what the
// library conversions give.
TEST(RecordSet, ValueTextsMatchTheLibraryConversions) {
    // Picked around the limits of a double: 9007199254740993 is 2^53 + 1 and has no exact double,
    // and 2.2250738585072014e-308 is the smallest normal one.
    const char* numeros[] = {
        "0",
        "-0",
        "45291.5",
        "45291.0115740741",
        "0.1",
        "123456789012345",
        "-99999.9999999999",
        "1234567890123456",
        "0.30000000000000004",
        "1e3",
        "5.",
        "+7.25",
        "9007199254740993",
        "000012.5000",
        "-45000.99998842593",
        "2.2250738585072014e-308",
    };
    for (const char* n : numeros) {
        SCOPED_TRACE(n);
        std::string_view t(n);
        // std::from_chars refuses a leading plus sign, which the reader accepts, so the sign is
        // removed from the library's copy alone.
        if (t.starts_with('+')) t.remove_prefix(1);
        double esperado = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), esperado);
        ASSERT_EQ(r.ptr, t.data() + t.size());
        const Value v = valorDeTexto(n, tipo::kFlotante);
        ASSERT_TRUE(std::holds_alternative<double>(v));
        // Compares bits because -0 and 0 are equal as numbers.
        EXPECT_EQ(std::bit_cast<uint64_t>(std::get<double>(v)), std::bit_cast<uint64_t>(esperado));
    }
    const struct {
        const char* texto;
        int64_t valor;
    } enteros[] = {{"0", 0},
                   {"-17", -17},
                   {"+5", 5},
                   {"999999999999999999", 999999999999999999},
                   {"-9223372036854775808", INT64_MIN},
                   {"9223372036854775807", INT64_MAX}};
    for (const auto& e : enteros) {
        EXPECT_EQ(valorDeTexto(e.texto, tipo::kLargeint), Value{e.valor}) << e.texto;
    }
    // The first text is INT64_MAX + 1, which must be refused and not wrap round to a negative
    // number.
    for (const char* malo : {"9223372036854775808", "1.5", "12a", "-", "--1"}) {
        EXPECT_THROW(valorDeTexto(malo, tipo::kEntero), ErrorRegistros) << malo;
    }
    // 1e999 is too large for a double and must be refused, not turned into infinity.
    for (const char* malo : {".", "-", "1.2.3", "abc", "1e999", "1,5"}) {
        EXPECT_THROW(valorDeTexto(malo, tipo::kFlotante), ErrorRegistros) << malo;
    }
    // Every code-page byte, alone and among ASCII runs of several lengths.
    std::string todos;
    for (int b = 1; b < 256; ++b) todos += static_cast<char>(b);
    for (const std::string& t : {todos,
                                 std::string("Art\xed"
                                             "culo n\xfa"
                                             "mero 12 \x80"),
                                 std::string("sololetrasascii0123456789"), std::string()}) {
        EXPECT_EQ(valorDeTexto(t, tipo::kTexto), Value{text::cp1252ToUtf8(t)});
    }
}

// Values read from a block, where plain numbers take a shorter path, are
// exactly what the general conversion of their text gives (or both reject
// them), wherever they end in the block.
TEST(RecordSet, BlockValuesMatchTheGeneralConversion) {
    // Mixes plain numbers with texts that need the general route: exponents, signs, escapes, and
    // too many digits. In the last one a 64-bit counter that wrapped unnoticed would end at 45291,
    // a valid day number, so the overflow has to be detected.
    const std::string enBloque[] = {
        "0",
        "-0",
        "7",
        "-17",
        "12345678",
        "123456789",
        "1234567890123456789",
        "12345678901234567890",
        "999999999999999999",
        "-9223372036854775808",
        "45291.5",
        "45291.0115740741",
        "-45291.5",
        "0.000000015625",
        "1.5",
        "5.",
        ".5",
        "+3",
        "1e3",
        "00012.50",
        "1234567.89012345",
        "123456789012345.6",
        "0.30000000000000004",
        "abc",
        "",
        "1",
        "x",
        "3000000",
        "2958465.99998843",
        "12a",
        "1-2",
        "4\x02"
        "5",  // an escaped '5'
        "\x03",
        "\x02\x03",
        "45291.5\x02"
        "7",
        "6.4708321257442331",  // 17 digits: the integer over a power of ten rounds twice
        "103.0351574882338",
        "12:30",
        "1/2",
        "9:",
        "18446744073709596907"};  // 2^64 + 45291
    const int tipos[] = {tipo::kSmallint,  tipo::kEntero,   tipo::kLargeint,
                         tipo::kFlotante,  tipo::kFecha,    tipo::kHora,
                         tipo::kFechaHora, tipo::kBooleano, tipo::kTexto};
    for (const std::string& crudo : enBloque) {
        std::string texto;  // unescaped
        for (std::size_t i = 0; i < crudo.size(); ++i) {
            // Drops the escape and keeps the byte after it: \x02 followed by 5 becomes 5, and
            // \x02\x03 becomes a literal \x03 instead of a null.
            if (crudo[i] == kEscape && i + 1 < crudo.size()) ++i;
            texto += crudo[i];
        }
        for (const int t : tipos) {
            // The filler moves the value from 4 to 13 bytes away from the end of the block, so a
            // reader that looks ahead is tried both with and without room.
            for (std::size_t relleno = 0; relleno < 10; ++relleno) {
                SCOPED_TRACE(show(crudo) + " type " + std::to_string(t) + " + " +
                             std::to_string(relleno));
                const std::string bloque =
                    crudo + "\x02\x01" + std::string(relleno, 'z') + "\x02\x01";
                std::vector<std::vector<Value>> filas;
                std::optional<Value> leido, esperado;
                try {
                    leeValores(bloque, 0, {t, tipo::kTexto}, filas);
                    ASSERT_EQ(filas.size(), 1u);
                    leido = filas[0][0];
                } catch (const ErrorRegistros&) {
                }
                try {
                    // A bare \x03 is the null mark of the block format, not a text, so it does not
                    // go through valorDeTexto.
                    esperado = crudo == "\x03" ? Value{} : valorDeTexto(texto, t);
                } catch (const ErrorRegistros&) {
                }
                // Both stay empty when both reject the text; a value on one side and an error on
                // the other is the failure looked for.
                ASSERT_EQ(leido.has_value(), esperado.has_value());
                if (!leido) continue;
                EXPECT_EQ(*leido, *esperado);
                if (std::holds_alternative<double>(*leido)) {  // -0 too
                    EXPECT_EQ(std::bit_cast<uint64_t>(std::get<double>(*leido)),
                              std::bit_cast<uint64_t>(std::get<double>(*esperado)));
                }
            }
        }
    }
}

// Rows handed over whole and values one by one read the same record set.
TEST(RecordSet, RowAndValueReadersAgree) {
    RecordSet rs;
    rs.columnas = {{tipo::kEntero, 4, "ID"},    {tipo::kTexto, 40, "T"}, {tipo::kFlotante, 8, "F"},
                   {tipo::kFechaHora, 8, "FH"}, {tipo::kBlob, 8, "B"},   {tipo::kBooleano, 1, "L"}};
    // Text holding the escape byte, BLOBs holding all three control bytes, and nulls in every
    // fourth text and every third BLOB make the two readers disagree if either loses its place.
    for (int i = 0; i < 300; ++i) {
        rs.filas.push_back({int64_t{i}, i % 4 ? Value{"a\x02z " + std::to_string(i)} : Value{},
                            i * 0.25, Timestamp::fromDayNumber(45000 + i / 7.0),
                            i % 3 ? Value{Bytes{std::string("\x02\x01\x03", 3)}} : Value{},
                            i % 2 == 0});
    }
    const auto bloques = codificaRegistros(rs);
    std::vector<int> tipos;
    for (const auto& c : rs.columnas) tipos.push_back(tipoCampoDS(c.tipo));

    struct PorValor : DestinoValores {
        std::vector<std::vector<Value>> filas;
        std::vector<Value> fila = std::vector<Value>(6);
        void valor(std::size_t k, Value&& v) override { fila[k] = std::move(v); }
        // Posts the finished row and starts a new one full of nulls, so a value that is not
        // delivered stays null.
        void finFila() override { filas.push_back(std::exchange(fila, std::vector<Value>(6))); }
        void descartaFila() override { fila.assign(6, Value{}); }
    } porValor;
    struct PorFila : DestinoFilas {
        std::vector<std::vector<Value>> filas;
        void fila(std::vector<Value>&& v) override { filas.push_back(std::move(v)); }
    } porFila;
    // Only the first block carries the column header. leeEncabezado moves pos past it, and later
    // blocks are read from 0.
    std::size_t pos = 0;
    leeEncabezado(bloques[0], pos);
    for (std::size_t i = 0; i < bloques.size(); ++i) {
        leeValores(bloques[i], i == 0 ? pos : 0, tipos, porValor);
        leeValores(bloques[i], i == 0 ? pos : 0, tipos, porFila, 8);  // two more, left null
    }
    ASSERT_EQ(porValor.filas, rs.filas);
    ASSERT_EQ(porFila.filas.size(), rs.filas.size());
    for (std::size_t i = 0; i < rs.filas.size(); ++i) {
        auto esperada = rs.filas[i];
        esperada.resize(8);
        EXPECT_EQ(porFila.filas[i], esperada);
    }

    // A block cut one value short posts the row, its last field null; two
    // short drop it.
    const std::string corto =
        "1\x02\x01x\x02\x01"
        "2.5\x02\x01"
        "4\x02\x01";
    // With three columns, 1, x and 2.5 fill a row, and the lone 4 is two values short of the next
    // one and is dropped.
    PorFila f;
    leeValores(corto, 0, {tipo::kEntero, tipo::kTexto, tipo::kFlotante}, f);
    EXPECT_EQ(f.filas, (std::vector<std::vector<Value>>{{int64_t{1}, std::string("x"), 2.5}}));
    PorFila g;
    // With five columns the same four values are one short, so the row is posted with a null at
    // the end.
    leeValores(corto, 0,
               {tipo::kEntero, tipo::kTexto, tipo::kFlotante, tipo::kEntero, tipo::kTexto}, g);
    EXPECT_EQ(g.filas, (std::vector<std::vector<Value>>{
                           {int64_t{1}, std::string("x"), 2.5, int64_t{4}, Value{}}}));
}

TEST(RecordSet, OneColumnBlockEndDoesNotAddEmptyRow) {
    std::vector<std::vector<Value>> rows;
    // With one column, an empty block is just one value short of a row, the case that otherwise
    // posts a row with a null.
    leeValores("", 0, {tipo::kTexto}, rows);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace vorlat::session
