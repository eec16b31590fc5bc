/*
 * Checks the vendor identifier kept on disk, the reported system version, version comparison and
 * the interface idiom. The identifier tests redirect the home folder through an environment
 * variable, so they write to a temporary folder and each starts without a kept identifier. The
 * idiom is process-wide state, which its test has to put back.
 */
#include "Platform/Foundation/System/Device.h"

#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::Device;

namespace {

// Upper-case digits alone match, and the anchors reject anything around the identifier.
const QRegularExpression kUuidPattern(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Points QUILLSPINNER_HOME at a fresh folder for one test.
class ScopedHome
{
public:
    ScopedHome()
        : m_previous(qgetenv("QUILLSPINNER_HOME"))
    {
        qputenv("QUILLSPINNER_HOME", m_folder.path().toUtf8());
    }
    // Members are destroyed after this body, so the variable has stopped pointing at the folder by
    // the time the folder is deleted.
    ~ScopedHome() { qputenv("QUILLSPINNER_HOME", m_previous); }
    QString path() const { return m_folder.path(); }

private:
    QByteArray m_previous;
    QTemporaryDir m_folder;
};

} // namespace

TEST(DeviceTest, VendorIdentifierIsMadeOnceAndKept)
{
    ScopedHome home;
    const QString identifier = Device::vendorIdentifier();
    EXPECT_TRUE(kUuidPattern.match(identifier).hasMatch()) << identifier.toStdString();
    EXPECT_EQ(Device::vendorIdentifier(), identifier);

    QFile file(home.path() + QStringLiteral("/Library/VendorIdentifier"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(file.readAll().trimmed()), identifier);
    // The exact list also fails on a leftover file from writing the identifier.
    EXPECT_EQ(QDir(home.path() + QStringLiteral("/Library")).entryList(QDir::Files), QStringList {"VendorIdentifier"})
        << "no temporary file is left behind";
}

TEST(DeviceTest, VendorIdentifierReadsTheKeptFileAndReplacesAnUnreadableOne)
{
    ScopedHome home;
    QDir().mkpath(home.path() + QStringLiteral("/Library"));
    const QString path = home.path() + QStringLiteral("/Library/VendorIdentifier");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Lower case and the trailing newline are deliberate: the kept value must come back in
        // upper case and trimmed, not be replaced.
        file.write("0f8e2a9c-1b2d-4e3f-8a7b-6c5d4e3f2a1b\n");
    }
    EXPECT_EQ(Device::vendorIdentifier(), QStringLiteral("0F8E2A9C-1B2D-4E3F-8A7B-6C5D4E3F2A1B"));

    // Nested over the first home and destroyed before it, so the variable is restored step by
    // step. A new folder in the same process must be honoured, which an identifier cached from the
    // first home would break.
    ScopedHome other;
    const QString otherPath = other.path() + QStringLiteral("/Library/VendorIdentifier");
    QDir().mkpath(other.path() + QStringLiteral("/Library"));
    {
        QFile file(otherPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("garbage");
    }
    const QString fresh = Device::vendorIdentifier();
    EXPECT_TRUE(kUuidPattern.match(fresh).hasMatch());
    QFile file(otherPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The replacement must be written back, or the next call would again find the garbage.
    EXPECT_EQ(QString::fromLatin1(file.readAll().trimmed()), fresh);
}

TEST(DeviceTest, SystemVersionIsTheOneTheVersionChecksExpect)
{
    // Callers choose behaviour by comparing with "7.0" and "8.0"; a version that reads as older would switch on
    // the old code paths.
    EXPECT_EQ(Device::systemVersion(), QStringLiteral("9.0"));
    EXPECT_EQ(Device::compareVersions(Device::systemVersion(), QStringLiteral("8.0")), 1);
}

TEST(DeviceTest, CompareVersionsNumerically)
{
    struct Case
    {
        const char *left;
        const char *right;
        int expected;
    };
    // Components compare as numbers, so "9.10" is above "9.9" because 10 > 9, where a text
    // comparison would say the opposite. Missing components count as zero: "9" equals "9.0", and
    // an empty version equals "0".
    const Case cases[] = {
        {"9.0", "9.0", 0},
        {"9", "9.0", 0},
        {"9.0.1", "9.0", 1},
        {"10.0", "9.0", 1},
        {"9.10", "9.9", 1},
        {"8.4", "9.0", -1},
        {"7.0", "7.1", -1},
        {"", "0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Device::compareVersions(QString::fromLatin1(c.left), QString::fromLatin1(c.right)), c.expected)
            << c.left << " vs " << c.right;
}

TEST(DeviceTest, InterfaceIdiomIsTabletUntilSet)
{
    EXPECT_EQ(Device::interfaceIdiom(), Device::InterfaceIdiom::Tablet);
    Device::setInterfaceIdiom(Device::InterfaceIdiom::Phone);
    EXPECT_EQ(Device::interfaceIdiom(), Device::InterfaceIdiom::Phone);
    // Later tests in the same process expect the default.
    Device::setInterfaceIdiom(Device::InterfaceIdiom::Tablet);
}
