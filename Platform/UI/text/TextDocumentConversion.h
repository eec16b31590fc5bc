#pragma once

#include "Platform/Foundation/Text/AttributedString.h"

#include <QString>

class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace ui {

// Attributed text to and from the documents of Qt's text widgets. Fonts, colours, underline and strikethrough,
// links and paragraph layout (alignment, indents, spacing, line height multiple) map onto Qt's formats; what Qt
// cannot show exactly (a font's full name, underline and strikethrough styles, the whole paragraph style) rides
// along in the formats, so text that goes to a document and comes back unedited is unchanged.
// Paragraphs are separated by "\n" in attributed text and by blocks in documents; positions agree one to one.
class TextDocumentConversion
{
public:
    // Replaces the document's content.
    static void setAttributedString(QTextDocument &document, const platform::AttributedString &string);
    static platform::AttributedString attributedString(const QTextDocument &document);

    // Inserts text so that positions agree with the text: Qt would make "\r\n" one paragraph break, so each
    // line-break character goes in on its own (it reads back as "\n").
    static void insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format);
    // The formats one set of attributes maps to, and back.
    static QTextCharFormat charFormat(const QVariantMap &attributes);
    static QVariantMap attributes(const QTextCharFormat &format, const QTextDocument &document);

    // HTML read through Qt's HTML import into an OfflineTextDocument: nothing is fetched (only data: URLs are
    // used) and nothing is run. Images stand in the text as attachment characters.
    static platform::AttributedString attributedStringFromHtml(const QString &html);
    // The text as a complete HTML document, through Qt's HTML export.
    static QString htmlFromAttributedString(const platform::AttributedString &string);
};

} // namespace ui
