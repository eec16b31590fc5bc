#include "Common/Library/VLQSSharedFunctions.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(VLQSSharedFunctions, MakeRangeFromTo)
{
    const platform::Range range = MakeRangeFromTo(3, 10);
    EXPECT_EQ(range.location, 3);
    EXPECT_EQ(range.length, 7);
}

TEST(VLQSSharedFunctions, LocalizedStringFallsBackToTheKey)
{
    // The table is compiled in; a key it lacks comes back as it was asked.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/strings/en.json")));
    EXPECT_EQ(VLQSLocalizedString(QStringLiteral("No such key “here”")), QStringLiteral("No such key “here”"));
    EXPECT_EQ(VLQSLocalizedString(QString()), QString());
}

TEST(VLQSSharedFunctions, WhitespaceNewlineEnterCharacterSets)
{
    for (const platform::CharacterSet *set :
        {&VLQSWhitespaceNewlineEnterCharacterSet(), &VLQSNewlineEnterCharacterSet()}) {
        for (char32_t c : {0x03, 0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x2028, 0x3000})
            EXPECT_TRUE(set->contains(c)) << std::hex << quint32(c);
        for (char32_t c : {U'a', U'1', U'-', U'\0', char32_t(0x04), char32_t(0x200B)})
            EXPECT_FALSE(set->contains(c)) << std::hex << quint32(c);
    }
    EXPECT_EQ(&VLQSWhitespaceNewlineEnterCharacterSet(), &VLQSWhitespaceNewlineEnterCharacterSet());
}
