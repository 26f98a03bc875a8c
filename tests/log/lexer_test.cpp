/*
 * Checks how a log line is cut into coloured tokens and which state passes to the next line. The
 * tokens helper runs a fresh lexer over one line, starting from the range it is given, and writes
 * the final range back through the same variable. Single-line cases restart from rsUnKnown,
 * whereas the range test chains calls on one variable to imitate consecutive lines. The last test
 * covers the keyword hash and the mapping from token kind to display attribute.
 */
#include "shell/log/lexer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlat::log {
namespace {

using K = TtkTokenKind;
using R = TRangeState;

struct Tok {
    K kind;
    std::u16string texto;
    bool operator==(const Tok&) const = default;
};

std::string nombre(K k) {
    // Indexed by the enum value, so the names must stay in the order of TtkTokenKind.
    static const char* n[] = {"Comment", "Identifier", "Key",   "Null",   "Space",
                              "String",  "Vorlat",     "Error", "Number", "Unknown"};
    return n[static_cast<int>(k)];
}

// GoogleTest finds this by argument lookup when it prints a mismatch. Narrowing to char garbles
// non-ASCII letters, but only in the message, not in the comparison.
void PrintTo(const Tok& t, std::ostream* os) {
    *os << nombre(t.kind) << "[" << std::string(t.texto.begin(), t.texto.end()) << "]";
}

std::vector<Tok> tokens(std::u16string_view linea, R& rango) {
    TVorlatLexer lx;
    lx.SetLine(linea, rango);
    std::vector<Tok> r;
    // SetLine already stands on the first token, so each pass reads before calling Next; an empty
    // line gives no tokens.
    for (; !lx.GetEol(); lx.Next())
        r.push_back(
            {lx.GetTokenID(), std::u16string(linea.substr(lx.GetTokenPos(), lx.GetTokenLen()))});
    // Read only after the last token, since that token may open or close a comment.
    rango = lx.GetRange();
    return r;
}

TEST(VorlatLexer, TokensOfOneLine) {
    struct Caso {
        std::u16string linea;
        std::vector<Tok> esperado;
        R rangoFinal;
    };
    // '<' takes the rest of the line as an error and ':' takes it as tkVorlat, so the <x> after
    // the colon is no error. A comment's opening mark is a token apart from its body. In "á1_a9"
    // the accented letter and the digit 1 are single unknown tokens, and the underscore starts an
    // identifier that may contain digits. Control characters count as space, but \r\n and a lone
    // \n are separate tokens.
    const Caso casos[] = {
        {u"", {}, R::rsUnKnown},
        {u"<> Error general (3): sin tabla",
         {{K::tkError, u"<> Error general (3): sin tabla"}},
         R::rsUnKnown},
        {u"Conectado a: 10.0.0.1 <x>",
         {{K::tkKey, u"Conectado"},
          {K::tkSpace, u" "},
          {K::tkIdentifier, u"a"},
          {K::tkVorlat, u": 10.0.0.1 <x>"}},
         R::rsUnKnown},
        {u"  Tabla \"X Y\" ok",
         {{K::tkSpace, u"  "},
          {K::tkIdentifier, u"Tabla"},
          {K::tkSpace, u" "},
          {K::tkString, u"\"X Y\""},
          {K::tkSpace, u" "},
          {K::tkIdentifier, u"ok"}},
         R::rsUnKnown},
        {u"x \"abierto",
         {{K::tkIdentifier, u"x"}, {K::tkSpace, u" "}, {K::tkString, u"\"abierto"}},
         R::rsString},
        {u"{c} y",
         {{K::tkComment, u"{"}, {K::tkComment, u"c}"}, {K::tkSpace, u" "}, {K::tkIdentifier, u"y"}},
         R::rsUnKnown},
        {u"/* a */b/c",
         {{K::tkComment, u"/*"},
          {K::tkComment, u" a */"},
          {K::tkIdentifier, u"b"},
          {K::tkIdentifier, u"/"},
          {K::tkIdentifier, u"c"}},
         R::rsUnKnown},
        {u"\u00e11_a9\t\x01 7",
         {{K::tkUnknown, u"\u00e1"},
          {K::tkUnknown, u"1"},
          {K::tkIdentifier, u"_a9"},
          {K::tkSpace, u"\t\x01 "},
          {K::tkUnknown, u"7"}},
         R::rsUnKnown},
        {u"a\r\n\nb",
         {{K::tkIdentifier, u"a"},
          {K::tkSpace, u"\r\n"},
          {K::tkSpace, u"\n"},
          {K::tkIdentifier, u"b"}},
         R::rsUnKnown},
        // The bucket comes from the exact character codes, so only spellings
        // that land in the word's own bucket count: "special" lands in bucket
        // 0 and "CONECTADO" in bucket 1.
        {u"Conectado conectadO CONECTADO special",
         {{K::tkKey, u"Conectado"},
          {K::tkSpace, u" "},
          {K::tkIdentifier, u"conectadO"},
          {K::tkSpace, u" "},
          {K::tkIdentifier, u"CONECTADO"},
          {K::tkSpace, u" "},
          {K::tkIdentifier, u"special"}},
         R::rsUnKnown},
    };
    for (const Caso& c : casos) {
        R rango = R::rsUnKnown;
        EXPECT_EQ(tokens(c.linea, rango), c.esperado)
            << std::string(c.linea.begin(), c.linea.end());
        EXPECT_EQ(rango, c.rangoFinal);
    }
}

TEST(VorlatLexer, CommentRangesCarryOverLines) {
    R rango = R::rsUnKnown;
    tokens(u"x { abierto", rango);
    EXPECT_EQ(rango, R::rsBraceComment);
    EXPECT_EQ(tokens(u"sigue", rango), (std::vector<Tok>{{K::tkComment, u"sigue"}}));
    // An empty line has no tokens and must leave the open comment open.
    EXPECT_EQ(tokens(u"", rango), std::vector<Tok>{});
    EXPECT_EQ(rango, R::rsBraceComment);
    // The brace closes the comment in mid-line and normal scanning resumes at once, so '<' starts
    // an error again.
    EXPECT_EQ(tokens(u"fin} <e", rango),
              (std::vector<Tok>{{K::tkComment, u"fin}"}, {K::tkSpace, u" "}, {K::tkError, u"<e"}}));
    EXPECT_EQ(rango, R::rsUnKnown);
    tokens(u"/*", rango);
    EXPECT_EQ(rango, R::rsCStyleComment);
    EXPECT_EQ(tokens(u"a } */:b", rango),
              (std::vector<Tok>{{K::tkComment, u"a } */"}, {K::tkVorlat, u":b"}}));
    // An unclosed string marks the range but the next line scans normally.
    rango = R::rsString;
    EXPECT_EQ(tokens(u"ok", rango), (std::vector<Tok>{{K::tkIdentifier, u"ok"}}));
}

TEST(VorlatLexer, KeywordBucketsAndAttributes) {
    // The hash depends on case and on every letter: conectado gives 0 but CONECTADO 1, and
    // dropping the last letter of special moves it from 0 to 1.
    EXPECT_EQ(KeyHash(u"conectado"), 0u);
    EXPECT_EQ(KeyHash(u"CONECTADO"), 1u);
    EXPECT_EQ(KeyHash(u"special"), 0u);
    EXPECT_EQ(KeyHash(u"specia"), 1u);
    // Long identifiers wrap the 32-bit hash without going out of the table.
    EXPECT_FALSE(EsPalabraClave(std::u16string(200, u'z')));
    EXPECT_EQ(atributoDe(K::tkError), Atributo::Error);
    EXPECT_EQ(atributoDe(K::tkVorlat), Atributo::Rep);
    // Unknown characters are shown like identifiers, while the null token has no attribute.
    EXPECT_EQ(atributoDe(K::tkUnknown), Atributo::Identifier);
    EXPECT_EQ(atributoDe(K::tkNull), Atributo::Ninguno);
}

}  // namespace
}  // namespace vorlat::log
