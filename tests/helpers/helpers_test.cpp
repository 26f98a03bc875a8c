/*
 * Pins down the small text, version, folio and error helpers by feeding literal inputs and
 * comparing exact results. The tests share no state and may run in any order; the larger ones loop
 * over a local table of cases and print the input on a mismatch. Expected texts hold accented
 * letters as UTF-8, so the file's encoding matters to the results. Two tests depend on the
 * machine: one builds files in the temporary folder, the other reads the host's name, user and
 * address.
 */
#include "shell/helpers/helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/text/codepage.h"
#include "platform/text/zlib_stream.h"

namespace vorlat::helpers {
namespace {

using namespace std::chrono_literals;

TEST(Tiempo, SegundosDeDropsWholeDays) {
    // The double overload takes days and keeps only the fraction: 0.5 * 86400 is 43200, and 1.5
    // gives the same because the whole day is discarded.
    EXPECT_EQ(segundosDe(0.5), 43200);
    EXPECT_EQ(segundosDe(1.5), 43200);
    EXPECT_EQ(segundosDe(1.0 + 5.0 / 86400), 5);
    EXPECT_EQ(segundosDe((3600.0 + 120 + 7.9) / 86400), 3727);  // milliseconds dropped
    // The steady_clock overload takes an elapsed time instead of days, but wraps at 24 hours in
    // the same way, so 24h + 4s gives 4.
    EXPECT_EQ(segundosDe(std::chrono::steady_clock::duration(91s + 500ms)), 91);
    EXPECT_EQ(segundosDe(std::chrono::steady_clock::duration(24h + 4s)), 4);
    EXPECT_EQ(MinSegMs(std::chrono::steady_clock::duration(65s + 7ms)), "01:05.007");
}

TEST(Tiempo, FechaHoraCortaSpanishMonths) {
    // Noon of 31 December 2023 is day 45291.5; January and December are the
    // ends of the month table.
    EXPECT_EQ(FechaHoraCorta(Timestamp::fromDayNumber(45291.5)), "31-dic-2023 12:00:00");
    // 3600 + 62 seconds past midnight is 01:01:02, which also shows that hours, minutes and
    // seconds are padded to two digits.
    EXPECT_EQ(FechaHoraCorta(Timestamp::fromDayNumber(45292.0 + (3600.0 + 62) / 86400)),
              "01-ene-2024 01:01:02");
}

TEST(Versiones, ComparaVersion) {
    struct Case {
        const char *a, *b;
        int partes, expected;
    } cases[] = {
        {"4.6.1.60", "4.6.1.60", 0, 0},  {"4.6.1.7", "4.6.1.60", 0, -1},
        {"4.6.1.59", "4.6.1.60", 0, -1}, {"4.6.1.7", "4.6.1.60", 3, 0},
        {"4.6.1.87", "4.6.1.70", 0, 1},  {"4..6.1", "4.6.1", 0, 0},
        {"12345.1", "9999.9", 0, -1},  // compared as texts, long pieces uncut
        {"4.6", "4.6.0", 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComparaVersion(c.a, c.b, c.partes), c.expected) << c.a << " " << c.b;
    }
    EXPECT_EQ(DosDigitos(5), "05");
    EXPECT_EQ(DosDigitos(0), "00");
    EXPECT_EQ(DosDigitos(12), "12");
}

TEST(Versiones, VersionArchivoFromSharedLibraryName) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorlat_ver_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The content is a single letter, so the version can only come from the file name. The lookup
    // has to follow the link to its target and take what stands after ".so."; a name without that
    // part, or a missing file, gives an empty text.
    std::ofstream(dir / "libfbclient.so.3.0.11") << "x";
    std::filesystem::create_symlink(dir / "libfbclient.so.3.0.11", dir / "libfbclient.so");
    std::ofstream(dir / "plain.txt") << "x";
    EXPECT_EQ(VersionArchivo((dir / "libfbclient.so").string()), "3.0.11");
    EXPECT_EQ(VersionArchivo((dir / "plain.txt").string()), "");
    EXPECT_EQ(VersionArchivo((dir / "missing").string()), "");
    std::filesystem::remove_all(dir);
}

TEST(Errores, TextoErrorSocket) {
    EXPECT_EQ(TextoErrorSocket(0), "");
    // 10061 and 10054 are the Winsock codes for a refused and a reset connection and get Spanish
    // texts of their own. A code without a text still shows its number, and 0 means no error and
    // stays empty.
    EXPECT_EQ(TextoErrorSocket(10061),
              "No fue posible conectarse a Vorlat, verifique que el servidor esté activo, su "
              "conexión a internet y que los datos de conexión sean correctos");
    EXPECT_EQ(TextoErrorSocket(10054), "Se perdió la conexión con Vorlat");
    EXPECT_EQ(TextoErrorSocket(10091), "Network subsystem is unusable");
    EXPECT_EQ(TextoErrorSocket(12345), "Winsock error (12345)");
}

TEST(Errores, TextoErrorFirebird) {
    // A validation error is reduced to the column, without its table but with its quotes if it had
    // them. An exception gives its third line as the message, then its name without "EX_" and dots
    // (EX_SALDO.INSUF becomes SALDOINSUF), then the trigger or procedure without line and column.
    // Both \n and \r\n separate the input lines, while the result uses \r\n. A text that fits
    // neither form comes back unchanged.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"validation error for column \"ARTICULOS\".\"NOMBRE\", value \"*** null ***\"",
         " <> No fue posible encontrar un valor para el campo \"NOMBRE\""},
        {"Validation error for column NOMBRE, value null",
         " <> No fue posible encontrar un valor para el campo NOMBRE"},
        {"validation error, no column", "validation error, no column"},
        {"exception 5\r\nEX_SALDO.INSUF\r\nNo hay saldo suficiente\r\nAt trigger "
         "'DOCTOS_PV_BI' line: 3, col: 5",
         "  <> No hay saldo suficiente\r\n[SALDOINSUF] trigger 'DOCTOS_PV_BI'"},
        {"exception 7\nEX_ARTICULO\nArticulo inactivo\nAt procedure 'APLICA_DOCTO_PV' line: 1",
         "  <> Articulo inactivo\r\n[ARTICULO] procedure 'APLICA_DOCTO_PV'"},
        {"lock conflict on no wait transaction", "lock conflict on no wait transaction"},
        // As the Firebird client library words it: every line after the
        // first starts with "-".
        {"exception 8\n-EX_ALTA_PROHIBIDA\n-Partida rechazada\n-At trigger 'TR_X' line: 1, "
         "col: 105",
         "  <> Partida rechazada\r\n[ALTA_PROHIBIDA] trigger 'TR_X'"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextoErrorFirebird(c.in), c.out) << c.in;
}

// What the table of families tells the dispatcher and the generic save:
// a family's id, or a detail code its tag table derives from one.
TEST(Nombres, IdsDeFamilias) {
    struct Caso {
        int id;
        bool esFamilia, deFamilia;
    };
    // 10141 is 1014 followed by 1 and 100901 is 1009 followed by 01, so both belong to a family
    // without being one. 15000 has the same shape, but its leading 1500 is no family.
    for (const Caso& c : {Caso{1014, true, true}, Caso{1001, true, true},
                          Caso{10141, false, true}, Caso{100901, false, true},
                          Caso{10201, false, true}, Caso{101, false, false},
                          Caso{1000, false, false}, Caso{1500, false, false},
                          Caso{15000, false, false}, Caso{-1, false, false}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(familias::esFamilia(c.id), c.esFamilia);
        EXPECT_EQ(familias::deFamilia(c.id), c.deFamilia);
    }
}

TEST(Nombres, NombreModulo) {
    // A known id decides the name whatever the second argument says, as the "X" case shows;
    // otherwise the second argument is returned as it came.
    EXPECT_EQ(NombreModulo(1005, "DOCTOS_PV"), "Punto de Venta");
    EXPECT_EQ(NombreModulo(1023, "X"), "Puntos electrónicos");
    EXPECT_EQ(NombreModulo(1027, "EXP_OTRA"), "EXP_OTRA");
    EXPECT_EQ(NombreModulo(12, "ARTICULOS"), "ARTICULOS");
}

TEST(Folios, Formatting) {
    // Zeros between the prefix and the number are dropped, and so is a space; the case of the
    // prefix is kept.
    EXPECT_EQ(FolioNormal("A0001234"), "A1234");
    EXPECT_EQ(FolioNormal("FAC 012"), "FAC012");
    EXPECT_EQ(FolioNormal("ab007"), "ab7");
    // The second argument is the total width, prefix included: A0099 at width 5 leaves four digits
    // for 100, hence A0100. It is a minimum, so Z999 at width 3 grows to Z1000 instead of losing a
    // digit.
    EXPECT_EQ(FolioSiguiente("A0099", 5), "A0100");
    EXPECT_EQ(FolioSiguiente("B9", 3), "B10");
    EXPECT_EQ(FolioSiguiente("007", 3), "008");
    EXPECT_EQ(FolioSiguiente("Z999", 3), "Z1000");
    // A12 at width 9 gets its zeros between letter and number, but abc1 gets them in front of the
    // whole text. A folio already longer than the width is left uncut.
    EXPECT_EQ(FolioRelleno("A12", 9), "A00000012");
    EXPECT_EQ(FolioRelleno("abc1", 6), "00abc1");
    EXPECT_EQ(FolioRelleno("A123456789", 9), "A123456789");
}

TEST(TextosBD, NombreTipoFB) {
    // Type 16 prints as numeric or decimal depending on subtype 1 or 2, and the negative scale
    // loses its sign: -2 becomes (18,2). Only the blob uses segmento, and it ignores longitud. An
    // unknown type leaves just the column name.
    struct Case {
        int tipo, longitud, segmento, subtipo, escala;
        std::string out;
    } cases[] = {
        {7, 2, 0, 0, 0, "C smallint"},
        {8, 4, 0, 0, 0, "C integer"},
        {16, 18, 0, 1, -2, "C numeric(18,2)"},
        {16, 18, 0, 2, -4, "C decimal(18,4)"},
        {8 + 1, 0, 0, 0, 0, "C bigint"},
        {10, 4, 0, 0, 0, "C float"},
        {12, 4, 0, 0, 0, "C date"},
        {13, 4, 0, 0, 0, "C time"},
        {14, 3, 0, 0, 0, "C char(3)"},
        {27, 8, 0, 0, 0, "C double precision"},
        {35, 8, 0, 0, 0, "C timestamp"},
        {37, 50, 0, 0, 0, "C varchar(50)"},
        {261, 8, 80, 1, 0, "C blob subtype 1 segment size 80"},
        {99, 8, 0, 0, 0, "C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NombreTipoFB("C", c.tipo, c.longitud, c.segmento, c.subtipo, c.escala), c.out);
    }
}

TEST(TextosBD, Similitud) {
    // The result is 1 - edits / longer length. Swapping two neighbours counts as one edit, so abcd
    // against abdc is 1 - 1/4.
    EXPECT_DOUBLE_EQ(Similitud("abcd", "abdc", false), 0.75);
    // Two empty texts have length 0 and would divide by zero, so the result is fixed at 1.
    EXPECT_DOUBLE_EQ(Similitud("", "", false), 1.0);
    EXPECT_DOUBLE_EQ(Similitud("abc", "", false), 0.0);
    EXPECT_DOUBLE_EQ(Similitud("Ñandú", "ñandú", true), 1.0);
    // Lengths are counted in characters, not UTF-8 bytes: one differing letter out of five gives
    // 0.8. With the last argument true, case is ignored, accented letters included.
    EXPECT_DOUBLE_EQ(Similitud("Ñandú", "ñandú", false), 0.8);
    EXPECT_DOUBLE_EQ(Similitud("kitten", "sitting", false), 1.0 - 3.0 / 7.0);
}

TEST(Equipo, IdentityTexts) {
    EXPECT_FALSE(NombreEquipo().empty());
    EXPECT_FALSE(UsuarioWindows().empty());
    const std::string ip = IPLocal();
    // A machine without a network may have no address, so an empty text is accepted.
    if (!ip.empty()) {
        EXPECT_EQ(std::count(ip.begin(), ip.end(), '.'), 3) << ip;
    }
}

TEST(Cadenas, Basics) {
    EXPECT_EQ(QuitaEspacios(" a b  c "), "abc");
    EXPECT_TRUE(EsVacio("   "));
    EXPECT_TRUE(EsVacio(""));
    EXPECT_FALSE(EsVacio(" x "));
    EXPECT_EQ(QuitaTexto("a--b--c", "--"), "abc");
    EXPECT_EQ(QuitaTexto("aaa", "aa"), "a");
    EXPECT_EQ(Repite('0', 3), "000");
    EXPECT_EQ(Repite('0', -1), "");
}

TEST(Cadenas, Capitaliza) {
    // A letter is raised after a space, dot, hyphen or slash, but not after an apostrophe, hence
    // O'brien. The word "jc" is raised whole, and outer spaces are trimmed.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  JUAN PÉREZ  ", "Juan Pérez"},
        {"x", "X"},
        {"s.a. de c.v.", "S.A. De C.V."},
        {"jc perez", "JC Perez"},
        {"maria-jose o'brien", "Maria-Jose O'brien"},
        {"calle 5/b", "Calle 5/B"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Capitaliza(c.in), c.out) << c.in;
}

TEST(Cadenas, SeparaYSeparaMayus) {
    using V = std::vector<std::string>;
    // One separator at either end adds no empty piece, while two in a row inside the text do.
    // SeparaMayus differs at the front: it keeps the empty piece before a leading separator.
    EXPECT_EQ(Separa(",a,,b,", ","), (V{"a", "", "b"}));
    EXPECT_EQ(Separa("a,b", ","), (V{"a", "b"}));
    EXPECT_EQ(Separa("", ","), V{});
    EXPECT_EQ(Separa("a||b", "||"), (V{"a", "b"}));
    EXPECT_EQ(SeparaMayus(",a,b,", ","), (V{"", "A", "B"}));
    EXPECT_EQ(SeparaMayus("ñu:x", ":"), (V{"ÑU", "X"}));
}

TEST(Cadenas, ValEntero) {
    // Reading skips leading spaces and stops at the first character that does not fit; with no
    // digits the result is 0. It also stops before a digit that would overflow: eleven nines give
    // 999999999, since a tenth nine would pass 2147483647.
    struct Case {
        const char* in;
        int32_t out;
    } cases[] = {
        {"123", 123},
        {"  -45abc", -45},
        {"+7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"abc", 0},
        {"", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483648LL},
        {"99999999999", 999999999},
        {"12 34", 12},
    };
    for (const auto& c : cases) EXPECT_EQ(ValEntero(c.in), c.out) << c.in;
}

TEST(Cadenas, ComprimeTextoIsZlibOfAnsiBytes) {
    const std::string s = "Año 2023 € SELECT * FROM ARTICULOS";
    const std::string packed = comprimeTexto(s);
    // The packed result is itself UTF-8 text, one character per compressed byte, so it must go
    // back through code page 1252 before it can be inflated. Compressed data can hold any byte
    // value, so that mapping must lose none.
    const std::string bytes = text::utf8ToCp1252(packed);
    // char may be signed, in which case 0xDA would read as a negative number and never match
    // without the cast.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xDA);  // level 9
    EXPECT_EQ(text::cp1252ToUtf8(text::zlibDecompress(bytes)), s);
}

}  // namespace
}  // namespace vorlat::helpers
