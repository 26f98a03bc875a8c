#pragma once

// The log pane's highlighter: the tokenizer of shell/log/lexer.h with the
// looks of its attributes. The comment range carries over from one line
// (text block) to the next through the block state.

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include "shell/log/lexer.h"

namespace vorlat::gui {

class TVorlatSyn : public QSyntaxHighlighter {
    Q_OBJECT
  public:
    explicit TVorlatSyn(QTextDocument* doc);

    // Published attributes ("Comment", "Identifier", "ReservedWord", ":",
    // "<", "Space", "String", "Test").
    const QTextCharFormat& CommentAttri() const { return fCommentAttri; }
    const QTextCharFormat& IdentifierAttri() const { return fIdentifierAttri; }
    const QTextCharFormat& KeyAttri() const { return fKeyAttri; }
    const QTextCharFormat& RepAttri() const { return fRepAttri; }
    const QTextCharFormat& ErrorAttri() const { return fErrorAttri; }
    const QTextCharFormat& SpaceAttri() const { return fSpaceAttri; }
    const QTextCharFormat& StringAttri() const { return fStringAttri; }
    const QTextCharFormat& TestAttri() const { return fTestAttri; }
    // The attribute of a token kind; none (an invalid format) for the end
    // of a line.
    QTextCharFormat GetTokenAttribute(log::TtkTokenKind k) const;
    // 0 comment, 1 identifier, 2 reserved word, 3 string, 4 space, 5 the
    // colon attribute; anything else none.
    QTextCharFormat GetDefaultAttribute(int indice) const;
    static QString DefaultFilter() { return QStringLiteral("All files (*.*)|*.*"); }

  protected:
    void highlightBlock(const QString& text) override;

  private:
    QTextCharFormat fCommentAttri, fRepAttri, fErrorAttri, fNumberAttri, fIdentifierAttri,
        fKeyAttri, fSpaceAttri, fStringAttri, fTestAttri;
};

}  // namespace vorlat::gui
