// Loading the settings: a first start, a single file converted or read as it is, a refused bookmark, loads in a
// row, a new package's write that waits for another process, and the reload after another device changed files.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/NotificationCenter.h"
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
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace {

using namespace qstest::store_tests;

// Runs the shared store through complete loads, reloads and saves on a real settings folder, then
// compares the library in memory, the files on disk and what was reported to the user. Most tests
// load once to get the starter package, reset the store, change files as another device or a fault
// would, and load or reload again. Python's plistlib and a second program check the files from
// outside this process. The recorders are written on the main queue, so it is drained before their
// lists are read. The store, its recorders and the test hooks are process-wide and are put back
// after each test.
const QString kNewUID = QStringLiteral("EEEEEEEE-0000-0000-0000-00000000000E");

// Everything queued on the main queue so far has run.
void drainMain()
{
    // Shared with the block, so the flag outlives a wait that gives up before the block has run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::DispatchQueue::main().async([done] { *done = true; });
    EXPECT_TRUE(waitUntil([&] { return done->load(); }));
}

struct Outcome
{
    // Raised after the error is stored, so a thread that sees a count above zero can read the
    // error.
    std::atomic<int> calls {0};
    Error error;
};

// Only starts the load and does not wait, so a caller can look at the store halfway through. The
// callback may also run before this returns, as it does for a store that is already loaded.
std::shared_ptr<Outcome> startLoad()
{
    auto outcome = std::make_shared<Outcome>();
    store().loadSettingsThen([outcome](const Error &error) {
        outcome->error = error;
        ++outcome->calls;
    });
    return outcome;
}

class FailureRecorder : public VLQSApplicationServices
{
public:
    // Has no lock, so a test drains the main queue or waits for a report before relying on what it
    // holds.
    QStringList failures; // main queue only

    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        // Reason and title come first so that tests can match them with startsWith and search the
        // rest for a path or file name.
        failures.append(QStringLiteral("%1 | %2 | %3").arg(reason, title, message));
    }
    QStringList overlay; // main queue only
    void showProgressOverlay(const QString &text, double) override { overlay.append(QStringLiteral("show ") + text); }
    void hideProgressOverlay() override { overlay.append(QStringLiteral("hide")); }
};

class DropboxRecorder : public VLQSDropboxController
{
public:
    QStringList calls; // main queue only

    void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &delegate) override
    {
        // The store is cast to the delegate type before comparing, because its address as that
        // base class can differ from its address as the whole object.
        const bool isStore = delegate.lock().get() == static_cast<VLQSDropboxControllerDelegate *>(&store());
        calls.append(isStore ? QStringLiteral("delegate: store") : QStringLiteral("delegate: other"));
    }
    void setNeedsMerge(bool needsMerge) override
    {
        // Written as a number, so the recorded text is "needs merge: 1" or "needs merge: 0".
        calls.append(QStringLiteral("needs merge: %1").arg(int(needsMerge)));
    }
    void downloadSettingsIfNotSuspended() override { calls.append(QStringLiteral("download")); }
};

class VLQSSnippetsLoaderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        VLQSSettingsFileManager::resetContainerURLForTesting();
        m_folder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        // Without these keys no sync method is set and no transfer dates are known; a test that
        // needs them sets its own.
        for (const char *key : {"SyncMethod", "SyncSnippetsViaDropbox", "dropboxLastUploaded", "dropboxLastDownloaded"})
            platform::UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(key));
        VLQSApplicationServices::setShared(m_services);
        VLQSDropboxController::setShared(m_dropbox);
        // Runs after the recorders are installed, so the new store cannot reach the previous ones.
        startOver();
    }
    void TearDown() override
    {
        // Queued main-queue blocks may still use the recorders, so they run before the recorders
        // are taken away.
        drainMain();
        resetStore();
        platform::SecurityScopedAccess::setRefusedForTesting(false);
        VLQSApplicationServices::setShared(nullptr);
        VLQSDropboxController::setShared(nullptr);
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
    }

    // An empty settings folder and a store as a new process finds it.
    void startOver() const
    {
        // Takes away everything a previous case left in the folder, including a package, a single
        // file, a bookmark and copies of damaged files.
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        resetStore();
    }

    static void resetStore() { qstest::resetStore(); }

    static Error load()
    {
        const auto outcome = startLoad();
        EXPECT_TRUE(waitUntil([&] { return outcome->calls.load() > 0; }));
        // Gives a wrong second callback time to arrive before the count is checked.
        drainMain();
        EXPECT_EQ(outcome->calls.load(), 1);
        return outcome->error;
    }

    QString packagePath() const { return m_folder + QStringLiteral("/Settings.quillspinnersettings"); }
    QStringList packageEntries() const
    {
        // A package folder that does not exist gives an empty list, which tests use to show that
        // nothing was written.
        QStringList entries = QDir(packagePath()).entryList(QDir::Files);
        entries.sort();
        return entries;
    }
    QString groupFileOf(const QString &uid) const
    {
        for (const QString &entry : packageEntries()) {
            // The first match in name order is taken. When a group has several files this need not
            // be the newest, so it is meant for packages with one file per group.
            if (entry.startsWith(QStringLiteral("group_") + uid))
                return entry;
        }
        // An empty name means that the group has no file in the package.
        return {};
    }

    // The package a first start wrote, loaded from disk as a later start loads it.
    void loadStarterPackage(const std::function<void()> &beforeSecondLoad = {})
    {
        // The first load creates the package and presents the library it wrote. Only the second
        // load, after the reset, gets its groups and settings from the files.
        ASSERT_TRUE(load().isNull());
        resetStore();
        // Runs when the files exist but no store holds their contents, which is the moment to
        // damage them unnoticed.
        if (beforeSecondLoad)
            beforeSecondLoad();
        ASSERT_TRUE(load().isNull());
    }

    // For tests that reload by hand: the manager's own check, started by the change, must not race them.
    static void stopWatching()
    {
        const auto manager = store().fileMgr();
        // Ends the watching first, so no new check can be queued, and then waits for one that may
        // already be running.
        manager->stopPresentingSettings();
        EXPECT_TRUE(manager->waitUntilIdle(10000));
    }

    // Another device's save of one group: a file with a later number in place of the old one.
    void rewriteGroup(const QString &uid, const std::function<void(QVariantMap &)> &change, const QByteArray &raw = {})
    {
        const QString old = groupFile(uid);
        QVariantMap plist = platform::PropertyList::read(readFile(packagePath() + QLatin1Char('/') + old)).toMap();
        // Without a change function the contents stay the same. When raw bytes are given, they are
        // written instead and the parsed list is not used.
        if (change)
            change(plist);
        // A higher number makes the file the newer one for its group: a file numbered 40 is
        // followed by one numbered 48.
        const qint64 number = VLQSSettingsPackageFormat::transnoFromGroupFileName(old) + 8;
        writeFile(packagePath() + QStringLiteral("/group_%1_%2.xml").arg(uid).arg(number),
            raw.isNull() ? platform::PropertyList::writeXml(plist) : raw);
        // The old file goes only after the new one is written, so the group has a file in the
        // package at each moment.
        ASSERT_TRUE(QFile::remove(packagePath() + QLatin1Char('/') + old));
    }
    QString groupFile(const QString &uid) const { return groupFileOf(uid); }

    // The first signature's text changed, as the editor saves it.
    static void edit(const QString &text)
    {
        // Beginning and completing the transaction stay in one exclusive block, so no other work
        // on the access queue comes between the change and its note.
        store().exclusive([&] {
            store().beginSettingsTransaction();
            store().groupByUUID(kSignaturesUID)->snippets().first()->setPlainText(text);
            store().completeSnippetTransactionSaveWithNote(
                {{kSnipNoteEditedSnippet, store().groupByUUID(kSignaturesUID)->snippets().first()->UIDString()}});
        });
        // The save is armed on the file queue. Waiting for that queue here means that saveNow
        // finds an outstanding save.
        store().fileQ().sync([] {});
    }
    // The outstanding save, written now; its error.
    static Error saveNow()
    {
        // The optional tells "no answer yet" apart from an answer without an error, since a null
        // error is the good result.
        platform::LockedValue<std::optional<Error>> saved;
        store().saveNowIfTimedSaveOutstandingThen([&](const Error &error) { saved.set(error); });
        EXPECT_TRUE(waitUntil([&] { return saved.get().has_value(); }));
        return saved.get().value_or(Error());
    }

    struct Reload
    {
        Error error;
        int calls = 0;
        // Counts the notifications that make the screens show snippets again; those that only
        // report a changed sort order are left out.
        int snippetNotes = 0;
    };
    // Reads the package and reloads from it, as the reload check does.
    Reload reload(const std::function<void()> &beforeReload = {})
    {
        // Stays empty unless the read answers before readDataThen returns, in which case the
        // helper reports a failure and does not reload.
        std::optional<QVariantMap> wrappers;
        QDateTime date;
        store().fileMgr()->readDataThen([&](const auto &read, const QDateTime &modified, const Error &error) {
            EXPECT_TRUE(error.isNull()) << error.description().toStdString();
            wrappers = read;
            date = modified;
        });
        Reload result;
        if (!wrappers) {
            ADD_FAILURE() << "no read";
            return result;
        }
        // Notifications from the earlier load are delivered before the observer is added, so they
        // are not counted as the reload's.
        drainMain();
        auto &center = platform::NotificationCenter::defaultCenter();
        const auto token = center.addObserver(VLQSSnippetsUpdatedNotification, [&](const platform::Notification &note) {
            if (!note.userInfo.contains(kSnipNoteSortChanged))
                ++result.snippetNotes;
        });
        // Runs between reading and reloading, so a fault set up here hits the reload and not the
        // read.
        if (beforeReload)
            beforeReload();
        store().partialLoadFromWrappers(*wrappers, date, [&](const Error &error) {
            result.error = error;
            ++result.calls;
        });
        drainMain();
        // The observer refers to a local result, so it must be gone before this function returns.
        center.removeObserver(token);
        return result;
    }

    QString m_folder;
    std::shared_ptr<FailureRecorder> m_services = std::make_shared<FailureRecorder>();
    std::shared_ptr<DropboxRecorder> m_dropbox = std::make_shared<DropboxRecorder>();
};

TEST_F(VLQSSnippetsLoaderTest, DefaultsFileIsASettingsFileForPlistlibAndOurReader)
{
    // The starter library is compiled into the program as a resource, so this test needs no
    // settings folder.
    QFile resource(QStringLiteral(":/defaults/Default.quillspinner"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();

    // Parsed by plistlib first, so the expected numbers do not come from the reader under test.
    const QJsonObject parsed = qstest::parsedByPlistlib({{QStringLiteral("Default"), bytes}});
    const QJsonObject root = parsed.value(QStringLiteral("Default")).toObject();
    EXPECT_EQ(root.value(QStringLiteral("groupsQS2")).toArray().size(), 3);
    EXPECT_TRUE(root.contains(QStringLiteral("Snippets Imported")));

    // Read as a settings file of its own (not as the defaults), every listed snippet is found.
    std::optional<GroupList> groups;
    Error error;
    // A single settings file is handed to the reader as a map with one entry under this name, in
    // the same form as a package's many files.
    VLQSSettingsReader().processFileWrappers(
        {{kVLQSV4BlobName, bytes}}, [&](const auto &g, const auto &, const auto &, const Error &e) {
            groups = g;
            error = e;
        });
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_TRUE(groups);
    EXPECT_EQ(names(*groups), kStarterGroups);
    qsizetype snippets = 0;
    for (const auto &group : *groups) {
        EXPECT_FALSE(group->snippets().isEmpty()) << group->name().toStdString();
        snippets += group->snippets().size();
    }
    // The snippets found through the groups add up to the length of the file's flat list, so none
    // is lost on the way.
    EXPECT_EQ(snippets, root.value(QStringLiteral("snippetsQS2")).toArray().size());
}

TEST_F(VLQSSnippetsLoaderTest, FirstStartWritesAndPresentsTheStarterLibrary)
{
    const Error error = load();
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    VLQSSnippetsController &s = store();
    EXPECT_TRUE(s.haveSettingsLoaded());
    EXPECT_FALSE(s.readingSettings());
    // True only because there was nothing to read. The same contents read from a user's own file
    // do not count as defaults.
    EXPECT_TRUE(s.isDefaultSettings());
    EXPECT_EQ(names(s.snippetGroups()), kStarterGroups);
    // A first start creates a package and not a single file.
    ASSERT_TRUE(std::dynamic_pointer_cast<VLQSSettingsPackageManager>(s.fileMgr()));
    EXPECT_TRUE(s.fileMgr()->presentingSettings());
    EXPECT_TRUE(s.lastTransactionTime().isValid());

    // The package is whole for another program: an index and one file per group.
    QVariantMap files;
    // Goes through the directory, so an unexpected file in the package would also be handed to the
    // parser.
    for (const QString &entry : packageEntries())
        files.insert(entry, readFile(packagePath() + QLatin1Char('/') + entry));
    const QJsonObject parsed = qstest::parsedByPlistlib(files);
    QStringList groupNames;
    int indexes = 0;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        if (it.key().startsWith(QStringLiteral("group_")))
            groupNames.append(it.value().toObject().value(QStringLiteral("name")).toString());
        // The comparison adds 1 or 0, so this counts the index files.
        indexes += it.key().startsWith(QStringLiteral("index_"));
    }
    // The files come in the order of their UIDs, not of the library. Sorting works because the
    // expected names are alphabetical as well as in library order.
    groupNames.sort();
    EXPECT_EQ(groupNames, kStarterGroups);
    EXPECT_EQ(indexes, 1);
}

TEST_F(VLQSSnippetsLoaderTest, SecondLoadWhileReadingIsRefusedAndALoadedStoreAnswersAtOnce)
{
    std::shared_ptr<Outcome> first;
    std::shared_ptr<Outcome> second;
    std::atomic<int> ended {0};
    // Nothing waits for a load that does not run.
    EXPECT_FALSE(store().whenSettingsLoadEnds([&] { ++ended; }));
    // On the access queue, as the shell loads: the installing barrier waits behind this block.
    store().exclusive([&] {
        first = startLoad();
        EXPECT_TRUE(store().whenSettingsLoadEnds([&] { ++ended; }));
        second = startLoad();
        // The load cannot finish while this block holds the access queue, which keeps it running
        // for as long as the second call needs.
        EXPECT_EQ(first->calls.load(), 0);
    });
    // The refusal was delivered without waiting for the first load, with its own error.
    EXPECT_EQ(second->calls.load(), 1);
    EXPECT_EQ(second->error.domain(), VLQSSCErrorDomain);
    EXPECT_EQ(second->error.code(), 12);
    ASSERT_TRUE(waitUntil([&] { return first->calls.load() > 0; }));
    EXPECT_TRUE(first->error.isNull());
    // The refused load ended nothing; the running one's end was told once.
    EXPECT_EQ(ended.load(), 1);

    const auto third = startLoad();
    // No wait is needed: a loaded store calls back before startLoad returns.
    EXPECT_EQ(third->calls.load(), 1);
    EXPECT_TRUE(third->error.isNull());
    drainMain();
    // The refused and the repeated load must not make the first callback run again.
    EXPECT_EQ(first->calls.load(), 1);
}

TEST_F(VLQSSnippetsLoaderTest, FailedLoadLeavesTheStoreUnloadedAndTheNextLoadTriesAgain)
{
    // The package holds nothing but this index. With no group files there is nothing to rebuild a
    // list from, so the damage fails the load.
    QDir().mkpath(packagePath());
    const QString index = packagePath() + QStringLiteral("/index_%1_40.xml").arg(kDevice);
    writeFile(index, "not a property list");

    const Error error = load();
    EXPECT_EQ(error.domain(), VLQSSCErrorDomain);
    EXPECT_EQ(error.code(), 12);
    VLQSSnippetsController &s = store();
    EXPECT_FALSE(s.haveSettingsLoaded());
    EXPECT_FALSE(s.readingSettings());
    EXPECT_EQ(s.loadError().code(), 12);
    // Kept to show below that the second try uses the same manager and does not search for the
    // file again.
    const auto manager = s.fileMgr();

    // Written under the same name, so only the contents differ between the failing and the working
    // load. An empty group list is a valid library.
    writeFile(index, platform::PropertyList::writeXml(QVariantMap {{kVLQSGroupsKey, QVariantList()}}));
    EXPECT_TRUE(load().isNull());
    EXPECT_TRUE(s.haveSettingsLoaded());
    EXPECT_TRUE(s.loadError().isNull());
    EXPECT_EQ(s.fileMgr(), manager);
    // The index counts as saved up to the number in its file name, which is 40 here.
    EXPECT_EQ(s.indexCleanFrom(), 40);
}

TEST_F(VLQSSnippetsLoaderTest, SingleFileIsConvertedUnlessSyncedWholeThroughDropbox)
{
    struct Case
    {
        const char *name;
        const char *syncMethod;
        bool converted;
        QStringList dropboxCalls;
    };
    // Conversion changes what other devices see, so a file synced as a whole must stay one. Only
    // that case starts the Dropbox controller, sets its delegate and asks for a merge and a
    // download.
    const Case cases[] = {
        {"not synced: converted", "none", true, {}},
        {"legacy sync: read as it is", "legacy", false,
            {QStringLiteral("delegate: store"), QStringLiteral("needs merge: 1"), QStringLiteral("download")}},
    };
    QFile resource(QStringLiteral(":/defaults/Default.quillspinner"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray single = resource.readAll();
    const QString singlePath = m_folder + QStringLiteral("/Settings.quillspinner");
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startOver();
        m_dropbox->calls.clear();
        writeFile(singlePath, single);
        platform::UserDefaults::standardUserDefaults().setObject(
            QString::fromLatin1(testCase.syncMethod), QStringLiteral("SyncMethod"));

        const Error error = load();
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        VLQSSnippetsController &s = store();
        EXPECT_EQ(names(s.snippetGroups()), kStarterGroups);
        // The bytes equal the starter library, but they came from the user's folder, so the
        // library is not marked as default.
        EXPECT_FALSE(s.isDefaultSettings());
        EXPECT_EQ(s.fileMgr()->legacy(), !testCase.converted);
        EXPECT_TRUE(s.fileMgr()->presentingSettings());
        // Converting reads the single file and leaves it as it was.
        EXPECT_EQ(readFile(singlePath), single);
        QStringList groupFiles = packageEntries().filter(QStringLiteral("group_"));
        // One file for each of the three starter groups after a conversion, and no package files
        // when the single file is used directly.
        EXPECT_EQ(groupFiles.size(), testCase.converted ? 3 : 0);
        EXPECT_EQ(m_dropbox->calls, testCase.dropboxCalls);
        // The controller is created only when it is needed, so without syncing the pointer stays
        // null.
        EXPECT_EQ(s.dropboxController() != nullptr, !testCase.dropboxCalls.isEmpty());
    }
}

TEST_F(VLQSSnippetsLoaderTest, AReadOnlySingleFileInAReadOnlyFolderIsReadNotReplaced)
{
    QFile resource(QStringLiteral(":/defaults/Default.quillspinner"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray single = resource.readAll();
    const QString singlePath = m_folder + QStringLiteral("/Settings.quillspinner");
    writeFile(singlePath, single);
    drainMain();
    // Leaves only the reports of the load below in the list.
    m_services->failures.clear();
    // Outlives the store's background checks, as in the package's case.
    static platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    // Only the folder is marked; a single file is replaced or set aside through its folder, so
    // this blocks both.
    fileSystem.setWritable(m_folder, false);
    // Declared after the installer and so destroyed before it: the folder becomes writable while
    // the testing file system is still installed.
    const auto writableAgain = qScopeGuard([&] { fileSystem.setWritable(m_folder, true); });

    const Error error = load();
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    // Being unable to write must not be taken for having no settings, which would present the
    // starter library instead.
    EXPECT_FALSE(store().isDefaultSettings());
    drainMain();
    ASSERT_FALSE(m_services->failures.isEmpty());
    EXPECT_TRUE(
        m_services->failures.first().startsWith(QStringLiteral("settings_read_only | Settings Are Read-Only | ")))
        << m_services->failures.first().toStdString();
    EXPECT_EQ(readFile(singlePath), single);
    // Nothing set aside or converted (the read's lock file aside).
    EXPECT_EQ(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("Settings.quillspinner")});
    // The store is dropped while the testing file system is still in place, before the guards
    // leave their scope.
    resetStore();
}

TEST_F(VLQSSnippetsLoaderTest, RefusedBookmarkIsForgottenAndTheSearchRunsAgain)
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("Moved.quillspinnersettings"));
    QDir().mkpath(target);
    // A separate manager writes the bookmark, so the store under test meets it only as a file on
    // disk.
    VLQSSettingsPackageManager bookmarking;
    ASSERT_TRUE(bookmarking.makeBookmarkTo(QUrl::fromLocalFile(target)).isNull());
    const QString bookmark = m_folder + QStringLiteral("/Settings Location.quillspinneralias");
    ASSERT_TRUE(QFileInfo::exists(bookmark));
    // The bookmark still leads to an existing folder; only the access to it is denied.
    platform::SecurityScopedAccess::setRefusedForTesting(true);

    const Error error = load();
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    // If the bookmark stayed, the next start would run into the same refusal.
    EXPECT_FALSE(QFileInfo::exists(bookmark));
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    // The new search ends at the default place inside the settings folder, where the starter
    // library is written.
    EXPECT_EQ(QDir::cleanPath(store().fileMgr()->theFileURL().toLocalFile()), QDir::cleanPath(packagePath()));
    ASSERT_TRUE(waitUntil([&] { return !m_services->failures.isEmpty(); }));
    EXPECT_EQ(m_services->failures.size(), 1);
    EXPECT_TRUE(m_services->failures.first().startsWith(QStringLiteral("Secure Scope Fail | Access Denied | ")))
        << m_services->failures.first().toStdString();
}

TEST_F(VLQSSnippetsLoaderTest, ParkedNewPackageWriteCompletesTheLoadOnceWhenItReports)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a save" : "replayed");
        startOver();
        VLQSSnippetsController &s = store();
        std::shared_ptr<Outcome> outcome;
        std::shared_ptr<VLQSSettingsFileManager> manager;
        // Another process holds the package by the time the new package is written.
        s.exclusive([&] {
            // The block keeps the access queue, so the manager can be marked as giving way before
            // the new package is written.
            outcome = startLoad();
            manager = s.fileMgr();
            manager->setRelinquished(true);
        });
        s.waitForQueuedWork();
        drainMain();
        // The library is already usable in memory, but the load has not reported, because its
        // package is not on disk yet.
        EXPECT_EQ(outcome->calls.load(), 0);
        EXPECT_TRUE(s.haveSettingsLoaded());
        EXPECT_TRUE(packageEntries().isEmpty());

        if (!replaced) {
            manager->setRelinquished(false);
            // Letting go does not run the parked write by itself here; the deferred tasks have to
            // be started.
            manager->performDeferredTasks();
            ASSERT_TRUE(waitUntil([&] { return outcome->calls.load() > 0; }));
            EXPECT_TRUE(outcome->error.isNull()) << outcome->error.description().toStdString();
            EXPECT_EQ(packageEntries().filter(QStringLiteral("group_")).size(), 3);
            EXPECT_TRUE(s.lastTransactionTime().isValid());
        } else {
            // Taken before the write is replaced, so that the save caused by the replacement can
            // be seen as an increase.
            const int saves = VLQSSnippetsControllerTesting::saveCount(s);
            // A save's write takes the parked write's place; it may hold only the changed parts.
            manager->writeData({}, QVariantMap(), nullptr, nullptr);
            ASSERT_TRUE(waitUntil([&] { return outcome->calls.load() > 0; }));
            EXPECT_TRUE(outcome->error.isNull()) << outcome->error.description().toStdString();
            s.exclusive([&] {
                // Zero means that no saved version is known. Index, statistics and each group must
                // therefore be written in full.
                EXPECT_EQ(s.indexCleanFrom(), 0);
                EXPECT_EQ(s.statisticsClean(), 0);
                for (const auto &group : s.snippetGroups())
                    EXPECT_EQ(group->cleanFromTrans(), 0) << group->name().toStdString();
            });
            // Every part goes into the next save.
            EXPECT_TRUE(waitUntil([&] { return VLQSSnippetsControllerTesting::saveCount(s) > saves; }));
            // The other process lets go: whatever write waits runs, so no save is left waiting on it.
            s.fileQ().sync([] {});
            manager->setRelinquished(false);
            manager->performDeferredTasks();
        }
        EXPECT_TRUE(manager->presentingSettings());
        drainMain();
        // Exactly one answer on both ways, although the replaced write and the later save each had
        // a chance to report.
        EXPECT_EQ(outcome->calls.load(), 1);
    }
}

TEST_F(VLQSSnippetsLoaderTest, ReloadReplacesOnlyTheGroupsWhoseFilesChanged)
{
    struct Case
    {
        const char *name;
        // Changes the package; gets the starter groups' UIDs in order.
        std::function<void(VLQSSnippetsLoaderTest &, const QStringList &)> change;
        // Positions in the library whose group object must be a new one; at the other positions
        // the very same object must remain.
        QList<int> replaced;
        int snippetNotes;
        // Zero means no error.
        qint64 errorCode;
        bool throwing = false;
    };
    // Changes the first snippet of a group's file and leaves the rest of the list alone, so the
    // new text marks a group that was really read again.
    const auto retext = [](VLQSSnippetsLoaderTest &test, const QString &uid) {
        test.rewriteGroup(uid, [](QVariantMap &plist) {
            QVariantList snippets = plist.value(QStringLiteral("snippetPlists")).toList();
            QVariantMap first = snippets.value(0).toMap();
            first.insert(QStringLiteral("plainText"), QStringLiteral("edited elsewhere"));
            snippets[0] = first;
            plist.insert(QStringLiteral("snippetPlists"), snippets);
        });
    };
    // An unreadable file, or one whose contents belong to a different group than its name says,
    // must not replace a good group in memory, and neither one fails the reload. In the last case
    // the group is already replaced when the error comes, so the notification is still sent.
    const Case cases[] = {
        {"one group rewritten", [&](auto &test, const auto &uids) { retext(test, uids[1]); }, {1}, 1, 0},
        {"nothing changed", [](auto &, const auto &) {}, {}, 0, 0},
        {"newer file unreadable", [](auto &test, const auto &uids) { test.rewriteGroup(uids[1], {}, "garbage"); }, {},
            0, 0},
        {"newer file holds another group, another group rewritten",
            [&](auto &test, const auto &uids) {
                const QByteArray other = readFile(test.packagePath() + QLatin1Char('/') + test.groupFile(uids[1]));
                test.rewriteGroup(uids[0], {}, other);
                retext(test, uids[2]);
            },
            {2}, 1, 0},
        {"reload throws", [&](auto &test, const auto &uids) { retext(test, uids[1]); }, {1}, 1, 5, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startOver();
        loadStarterPackage();
        // The store's own check would reload the changed files first, and the reload by hand would
        // find nothing new.
        stopWatching();
        VLQSSnippetsController &s = store();
        const GroupList before = s.snippetGroups();
        QStringList uids;
        // The marks are copied as numbers before the change, to be compared with those of the
        // groups after the reload.
        QList<qint64> marks;
        for (const auto &group : before) {
            uids.append(group->UIDString());
            marks.append(group->cleanFromTrans());
        }
        testCase.change(*this, uids);

        // The hook makes the device identifier throw only after the files are read, so the
        // exception comes up inside the reload.
        const Reload result = reload([&] {
            if (testCase.throwing)
                VLQSStatsController::setDeviceIdentifierSourceForTesting(
                    []() -> QString { throw std::runtime_error("no device"); });
        });
        // Put back before the checks and the next case, which both need a device identifier that
        // works.
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.error.code(), testCase.errorCode) << result.error.description().toStdString();
        EXPECT_EQ(result.snippetNotes, testCase.snippetNotes);
        EXPECT_FALSE(s.readingSettings());
        // The lock must be given back after an exception too, or each later transaction would wait
        // for it.
        EXPECT_FALSE(s.settingsAreLocked());
        const GroupList after = s.snippetGroups();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(after[i]->UIDString(), uids[i]);
            if (testCase.replaced.contains(i)) {
                // Compares the shared pointers and not the contents: a reload must create a new
                // object only for a changed group.
                EXPECT_NE(after[i], before[i]);
                const auto snippets = after[i]->snippets();
                EXPECT_TRUE(std::any_of(snippets.begin(), snippets.end(),
                    [](const auto &snippet) { return snippet->plainText() == QStringLiteral("edited elsewhere"); }));
                // The rewritten file carries a number eight higher, so the new group's mark must
                // have moved on.
                EXPECT_GT(after[i]->cleanFromTrans(), marks[i]);
            } else {
                EXPECT_EQ(after[i], before[i]);
                EXPECT_EQ(after[i]->cleanFromTrans(), marks[i]);
            }
        }
    }
}

TEST_F(VLQSSnippetsLoaderTest, GroupsWhoseFilesCannotBeUsedStayListedThroughAReload)
{
    for (const bool newerIndex : {false, true}) {
        SCOPED_TRACE(newerIndex ? "newer index" : "the store's own settings");
        startOver();
        // This group stands in the middle of the starter library, which lets the test check its
        // position further down.
        const QString unreadable = kSignaturesUID;
        // One group's file cannot be read at the load.
        loadStarterPackage([&] { writeFile(packagePath() + QLatin1Char('/') + groupFileOf(unreadable), "garbage"); });
        stopWatching();
        VLQSSnippetsController &s = store();
        // The load goes through in spite of the bad file and keeps the group's UID in the
        // settings.
        ASSERT_EQ(VLQSSettingsReader::unreadableGroupUIDs(s.settings()), QStringList {unreadable});

        // Another device adds a group whose file cannot be read either.
        writeFile(packagePath() + QStringLiteral("/group_%1_%2.xml").arg(kNewUID).arg(qint64(1) << 40), "garbage");
        if (newerIndex) {
            // Renaming gives the same index a higher number, so the reload takes its list from the
            // file and not from the settings in memory.
            const QString index = packageEntries().filter(QStringLiteral("index_")).value(0);
            const qint64 number = VLQSSettingsPackageFormat::transnoFromIndexFileName(index);
            ASSERT_TRUE(QFile::rename(packagePath() + QLatin1Char('/') + index,
                packagePath() + QStringLiteral("/index_%1_%2.xml").arg(kDevice).arg(number + 8)));
        }

        const Reload result = reload();
        EXPECT_TRUE(result.error.isNull()) << result.error.description().toStdString();
        QStringList kept = VLQSSettingsReader::unreadableGroupUIDs(s.settings());
        kept.sort();
        // Both lists are sorted, because only the set of kept UIDs matters here and not where the
        // new one was added.
        QStringList expected {unreadable, kNewUID};
        expected.sort();
        EXPECT_EQ(kept, expected);
        // Only groups that could be read become objects: two of the starter groups, without the
        // damaged and the new one.
        EXPECT_EQ(s.snippetGroups().size(), 2);
        // In its place, under its name.
        const QVariantMap listing = s.settings().value(kVLQSGroupsKey).toList().value(1).toMap();
        // The name cannot come from the unreadable file, so it has to be carried over from the
        // listing that was known before.
        EXPECT_EQ(listing.value(QStringLiteral("uuidString")).toString(), unreadable);
        EXPECT_EQ(listing.value(QStringLiteral("name")).toString(), QStringLiteral("Signatures"));

        // The next save's index still lists them, so their files are kept.
        QVariantMap blobs;
        // Builds the parts of a save without writing them. The settings are locked around it, and
        // unlocking with "nothing changed" keeps this from looking like an edit.
        s.exclusive([&] {
            s.lockSettings();
            blobs = s.dataBlobsForSettings(nullptr, nullptr);
            s.unlockSettingsNotifying(kSettingsChangeNothing);
        });
        QStringList listed;
        for (const QVariant &entry : platform::PropertyList::read(blobs.value(kVLQSIndexName).toByteArray())
                                         .toMap()
                                         .value(kVLQSGroupsKey)
                                         .toList())
            listed.append(entry.toMap().value(QStringLiteral("uuidString")).toString());
        // A save that left these out would make their files look unused, and a group that is only
        // unreadable here would be lost for other devices.
        EXPECT_TRUE(listed.contains(unreadable));
        EXPECT_TRUE(listed.contains(kNewUID));
    }
}

TEST_F(VLQSSnippetsLoaderTest, SyncMethodQueries)
{
    struct Case
    {
        QVariant syncMethod;
        QVariant viaDropbox;
        bool legacy;
        bool dropbox;
        QString remotePath;
    };
    const QString remote = QStringLiteral("/Sync/Settings.quillspinnersettings");
    // The older yes-or-no setting counts only while no method is named: with "none" and true,
    // syncing is off. Only "Dropbox" gives a remote path, and each name besides "Dropbox" and
    // "legacy" means no Dropbox at all.
    const Case cases[] = {
        {{}, {}, false, false, {}},
        {{}, true, true, true, {}},
        {QStringLiteral("none"), true, false, false, {}},
        {QStringLiteral("Dropbox"), {}, false, true, remote},
        {QStringLiteral("legacy"), {}, true, true, {}},
        {QStringLiteral("iCloud"), {}, false, false, {}},
    };
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(remote, QStringLiteral("DropboxRemotePath"));
    for (const Case &testCase : cases) {
        SCOPED_TRACE(
            testCase.syncMethod.toString().toStdString() + " / " + testCase.viaDropbox.toString().toStdString());
        defaults.setObject(testCase.syncMethod, QStringLiteral("SyncMethod"));
        defaults.setObject(testCase.viaDropbox, QStringLiteral("SyncSnippetsViaDropbox"));
        EXPECT_EQ(VLQSSyncMethod::isLegacyDropboxSync(), testCase.legacy);
        // Starts with a value that must disappear, so a query that does not touch the path is
        // noticed.
        QString path = QStringLiteral("stale");
        EXPECT_EQ(VLQSSyncMethod::isDropboxSync(&path), testCase.dropbox);
        EXPECT_EQ(path, testCase.remotePath);
        // The path is optional for the caller, and the answer must be the same without it.
        EXPECT_EQ(VLQSSyncMethod::isDropboxSync(nullptr), testCase.dropbox);
    }
    // SetUp does not clear this key, so the test removes it itself.
    defaults.removeObjectForKey(QStringLiteral("DropboxRemotePath"));
}

} // namespace

namespace {

TEST_F(VLQSSnippetsLoaderTest, AnEditIsSavedAndAnotherProcessReadsItBack)
{
    ASSERT_TRUE(load().isNull());
    // As the snippet editor does: one snippet's text, in a transaction that arms the timed save.
    QString edited;
    store().exclusive([&] {
        store().beginSettingsTransaction();
        const auto snippet = store().groupByUUID(kSignaturesUID)->snippets().first();
        // The line break has to survive the way through XML and back unchanged.
        snippet->setPlainText(QStringLiteral("Best wishes,\nthe edited signature"));
        edited = snippet->UIDString();
        store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, edited}});
    });
    // Listed while the save is still waiting, so these are the names from before the edit.
    const QStringList beforeAll = packageEntries();
    // The transaction arms the save on the file queue; it writes two seconds later.
    store().fileQ().sync([] {});
    // Checked before waiting for the save to end, since the wait below would also pass if none had
    // been armed.
    ASSERT_TRUE(store().saveIsOutstanding());
    ASSERT_TRUE(waitUntil([] { return !store().saveIsOutstanding(); }));
    // An outstanding save is over once its write starts or ends on the queues, so both are run out
    // before the folder is listed.
    store().fileQ().sync([] {});
    store().waitForQueuedWork();
    // Of the group files, only the edited group's was rewritten. (The starter library's settings hold no group list
    // until the next load, so this save writes the index too.)
    const auto groupFiles = [](const QStringList &names) {
        QStringList groups = names.filter(QRegularExpression(QStringLiteral("^group_")));
        groups.sort();
        return groups;
    };
    const QStringList before = groupFiles(beforeAll);
    const QStringList after = groupFiles(packageEntries());
    QStringList added, removed;
    for (const QString &name : after)
        if (!before.contains(name))
            added.append(name);
    for (const QString &name : before)
        if (!after.contains(name))
            removed.append(name);
    // A changed group gets a new file name with a new number. One edit therefore shows as one
    // added and one removed name for the same UID.
    ASSERT_EQ(added.size(), 1) << added.join(u' ').toStdString();
    EXPECT_TRUE(added.first().startsWith(QStringLiteral("group_") + kSignaturesUID));
    ASSERT_EQ(removed.size(), 1) << removed.join(u' ').toStdString();
    EXPECT_TRUE(removed.first().startsWith(QStringLiteral("group_") + kSignaturesUID));

    // Another process loads the library as the application does and finds the edit.
    const qstest::ProcessResult peer = qstest::runProgram(
        qstest::programPath(QStringLiteral("settings_peer")), {QStringLiteral("read"), QStringLiteral("--json")});
    ASSERT_EQ(peer.exitCode, 0) << peer.err.toStdString();
    const QJsonObject library = QJsonDocument::fromJson(peer.out).object();
    // The other process finds the package by its own search, which shows that both agree on the
    // location.
    EXPECT_EQ(library.value(QStringLiteral("location")).toString(), packagePath());
    // Stays empty if the edited snippet is not in the output, so the comparison below fails in
    // that case too.
    QString found;
    for (const QJsonValue &group : library.value(QStringLiteral("groups")).toArray())
        for (const QJsonValue &snippet : group.toObject().value(QStringLiteral("snippets")).toArray())
            if (snippet.toObject().value(QStringLiteral("uuidString")).toString() == edited)
                found = snippet.toObject().value(QStringLiteral("plainText")).toString();
    EXPECT_EQ(found, QStringLiteral("Best wishes,\nthe edited signature"));

    // plistlib reads every file of the package.
    const qstest::ProcessResult parsed
        = qstest::runPython(QStringLiteral("import os, plistlib, sys\n"
                                           "for n in os.listdir(sys.argv[1]):\n"
                                           "    plistlib.load(open(os.path.join(sys.argv[1], n), 'rb'))\n"
                                           "print('ok')\n"),
            {}, {packagePath()});
    // The script stops with an error at the first file it cannot parse.
    EXPECT_TRUE(parsed.ok()) << parsed.err.toStdString();
}

TEST_F(VLQSSnippetsLoaderTest, AnotherProcessesChangeOfOneGroupIsReloaded)
{
    // Another device's library, then this process loads and presents it.
    const auto peer = [&](const QStringList &args) {
        // The other program writes under a device identifier of its own, so its files do not pass
        // for this process's.
        const qstest::ProcessResult run = qstest::runProgram(qstest::programPath(QStringLiteral("settings_peer")),
            QStringList {QStringLiteral("--device"), QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")} + args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    };
    peer({QStringLiteral("write-loop"), packagePath(), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")});
    ASSERT_TRUE(load().isNull());
    const GroupList before = store().snippetGroups();
    ASSERT_EQ(before.size(), 3);
    // From here on, changes in the package are noticed without a reload being asked for.
    store().beginMonitoringSettingsFile();

    // Its next version changes group 2 and the index, in a later second than the first.
    int snippetNotes = 0; // main queue only
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto token
        = center.addObserver(VLQSSnippetsUpdatedNotification, [&](const platform::Notification &) { ++snippetNotes; });
    // File times may be compared in whole seconds, so the second version must not fall into the
    // same one as the first.
    QThread::msleep(1100);
    peer({QStringLiteral("write-loop"), packagePath(), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")});
    const auto firstText = [](int group) {
        // Read through the store, because the reload can replace the groups while this is polled.
        return store().read([&] { return store().snippetGroups().at(group)->snippets().first()->plainText(); });
    };
    EXPECT_TRUE(waitUntil([&] { return firstText(2) == QStringLiteral("version 2"); }))
        << firstText(2).value_or(QString()).toStdString();
    drainMain();
    const GroupList after = store().snippetGroups();
    ASSERT_EQ(after.size(), 3);
    // Only the third group's file is new, so the other two objects must be the same as before the
    // reload.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(store().valueForSetting(QStringLiteral("PeerVersion")).toLongLong(), 2);
    // Shown and hidden exactly once, so the user sees one update and the overlay does not stay.
    EXPECT_EQ(m_services->overlay, (QStringList {QStringLiteral("show Updating Sync"), QStringLiteral("hide")}));
    EXPECT_TRUE(m_services->failures.isEmpty()) << m_services->failures.join(u',').toStdString();
    // The group and the index changed together and must reach the screens as one notification.
    EXPECT_EQ(snippetNotes, 1);

    // The same files written again with nothing new in them: no reload reaches the screens.
    snippetNotes = 0;
    // Started by hand, because without a change on disk no check would come up to be tested.
    store().fileMgr()->queueCheck(QStringLiteral("checkAndReload"));
    store().fileMgr()->waitUntilIdle(5000);
    drainMain();
    EXPECT_EQ(snippetNotes, 0);
    // The observer refers to a local counter and must not outlive this test.
    center.removeObserver(token);
    store().stopMonitoringSettingsFile();
    // A check that is still running would otherwise go on while the fixture takes the store away.
    store().fileMgr()->waitUntilIdle(5000);
}

// A download or a package switch holds the settings lock until a later block of the access queue gives it back:
// a reload of another process's change must not hold the queue waiting for that lock, and still happens after.
TEST_F(VLQSSnippetsLoaderTest, AReloadDuringALockGivenBackOnTheAccessQueueWaitsForItAndThenRuns)
{
    const auto peer = [&] {
        const qstest::ProcessResult run = qstest::runProgram(qstest::programPath(QStringLiteral("settings_peer")),
            {QStringLiteral("--device"), QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"),
                QStringLiteral("write-loop"), packagePath(), QStringLiteral("3"), QStringLiteral("2"),
                QStringLiteral("1")});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    };
    peer();
    ASSERT_TRUE(load().isNull());
    store().beginMonitoringSettingsFile();
    // The checks from starting to watch are finished first, so they cannot pick up the peer's
    // second version before the lock is taken.
    ASSERT_TRUE(store().fileMgr()->waitUntilIdle(10000));

    // The block ends but the lock stays taken, which leaves the access queue free while the
    // settings are locked.
    store().exclusive([] { store().lockSettings(); });
    QThread::msleep(1100);
    peer();
    store().fileMgr()->queueCheck(QStringLiteral("checkAndReload"));
    // A check that blocked on the lock would never become idle, because the lock is given back
    // only further down in this test.
    EXPECT_TRUE(store().fileMgr()->waitUntilIdle(10000)) << "the check waits for the lock on the access queue";
    const auto firstText
        = [] { return store().read([] { return store().snippetGroups().at(2)->snippets().first()->plainText(); }); };
    // The check has run and was put off; the text must still be the old one.
    EXPECT_NE(firstText(), QStringLiteral("version 2")) << "reloaded while the lock was held";

    // Given back on the access queue, where it was taken. This alone must start the reload, since
    // no further check is queued here.
    store().exclusive([] { store().unlockSettingsNotifying(kSettingsChangeNothing); });
    EXPECT_TRUE(waitUntil([&] { return firstText() == QStringLiteral("version 2"); }))
        << firstText().value_or(QString()).toStdString();
    EXPECT_TRUE(store().fileMgr()->waitUntilIdle(10000));
    drainMain();
    // The reload takes the lock for itself and has to leave it free.
    EXPECT_FALSE(store().settingsAreLocked());
    EXPECT_TRUE(m_services->failures.isEmpty()) << m_services->failures.join(u',').toStdString();
    store().stopMonitoringSettingsFile();
    store().fileMgr()->waitUntilIdle(5000);
}
TEST_F(VLQSSnippetsLoaderTest, ASaveWhileAnotherProcessHoldsThePackageWaitsAndBothChangesLand)
{
    const QString peerProgram = qstest::programPath(QStringLiteral("settings_peer"));
    const QStringList device {QStringLiteral("--device"), QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")};
    const qstest::ProcessResult first = qstest::runProgram(peerProgram,
        device
            + QStringList {QStringLiteral("write-loop"), packagePath(), QStringLiteral("3"), QStringLiteral("2"),
                QStringLiteral("1")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_TRUE(load().isNull());
    store().beginMonitoringSettingsFile();
    QThread::msleep(1100); // the peer's next save in a later second

    qstest::Program holder;
    ASSERT_TRUE(holder.start(peerProgram,
        device
            + QStringList {QStringLiteral("hold"), packagePath(), QStringLiteral("3"), QStringLiteral("2"),
                QStringLiteral("1"), QStringLiteral("2000")}));
    // Waits until the peer says that it has the package; starting the process alone would not
    // guarantee that.
    ASSERT_TRUE(holder.waitForLine("holding", 20000));

    // Our edit is saved at once: the write parks while the peer holds the package, and the file queue goes on.
    store().exclusive([&] {
        store().beginSettingsTransaction();
        const auto snippet = store().snippetGroups().at(0)->snippets().first();
        snippet->setPlainText(QStringLiteral("ours"));
        store().completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
    });
    // Set from the save's callback, which can run on another thread, and polled by this one.
    std::atomic<bool> saved {false};
    store().saveNowIfTimedSaveOutstandingThen([&saved](const Error &) { saved = true; });
    // Returns only if the file queue is not blocked by the parked write, so it also checks that
    // the queue goes on.
    store().fileQ().sync([] {});
    EXPECT_FALSE(saved.load()) << "the save went ahead while the peer held the package";
    EXPECT_TRUE(holder.waitForLine("released", 20000));
    // The peer must have ended well, or its change would not be on disk to be compared.
    EXPECT_EQ(holder.wait(), 0);

    // Replayed when the peer let go, and the peer's change reloaded by the check that follows.
    const auto firstText = [](int group) {
        return store()
            .read([&] { return store().snippetGroups().at(group)->snippets().first()->plainText(); })
            .value_or(QString());
    };
    // Both conditions are needed: the own write was replayed, and the peer's change to the second
    // group was loaded.
    EXPECT_TRUE(waitUntil([&] { return saved.load() && firstText(1) == QStringLiteral("held by peer"); }))
        << firstText(1).toStdString();
    // The reload of the peer's version must not bring back the old text of the group edited here.
    EXPECT_EQ(firstText(0), QStringLiteral("ours"));
    // Read from disk with another parser, because the store's own memory would show the edit even
    // if it had not been written.
    const qstest::ProcessResult onDisk = qstest::runPython(
        // The newest file of each group: a replayed write leaves the older ones for the next write to retire.
        QStringLiteral("import os, plistlib, sys\n"
                       "newest = {}\n"
                       "for n in os.listdir(sys.argv[1]):\n"
                       "    p = plistlib.load(open(os.path.join(sys.argv[1], n), 'rb'))\n"
                       "    if n.startswith('group_'):\n"
                       "        uid, number = n.split('_')[1], int(n.split('_')[2].split('.')[0])\n"
                       "        if number > newest.get(uid, (0, ''))[0]:\n"
                       "            newest[uid] = (number, p['snippetPlists'][0]['plainText'])\n"
                       "for uid in sorted(newest): print(newest[uid][1])\n"),
        {}, {packagePath()});
    ASSERT_TRUE(onDisk.ok()) << onDisk.err.toStdString();
    // One line for each group in the order of the UIDs: the first edited here, the second by the
    // peer, the third as the peer first wrote it.
    EXPECT_EQ(QString::fromUtf8(onDisk.out).trimmed().split(u'\n'),
        (QStringList {QStringLiteral("ours"), QStringLiteral("held by peer"), QStringLiteral("snippet 0 of group 2")}));
    store().stopMonitoringSettingsFile();
    store().fileMgr()->waitUntilIdle(5000);
}

} // namespace

namespace {

// Begins like a real property list and stops inside an open key, as a file cut off while being
// written would.
const QByteArray kDamage = "<?xml version=\"1.0\"?><plist><dict><key>";

// Every file of the package, read by plistlib: a later start finds nothing it could mistake for data.
void expectPlistlibReadsEveryFile(const QString &package)
{
    // Loads all files in one run; a single unreadable one raises an exception and makes the exit
    // status a failure.
    const qstest::ProcessResult parsed
        = qstest::runPython(QStringLiteral("import os, plistlib, sys\n"
                                           "for n in os.listdir(sys.argv[1]):\n"
                                           "    plistlib.load(open(os.path.join(sys.argv[1], n), 'rb'))\n"
                                           "print('ok')\n"),
            {}, {package});
    EXPECT_TRUE(parsed.ok()) << parsed.err.toStdString();
}

// The copies of damaged files kept outside the package: name -> contents.
QMap<QString, QByteArray> keptAside(const QString &settingsFolder)
{
    QMap<QString, QByteArray> kept;
    // Searches subfolders as well, so the layout below this folder does not matter. If the folder
    // does not exist, the result is an empty map.
    QDirIterator it(
        settingsFolder + QStringLiteral("/Damaged Settings Files"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the file name is the key, so two copies with the same name in different subfolders
        // would count as one.
        kept.insert(QFileInfo(path).fileName(), readFile(path));
    }
    return kept;
}

// Lets the save a load or reload armed run.
void waitForArmedSave()
{
    // Arming happens on the file queue, so the check below would come too early without this.
    store().fileQ().sync([] {});
    // Nothing was edited, so an outstanding save here shows that the load or reload asked for one
    // itself.
    EXPECT_TRUE(store().saveIsOutstanding());
    EXPECT_TRUE(waitUntil([] { return !store().saveIsOutstanding(); }));
    store().fileQ().sync([] {});
    store().waitForQueuedWork();
}

// After the save that a load or reload armed: every file reads, and the next start finds the first signature.
void expectSignaturesWrittenAgain(const QString &text)
{
    // The damaged file is still in the package until this save replaces it, so the order of save
    // and check matters.
    waitForArmedSave();
    expectPlistlibReadsEveryFile(VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile());
    // Forgets the library in memory, so the text compared at the end can only come from the files.
    qstest::resetStore();
    const auto outcome = startLoad();
    ASSERT_TRUE(waitUntil([&] { return outcome->calls.load() > 0; }));
    ASSERT_TRUE(outcome->error.isNull()) << outcome->error.description().toStdString();
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    EXPECT_EQ(store().groupByUUID(kSignaturesUID)->snippets().first()->plainText(), text);
}

TEST_F(VLQSSnippetsLoaderTest, ADamagedEmptyOrMissingIndexKeepsTheGroupsAndIsReportedAndRewritten)
{
    const QString otherDevice = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    struct Case
    {
        const char *name;
        std::optional<QByteArray> index; // none: removed
        bool otherDevicesIndex; // another device's older, whole index is in the package
    };
    // The four cases differ in where the group list comes from: without a usable index it is built
    // from the group files, and with another device's whole index it is taken from there.
    const Case cases[] = {
        {"garbage", kDamage, false},
        {"empty (a sync client's placeholder)", QByteArray(""), false},
        {"missing", std::nullopt, false},
        {"garbage, another device's index whole", kDamage, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        startOver();
        QDir(m_folder + QStringLiteral("/Damaged Settings Files")).removeRecursively();
        ASSERT_TRUE(load().isNull());
        // The first load only served to write a good package; its store must be gone before the
        // files are damaged.
        resetStore();
        drainMain();
        m_services->failures.clear();
        const QString index = packageEntries().filter(QStringLiteral("index_")).value(0);
        const QString indexPath = packagePath() + QLatin1Char('/') + index;
        if (test.otherDevicesIndex) {
            // The low number and the file time a minute back both make this index the older one,
            // so the damaged index would come first.
            const QString other = packagePath() + QStringLiteral("/index_%1_8.xml").arg(otherDevice);
            ASSERT_TRUE(QFile::copy(indexPath, other));
            QFile file(other);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime));
        }
        // An optional without a value means that the index is removed, which is not the same as an
        // empty file.
        if (test.index)
            writeFile(indexPath, *test.index);
        else
            ASSERT_TRUE(QFile::remove(indexPath));

        const Error error = load();
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        QStringList loaded = names(store().snippetGroups());
        // Another device's index keeps the order; a list built from the files has the files' order.
        if (!test.otherDevicesIndex)
            loaded.sort();
        EXPECT_EQ(loaded, kStarterGroups);
        drainMain();
        // One report for the whole load, not one for each file or attempt.
        ASSERT_EQ(m_services->failures.size(), 1);
        EXPECT_TRUE(
            m_services->failures.first().startsWith(QStringLiteral("damaged_settings_files | Damaged Settings | ")))
            << m_services->failures.first().toStdString();
        if (test.index) {
            EXPECT_TRUE(m_services->failures.first().contains(index)) << m_services->failures.first().toStdString();
            // The copy holds the damaged bytes unchanged and is the only one, so no good file was
            // moved out with it.
            EXPECT_EQ(keptAside(m_folder), (QMap<QString, QByteArray> {{index, *test.index}}));
        } else {
            // A missing index is still reported, but there are no contents that could be kept.
            EXPECT_TRUE(keptAside(m_folder).isEmpty());
        }

        // The next save writes a whole index; the start after it reads the library with nothing to report.
        waitForArmedSave();
        // Also shows that the damaged index is no longer in the package, because plistlib would
        // stop at it.
        expectPlistlibReadsEveryFile(packagePath());
        resetStore();
        // Drains before clearing, so a late report from the damaged load cannot be taken for one
        // from the next start.
        drainMain();
        m_services->failures.clear();
        ASSERT_TRUE(load().isNull());
        drainMain();
        EXPECT_TRUE(m_services->failures.isEmpty()) << m_services->failures.join(u',').toStdString();
        loaded = names(store().snippetGroups());
        // Sorted in each case, because a list built from the files has kept their order in the new
        // index.
        loaded.sort();
        EXPECT_EQ(loaded, kStarterGroups);
        resetStore();
    }
}

TEST_F(VLQSSnippetsLoaderTest, AnIndexAndGroupFilesThatAllFailStillFailTheLoad)
{
    ASSERT_TRUE(load().isNull());
    resetStore();
    // Damages the index and each group file, so neither a list nor a single group is left to
    // rebuild the library from.
    for (const QString &entry : packageEntries())
        writeFile(packagePath() + QLatin1Char('/') + entry, kDamage);
    // Loading an empty library here would look like success and invite a save over the files that
    // are left.
    EXPECT_FALSE(load().isNull());
    EXPECT_FALSE(store().haveSettingsLoaded());
}

TEST_F(VLQSSnippetsLoaderTest, AReadOnlyPackageOpensToBeReadAndRefusesSavesVisiblyUntilItCanBeWritten)
{
    ASSERT_TRUE(load().isNull());
    resetStore();
    drainMain();
    m_services->failures.clear();
    // The loaded store's background checks may still be inside a file system call when the installer goes: the file
    // system itself outlives them.
    static platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    // Set before the load, so the store knows from the start that it cannot write. A package that
    // turns read-only later takes a different way and gives a different report.
    fileSystem.setWritable(packagePath(), false);

    ASSERT_TRUE(load().isNull());
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    EXPECT_FALSE(store().isDefaultSettings());
    drainMain();
    // The user is told on opening, before any change is made that could not be saved.
    ASSERT_EQ(m_services->failures.size(), 1);
    EXPECT_TRUE(
        m_services->failures.first().startsWith(QStringLiteral("settings_read_only | Settings Are Read-Only | ")))
        << m_services->failures.first().toStdString();
    EXPECT_TRUE(m_services->failures.first().contains(packagePath())) << m_services->failures.first().toStdString();

    // An edit is refused with the reason, reported once, and the package stays as it was.
    QMap<QString, QByteArray> before;
    for (const QString &entry : packageEntries())
        before.insert(entry, readFile(packagePath() + QLatin1Char('/') + entry));
    // Two edits and two refused saves, to show that each save gives its error while the user is
    // told only once.
    for (int i = 0; i < 2; ++i) {
        edit(QStringLiteral("refused %1").arg(i));
        const Error refused = saveNow();
        EXPECT_EQ(refused.code(), 16) << refused.description().toStdString();
    }
    drainMain();
    // One report from opening the package and one for both refused saves.
    ASSERT_EQ(m_services->failures.size(), 2);
    EXPECT_TRUE(m_services->failures.at(1).startsWith(QStringLiteral("settings_read_only | Changes Not Saved | ")))
        << m_services->failures.at(1).toStdString();
    QMap<QString, QByteArray> after;
    for (const QString &entry : packageEntries())
        after.insert(entry, readFile(packagePath() + QLatin1Char('/') + entry));
    // Names and contents are compared, so neither a new file nor a partly written one may be left
    // behind.
    EXPECT_EQ(after, before);

    // Writable again: the waiting change lands.
    fileSystem.setWritable(packagePath(), true);
    // The new edit arms a save again, and this one finds the package writable without the store
    // being loaded anew.
    edit(QStringLiteral("saved at last"));
    EXPECT_TRUE(saveNow().isNull());
    resetStore();
    ASSERT_TRUE(load().isNull());
    // Read by a fresh store, so the text comes from disk.
    EXPECT_EQ(store().groupByUUID(kSignaturesUID)->snippets().first()->plainText(), QStringLiteral("saved at last"));
}

TEST_F(VLQSSnippetsLoaderTest, WritesThatStartFailingAreToldOnceKeepTheChangeAndLandOnceTheyWork)
{
    loadStarterPackage();
    drainMain();
    m_services->failures.clear();
    static platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    // The package could be written when it was loaded, so here the store learns of the problem
    // only from a failing write.
    fileSystem.setWritable(packagePath(), false);
    // If an assertion ends the test early, the folder is still made writable again.
    const auto writableAgain = qScopeGuard([&] { fileSystem.setWritable(packagePath(), true); });

    // Every retry fails; the user hears of it once, and the change stays in the store.
    for (int i = 0; i < 2; ++i) {
        edit(QStringLiteral("kept %1").arg(i));
        // The error goes to the caller for each attempt, even though the user hears only of the
        // first.
        EXPECT_FALSE(saveNow().isNull());
    }
    drainMain();
    ASSERT_EQ(m_services->failures.size(), 1) << m_services->failures.join(u'\n').toStdString();
    EXPECT_TRUE(m_services->failures.first().startsWith(QStringLiteral("settings_write_failed | Changes Not Saved | ")))
        << m_services->failures.first().toStdString();
    EXPECT_TRUE(m_services->failures.first().contains(QStringLiteral("They are kept")));
    // The second edit must still be in memory: a failed write may not undo the change or go back
    // to the file.
    EXPECT_EQ(store().groupByUUID(kSignaturesUID)->snippets().first()->plainText(), QStringLiteral("kept 1"));

    // The next working write stores it, and a later failing stretch is told again.
    fileSystem.setWritable(packagePath(), true);
    edit(QStringLiteral("kept at last"));
    // A write that works ends the failing stretch, and that makes the next failure worth a new
    // report.
    EXPECT_TRUE(saveNow().isNull());
    fileSystem.setWritable(packagePath(), false);
    edit(QStringLiteral("failing again"));
    EXPECT_FALSE(saveNow().isNull());
    drainMain();
    // Three writes failed in all, but in two stretches: the first two gave one report and the
    // third gave the second.
    EXPECT_EQ(m_services->failures.size(), 2);
    fileSystem.setWritable(packagePath(), true);
    // Replaces the text of the failed save, so that the last load finds the same words as the
    // earlier working write.
    edit(QStringLiteral("kept at last"));
    EXPECT_TRUE(saveNow().isNull());
    resetStore();
    ASSERT_TRUE(load().isNull());
    EXPECT_EQ(store().groupByUUID(kSignaturesUID)->snippets().first()->plainText(), QStringLiteral("kept at last"));
}

TEST_F(VLQSSnippetsLoaderTest, AGroupWhoseNewestFileIsDamagedIsReadFromItsOlderFileAndWrittenAgain)
{
    ASSERT_TRUE(load().isNull());
    // Remembered from the good library, as the text that has to come back from the older file.
    const QString text = store().groupByUUID(kSignaturesUID)->snippets().first()->plainText().value_or(QString());
    resetStore();
    drainMain();
    m_services->failures.clear();
    const QString current = groupFileOf(kSignaturesUID);
    const qint64 number = VLQSSettingsPackageFormat::transnoFromGroupFileName(current);
    // The copy gets a number eight lower, so the damaged file stays the newest and the reader has
    // to fall back to this one.
    const QString older = QStringLiteral("group_%1_%2.xml").arg(kSignaturesUID).arg(number - 8);
    ASSERT_TRUE(QFile::copy(packagePath() + QLatin1Char('/') + current, packagePath() + QLatin1Char('/') + older));
    writeFile(packagePath() + QLatin1Char('/') + current, kDamage);

    ASSERT_TRUE(load().isNull());
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    EXPECT_EQ(store().groupByUUID(kSignaturesUID)->snippets().first()->plainText(), text);
    // A group read from its older file counts as readable, so it must not be kept as a mere
    // listing.
    EXPECT_TRUE(VLQSSettingsReader::unreadableGroupUIDs(store().settings()).isEmpty());
    drainMain();
    ASSERT_EQ(m_services->failures.size(), 1);
    EXPECT_TRUE(m_services->failures.first().contains(current)) << m_services->failures.first().toStdString();
    // Only the damaged file is set aside; the older file it was replaced by stays in use.
    EXPECT_EQ(keptAside(m_folder), (QMap<QString, QByteArray> {{current, kDamage}}));

    // Also checks the repair: the group is written anew, and the next start no longer depends on
    // the older file.
    expectSignaturesWrittenAgain(text);
}

TEST_F(VLQSSnippetsLoaderTest, AGroupFileDamagedWhileThisProcessHoldsTheGroupIsWrittenFromMemory)
{
    ASSERT_TRUE(load().isNull());
    resetStore();
    // The second load takes the groups from the files, as a later start would, so the store knows
    // which file belongs to which group.
    ASSERT_TRUE(load().isNull());
    // Taken from memory before the damage, because afterwards no file holds this text any more.
    const QString text = store().groupByUUID(kSignaturesUID)->snippets().first()->plainText().value_or(QString());
    // The check is started by hand further down; an automatic one could come between writing the
    // damage and setting the file's time.
    stopWatching();
    const QString current = packagePath() + QLatin1Char('/') + groupFileOf(kSignaturesUID);
    writeFile(current, kDamage);
    {
        QFile file(current);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The name and number stay the same, so a clearly later time is what shows the check that
        // the file has changed.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    }
    store().fileMgr()->queueCheck(QStringLiteral("checkAndReload"));
    ASSERT_TRUE(store().fileMgr()->waitUntilIdle(10000));
    drainMain();
    // The damaged file must not take the group out of the library that is in memory.
    EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
    // The name matches the file in the package, so the copy can be traced back to its group.
    EXPECT_EQ(keptAside(m_folder), (QMap<QString, QByteArray> {{QFileInfo(current).fileName(), kDamage}}));

    // There is no older file to fall back to here, so the right text after a new start proves that
    // the save wrote the group from memory.
    expectSignaturesWrittenAgain(text);
}

} // namespace
