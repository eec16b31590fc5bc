// The library's shared copy for applications that embed the SDK: the two named pasteboards and the single file.

#include "tests/Common/Storage/StoreTestSupport.h"

#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Serialization/KeyedUnarchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/System/Pasteboard.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using platform::Pasteboard;
using qstest::store;

// Checks how the store shares its library through two persistent named pasteboards, one for the
// text and one for an archived date, and through a single file. The tests write through the store
// and then read the pasteboards and the file back directly, so both ends have to agree on names,
// types and encoding. The sharing switch in the user defaults decides whether a write stores
// content or clears it. The store and the switch are shared by the tests, so the fixture resets
// the store and removes the switch before each one, with the data and runtime folders pointed at a
// temporary folder.
const QDateTime kEarlier = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
// Both dates carry a fraction, .250 and .500 seconds, that a binary floating-point number holds
// exactly, so a date archived as seconds can be compared for equality after the round trip.
const QDateTime kLater = QDateTime::fromMSecsSinceEpoch(1800000000500, Qt::UTC);

class VLQSSharedSettingsTest : public ::testing::Test
{
protected:
    VLQSSharedSettingsTest()
    {
        // The members are initialised before this body runs, so the environment already names
        // m_root when the store is reset.
        qstest::resetStore();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(
            VLQSSnippetsController::kShareSnippetsEnabledKey);
    }
    ~VLQSSharedSettingsTest() override
    {
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(
            VLQSSnippetsController::kShareSnippetsEnabledKey);
        // Members are destroyed after this body, so the path is still worked out under the test's
        // own environment.
        QFile::remove(sharedFile());
    }

    static void setSharing(bool on)
    {
        platform::UserDefaults::standardUserDefaults().setBool(on, VLQSSnippetsController::kShareSnippetsEnabledKey);
    }
    static std::shared_ptr<Pasteboard> settingsPasteboard()
    {
        return Pasteboard::withName(VLQSSnippetsController::kSettingsPasteboardName, false);
    }
    // A look-up with false has to leave a missing pasteboard missing: tests use a null result as
    // proof that a write made none.
    static std::shared_ptr<Pasteboard> datePasteboard()
    {
        return Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, false);
    }
    // The date archived on the date pasteboard; invalid when there is none, an empty date when it holds empty data.
    static QVariant sharedDate()
    {
        const auto pasteboard = datePasteboard();
        if (!pasteboard)
            return {};
        const auto archive = pasteboard->dataForType(VLQSSnippetsController::kArchivedDateType);
        if (!archive)
            return {};
        if (archive->isEmpty())
            return QDateTime();
        return platform::KeyedUnarchiver::unarchivedObjectWithData(*archive);
    }
    static QString sharedFile() { return store().settingsURL().toLocalFile(); }

    // Each test's own folders: the named pasteboards live in the runtime folder.
    QTemporaryDir m_root;
    // Must stay declared after m_root, whose path it reads while it is being initialised.
    qstest::ScopedEnvironment m_environment {
        {{"XDG_DATA_HOME", m_root.path().toUtf8()}, {"XDG_RUNTIME_DIR", m_root.path().toUtf8()}}};
};

// A given date wins; with std::nullopt the store falls back to its last transaction time. Marking
// twice leaves one item, so the second date replaces the first instead of joining it.
TEST_F(VLQSSharedSettingsTest, MarkingArchivesTheGivenDateOrTheLastTransactionTime)
{
    EXPECT_FALSE(datePasteboard());
    ASSERT_TRUE(store().markSettingsAsUpdated(kEarlier));
    EXPECT_EQ(sharedDate(), QVariant(kEarlier));
    EXPECT_TRUE(datePasteboard()->isPersistent());

    store().setLastTransactionTime(kLater);
    ASSERT_TRUE(store().markSettingsAsUpdated(std::nullopt));
    EXPECT_EQ(sharedDate(), QVariant(kLater));
    EXPECT_EQ(datePasteboard()->numberOfItems(), 1);

    // Other programs read the archive as the platform's own: a keyed archive whose root is a date.
    const auto python = qstest::runPython(QStringLiteral("import plistlib, sys\n"
                                                         "d = plistlib.load(open(sys.argv[1] + '/items.plist', 'rb'))\n"
                                                         "a = plistlib.loads(d['items'][0]['archivedDate'])\n"
                                                         "root = a['$objects'][a['$top']['root'].data]\n"
                                                         "print(a['$archiver'], root['NS.time'])\n"),
        {}, {datePasteboard()->folderPath()});
    ASSERT_TRUE(python.ok()) << python.err.toStdString();
    // NS.time counts seconds from the start of 2001, which is 978307200 seconds after the Unix
    // epoch: 1800000000.5 - 978307200 gives 821692800.5, printed with one decimal as Python prints
    // it.
    EXPECT_EQ(
        python.out, QByteArray("NSKeyedArchiver ") + QByteArray::number((1800000000.5 - 978307200), 'f', 1) + "\n");
}

TEST_F(VLQSSharedSettingsTest, PasteboardWritesFollowTheSharingSwitch)
{
    // On (absent counts as on): the text, and the date only when one is given.
    store().writeSettingsToPasteboard(QStringLiteral("<plist>\u00e9</plist>"), kEarlier);
    ASSERT_TRUE(settingsPasteboard());
    EXPECT_EQ(settingsPasteboard()->string(), QStringLiteral("<plist>\u00e9</plist>"));
    EXPECT_TRUE(settingsPasteboard()->isPersistent());
    EXPECT_EQ(sharedDate(), QVariant(kEarlier));

    store().writeSettingsToPasteboard(QString(), std::nullopt);
    // Qt compares a null and an empty QString as equal, so this checks that the old text is gone,
    // not which of the two comes back.
    EXPECT_EQ(settingsPasteboard()->string(), QString());
    EXPECT_EQ(sharedDate(), QVariant(kEarlier));

    // Off: both emptied, whatever was given.
    setSharing(false);
    store().writeSettingsToPasteboard(QStringLiteral("text"), kLater);
    EXPECT_EQ(settingsPasteboard()->string(), QString());
    // An empty QDateTime, not an invalid QVariant: the date pasteboard still exists and holds
    // empty data.
    EXPECT_EQ(sharedDate(), QVariant(QDateTime()));
}

TEST_F(VLQSSharedSettingsTest, FileWritesFollowTheSharingSwitch)
{
    store().writeSettingsToFile(QStringLiteral("caf\u00e9"), std::nullopt);
    EXPECT_EQ(qstest::readFile(sharedFile()), QByteArray("caf\xc3\xa9"));
    // Without a date nothing is marked, and the date pasteboard is not made.
    EXPECT_FALSE(datePasteboard());

    // Off: the file goes; a date pasteboard is emptied only when there is one.
    setSharing(false);
    // Even with a date given, a write with sharing off must not make the date pasteboard just to
    // empty it.
    store().writeSettingsToFile(QStringLiteral("ignored"), kEarlier);
    EXPECT_FALSE(QFileInfo::exists(sharedFile()));
    EXPECT_FALSE(datePasteboard());

    setSharing(true);
    store().writeSettingsToFile(QStringLiteral("second"), kLater);
    EXPECT_EQ(qstest::readFile(sharedFile()), QByteArray("second"));
    EXPECT_EQ(sharedDate(), QVariant(kLater));
    setSharing(false);
    store().writeSettingsToFile(QStringLiteral("ignored"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(sharedFile()));
    EXPECT_EQ(sharedDate(), QVariant(QDateTime()));
}

// The date tells readers how fresh the copy is, so it may change only after the file itself was
// written; otherwise a failed write would announce a copy that is not there.
TEST_F(VLQSSharedSettingsTest, AFailedFileWriteKeepsTheCopyWholeAndMarksNoDate)
{
    store().writeSettingsToFile(QStringLiteral("first copy"), kEarlier);
    ASSERT_EQ(sharedDate(), QVariant(kEarlier));

    // A folder in the file's place takes no file: nothing is half written and the old date stays.
    QFile::remove(sharedFile());
    ASSERT_TRUE(QDir().mkdir(sharedFile()));
    store().writeSettingsToFile(QStringLiteral("second copy"), kLater);
    EXPECT_TRUE(QFileInfo(sharedFile()).isDir());
    EXPECT_TRUE(QDir(sharedFile()).isEmpty());
    // The pattern finds names with at least two dots, such as a temporary file named by adding a
    // suffix to a name that already has an extension.
    EXPECT_TRUE(QDir(QFileInfo(sharedFile()).path()).entryList({QStringLiteral("*.*.*")}, QDir::Files).isEmpty());
    // QFile::remove in the destructor does not remove a folder, so the test takes it away itself.
    QDir().rmdir(sharedFile());
    EXPECT_EQ(sharedDate(), QVariant(kEarlier));
}

TEST_F(VLQSSharedSettingsTest, SharedDataIsTheCondensedSingleFileBuiltUnderTheLock)
{
    // Two groups of one snippet each; listing group 0 as non-expanding below leaves group 1 as the
    // one expected in the shared data.
    qspeer::installLibrary(store(), 2, 1);
    store().exclusive([] {
        QVariantMap settings = store().settings();
        settings.insert(QStringLiteral("PlaySound"), true);
        settings.insert(QStringLiteral("SortOrder"), QStringLiteral("label"));
        settings.insert(QStringLiteral("iOSNonExpandingGroups"), QVariantList {qspeer::groupUID(0)});
        store().setSettings(settings);
        // The library was installed directly and not by a load, so the loaded flag is set by hand.
        store().setHaveSettingsLoaded(true);
    });
    platform::Error error;
    const std::optional<QByteArray> data = store().sharedSettingsData(&error);
    ASSERT_TRUE(data) << error.description().toStdString();
    EXPECT_TRUE(error.isNull());
    // The call takes the lock itself and must have released it by the time it returns.
    EXPECT_FALSE(store().settingsAreLocked());
    const QVariantMap settings = platform::PropertyList::read(*data).toMap();
    EXPECT_EQ(settings.value(QStringLiteral("SharedDataVersion")), QVariant(qint64(2)));
    EXPECT_EQ(settings.value(QStringLiteral("SharedDataMinVersionToAccess")), QVariant(qint64(2)));
    EXPECT_EQ(settings.value(QStringLiteral("PlaySound")), QVariant(true));
    EXPECT_FALSE(settings.contains(QStringLiteral("SortOrder")));
    // Only the groups that expand here.
    const QVariantList groups = settings.value(QStringLiteral("groupsQS2")).toList();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().toMap().value(QStringLiteral("uuidString")), QVariant(qspeer::groupUID(1)));
    qspeer::clearLibrary(store());
}

} // namespace
