#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUFoundationUtilities.h"

#include <gtest/gtest.h>

TEST(KRUFoundationUtilitiesTest, EmailRule)
{
    const struct
    {
        QString text;
        bool valid;
    } cases[] = {
        {"a@b.cd", true},
        {"a@b.c", false}, // one character after the dot
        {"@b.cd", false},
        {"a@.cd", false},
        {"a@bcd", false},
        {"abcd", false},
        {"", false},
        {"a.b@c.de", true}, // a dot before the at sign does not count
        {"a@b..c", true}, // only the first dot after the at sign counts
        {"a b@c@d.ef", true}, // nothing else is examined
        // UTF-16 positions: one character outside the BMP is two positions, enough after the dot.
        {QStringLiteral("a@b.") + QString::fromUcs4(U"\U0001F600"), true},
        {QString::fromUcs4(U"\U0001F600") + QStringLiteral("@b.cd"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kru_validateStringAsEmail(c.text), c.valid) << c.text.toStdString();
}

TEST(KRUFoundationUtilitiesTest, TrimmingASuffixGivesNoneWithoutIt)
{
    EXPECT_EQ(stringByTrimmingSuffix(QStringLiteral("dav.example.com/"), QStringLiteral("/")),
        QStringLiteral("dav.example.com"));
    EXPECT_FALSE(stringByTrimmingSuffix(QStringLiteral("dav.example.com"), QStringLiteral("/")).has_value());
    EXPECT_EQ(stringByTrimmingSuffix(QStringLiteral("/"), QStringLiteral("/")), QString());
    EXPECT_FALSE(stringByTrimmingSuffix(QStringLiteral("abc"), QString()).has_value());
}

TEST(KRUFoundationUtilitiesTest, SafeIndexGivesNonePastTheEnd)
{
    const QStringList list {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(wq_safeObjectAtIndex(list, 1), QStringLiteral("b"));
    EXPECT_FALSE(wq_safeObjectAtIndex(list, 2).has_value());
    EXPECT_FALSE(wq_safeObjectAtIndex(QStringList(), 0).has_value());
}
