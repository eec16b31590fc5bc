/*
 * Checks the ways of turning file bytes into text: strict UTF-8, by byte order mark, Mac Roman,
 * and by a charset name. Each decoder returns an optional string, so an empty text is a success
 * and differs from no value, which means the bytes or the name were refused. The error argument
 * may be null; where one is passed, the tests check what a failure puts into it.
 */
#include "Platform/Foundation/Text/TextFileDecoding.h"

#include <gtest/gtest.h>

using platform::TextFileDecoding;

namespace {

// Takes the size explicitly because the UTF-16 and UTF-32 samples contain zero bytes. Without it
// QByteArray would stop at the first one and cut FF FE 00 00 down to two bytes.
QByteArray bytes(const char *data, qsizetype size)
{
    return QByteArray(data, size);
}

} // namespace

TEST(TextFileDecodingTest, Utf8IsStrict)
{
    EXPECT_EQ(TextFileDecoding::utf8(QByteArray("caf\xc3\xa9"), nullptr), QString::fromUtf8("café"));
    // The three bytes of the UTF-8 byte order mark are dropped from the text.
    EXPECT_EQ(TextFileDecoding::utf8(QByteArray("\xef\xbb\xbfx"), nullptr), QStringLiteral("x"));
    EXPECT_EQ(TextFileDecoding::utf8(QByteArray(), nullptr), QString());
    EXPECT_EQ(TextFileDecoding::utf8(QByteArray("\xf0\x9f\x98\x80"), nullptr), QString::fromUtf8("😀"));
    // A lone Latin-1 byte, an overlong slash, an encoded surrogate, a cut sequence, a code point past U+10FFFF.
    for (const QByteArray &bad : {QByteArray("caf\xe9"), QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80"),
             QByteArray("ab\xe2\x82"), QByteArray("\xf4\x90\x80\x80")}) {
        platform::Error error;
        EXPECT_FALSE(TextFileDecoding::utf8(bad, &error)) << bad.toHex().constData();
        EXPECT_EQ(error.domain(), TextFileDecoding::ErrorDomain);
        EXPECT_EQ(error.code(), TextFileDecoding::InvalidUtf8);
    }
}

TEST(TextFileDecodingTest, ByteOrderMarksUtf32First)
{
    // Some literals are split after the mark because a hex escape takes in every hex digit that
    // follows: "\xfe" and "a" written together would be read as \xfea. The three-byte case fails
    // because it ends in half a UTF-16 unit, and "ab" because it has no mark.
    const struct
    {
        QByteArray data;
        std::optional<QString> expected;
    } cases[] = {
        {bytes("\xff\xfe"
               "a\0\xe9\0",
             6),
            QString::fromUtf8("aé")},
        {bytes("\xfe\xff"
               "\0a\0\xe9",
             6),
            QString::fromUtf8("aé")},
        {bytes("\xff\xfe\0\0"
               "a\0\0\0",
             8),
            QStringLiteral("a")},
        {bytes("\0\0\xfe\xff"
               "\0\0\0a",
             8),
            QStringLiteral("a")},
        // UTF-32's little-endian mark wins over UTF-16's followed by U+0000.
        {bytes("\xff\xfe\0\0", 4), QString()},
        {bytes("\xff\xfe"
               "a",
             3),
            std::nullopt},
        {bytes("\xff\xfe"
               "\x00\xd8",
             4),
            std::nullopt}, // a lone high surrogate
        {bytes("ab", 2), std::nullopt},
    };
    for (const auto &testCase : cases) {
        platform::Error error;
        const std::optional<QString> text = TextFileDecoding::byByteOrderMark(testCase.data, &error);
        EXPECT_EQ(text.has_value(), testCase.expected.has_value()) << testCase.data.toHex().constData();
        if (text && testCase.expected) {
            EXPECT_EQ(*text, *testCase.expected) << testCase.data.toHex().constData();
        }
        // The error is set exactly when no text is returned, so data without a mark also counts as
        // an error.
        EXPECT_EQ(error.isNull(), testCase.expected.has_value()) << testCase.data.toHex().constData();
    }
}

TEST(TextFileDecodingTest, MacRomanMapsEveryByte)
{
    // In Mac Roman 95 is ï and 8E is é.
    EXPECT_EQ(TextFileDecoding::macRoman(QByteArray("na\x95ve caf\x8e"), nullptr), QString::fromUtf8("naïve café"));
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    const std::optional<QString> text = TextFileDecoding::macRoman(all, nullptr);
    ASSERT_TRUE(text);
    // Each byte gives exactly one UTF-16 unit, so a byte's value is also its index in the text.
    EXPECT_EQ(text->size(), 256);
    EXPECT_EQ(text->at(0xA5), QChar(0x2022)); // bullet
}

TEST(TextFileDecodingTest, CharsetNamesAsServersGiveThem)
{
    struct Case
    {
        const char *name;
        QByteArray data;
        std::optional<QString> text;
    };
    // Names match in either case, and UTF-8 stays strict when chosen by name: the lone E9 that is
    // é in ISO-8859-1 is refused there. An unknown name and an empty one give no text, with no
    // fallback to another charset.
    const Case cases[] = {
        {"utf-8", QByteArray("caf\xc3\xa9"), QString::fromUtf8("café")},
        {"UTF-8", QByteArray("caf\xe9"), std::nullopt},
        {"ISO-8859-1", QByteArray("caf\xe9"), QString::fromUtf8("café")},
        {"windows-1252", QByteArray("\x80"), QString::fromUtf8("€")},
        {"Shift_JIS", QByteArray("\x82\xa0"), QString::fromUtf8("あ")},
        {"us-ascii", QByteArray("<html>"), QStringLiteral("<html>")},
        {"no-such-charset", QByteArray("x"), std::nullopt},
        {"", QByteArray("x"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextFileDecoding::withCharsetName(c.data, QString::fromLatin1(c.name), nullptr), c.text);
    }
    // Bad bytes and an unknown name both return nothing; the code tells a caller that the name was
    // the cause.
    platform::Error error;
    EXPECT_FALSE(TextFileDecoding::withCharsetName("x", QStringLiteral("no-such-charset"), &error));
    EXPECT_EQ(error.code(), TextFileDecoding::ConverterUnavailable);
}
