// Runs the application offscreen on $QUILLSPINNER_HOME and drives its Synchronization screen, as a user would:
//   qs_sync [--seconds S] COMMAND [ARGS]     one command, then S seconds more of syncing
//   qs_sync [--seconds S] --stdin            one command a line (arguments quoted as a shell does), until the end
// Commands:
//   link                       links the Dropbox account (through the desktop's browser)
//   save-to FOLDER [--replace] "Save Snippets to Dropbox Folder…": the kit's browser walked down FOLDER ("/A/B")
//   link-package PATH          "Link to Dropbox Snippets…": the package at PATH picked in the kit's browser
//   compat [--answer link|replace|cancel]   "Compatibility Sync…", the sheet answered so (cancel when not given)
//   save-as DIR                "Save Snippets As…", the copy moved into DIR
//   link-folder PACKAGE        "Link to Snippets…", PACKAGE picked
//   stop                       "Don't Sync"
//   add GROUP ABBR TEXT        a snippet added (and its group, when there is none) in a transaction, as the editor
//   delete-group GROUP         the group deleted, as the group list does
//   run                        one sync check now
//   dump                       the library as `settings_peer read --json` prints it, with "SyncMethod"
// Each waits for its flow, the save and the transfers that follow. One JSON object a line on standard output:
// {"event":"alert","id","title","message"} for each alert or failure report (answered), then
// {"event":"syncMethod","value"}; with --stdin also {"event":"done","status"} after each command. Exit status (or
// "status"): 0 when the flow reached its sync method with no alert but the questions it answers (a cancelled set-up
// did not), 1 otherwise; 2 when it could not start.
//
// Test switches: QUILLSPINNER_DROPBOX_CLIENT_ID and _CLIENT_SECRET (the application's keys, when its deployment
// gives none), QUILLSPINNER_DROPBOX_BASE (where Dropbox answers), QUILLSPINNER_EXTRA_CA (a PEM file also trusted),
// QUILLSPINNER_SYNC_PERIOD (seconds between checks).

#include "tests/tools/LibraryJson.h"
#include "tests/tools/qstouch_drive/StepRunner.h"

#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"
#include "qstouch/QstouchApplication.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/DocumentPicker.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/ActivityIndicator.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A flow's transfers on a busy machine under the sanitizers.
constexpr double kFlowSeconds = 120;
// The Compatibility set-up waits this long for Dropbox's answer before it gives up.
constexpr double kDropboxAnswerSeconds = 200;
// Quiet for this long before the work counts as done: a save's upload is queued a moment after the save.
constexpr double kSettleSeconds = 1.5;

const QString kPackageName = QStringLiteral("Settings.quillspinnersettings");

void print(const QJsonObject &line)
{
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

void runLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QString remotePath()
{
    return platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("DropboxRemotePath"));
}

class Driver
{
public:
    explicit Driver(const QString &home)
        : m_runner(home)
    { }

    qsdrive::StepRunner &runner() { return m_runner; }

    // Points the application's Dropbox account at the switches' service; false when there is no account.
    static void configureDropbox()
    {
        auto session = platform::DropboxSession::sharedSession();
        const QString clientId = qEnvironmentVariable("QUILLSPINNER_DROPBOX_CLIENT_ID");
        if (!session && !clientId.isEmpty()) {
            session = std::make_shared<platform::DropboxSession>(
                clientId, qEnvironmentVariable("QUILLSPINNER_DROPBOX_CLIENT_SECRET"), QStringLiteral("dropbox"));
            platform::DropboxSession::setSharedSession(session);
        }
        if (!session)
            return;
        const QUrl base(qEnvironmentVariable("QUILLSPINNER_DROPBOX_BASE"));
        if (!base.isEmpty() && !session->setEndpointBase(base))
            std::fprintf(stderr, "qs_sync: the Dropbox base %s is refused\n", qPrintable(base.toString()));
        QFile ca(qEnvironmentVariable("QUILLSPINNER_EXTRA_CA"));
        if (!ca.fileName().isEmpty() && ca.open(QIODevice::ReadOnly))
            session->setExtraCaCertificates(ca.readAll());
    }

    // The Synchronization screen, opened as the settings menu's Sync row does; false when it did not show.
    bool openSyncScreen()
    {
        const auto delegate = qsiphoneAppDelegate::shared();
        if (!delegate || !delegate->navigationController())
            return false;
        delegate->navigationController()->showSpecificSettings(QStringLiteral("Sync"));
        return waitUntil([] { return VLQSSyncViewController::visibleSyncViewController() != nullptr; }, 20);
    }

    // Runs one command; 0 when its flow ended as asked, else 1.
    int run(const QStringList &command)
    {
        m_failed = false;
        m_answers.clear();
        const QString verb = command.value(0);
        const QStringList args = command.mid(1);
        bool ok = false;
        if (verb == QLatin1String("link") && args.isEmpty())
            ok = link();
        else if (verb == QLatin1String("save-to") && !args.isEmpty() && args.size() <= 2
            && (args.size() == 1 || args[1] == QLatin1String("--replace")))
            ok = saveTo(args[0], args.size() == 2);
        else if (verb == QLatin1String("link-package") && args.size() == 1)
            ok = linkPackage(args[0]);
        else if (verb == QLatin1String("compat") && (args.isEmpty() || (args.size() == 2 && args[0] == "--answer")))
            ok = compat(args.value(1, QStringLiteral("cancel")));
        else if (verb == QLatin1String("save-as") && args.size() == 1)
            ok = saveAs(args[0]);
        else if (verb == QLatin1String("link-folder") && args.size() == 1)
            ok = linkFolder(args[0]);
        else if (verb == QLatin1String("stop") && args.isEmpty())
            ok = stop();
        else if (verb == QLatin1String("add") && args.size() == 3)
            ok = add(args[0], args[1], args[2]);
        else if (verb == QLatin1String("delete-group") && args.size() == 1)
            ok = deleteGroup(args[0]);
        else if (verb == QLatin1String("run") && args.isEmpty())
            ok = check();
        else if (verb == QLatin1String("dump") && args.isEmpty())
            ok = dump();
        else
            std::fprintf(stderr, "qs_sync: no command %s\n", qPrintable(command.join(QLatin1Char(' '))));
        print({{"event", "syncMethod"}, {"value", VLQSSyncViewController::syncValue()}});
        return ok && !m_failed ? 0 : 1;
    }

    // Keeps syncing for `seconds`, answering what shows.
    void keepSyncing(double seconds)
    {
        waitUntil([] { return false; }, seconds);
        waitForWork();
    }

    // Pumps the application until `done`, answering each alert on the way; false after `seconds`.
    bool waitUntil(const std::function<bool()> &done, double seconds)
    {
        const QDeadlineTimer deadline(qint64(seconds * 1000));
        for (;;) {
            ui::testing::pumpMainQueue();
            answerAlert();
            if (done())
                return true;
            if (deadline.hasExpired() || ui::Application::shared().isTerminated())
                return false;
            runLoopFor(20);
        }
    }

private:
    // Prints the alert or sheet that shows and answers it: as the command asked for a question it expects, "OK"
    // (or "Cancel") otherwise, which makes the command fail.
    void answerAlert()
    {
        const QStringList buttons = ui::testing::topAlertButtons();
        if (buttons.isEmpty())
            return;
        const QString title = ui::testing::topAlertTitle();
        const QList<ui::AlertController *> alerts = ui::AlertController::presentedAlerts();
        print({{"event", "alert"}, {"id", VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert()},
            {"title", title}, {"message", alerts.isEmpty() ? QString() : alerts.last()->message()}});
        QString button = m_answers.value(title);
        if (button.isEmpty()) {
            m_failed = true;
            button = buttons.contains(QStringLiteral("OK"))  ? QStringLiteral("OK")
                : buttons.contains(QStringLiteral("Cancel")) ? QStringLiteral("Cancel")
                                                             : buttons.first();
        }
        if (!ui::testing::answerAlert(button))
            ui::testing::answerAlert(buttons.first());
        ui::testing::pumpMainQueue();
    }

    static bool dropboxIdle()
    {
        if (!VLQSSyncViewController::isDropboxSync() || VLQSDropboxController::dropboxActivitiesStopped())
            return true;
        const auto controller = VLQSDropboxController::sharedDropboxController();
        return controller->opQueue().operationCount() == 0 && !controller->hasUploadQueued()
            && !controller->hasDownloadQueued();
    }

    // No presentation of a flow is left over the sync screen's modal (the kit's browser, a picker's sheet).
    static bool flowScreensGone()
    {
        const auto screen = VLQSSyncViewController::visibleSyncViewController();
        if (!screen)
            return true;
        const auto presenter = screen->viewForPresentingAlerts();
        return !presenter || !presenter->presentedViewController();
    }

    // Until the pending save is written and Dropbox has been quiet for a moment; false after the flow's time.
    bool waitForWork()
    {
        const auto store = VLQSSnippetsController::snippetsController();
        const QDeadlineTimer deadline(qint64(kFlowSeconds * 1000));
        const auto saved = std::make_shared<std::atomic<bool>>(false);
        store->saveNowIfTimedSaveOutstandingThen([saved](const platform::Error &) { *saved = true; });
        if (!waitUntil([saved] { return saved->load(); }, kFlowSeconds))
            return false;
        QDeadlineTimer quiet(qint64(kSettleSeconds * 1000));
        return waitUntil(
            [&] {
                if (!dropboxIdle() || !store->haveSettingsLoaded())
                    quiet.setRemainingTime(qint64(kSettleSeconds * 1000));
                return quiet.hasExpired();
            },
            deadline.remainingTime() / 1000.0);
    }

    QString step(const QString &verb, const QStringList &arguments)
    {
        qsdrive::Step step;
        step.verb = verb;
        step.arguments = arguments;
        step.text = verb + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
        return m_runner.run(step);
    }

    // Taps the row titled so, or the screen's button row; retried while the screen rebuilds or a folder lists.
    bool tapRow(const QString &title, double seconds = 20)
    {
        QString why;
        if (waitUntil(
                [&] {
                    why = step(QStringLiteral("tap-row"), {title});
                    return why.isEmpty() || step(QStringLiteral("tap-button"), {title}).isEmpty();
                },
                seconds))
            return true;
        std::fprintf(stderr, "qs_sync: %s\nwindow:\n%s\n", qPrintable(why), qPrintable(ui::testing::describeWindow()));
        return false;
    }

    // The kit's browser on top of the sync screen's presenter, once its folder has listed.
    static VFKRemoteDirectoryViewController *browser()
    {
        const auto screen = VLQSSyncViewController::visibleSyncViewController();
        const auto presenter = screen ? screen->viewForPresentingAlerts() : nullptr;
        auto *navigation
            = presenter ? dynamic_cast<ui::NavigationController *>(presenter->presentedViewController()) : nullptr;
        auto *top
            = navigation ? dynamic_cast<VFKRemoteDirectoryViewController *>(navigation->topViewController()) : nullptr;
        return top && top->isViewLoaded() && top->dataSource()
                && !(top->activityView() && top->activityView()->isAnimating())
            ? top
            : nullptr;
    }

    // Taps down the kit's browser, row by row, each once its folder has listed (the settings beside it have rows
    // of their own, "Sync" among them).
    bool walk(const QStringList &titles)
    {
        for (const QString &title : titles) {
            VFKRemoteDirectoryViewController *shown = nullptr;
            bool folder = false;
            const bool listed = waitUntil(
                [&] {
                    shown = browser();
                    if (!shown)
                        return false;
                    for (int i = 0; i < shown->dataSource()->numberOfDirectoryItems(); ++i) {
                        if (shown->dataSource()->itemTitleAtIndex(i) == title) {
                            folder = shown->dataSource()->itemIsFolderAtIndex(i);
                            return true;
                        }
                    }
                    return false;
                },
                kFlowSeconds);
            if (!listed || !ui::testing::tapRowTitled(*shown->tableView(), title)) {
                std::fprintf(stderr, "qs_sync: the browser shows no %s\nwindow:\n%s\n", qPrintable(title),
                    qPrintable(ui::testing::describeWindow()));
                return false;
            }
            // A folder opens on a screen of its own, which the next step acts on.
            if (folder && !waitUntil([&] { return browser() && browser() != shown; }, kFlowSeconds))
                return false;
        }
        return true;
    }

    // Until the flow has ended in the method `method` (and `also`), its screens gone and its work done; false
    // when an alert ended it first or time ran out.
    bool finish(const QString &method, const std::function<bool()> &also = {}, double seconds = kFlowSeconds)
    {
        const bool ended = waitUntil(
            [&] {
                return m_failed
                    || (VLQSSyncViewController::syncValue() == method && flowScreensGone() && (!also || also()));
            },
            seconds);
        return waitForWork() && ended && !m_failed;
    }

    bool link()
    {
        const auto session = platform::DropboxSession::sharedSession();
        if (!session) {
            std::fprintf(stderr, "qs_sync: no Dropbox application key\n");
            return false;
        }
        if (session->isLinked())
            return true;
        const auto ended = std::make_shared<bool>(false);
        // The link only, as the kit's service takes its callback: no set-up follows.
        session->link([ended](const QUrl &callback, const QString &error) {
            if (error.isEmpty())
                VFKDropboxService::canHandleOpenURL(callback);
            else
                std::fprintf(stderr, "qs_sync: the link failed: %s\n", qPrintable(error));
            *ended = true;
        });
        waitUntil([ended] { return *ended; }, kFlowSeconds);
        return session->isLinked();
    }

    bool saveTo(const QString &folder, bool replace)
    {
        m_answers.insert(QStringLiteral("Replace Snippets on Dropbox?"),
            replace ? QStringLiteral("Replace") : QStringLiteral("Cancel"));
        const QString target = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + kPackageName;
        if (!tapRow(QStringLiteral("Save Snippets to Dropbox Folder…"))
            || !walk(folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)))
            return false;
        if (!waitUntil([this] { return step(QStringLiteral("tap-bar"), {QStringLiteral("Sync Folder")}).isEmpty(); },
                kFlowSeconds))
            return false;
        // A replace refused is a flow cancelled.
        if (!replace)
            m_answers.remove(QStringLiteral("Replace Snippets on Dropbox?"));
        return finish(
            QStringLiteral("Dropbox"), [target] { return remotePath().compare(target, Qt::CaseInsensitive) == 0; });
    }

    bool linkPackage(const QString &path)
    {
        if (!tapRow(QStringLiteral("Link to Dropbox Snippets…"))
            || !walk(path.split(QLatin1Char('/'), Qt::SkipEmptyParts)))
            return false;
        return finish(
            QStringLiteral("Dropbox"), [path] { return remotePath().compare(path, Qt::CaseInsensitive) == 0; });
    }

    bool compat(const QString &answer)
    {
        static const QHash<QString, QString> buttons {{QStringLiteral("link"), QStringLiteral("Link to Dropbox")},
            {QStringLiteral("replace"), QStringLiteral("Replace Dropbox Data")},
            {QStringLiteral("cancel"), QStringLiteral("Cancel")}};
        if (!buttons.contains(answer)) {
            std::fprintf(stderr, "qs_sync: answer link, replace or cancel\n");
            return false;
        }
        const QString before = VLQSSyncViewController::syncValue();
        const auto asked = std::make_shared<bool>(false);
        m_answers.insert(QStringLiteral("Snippets Exist on Dropbox"), buttons.value(answer));
        if (!tapRow(QStringLiteral("Compatibility Sync…")))
            return false;
        if (answer != QLatin1String("cancel"))
            return finish(QStringLiteral("legacy"), {}, kDropboxAnswerSeconds);
        // Cancelled when the question came: the method stays; with nothing on Dropbox the first upload runs.
        waitUntil(
            [&] {
                return m_failed || !ui::testing::topAlertButtons().isEmpty()
                    || VLQSSyncViewController::syncValue() == QLatin1String("legacy");
            },
            kDropboxAnswerSeconds);
        const bool cancelled = ui::testing::topAlertTitle() == QLatin1String("Snippets Exist on Dropbox");
        waitUntil([] { return ui::testing::topAlertButtons().isEmpty(); }, kFlowSeconds);
        waitForWork();
        return !cancelled && VLQSSyncViewController::syncValue() == QLatin1String("legacy") && before != "legacy";
    }

    bool saveAs(const QString &folder)
    {
        ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
        const QString package = QFileInfo(folder).absoluteFilePath() + QLatin1Char('/') + kPackageName;
        if (!tapRow(QStringLiteral("Save Snippets As…")))
            return false;
        return finish(QStringLiteral("linked"), [package] {
            return VLQSSnippetsController::snippetsController()->settingsPath().toLocalFile() == package;
        });
    }

    bool linkFolder(const QString &package)
    {
        const QString path = QFileInfo(package).absoluteFilePath();
        ui::testing::answerNextDocumentPicker(QUrl::fromLocalFile(path));
        if (!tapRow(QStringLiteral("Link to Snippets…")))
            return false;
        return finish(QStringLiteral("linked"),
            [path] { return VLQSSnippetsController::snippetsController()->settingsPath().toLocalFile() == path; });
    }

    bool stop()
    {
        if (!tapRow(QStringLiteral("Don't Sync")))
            return false;
        return finish(QStringLiteral("none"));
    }

    bool add(const QString &groupName, const QString &abbreviation, const QString &text)
    {
        const auto store = VLQSSnippetsController::snippetsController();
        store->exclusive([&] {
            store->beginSettingsTransaction();
            QString addedGroup;
            VLQSSnippetsController::GroupPtr target;
            for (const auto &group : store->snippetGroups()) {
                if (group->name() == groupName) {
                    target = group;
                    break;
                }
            }
            if (!target) {
                addedGroup = store->addGroupFromPlist({{QStringLiteral("name"), groupName}});
                for (const auto &group : store->snippetGroups()) {
                    if (group->UIDString() == addedGroup)
                        target = group;
                }
            }
            if (!target) {
                store->completeTransactionNoSave();
                return;
            }
            const auto snippet = VLQSSnippet::create();
            snippet->setAbbreviation(abbreviation);
            snippet->setPlainSnippetReplacement(text);
            snippet->setGroup(target);
            target->addSnippet(snippet);
            if (!addedGroup.isEmpty())
                store->completeSnippetTransactionSaveWithNote({{kSnipNoteAddedGroup, addedGroup}});
            else
                store->completeSnippetTransactionSaveWithNote(
                    {{kSnipNoteAddedSnippet, snippet->UIDString()}, {kSnipNoteWithinGroup, target->UIDString()}});
        });
        return waitForWork();
    }

    bool deleteGroup(const QString &groupName)
    {
        const auto store = VLQSSnippetsController::snippetsController();
        bool removed = false;
        store->exclusive([&] {
            store->beginSettingsTransaction();
            QString uid;
            for (const auto &group : store->snippetGroups()) {
                if (group->name() == groupName)
                    uid = group->UIDString();
            }
            removed = !uid.isEmpty() && store->removeGroupWithUUID(uid);
            if (removed)
                store->completeSnippetTransactionSaveWithNote({{kSnipNoteDeletedGroup, uid}});
            else
                store->completeTransactionNoSave();
        });
        if (!removed)
            std::fprintf(stderr, "qs_sync: no group %s\n", qPrintable(groupName));
        return waitForWork() && removed;
    }

    bool check()
    {
        if (VLQSSyncViewController::isDropboxSync())
            VLQSDropboxController::sharedDropboxController()->downloadSettingsIfNotSuspended();
        return waitForWork();
    }

    bool dump()
    {
        const bool settled = waitForWork();
        QJsonObject library = qspeer::libraryJson(*VLQSSnippetsController::snippetsController());
        library.insert(QStringLiteral("SyncMethod"), VLQSSyncViewController::syncValue());
        print(library);
        return settled;
    }

    qsdrive::StepRunner m_runner;
    // Alert titles the command expects, and the button each gets.
    QHash<QString, QString> m_answers;
    bool m_failed = false;
};

// The next line of standard input, split as a shell splits it; none at the end of input. The application runs
// while it waits.
std::optional<QStringList> nextCommand(Driver &driver, QByteArray &pending)
{
    bool ended = false;
    const auto haveLine = [&] {
        if (pending.contains('\n') || ended)
            return true;
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                ended = true;
            else
                pending.append(buffer, n);
        }
        return pending.contains('\n') || ended;
    };
    for (;;) {
        driver.waitUntil(haveLine, 3600);
        const qsizetype newline = pending.indexOf('\n');
        if (newline < 0)
            return ended ? std::nullopt : std::optional<QStringList>(QStringList());
        const QString line = QString::fromUtf8(pending.left(newline)).trimmed();
        pending.remove(0, newline + 1);
        if (!line.isEmpty())
            return QProcess::splitCommand(line);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Ends with whoever started it (a test's keyring wrapper).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const QString home = qEnvironmentVariable("QUILLSPINNER_HOME");
    if (home.isEmpty()) {
        std::fprintf(stderr, "qs_sync: set QUILLSPINNER_HOME to the library's home; it never drives yours\n");
        return 2;
    }
    const QString separated = qsdrive::StepRunner::separateFromDesktop(home);
    if (!separated.isEmpty()) {
        std::fprintf(stderr, "qs_sync: %s\n", qPrintable(separated));
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QstouchApplication::keepDataPrivate();
    const std::jthread closing = QstouchApplication::closeEarlierFiles();
    QstouchApplication::prepareQt();
    QApplication app(argc, argv);
    QstouchApplication::configureQt();

    QStringList args = app.arguments().mid(1);
    double seconds = 0;
    if (args.size() >= 2 && args[0] == QLatin1String("--seconds")) {
        bool ok = false;
        seconds = args[1].toDouble(&ok);
        if (!ok || seconds < 0) {
            std::fprintf(stderr, "qs_sync: %s are no seconds\n", qPrintable(args[1]));
            return 2;
        }
        args = args.mid(2);
    }
    const bool fromInput = args == QStringList {QStringLiteral("--stdin")};
    if (args.isEmpty()) {
        std::fputs("usage: qs_sync [--seconds S] COMMAND [ARGS] | --stdin\n", stderr);
        return 2;
    }

    ui::Animations::setEnabled(false);
    QstouchApplication application(platform::Device::InterfaceIdiom::Tablet);
    Driver driver(home);
    int status = 0;
    QTimer::singleShot(0, &app, [&] {
        Driver::configureDropbox();
        if (!driver.runner().waitForLibrary(120) || !driver.openSyncScreen()) {
            std::fputs("qs_sync: the library or the sync screen did not show\n", stderr);
            status = 2;
        } else if (fromInput) {
            QByteArray pending;
            while (const std::optional<QStringList> command = nextCommand(driver, pending)) {
                if (command->isEmpty())
                    continue;
                print({{"event", "done"}, {"status", driver.run(*command)}});
            }
            driver.keepSyncing(seconds);
        } else {
            status = driver.run(args);
            driver.keepSyncing(seconds);
        }
        driver.runner().quit();
    });
    application.run({});
    return status;
}
