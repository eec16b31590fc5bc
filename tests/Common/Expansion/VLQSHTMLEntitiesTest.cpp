/*
 * Checks how plain text is turned into HTML: a table of chosen texts first, then the entity names
 * one by one against those in Python's html.entities module. The second test needs a Python
 * interpreter that runPython() can start.
 */
#include "Common/Expansion/VLQSHTMLEntities.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(VLQSHTMLEntities, ConvertsTextForHtml)
{
    // The markup characters in these rows become named entities, but the apostrophe stays. An
    // unpaired surrogate, high or low, becomes 65533, the replacement character. CR and LF are
    // handled one by one, so CRLF gives two breaks; with lineBreaks off they pass through
    // unchanged.
    const struct
    {
        QString text;
        bool lineBreaks;
        QString html;
    } cases[] = {
        {QString(), true, QString()},
        {QStringLiteral("a<b & c>\"d'e"), true, QStringLiteral("a&lt;b &amp; c&gt;&quot;d'e")},
        {QStringLiteral("café — naïve"), true, QStringLiteral("caf&eacute; &mdash; na&iuml;ve")},
        // Characters beyond ASCII without a name are numbered.
        {QStringLiteral("ā中"), true, QStringLiteral("&#257;&#20013;")},
        // One reference per code point, so that parsers see the emoji and not two replacement characters.
        {QStringLiteral("a😀b"), true, QStringLiteral("a&#128512;b")},
        {QString(QChar(0xD83D)) + QStringLiteral("x"), true, QStringLiteral("&#65533;x")},
        {QStringLiteral("x") + QChar(0xDE00) + QChar(0xD83D), true, QStringLiteral("x&#65533;&#65533;")},
        {QStringLiteral("a\r\nb\nc\rd"), true, QStringLiteral("a<br>\n<br>\nb<br>\nc<br>\nd")},
        {QStringLiteral("a\r\n<"), false, QStringLiteral("a\r\n&lt;")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(VLQS_stringByInsertingHTMLEntitiesAndLineBreaks(c.text, c.lineBreaks), c.html);
    }
    // The form with one argument converts line breaks too.
    EXPECT_EQ(VLQS_stringByInsertingHTMLEntities(QStringLiteral("<\n")), QStringLiteral("&lt;<br>\n"));
}

TEST(VLQSHTMLEntities, NamesEveryEntityPythonKnows)
{
    const auto python = qstest::runPython(
        QStringLiteral("import html.entities\n"
                       "for code, name in sorted(html.entities.codepoint2name.items()): print(code, name)\n"));
    ASSERT_EQ(python.exitCode, 0) << python.err.toStdString();
    // Trimming drops the last line end, which would otherwise leave an empty line without a second
    // field.
    const QList<QByteArray> lines = python.out.trimmed().split('\n');
    // Guards the loop, which would pass without checking anything if there were no lines.
    ASSERT_GT(lines.size(), 250);
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // One QChar is enough because these named characters lie below 65536. The line "233
        // eacute", for example, expects the entity eacute for é.
        const QString character(QChar(fields[0].toInt()));
        EXPECT_EQ(VLQS_stringByInsertingHTMLEntities(character), QLatin1Char('&') + fields[1] + QLatin1Char(';'))
            << line.toStdString();
    }
}

} // namespace
