/*
 * Checks that resetting the process's state runs the added reset points backwards, that test cases
 * in one process do not see each other's home or user defaults, and that declared assertion
 * reports do not fail a test. The environment cases work as a pair: each leaves a stored default,
 * a registered default and the path of its home behind, and the next one looks for them.
 */
#include "Platform/Foundation/System/ProcessState.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "tests/support/TestCase.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using platform::ProcessState;

TEST(ProcessStateTest, ResetPointsRunLastAddedFirst)
{
    static QStringList ran;
    static bool added = false;
    if (!added) {
        // Added once per process: the points stay for the cases after this one, which they leave alone.
        ProcessState::addResetPoint([] { ran.append(QStringLiteral("first")); });
        ProcessState::addResetPoint([] { ran.append(QStringLiteral("second")); });
        added = true;
    }
    // Drops what an earlier reset in this process appended, so that a repeated run compares this
    // reset's entries alone.
    ran.clear();
    ProcessState::resetForTesting();
    EXPECT_EQ(ran, QStringList({QStringLiteral("second"), QStringLiteral("first")}));
}

// Two cases, in either order: each finds a home of its own, empty but for what the process made, and the other's
// gone with its defaults.
class TestCaseEnvironmentTest : public ::testing::TestWithParam<int>
{
protected:
    // Static because gtest makes a new fixture object for each case; it stays empty until the
    // first case has run.
    static inline QString s_otherHome;
};

TEST_P(TestCaseEnvironmentTest, EachCaseHasAFreshHomeAndDefaults)
{
    const QString home = platform::HomeDirectory::path();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_NE(home, s_otherHome);
    if (!s_otherHome.isEmpty()) {
        EXPECT_FALSE(QDir(s_otherHome).exists()) << s_otherHome.toStdString();
    }
    EXPECT_TRUE(QDir(runtime).exists());
    // The mask keeps two bits only, so equality with no permissions means that neither the group
    // nor others may read the folder.
    EXPECT_EQ(QFile::permissions(runtime) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("LeftByTheOtherCase")).isValid());
    EXPECT_TRUE(defaults.filePath().startsWith(home)) << defaults.filePath().toStdString();
    defaults.setBool(true, QStringLiteral("LeftByTheOtherCase"));
    defaults.registerDefaults({{QStringLiteral("RegisteredByTheOtherCase"), true}});
    EXPECT_TRUE(QFile::exists(defaults.filePath()));
    s_otherHome = home;
}

TEST_P(TestCaseEnvironmentTest, RegisteredDefaultsEndWithTheCase)
{
    // Registered defaults are not in the file, so a new home alone would not remove them.
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()
                     .objectForKey(QStringLiteral("RegisteredByTheOtherCase"))
                     .isValid());
}

// The values are not read by the tests; they only make each body run twice.
INSTANTIATE_TEST_SUITE_P(TwoCases, TestCaseEnvironmentTest, ::testing::Values(1, 2));

TEST(ExpectedAssertionsTest, DeclaredReportsLetTheTestPassAndAreCounted)
{
    // Has to be alive while the reports are made.
    qstest::ExpectedAssertions expected;
    QS_ASSERTION_FAILURE(QStringLiteral("expected by the test"));
    QS_ASSERTION_FAILURE(QStringLiteral("expected by the test too"));
    EXPECT_EQ(expected.count(), 2);
}

} // namespace
