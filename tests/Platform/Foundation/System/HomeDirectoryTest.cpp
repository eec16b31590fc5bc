/*
 * Checks which folder HomeDirectory picks from the override variable, the chosen default location,
 * the user's data folders and the program's names. The tests change process-wide settings: the
 * environment is restored by a local ScopedEnvironment, the rest by the fixture's TearDown.
 */
#include "Platform/Foundation/System/HomeDirectory.h"

#include "tests/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using platform::HomeDirectory;

namespace {

// Puts back the default location, the program's names and the environment after each case.
class HomeDirectoryTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        HomeDirectory::setDefaultLocation(HomeDirectory::DefaultLocation::Quillspinner);
        QCoreApplication::setOrganizationName(m_organization);
        QCoreApplication::setApplicationName(m_application);
    }

    // Read when the fixture is constructed, before the test body can change the names; the test
    // framework builds a new fixture for each test.
    const QString m_organization = QCoreApplication::organizationName();
    const QString m_application = QCoreApplication::applicationName();
};

TEST_F(HomeDirectoryTest, TheVariableOverridesEitherDefault)
{
    // The path is left untidy to show that it is normalized: "." drops out and "x/.." cancels,
    // leaving /tmp/qs-home.
    const qstest::ScopedEnvironment environment(
        QList<std::pair<QByteArray, QByteArray>> {{"QUILLSPINNER_HOME", "/tmp/qs-home/./x/.."}});
    for (const auto location :
        {HomeDirectory::DefaultLocation::Quillspinner, HomeDirectory::DefaultLocation::ApplicationData}) {
        HomeDirectory::setDefaultLocation(location);
        EXPECT_EQ(HomeDirectory::path(), QStringLiteral("/tmp/qs-home"));
        EXPECT_EQ(HomeDirectory::filePath(QStringLiteral("Documents")), QStringLiteral("/tmp/qs-home/Documents"));
    }
}

TEST_F(HomeDirectoryTest, DefaultsToTheApplicationsFolderOrTheProgramsDataFolder)
{
    // The override is removed here because it would win over both defaults.
    const qstest::ScopedEnvironment environment(
        {{"HOME", "/tmp/qs-user"}, {"XDG_DATA_HOME", "/tmp/qs-data"}}, {"QUILLSPINNER_HOME"});
    // The first case builds on HOME and ignores both XDG_DATA_HOME and the application name. The
    // other two start from XDG_DATA_HOME, where an empty organization adds no path component:
    // /tmp/qs-data/notepad against /tmp/qs-data/Example/notepad.
    struct Case
    {
        HomeDirectory::DefaultLocation location;
        QString organization;
        QString application;
        QString expected;
    } const cases[] = {
        {HomeDirectory::DefaultLocation::Quillspinner, {}, QStringLiteral("notepad"),
            QStringLiteral("/tmp/qs-user/.local/share/Quillspinner")},
        {HomeDirectory::DefaultLocation::ApplicationData, {}, QStringLiteral("notepad"),
            QStringLiteral("/tmp/qs-data/notepad")},
        {HomeDirectory::DefaultLocation::ApplicationData, QStringLiteral("Example"), QStringLiteral("notepad"),
            QStringLiteral("/tmp/qs-data/Example/notepad")},
    };
    for (const Case &c : cases) {
        HomeDirectory::setDefaultLocation(c.location);
        QCoreApplication::setOrganizationName(c.organization);
        QCoreApplication::setApplicationName(c.application);
        EXPECT_EQ(HomeDirectory::path(), c.expected) << c.expected.toStdString();
    }
}

} // namespace
