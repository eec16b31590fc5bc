// Package sync against the Dropbox stand-in over HTTP: this device's edits and another device's (written into the
// stand-in's Dropbox as that device's uploads would be) reach both sides through cuts, busy answers, folder
// conflicts and a failed delete; an unchanged check is one request.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/Services/Keychain/Keychain.h"
#include "tests/Common/Storage/DropboxSyncTestSupport.h"
#include "tests/tools/standins/ServiceStandin.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Syncs a folder of small files between a local mirror and the remote package, with a recording
// delegate in place of the store. The other device is played by putRemote, which writes straight
// into the account; this device writes its mirror and then passes the changed names to upload. A
// check or upload runs on the controller's queue, and settle waits for that queue before anything
// is compared. The delegate notes which names it was told about, and failed deletes are remembered
// in the user defaults until a later check completes them.
const QString kFolder = QStringLiteral("/Shared Notes");
const QString kRemote = kFolder + QStringLiteral("/Settings.quillspinnersettings");

class DropboxPackageSyncStandinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_account.start();
        if (HasFatalFailure())
            return;
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
        defaults.setObject(kRemote, QStringLiteral("DropboxRemotePath"));
        VLQSApplicationServices::setShared(m_services);
        // Points the mirror into the temporary folder, so the files the controller works on are
        // the ones the helpers below read and write.
        m_mirror->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(mirrorPath()));
        m_controller = VLQSDropboxController::sharedDropboxController();
        m_controller->setDelegate(m_mirror);
    }
    void TearDown() override
    {
        // The controller is still null when SetUp returned early, which is why settle accepts a
        // null one too.
        if (m_controller)
            m_controller->cancelOperations();
        settle();
        VLQSDropboxController::resetActivitiesForTesting();
        m_account.stop();
        VLQSApplicationServices::setShared(nullptr);
    }

    QString mirrorPath() const { return m_dir.filePath(QStringLiteral("Mirror.quillspinnersettings")); }
    // Creates the package folder if needed, since a save can come before any download has made it.
    // It changes the disk only: the controller learns of the file when upload names it.
    void writeMirror(const QString &name, const QByteArray &data)
    {
        QDir().mkpath(mirrorPath());
        QFile file(QDir(mirrorPath()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    QByteArray readMirror(const QString &name) const
    {
        QFile file(QDir(mirrorPath()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The other device's upload.
    void putRemote(const QString &name, const QByteArray &data) { m_account.put(kRemote + "/" + name, data); }
    QByteArray remote(const QString &name) { return m_account.get(kRemote + "/" + name); }
    QStringList requests() { return m_account.requests(); }
    void fault(const QString &path, const QJsonObject &fault) { m_account.fault(path, fault); }
    void settle()
    {
        // Generous: a loaded two-core machine runs this beside everything else.
        EXPECT_TRUE(platform::MainQueue::runUntil(
            [this] { return !m_controller || m_controller->opQueue().operationCount() == 0; }, 120000));
    }
    void check()
    {
        m_controller->downloadSettingsIfNotSuspended();
        settle();
    }
    // Passes names only, so added files must already be in the mirror and removed ones already
    // gone from it.
    void upload(const QStringList &added, const QStringList &removed = {})
    {
        m_controller->uploadPackageSettingsUpdate(nullptr, added, removed);
        settle();
    }
    // Files of the package on both sides, by name.
    void expectSameOnBothSides(const QStringList &names)
    {
        for (const QString &name : names)
            EXPECT_EQ(remote(name), readMirror(name)) << name.toStdString();
    }

    qstest::DropboxStandinAccount m_account;
    QTemporaryDir m_dir;
    std::shared_ptr<qstest::Services> m_services = std::make_shared<qstest::Services>();
    std::shared_ptr<qstest::Mirror> m_mirror = std::make_shared<qstest::Mirror>();
    std::shared_ptr<VLQSDropboxController> m_controller;
};

TEST_F(DropboxPackageSyncStandinTest, EditsOnBothSidesReachBothThroughCutsAndBusyAnswers)
{
    putRemote("index_0A_1.xml", "their index");
    putRemote("group_0A01_1.xml", "their group");
    check();
    EXPECT_EQ(readMirror("group_0A01_1.xml"), QByteArray("their group"));
    // One call naming both files means the delegate hears of a finished batch, not of each file as
    // it arrives.
    EXPECT_EQ(m_mirror->takeCalls(), QList<QStringList>({{"index_0A_1.xml", "group_0A01_1.xml"}}));

    // This device saves; the upload is cut on its way, so the first try fails and is recorded.
    writeMirror("index_0B_2.xml", "my index");
    writeMirror("group_0B01_2.xml", "my group");
    fault("/2/files/upload", {{"cut", true}});
    upload({"index_0B_2.xml", "group_0B01_2.xml"});
    EXPECT_FALSE(m_controller->recentFailureError().isNull());
    // The failed upload does not stay queued. The next check has to find out by itself what
    // Dropbox lacks, by comparing the two sides.
    EXPECT_FALSE(m_controller->hasUploadQueued());

    // The next check sends what Dropbox lacks, through a busy answer that asks to come back later.
    fault("/2/files/upload", {{"status", 429}, {"retry_after", 1}});
    check();
    expectSameOnBothSides({"index_0B_2.xml", "group_0B01_2.xml", "index_0A_1.xml", "group_0A01_1.xml"});
    EXPECT_TRUE(m_controller->recentFailureError().isNull());

    // The other device edits again; this one saves meanwhile: both edits end on both sides.
    putRemote("group_0A01_3.xml", "their group, edited");
    writeMirror("group_0B01_4.xml", "my group, edited");
    upload({"group_0B01_4.xml"}, {});
    // No separate check has run since the other device's edit, so the upload itself must have
    // fetched it.
    EXPECT_EQ(readMirror("group_0A01_3.xml"), QByteArray("their group, edited"));
    EXPECT_EQ(remote("group_0B01_4.xml"), QByteArray("my group, edited"));
    // Brings the listing up to date before it is searched for conflicted copies, which would show
    // that two uploads had collided on a name.
    check();
    const auto listing = m_controller->metadata();
    ASSERT_TRUE(listing);
    for (const platform::DropboxMetadata &entry : listing->contents)
        EXPECT_FALSE(entry.filename.contains("conflicted")) << entry.filename.toStdString();
}

TEST_F(DropboxPackageSyncStandinTest, AnUnchangedCheckIsOneRequest)
{
    putRemote("index_0A_1.xml", "their index");
    check();
    requests();
    check();
    // The first check left a position in the folder's change list, so the second asks only for
    // what came after it and does not list the folder again.
    EXPECT_EQ(requests(), QStringList({"/2/files/list_folder/continue"}));
    // Two checks have run but the delegate was called once: a check that finds nothing new must
    // not trigger a reload.
    EXPECT_TRUE(m_mirror->takeCalls().size() == 1);
}

TEST_F(DropboxPackageSyncStandinTest, AGroupDeletedWhileItsDeleteFailsStaysDeleted)
{
    putRemote("index_0A_1.xml", "index");
    putRemote("group_0A01_1.xml", "group");
    check();
    // Discards the call for the initial download, which did name the group; the loop further down
    // must see later calls only.
    m_mirror->takeCalls();

    // The group is deleted here; Dropbox fails the delete once.
    QFile::remove(QDir(mirrorPath()).filePath("group_0A01_1.xml"));
    writeMirror("index_0A_2.xml", "index without the group");
    QFile::remove(QDir(mirrorPath()).filePath("index_0A_1.xml"));
    fault("/2/files/delete_v2", {{"status", 500}});
    upload({"index_0A_2.xml"}, {"group_0A01_1.xml", "index_0A_1.xml"});
    // The failure leaves the group on Dropbox while the mirror no longer has it. To a plain
    // comparison this looks like a new file from another device, so the delete has to be
    // remembered.
    EXPECT_EQ(remote("group_0A01_1.xml"), QByteArray("group"));

    // The next check neither brings it back nor leaves it on Dropbox.
    putRemote("index_0C_1.xml", "a third device");
    check();
    EXPECT_FALSE(QFile::exists(QDir(mirrorPath()).filePath("group_0A01_1.xml")));
    for (const QStringList &call : m_mirror->takeCalls())
        EXPECT_FALSE(call.contains("group_0A01_1.xml"));
    EXPECT_EQ(remote("group_0A01_1.xml"), QByteArray("<none>"));
    EXPECT_EQ(remote("index_0A_1.xml"), QByteArray("<none>"));
    // The record must be gone once the deletes have gone through, or later checks would go on
    // treating these names as deleted.
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()
                     .objectForKey(VLQSDropboxController::kFailedDeletesKey)
                     .isValid());
}

TEST_F(DropboxPackageSyncStandinTest, AFirstUploadIntoAnExistingFolderGoesOnPastTheConflict)
{
    // The target folder exists already, so creating it is answered with a conflict, which the
    // upload must accept as success.
    m_account.standin.command({{"op", "mkdir"}, {"path", kRemote}});
    const auto manager = VLQSDropboxController::fileMgrForDropboxUpload();
    // The path is kept now because the manager's location changes once the upload succeeds, and
    // the end of the test needs the old one.
    const QString temporary = manager->dropboxURL().toLocalFile();
    ASSERT_TRUE(QDir().mkpath(temporary));
    for (const QString &name : {QStringLiteral("index_0A_1.xml"), QStringLiteral("group_0A01_1.xml")}) {
        QFile file(QDir(temporary).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
    }
    // A counter and not a flag, so that a second call of the completion would be noticed after
    // settle. The error is stored before the count goes up, so it is in place when the wait ends.
    auto done = std::make_shared<std::atomic<int>>(0);
    auto failure = std::make_shared<platform::LockedValue<platform::Error>>();
    m_controller->initialUploadPackageTo(kFolder, std::nullopt, manager, [done, failure](const platform::Error &error) {
        failure->set(error);
        ++*done;
    });
    // Regular checks are held back while the first upload runs. The hold is a count, so it must
    // return to 0 at the end, or they would stay off.
    EXPECT_EQ(m_controller->suspendTimer(), 1);
    ASSERT_TRUE(platform::MainQueue::runUntil([done] { return done->load() > 0; }, 120000));
    settle();
    EXPECT_TRUE(failure->get().isNull()) << failure->get().description().toStdString();
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(m_controller->suspendTimer(), 0);
    EXPECT_EQ(remote("group_0A01_1.xml"), QByteArray("group_0A01_1.xml"));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey("DropboxRemotePath"), kRemote);
    // The temporary mirror became the mirror.
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_TRUE(QFile::exists(QDir(manager->dropboxURL().toLocalFile()).filePath("index_0A_1.xml")));
}

} // namespace
