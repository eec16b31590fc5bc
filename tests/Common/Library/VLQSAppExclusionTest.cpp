#include "Common/Library/VLQSAppExclusion.h"

#include <gtest/gtest.h>

namespace {

QVariantMap app(const char *name, const char *bundleID = nullptr)
{
    QVariantMap entry {{"name", QString::fromUtf8(name)}};
    if (bundleID)
        entry.insert("bundleID", QString::fromUtf8(bundleID));
    return entry;
}

} // namespace

TEST(VLQSAppExclusion, MatchingByNameAndBundleIdentifier)
{
    const QVariant withID = QVariantList {app("Mail", "bundle-a")};
    const QVariant nameOnly = QVariantList {app("Mail")};
    const QString none;
    struct Case
    {
        QString name, otherName, bundleID;
        QVariant list;
        bool match;
    } cases[] = {
        {"Mail", none, none, withID, true},
        {"Mail", none, "bundle-b", withID, false},
        {"Other", none, "bundle-a", withID, true},
        {none, "Mail", none, withID, true},
        {"Mail", none, "bundle-b", nameOnly, true},
        {"Notes", "Safari", none, nameOnly, false},
        {none, none, none, nameOnly, false},
        {"Mail", none, none, QVariantList {}, false},
        {"Mail", none, none, QVariant(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VLQSAppExclusion::appNamed(c.name, c.otherName, c.bundleID, c.list), c.match)
            << c.name.toStdString() << "/" << c.otherName.toStdString() << "/" << c.bundleID.toStdString();
}

TEST(VLQSAppExclusion, DescriptionsAndTestability)
{
    const QVariantMap pathOnly {{"NSApplicationPath", "/Applications/Mail.app"}};
    EXPECT_TRUE(VLQSAppExclusion::appInfoIsTestable(pathOnly));
    EXPECT_TRUE(VLQSAppExclusion::appWithInfo(pathOnly, QVariantList {app("Mail")}));
    EXPECT_TRUE(VLQSAppExclusion::appWithInfo(
        {{"NSApplicationBundleIdentifier", "bundle-a"}}, QVariantList {app("X", "bundle-a")}));
    EXPECT_FALSE(VLQSAppExclusion::appWithInfo(
        {{"name", "Mail"}, {"bundleID", "bundle-b"}}, QVariantList {app("Mail", "bundle-a")}));

    EXPECT_FALSE(VLQSAppExclusion::appInfoIsTestable(QVariantMap {{"name", ""}}));
    EXPECT_FALSE(VLQSAppExclusion::appInfoIsTestable(std::nullopt));
    EXPECT_FALSE(VLQSAppExclusion::appInfoIsTestable(QVariantMap {{"name", 5}}));
    EXPECT_TRUE(VLQSAppExclusion::appInfoIsTestable(QVariantMap {{"NSApplicationName", "Mail"}}));
}

TEST(VLQSAppExclusion, ConversionsBetweenForms)
{
    EXPECT_EQ(VLQSAppExclusion::convertAppNameListToDict(QVariantList {}), QVariantList {});
    EXPECT_FALSE(VLQSAppExclusion::convertDictListToAppNames(QVariantList {}).has_value());
    EXPECT_FALSE(VLQSAppExclusion::convertAppNameListToDict(QVariant()).has_value());
    EXPECT_FALSE(VLQSAppExclusion::convertAppNameListToDict(QStringLiteral("Mail")).has_value());

    const QVariantList names {"Mail", "Notes", "Safari"};
    const auto dicts = VLQSAppExclusion::convertAppNameListToDict(names);
    ASSERT_TRUE(dicts.has_value());
    EXPECT_EQ(VLQSAppExclusion::convertDictListToAppNames(*dicts), names);

    const QVariantList mixed {app("A"), QVariantMap {{"bundleID", "b"}}, app("C")};
    EXPECT_EQ(VLQSAppExclusion::convertDictListToAppNames(mixed), (QVariantList {"A", "C"}));
}
