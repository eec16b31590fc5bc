/*
 * Exercises the kit's core in one process, mostly through VFKFakeService: file objects, directory
 * listings, type identifiers, stored settings, the sign-in gate, operation queues and bundled
 * texts. Services and file objects keep static state, such as the last default instance and the
 * import folder, so the fixture resets it around each test. The storage tests set values on one
 * instance, save them under its storage key and expect a second instance to bring them back. The
 * queue tests run work asynchronously and wait for the operations to end before they read the
 * results.
 */
#include "FakeService.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"
#include "tests/support/TestCase.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class VFKCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This runs before each test, so registering the same class again has to be harmless.
        registerFakeService();
        VFKFakeService::reset();
        VFKService::resetForTesting();
    }
    void TearDown() override
    {
        VFKService::resetForTesting();
        // An empty URL means that no import folder is set, which is the state the import location
        // test expects to start from.
        VFKFileObject::setImportDirectoryURL(QUrl());
    }
};

} // namespace

TEST_F(VFKCoreTest, FileObjectNamesAndEquality)
{
    const auto remote = VFKFileObject::initWithRemotePath(QStringLiteral("/a/b/c.txt"), false);
    EXPECT_EQ(remote->fileName(), QStringLiteral("c.txt"));
    // Percent escapes are decoded for display: "My%20Notes.txt" becomes "My Notes.txt".
    EXPECT_EQ(
        VFKFileObject(QStringLiteral("/a/My%20Notes.txt"), false).escapedFileName(), QStringLiteral("My Notes.txt"));
    // A carriage return in a name is shown as a slash. A name can thus contain a slash on screen
    // without splitting the remote path.
    EXPECT_EQ(VFKFileObject(QStringLiteral("/a/x\ry"), false).escapedFileName(), QStringLiteral("x/y"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto local = VFKFileObject::initWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(local->fileName(), QStringLiteral("doc.txt"));
    EXPECT_TRUE(local->lastModifiedDate().isValid());
    // Two separately built objects are equal when they have the same file URL; the instance does
    // not matter.
    EXPECT_TRUE(local->isEqual(VFKFileObject(QUrl::fromLocalFile(path))));
    // Remote items with the same path are not equal: they have no file URL.
    EXPECT_FALSE(remote->isEqual(VFKFileObject(QStringLiteral("/a/b/c.txt"), false)));
    // The same object gave a valid date a moment ago and gives none after the removal, so these
    // answers follow the disk and are not kept from the first call.
    QFile::remove(path);
    EXPECT_FALSE(local->isDirectory());
    EXPECT_FALSE(local->lastModifiedDate().isValid());
    // A folder that exists answers for itself.
    EXPECT_TRUE(VFKFileObject(QUrl::fromLocalFile(dir.path())).isDirectory());
}

TEST_F(VFKCoreTest, ImportLocationsNeverLeaveTheImportFolder)
{
    // With no import folder set there is no place to import to, and the result is an empty URL
    // even for a good name.
    EXPECT_TRUE(VFKFileObject::localImportURLWithFilename(QStringLiteral("a.txt")).isEmpty());
    QTemporaryDir dir;
    VFKFileObject::setImportDirectoryURL(QUrl::fromLocalFile(dir.path()));
    EXPECT_EQ(VFKFileObject::localImportURLWithFilename(QStringLiteral("a b.txt")).toLocalFile(),
        dir.filePath(QStringLiteral("a b.txt")));
    qstest::startCapturingLog();
    // The refused names are an empty one, the two dot entries, one with a slash and one with a NUL
    // character. None of them names a plain file directly inside the folder.
    for (const QString &name :
        {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("x") + QChar(0)}) {
        EXPECT_TRUE(VFKFileObject::localImportURLWithFilename(name).isEmpty()) << name.toStdString();
    }
    qstest::stopCapturingLog();
    // Five refused names are expected to leave five log lines. The lines are taken after capturing
    // stops, so later calls cannot add to the count.
    EXPECT_EQ(qstest::takeLogLines().size(), 5);
    // A remote path ending in ".." gives no local name either.
    EXPECT_TRUE(VFKFileObject(QStringLiteral("/x/.."), false).localImportURL().isEmpty());
}

TEST_F(VFKCoreTest, DataSourceItemsPackagesAndTypes)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    service->setPackageExtensionsArray({QStringLiteral("pkg")});
    VFKFakeDataSource source;
    source.initWithRemoteFileObject(VFKFileObject::initWithRemotePath(QStringLiteral("/"), true),
        {QStringLiteral("com.adobe.pdf"), QStringLiteral("public.plain-text")}, service);
    source.addDirectoryItem(VFKFileObject::initWithRemotePath(QStringLiteral("/zeta.txt"), false));
    // A null item is ignored: five real items are added in all, and the count below is five.
    source.addDirectoryItem(nullptr);
    // Inserting at 0 gives Report.PDF, zeta.txt. Index 7 is past the end of those two, so
    // Settings.pkg is appended at 2. Indexes 3 and 4 then equal the current size and append alpha
    // and b.jpg.
    source.insertDirectoryItem(VFKFileObject::initWithRemotePath(QStringLiteral("/Report.PDF"), false), 0);
    source.insertDirectoryItem(VFKFileObject::initWithRemotePath(QStringLiteral("/Settings.pkg"), true), 7);
    source.insertDirectoryItem(VFKFileObject::initWithRemotePath(QStringLiteral("/alpha"), true), 3);
    source.insertDirectoryItem(VFKFileObject::initWithRemotePath(QStringLiteral("/b.jpg"), false), 4);
    ASSERT_EQ(source.numberOfDirectoryItems(), 5);
    EXPECT_EQ(source.itemTitleAtIndex(2), QStringLiteral("Settings.pkg"));
    EXPECT_EQ(source.itemTitleAtIndex(3), QStringLiteral("alpha"));
    // The sort ignores case: b.jpg comes before Report.PDF, although a plain character comparison
    // would put the capital R first.
    source.sortDirectoryItems();

    struct Row
    {
        QString title;
        bool folder;
        bool importable;
        QString image;
    };
    // Settings.pkg was added as a directory but counts as a file because "pkg" is a package
    // extension. b.jpg is not importable since its type is neither PDF nor plain text, while
    // Report.PDF matches in spite of its capital extension.
    const Row rows[] = {
        {"alpha", true, false, "icon-folder.png"},
        {"b.jpg", false, false, "icon-file.png"},
        {"Report.PDF", false, true, "icon-file.png"},
        {"Settings.pkg", false, false, "icon-file.png"},
        {"zeta.txt", false, true, "icon-file.png"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(source.itemTitleAtIndex(i), rows[i].title);
        EXPECT_EQ(source.itemIsFolderAtIndex(i), rows[i].folder);
        // Importability is compared for files only, so the value in the folder's row is not
        // checked.
        if (!rows[i].folder) {
            EXPECT_EQ(source.itemIsImportableAtIndex(i), rows[i].importable);
        }
        EXPECT_EQ(source.itemImageNameAtIndex(i), rows[i].image);
        EXPECT_FALSE(source.itemImageAtIndex(i).isNull());
    }
    // The valid indexes are 0 to 4; one past the end and a negative index both give null.
    EXPECT_EQ(source.fileObjectAtIndex(5), nullptr);
    EXPECT_EQ(source.fileObjectAtIndex(-1), nullptr);
    // The package extension is compared exactly.
    service->setPackageExtensionsArray({QStringLiteral("PKG")});
    // Index 3 is Settings.pkg. With "PKG" registered its extension no longer matches, so it turns
    // back into a folder. The change shows at once, without adding the items again.
    EXPECT_TRUE(source.itemIsFolderAtIndex(3));
    // Without a type list every file may be picked.
    source.setUTIArray({}, false);
    // Index 1 is b.jpg, which the earlier type list refused.
    EXPECT_TRUE(source.itemIsImportableAtIndex(1));
    source.clearDirectoryItems();
    EXPECT_EQ(source.numberOfDirectoryItems(), 0);
}

TEST_F(VFKCoreTest, TypeIdentifiersFromExtensionsWithConformance)
{
    using platform::TypeIdentifier;
    // The lookup ignores case, and going back does not restore the input: "JPG" gives public.jpeg,
    // whose preferred extension is "jpeg".
    EXPECT_EQ(TypeIdentifier::preferredIdentifierForExtension(QStringLiteral("JPG")), QStringLiteral("public.jpeg"));
    EXPECT_EQ(TypeIdentifier::preferredExtensionForIdentifier(QStringLiteral("public.jpeg")), QStringLiteral("jpeg"));
    EXPECT_TRUE(TypeIdentifier::conformsTo(QStringLiteral("public.jpeg"), QStringLiteral("public.image")));
    // Conformance follows the whole chain: public.jpeg is a public.image, which is itself a
    // public.data. Text lies on another branch.
    EXPECT_TRUE(TypeIdentifier::conformsTo(QStringLiteral("public.jpeg"), QStringLiteral("public.data")));
    EXPECT_FALSE(TypeIdentifier::conformsTo(QStringLiteral("public.jpeg"), QStringLiteral("public.text")));
    EXPECT_EQ(TypeIdentifier::preferredIdentifierForMimeType(QStringLiteral("application/pdf")),
        QStringLiteral("com.adobe.pdf"));
    // An extension with no declared type still gets an identifier, a dynamic one with the prefix
    // "dyn.", so callers do not receive an empty string.
    EXPECT_TRUE(TypeIdentifier::preferredIdentifierForExtension(QStringLiteral("zzq")).startsWith("dyn."));
    EXPECT_EQ(TypeIdentifier::preferredIdentifierForExtension(QStringLiteral("quillspinnersettings")),
        QStringLiteral("com.veltoworks.quillspinner.settings"));
}

TEST_F(VFKCoreTest, StoredDataUnderTheServiceKey)
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Asking by key can give null, as it does for "Other". The same call near the end succeeds for
    // a key that has been saved.
    EXPECT_EQ(VFKService::initWithStorageKey<VFKFakeService>(QStringLiteral("Other")), nullptr);

    auto first = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    EXPECT_EQ(first->storageKey(), QStringLiteral("Fake - Default"));
    EXPECT_EQ(VFKService::lastDefaultInstanceForTesting(), first);
    // Nothing to store is still written.
    qstest::startCapturingLog();
    first->saveStoredData();
    qstest::stopCapturingLog();
    EXPECT_EQ(qstest::takeLogLines(), QStringList {QStringLiteral("Saving storedData with key - Fake - Default")});
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("Fake - Default")).toMap(), QVariantMap());

    first->setBaseRemoteFileObject(VFKFileObject::initWithRemotePath(QStringLiteral("/Docs"), true));
    // The values are deliberately out of alphabetical order, so the comparison below also shows
    // that saving keeps their order.
    first->setRemoteDataObjectsArray(QVariantList {QStringLiteral("b"), QStringLiteral("a")});
    first->saveStoredData();
    const QVariantMap expected {{QStringLiteral("remotePath"), QStringLiteral("/Docs")},
        {QStringLiteral("remoteDataObjects"), QVariantList {QStringLiteral("b"), QStringLiteral("a")}}};
    EXPECT_EQ(defaults.objectForKey(QStringLiteral("Fake - Default")).toMap(), expected);

    auto second = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    EXPECT_EQ(VFKService::lastDefaultInstanceForTesting(), second);
    ASSERT_TRUE(second->baseRemoteFileObject());
    // The stored map holds only the path; the folder flag is not in it, and the object is rebuilt
    // as a directory.
    EXPECT_TRUE(second->baseRemoteFileObject()->isDirectory());
    EXPECT_EQ(second->baseRemoteFileObject()->remotePath(), QStringLiteral("/Docs"));
    EXPECT_EQ(second->generateStoredData(), expected);

    auto keyed = VFKService::initWithStorageKey<VFKFakeService>(QStringLiteral("Fake - Default"));
    ASSERT_TRUE(keyed);
    // Creating a service by key leaves the last default instance alone; only the default
    // initialiser replaced it above.
    EXPECT_EQ(VFKService::lastDefaultInstanceForTesting(), second);
    EXPECT_EQ(keyed->exportTitle(), QStringLiteral("Copy to Fake"));
}

TEST_F(VFKCoreTest, TheSignInGateAndResume)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    // The gate passes when no sign-in is needed, even though authorized is false, and nobody is
    // prompted. When it is needed, authorize() returns false after one prompt.
    service->needsSignIn = false;
    service->authorized = false;
    EXPECT_TRUE(service->authorize());
    EXPECT_EQ(service->prompts, 0);
    service->needsSignIn = true;
    EXPECT_FALSE(service->authorize());
    EXPECT_EQ(service->prompts, 1);
    // The refused call has also written an entry under the storage key, before any sign-in has
    // succeeded.
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().objectForKey("Fake - Default").isValid());

    // A flow saved before the sign-in restarts on a new instance; the saved mode is used once.
    service->setOperationMode(VFKService::Import);
    // A saved import is not restarted here: resume returns false, and does so again on the second
    // call.
    service->setUtiArray(std::nullopt);
    service->storeInfoForPostAuthorization();
    EXPECT_FALSE(VFKService::resume<VFKFakeService>());
    EXPECT_FALSE(VFKService::resume<VFKFakeService>());

    int calls = 0;
    service->setOperationMode(VFKService::FolderSelection);
    service->setFolderSelectionBlock([&calls](bool, std::shared_ptr<VFKService>) { ++calls; });
    service->storeInfoForPostAuthorization();
    // The new instance restarts the flow (it has no host to show the browser on); the block waits for a choice.
    EXPECT_TRUE(VFKService::resume<VFKFakeService>());
    // The resumed service is a new object reachable as the last default instance, since resume
    // itself only reports whether a flow was restarted.
    const auto resumed = std::dynamic_pointer_cast<VFKFakeService>(VFKService::lastDefaultInstanceForTesting());
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->operationMode(), unsigned(VFKService::FolderSelection));
    EXPECT_EQ(calls, 0);
}

TEST_F(VFKCoreTest, BaseClassRemindersAndAssertion)
{
    // The base class is used directly here. isAuthorized() and promptAuthorization() each log the
    // same reminder, which gives the two equal lines.
    auto service = VFKService::initWithDefaultStorageKey<VFKService>();
    qstest::startCapturingLog();
    EXPECT_FALSE(service->isAuthorized());
    service->promptAuthorization();
    qstest::stopCapturingLog();
    const QString reminder = QStringLiteral("This shouldn't do anything.  Subclass VFKService");
    EXPECT_EQ(qstest::takeLogLines(), QStringList({reminder, reminder}));
    // This must exist before the next call, so that the assertion raised by the base
    // generateStorageKey() is counted. The call still returns, with a null string.
    qstest::ExpectedAssertions assertions;
    EXPECT_TRUE(service->generateStorageKey().isNull());
    EXPECT_EQ(assertions.count(), 1);
}

TEST_F(VFKCoreTest, QueuesRunTwoTransfersAndOneListingAtATime)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    std::atomic<int> running {0};
    std::atomic<int> most {0};
    QSemaphore finished;
    const auto track = [&] {
        const int now = ++running;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once this block's count is stored or
        // another block has stored one at least as high. If now is 2 and most is 1, most becomes
        // 2.
        while (now > seen && !most.compare_exchange_weak(seen, now)) { }
        // The pause keeps a block running long enough for others to overlap with it; without it
        // the peak could stay at 1 even on a parallel queue.
        QThread::msleep(20);
        --running;
        finished.release();
    };
    for (int i = 0; i < 6; ++i)
        service->transferQueue().addOperationWithBlock(track);
    ASSERT_TRUE(finished.tryAcquire(6, 10000));
    // A block is still inside the semaphore's release when the wait returns, and Qt's semaphore orders nothing
    // ThreadSanitizer can see: wait for the operations to end before the blocks' variables go.
    service->transferQueue().waitUntilAllOperationsAreFinished();
    // Equality checks both sides: never more than two transfers at once, and at some moment really
    // two.
    EXPECT_EQ(most.load(), 2);
    // The reset comes after the wait, when no transfer block is left that could still raise the
    // value.
    most = 0;
    for (int i = 0; i < 3; ++i)
        service->metadataQueue().addOperationWithBlock(track);
    ASSERT_TRUE(finished.tryAcquire(3, 10000));
    service->metadataQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(VFKCoreTest, OperationsCancelledBeforeStartAndTransfersThatNeverEnd)
{
    auto service = VFKService::initWithDefaultStorageKey<VFKFakeService>();
    int calls = 0;
    auto cancelled = std::make_shared<VFKFakeTransferOperation>();
    cancelled->initWithFile(VFKFileObject::initWithRemotePath(QStringLiteral("/a"), false),
        [&calls](bool, std::shared_ptr<VFKFileObject>) { ++calls; }, {});
    // Cancelling comes before queueing. The operation must still reach its finished state, or the
    // wait below would hang, but neither its completion nor the fake transfer runs.
    cancelled->cancel();
    service->queueTransferOperation(cancelled);
    cancelled->waitUntilFinished();
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(VFKFakeService::transfers.isEmpty());

    // A transfer that never answers is reported as failed once the wait bound passes, and only once.
    class Silent : public VFKServiceOperation
    {
    protected:
        void main() override
        {
            runTransfer([] {});
        }
    };
    // The limit is static and shared by all operations, so it is lowered before the transfer is
    // queued and set back to five minutes once it has ended.
    VFKServiceOperation::setTransferWaitLimitForTesting(std::chrono::milliseconds(50));
    auto silent = std::make_shared<Silent>();
    std::atomic<int> reports {0};
    // It starts as true, so a false at the end can only come from the completion.
    std::atomic<bool> outcome {true};
    silent->initWithFile(VFKFileObject::initWithRemotePath(QStringLiteral("/b"), false),
        [&](bool success, std::shared_ptr<VFKFileObject>) {
            ++reports;
            outcome = success;
        },
        {});
    qstest::startCapturingLog();
    service->queueTransferOperation(silent);
    silent->waitUntilFinished();
    qstest::stopCapturingLog();
    VFKServiceOperation::setTransferWaitLimitForTesting(std::chrono::minutes(5));
    EXPECT_EQ(reports.load(), 1);
    EXPECT_FALSE(outcome.load());
    // The log names the file by the last part of its path: "/b" gives "b".
    EXPECT_EQ(qstest::takeLogLines(), QStringList {QStringLiteral("Transfer of b did not end in time")});
    EXPECT_EQ(silent->service(), service);
}

TEST_F(VFKCoreTest, KitTextsAndPictures)
{
    const std::shared_ptr<platform::Bundle> bundle = VFKBundle();
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), QStringLiteral(":/VFKResources.bundle"));
    EXPECT_EQ(VFKLocalizedString(QStringLiteral("VFKSyncFolder")), QStringLiteral("Sync Folder"));
    // An unknown key comes back unchanged, so a text that has no translation is still readable.
    EXPECT_EQ(VFKLocalizedString(QStringLiteral("VFKNoSuchKey")), QStringLiteral("VFKNoSuchKey"));
    EXPECT_EQ(VFKImageNamed(QStringLiteral("icon-folder.png")).size(), QSize(32, 32));
    EXPECT_TRUE(VFKImageNamed(QStringLiteral("no-such-picture.png")).isNull());
}

// Without the kit's resources, buttons and titles still read as their keys rather than blank. Looked at in a process
// of its own: this one may already hold the bundle open.
TEST_F(VFKCoreTest, WithoutTheKitBundleATextIsItsKey)
{
    // In this style the child runs the test program afresh, so removing the resources there leaves
    // this process's copy in place. The child exits with 0 only if the bundle, both texts and the
    // picture all behave as expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Q_CLEANUP_RESOURCE(veltofilekit_resources);
            const bool absent = !VFKBundle();
            const bool keys = VFKLocalizedString(QStringLiteral("VFKSyncFolder")) == QStringLiteral("VFKSyncFolder")
                && VFKLocalizedString(QStringLiteral("VFKReplace"), QStringLiteral("button"))
                    == QStringLiteral("VFKReplace");
            const bool noPicture = VFKImageNamed(QStringLiteral("icon-folder.png")).isNull();
            // No exit handlers: the leak check would run in the child.
            std::_Exit(absent && keys && noPicture ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
