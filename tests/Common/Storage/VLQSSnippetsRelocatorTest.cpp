// Moving and converting the settings, backups, restores (and the older-extension revert), new settings that fail,
// and the reset after a failed load: what lands on disk, what another process then reads, and what stays when a
// step fails.

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace {

using namespace qstest::store_tests;

// The names the helper program gives its groups when asked for two of them. They differ from the
// starter library's names, so a comparison tells at once which of the two libraries was read.
const QStringList kPeerGroups = {QStringLiteral("Group 0"), QStringLiteral("Group 1")};

// Every file under a folder (or the file itself) with its bytes, to show that nothing changed.
QMap<QString, QByteArray> contentsOf(const QString &path)
{
    // Stays empty for a path that does not exist as well as for an empty folder, which is how a
    // test can show that nothing was left at a target. Folders themselves are not recorded, just
    // files.
    QMap<QString, QByteArray> contents;
    if (QFileInfo(path).isFile()) {
        contents.insert(path, readFile(path));
        return contents;
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show as a
    // difference.
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The empty lock files that coordinated access leaves beside items hold nothing of the settings.
        if (it.fileName().startsWith(u'.') && it.fileName().endsWith(QStringLiteral(".lock")))
            continue;
        contents.insert(file, readFile(file));
    }
    return contents;
}

// The group names of the settings at `url`, read as a restore reads them; empty when they cannot be read.
QStringList groupsAt(const QString &path)
{
    QStringList result;
    // The callbacks fill a local variable that is returned straight afterwards, so this relies on
    // them having run before the call comes back.
    VLQSSettingsFileManager::coordinatedReadDataFrom(QUrl::fromLocalFile(path), nullptr,
        [&](const std::optional<QVariantMap> &wrappers, const QDateTime &, const Error &error) {
            // A failed read leaves the result empty, so a comparison with expected names fails
            // instead of the helper stopping the test.
            if (!wrappers || !error.isNull())
                return;
            VLQSSettingsReader().processFileWrappers(
                *wrappers, [&](const auto &groups, const auto &, const auto &, const auto &) {
                    result = names(groups.value_or(GroupList()));
                });
        });
    return result;
}

// Runs the helper program in a process of its own. It shares no memory with this process's store,
// so what it reports can come just from what is on disk.
qstest::ProcessResult peer(const QStringList &args)
{
    return qstest::runProgram(qstest::programPath(QStringLiteral("settings_peer")), args);
}

// The library a fresh process loads.
QJsonObject peerLibrary()
{
    // A failed run is reported here but does not end the test; its output then parses to an empty
    // object and the caller's comparison fails as well.
    const qstest::ProcessResult run = peer({QStringLiteral("read"), QStringLiteral("--json")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

// Names in the order in which the other process lists the groups, so comparisons with the expected
// lists also check the order.
QStringList peerGroups()
{
    QStringList result;
    for (const QJsonValue &group : peerLibrary().value(QStringLiteral("groups")).toArray())
        result.append(group.toObject().value(QStringLiteral("name")).toString());
    return result;
}

// Qt may call a message handler from whichever thread logs, and the store has background work, so
// the lines are guarded.
QMutex g_logMutex;
QStringList g_logLines;

// Qt takes a plain function pointer as its handler, which can carry no state of its own; the lines
// therefore go to the globals above.
void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&g_logMutex);
    g_logLines.append(message);
}

// Stands in for the sync controller and does no transfer: it counts the uploads asked for and
// keeps the list of files added in the latest one.
class DropboxRecorder : public VLQSDropboxController
{
public:
    std::atomic<int> uploads {0};
    platform::LockedValue<QStringList> lastAdded;
    void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) override { }
    void downloadSettingsIfNotSuspended() override { }
    void uploadPackageSettingsUpdate(
        const std::shared_ptr<platform::Operation> &, const QStringList &added, const QStringList &) override
    {
        // The list is stored before the count goes up, so a thread that sees the new count also
        // finds the list belonging to it.
        lastAdded.set(added);
        ++uploads;
    }
};

class VLQSSnippetsRelocatorTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fixed device identifier makes file names that contain it predictable; one test below
        // builds an index file name from it.
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        // The folder is asked for again after the reset, so a location remembered from an earlier
        // test is not carried over.
        VLQSSettingsFileManager::resetContainerURLForTesting();
        m_folder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        // A sync method stored by an earlier test would otherwise still be in the user defaults.
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("SyncMethod"));
        VLQSDropboxController::setShared(m_dropbox);
        // A fatal failure here makes the test framework skip the test body, so no test runs with
        // an unusable temporary folder.
        ASSERT_TRUE(m_elsewhere.isValid());
        startOver();
    }
    // Undoes the setup with the store going first: it is reset while the recorder and the fixed
    // device identifier are still installed, and these are taken away afterwards.
    void TearDown() override
    {
        // The tests that follow find an empty settings folder.
        startOver();
        VLQSDropboxController::setShared(nullptr);
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
    }

    // Gives a test, or one case of a loop, an unloaded store and an empty settings folder. The
    // store is reset before its files are removed from under it. The temporary folder is left
    // alone, so loops that reuse names there clear them themselves.
    void startOver() const
    {
        resetStore();
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
    }

    static void resetStore() { qstest::resetStore(); }

    // Loads the settings and waits for the answer. A null error means success, and a store that is
    // already loaded answers too, without reading again.
    static Error load()
    {
        std::atomic<int> calls {0};
        Error result;
        store().loadSettingsThen([&](const Error &error) {
            // Written before the counter is raised, so the waiting thread reads a finished error
            // once it sees the count.
            result = error;
            ++calls;
        });
        EXPECT_TRUE(waitUntil([&] { return calls.load() > 0; }));
        return result;
    }

    // Runs a store operation that reports through a completion and waits for it.
    static Error await(const std::function<void(const VLQSSnippetsController::Completion &)> &operation)
    {
        // The outcome is shared with the completion, so one that arrives after the wait has given
        // up still writes to live memory.
        auto outcome = std::make_shared<std::pair<std::atomic<bool>, Error>>();
        operation([outcome](const Error &error) {
            // The error goes in before the flag; the waiting thread reads it as soon as the flag
            // is set.
            outcome->second = error;
            outcome->first = true;
        });
        EXPECT_TRUE(waitUntil([&] { return outcome->first.load(); }));
        return outcome->second;
    }

    // As callers run it: a barrier on the access queue holding the settings lock.
    static Error loadFrom(const QString &path, bool newSettings)
    {
        return await([&](const VLQSSnippetsController::Completion &then) {
            store().exclusiveAsync([path, newSettings, then] {
                // The lock is taken inside the exclusive block and stays held until the load
                // reports, which may be after this block has returned.
                store().lockSettings();
                store().loadFromBackupOrSettingsAt(QUrl::fromLocalFile(path), newSettings, [then](const Error &error) {
                    // Unlocking comes before the completion, so the test is not released while the
                    // settings are still locked and can use the store at once.
                    store().unlockSettingsNotifying(kSettingsChangeNothing);
                    then(error);
                });
            });
        });
    }

    // The timed save armed by a change has written.
    static void waitForSave()
    {
        // An empty block run synchronously on the file queue returns after the work queued ahead
        // of it, so anything about to change the save's state has done so before the wait begins.
        store().fileQ().sync([] {});
        EXPECT_TRUE(waitUntil([] { return !store().saveIsOutstanding(); }));
        // The same again after the wait, for work that was still on the file queue when the save
        // stopped counting as outstanding.
        store().fileQ().sync([] {});
    }

    // Changes the first snippet of the signatures group as the user would, and returns its
    // identifier. The library must hold that group with at least one snippet, as the starter
    // library does. The write happens later, through the timed save.
    static QString editFirstSignature(const QString &text)
    {
        QString uid;
        store().exclusive([&] {
            // The change has to lie between the start and the completion of a transaction, within
            // one exclusive block; the note at the end names the edited snippet.
            store().beginSettingsTransaction();
            const auto snippet = store().groupByUUID(kSignaturesUID)->snippets().first();
            snippet->setPlainText(text);
            uid = snippet->UIDString();
            store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, uid}});
        });
        return uid;
    }

    // A single settings file of the peer's library (two groups of two snippets).
    QString peerSingleFile(const QString &name = QStringLiteral("peer.quillspinner")) const
    {
        const QString path = m_elsewhere.filePath(name);
        const qstest::ProcessResult run
            = peer({QStringLiteral("replace"), path, QStringLiteral("2"), QStringLiteral("2")});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return path;
    }

    QString packagePath() const { return m_folder + QStringLiteral("/Settings.quillspinnersettings"); }
    QString singlePath() const { return m_folder + QStringLiteral("/Settings.quillspinner"); }
    // Holds the link to settings kept outside the folder. The tests take its presence as the sign
    // that the location is not the default one.
    QString bookmarkPath() const { return m_folder + QStringLiteral("/Settings Location.quillspinneralias"); }
    // Names, relative to the settings folder, of settings that were renamed out of use. Both files
    // and folders are listed, since a package set aside is a folder.
    QStringList setAside() const
    {
        return QDir(m_folder).entryList({QStringLiteral("*.quillspinnerbackup")}, QDir::AllEntries);
    }

    QString m_folder;
    // Lies outside the settings folder and is deleted with the fixture, so each test starts with
    // an empty one.
    QTemporaryDir m_elsewhere;
    std::shared_ptr<DropboxRecorder> m_dropbox = std::make_shared<DropboxRecorder>();
};

// Each case loads the starter library as a package, converts it to a single file first if the case
// starts from one, and then makes the conversion under test. The checks cover the disk, the new
// manager and the old one.
TEST_F(VLQSSnippetsRelocatorTest, ConversionWritesTheNamedPlaceAndKeepsOrRemovesTheOldSettings)
{
    struct Case
    {
        const char *name;
        bool fromLegacy;
        bool makeLegacy;
        bool keep;
        QString destination; // under the temporary folder; empty: none
        QString written; // relative to the settings folder, or absolute under the temporary folder
        // Of these cases, those with a package outside the settings folder are bookmarked. A
        // single file elsewhere gets no bookmark and still counts as being in the default
        // location.
        bool bookmarked;
    };
    const QString other = m_elsewhere.path();
    // In the fifth case the destination ends in the single-file extension but a package is asked
    // for, so the name on disk becomes Settings.quillspinnersettings; the extension follows the
    // format, not the request.
    const Case cases[] = {
        {"package to single file, no destination", false, true, false, {}, QStringLiteral("Settings.quillspinner"),
            false},
        {"package to single file in a folder, kept", false, true, true, other,
            other + QStringLiteral("/Settings.quillspinner"), false},
        {"package to a named single file", false, true, false, other + QStringLiteral("/Mine.quillspinner"),
            other + QStringLiteral("/Mine.quillspinner"), false},
        {"single file to package, no destination", true, false, false, {},
            QStringLiteral("Settings.quillspinnersettings"), false},
        {"single file to package named as a single file, kept", true, false, true,
            other + QStringLiteral("/Settings.quillspinner"), other + QStringLiteral("/Settings.quillspinnersettings"),
            true},
        {"single file to package in a folder", true, false, false, other,
            other + QStringLiteral("/Settings.quillspinnersettings"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // The common reset does not touch this folder, and a file kept by the previous case would
        // otherwise still be here.
        QDir(other).removeRecursively();
        QDir().mkpath(other);
        ASSERT_TRUE(load().isNull());
        if (c.fromLegacy) {
            // The arguments are: do not keep the old settings, no destination, make a single file.
            // This turns the freshly loaded package into the starting state.
            ASSERT_TRUE(await([](const auto &then) { store().move(false, {}, true, then); }).isNull());
            ASSERT_TRUE(store().settingsAreLegacyFormat());
        }
        // Holding the old manager keeps it alive after the store has replaced it, so it can be
        // asked below whether it still presents the settings.
        const auto old = store().fileMgr();
        const QString oldPath = old->theFileURL().toLocalFile();

        const Error error = await([&](const auto &then) {
            store().move(
                c.keep, c.destination.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.destination), c.makeLegacy, then);
        });
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        // A relative entry is completed with the settings folder, so Settings.quillspinner becomes
        // that name inside it; absolute entries are taken as they are.
        const QString written = QFileInfo(c.written).isAbsolute() ? c.written : m_folder + QLatin1Char('/') + c.written;
        const auto manager = store().fileMgr();
        ASSERT_NE(manager, old);
        // Cleaning both paths removes differences such as the trailing slash a folder's address
        // may carry.
        EXPECT_EQ(QDir::cleanPath(store().settingsPath().toLocalFile()), QDir::cleanPath(written));
        EXPECT_EQ(store().settingsAreLegacyFormat(), c.makeLegacy);
        EXPECT_EQ(store().settingsAreInDefaultLocation(), !c.bookmarked);
        EXPECT_EQ(QFileInfo::exists(bookmarkPath()), c.bookmarked);
        // Presenting must pass from one manager to the other: with both presenting, the old one
        // would still react to the files, and with neither, changes by other processes would go
        // unnoticed.
        EXPECT_TRUE(manager->presentingSettings());
        EXPECT_FALSE(old->presentingSettings());
        EXPECT_EQ(groupsAt(written), kStarterGroups);
        EXPECT_EQ(QFileInfo::exists(oldPath), c.keep);
        // Old settings that were read in full are deleted or kept under their own name. Setting
        // aside is for a package that holds something the new file lacks.
        EXPECT_TRUE(setAside().isEmpty());
    }
}

// Makes the last step of a conversion fail and checks that manager, location and files are those
// from before, with no partial result and no bookmark.
TEST_F(VLQSSnippetsRelocatorTest, FailedConversionLeavesTheOldManagerAndFiles)
{
    struct Case
    {
        const char *name;
        bool fromLegacy;
        bool elsewhere;
    };
    const QString other = m_elsewhere.filePath(QStringLiteral("Settings.quillspinnersettings"));
    const Case cases[] = {
        {"package to single file", false, false},
        {"single file to package", true, false},
        // The bookmark is made before the write: it must not lead the next start to the empty folder.
        {"single file to a package elsewhere", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        QDir(other).removeRecursively();
        ASSERT_TRUE(load().isNull());
        if (c.fromLegacy) {
            ASSERT_TRUE(await([](const auto &then) { store().move(false, {}, true, then); }).isNull());
        }
        const auto old = store().fileMgr();
        const QString oldPath = old->theFileURL().toLocalFile();
        // Taken after any preparing conversion, so it describes the settings the failed move
        // starts from.
        const auto before = contentsOf(m_folder);
        // The target is the place the conversion would write: the single file for the first case,
        // the package in the settings folder for the second, and the outside package for the
        // third.
        const QString target = c.elsewhere ? other : c.fromLegacy ? packagePath() : singlePath();
        // The destination already exists as an empty folder, so a bookmark left behind by the
        // failure would resolve to a place without settings.
        if (c.elsewhere)
            QDir().mkpath(other);

        platform::TestingFileSystem fileSystem;
        // Declared after the file system so that it is destroyed first; the installation ends
        // while the object it points to still exists.
        platform::TestingFileSystem::Installer installer(fileSystem);
        // The new settings are written whole, then renamed into place: that rename fails.
        fileSystem.setRenameError(target, EIO);
        const Error error = await([&](const auto &then) {
            // The format asked for is the opposite of the one the case starts with.
            store().move(false, c.elsewhere ? QUrl::fromLocalFile(target) : QUrl(), !c.fromLegacy, then);
        });
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(store().fileMgr(), old);
        EXPECT_TRUE(old->presentingSettings());
        EXPECT_EQ(QDir::cleanPath(store().settingsPath().toLocalFile()), QDir::cleanPath(oldPath));
        // Holds for a target that is missing and for the folder that was empty from the start.
        EXPECT_TRUE(contentsOf(target).isEmpty());
        // The comparison covers names and bytes, so it also catches temporary files left in the
        // settings folder.
        EXPECT_EQ(contentsOf(m_folder), before);
        EXPECT_FALSE(QFileInfo::exists(bookmarkPath()));
        // The old manager may still be checking what the failed move wrote, through this case's file system.
        resetStore();
    }
}

TEST_F(VLQSSnippetsRelocatorTest, PackageWithUnreadGroupsIsSetAsideNotDeletedWhenConvertedToASingleFile)
{
    // One group's file cannot be read at the load: the package alone still holds it.
    ASSERT_TRUE(load().isNull());
    // A loaded store would answer the next load from memory; it is reset so that the damaged file
    // is really read.
    resetStore();
    // The file name has more after the group's identifier, hence the wildcard. With no match the
    // value is an empty string, which the check below reports before anything is written.
    const QString groupFile
        = QDir(packagePath()).entryList({QStringLiteral("group_") + kSignaturesUID + u'*'}).value(0);
    ASSERT_FALSE(groupFile.isEmpty());
    writeFile(packagePath() + QLatin1Char('/') + groupFile, "garbage");
    // One unreadable group does not fail the whole load: the other groups are loaded and this one
    // is recorded as unreadable.
    ASSERT_TRUE(load().isNull());
    ASSERT_EQ(VLQSSettingsReader::unreadableGroupUIDs(store().settings()), QStringList {kSignaturesUID});

    // The call asks for the old settings not to be kept. Because the single file cannot contain
    // the unread group, the package is renamed and not deleted.
    ASSERT_TRUE(await([](const auto &then) { store().move(false, {}, true, then); }).isNull());
    EXPECT_TRUE(store().settingsAreLegacyFormat());
    EXPECT_FALSE(QFileInfo::exists(packagePath()));
    const QStringList kept = setAside();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith(QStringLiteral("Settings "))) << kept.first().toStdString();
    // The bytes that could not be read are still there unchanged, so the group could be recovered
    // from them.
    EXPECT_EQ(readFile(m_folder + QLatin1Char('/') + kept.first() + QLatin1Char('/') + groupFile), "garbage");

    // The next start takes the single file, never the package set aside.
    resetStore();
    ASSERT_TRUE(load().isNull());
    // The starter library has three groups; the signatures group was not read and so is missing
    // from the single file.
    EXPECT_EQ(names(store().snippetGroups()),
        (QStringList {QStringLiteral("Dates and Times"), QStringLiteral("Typing Helpers")}));
    EXPECT_EQ(setAside(), kept);
}

// Backs up from each kind of store and checks that the result is a package in every case, that an
// independent reader can parse it, and that a backup is not mistaken for a change to be uploaded.
TEST_F(VLQSSnippetsRelocatorTest, BackupIsAPackagePlistlibReadsAndStartsNoUpload)
{
    enum class Store { Package, SingleFile, Mirror };
    for (const Store kind : {Store::Package, Store::SingleFile, Store::Mirror}) {
        SCOPED_TRACE(int(kind));
        startOver();
        ASSERT_TRUE(load().isNull());
        if (kind == Store::SingleFile) {
            ASSERT_TRUE(await([](const auto &then) { store().move(false, {}, true, then); }).isNull());
        }
        if (kind == Store::Mirror) {
            auto mirror = std::make_shared<VLQSSettingsDropboxPackageManager>();
            mirror->setTheFileURL(QUrl::fromLocalFile(packagePath()));
            // The mirror takes over the same package without a move, so the first manager has to
            // stop presenting it by hand.
            store().fileMgr()->stopPresentingSettings();
            store().setFileMgr(mirror);
        }
        // Cleared after the preparation, so that the count at the end belongs to the backup.
        m_dropbox->uploads = 0;
        // The kind's number is part of the name, as in Backup 0 for the package store, so the
        // passes do not write over each other.
        const QString backup = m_elsewhere.filePath(QStringLiteral("Backup %1.quillspinnerbackup").arg(int(kind)));
        const Error error = await([&](const VLQSSnippetsController::Completion &then) {
            // The store reports success with a date and failure with an error through separate
            // callbacks. Both end in the one completion being waited for, success as a null error.
            store().backupToPath(
                backup, [then](const QDateTime &) { then({}); }, then);
        });
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_TRUE(QFileInfo(backup).isDir());
        EXPECT_EQ(groupsAt(backup), kStarterGroups);
        // The script parses each file in the backup; a file that is not a property list raises an
        // exception and makes the run fail. It prints the number of group files, which must be
        // three for the starter library.
        const qstest::ProcessResult parsed
            = qstest::runPython(QStringLiteral("import os, plistlib, sys\n"
                                               "names = os.listdir(sys.argv[1])\n"
                                               "for n in names:\n"
                                               "    plistlib.load(open(os.path.join(sys.argv[1], n), 'rb'))\n"
                                               "print(sum(n.startswith('group_') for n in names))\n"),
                {}, {backup});
        EXPECT_TRUE(parsed.ok()) << parsed.err.toStdString();
        EXPECT_EQ(parsed.out.trimmed(), "3");
        // Delivers calls queued for this thread, so an upload posted but not yet run would still
        // be counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(m_dropbox->uploads.load(), 0);
    }
}

// The sync controller's way with a downloaded package: a restore from it, then a mirror manager over it. The
// restored library's marks are those of the files, so nothing is written or uploaded until the user changes
// something, and then only that part.
TEST_F(VLQSSnippetsRelocatorTest, DownloadRestoredAndInstalledAsTheMirrorUploadsNothingUntilAnEdit)
{
    ASSERT_TRUE(load().isNull());
    const QString mirrorPath = m_elsewhere.filePath(QStringLiteral("Local Dropbox.quillspinnersettings"));
    const qstest::ProcessResult made
        = peer({QStringLiteral("replace"), mirrorPath, QStringLiteral("2"), QStringLiteral("2")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    m_dropbox->uploads = 0;
    // Taken after the load, so later comparisons show saves begun by the restore or by the change
    // of manager.
    const int saves = VLQSSnippetsControllerTesting::saveCount(store());
    // Passing false makes this a restore: the library is replaced while the current manager stays
    // in place until the next step.
    ASSERT_TRUE(loadFrom(mirrorPath, false).isNull());
    EXPECT_EQ(names(store().snippetGroups()), kPeerGroups);
    auto mirror = std::make_shared<VLQSSettingsDropboxPackageManager>();
    // Points the mirror at the downloaded package as its local copy. When it becomes the store's
    // manager, that copy is also what ends up in the settings folder.
    mirror->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(mirrorPath));
    store().replaceFileManager(mirror);
    // Lets the work that the change of manager put on the file queue finish before the counts and
    // files are examined.
    store().fileQ().sync([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(store().fileMgr(), mirror);
    EXPECT_EQ(m_dropbox->uploads.load(), 0);
    EXPECT_FALSE(store().saveIsOutstanding());
    EXPECT_EQ(VLQSSnippetsControllerTesting::saveCount(store()), saves);
    const QStringList installed = QDir(packagePath()).entryList(QDir::Files);
    EXPECT_EQ(installed, QDir(mirrorPath).entryList(QDir::Files));
    // Equal bytes are a stricter test than equal groups: they would also reveal files written anew
    // with the same content but different marks.
    for (const QString &name : installed)
        EXPECT_EQ(readFile(packagePath() + QLatin1Char('/') + name), readFile(mirrorPath + QLatin1Char('/') + name));

    store().exclusive([&] {
        store().beginSettingsTransaction();
        const auto snippet = store().snippetGroups().first()->snippets().first();
        snippet->setPlainText(QStringLiteral("edited after the download"));
        store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
    });
    waitForSave();
    EXPECT_EQ(m_dropbox->uploads.load(), 1);
    // The library has two groups and one was edited, so one group file is expected. The filter
    // leaves out other files in the list, such as an index.
    EXPECT_EQ(m_dropbox->lastAdded.get().filter(QStringLiteral("group_")).size(), 1)
        << m_dropbox->lastAdded.get().join(QLatin1Char(' ')).toStdString();
}

TEST_F(VLQSSnippetsRelocatorTest, RevertToOlderSettingsIsWrittenBackAndReadByAFreshProcess)
{
    ASSERT_TRUE(load().isNull());
    // The older name differs from the current single file's name just by its capital S. The rename
    // moves the helper's file into the settings folder next to the package.
    ASSERT_TRUE(QFile::rename(peerSingleFile(), m_folder + QStringLiteral("/Settings.quillSpinner")));

    const Error error = await([](const auto &then) { store().replaceWithPre323SettingsThen(then); });
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(names(store().snippetGroups()), kPeerGroups);
    // The revert changes the library in memory and arms a save; the fresh process below would
    // still read the starter library if it ran before that save.
    waitForSave();
    EXPECT_EQ(peerGroups(), kPeerGroups);
    // Both files stay.
    EXPECT_TRUE(QFileInfo::exists(m_folder + QStringLiteral("/Settings.quillSpinner")));

    // A damaged older file leaves the library and arms nothing.
    writeFile(m_folder + QStringLiteral("/Settings.quillSpinner"), "damaged");
    // The baseline for showing that the failed revert neither saved nor left a save waiting.
    const int saves = VLQSSnippetsControllerTesting::saveCount(store());
    EXPECT_FALSE(await([](const auto &then) { store().replaceWithPre323SettingsThen(then); }).isNull());
    EXPECT_EQ(names(store().snippetGroups()), kPeerGroups);
    EXPECT_TRUE(store().haveSettingsLoaded());
    store().fileQ().sync([] {});
    EXPECT_FALSE(store().saveIsOutstanding());
    EXPECT_EQ(VLQSSnippetsControllerTesting::saveCount(store()), saves);
}

// The helper does both the backup and the restore here, each step in a new process, so nothing can
// pass from one step to the next except through files.
TEST_F(VLQSSnippetsRelocatorTest, PeerBackupAndRestoreAreReadBackByAFreshProcess)
{
    // The settings folder is empty at this point, so this first read also creates the starter
    // library that is then backed up.
    EXPECT_EQ(peerGroups(), kStarterGroups);
    const QString backup = m_elsewhere.filePath(QStringLiteral("Starter.quillspinnerbackup"));
    const qstest::ProcessResult saved = peer({QStringLiteral("backup"), backup});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_EQ(groupsAt(backup), kStarterGroups);

    const qstest::ProcessResult restored = peer({QStringLiteral("restore"), peerSingleFile()});
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(peerGroups(), kPeerGroups);
    ASSERT_EQ(peer({QStringLiteral("restore"), backup}).exitCode, 0);
    EXPECT_EQ(peerGroups(), kStarterGroups);

    // Failures change nothing.
    const auto before = contentsOf(m_folder);
    // The list is built once, before the first pass, so the helper's good file is written then and
    // damaged inside the loop. The first entry names a file that does not exist, the second the
    // damaged one.
    for (const QString &bad :
        {m_elsewhere.filePath(QStringLiteral("missing.quillspinner")), QString(peerSingleFile())}) {
        writeFile(m_elsewhere.filePath(QStringLiteral("peer.quillspinner")), "damaged");
        const qstest::ProcessResult failed = peer({QStringLiteral("restore"), bad});
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_FALSE(failed.err.isEmpty());
        // Compared with the state after the last good restore, so a failed restore must not even
        // rewrite the same library.
        EXPECT_EQ(contentsOf(m_folder), before);
    }
    // A backup to a place under /proc fails because no folder can be created there.
    const qstest::ProcessResult refused = peer({QStringLiteral("backup"), QStringLiteral("/proc/no/such/place")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(contentsOf(m_folder), before);
}

// A restore that fails must leave the same library in use, with its observers and lookups working,
// and must not lose an edit whose timed save had not yet run.
TEST_F(VLQSSnippetsRelocatorTest, FailedRestoreKeepsTheLibraryLoadedAndAPendingEditIsSaved)
{
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing file" : "damaged file");
        startOver();
        ASSERT_TRUE(load().isNull());
        // Holds the group objects themselves, so the comparisons below show that the same objects
        // are in use and not just equal ones.
        const GroupList before = store().snippetGroups();
        const qsizetype snippets = store().allSnippets().size();
        // Taken from the second group, not the edited one; it is used later to show that the
        // abbreviation lookup was not emptied by the failed restore.
        const QString abbreviation = before.value(1)->snippets().first()->abbreviation();
        // The text ends in 1 for the missing file and 0 for the damaged one, so a text from one
        // pass cannot satisfy the other.
        const QString text = QStringLiteral("edited before a failed restore %1").arg(int(missing));
        editFirstSignature(text);

        const QString source = m_elsewhere.filePath(QStringLiteral("damaged.quillspinner"));
        // Makes sure the source is absent; it is written again just for the damaged case.
        QFile::remove(source);
        if (!missing)
            writeFile(source, "damaged");
        EXPECT_FALSE(loadFrom(source, false).isNull());

        EXPECT_TRUE(store().haveSettingsLoaded());
        EXPECT_EQ(store().snippetGroups(), before);
        store().exclusive([&] {
            // Groups that no longer observed their snippets would miss later edits even though the
            // library looked complete.
            for (const auto &group : before)
                EXPECT_TRUE(group->observingSnippets());
            EXPECT_FALSE(store().snippetsForAbbreviation(abbreviation, true).isEmpty());
        });
        EXPECT_EQ(store().allSnippets().size(), snippets);
        // A load answers at once and replaces nothing.
        EXPECT_TRUE(load().isNull());
        EXPECT_EQ(store().snippetGroups(), before);

        // The edit made before the restore is still waiting to be written; this would time out or
        // the search below would fail if the failure had dropped it.
        waitForSave();
        QString found;
        // Goes through the snippets as the fresh process read them, which proves the edit reached
        // the disk.
        for (const QJsonValue &group : peerLibrary().value(QStringLiteral("groups")).toArray())
            for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray())
                if (snippet.toObject().value(QStringLiteral("plainText")).toString() == text)
                    found = text;
        EXPECT_EQ(found, text);
    }
}

TEST_F(VLQSSnippetsRelocatorTest, NewSettingsThatFailToLoadLeaveManagerBookmarkAndLibraryAsBefore)
{
    const QString bad = m_elsewhere.filePath(QStringLiteral("Bad.quillspinnersettings"));
    QDir().mkpath(bad);
    // The index carries the fixed device's identifier in its name, so the package is recognised as
    // settings and fails on its content instead of being taken for an empty folder.
    writeFile(bad + QStringLiteral("/index_%1_40.xml").arg(kDevice), "not a property list");
    for (const bool bookmarked : {false, true}) {
        SCOPED_TRACE(bookmarked ? "settings kept elsewhere" : "settings in the settings folder");
        startOver();
        if (bookmarked) {
            const QString target = m_elsewhere.filePath(QStringLiteral("Linked.quillspinnersettings"));
            QDir(target).removeRecursively();
            ASSERT_EQ(peer({QStringLiteral("replace"), target, QStringLiteral("2"), QStringLiteral("2")}).exitCode, 0);
            // A separate manager used to write the bookmark file before the store loads; it does
            // not become the store's manager.
            VLQSSettingsPackageManager bookmarking;
            ASSERT_TRUE(bookmarking.makeBookmarkTo(QUrl::fromLocalFile(target)).isNull());
        }
        ASSERT_TRUE(load().isNull());
        const auto manager = store().fileMgr();
        const GroupList groups = store().snippetGroups();
        // The two libraries have different names, so this confirms that the load followed the
        // bookmark when there was one.
        ASSERT_EQ(names(groups), bookmarked ? kPeerGroups : kStarterGroups);
        EXPECT_EQ(store().settingsAreInDefaultLocation(), !bookmarked);
        const auto folderBefore = contentsOf(m_folder);

        // Passing true asks for the file to become the new location, so the failure has a manager
        // and a bookmark to put back as well as the library.
        EXPECT_FALSE(loadFrom(bad, true).isNull());
        EXPECT_EQ(store().fileMgr(), manager);
        EXPECT_EQ(store().snippetGroups(), groups);
        EXPECT_TRUE(store().haveSettingsLoaded());
        // Includes the bookmark's bytes, so a bookmark redirected to the damaged package would be
        // noticed even though the file still exists.
        EXPECT_EQ(contentsOf(m_folder), folderBefore);
        EXPECT_EQ(QFileInfo::exists(bookmarkPath()), bookmarked);
    }

    // Good new settings become the location, and the package they replace goes.
    startOver();
    ASSERT_TRUE(load().isNull());
    const QString linked = m_elsewhere.filePath(QStringLiteral("Good.quillspinnersettings"));
    ASSERT_EQ(peer({QStringLiteral("replace"), linked, QStringLiteral("2"), QStringLiteral("2")}).exitCode, 0);
    ASSERT_TRUE(loadFrom(linked, true).isNull());
    EXPECT_EQ(names(store().snippetGroups()), kPeerGroups);
    EXPECT_FALSE(store().settingsAreInDefaultLocation());
    EXPECT_FALSE(QFileInfo::exists(packagePath()));
    // The fresh process starts from the settings folder and reports the outside package, so the
    // new bookmark is on disk and can be followed.
    EXPECT_EQ(QDir::cleanPath(peerLibrary().value(QStringLiteral("location")).toString()), QDir::cleanPath(linked));
}

TEST_F(VLQSSnippetsRelocatorTest, HardResetSetsThePackageAsideAndARestoreGivesTheLibraryBack)
{
    // Nothing there: nothing to do.
    EXPECT_TRUE(store().hardReset().isNull());
    EXPECT_TRUE(store().settingsAreInDefaultLocation());
    EXPECT_TRUE(store().settingsPath().isEmpty());

    // Two packages with different contents: two groups in the settings folder and one group
    // outside, to tell which of them is loaded and which the reset touches.
    ASSERT_EQ(peer({QStringLiteral("replace"), packagePath(), QStringLiteral("2"), QStringLiteral("2")}).exitCode, 0);
    const QString target = m_elsewhere.filePath(QStringLiteral("Elsewhere.quillspinnersettings"));
    ASSERT_EQ(peer({QStringLiteral("replace"), target, QStringLiteral("1"), QStringLiteral("1")}).exitCode, 0);
    const auto targetBefore = contentsOf(target);
    VLQSSettingsPackageManager bookmarking;
    ASSERT_TRUE(bookmarking.makeBookmarkTo(QUrl::fromLocalFile(target)).isNull());
    ASSERT_TRUE(load().isNull());
    // Both groups of the inner package are present, so with a package in the settings folder the
    // bookmark to the one-group package is not followed.
    ASSERT_EQ(names(store().snippetGroups()), kPeerGroups);
    const auto packageBefore = contentsOf(packagePath());

    ASSERT_TRUE(store().hardReset().isNull());
    // After the reset the store has no manager until the next load chooses one.
    EXPECT_EQ(store().fileMgr(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(packagePath()));
    EXPECT_FALSE(QFileInfo::exists(bookmarkPath()));
    // The reset removes the link but leaves the settings it pointed to as they were.
    EXPECT_EQ(contentsOf(target), targetBefore);
    const QStringList kept = setAside();
    ASSERT_EQ(kept.size(), 1);
    const QString backup = m_folder + QLatin1Char('/') + kept.first();
    // The folder was renamed, so the paths differ and just the contents are compared. Both maps
    // are sorted by path and the names inside the folder are unchanged, so the lists line up.
    EXPECT_EQ(contentsOf(backup).values(), packageBefore.values());

    // The next start begins afresh beside it; a restore from it gives the library back, written to the package.
    resetStore();
    ASSERT_TRUE(load().isNull());
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    ASSERT_TRUE(
        await([&](const auto &then) { store().restoreSettingsFrom(QUrl::fromLocalFile(backup), then); }).isNull());
    EXPECT_EQ(names(store().snippetGroups()), kPeerGroups);
    // The restore replaces the library in memory; the package on disk holds it once this save has
    // been written.
    waitForSave();
    const QJsonObject library = peerLibrary();
    EXPECT_EQ(QDir::cleanPath(library.value(QStringLiteral("location")).toString()), QDir::cleanPath(packagePath()));
    QStringList read;
    for (const QJsonValue &group : library.value(QStringLiteral("groups")).toArray())
        read.append(group.toObject().value(QStringLiteral("name")).toString());
    EXPECT_EQ(read, kPeerGroups);
}

// The bookmark keeps leading to its package after a rename. Once that package has become a backup,
// locating the settings must give an error instead of opening the backup as the live settings.
TEST_F(VLQSSnippetsRelocatorTest, ABookmarkThatFollowedItsPackageIntoABackupIsNotTakenUp)
{
    const QString target = m_elsewhere.filePath(QStringLiteral("Linked.quillspinnersettings"));
    ASSERT_EQ(peer({QStringLiteral("replace"), target, QStringLiteral("1"), QStringLiteral("1")}).exitCode, 0);
    VLQSSettingsPackageManager bookmarking;
    ASSERT_TRUE(bookmarking.makeBookmarkTo(QUrl::fromLocalFile(target)).isNull());
    QUrl renamed;
    // Renames the package next to where it was and returns the new address, whose extension is
    // checked below.
    ASSERT_TRUE(VLQSSettingsFileManager::setAsideSettingsAt(QUrl::fromLocalFile(target), &renamed).isNull());
    EXPECT_TRUE(renamed.toLocalFile().endsWith(QStringLiteral(".quillspinnerbackup")));

    bool notFound = false;
    bool outside = false;
    Error error;
    EXPECT_EQ(VLQSSettingsFileManager::locateSettings(&notFound, &outside, nullptr, &error), nullptr);
    EXPECT_EQ(error.domain(), VLQSSCErrorDomain);
    EXPECT_EQ(error.code(), 10);
}

// Asks for the sizes of the current settings and of an older file whose name differs by one
// capital letter. An answer is expected when both exist and hold something, and none otherwise.
TEST_F(VLQSSnippetsRelocatorTest, OlderExtensionSizes)
{
    ASSERT_TRUE(load().isNull());
    const qint64 packageSize = store().fileMgr()->settingsSize();
    ASSERT_GT(packageSize, 0);
    const QString older = m_folder + QStringLiteral("/Settings.quillSpinner");
    struct Case
    {
        const char *name;
        // No value means the file is absent, while an empty array means it exists with no bytes;
        // both are expected to give no answer.
        std::optional<QByteArray> olderFile;
        bool emptyCurrent;
        bool caseFolding;
        std::optional<QVariantMap> expected;
    };
    // With both present, the older size is 5, the length of the word written to it. The current
    // size is the package's, although it is listed under the single file's name.
    const Case cases[] = {
        {"no older file", std::nullopt, false, false, std::nullopt},
        {"both", QByteArray("older"), false, false,
            QVariantMap {{QStringLiteral("Settings.quillspinner"), packageSize},
                {QStringLiteral("Settings.quillSpinner"), quint64(5)}}},
        {"empty older file", QByteArray(""), false, false, std::nullopt},
        {"empty current settings", QByteArray("older"), true, false, std::nullopt},
        {"the current file seen through a case-folding file system", std::nullopt, false, true, std::nullopt},
    };
    const auto loaded = store().fileMgr();
    // Present in each case and 7 bytes long, so a current size taken from this file instead of the
    // manager would be noticed. It is also what the older name finds when the file system ignores
    // case.
    writeFile(singlePath(), "current");
    // The loaded store's background checks may still be inside a file system call when a case's installer goes:
    // the file system itself outlives them.
    static platform::TestingFileSystem fileSystem;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote, so a case without an older file really has none.
        QFile::remove(older);
        if (c.olderFile)
            writeFile(older, *c.olderFile);
        auto empty = std::make_shared<VLQSSettingsPackageManager>();
        QDir().mkpath(m_elsewhere.filePath(QStringLiteral("Empty.quillspinnersettings")));
        empty->setTheFileURL(QUrl::fromLocalFile(m_elsewhere.filePath(QStringLiteral("Empty.quillspinnersettings"))));
        // The empty manager stands over a folder without files, which gives the case of current
        // settings with no content; the other cases use the loaded one.
        store().setFileMgr(c.emptyCurrent ? empty : loaded);
        platform::TestingFileSystem::Installer installer(fileSystem);
        fileSystem.setCaseFolding(c.caseFolding);
        // Installed just around the call and put back at once. Background work may still log in
        // between, so the later check looks for one message among the lines and not for an exact
        // list.
        const QtMessageHandler previous = qInstallMessageHandler(captureLog);
        const auto info = store().dualFileExtensionSettingsInfo();
        qInstallMessageHandler(previous);
        QStringList log;
        {
            QMutexLocker locker(&g_logMutex);
            // Takes the lines and leaves the list empty in one step under the lock, so a message
            // from one case is not counted in the next.
            log = std::exchange(g_logLines, {});
        }
        EXPECT_EQ(info, c.expected);
        // The message is expected exactly when case is ignored, which separates that case from a
        // plain missing older file although both give no answer.
        EXPECT_EQ(log.contains(QStringLiteral("Accursed iOS Simulator fails to simulate case sensitive file system!")),
            c.caseFolding);
    }
    // The file system is static and outlives the test, so its setting is put back by hand.
    fileSystem.setCaseFolding(false);
    store().setFileMgr(loaded);
}

} // namespace
