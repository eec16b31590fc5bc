#include "Common/Library/VLQSArrayExtensions.h"
#include "Common/Library/VLQSURLExtensions.h"

#include <gtest/gtest.h>

TEST(VLQSArrayExtensions, RemovingAnIndex)
{
    const QVariantList list {1, 2, 3};
    EXPECT_EQ(VLQSArrayExtensions::arrayByRemovingObjectAtIndex(list, 1), (QVariantList {1, 3}));
    EXPECT_EQ(VLQSArrayExtensions::arrayByRemovingObjectAtIndex(list, 3), list);
    EXPECT_EQ(VLQSArrayExtensions::arrayByRemovingObjectAtIndex({}, 0), QVariantList {});
}

TEST(VLQSURLExtensions, FileURLEquality)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool equal;
    } cases[] = {
        {"file:///a/b", "file:///a/b", true},
        {"file:///a/b/", "file:///a/b", true},
        {"file:///a/b", "file:///a/b/", true},
        {"file:///a/b//", "file:///a/b", false},
        {"file:///a/b", "file:///a/c", false},
        {"file:///", "file://", false},
        {"file:///a/bc", "file:///a/b/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLQSURLExtensions::vlqs_IsEqualToFileURL(QUrl(c.a), QUrl(c.b)), c.equal) << c.a << " " << c.b;
    EXPECT_FALSE(VLQSURLExtensions::vlqs_IsEqualToFileURL(QUrl("file:///a"), QUrl()));
}
