#include "Common/Expansion/VLQSURLCoding.h"

#include <gtest/gtest.h>

namespace {

TEST(VLQSURLCoding, EncodesAllButTheUnreservedCharactersAsUtf8)
{
    EXPECT_EQ(createURLEncodedString(QStringLiteral("a/b c")), QStringLiteral("a%2Fb%20c"));
    EXPECT_EQ(createURLEncodedString(QStringLiteral("Az09-._~")), QStringLiteral("Az09-._~"));
    EXPECT_EQ(createURLEncodedString(QStringLiteral("+&=%?#")), QStringLiteral("%2B%26%3D%25%3F%23"));
    EXPECT_EQ(createURLEncodedString(QStringLiteral("é😀")), QStringLiteral("%C3%A9%F0%9F%98%80"));
}

TEST(VLQSURLCoding, DecodesEscapesOrAnswersNone)
{
    const struct
    {
        const char *encoded;
        std::optional<QString> decoded;
    } cases[] = {
        {"a%2Fb%20c", QStringLiteral("a/b c")},
        {"a+b", QStringLiteral("a+b")},
        {"%c3%A9%F0%9F%98%80", QStringLiteral("é😀")},
        {"%2520", QStringLiteral("%20")},
        {"", QStringLiteral("")},
        {"%C3", std::nullopt},
        {"%FF", std::nullopt},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%+1", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(createURLDecodedString(QString::fromUtf8(c.encoded)), c.decoded);
    }
}

TEST(VLQSURLCoding, DeletesOnlyTheFirstOccurrence)
{
    EXPECT_EQ(VLQSStringByDeletingFirstOccurenceOfString(QStringLiteral("a%%0b%%0"), QStringLiteral("%%0")),
        QStringLiteral("ab%%0"));
    EXPECT_EQ(
        VLQSStringByDeletingFirstOccurenceOfString(QStringLiteral("abc"), QStringLiteral("x")), QStringLiteral("abc"));

    platform::AttributedString text(QStringLiteral("xaby"));
    text.addAttribute(QStringLiteral("K"), 1, {3, 1});
    const platform::AttributedString result
        = VLQSAttributedStringByDeletingFirstOccurenceOfString(text, QStringLiteral("ab"));
    EXPECT_EQ(result.string(), QStringLiteral("xy"));
    EXPECT_EQ(result.attributeAtIndex(QStringLiteral("K"), 1), QVariant(1));
    EXPECT_FALSE(result.attributeAtIndex(QStringLiteral("K"), 0).isValid());
}

} // namespace
