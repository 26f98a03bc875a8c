/*
 * Cuts one log line at a time into tokens for colouring, described by a kind, a start and an end
 * position. SetLine loads a line and scans its first token; Next then starts where the last token
 * ended, until the end of the line gives tkNull. The only state that passes between lines is the
 * range, which the caller reads after one line and hands to SetLine for the next, so lines have to
 * be scanned in order.
 */
#include "shell/log/lexer.h"

namespace vorlat::log {
namespace {

bool esLetra(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t minuscula(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

bool igualSinMayusculas(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (minuscula(a[i]) != minuscula(b[i])) return false;
    }
    return true;
}

constexpr std::u16string_view kPalabras[3] = {u"conectado", u"", u"special"};

}  // namespace

Atributo atributoDe(TtkTokenKind k) {
    switch (k) {
        case TtkTokenKind::tkComment:
            return Atributo::Comment;
        case TtkTokenKind::tkIdentifier:
        case TtkTokenKind::tkUnknown:
            return Atributo::Identifier;
        case TtkTokenKind::tkKey:
            return Atributo::Key;
        case TtkTokenKind::tkSpace:
            return Atributo::Space;
        case TtkTokenKind::tkString:
            return Atributo::String;
        case TtkTokenKind::tkVorlat:
            return Atributo::Rep;
        case TtkTokenKind::tkError:
            return Atributo::Error;
        case TtkTokenKind::tkNull:
        case TtkTokenKind::fkNumber:
            break;
    }
    return Atributo::Ninguno;
}

uint32_t KeyHash(std::u16string_view ident) {
    uint32_t h = 0;
    for (char16_t c : ident) h = h * 3u + c;
    return h % 3u;
}

bool EsPalabraClave(std::u16string_view ident) {
    const std::u16string_view palabra = kPalabras[KeyHash(ident)];
    return !palabra.empty() && igualSinMayusculas(ident, palabra);
}

bool IsIdentChar(char16_t c) {
    return esLetra(c) || (c >= u'0' && c <= u'9') || c == u'_';
}

void TVorlatLexer::SetLine(std::u16string_view linea, TRangeState rango) {
    // Only the view is stored, so the caller's text must stay alive while its tokens are read.
    linea_ = linea;
    run_ = 0;
    fRange = rango;
    Next();
}

void TVorlatLexer::comentarioHasta(std::u16string_view fin) {
    fTokenID = TtkTokenKind::tkComment;
    // Without the end mark the rest of the line becomes one comment token, and fRange stays as it
    // was so that the next line goes on inside the comment. When found, the mark belongs to the
    // token.
    const std::size_t p = linea_.find(fin, run_);
    if (p == std::u16string_view::npos) {
        run_ = linea_.size();
    } else {
        run_ = p + fin.size();
        fRange = TRangeState::rsUnKnown;
    }
}

void TVorlatLexer::Next() {
    inicio_ = run_;
    // Tested before the range, so an empty line inside a comment ends at once and leaves the range
    // open.
    if (run_ >= linea_.size()) {
        fTokenID = TtkTokenKind::tkNull;
        return;
    }
    if (fRange == TRangeState::rsBraceComment) return comentarioHasta(u"}");
    if (fRange == TRangeState::rsCStyleComment) return comentarioHasta(u"*/");

    const char16_t c = linea_[run_];
    // Line ends are tested before the blanks, whose range 1 to 32 includes both, and CR LF forms a
    // single token.
    if (c == u'\n') {
        fTokenID = TtkTokenKind::tkSpace;
        ++run_;
    } else if (c == u'\r') {
        fTokenID = TtkTokenKind::tkSpace;
        ++run_;
        if (run_ < linea_.size() && linea_[run_] == u'\n') ++run_;
    } else if (c >= 1 && c <= 32) {
        fTokenID = TtkTokenKind::tkSpace;
        while (run_ < linea_.size() && linea_[run_] >= 1 && linea_[run_] <= 32 &&
               linea_[run_] != u'\n' && linea_[run_] != u'\r')
            ++run_;
    } else if (c == u'"') {
        fTokenID = TtkTokenKind::tkString;
        const std::size_t p = linea_.find(u'"', run_ + 1);
        if (p == std::u16string_view::npos) {
            run_ = linea_.size();
            fRange = TRangeState::rsString;
        } else {
            run_ = p + 1;
        }
    } else if (c == u'/') {
        if (run_ + 1 < linea_.size() && linea_[run_ + 1] == u'*') {
            fTokenID = TtkTokenKind::tkComment;
            run_ += 2;
            fRange = TRangeState::rsCStyleComment;
        } else {
            fTokenID = TtkTokenKind::tkIdentifier;
            ++run_;
        }
    } else if (c == u':') {
        fTokenID = TtkTokenKind::tkVorlat;
        // The token runs to the end, so quotes or braces after the colon are not looked at.
        run_ = linea_.size();
    } else if (c == u'<') {
        fTokenID = TtkTokenKind::tkError;
        run_ = linea_.size();
    } else if (esLetra(c) || c == u'_') {
        while (run_ < linea_.size() && IsIdentChar(linea_[run_])) ++run_;
        fTokenID = EsPalabraClave(linea_.substr(inicio_, run_ - inicio_))
                       ? TtkTokenKind::tkKey
                       : TtkTokenKind::tkIdentifier;
    } else if (c == u'{') {
        fTokenID = TtkTokenKind::tkComment;
        ++run_;
        fRange = TRangeState::rsBraceComment;
    } else {
        // One character at a time, digits outside a word included: 12ab gives 1, 2 and then ab.
        fTokenID = TtkTokenKind::tkUnknown;
        ++run_;
    }
}

}  // namespace vorlat::log
