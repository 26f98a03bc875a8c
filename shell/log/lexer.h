#pragma once

// The tokenizer behind the log pane's highlighter (TVorlatSyn): error lines
// from "<" to the end red, the part from a ":" to the end navy, quoted text
// red, "{...}" and "/*...*/" comments italic, the keywords bold. Works on
// UTF-16 text so that positions match the text widget's; the range carries
// over from one line to the next.
//
//   TVorlatLexer lx;
//   lx.SetLine(u"<> Error: x", TRangeState::rsUnKnown);
//   for (; !lx.GetEol(); lx.Next()) use(lx.GetTokenID(), lx.GetTokenPos(), lx.GetTokenLen());
//   next line's range: lx.GetRange()

#include <cstdint>
#include <string_view>

namespace vorlat::log {

enum class TtkTokenKind {
    tkComment,
    tkIdentifier,
    tkKey,
    tkNull,
    tkSpace,
    tkString,
    tkVorlat,
    tkError,
    fkNumber,
    tkUnknown
};
enum class TRangeState { rsUnKnown, rsBraceComment, rsCStyleComment, rsString };

// Which look a token gets (GetTokenAttribute).
enum class Atributo { Ninguno, Comment, Identifier, Key, Space, String, Rep, Error };
Atributo atributoDe(TtkTokenKind k);

// The keyword bucket of an identifier: h = h * 3 + code for each character
// (unsigned 32-bit), then h mod 3.
uint32_t KeyHash(std::u16string_view ident);
// Bucket 0 holds "conectado", bucket 2 "special", bucket 1 nothing; the
// comparison ignores ASCII case.
bool EsPalabraClave(std::u16string_view ident);
// ASCII letters, digits and "_".
bool IsIdentChar(char16_t c);

class TVorlatLexer {
  public:
    // Starts a line in the given range and scans its first token.
    void SetLine(std::u16string_view linea, TRangeState rango);
    // Scans the next token.
    void Next();
    bool GetEol() const { return fTokenID == TtkTokenKind::tkNull; }
    TtkTokenKind GetTokenID() const { return fTokenID; }
    int GetTokenPos() const { return static_cast<int>(inicio_); }
    int GetTokenLen() const { return static_cast<int>(run_ - inicio_); }
    TRangeState GetRange() const { return fRange; }

  private:
    void comentarioHasta(std::u16string_view fin);

    std::u16string_view linea_;
    std::size_t run_ = 0;
    std::size_t inicio_ = 0;
    TRangeState fRange = TRangeState::rsUnKnown;
    TtkTokenKind fTokenID = TtkTokenKind::tkNull;
};

}  // namespace vorlat::log
