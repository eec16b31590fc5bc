// The settings-loaded guard on real files, and the unrecoverable-error alert.

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Services/Testing/RecordingAnalyticsClient.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/tools/DesktopSession.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace qstest::store_tests;
using Event = platform::RecordingAnalyticsClient::Event;

const QString kTragedy = QStringLiteral("tragedyAlert");
const QString kSyncMethodKey = QStringLiteral("SyncMethod");

// The delegate with its usage events on a recording client and its failure reports kept.
class RecordingDelegate : public qsiphoneAppDelegate
{
public:
    using qsiphoneAppDelegate::qsiphoneAppDelegate;

    struct Report
    {
        QString reason, title, message, noteText;
        QVariant moreInfo;
        // The sync method when the report came.
        QString syncMethod;
    };

    void logActionWithParameters(const QString &name, const QVariantMap &params) override
    {
        usage.logAction(name, params);
    }
    void handleFailReason(const QString &reason, const QString &title, const QString &message, const QString &noteText,
        const QVariant &moreInfo) override
    {
        reports.append({reason, title, message, noteText, moreInfo,
            platform::UserDefaults::standardUserDefaults().stringForKey(kSyncMethodKey)});
    }

    std::shared_ptr<platform::RecordingAnalyticsClient> client = std::make_shared<platform::RecordingAnalyticsClient>();
    VLQSUsageAnalytics usage {client};
    QList<Report> reports;
};

// What one guard request was told: each answer's error, in order.
struct Answers
{
    QList<platform::Error> errors;
    // Whether the settings were there at each answer.
    QList<bool> loaded;
    qsiphoneAppDelegate::SettingsLoadedBlock block()
    {
        return [this](const platform::Error &error) {
            errors.append(error);
            loaded.append(store().haveSettingsLoaded());
        };
    }
};

QString packagePath()
{
    return VLQSSettingsFileManager::classDefaultSettingsURL().toLocalFile();
}

Error loadDirectly()
{
    // The store completes on its own threads.
    platform::LockedValue<std::optional<Error>> result;
    store().loadSettingsThen([&](const Error &error) { result.set(error); });
    EXPECT_TRUE(waitUntil([&] { return result.get().has_value(); }));
    return result.get().value_or(Error(QStringLiteral("test"), 1, QStringLiteral("no answer")));
}

class GuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VLPopoverAndSheetManager::resetForTesting();
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSBonjourServer::resetForTesting();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(kSyncMethodKey);
        qstest::resetStore();
        root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        session.window().setRootViewController(root);
        ui::testing::pumpMainQueue();
        delegate = std::make_shared<RecordingDelegate>(session.window(), nullptr, nullptr);
    }
    void TearDown() override
    {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        ui::testing::pumpMainQueue();
        VLPopoverAndSheetManager::resetForTesting();
        VLQSDropboxController::resetActivitiesForTesting();
        VLQSBonjourServer::resetForTesting();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(kSyncMethodKey);
        qstest::resetStore();
    }

    // A package that a first start wrote, then damaged past reading (index and group files); answers the error a
    // load of it gives.
    Error writeDamagedPackage()
    {
        qstest::resetStore();
        QDir(packagePath()).removeRecursively();
        EXPECT_TRUE(loadDirectly().isNull());
        qstest::resetStore();
        const QStringList files
            = QDir(packagePath()).entryList({QStringLiteral("index_*"), QStringLiteral("group_*")}, QDir::Files);
        EXPECT_FALSE(files.filter(QStringLiteral("index_")).isEmpty());
        for (const QString &file : files)
            writeFile(packagePath() + QLatin1Char('/') + file, kDamage);
        const Error error = loadDirectly();
        EXPECT_FALSE(error.isNull());
        qstest::resetStore();
        return error;
    }

    // Whether a copy of the damaged index was set aside outside the package.
    bool damageSetAside() const
    {
        QDirIterator it(QFileInfo(packagePath()).path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!file.startsWith(packagePath() + QLatin1Char('/')) && readFile(file) == kDamage)
                return true;
        }
        return false;
    }

    bool waitForAnswer(const Answers &answers) const
    {
        return waitUntil([&] { return !answers.errors.isEmpty(); });
    }

    // Starts a load as another part of the application does, asks the guard while it runs, and waits for the
    // answer, which must not come at once.
    void askDuringLoadFromElsewhere(
        Answers &answers, bool callIfError, platform::LockedValue<std::optional<Error>> &loaded)
    {
        store().loadSettingsThen([&loaded](const Error &error) { loaded.set(error); });
        delegate->ensureSettingsLoadedBefore(answers.block(), callIfError);
        EXPECT_TRUE(answers.errors.isEmpty());
        EXPECT_TRUE(waitForAnswer(answers));
    }

    // Presses the alert's button and tells the manager, as the alert's owner does.
    // Closed from code, as closing everything does: no button, so nothing raises it again.
    static void closeAlert()
    {
        ASSERT_TRUE(VLPopoverAndSheetManager::dismissPopoverOrSheet(false));
        ui::testing::pumpMainQueue();
        ASSERT_EQ(VLPopoverAndSheetManager::currentAlert(), nullptr);
    }

    QString topMessage() const
    {
        const auto alert = VLPopoverAndSheetManager::currentAlert();
        return alert ? alert->message() : QString();
    }

    inline static const QByteArray kDamage = "<?xml version=\"1.0\"?><plist><dict><key>";
    ui::testing::Session session;
    std::shared_ptr<ui::NavigationController> root;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(GuardTest, DamagedSettingsAreResetOnceAndTheResetReportedWithTheFirstError)
{
    struct Case
    {
        const char *syncMethod;
        QString title;
        QString message;
    };
    const Case cases[] = {
        {"none", QStringLiteral("Settings Reset"), QStringLiteral("Settings could not be read: %1")},
        {"Dropbox", QStringLiteral("Settings and Sync Reset"), QStringLiteral("Synced settings could not be read: %1")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.syncMethod);
        delegate = std::make_shared<RecordingDelegate>(session.window(), nullptr, nullptr);
        const Error firstError = writeDamagedPackage();
        platform::UserDefaults::standardUserDefaults().setObject(QString::fromLatin1(test.syncMethod), kSyncMethodKey);

        // Two callers while the first load runs share it; a third, asked during the reset's reload, waits for it.
        Answers first, second, duringReload;
        delegate->ensureSettingsLoadedBefore(first.block(), true);
        delegate->ensureSettingsLoadedBefore(second.block(), false);
        ASSERT_TRUE(waitUntil([&] { return delegate->didTryReSetting(); }));
        ASSERT_TRUE(delegate->reports.isEmpty());
        delegate->ensureSettingsLoadedBefore(duringReload.block(), true);
        EXPECT_TRUE(duringReload.errors.isEmpty());
        ASSERT_TRUE(waitForAnswer(duringReload));
        ui::testing::pumpMainQueue();

        for (const Answers *answers : {&first, &second, &duringReload}) {
            EXPECT_EQ(answers->errors, QList<Error> {Error()});
            EXPECT_EQ(answers->loaded, QList<bool> {true});
        }
        EXPECT_EQ(delegate->client->events(),
            QList<Event>(
                {{QStringLiteral("resetting_settings"), {{QStringLiteral("error"), firstError.description()}}}}));
        ASSERT_EQ(delegate->reports.size(), 1);
        const RecordingDelegate::Report &report = delegate->reports.first();
        EXPECT_EQ(report.reason, QStringLiteral("reset_settings"));
        EXPECT_EQ(report.title, test.title);
        // It says where the unreadable library was kept.
        const QString firstLine = test.message.arg(firstError.description());
        ASSERT_TRUE(report.message.startsWith(firstLine + QStringLiteral("\nThe unreadable settings were kept as \"")))
            << report.message.toStdString();
        const QString kept = report.message.section(QLatin1Char('"'), -2, -2);
        EXPECT_TRUE(kept.endsWith(QStringLiteral(".quillspinnerbackup"))) << kept.toStdString();
        EXPECT_FALSE(QDir(kept).entryList({QStringLiteral("index_*")}, QDir::Files).isEmpty()) << kept.toStdString();
        EXPECT_TRUE(report.noteText.isEmpty());
        EXPECT_FALSE(report.moreInfo.isValid());
        // Sync was stopped before the settings came back.
        EXPECT_EQ(report.syncMethod, QStringLiteral("none"));
        EXPECT_EQ(names(store().snippetGroups()), kStarterGroups);
        EXPECT_TRUE(damageSetAside());
        EXPECT_FALSE(delegate->terminated());
        // Stopping Dropbox sync stops its activity; without sync there was none to stop.
        EXPECT_EQ(VLQSDropboxController::dropboxActivitiesStopped(), QByteArray(test.syncMethod) != "none");

        // Loaded: answered at once, and nothing is loaded again.
        Answers later;
        delegate->ensureSettingsLoadedBefore(later.block(), true);
        EXPECT_EQ(later.errors, QList<Error> {Error()});
        EXPECT_EQ(delegate->client->events().size(), 1);
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(kSyncMethodKey);
    }
}

TEST_F(GuardTest, ASecondFailureIsUnrecoverableAndOnlyCallersThatAskForErrorsHearIt)
{
    const Error firstError = writeDamagedPackage();
    const auto server = VLQSBonjourServer::bonjourServer();
    server->startListening(this);
    ASSERT_TRUE(server->isListening());
    // Reads go through; the reset's new package cannot be written.
    platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    fileSystem.setSpaceLeft(0);

    Answers wantsError, noError, heldWantsError, heldNoError;
    delegate->ensureSettingsLoadedBefore(wantsError.block(), true);
    delegate->ensureSettingsLoadedBefore(noError.block(), false);
    ASSERT_TRUE(waitUntil([&] { return delegate->didTryReSetting(); }));
    ASSERT_FALSE(delegate->terminated());
    delegate->ensureSettingsLoadedBefore(heldWantsError.block(), true);
    delegate->ensureSettingsLoadedBefore(heldNoError.block(), false);
    ASSERT_TRUE(waitForAnswer(heldWantsError));
    ui::testing::pumpMainQueue();

    ASSERT_EQ(wantsError.errors.size(), 1);
    const Error secondError = wantsError.errors.first();
    EXPECT_FALSE(secondError.isNull());
    EXPECT_NE(secondError, firstError);
    EXPECT_EQ(heldWantsError.errors, QList<Error> {secondError});
    EXPECT_TRUE(noError.errors.isEmpty());
    EXPECT_TRUE(heldNoError.errors.isEmpty());
    EXPECT_EQ(delegate->client->events().size(), 1);
    EXPECT_TRUE(delegate->reports.isEmpty());

    EXPECT_TRUE(delegate->terminated());
    EXPECT_TRUE(VLQSDropboxController::dropboxActivitiesStopped());
    // The server stopped listening and was let go.
    EXPECT_FALSE(server->isListening());
    EXPECT_EQ(server->port(), 0);
    EXPECT_NE(VLQSBonjourServer::bonjourServer(), server);
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), kTragedy);
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Unrecoverable Error"));
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("Mail")});
    EXPECT_EQ(topMessage(),
        secondError.description() + QStringLiteral("\nChoose \"Mail\" to send email to Quillspinner touch support."));
    EXPECT_TRUE(ui::testing::saveScreenshotWithAlerts(QStringLiteral("tragedy-alert.png")));

    // After the final failure callers are answered at once, as before.
    Answers later;
    delegate->ensureSettingsLoadedBefore(later.block(), true);
    EXPECT_EQ(later.errors, QList<Error> {Error()});
}

TEST_F(GuardTest, AFetchWaitingForSettingsThatCannotLoadIsAnsweredFromTheUnrecoverableErrorAlert)
{
    qstest::DesktopSession desktop;
    ASSERT_TRUE(desktop.isValid());
    ASSERT_TRUE(desktop
                    .install(QStringLiteral("requester.desktop"),
                        "[Desktop Entry]\nType=Application\nName=Requester\nExec=true %u\n",
                        {QStringLiteral("x-scheme-handler/qsrequester")})
                    .isEmpty());
    writeDamagedPackage();
    platform::TestingFileSystem fileSystem;
    platform::TestingFileSystem::Installer installer(fileSystem);
    fileSystem.setSpaceLeft(0);

    std::optional<Error> failed;
    bool succeeded = false;
    delegate->setCurXCURLScheme(QStringLiteral("qstouch-settings"));
    delegate->setCurXCURLParams(QVariantMap {{QStringLiteral("x-success"), QStringLiteral("qsrequester://done")}});
    delegate->handleXCallbackAction(
        QStringLiteral("fetch"), {{QStringLiteral("min"), QStringLiteral("1")}},
        [&](const std::optional<QVariantMap> &, bool) { succeeded = true; },
        [&](const Error &error) { failed = error; });
    delegate->setCurXCURLParams(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return delegate->terminated(); }));
    ui::testing::pumpMainQueue();

    // The alert already speaks of the fetch: the request was kept before the load began.
    EXPECT_TRUE(topMessage().startsWith(QStringLiteral("Failed to load snippets for sharing.\n")))
        << topMessage().toStdString();
    ASSERT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("OK")});
    EXPECT_FALSE(delegate->shareSuccess());
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ui::testing::pumpMainQueue();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), 9);
    EXPECT_TRUE(failed->description().startsWith(QStringLiteral("Unable to load settings: ")));
    EXPECT_FALSE(succeeded);
}

TEST_F(GuardTest, RequestsWaitForALoadStartedElsewhereAndAreAskedAgainWhenItEnds)
{
    // The settings are loaded again from elsewhere (as a reset to defaults does): nobody is told they are ready
    // until they are.
    Answers first;
    delegate->ensureSettingsLoadedBefore(first.block(), true);
    ASSERT_TRUE(waitForAnswer(first));
    ASSERT_EQ(first.errors, QList<Error> {Error()});
    store().exclusive([] { store().clearSettings(); });
    platform::LockedValue<std::optional<Error>> reload;
    Answers during;
    askDuringLoadFromElsewhere(during, true, reload);
    EXPECT_EQ(reload.get(), Error());
    EXPECT_EQ(during.errors, QList<Error> {Error()});
    EXPECT_EQ(during.loaded, QList<bool> {true});

    // A failing load started before the guard was asked: when it ends, the guard loads and resets itself.
    qstest::resetStore();
    delegate = std::make_shared<RecordingDelegate>(session.window(), nullptr, nullptr);
    const Error firstError = writeDamagedPackage();
    platform::LockedValue<std::optional<Error>> elsewhere;
    Answers waiting;
    askDuringLoadFromElsewhere(waiting, false, elsewhere);
    EXPECT_EQ(elsewhere.get(), firstError);
    EXPECT_EQ(waiting.errors, QList<Error> {Error()});
    EXPECT_EQ(waiting.loaded, QList<bool> {true});
    ASSERT_EQ(delegate->reports.size(), 1);
    EXPECT_EQ(delegate->reports.first().title, QStringLiteral("Settings Reset"));
    EXPECT_EQ(delegate->client->events().size(), 1);
}

// Quitting while the first load runs (a first start, which writes the new library): the save before leaving stops
// following the settings file, which the load starts following on its own thread. The load still completes, and a
// leave after it stops following the file.
TEST_F(GuardTest, LeavingWhileTheFirstLoadRunsLetsItCompleteAndStopsFollowingTheFile)
{
    QDir(packagePath()).removeRecursively();

    const int tasksBefore = platform::BackgroundTasks::runningTaskCount();
    Answers answers;
    delegate->ensureSettingsLoadedBefore(answers.block(), true);
    int leaves = 0;
    QElapsedTimer timer;
    timer.start();
    while (answers.errors.isEmpty() && timer.elapsed() < 30000) {
        delegate->didEnterBackground();
        ++leaves;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_EQ(answers.errors, QList<Error> {Error()});
    EXPECT_GT(leaves, 0);
    delegate->didEnterBackground();
    // The saves the leaves started have ended.
    ASSERT_TRUE(waitUntil([&] { return platform::BackgroundTasks::runningTaskCount() <= tasksBefore; }));
    const auto manager = store().fileMgr();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->presentingSettings());
}

TEST_F(GuardTest, RequestsHeldForTheFirstFrameLoadOnceTheWindowPaintsOrAfterASecond)
{
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "painted" : "never painted");
        qstest::resetStore();
        delegate = std::make_shared<RecordingDelegate>(session.window(), nullptr, nullptr);
        if (!shown)
            session.window().hide();
        delegate->holdSettingsLoadsUntilFirstFrame();
        Answers answers;
        delegate->ensureSettingsLoadedBefore(answers.block(), true);
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(answers.errors.isEmpty());
        EXPECT_FALSE(store().readingSettings() || store().haveSettingsLoaded());

        // The load starts at the paint; a window that never paints holds it for the longest wait only.
        QElapsedTimer waited;
        waited.start();
        session.window().update();
        ASSERT_TRUE(waitUntil([&] { return store().readingSettings() || store().haveSettingsLoaded(); }));
        if (shown)
            EXPECT_LT(waited.elapsed(), 900);
        else
            EXPECT_GE(waited.elapsed(), 950);
        ASSERT_TRUE(waitForAnswer(answers));
        EXPECT_EQ(answers.errors, QList<Error> {Error()});
        EXPECT_EQ(answers.loaded, QList<bool> {true});
    }
    session.window().show();
}

TEST_F(GuardTest, TheUnrecoverableErrorAlertSaysWhatHappenedAndComesBackOnceClosed)
{
    const Error given(QStringLiteral("test"), 3, QStringLiteral("Settings have been deleted."));
    const QString mailHint = QStringLiteral("\nChoose \"Mail\" to send email to Quillspinner touch support.");

    delegate->tragicError(Error());
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(delegate->terminated());
    EXPECT_TRUE(VLQSDropboxController::dropboxActivitiesStopped());
    EXPECT_EQ(topMessage(), QStringLiteral("Unable to continue.") + mailHint);
    const auto shown = delegate->tragedyAlert();

    // Again while it is on top: nothing changes.
    delegate->tragicError(given);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(delegate->tragedyAlert(), shown);
    EXPECT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);

    // Closed, it comes back; services are stopped only the first time.
    VLQSDropboxController::resetActivitiesForTesting();
    closeAlert();
    delegate->tragicError(Error());
    ui::testing::pumpMainQueue();
    EXPECT_NE(delegate->tragedyAlert(), shown);
    EXPECT_EQ(topMessage(), QStringLiteral("Try removing then re-installing the app.") + mailHint);
    EXPECT_FALSE(VLQSDropboxController::dropboxActivitiesStopped());

    // With an error, and while a library fetch waits.
    closeAlert();
    delegate->tragicError(given);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(topMessage(), given.description() + mailHint);
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("Mail")});
    delegate->setShareFailure([](const Error &) {});
    closeAlert();
    delegate->tragicError(given);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(topMessage(),
        QStringLiteral(
            "Failed to load snippets for sharing.\nError Domain=test Code=3 \"Settings have been deleted.\""));
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("OK")});
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Unrecoverable Error"));
    // Only ever one on screen.
    EXPECT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);
}

TEST_F(GuardTest, TheAlertsButtonFailsAWaitingFetchOrMailsSupportAndTheAlertReturns)
{
    qstest::DesktopSession desktop;
    ASSERT_TRUE(desktop.isValid());
    // A mail program that notes the address it was started with.
    const QString noted = QDir(desktop.applicationsFolder()).filePath(QStringLiteral("mails.txt"));
    const QString program = QDir(desktop.applicationsFolder()).filePath(QStringLiteral("mail-recorder.sh"));
    writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + noted.toUtf8() + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString installed = desktop.install(QStringLiteral("mail-recorder.desktop"),
        "[Desktop Entry]\nType=Application\nName=Mail recorder\nExec=" + program.toUtf8()
            + " %u\nMimeType=x-scheme-handler/mailto;\n",
        {QStringLiteral("x-scheme-handler/mailto")});
    ASSERT_TRUE(installed.isEmpty()) << installed.toStdString();
    store().setLoadError(Error(QStringLiteral("test"), 5, QStringLiteral("Unreadable group file.")));

    // A waiting fetch hears why, on a later turn; the alert returns in its usual words.
    std::optional<Error> failed;
    delegate->setShareFailure([&](const Error &error) { failed = error; });
    delegate->tragicError(Error());
    ui::testing::pumpMainQueue();
    ASSERT_EQ(ui::testing::topAlertButtons(), QStringList {QStringLiteral("OK")});
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    ui::testing::pumpMainQueue();
    EXPECT_EQ(failed,
        Error(
            QStringLiteral("qstouch-xc-error"), 9, QStringLiteral("Unable to load settings: Unreadable group file.")));
    EXPECT_FALSE(delegate->shareFailure());
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), kTragedy);
    EXPECT_TRUE(topMessage().startsWith(QStringLiteral("Try removing then re-installing the app.")));
    EXPECT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);

    // Without a support address nothing is started; with one, a mail to it, each press bringing the alert back.
    for (const QString &address : {QString(), QStringLiteral("support@example.com")}) {
        SCOPED_TRACE(address.toStdString());
        if (!address.isEmpty()) {
            QDir().mkpath(QFileInfo(platform::Deployment::path()).path());
            writeFile(platform::Deployment::path(),
                platform::PropertyList::writeXml(
                    QVariantMap {{qsiphoneAppDelegate::kSupportAddressDeploymentKey, address}}));
        }
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Mail")));
        ui::testing::pumpMainQueue();
        EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), kTragedy);
        EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Unrecoverable Error"));
        EXPECT_EQ(VLPopoverAndSheetManager::activeList().size(), 1);
    }
    // The file appears before the line is in it.
    ASSERT_TRUE(waitUntil([&] { return readFile(noted).endsWith('\n'); }));
    EXPECT_EQ(readFile(noted), QByteArray("mailto:support@example.com?subject=Quillspinner%20touch%20problem\n"));
}

} // namespace
