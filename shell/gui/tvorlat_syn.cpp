/*
 * Colours the log one text block at a time. The constructor prepares one format per attribute; for
 * each block the lexer resumes from the range stored by the block before, its tokens are mapped to
 * those formats, and the range at the end is stored for the block that follows. That chain makes
 * the block state part of the result, not just a cache.
 */
#include "shell/gui/tvorlat_syn.h"

#include <QColor>
#include <QFont>

namespace vorlat::gui {
namespace {

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kRojo(0xFF, 0x00, 0x00);
const QColor kPlata(0xC0, 0xC0, 0xC0);

// The attribute's name travels inside the format as a user property, so code holding only the
// format can still tell which attribute it is.
QTextCharFormat formato(const char* nombre) {
    QTextCharFormat f;
    f.setProperty(QTextFormat::UserProperty, QString::fromLatin1(nombre));
    return f;
}

}  // namespace

TVorlatSyn::TVorlatSyn(QTextDocument* doc) : QSyntaxHighlighter(doc) {
    fCommentAttri = formato("Comment");
    fCommentAttri.setFontItalic(true);
    fCommentAttri.setForeground(kNavy);
    fIdentifierAttri = formato("Identifier");
    fKeyAttri = formato("ReservedWord");
    fKeyAttri.setFontWeight(QFont::Bold);
    fRepAttri = formato(":");
    fRepAttri.setForeground(kNavy);
    fErrorAttri = formato("<");
    fErrorAttri.setForeground(kRojo);
    fSpaceAttri = formato("Space");
    fStringAttri = formato("String");
    fStringAttri.setForeground(kRojo);
    fTestAttri = formato("Test");
    fTestAttri.setFontItalic(true);
    fTestAttri.setFontUnderline(true);
    fTestAttri.setForeground(kNavy);
    fTestAttri.setBackground(kPlata);
}

QTextCharFormat TVorlatSyn::GetTokenAttribute(log::TtkTokenKind k) const {
    // The lexer's module decides which kinds share an attribute; this switch only turns the
    // attribute into its format.
    switch (log::atributoDe(k)) {
        case log::Atributo::Comment:
            return fCommentAttri;
        case log::Atributo::Identifier:
            return fIdentifierAttri;
        case log::Atributo::Key:
            return fKeyAttri;
        case log::Atributo::Space:
            return fSpaceAttri;
        case log::Atributo::String:
            return fStringAttri;
        case log::Atributo::Rep:
            return fRepAttri;
        case log::Atributo::Error:
            return fErrorAttri;
        case log::Atributo::Ninguno:
            break;
    }
    return QTextCharFormat();
}

QTextCharFormat TVorlatSyn::GetDefaultAttribute(int indice) const {
    switch (indice) {
        case 0:
            return fCommentAttri;
        case 1:
            return fIdentifierAttri;
        case 2:
            return fKeyAttri;
        case 3:
            return fStringAttri;
        case 4:
            return fSpaceAttri;
        case 5:
            return fRepAttri;
        default:
            return QTextCharFormat();
    }
}

void TVorlatSyn::highlightBlock(const QString& text) {
    const int previo = previousBlockState();
    // Qt gives -1 when there is no previous block or it has no state yet, so the first line starts
    // in rsUnKnown. Other values are ranges stored at the end of this method, cast back.
    const auto rango =
        previo < 0 ? log::TRangeState::rsUnKnown : static_cast<log::TRangeState>(previo);
    // A view of the string's own UTF-16 buffer, without a copy; it is valid only while text lives.
    // Token positions count UTF-16 units, the same units setFormat expects.
    const std::u16string_view linea(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    log::TVorlatLexer lx;
    // SetLine must leave the first token ready, because the body reads a token before Next is
    // called.
    for (lx.SetLine(linea, rango); !lx.GetEol(); lx.Next()) {
        const QTextCharFormat f = GetTokenAttribute(lx.GetTokenID());
        if (f.isValid()) setFormat(lx.GetTokenPos(), lx.GetTokenLen(), f);
    }
    // Stored even when the loop made no pass, or an open range would be lost at that line. When
    // the value changes, Qt highlights the next block again, so opening a comment recolours the
    // lines below it.
    setCurrentBlockState(static_cast<int>(lx.GetRange()));
}

}  // namespace vorlat::gui
