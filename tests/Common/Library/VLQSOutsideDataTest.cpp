#include "Common/Library/VLQSOutsideData.h"

#include <gtest/gtest.h>

TEST(VLQSOutsideDataTest, RemovesWhatXmlCannotCarry)
{
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const struct
    {
        const char *name;
        QString text;
        QString expected;
    } cases[] = {
        {"tab, LF and CR stay", QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\tb\nc\rd")},
        {"controls go", QString(QChar(0)) + u'a' + QChar(1) + QChar(0x1F) + u'b' + QChar(0x7F),
            QStringLiteral("ab\x7F")},
        // A word processor's manual line break and page break stay line breaks.
        {"line and page breaks", QString(u'a') + QChar(0x0B) + u'b' + QChar(0x0C) + QChar(0) + u'c',
            QStringLiteral("a\nb\nc")},
        {"U+FFFE and U+FFFF go, U+FFFD and U+20 stay", QString(QChar(0xFFFE)) + QChar(0xFFFD) + QChar(0xFFFF) + u' ',
            QString(QChar(0xFFFD)) + u' '},
        {"a pair stays", QString(high) + low, QString(high) + low},
        {"a high surrogate at the end", QStringLiteral("ab") + high, QStringLiteral("ab")},
        {"a low surrogate at the start", QString(low) + u'x', QStringLiteral("x")},
        {"a reversed pair", QString(low) + high, QString()},
        {"a high surrogate before a pair", QString(high) + high + low, QString(high) + low},
        {"nothing to do", QStringLiteral("plain"), QStringLiteral("plain")},
    };
    for (const auto &c : cases) {
        QString text = c.text;
        EXPECT_EQ(VLQSOutsideData::removeUnwritableCharacters(text, QStringLiteral("test")), c.text != c.expected)
            << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(VLQSOutsideDataTest, ClampsDatesToTheWritableYears)
{
    const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const struct
    {
        QDateTime date;
        QDateTime expected;
    } cases[] = {
        {first, first},
        {last, last},
        {QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC), last},
        {QDateTime(QDate(200000, 6, 1), QTime(0, 0), Qt::UTC), last},
        {first.addMSecs(-1), first},
        {QDateTime(QDate(-4000, 1, 1), QTime(0, 0), Qt::UTC), first},
        {QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC), QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC)},
        {QDateTime(), QDateTime()},
    };
    for (const auto &c : cases) {
        QDateTime date = c.date;
        EXPECT_EQ(VLQSOutsideData::clampDate(date, QStringLiteral("test")), c.date != c.expected);
        EXPECT_EQ(date, c.expected) << c.date.toString(Qt::ISODateWithMs).toStdString();
    }
}
