// The library at start and at quit: a load answers the groups in order or says why it failed, and quitting leaves
// the files complete, a damaged library as it was.

#include "qstouch/LibraryLifecycle.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/UI/kernel/Application.h"
#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"

#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/PeerLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

// Runs the main queue until the list shows a load's outcome.
bool waitForOutcome(bool &done)
{
    const QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

// Each case starts from three groups of two snippets written where the load looks, which the store then forgets;
// the package goes again at the end, as the program's home is shared by its cases.
class LibraryLifecycleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        qstest::resetStore();
        package = VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile();
        ASSERT_FALSE(package.isEmpty());
        QDir(package).removeRecursively();
        qspeer::installLibrary(*store, 3, 2);
        const platform::Error error = qspeer::writeWholePackage(*store, package);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        store->exclusive([&] {
            store->setSnippetGroups({});
            store->setSettings(QVariantMap());
        });
    }
    void TearDown() override
    {
        qstest::resetStore();
        QDir(package).removeRecursively();
    }

    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    QString package;
};

TEST_F(LibraryLifecycleTest, LoadAnswersTheGroupsOfThePackageAndQuitLeavesADamagedOneAlone)
{
    LibraryLifecycle library(store);
    bool done = false;
    QStringList groupNames;
    QString failureText;
    const auto show = [&](const QStringList &names, const platform::Error &failure) {
        groupNames = names;
        failureText = failure.isNull() ? QString() : LibraryLifecycle::describe(failure);
        done = true;
    };

    // A library damaged past reading (the index and every group file): the list says why, and every file stays as
    // it was, at quit too.
    const QStringList damagedFiles
        = QDir(package).entryList({QStringLiteral("index_*"), QStringLiteral("group_*")}, QDir::Files);
    ASSERT_FALSE(damagedFiles.filter(QStringLiteral("index_")).isEmpty());
    const QMap<QString, QByteArray> before = qspeer::filesIn(package);
    for (const QString &name : damagedFiles) {
        QFile file(package + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<?xml version=\"1.0\"?><plist><dict><key>");
    }
    const QMap<QString, QByteArray> damaged = qspeer::filesIn(package);
    // Nothing is set aside beside the package either (an earlier test of the process may have left its own files).
    const QStringList beside = QDir(package + QStringLiteral("/..")).entryList(QDir::Files);
    library.load(show);
    ASSERT_TRUE(waitForOutcome(done));
    EXPECT_TRUE(groupNames.isEmpty());
    EXPECT_FALSE(failureText.isEmpty());
    EXPECT_TRUE(library.saveBeforeQuitting(std::chrono::seconds(10)));
    EXPECT_EQ(qspeer::filesIn(package), damaged);
    EXPECT_EQ(QDir(package + QStringLiteral("/..")).entryList(QDir::Files), beside);

    // Mended, the next start loads it and lists the groups in order.
    for (const QString &name : damagedFiles) {
        QFile file(package + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(before.value(name));
    }
    done = false;
    library.load(show);
    ASSERT_TRUE(waitForOutcome(done));
    EXPECT_EQ(
        groupNames, QStringList({QStringLiteral("Group 0"), QStringLiteral("Group 1"), QStringLiteral("Group 2")}))
        << failureText.toStdString();
    EXPECT_TRUE(library.saveBeforeQuitting(std::chrono::seconds(20)));
    store->stopMonitoringSettingsFile();
}

// The failure reports, kept.
class ReportRecorder : public VLQSApplicationServices
{
public:
    QStringList reports; // main thread

    void logActionWithParameters(const QString &, const QVariantMap &) override { }
    void handleFailReason(const QString &reason, const QString &title, const QString &message, const QString &noteText,
        const QVariant &) override
    {
        reports.append(QStringList {reason, title, message, noteText}.join(QStringLiteral(" | ")));
    }
};

// One edit of the first group's first snippet, in a transaction that arms the timed save.
void editFirstSnippet(const QString &text)
{
    const auto store = VLQSSnippetsController::snippetsController();
    store->exclusive([&] {
        store->beginSettingsTransaction();
        const auto snippet = store->snippetGroups().first()->snippets().first();
        snippet->setPlainText(text);
        store->completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, snippet->UIDString()}});
    });
    store->fileQ().sync([] {});
}

TEST_F(LibraryLifecycleTest, AQuitWritesTheLibraryOnceAfterTheDelegatesBackgroundStep)
{
    qstest::AppDelegateStage stage;
    stage.launch();
    bool loaded = false;
    stage.delegate->ensureSettingsLoadedBefore([&](const platform::Error &) { loaded = true; }, true);
    ASSERT_TRUE(waitForOutcome(loaded));
    ASSERT_TRUE(store->haveSettingsLoaded());

    // Every byte the quit writes is counted: with no change pending, the group-list proxy and the keyboard file.
    platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    LibraryLifecycle library(store);
    ui::Application::shared().handleLifeCycleEvent(ui::Application::LifeCycleEvent::Quit);
    ASSERT_TRUE(library.saveBeforeQuitting(std::chrono::seconds(20)));
    const QString folder = QFileInfo(package).path();
    const qint64 keyboard = QFileInfo(folder + QStringLiteral("/Keyboard.quillspinner")).size();
    const qint64 proxy = QFileInfo(folder + QStringLiteral("/Groups.proxy")).size();
    ASSERT_GT(keyboard, 0);
    ASSERT_GT(proxy, 0);
    EXPECT_EQ(fileSystem.bytesWritten(), keyboard + proxy);
    store->stopMonitoringSettingsFile();
}

TEST_F(LibraryLifecycleTest, AQuitOnAFullDiskSaysTheChangeWasNotSavedAndTheChangeLandsOnceThereIsRoom)
{
    LibraryLifecycle library(store);
    bool done = false;
    library.load([&](const QStringList &, const platform::Error &) { done = true; });
    ASSERT_TRUE(waitForOutcome(done));
    ASSERT_TRUE(store->haveSettingsLoaded());
    const auto recorder = std::make_shared<ReportRecorder>();
    VLQSApplicationServices::setShared(recorder);
    const auto stopRecording = qScopeGuard([] { VLQSApplicationServices::setShared(nullptr); });
    editFirstSnippet(QStringLiteral("no room"));
    const QMap<QString, QByteArray> before = qspeer::filesIn(package);
    {
        platform::TestingFileSystem fileSystem;
        platform::TestingFileSystem::Installer installer(fileSystem);
        fileSystem.setSpaceLeft(0);
        EXPECT_FALSE(library.saveBeforeQuitting(std::chrono::seconds(20)));
    }
    ASSERT_EQ(recorder->reports.size(), 1);
    const QStringList report = recorder->reports.first().split(QStringLiteral(" | "));
    ASSERT_EQ(report.size(), 4);
    EXPECT_EQ(report[0], QStringLiteral("quit_save_failed"));
    EXPECT_EQ(report[1], QStringLiteral("Changes Not Saved"));
    EXPECT_TRUE(report[2].startsWith(QStringLiteral("Your latest changes could not be saved before quitting: ")))
        << report[2].toStdString();
    // The desktop notification carries the whole text.
    EXPECT_EQ(report[3], report[2]);
    EXPECT_EQ(qspeer::filesIn(package), before);

    // With room again (while running, as before) the change lands.
    platform::LockedValue<std::optional<platform::Error>> saved;
    store->saveNowIfTimedSaveOutstandingThen([&](const platform::Error &error) { saved.set(error); });
    ASSERT_TRUE(qstest::waitUntil([&] { return saved.get().has_value(); }));
    EXPECT_TRUE(saved.get()->isNull()) << saved.get()->description().toStdString();
    EXPECT_NE(qspeer::filesIn(package), before);
    store->stopMonitoringSettingsFile();
    qstest::resetStore();
}

} // namespace
