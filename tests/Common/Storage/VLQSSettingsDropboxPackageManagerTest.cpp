// The Dropbox package mirror: writes repeated in the mirror through the sync controller's queue, the mismatch mark,
// downloads merged into the package, the default location and the locator's choice.

#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"

#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSSnippetsControllerTesting.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSStatsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/Operation.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "tests/Common/Storage/StorageTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/support/TestCase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using platform::Error;
using ModDates = VLQSSettingsFileManager::ModDates;

// The fixture installs this as the identifier of the device, so the tests can spell out the names
// of its index and statistics files. kOther plays a second device whose files turn up in the
// mirror.
const QString kDevice = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kOther = QStringLiteral("99999999-8888-7777-6666-555555555555");
const QString kA = QStringLiteral("AAAAAAAA-0000-0000-0000-00000000000A");
const QString kB = QStringLiteral("BBBBBBBB-0000-0000-0000-00000000000B");

QByteArray bytesSaying(const QString &text)
{
    // A small but complete property list, so the same bytes serve for exact comparison and for
    // parsing by plistlib. Different texts give different bytes.
    return platform::PropertyList::writeXml(QVariantMap {{QStringLiteral("text"), text}});
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, and so does a folder. contentsOf() relies on
    // this and lists a sub-folder as a name without bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    // Creates the missing parent folders first, so a test can fill a mirror or a package that does
    // not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QStringList entriesOf(const QString &folder)
{
    // Hidden and system entries are included so that temporary files left behind by a write or a
    // copy show up in the comparisons. A missing folder gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// name -> bytes of every entry.
QVariantMap contentsOf(const QString &folder)
{
    QVariantMap files;
    for (const QString &name : entriesOf(folder))
        files.insert(name, readFile(QDir(folder).filePath(name)));
    return files;
}

using qstest::waitUntil;

// The sync controller as the tests see it: records each update handed over and holds its operation until the test
// runs the held ones, in order, or cancels them; an abort cancels what is held.
class RecordingController : public VLQSDropboxController
{
public:
    // One update as it was handed over. Both lists are stored sorted, so tests can compare them
    // with a folder listing whatever order the manager used.
    struct Call
    {
        QStringList added;
        QStringList removed;
    };

    void uploadPackageSettingsUpdate(const std::shared_ptr<platform::Operation> &update, const QStringList &added,
        const QStringList &removed) override
    {
        QMutexLocker locker(&m_mutex);
        QStringList sortedAdded = added;
        QStringList sortedRemoved = removed;
        sortedAdded.sort();
        sortedRemoved.sort();
        m_calls.append({sortedAdded, sortedRemoved});
        // Added under the same lock as the call itself. A test that sees the call in calls() can
        // therefore count on its operation being held.
        m_held.append(update);
    }
    void abortOperationsWithError(const Error &error) override
    {
        {
            // The lock ends with this inner block, before cancelHeld() runs. cancelHeld() takes
            // the same mutex through takeNext(), and QMutex is not recursive, so holding it any
            // longer would deadlock.
            QMutexLocker locker(&m_mutex);
            m_aborts.append(error);
        }
        cancelHeld();
    }

    QList<Call> calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    QList<Error> aborts() const
    {
        QMutexLocker locker(&m_mutex);
        return m_aborts;
    }
    // Runs the held updates in the order they came, as the controller's serial queue does.
    void runHeld()
    {
        // Operations are taken out one at a time and started without the lock. An update that
        // fails may call abortOperationsWithError() from inside start(), which empties the list
        // and so ends this loop.
        while (const auto next = takeNext()) {
            if (!next->isFinished())
                next->start();
        }
    }
    void cancelHeld()
    {
        std::vector<std::shared_ptr<platform::Operation>> cancelled;
        // Everything held is taken out before the first cancel, so whatever an operation does
        // while it ends cannot disturb this loop.
        while (const auto next = takeNext())
            cancelled.push_back(next);
        for (const auto &operation : cancelled) {
            // The cancel has to come before the start, otherwise the update would do its work. The
            // cancelled operation is still started so that it can run through to its end and
            // nothing is left waiting for it.
            operation->cancel();
            operation->start();
        }
    }

private:
    std::shared_ptr<platform::Operation> takeNext()
    {
        QMutexLocker locker(&m_mutex);
        // Returns null when nothing is held, which is what ends the loops in runHeld() and
        // cancelHeld(). Testing and taking under one lock keeps two callers from getting the same
        // operation.
        return m_held.isEmpty() ? nullptr : m_held.takeFirst();
    }

    // Mutable because the const getters lock it too. It guards the three lists below, which the
    // store may fill from another thread while a test polls them.
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QList<Error> m_aborts;
    QList<std::shared_ptr<platform::Operation>> m_held;
};

// Records the checks queued on its internal queue in place of reloading the store.
class CheckRecordingManager : public VLQSSettingsDropboxPackageManager
{
public:
    // Atomic because it is raised while the internal queue runs. The two plain fields below it are
    // read by the tests only after they have waited for that queue.
    std::atomic<int> checks {0};
    QString lastCheck;
    bool guardsFinishedFirst = true;

    Error checkSettingsDatesAndReload(const CheckOperation &operation) override
    {
        // Looks at the other operations still on the queue. One that is unfinished at this point
        // means the check began before the work it has to follow was done.
        for (const auto &queued : internalCoordinationQueue()->operations()) {
            if (queued != operation && !queued->isFinished())
                guardsFinishedFirst = false;
        }
        lastCheck = operation->idString();
        ++checks;
        // Comes last, after the fields are set, since the tests read them as soon as the queue
        // reports its operations finished.
        operation->markFinished();
        return {};
    }
};

// Ties a manager to a package in the settings folder, to a mirror in a separate temporary folder
// and to the recording controller. Nothing reaches the mirror through the controller until a test
// calls runHeld(), so each stage of a write can be looked at by itself.
class VLQSSettingsDropboxPackageManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VLQSStatsController::setDeviceIdentifierSourceForTesting([] { return kDevice; });
        // The cached locations are reset before containerURL() is asked below, so the settings
        // folder is worked out anew for this test.
        VLQSSettingsFileManager::resetContainerURLForTesting();
        VLQSSettingsDropboxPackageManager::resetLocalDropboxCopyURLForTesting();
        VLQSDropboxController::setShared(m_controller);
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("SyncMethod"));
        platform::Assertion::resetForTesting();
        m_settingsFolder = VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
        // The container folder is not a temporary one and may hold files of an earlier test, so it
        // is emptied and made again.
        QDir(m_settingsFolder).removeRecursively();
        QDir().mkpath(m_settingsFolder);
        m_package = QDir(m_settingsFolder).filePath(QStringLiteral("Settings.quillspinnersettings"));
        m_mirror = m_elsewhere.filePath(QStringLiteral("Mirror.quillspinnersettings"));
        m_manager->setTheFileURL(QUrl::fromLocalFile(m_package));
        // Without this override the manager would use the default mirror in Documents, which the
        // tests would then share.
        m_manager->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(m_mirror));
    }
    void TearDown() override
    {
        // Queued checks have to end before the shared controller and the identifier source they
        // may use are taken away.
        m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
        // A store test's reload check may still be finishing.
        if (const auto manager = VLQSSnippetsController::snippetsController()->fileMgr())
            manager->waitUntilIdle(10000);
        // The store is reset once its manager is idle and while the recording controller is still
        // installed. Only then is the shared controller cleared.
        qstest::resetStore();
        VLQSDropboxController::setShared(nullptr);
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("SyncMethod"));
        VLQSStatsController::setDeviceIdentifierSourceForTesting({});
        VLQSSettingsFileManager::resetContainerURLForTesting();
        VLQSSettingsDropboxPackageManager::resetLocalDropboxCopyURLForTesting();
    }

    Error write(const QVariantMap &blobs, const std::optional<QVariantMap> &info)
    {
        ModDates dates;
        // Calls the writing step directly, so the package is complete or the error known on
        // return, without going through the store. The dates it reports are not needed here.
        return m_manager->actuallyWriteData(blobs, QUrl::fromLocalFile(m_package), m_manager.get(), info, &dates);
    }
    static QVariantMap blobs(const QString &text)
    {
        // One blob for each kind of file in a package: the index, two groups and the statistics of
        // this device.
        return {{kVLQSIndexName, bytesSaying(QStringLiteral("index ") + text)},
            {QStringLiteral("group_") + kA, bytesSaying(QStringLiteral("A ") + text)},
            // B never changes, so that its blob always equals its file.
            {QStringLiteral("group_") + kB, bytesSaying(QStringLiteral("B"))},
            {kVLQSHostStatisticsName, bytesSaying(QStringLiteral("statistics ") + text)}};
    }
    // Only group A and the index changed.
    static QVariantMap onlyAChanged(qint64 cleanB)
    {
        // A 0 marks an entry to be written anew. A clean group carries the number of its present
        // file, so that file is kept, and the 1 for the statistics leaves them alone. A write with
        // this map therefore adds two files, the index and group A.
        return {{kVLQSIndexName, 0}, {QStringLiteral("group_") + kA, 0}, {QStringLiteral("group_") + kB, cleanB},
            {kVLQSHostStatisticsName, 1}};
    }
    qint64 numberOf(const QString &folder, const QString &uid) const
    {
        // Takes the number from the name of the first file of that group, and gives 0 when the
        // folder has none.
        for (const QString &name : entriesOf(folder)) {
            if (name.startsWith(QStringLiteral("group_") + uid))
                return VLQSSettingsPackageFormat::transnoFromGroupFileName(name);
        }
        return 0;
    }
    // Every file of the folder read by plistlib gives the text the test wrote.
    void expectReadableByPlistlib(const QString &folder)
    {
        const QVariantMap files = contentsOf(folder);
        const QJsonObject parsed = qstest::parsedByPlistlib(files);
        // Comparing the counts catches a file that plistlib could not parse and left out, which
        // the loop below would not notice.
        EXPECT_EQ(parsed.size(), files.size());
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            EXPECT_FALSE(it.value().toObject().value(QStringLiteral("text")).toString().isEmpty())
                << it.key().toStdString();
    }

    QTemporaryDir m_elsewhere;
    QString m_settingsFolder;
    QString m_package;
    QString m_mirror;
    std::shared_ptr<RecordingController> m_controller = std::make_shared<RecordingController>();
    std::shared_ptr<CheckRecordingManager> m_manager = std::make_shared<CheckRecordingManager>();
};

TEST_F(VLQSSettingsDropboxPackageManagerTest, WritesAreRepeatedInTheMirrorInOrder)
{
    // Without an info map everything counts as new, so all files of the package are handed over as
    // added and none as removed.
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    ASSERT_EQ(m_controller->calls().size(), 1);
    EXPECT_EQ(m_controller->calls().at(0).added, entriesOf(m_package));
    EXPECT_TRUE(m_controller->calls().at(0).removed.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_mirror)) << "the mirror changes only on the controller's queue";

    // A second write queued behind the first: a dirty group and index, a clean group carried over.
    const QStringList before = entriesOf(m_package);
    ASSERT_TRUE(write(blobs(QStringLiteral("two")), onlyAChanged(numberOf(m_package, kB))).isNull());
    ASSERT_EQ(m_controller->calls().size(), 2);
    const RecordingController::Call second = m_controller->calls().at(1);
    for (const QString &name : second.removed)
        EXPECT_TRUE(before.contains(name)) << name.toStdString();
    // Group B was clean, so its file must not be among the removed ones. The two added files below
    // are the new index and the new file of group A.
    EXPECT_EQ(second.removed.filter(QStringLiteral("group_") + kB), QStringList());
    EXPECT_EQ(second.added.size(), 2);

    // Both updates run only now, one after the other. The second removes files that the first puts
    // in the mirror, so the mirror matches the package only if the order is kept.
    m_controller->runHeld();
    EXPECT_TRUE(m_controller->aborts().isEmpty());
    EXPECT_EQ(contentsOf(m_mirror), contentsOf(m_package));
    expectReadableByPlistlib(m_mirror);
    EXPECT_FALSE(m_manager->potentialMisMatch());
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, MirrorKeepsFilesOnlyItHoldsAndReplacesOnesRewrittenInPlace)
{
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    m_controller->runHeld();
    // Exists only in the mirror, as if another device had uploaded it. An update must not treat it
    // as left over just because the package lacks it.
    const QString otherStatistics = QStringLiteral("statistics_%1.xml").arg(kOther);
    writeFile(QDir(m_mirror).filePath(otherStatistics), bytesSaying(QStringLiteral("other device")));

    QVariantMap info = onlyAChanged(numberOf(m_package, kB));
    // Marks the statistics as changed. Their file name carries no number, so the new bytes arrive
    // under the old name and the mirror has to replace the file, not just add what is missing.
    info.insert(kVLQSHostStatisticsName, 0);
    ASSERT_TRUE(write(blobs(QStringLiteral("two")), info).isNull());
    m_controller->runHeld();

    QVariantMap expected = contentsOf(m_package);
    expected.insert(otherStatistics, bytesSaying(QStringLiteral("other device")));
    EXPECT_EQ(contentsOf(m_mirror), expected);
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, FailedWriteMarksMismatchAndTheNextWriteRepairsTheMirror)
{
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    // The mirror misses group B (say an earlier update was lost).
    m_controller->runHeld();
    const QString bFile = entriesOf(m_mirror).filter(QStringLiteral("group_") + kB).value(0);
    // Makes the mirror differ from the package in a group that the following writes treat as
    // clean. Repeating those writes alone would never bring it back.
    ASSERT_TRUE(QFile::remove(QDir(m_mirror).filePath(bFile)));
    const qint64 cleanB = numberOf(m_package, kB);

    {
        platform::TestingFileSystem fileSystem;
        // The installed file system lasts until the end of this block. After that the settings
        // folder can be written to again, as the repairing write needs.
        platform::TestingFileSystem::Installer installer(fileSystem);
        fileSystem.setWritable(m_settingsFolder, false);
        EXPECT_FALSE(write(blobs(QStringLiteral("lost")), onlyAChanged(cleanB)).isNull());
    }
    EXPECT_TRUE(m_manager->potentialMisMatch());
    EXPECT_EQ(m_controller->calls().size(), 1) << "a failed write hands nothing over";

    // No number given: both writes still name their files alike.
    ASSERT_TRUE(write(blobs(QStringLiteral("two")), onlyAChanged(cleanB)).isNull());
    // With the mismatch mark set, the mirror is written during write() itself, so the checks below
    // can read it before runHeld(). The update still goes to the controller, which is told which
    // files to send.
    ASSERT_EQ(m_controller->calls().size(), 2);
    // Both folders must use the same number for group A and the index, or the files would count as
    // different ones although they say the same.
    const qint64 number = numberOf(m_package, kA);
    EXPECT_EQ(numberOf(m_mirror, kA), number);
    EXPECT_TRUE(entriesOf(m_mirror).contains(QStringLiteral("index_%1_%2.xml").arg(kDevice).arg(number)));
    const QStringList addedB = m_controller->calls().at(1).added.filter(QStringLiteral("group_") + kB);
    ASSERT_EQ(addedB.size(), 1) << "what the mirror lacked goes up too";
    EXPECT_EQ(readFile(QDir(m_mirror).filePath(addedB.at(0))), bytesSaying(QStringLiteral("B")));
    // Group B is left out of the comparison because the mirror got a new file for it, while the
    // package kept its old one, so their names may differ. Its bytes are compared separately
    // above.
    const auto withoutB = [](QVariantMap files) {
        files.removeIf([](const auto &entry) { return entry.key().startsWith(QStringLiteral("group_") + kB); });
        return files;
    };
    EXPECT_EQ(withoutB(contentsOf(m_mirror)), withoutB(contentsOf(m_package)));
    EXPECT_TRUE(m_manager->potentialMisMatch()) << "cleared only when the controller runs the update";

    m_controller->runHeld();
    EXPECT_FALSE(m_manager->potentialMisMatch());

    // A number given is kept.
    m_manager->setPotentialMisMatch(true);
    // Group A, once written with this map, must bear exactly number + 5 in both folders, so the
    // number passed in takes the place of one worked out during the write.
    QVariantMap info = onlyAChanged(cleanB);
    info.insert(QStringLiteral("provisionalTransNo"), number + 5);
    ASSERT_TRUE(write(blobs(QStringLiteral("three")), info).isNull());
    EXPECT_EQ(numberOf(m_package, kA), number + 5);
    EXPECT_EQ(numberOf(m_mirror, kA), number + 5);
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, CancelledOrFailedMirrorUpdatesMarkMismatch)
{
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    // The package has been written but the update never ran. The mirror stays absent, and the mark
    // records that it is behind.
    m_controller->cancelHeld();
    EXPECT_TRUE(m_manager->potentialMisMatch());
    EXPECT_FALSE(QFileInfo::exists(m_mirror));

    // A mirror that cannot be read stops the queued transfers: the update behind it is cancelled.
    m_manager->setPotentialMisMatch(false);
    ASSERT_TRUE(write(blobs(QStringLiteral("two")), onlyAChanged(numberOf(m_package, kB))).isNull());
    ASSERT_TRUE(write(blobs(QStringLiteral("three")), onlyAChanged(numberOf(m_package, kB))).isNull());
    m_controller->runHeld();
    // There is one abort for two updates: the first fails and aborts, and that cancels the second
    // before runHeld() gets to it.
    ASSERT_EQ(m_controller->aborts().size(), 1);
    EXPECT_EQ(m_controller->aborts().at(0).domain(), platform::FileSystem::ErrorDomain);
    EXPECT_TRUE(m_manager->potentialMisMatch());
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, DownloadsAreMergedThenChecked)
{
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    m_controller->runHeld();
    const QString oldA = entriesOf(m_package).filter(QStringLiteral("group_") + kA).value(0);
    // A number 8 higher than the present file's, as a later write on another device would have.
    // Nothing written here so far uses that name.
    const QString newA = QStringLiteral("group_%1_%2.xml").arg(kA).arg(numberOf(m_package, kA) + 8);
    const QString otherStatistics = QStringLiteral("statistics_%1.xml").arg(kOther);
    writeFile(QDir(m_mirror).filePath(newA), bytesSaying(QStringLiteral("A from elsewhere")));
    writeFile(QDir(m_mirror).filePath(otherStatistics), bytesSaying(QStringLiteral("other device")));
    const std::optional<ModDates> known = m_manager->lastKnownModDates();

    // "missing.xml" is not in the mirror and must be passed over without spoiling the rest. The
    // old file of group A is named as removed, though the test leaves it in the mirror.
    m_manager->downloaded({newA, QStringLiteral("missing.xml"), otherStatistics}, {oldA});
    m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();

    // The package should end up with what the mirror holds, less the file reported as removed. The
    // missing name must not appear in it.
    QStringList expected = entriesOf(m_mirror);
    expected.removeAll(oldA);
    EXPECT_EQ(entriesOf(m_package), expected);
    EXPECT_EQ(readFile(QDir(m_package).filePath(newA)), bytesSaying(QStringLiteral("A from elsewhere")));
    expectReadableByPlistlib(m_package);
    EXPECT_EQ(m_manager->checks.load(), 1);
    EXPECT_EQ(m_manager->lastCheck, QStringLiteral("checkAfterDropboxDownload"));
    EXPECT_TRUE(m_manager->guardsFinishedFirst);
    // Had the merge updated these dates itself, the check would find nothing new and the store
    // would not be reloaded.
    EXPECT_EQ(m_manager->lastKnownModDates(), known) << "the check must see the merge as a change";

    // A file downloaded again under its name replaces the one there.
    writeFile(QDir(m_mirror).filePath(otherStatistics), bytesSaying(QStringLiteral("other device later")));
    m_manager->downloaded({otherStatistics}, {});
    m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(entriesOf(m_package), expected);
    EXPECT_EQ(readFile(QDir(m_package).filePath(otherStatistics)), bytesSaying(QStringLiteral("other device later")));
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, DownloadsNamedOutsideTheMirrorOrEmptyChangeNothing)
{
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    m_controller->runHeld();
    // Files a bad name would reach: beside the mirror, in a folder inside it, and beside the package.
    writeFile(m_elsewhere.filePath(QStringLiteral("outside.xml")), bytesSaying(QStringLiteral("outside")));
    writeFile(QDir(m_mirror).filePath(QStringLiteral("sub/inner.xml")), bytesSaying(QStringLiteral("inner")));
    writeFile(QDir(m_settingsFolder).filePath(QStringLiteral("victim.xml")), bytesSaying(QStringLiteral("victim")));
    // Taken after the first update, so any file that one of the bad names brings in or deletes
    // shows up as a difference.
    const QVariantMap package = contentsOf(m_package);

    struct Case
    {
        const char *name;
        QStringList downloaded;
        QStringList removed;
    };
    // The names try to leave the folder upwards, to go down into a sub-folder, or to name the
    // folder itself. In the last case "../Settings.quillspinnersettings" leads back to the
    // package, so following it would remove the package as a whole.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"parent", {QStringLiteral("../outside.xml")}, {}},
        {"sub-folder", {QStringLiteral("sub/inner.xml")}, {}},
        {"dots and empty", {QStringLiteral(".."), QStringLiteral("."), QString()}, {QStringLiteral("..")}},
        {"removal outside", {}, {QStringLiteral("../victim.xml"), QStringLiteral("../Settings.quillspinnersettings")}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_manager->downloaded(testCase.downloaded, testCase.removed);
        m_manager->internalCoordinationQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(contentsOf(m_package), package);
        EXPECT_TRUE(QFileInfo::exists(QDir(m_settingsFolder).filePath(QStringLiteral("victim.xml"))));
    }
    EXPECT_EQ(m_manager->checks.load(), 0) << "bad names count as none given";
}

QStringList groupNames()
{
    QStringList names;
    // Reads the shared store at the time of the call, so it can be polled until a reload has come
    // through.
    for (const auto &group : VLQSSnippetsController::snippetsController()->snippetGroups())
        names.append(group->name());
    return names;
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, DownloadIntoTheStoresMirrorReloadsTheStore)
{
    // The store has to let go of any earlier settings first. With "SyncMethod" then set to
    // "Dropbox", loading picks the manager that keeps a mirror.
    qstest::resetStore();
    platform::UserDefaults::standardUserDefaults().setObject(QStringLiteral("Dropbox"), QStringLiteral("SyncMethod"));
    VLQSSnippetsController &store = *VLQSSnippetsController::snippetsController();
    std::atomic<int> loads {0};
    Error loadError;
    store.loadSettingsThen([&](const Error &error) {
        // The error is stored before the counter goes up. The test waits for the counter, so it
        // never reads an error that is still to be written.
        loadError = error;
        ++loads;
    });
    // Waits for two things: the end of the load and the first update handed to the controller.
    // runHeld() would have nothing to run if the second had not happened yet.
    ASSERT_TRUE(waitUntil([&] { return loads.load() > 0 && !m_controller->calls().isEmpty(); }));
    ASSERT_TRUE(loadError.isNull()) << loadError.description().toStdString();
    const auto manager = std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(store.fileMgr());
    ASSERT_TRUE(manager);
    m_controller->runHeld();
    // This is the mirror of the store's own manager, not m_mirror, which belongs to the fixture's
    // manager.
    const QString mirror = manager->dropboxURL().toLocalFile();
    EXPECT_EQ(contentsOf(mirror), contentsOf(m_package)) << "the first save made the whole mirror";
    ASSERT_TRUE(groupNames().contains(QStringLiteral("Signatures")));

    // Another device renamed "Signatures": the controller downloaded its new file and learnt the old one went.
    QString oldFile;
    QVariantMap group;
    for (const QString &name : entriesOf(mirror)) {
        // Each entry is parsed into the same variable, and the loop stops at the match, so
        // afterwards group holds the contents of oldFile, ready to be changed.
        group = platform::PropertyList::read(readFile(QDir(mirror).filePath(name))).toMap();
        if (name.startsWith(QStringLiteral("group_"))
            && group.value(QStringLiteral("name")) == QStringLiteral("Signatures")) {
            oldFile = name;
            break;
        }
    }
    ASSERT_FALSE(oldFile.isEmpty());
    // Only the name changes. The UID in the file name stays the same, so the store has to take
    // this for the same group and not for an additional one.
    group.insert(QStringLiteral("name"), QStringLiteral("Signed Elsewhere"));
    const QString uid = VLQSSettingsPackageFormat::uidFromGroupFileName(oldFile);
    const QString newFile = QStringLiteral("group_%1_%2.xml")
                                .arg(uid)
                                .arg(VLQSSettingsPackageFormat::transnoFromGroupFileName(oldFile) + 8);
    writeFile(QDir(mirror).filePath(newFile), platform::PropertyList::writeXml(group));
    ASSERT_TRUE(QFile::remove(QDir(mirror).filePath(oldFile)));

    manager->downloaded({newFile}, {oldFile});
    // The merge and the reload run in the background, so the new name is waited for. Once it is
    // there the old name must be gone, as both come from one group.
    EXPECT_TRUE(waitUntil([] { return groupNames().contains(QStringLiteral("Signed Elsewhere")); }));
    EXPECT_FALSE(groupNames().contains(QStringLiteral("Signatures")));
    EXPECT_TRUE(entriesOf(m_package).contains(newFile));
    EXPECT_FALSE(entriesOf(m_package).contains(oldFile));
    EXPECT_EQ(platform::PropertyList::read(readFile(QDir(m_package).filePath(newFile))).toMap(), group);
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, MovingElsewhereIsRefused)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    ASSERT_TRUE(write(blobs(QStringLiteral("one")), std::nullopt).isNull());
    // The package exists at this point, so the refusal is due to the destination and not to
    // missing settings. The checks below see that neither the manager nor the disk has changed.
    const Error error = m_manager->moveSettingsTo(QUrl::fromLocalFile(m_elsewhere.filePath(QStringLiteral("x"))), true);
    EXPECT_EQ(error.domain(), VLQSSCErrorDomain);
    EXPECT_EQ(error.code(), 25);
    EXPECT_TRUE(error.description().endsWith(QStringLiteral("Cannot move Dropbox settings")))
        << error.description().toStdString();
    // The refusal is also reported once as an assertion failure. SetUp set the counter back, so
    // the number here is exact.
    EXPECT_EQ(platform::Assertion::failureCount(), 1);
    EXPECT_EQ(m_manager->theFileURL(), QUrl::fromLocalFile(m_package));
    EXPECT_FALSE(QFileInfo::exists(m_elsewhere.filePath(QStringLiteral("x"))));

    // Without a destination it stays where the base class puts it: the default package.
    EXPECT_TRUE(m_manager->moveSettingsTo({}, false).isNull());
    EXPECT_EQ(QDir::cleanPath(m_manager->theFileURL().toLocalFile()), QDir::cleanPath(m_package));
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, DefaultLocationTakesACopyOfTheMirrorOrKeepsThePackage)
{
    // The package holds one index of this device, and the mirror holds different files. After a
    // copy the package must match the mirror alone, without a remnant of its own index.
    writeFile(
        QDir(m_package).filePath(QStringLiteral("index_%1_1.xml").arg(kDevice)), bytesSaying(QStringLiteral("own")));
    writeFile(
        QDir(m_mirror).filePath(QStringLiteral("index_%1_7.xml").arg(kOther)), bytesSaying(QStringLiteral("synced")));
    writeFile(QDir(m_mirror).filePath(QStringLiteral("group_%1_7.xml").arg(kA)), bytesSaying(QStringLiteral("group")));
    const QVariantMap package = contentsOf(m_package);
    const QVariantMap mirror = contentsOf(m_mirror);
    // The listing of the folder around the package is compared after both the failed and the
    // successful copy, to catch temporary folders left next to it.
    const QStringList beside = entriesOf(m_settingsFolder);
    // The manager first points somewhere else and has a bookmark, so the test can see when both
    // are changed.
    m_manager->setTheFileURL(QUrl::fromLocalFile(m_elsewhere.filePath(QStringLiteral("Linked.quillspinnersettings"))));
    m_manager->setTheBookmarkWrapperURL(QUrl::fromLocalFile(m_elsewhere.filePath(QStringLiteral("alias"))));

    {
        platform::TestingFileSystem fileSystem;
        platform::TestingFileSystem::Installer installer(fileSystem);
        // Four bytes are less than any of the files needs, so the copy fails on the way. The old
        // package must then still be whole and the manager must not point to it.
        fileSystem.setSpaceLeft(4);
        EXPECT_FALSE(m_manager->setDefaultLocation(true).isNull());
    }
    EXPECT_EQ(contentsOf(m_package), package);
    EXPECT_EQ(entriesOf(m_settingsFolder), beside) << "nothing half-copied is left beside";
    EXPECT_NE(QDir::cleanPath(m_manager->theFileURL().toLocalFile()), QDir::cleanPath(m_package));

    EXPECT_TRUE(m_manager->setDefaultLocation(true).isNull());
    // The package is replaced and not merged: its former index is gone. The mirror is a source
    // only and keeps its files.
    EXPECT_EQ(contentsOf(m_package), mirror);
    EXPECT_EQ(contentsOf(m_mirror), mirror);
    EXPECT_EQ(entriesOf(m_settingsFolder), beside);
    EXPECT_EQ(QDir::cleanPath(m_manager->theFileURL().toLocalFile()), QDir::cleanPath(m_package));
    EXPECT_TRUE(m_manager->theBookmarkWrapperURL().isEmpty());
    expectReadableByPlistlib(m_package);

    // Without a package there, the copy is simply put in place; NO only points the manager there.
    ASSERT_TRUE(QDir(m_package).removeRecursively());
    EXPECT_TRUE(m_manager->setDefaultLocation(true).isNull());
    EXPECT_EQ(contentsOf(m_package), mirror);
    // Adds a file to the mirror that the package lacks. With false no copy is made, so the package
    // must not gain it.
    writeFile(QDir(m_mirror).filePath(QStringLiteral("group_%1_9.xml").arg(kB)), bytesSaying(QStringLiteral("later")));
    EXPECT_TRUE(m_manager->setDefaultLocation(false).isNull());
    EXPECT_EQ(contentsOf(m_package), mirror);
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, DefaultMirrorIsMadeInDocuments)
{
    const QString expected
        = platform::HomeDirectory::filePath(QStringLiteral("Documents/Local Dropbox.quillspinnersettings"));
    // The folder is removed first, so the call has to create both it and the mirror inside it.
    // Asking for the location is enough to do that.
    QDir(platform::HomeDirectory::filePath(QStringLiteral("Documents"))).removeRecursively();
    const QUrl url = VLQSSettingsDropboxPackageManager::localDropboxCopyURL();
    EXPECT_EQ(QDir::cleanPath(url.toLocalFile()), QDir::cleanPath(expected));
    EXPECT_TRUE(QFileInfo(expected).isDir());

    VLQSSettingsDropboxPackageManager manager;
    EXPECT_EQ(manager.dropboxURL(), url);
    // An override counts from the next call on, and an empty URL takes it back, after which the
    // default mirror is used again.
    manager.overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(m_mirror));
    EXPECT_EQ(manager.dropboxURL(), QUrl::fromLocalFile(m_mirror));
    manager.overrideLocalCopyLocationOrNil({});
    EXPECT_EQ(manager.dropboxURL(), url);
}

TEST_F(VLQSSettingsDropboxPackageManagerTest, LocatorMakesTheMirrorManagerWhileSyncedWithDropbox)
{
    struct Case
    {
        const char *name;
        const char *syncMethod;
        const char *present; // "", "package" or "single"
        // Whether the located manager is the one with a mirror. A single settings file gives the
        // legacy manager even when the sync method is Dropbox, so the file present is weighed
        // before the setting.
        bool mirrored;
        bool legacy;
    };
    const Case cases[] = {
        {"nothing, Dropbox", "Dropbox", "", true, false},
        {"package, Dropbox", "Dropbox", "package", true, false},
        {"single file, Dropbox", "Dropbox", "single", false, true},
        {"package, iCloud", "iCloud", "package", false, false},
        {"nothing, legacy", "legacy", "", false, false},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Emptied for each case, since a package or single file left by the one before would
        // change what is found.
        QDir(m_settingsFolder).removeRecursively();
        QDir().mkpath(m_settingsFolder);
        // The C strings are wrapped in QByteArray so that their characters are compared and not
        // their addresses.
        if (QByteArray(testCase.present) == "package")
            writeFile(QDir(m_package).filePath(QStringLiteral("index_%1_1.xml").arg(kDevice)), bytesSaying("i"));
        if (QByteArray(testCase.present) == "single")
            writeFile(QDir(m_settingsFolder).filePath(QStringLiteral("Settings.quillspinner")), bytesSaying("s"));
        platform::UserDefaults::standardUserDefaults().setObject(
            QString::fromLatin1(testCase.syncMethod), QStringLiteral("SyncMethod"));

        bool notFound = false;
        Error error;
        const auto manager = VLQSSettingsFileManager::locateSettings(&notFound, nullptr, nullptr, &error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_TRUE(manager);
        // An empty folder is reported through notFound and not as an error, and a manager is still
        // returned for the place where settings are to be made.
        EXPECT_EQ(notFound, QByteArray(testCase.present).isEmpty());
        EXPECT_EQ(std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(manager) != nullptr, testCase.mirrored);
        EXPECT_EQ(manager->legacy(), testCase.legacy);
        // A legacy manager works on the single file, so the package path is expected just for the
        // others.
        if (!testCase.legacy) {
            EXPECT_EQ(QDir::cleanPath(manager->theFileURL().toLocalFile()), QDir::cleanPath(m_package));
        }
    }
}

} // namespace
