#pragma once

#include <QString>
#include <QStringView>

// Text made safe for HTML: "&", "<", ">", the double quote and every character beyond ASCII become entities
// (named from the application's table, else numeric, one per code point); with line breaks, CR and LF each
// become "<br>\n".
QString VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(const QString &string, bool lineBreaks);
QString VLQS_stringByInsertingHTMLEntities(const QString &string);
// The same conversion appended to html, for callers that build a larger page.
void VLQS_appendHTMLEntities(QString &html, QStringView text, bool lineBreaks);
