// The table of user defaults: one key and one reading of "absent" and of a stored boolean.

#include "Common/Library/VLQSUserDefaults.h"

#include <gtest/gtest.h>

namespace {

class VLQSUserDefaultsTest : public ::testing::Test
{
protected:
    // The standard defaults outlive a single test, so each test removes its keys when it ends. A
    // value left behind by StoredValuesReadAsBooleans would make isStored answer true in
    // AbsentReadsAsTheTableSays.
    ~VLQSUserDefaultsTest() override
    {
        for (VLQSUserDefault setting : kSettings)
            defaults().removeObjectForKey(VLQSUserDefaults::key(setting));
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // A setting that a test stores has to stand in this list, because the destructor clears only
    // what is listed.
    static constexpr VLQSUserDefault kSettings[] = {VLQSUserDefault::ShareSnippetsEnabled,
        VLQSUserDefault::BonjourSendEnabled, VLQSUserDefault::AllowAnyFileProvider};
};

TEST_F(VLQSUserDefaultsTest, AbsentReadsAsTheTableSays)
{
    const struct
    {
        VLQSUserDefault setting;
        const char *key;
        bool whenAbsent;
    } rows[] = {
        {VLQSUserDefault::ShareSnippetsEnabled, "ShareSnippetsEnabled", true},
        {VLQSUserDefault::BonjourSendEnabled, "BonjourSendEnabled", false},
        {VLQSUserDefault::AllowAnyFileProvider, "allow_any_file_provider", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(VLQSUserDefaults::key(row.setting), QString::fromLatin1(row.key));
        // Checked before the value, so that a row shows the value when absent and not something
        // stored. With nothing stored, BonjourSendEnabled reads false and the other two read true.
        EXPECT_FALSE(VLQSUserDefaults::isStored(row.setting));
        EXPECT_EQ(VLQSUserDefaults::boolValue(row.setting), row.whenAbsent);
        EXPECT_EQ(VLQSUserDefaults::valueWhenAbsent(row.setting), QVariant(row.whenAbsent));
    }
}

// A stored value reads as UserDefaults::boolForKey reads it, whatever the value when absent: a stored "no" is off.
TEST_F(VLQSUserDefaultsTest, StoredValuesReadAsBooleans)
{
    // The rows are stored under ShareSnippetsEnabled because it reads true when absent: a false
    // result can then come only from the stored value. Integers count as on when they are not
    // zero, so 2 is on and 0 is off.
    const struct
    {
        QVariant stored;
        bool on;
    } rows[] = {
        {true, true},
        {false, false},
        {QStringLiteral("no"), false},
        {QStringLiteral("NO"), false},
        {QStringLiteral("YES"), true},
        {QStringLiteral("1"), true},
        {QStringLiteral("0"), false},
        {qint64(0), false},
        {qint64(2), true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored.toString().toStdString());
        // Each row overwrites the one before it under the same key, so nothing needs removing
        // between rows.
        defaults().setObject(row.stored, VLQSUserDefaults::key(VLQSUserDefault::ShareSnippetsEnabled));
        EXPECT_TRUE(VLQSUserDefaults::isStored(VLQSUserDefault::ShareSnippetsEnabled));
        EXPECT_EQ(VLQSUserDefaults::boolValue(VLQSUserDefault::ShareSnippetsEnabled), row.on);
    }
}

} // namespace
