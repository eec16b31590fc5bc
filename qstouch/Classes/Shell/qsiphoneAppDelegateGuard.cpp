#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Nearby/VLQSBonjourServer.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/UrlOpener.h"
#include "Platform/UI/PopoverView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace {

const QString kTragedyAlertID = QStringLiteral("tragedyAlert");

// The whole error, as a log or a report to the requesting application shows it.
QString fullDescription(const platform::Error &error)
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(error.domain(), QString::number(error.code()), error.description());
}

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

void mailSupport()
{
    const QString address
        = platform::Deployment::value(qsiphoneAppDelegate::kSupportAddressDeploymentKey).toString().trimmed();
    if (address.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("No support address is configured: no mail was started"));
        return;
    }
    const QUrl url(QStringLiteral("mailto:") + address + QStringLiteral("?subject=Quillspinner%20touch%20problem"),
        QUrl::StrictMode);
    if (!platform::UrlOpener::openURL(url))
        platform::SystemLog::write(QStringLiteral("Could not start a mail to the support address"));
}

// Runs its block once, after the watched window's first paint has been flushed or after the longest wait.
class FirstFrameWatch : public QObject
{
public:
    FirstFrameWatch(QWidget &window, std::function<void()> then)
        : QObject(&window)
        , m_then(std::move(then))
    {
        window.installEventFilter(this);
        // A window that is never exposed paints nothing: the hold must not outlast this.
        QTimer::singleShot(kLongestHold, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            // The paint runs after this filter and is flushed before the next turn.
            platform::DispatchQueue::main().async([watch = QPointer<FirstFrameWatch>(this)] {
                if (watch)
                    watch->fire();
            });
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kLongestHold {1000};

    void fire()
    {
        if (const auto then = std::exchange(m_then, nullptr))
            then();
        deleteLater();
    }

    std::function<void()> m_then;
};

} // namespace

qsiphoneAppDelegate::AcceptedAnswers qsiphoneAppDelegate::acceptRequest(
    const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    auto request = std::make_shared<AcceptedRequest>();
    request->givenSuccess = success;
    m_acceptedRequests.append(request);
    // An action that keeps neither answer (nothing to answer) lets the record go; one waiting on the user keeps it.
    // Only the first answer goes out: one cancelled at a quit is not answered again by the question it waited on.
    return AcceptedAnswers {[request, success](const std::optional<QVariantMap> &result, bool cancelled) {
                                if (!request->answered.exchange(true) && success)
                                    success(result, cancelled);
                            },
        [request, failure](const platform::Error &error) {
            if (!request->answered.exchange(true) && failure)
                failure(error);
        }};
}

bool qsiphoneAppDelegate::waitingForLibrary() const
{
    return m_heldGuardRequests || m_requestsAwaitingOtherLoad || m_requestsAwaitingFirstFrame
        || store()->readingSettings();
}

void qsiphoneAppDelegate::finishAcceptedRequests(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // No frame comes any more.
    rerunGuardRequests(std::exchange(m_requestsAwaitingFirstFrame, nullptr));
    const auto pending = [this] {
        QList<std::shared_ptr<AcceptedRequest>> open;
        for (const auto &weak : std::as_const(m_acceptedRequests)) {
            if (const auto request = weak.lock(); request && !request->answered)
                open.append(request);
        }
        return open;
    };
    // Settled once the library is there and what the requests queued on the store (and their answers on the main
    // queue) has run twice over with nothing left waiting for the library.
    int settledRounds = 0;
    while (!pending().isEmpty() && settledRounds < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (waitingForLibrary()) {
            settledRounds = 0;
            QThread::msleep(5);
            continue;
        }
        store()->accessQ().barrierSync([] {});
        store()->fileQ().sync([] {});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ++settledRounds;
    }
    for (const auto &request : pending()) {
        platform::SystemLog::write(QStringLiteral("Quitting: a request from another application is cancelled"));
        if (!request->answered.exchange(true) && request->givenSuccess)
            request->givenSuccess(std::nullopt, true);
    }
    m_acceptedRequests.clear();
}

struct qsiphoneAppDelegate::GuardRequest
{
    SettingsLoadedBlock block;
    bool callIfError = false;
};

void qsiphoneAppDelegate::ensureSettingsLoadedBefore(SettingsLoadedBlock block, bool callIfError)
{
    runGuardRequest(std::make_shared<GuardRequest>(GuardRequest {std::move(block), callIfError}));
}

void qsiphoneAppDelegate::holdSettingsLoadsUntilFirstFrame()
{
    if (m_requestsAwaitingFirstFrame || !m_window)
        return;
    m_requestsAwaitingFirstFrame = std::make_shared<GuardRequests>();
    new FirstFrameWatch(*m_window, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->rerunGuardRequests(std::exchange(self->m_requestsAwaitingFirstFrame, nullptr));
    });
}

// Main thread. No caller is told the settings are ready while a load runs: it waits for the load's end.
void qsiphoneAppDelegate::runGuardRequest(const std::shared_ptr<GuardRequest> &request)
{
    const auto answerNow = [&request] {
        if (request->block)
            request->block(platform::Error());
    };
    if (m_requestsAwaitingFirstFrame) {
        m_requestsAwaitingFirstFrame->append(request);
        return;
    }
    if (m_heldGuardRequests) {
        m_heldGuardRequests->append(request);
        return;
    }
    const auto settings = store();
    if (settings->haveSettingsLoaded()) {
        answerNow();
        return;
    }
    if (settings->readingSettings()) {
        waitForOtherSettingsLoad(request);
        return;
    }
    if (m_didTryLoadingSettings) {
        answerNow();
        return;
    }
    m_heldGuardRequests = std::make_shared<GuardRequests>(GuardRequests {request});
    settings->accessQ().barrierAsync([self = shared_from_this()] { self->decideSettingsLoad(); });
}

void qsiphoneAppDelegate::decideSettingsLoad()
{
    const auto settings = store();
    const auto self = shared_from_this();
    if (!m_didTryLoadingSettings && settings->readingSettings()) {
        // Started elsewhere since the request was made: asked again, each waits for that load's end.
        platform::SystemLog::write(QStringLiteral("Postponing settings loaded check"));
        platform::DispatchQueue::main().async(
            [self] { self->rerunGuardRequests(std::exchange(self->m_heldGuardRequests, nullptr)); });
        return;
    }
    const bool due = !settings->haveSettingsLoaded() && (!m_didTryLoadingSettings || !m_didTryReSetting);
    if (due) {
        settings->loadSettingsThen([self](const platform::Error &error) { self->firstSettingsLoadEnded(error); });
        return;
    }
    const platform::Error error = m_didTryLoadingSettings ? settings->loadError() : platform::Error();
    platform::DispatchQueue::main().async([self, error] { self->answerGuardRequests(error); });
}

void qsiphoneAppDelegate::firstSettingsLoadEnded(const platform::Error &firstError)
{
    const auto self = shared_from_this();
    m_didTryLoadingSettings = true;
    const auto finish = [self](const platform::Error &error) {
        platform::DispatchQueue::main().async([self, error] {
            if (!error.isNull())
                self->tragicError(error);
            self->answerGuardRequests(error);
        });
    };
    if (firstError.isNull() || m_didTryReSetting) {
        finish(firstError);
        return;
    }

    // The one reset of the process.
    m_didTryReSetting = true;
    logActionWithParameters(
        QStringLiteral("resetting_settings"), {{QStringLiteral("error"), firstError.description()}});
    QUrl setAside;
    const platform::Error removeError = store()->hardReset(&setAside);
    if (!removeError.isNull()) {
        platform::SystemLog::write(QStringLiteral("Could not remove settings: %1").arg(removeError.description()));
        finish(firstError);
        return;
    }
    if (VLQSSyncViewController::syncValue() == QLatin1String("none")) {
        reloadAfterReset(firstError, false, setAside);
        return;
    }
    platform::DispatchQueue::main().async([self, firstError, setAside] {
        VLQSSyncViewController::stopSyncing({}, [self, firstError, setAside](const platform::Error &) {
            self->reloadAfterReset(firstError, true, setAside);
        });
    });
}

void qsiphoneAppDelegate::reloadAfterReset(const platform::Error &firstError, bool syncReset, const QUrl &setAside)
{
    store()->loadSettingsThen(
        [self = shared_from_this(), firstError, syncReset, setAside](const platform::Error &error) {
            platform::DispatchQueue::main().async([self, firstError, syncReset, setAside, error] {
                if (!error.isNull()) {
                    self->tragicError(error);
                    self->answerGuardRequests(error);
                    return;
                }
                const QString title
                    = syncReset ? QStringLiteral("Settings and Sync Reset") : QStringLiteral("Settings Reset");
                const QString message = syncReset ? QStringLiteral("Synced settings could not be read: %@")
                                                  : QStringLiteral("Settings could not be read: %@");
                QString text = localizedFormat(message, {firstError.description()});
                // Nothing was deleted: the user must learn where the old library is.
                if (!setAside.isEmpty())
                    text += QLatin1Char('\n')
                        + localizedFormat(
                            QStringLiteral("The unreadable settings were kept as \"%@\"."), {setAside.toLocalFile()});
                self->handleFailReason(
                    QStringLiteral("reset_settings"), VLQSLocalizedString(title), text, QString(), QVariant());
                self->answerGuardRequests(platform::Error());
            });
        });
}

// Main thread: every request held by the guard's load is answered as the one that started it.
void qsiphoneAppDelegate::answerGuardRequests(const platform::Error &error)
{
    const std::shared_ptr<GuardRequests> held = std::exchange(m_heldGuardRequests, nullptr);
    if (!held)
        return;
    for (const auto &request : std::as_const(*held)) {
        if (request->block && (error.isNull() || request->callIfError))
            request->block(error);
    }
}

void qsiphoneAppDelegate::waitForOtherSettingsLoad(const std::shared_ptr<GuardRequest> &request)
{
    if (m_requestsAwaitingOtherLoad) {
        m_requestsAwaitingOtherLoad->append(request);
        return;
    }
    const auto self = shared_from_this();
    const bool waiting = store()->whenSettingsLoadEnds([self] {
        platform::DispatchQueue::main().async(
            [self] { self->rerunGuardRequests(std::exchange(self->m_requestsAwaitingOtherLoad, nullptr)); });
    });
    if (!waiting) {
        // It ended in between: asked again on the next turn.
        platform::DispatchQueue::main().async([self, request] { self->runGuardRequest(request); });
        return;
    }
    m_requestsAwaitingOtherLoad = std::make_shared<GuardRequests>(GuardRequests {request});
}

void qsiphoneAppDelegate::rerunGuardRequests(const std::shared_ptr<GuardRequests> &requests)
{
    if (!requests)
        return;
    for (const auto &request : std::as_const(*requests))
        runGuardRequest(request);
}

void qsiphoneAppDelegate::tragicError(const platform::Error &error)
{
    if (m_terminated && VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet() == kTragedyAlertID)
        return;
    const bool wasTerminated = std::exchange(m_terminated, true);
    if (!wasTerminated) {
        VLQSDropboxController::stopDropboxActivities();
        VLQSBonjourServer::stopBonjourActivities();
    }

    QString message;
    QString button = VLQSLocalizedString(QStringLiteral("Mail"));
    if (m_shareFailure) {
        const platform::Error shown = error.isNull() ? store()->loadError() : error;
        message = localizedFormat(QStringLiteral("Failed to load snippets for sharing.\n%@"), {fullDescription(shown)});
        button = VLQSLocalizedString(QStringLiteral("OK"));
    } else if (!error.isNull()) {
        message = localizedFormat(
            QStringLiteral("%@\nChoose \"Mail\" to send email to Quillspinner touch support."), {error.description()});
    } else if (wasTerminated) {
        message = VLQSLocalizedString(QStringLiteral(
            "Try removing then re-installing the app.\nChoose \"Mail\" to send email to Quillspinner touch support."));
    } else {
        message = VLQSLocalizedString(
            QStringLiteral("Unable to continue.\nChoose \"Mail\" to send email to Quillspinner touch support."));
    }
    m_tragedyAlert = ui::AlertView::make(VLQSLocalizedString(QStringLiteral("Unrecoverable Error")), message,
        std::weak_ptr<ui::AlertViewDelegate>(shared_from_this()), QString(), {button});
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    VLPopoverAndSheetManager::showAlertView(m_tragedyAlert, kTragedyAlertID);
}

void qsiphoneAppDelegate::tragedyAlertClicked(int)
{
    if (const ShareFailure failure = m_shareFailure) {
        const platform::Error loadError = store()->loadError();
        platform::DispatchQueue::main().async([failure, loadError] {
            failure(platform::Error(kXCallbackErrorDomain, 9,
                localizedFormat(QStringLiteral("Unable to load settings: %@"), {loadError.description()})));
        });
    } else {
        platform::DispatchQueue::main().async([] { mailSupport(); });
    }
    m_shareFailure = nullptr;
    VLPopoverAndSheetManager::itemWithIdentifierWasDismissed(kTragedyAlertID);
    // The state never ends: the alert comes back.
    platform::DispatchQueue::main().async([self = shared_from_this()] { self->tragicError(platform::Error()); });
}
