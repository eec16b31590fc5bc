#include "Common/Library/VLQSDictionaryExtensions.h"

#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using D = VLQSDictionaryExtensions;

TEST(VLQSDictionaryExtensions, TypedReadersConvertAndDefault)
{
    const QVariantMap dict {
        {"yes", QStringLiteral("YES")},
        {"t", QStringLiteral("  true")},
        {"zero", QStringLiteral("000")},
        {"n", QStringLiteral("no")},
        {"num", qint64(42)},
        {"neg", QStringLiteral(" -17abc")},
        {"real", 3.9},
        {"big", qint64(70000)},
        {"flag", true},
        {"digit", QStringLiteral("007")},
    };
    EXPECT_TRUE(D::boolForKey(dict, "yes"));
    EXPECT_TRUE(D::boolForKey(dict, "t"));
    EXPECT_TRUE(D::boolForKey(dict, "digit"));
    EXPECT_TRUE(D::boolForKey(dict, "num"));
    EXPECT_TRUE(D::boolForKey(dict, "flag"));
    EXPECT_FALSE(D::boolForKey(dict, "zero"));
    EXPECT_FALSE(D::boolForKey(dict, "n"));
    EXPECT_FALSE(D::boolForKey(dict, "absent"));

    EXPECT_EQ(D::integerForKey(dict, "num"), 42);
    EXPECT_EQ(D::integerForKey(dict, "neg"), -17);
    EXPECT_EQ(D::integerForKey(dict, "real"), 3);
    EXPECT_EQ(D::integerForKey(dict, "flag"), 1);
    EXPECT_EQ(D::integerForKey(dict, "absent"), 0);
    // A 32-bit read of a larger number gives the nearest 32-bit limit.
    EXPECT_EQ(D::integerForKey({{"v", "99999999999999999999"}}, "v"), std::numeric_limits<qint32>::max());
    EXPECT_EQ(D::integerForKey({{"v", "-3000000000"}}, "v"), std::numeric_limits<qint32>::min());
    EXPECT_EQ(D::integerForKey({{"v", qint64(1) << 32}}, "v"), std::numeric_limits<qint32>::max());
    EXPECT_EQ(D::unsignedShortForKey(dict, "big"), quint16(70000 % 65536));
    EXPECT_EQ(D::unsignedShortForKey(dict, "absent"), 0);
}

TEST(VLQSDictionaryExtensions, CopiesAndArrayAppend)
{
    QVariantMap dict {{"a", 1}};
    EXPECT_EQ(D::dictionaryByAddingObject(dict, 2, "a").value("a"), 2);
    EXPECT_EQ(dict.value("a"), 1);
    EXPECT_EQ(D::dictionaryByRemovingObjectForKey(dict, "a"), QVariantMap {});
    EXPECT_EQ(D::dictionaryByRemovingObjectForKey(dict, "b"), dict);

    dict.insert("empty", QVariantList {});
    D::addStringToArray(dict, "x", "empty");
    EXPECT_EQ(dict.value("empty").toList(), QVariantList {"x"});
    D::addStringToArray(dict, "y", "empty");
    EXPECT_EQ(dict.value("empty").toList(), (QVariantList {"x", "y"}));
    D::addStringToArray(dict, "z", "new");
    EXPECT_EQ(dict.value("new").toList(), QVariantList {"z"});
    D::addStringToArray(dict, "w", "a"); // not an array: replaced
    EXPECT_EQ(dict.value("a").toList(), QVariantList {"w"});

    D::tryToRemoveObjectForKey(dict, "missing");
    D::setInteger(dict, -5, "i");
    D::setBool(dict, true, "b");
    EXPECT_EQ(dict.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(dict.value("b").typeId(), QMetaType::Bool);
}

TEST(VLQSDictionaryExtensions, DeeplyMutableCopyRejectsNonPropertyListValues)
{
    const QVariantMap good {{"s", QStringLiteral("é")},
        {"list", QVariantList {qint64(1), QVariantMap {{"d", QByteArray("x")}}}},
        {"date", QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC)}};
    const auto copy = VLQSNSDictionaryDeeplyMutableCopy(good);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy, good);

    const QVariantMap bad {{"invalid", QVariant()}};
    EXPECT_FALSE(VLQSNSDictionaryDeeplyMutableCopy(bad).has_value());
}

TEST(VLQSDictionaryExtensions, DeeplyMutableReadersReportErrors)
{
    platform::Error error;
    EXPECT_FALSE(VLQSDeeplyMutableDictionaryWithData("not a plist", &error).has_value());
    EXPECT_FALSE(error.isNull());

    // Valid, but not a dictionary: none, without a parse error.
    error = {};
    EXPECT_FALSE(
        VLQSDeeplyMutableDictionaryWithData(platform::PropertyList::writeXml(QVariantList {1}), &error).has_value());

    error = {};
    EXPECT_FALSE(VLQSDeeplyMutableDictionaryWithContentsOfFile("/nonexistent/file.plist", &error).has_value());
    EXPECT_EQ(error.userInfo().value("path").toString(), "/nonexistent/file.plist");

    QTemporaryDir dir;
    QFile file(dir.filePath("d.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(platform::PropertyList::writeXml(QVariantMap {{"k", QStringLiteral("v")}}));
    file.close();
    const auto read = VLQSDeeplyMutableDictionaryWithContentsOfFile(file.fileName());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value("k").toString(), "v");
}
