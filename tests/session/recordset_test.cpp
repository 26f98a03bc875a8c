#include "session/recordset.h"

#include <gtest/gtest.h>

#include "golden_support.h"

namespace vorlat::session {
namespace {

std::string show(const std::string& bytes) {
    std::string out;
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
    ASSERT_GE(cases.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordSet got = decodificaRegistros(c.bloques);
        EXPECT_EQ(got.columnas, c.columnas);
        EXPECT_EQ(got.filas, c.filas);
        if (c.both) {
            const auto blocks = codificaRegistros(RecordSet{c.columnas, c.filas});
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(show(blocks[0]), show(c.bloques[0]));
        }
    }
}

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
    EXPECT_EQ(w.saca(), std::string("12.50\x02\x01"
                                    "45291.5\x02\x01"
                                    "4\x02\x01SOLO\x02\x01"
                                    "1\x02\x01"));
    EXPECT_TRUE(w.vacio());
}

TEST(RecordSet, BlocksCutAtRowBoundaries) {
    RecordSet rs;
    rs.columnas = {{tipo::kEntero, 4, "ID"}, {tipo::kTexto, 100, "T"}};
    for (int i = 0; i < 2000; ++i) rs.filas.push_back({int64_t{i}, std::string(40, 'x')});
    const auto blocks = codificaRegistros(rs);
    ASSERT_GT(blocks.size(), 2u);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_GT(blocks[i].size(), kLimiteBloque);
        EXPECT_LT(blocks[i].size(), kLimiteBloque + 60);
        EXPECT_TRUE(blocks[i].ends_with(kFinValor));
    }
    EXPECT_EQ(decodificaRegistros(blocks), rs);
    EXPECT_TRUE(codificaRegistros(RecordSet{rs.columnas, {}}).empty());
}

TEST(RecordSet, MalformedTextIsRejected) {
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

TEST(RecordSet, OneColumnBlockEndDoesNotAddEmptyRow) {
    std::vector<std::vector<Value>> rows;
    leeValores("", 0, {tipo::kTexto}, rows);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace vorlat::session
