// The single settings file synced whole through Dropbox: a downloaded file in place of the device's, merged with
// the device's changes; what stays on disk when the download does not read; the upload after a save.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace qstest::store_tests;
using namespace std::chrono_literals;

// Builds a device's settings file and a downloaded one as XML property lists, loads the first into
// the shared store, has the store take the second, and compares the outcome as plain strings. The
// replacement tests call loadDevice first, then replaceWithDownload, and then runTimedSave where
// the save matters, because that save fires only when the test clock is moved. Two recorders take
// the places of the application services and the Dropbox controller and turn reports and uploads
// into text. The store, clock, user defaults and recorders are process-wide, so SetUp installs
// them and TearDown clears them around each test.
const QDateTime kJan(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// The creation date is the same for each snippet built here, so two copies of one snippet differ
// in age only by the modification date passed in.
QVariantMap snippet(const QString &uid, const QString &abbreviation, const QString &text, const QDateTime &date)
{
    QVariantMap plist {{QStringLiteral("uuidString"), uid}, {QStringLiteral("abbreviation"), abbreviation},
        {QStringLiteral("plainText"), text}, {QStringLiteral("snippetType"), 0},
        {QStringLiteral("abbreviationMode"), 1}, {QStringLiteral("creationDate"), kJan}};
    // An invalid date leaves the key out of the property list instead of storing an empty value.
    if (date.isValid())
        plist.insert(QStringLiteral("modificationDate"), date);
    return plist;
}

QVariantMap group(const QString &uid, const QString &name, const QStringList &snippets)
{
    return {{QStringLiteral("uuidString"), uid}, {QStringLiteral("name"), name},
        {QStringLiteral("snippetUUIDs"), snippets}};
}

// Preferences sit at the top level of the file, beside the group and snippet lists. They are
// copied first, so the three entries inserted below win over a preference of the same name.
QByteArray singleFile(const QVariantList &groups, const QVariantList &snippets, const QVariantMap &preferences = {})
{
    QVariantMap file = preferences;
    file.insert(QStringLiteral("Snippets Imported"), true);
    file.insert(QStringLiteral("groupsQS2"), groups);
    file.insert(QStringLiteral("snippetsQS2"), snippets);
    return platform::PropertyList::writeXml(file);
}

// Group names with their snippets' abbreviation=text, in library order.
QStringList describe(const VLQSSnippetsController::GroupList &groups)
{
    QStringList lines;
    for (const auto &each : groups) {
        QStringList items;
        // A snippet without plain text reads like one with empty text: both give "s1=".
        for (const auto &member : each->snippets())
            items.append(member->abbreviation() + QLatin1Char('=') + member->plainText().value_or(QString()));
        // The colon and space are added even when a group is empty, so expected lists must spell
        // such a group as "Cloud only: " with the trailing space.
        lines.append(each->name() + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
    }
    return lines;
}

QStringList libraryNow()
{
    // The strings are built inside the read block, so no group object is used outside it.
    return store().read([] { return describe(store().snippetGroups()); });
}

// The same read by plistlib from a single settings file on disk.
QStringList describeFile(const QString &path)
{
    const QJsonObject parsed
        = qstest::parsedByPlistlib({{QStringLiteral("file"), readFile(path)}}).value(QStringLiteral("file")).toObject();
    // Groups in the file hold only snippet UIDs, so the texts are collected by UID first and
    // looked up in each group's order afterwards.
    QHash<QString, QString> texts;
    for (const QJsonValue &entry : parsed.value(QStringLiteral("snippetsQS2")).toArray()) {
        const QJsonObject item = entry.toObject();
        texts.insert(item.value(QStringLiteral("uuidString")).toString(),
            item.value(QStringLiteral("abbreviation")).toString() + QLatin1Char('=')
                + item.value(QStringLiteral("plainText")).toString());
    }
    QStringList lines;
    for (const QJsonValue &entry : parsed.value(QStringLiteral("groupsQS2")).toArray()) {
        const QJsonObject item = entry.toObject();
        QStringList items;
        // A UID without a snippet entry yields an empty item, so a dangling reference shows up as
        // a difference and is not skipped silently.
        for (const QJsonValue &uid : item.value(QStringLiteral("snippetUUIDs")).toArray())
            items.append(texts.value(uid.toString()));
        lines.append(
            item.value(QStringLiteral("name")).toString() + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
    }
    return lines;
}

// Keeps the reports behind a lock, because the test thread reads them while the store may report
// from one of its queues.
class FailureRecorder : public VLQSApplicationServices
{
public:
    platform::LockedValue<QStringList> failures;
    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(
        const QString &reason, const QString &title, const QString &message, const QString &, const QVariant &) override
    {
        // The two unnamed arguments are dropped. Reason and title come first, so a test can match
        // them as a prefix and leave the message wording open.
        failures.set(failures.get() << QStringLiteral("%1 | %2 | %3").arg(reason, title, message));
    }
};

// Records only what concerns uploading. The download and merge requests that a load under this
// sync method makes are ignored, so an empty list means that no upload was asked for.
class LegacyRecorder : public VLQSDropboxController
{
public:
    platform::LockedValue<QStringList> calls;
    void setDelegate(const std::weak_ptr<VLQSDropboxControllerDelegate> &) override { }
    void setNeedsMerge(bool) override { }
    void downloadSettingsIfNotSuspended() override { }
    void uploadSettings() override { calls.set(calls.get() << QStringLiteral("upload")); }
    void mergedSettingsSavedWithLocalModDate(const QDateTime &date) override
    {
        // The time itself depends on the clock, so only whether a valid date was given is
        // recorded.
        calls.set(calls.get() << QStringLiteral("merged date %1").arg(date.isValid() ? "set" : "none"));
    }
};

struct Answer
{
    // Raised last in the callback: once the waiting thread sees a count above zero, the plain
    // fields below have been written.
    std::atomic<int> calls {0};
    bool success = false;
    QDateTime date;
    bool dropUpload = false;
};

class VLQSSnippetsLoaderMergeTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        VLQSSettingsFileManager::resetContainerURLForTesting();
        m_folder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        // With this method the single file stays the store's settings file. Under others it would
        // be converted to a package, and there would be nothing for a download to replace.
        defaults.setObject(QStringLiteral("legacy"), QStringLiteral("SyncMethod"));
        // Uploaded after the last download: no merge is asked for at load.
        defaults.setObject(kJan, QStringLiteral("dropboxLastDownloaded"));
        defaults.setObject(kJan.addDays(1), QStringLiteral("dropboxLastUploaded"));
        VLQSApplicationServices::setShared(m_services);
        VLQSDropboxController::setShared(m_dropbox);
        // With the time fixed, the delayed save cannot fire by itself; a test decides when it
        // happens through runTimedSave.
        platform::Clock::setNowForTesting(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        // Comes last, so the store starts with the folder, defaults, recorders and clock already
        // in place.
        qstest::resetStore();
    }
    void TearDown() override
    {
        // Blocks still queued on the main queue run while the recorders are installed, not after
        // they are gone.
        drainMain();
        qstest::resetStore();
        VLQSApplicationServices::setShared(nullptr);
        VLQSDropboxController::setShared(nullptr);
        platform::Clock::setNowForTesting({});
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
        for (const char *key :
            {"SyncMethod", "dropboxLastDownloaded", "dropboxLastUploaded", "dropboxLastLocalModDate"})
            platform::UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(key));
    }

    static void drainMain()
    {
        // The flag is shared with the block, so it still exists if the wait times out and the
        // block runs later.
        auto done = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::main().async([done] { *done = true; });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
    }

    QString settingsFile() const { return m_folder + QStringLiteral("/Settings.quillspinner"); }
    static QString downloadedFile() { return store().dropboxURL().toLocalFile(); }

    // The device's single file, loaded as a launch loads it.
    void loadDevice(const QByteArray &device)
    {
        writeFile(settingsFile(), device);
        // 0 means no answer yet, 1 loaded, 2 failed. The first wait ends on either answer, and the
        // check after it tells them apart.
        auto outcome = std::make_shared<std::atomic<int>>(0);
        store().loadSettingsThen([outcome](const platform::Error &loaded) { *outcome = loaded.isNull() ? 1 : 2; });
        ASSERT_TRUE(waitUntil([&] { return outcome->load() != 0; }));
        ASSERT_EQ(outcome->load(), 1);
        ASSERT_TRUE(store().fileMgr()->legacy());
        drainMain();
    }

    // A null download leaves no downloaded file.
    std::shared_ptr<Answer> replaceWithDownload(const QByteArray &downloaded, bool needsMerge)
    {
        // The folder for downloads need not exist yet, and the file cannot be created without it.
        QDir().mkpath(QFileInfo(downloadedFile()).path());
        // Tests for null and not for empty: an empty array would still be written, as an empty
        // file.
        if (downloaded.isNull())
            QFile::remove(downloadedFile());
        else
            writeFile(downloadedFile(), downloaded);
        auto answer = std::make_shared<Answer>();
        // The replacement is started on the access queue. The answer is captured by value as a
        // shared pointer, so a late callback still has a place to write.
        store().exclusiveAsync([answer, needsMerge] {
            store().dropboxSettingsNeedMerge(needsMerge, [answer](bool success, const QDateTime &date, bool drop) {
                answer->success = success;
                answer->date = date;
                answer->dropUpload = drop;
                ++answer->calls;
            });
        });
        EXPECT_TRUE(waitUntil([&] { return answer->calls.load() > 0; }));
        // The first answer is not the end: queued work and the main queue are run out before
        // counting, so a second call of the callback would be noticed.
        store().waitForQueuedWork();
        drainMain();
        EXPECT_EQ(answer->calls.load(), 1);
        return answer;
    }

    // The transaction lock and the file semaphore are both free again.
    static void expectReleased()
    {
        EXPECT_FALSE(store().settingsAreLocked());
        // A successful tryWait takes the semaphore, so the signal after it must give it back or
        // the next user of the file would wait.
        EXPECT_TRUE(store().fileSem().tryWait());
        store().fileSem().signal();
    }

    void runTimedSave()
    {
        // The save's timer is armed on the file queue: armed after the clock moved, it would wait for the next move.
        store().fileQ().sync([] {});
        // Slightly more than the two seconds a save is delayed, so the timer is due after this one
        // step.
        platform::Clock::advanceForTesting(2100ms);
        store().fileQ().sync([] {});
        // The second pass covers work that the first one put behind itself on the file queue.
        store().fileQ().sync([] {});
        drainMain();
    }

    QString m_folder;
    std::shared_ptr<FailureRecorder> m_services = std::make_shared<FailureRecorder>();
    std::shared_ptr<LegacyRecorder> m_dropbox = std::make_shared<LegacyRecorder>();
};

// G is not a hexadecimal digit, so these UIDs work only as plain strings that are compared, not as
// parsed UUIDs.
const QString kG1 = QStringLiteral("A0000000-0000-0000-0000-0000000000G1");
const QString kG2 = QStringLiteral("A0000000-0000-0000-0000-0000000000G2");
const QString kG3 = QStringLiteral("A0000000-0000-0000-0000-0000000000G3");
QString uid(int n)
{
    // Takes a single digit; a longer number would make the UID longer than the others. For
    // example, uid(4) differs from uid(5) only in its last character.
    return QStringLiteral("B0000000-0000-0000-0000-00000000000%1").arg(n);
}

TEST_F(VLQSSnippetsLoaderMergeTest, DeviceChangesAreAddedToTheDownloadAndNothingIsDeleted)
{
    // S1 is dated 1 February on the device and 1 January in the cloud, so the device's text must
    // win. S2 has 1 January on both sides, and the tie goes to the cloud.
    const QDateTime later = kJan.addMonths(1);
    // S1 edited later on the device; S2 on both sides in the same second; S3 only on the device in a shared
    // group; S4 only on the device in a device-only group; S6 on the device in no group; S5 and G3 only in the
    // cloud. The device renamed the shared group.
    loadDevice(singleFile({group(kG1, QStringLiteral("Renamed here"), {uid(1), uid(2), uid(3)}),
                              group(kG2, QStringLiteral("Device only"), {uid(4)})},
        {snippet(uid(1), QStringLiteral("s1"), QStringLiteral("device one"), later),
            snippet(uid(2), QStringLiteral("s2"), QStringLiteral("device two"), kJan),
            snippet(uid(3), QStringLiteral("s3"), QStringLiteral("device three"), kJan),
            snippet(uid(4), QStringLiteral("s4"), QStringLiteral("device four"), kJan),
            snippet(uid(6), QStringLiteral("s6"), QStringLiteral("loose"), kJan)},
        {{QStringLiteral("AutoCaps"), true}, {kVLQSExpandImmediatelyKey, false}}));
    const QByteArray cloud = singleFile(
        {group(kG1, QStringLiteral("Shared"), {uid(1), uid(2), uid(5)}), group(kG3, QStringLiteral("Cloud only"), {})},
        {snippet(uid(1), QStringLiteral("s1"), QStringLiteral("cloud one"), kJan),
            snippet(uid(2), QStringLiteral("s2"), QStringLiteral("cloud two"), kJan),
            snippet(uid(5), QStringLiteral("s5"), QStringLiteral("cloud five"), kJan)},
        {{QStringLiteral("AutoCaps"), false}});

    const auto answer = replaceWithDownload(cloud, true);
    EXPECT_TRUE(answer->success);
    // A merged library equals neither file, so there is no file date to give back. The upload is
    // dropped here because the save that follows asks for its own.
    EXPECT_FALSE(answer->date.isValid());
    EXPECT_TRUE(answer->dropUpload);
    // The cloud's groups come first with the cloud's name and order, then s3 is appended to the
    // shared group and the device-only group to the list. The loose s6 appears in no group.
    const QStringList merged = {QStringLiteral("Shared: s1=device one, s2=cloud two, s5=cloud five, s3=device three"),
        QStringLiteral("Cloud only: "), QStringLiteral("Device only: s4=device four")};
    EXPECT_EQ(libraryNow(), merged);
    EXPECT_EQ(store().valueForSetting(QStringLiteral("AutoCaps")).toBool(), false);
    // Compared as a variant and not through toBool, because a missing setting would also convert
    // to false. The cloud file has no such key, so the device's value must survive.
    EXPECT_EQ(store().valueForSetting(kVLQSExpandImmediatelyKey), QVariant(false));
    // Looks the snippet up by abbreviation, which shows that the merged snippet can be found that
    // way and is there only once.
    EXPECT_EQ(store().read([] { return store().snippetsForAbbreviation(QStringLiteral("s3"), true).size(); }), 1);
    expectReleased();
    EXPECT_FALSE(QFileInfo::exists(settingsFile() + QStringLiteral(".beforeDropbox")));

    // The merged settings are saved 2 s later and handed over with their date for upload.
    EXPECT_TRUE(m_dropbox->calls.get().isEmpty());
    runTimedSave();
    // The order counts: the date of the merged file is handed over before the upload is requested.
    EXPECT_EQ(m_dropbox->calls.get(), QStringList({QStringLiteral("merged date set"), QStringLiteral("upload")}));
    EXPECT_EQ(describeFile(settingsFile()), merged);
    EXPECT_EQ(m_services->failures.get(), QStringList());
}

TEST_F(VLQSSnippetsLoaderMergeTest, WithoutMergeTheDownloadReplacesTheDeviceFile)
{
    struct Case
    {
        const char *name;
        bool needsMerge;
        QVariantList deviceGroups;
        QVariantList deviceSnippets;
    };
    // This library would be visible in the result if a merge took place, so the first case proves
    // that the flag alone prevents it.
    const QVariantList oneGroup = {group(kG2, QStringLiteral("Device only"), {uid(4)})};
    const QVariantList oneSnippet = {snippet(uid(4), QStringLiteral("s4"), QStringLiteral("four"), kJan)};
    const Case cases[] = {
        {"no merge due", false, oneGroup, oneSnippet},
        {"device file empty", true, {}, {}},
    };
    const QByteArray cloud = singleFile({group(kG1, QStringLiteral("Shared"), {uid(1)})},
        {snippet(uid(1), QStringLiteral("s1"), QStringLiteral("cloud one"), kJan)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qstest::resetStore();
        // The recorder lives for the whole test, so the calls of the previous case are cleared.
        m_dropbox->calls.set({});
        loadDevice(singleFile(c.deviceGroups, c.deviceSnippets));
        // No local transaction after the recorded date.
        platform::UserDefaults::standardUserDefaults().setObject(
            store().lastTransactionTime().addSecs(1), QStringLiteral("dropboxLastLocalModDate"));

        const auto answer = replaceWithDownload(cloud, c.needsMerge);
        EXPECT_TRUE(answer->success);
        // The opposite of a merge: the file on disk is the download itself, so its date is valid
        // and no upload is dropped.
        EXPECT_TRUE(answer->date.isValid());
        EXPECT_FALSE(answer->dropUpload);
        EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("Shared: s1=cloud one")}));
        // Compared byte for byte: the download is put in place as it came, not parsed and written
        // again.
        EXPECT_EQ(readFile(settingsFile()), cloud);
        expectReleased();
        // Moves the clock past the save delay first; without that, an empty call list would say
        // nothing about a save still waiting.
        runTimedSave();
        EXPECT_TRUE(m_dropbox->calls.get().isEmpty()) << "nothing changed, nothing to upload";
    }
}

TEST_F(VLQSSnippetsLoaderMergeTest, ADownloadThatDoesNotReadLeavesTheDeviceFileAsItWas)
{
    const QByteArray device = singleFile({group(kG2, QStringLiteral("Mine"), {uid(4)})},
        {snippet(uid(4), QStringLiteral("s4"), QStringLiteral("four"), kJan)});
    for (const bool needsMerge : {false, true}) {
        SCOPED_TRACE(needsMerge ? "merge due" : "no merge due");
        qstest::resetStore();
        loadDevice(device);

        // This file can be copied into place and fails only when read, so the store has to go back
        // to the device's file.
        const auto answer = replaceWithDownload("not a property list", needsMerge);
        EXPECT_FALSE(answer->success) << "the download was not taken; the device's settings are back";
        EXPECT_FALSE(answer->dropUpload);
        EXPECT_EQ(readFile(settingsFile()), device);
        EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("Mine: s4=four")}));
        // A failed read must not end in the starter library, which would look like a loaded store
        // but hold none of the user's snippets.
        EXPECT_FALSE(store().isDefaultSettings());
        EXPECT_FALSE(store().updatingFromDropboxDownload());
        EXPECT_FALSE(QFileInfo::exists(settingsFile() + QStringLiteral(".beforeDropbox")));
        expectReleased();
    }
    // Going back to the device's file succeeded, so the user is not told anything.
    EXPECT_EQ(m_services->failures.get(), QStringList());
}

TEST_F(VLQSSnippetsLoaderMergeTest, ADownloadThatCannotBePutInPlaceKeepsTheLibraryAndSavesIt)
{
    const QByteArray device = singleFile({group(kG2, QStringLiteral("Mine"), {uid(4)})},
        {snippet(uid(4), QStringLiteral("s4"), QStringLiteral("four"), kJan)});
    loadDevice(device);
    // Taken before the replacement, because the load may already have requested saves; only the
    // increase counts.
    const int savesBefore = store().implicitSaveRequestCount();

    // No downloaded file to copy.
    const auto answer = replaceWithDownload(QByteArray(), false);
    EXPECT_FALSE(answer->success);
    EXPECT_TRUE(answer->dropUpload);
    // The requested save has not run, as the clock has not moved, so the file still has its old
    // bytes.
    EXPECT_EQ(readFile(settingsFile()), device);
    EXPECT_EQ(libraryNow(), QStringList({QStringLiteral("Mine: s4=four")}));
    EXPECT_GT(store().implicitSaveRequestCount(), savesBefore);
    expectReleased();
    const QStringList failures = m_services->failures.get();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().startsWith(QStringLiteral("Dropbox_sync_error | Dropbox Sync Error | ")));
}

TEST_F(VLQSSnippetsLoaderMergeTest, SavesUploadOnlyUnderSingleFileSync)
{
    for (const char *method : {"legacy", "Dropbox", "none"}) {
        SCOPED_TRACE(method);
        m_dropbox->calls.set({});
        platform::UserDefaults::standardUserDefaults().setObject(
            QString::fromLatin1(method), QStringLiteral("SyncMethod"));
        // The flag adds the merged date in front of the upload. Under "legacy" the two calls
        // therefore give three entries: the date and an upload, then an upload alone.
        store().notifyDropboxNewSettings(platform::Clock::now(), true);
        store().notifyDropboxNewSettings(platform::Clock::now(), false);
        drainMain();
        EXPECT_EQ(m_dropbox->calls.get(),
            QString::fromLatin1(method) == QLatin1String("legacy")
                ? QStringList({QStringLiteral("merged date set"), QStringLiteral("upload"), QStringLiteral("upload")})
                : QStringList());
    }
}

} // namespace
