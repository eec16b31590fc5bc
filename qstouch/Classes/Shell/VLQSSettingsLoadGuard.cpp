/*
 * Makes callers wait until the library's settings are loaded and sees that an x-callback request
 * gets no more than one answer. A guard request is answered at once or put in one of three lists:
 * for the window's first frame, for the guard's own load, or for a load started elsewhere.
 * Requests from the first and last lists go through runGuardRequest again; those of the guard's
 * own load are normally answered with its result. That load runs from decideSettingsLoad to
 * firstSettingsLoadEnded and, after an error, at most once through reloadAfterReset. The lists
 * belong to the main thread, so store callbacks hop there before touching them.
 */
#include "qstouch/Classes/Shell/VLQSSettingsLoadGuard.h"

#include "qstouch/Classes/Shell/qsiphoneAppDelegate.h"
#include "qstouch/Classes/Sync/VLQSSyncViewController.h"

#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

namespace {

std::shared_ptr<VLQSSnippetsController> store()
{
    return VLQSSnippetsController::snippetsController();
}

// Runs its block once, after the watched window's first paint has been flushed or after the longest wait.
class FirstFrameWatch : public QObject
{
public:
    FirstFrameWatch(QWidget &window, std::function<void()> then)
        : QObject(&window)
        , m_then(std::move(then))
    {
        // The window is also the parent, so a window destroyed early takes the watch and its
        // pending timer with it.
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
                // Several paints can each queue a turn before the watch is deleted; the guarded
                // pointer is null for those that come after that.
                if (watch)
                    watch->fire();
            });
        // The event is only observed: returning true would swallow the paint.
        return false;
    }

private:
    static constexpr std::chrono::milliseconds kLongestHold {1000};

    void fire()
    {
        // The paint and the timer can both arrive here. Emptying m_then before the call leaves
        // nothing for the second one to run.
        if (const auto then = std::exchange(m_then, nullptr))
            then();
        // Deletion waits for the event loop because this can run inside the watch's own timer
        // callback.
        deleteLater();
    }

    std::function<void()> m_then;
};

} // namespace

VLQSSettingsLoadGuard::VLQSSettingsLoadGuard(qsiphoneAppDelegate &owner)
    : m_owner(owner)
{ }

// The delegate must already be owned by a shared pointer, otherwise shared_from_this throws.
std::shared_ptr<qsiphoneAppDelegate> VLQSSettingsLoadGuard::keepAlive() const
{
    return m_owner.shared_from_this();
}

// Both returned callbacks share one record, and the guard's list holds it only weakly. Whichever
// comes first of success, failure and the cancel at a quit sets the flag; the others then do
// nothing, whatever thread they come from.
VLQSSettingsLoadGuard::AcceptedAnswers VLQSSettingsLoadGuard::acceptRequest(
    const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure)
{
    auto request = std::make_shared<AcceptedRequest>();
    // Kept in the record because a quit reports the cancel through the success callback, with no
    // result and cancelled set to true.
    request->givenSuccess = success;
    m_acceptedRequests.append(request);
    // An action that keeps neither answer (nothing to answer) lets the record go; one waiting on the user keeps it.
    // Only the first answer goes out: one cancelled at a quit is not answered again by the question it waited on.
    return AcceptedAnswers {[request, success](const std::optional<QVariantMap> &result, bool cancelled) {
                                // The flag is set even when no callback was given, so such a
                                // request no longer counts as pending at a quit.
                                if (!request->answered.exchange(true) && success)
                                    success(result, cancelled);
                            },
        [request, failure](const platform::Error &error) {
            if (!request->answered.exchange(true) && failure)
                failure(error);
        }};
}

bool VLQSSettingsLoadGuard::waitingForLibrary() const
{
    return m_heldGuardRequests || m_requestsAwaitingOtherLoad || m_requestsAwaitingFirstFrame
        || store()->readingSettings();
}

// Runs the event loop by hand on the main thread, since the answers it waits for are delivered
// there. The deadline is tested between rounds, so a round already begun is not cut short.
void VLQSSettingsLoadGuard::finishAcceptedRequests(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // No frame comes any more.
    rerunGuardRequests(std::exchange(m_requestsAwaitingFirstFrame, nullptr));
    // The result holds the records strongly, so they outlive the loop that uses them. A record
    // already gone had its answers dropped and needs none.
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
        // Any wait for the library starts the count again: after one settled round, a request that
        // begins a load puts it back to 0, and two more quiet rounds are needed.
        if (waitingForLibrary()) {
            settledRounds = 0;
            // Yields to the thread that loads instead of spinning.
            QThread::msleep(5);
            continue;
        }
        // The store's work comes first and the posted events after it, so answers which that work
        // sent to this thread are delivered in the same round.
        store()->waitForQueuedWork();
        store()->fileQ().sync([] {});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ++settledRounds;
    }
    for (const auto &request : pending()) {
        platform::SystemLog::write(QStringLiteral("Quitting: a request from another application is cancelled"));
        // Exchanged again although pending() has just looked: another thread may have answered in
        // between.
        if (!request->answered.exchange(true) && request->givenSuccess)
            request->givenSuccess(std::nullopt, true);
    }
    m_acceptedRequests.clear();
}

struct VLQSSettingsLoadGuard::GuardRequest
{
    SettingsLoadedBlock block;
    // When false, a load that fails for good drops the block without calling it.
    bool callIfError = false;
};

void VLQSSettingsLoadGuard::ensureSettingsLoadedBefore(SettingsLoadedBlock block, bool callIfError)
{
    runGuardRequest(std::make_shared<GuardRequest>(GuardRequest {std::move(block), callIfError}));
}

void VLQSSettingsLoadGuard::holdSettingsLoadsUntilFirstFrame(const QPointer<ui::Window> &window)
{
    // A second call during a hold keeps the existing list, and with it the requests already
    // waiting.
    if (m_requestsAwaitingFirstFrame || !window)
        return;
    m_requestsAwaitingFirstFrame = std::make_shared<GuardRequests>();
    // The watch belongs to the window and may outlive the guard, so `this` is used only once the
    // delegate is locked. The list leaves the member before the rerun; otherwise runGuardRequest
    // would append the requests to it again.
    new FirstFrameWatch(*window, [weak = m_owner.weak_from_this(), this] {
        if (const auto self = weak.lock())
            rerunGuardRequests(std::exchange(m_requestsAwaitingFirstFrame, nullptr));
    });
}

// Main thread. No caller is told the settings are ready while a load runs: it waits for the load's end.
void VLQSSettingsLoadGuard::runGuardRequest(const std::shared_ptr<GuardRequest> &request)
{
    const auto answerNow = [&request] {
        if (request->block)
            request->block(platform::Error());
    };
    if (m_requestsAwaitingFirstFrame) {
        m_requestsAwaitingFirstFrame->append(request);
        return;
    }
    // Tested before the store's own state: the load may be over while its answers are still queued
    // for this thread, and a newcomer then keeps its place behind the earlier requests.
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
    // The list also marks the guard's load as running. It must exist before the block is queued,
    // so that later requests join it and start no second load.
    m_heldGuardRequests = std::make_shared<GuardRequests>(GuardRequests {request});
    settings->exclusiveAsync([self = keepAlive(), this] { decideSettingsLoad(); });
}

// Runs some time after runGuardRequest looked at the store, so everything is tested again. It ends
// in one of three ways: postponed behind another load, a load started here, or an answer without a
// load.
void VLQSSettingsLoadGuard::decideSettingsLoad()
{
    const auto settings = store();
    const auto self = keepAlive();
    if (!m_didTryLoadingSettings && settings->readingSettings()) {
        // Started elsewhere since the request was made: asked again, each waits for that load's end.
        platform::SystemLog::write(QStringLiteral("Postponing settings loaded check"));
        platform::DispatchQueue::main().async(
            [self, this] { rerunGuardRequests(std::exchange(m_heldGuardRequests, nullptr)); });
        return;
    }
    const bool due = !settings->haveSettingsLoaded() && (!m_didTryLoadingSettings || !m_didTryReSetting);
    if (due) {
        settings->loadSettingsThen([self, this](const platform::Error &error) { firstSettingsLoadEnded(error); });
        return;
    }
    // Settings that someone else loaded give a null error; after an attempt of the guard's own,
    // the store's recorded error is passed on.
    const platform::Error error = m_didTryLoadingSettings ? settings->loadError() : platform::Error();
    platform::DispatchQueue::main().async([self, this, error] { answerGuardRequests(error); });
}

void VLQSSettingsLoadGuard::firstSettingsLoadEnded(const platform::Error &firstError)
{
    const auto self = keepAlive();
    m_didTryLoadingSettings = true;
    // The delegate hears of a final error before the held requests do, both in one turn of the
    // main queue.
    const auto finish = [self, this](const platform::Error &error) {
        platform::DispatchQueue::main().async([self, this, error] {
            if (!error.isNull())
                self->tragicError(error);
            answerGuardRequests(error);
        });
    };
    // Success ends here, and so does a failure once the reset has been used, so load and reset
    // cannot alternate without end.
    if (firstError.isNull() || m_didTryReSetting) {
        finish(firstError);
        return;
    }

    // The one reset of the process.
    m_didTryReSetting = true;
    m_owner.logActionWithParameters(
        QStringLiteral("resetting_settings"), {{QStringLiteral("error"), firstError.description()}});
    QUrl setAside;
    const platform::Error removeError = store()->hardReset(&setAside);
    if (!removeError.isNull()) {
        platform::SystemLog::write(QStringLiteral("Could not remove settings: %1").arg(removeError.description()));
        // Reports why the load failed; the failed removal goes only to the log.
        finish(firstError);
        return;
    }
    if (VLQSSyncViewController::syncValue() == QLatin1String("none")) {
        reloadAfterReset(firstError, false, setAside);
        return;
    }
    // With sync on, the reload starts only when stopping it has completed, whatever error that
    // gives.
    platform::DispatchQueue::main().async([self, this, firstError, setAside] {
        VLQSSyncViewController::stopSyncing({}, [self, this, firstError, setAside](const platform::Error &) {
            reloadAfterReset(firstError, true, setAside);
        });
    });
}

void VLQSSettingsLoadGuard::reloadAfterReset(const platform::Error &firstError, bool syncReset, const QUrl &setAside)
{
    store()->loadSettingsThen(
        [self = keepAlive(), this, firstError, syncReset, setAside](const platform::Error &error) {
            platform::DispatchQueue::main().async([self, this, firstError, syncReset, setAside, error] {
                if (!error.isNull()) {
                    self->tragicError(error);
                    answerGuardRequests(error);
                    return;
                }
                const QString title
                    = syncReset ? QStringLiteral("Settings and Sync Reset") : QStringLiteral("Settings Reset");
                const QString message = syncReset ? QStringLiteral("Synced settings could not be read: %@")
                                                  : QStringLiteral("Settings could not be read: %@");
                // Quotes the first load's error, since the reload has just succeeded.
                QString text = qsiphoneAppDelegate::localizedFormat(message, {firstError.description()});
                // Nothing was deleted: the user must learn where the old library is.
                if (!setAside.isEmpty())
                    text += QLatin1Char('\n')
                        + qsiphoneAppDelegate::localizedFormat(
                            QStringLiteral("The unreadable settings were kept as \"%@\"."), {setAside.toLocalFile()});
                self->handleFailReason(
                    QStringLiteral("reset_settings"), VLQSLocalizedString(title), text, QString(), QVariant());
                // For the callers the reset counts as success: even those with callIfError false
                // are called.
                answerGuardRequests(platform::Error());
            });
        });
}

// Main thread: every request held by the guard's load is answered as the one that started it.
void VLQSSettingsLoadGuard::answerGuardRequests(const platform::Error &error)
{
    // Taken out before the blocks run: a block that asks the guard again then gets a fresh
    // decision and cannot grow the list being walked.
    const std::shared_ptr<GuardRequests> held = std::exchange(m_heldGuardRequests, nullptr);
    if (!held)
        return;
    for (const auto &request : std::as_const(*held)) {
        if (request->block && (error.isNull() || request->callIfError))
            request->block(error);
    }
}

void VLQSSettingsLoadGuard::waitForOtherSettingsLoad(const std::shared_ptr<GuardRequest> &request)
{
    // Only the first waiter registers with the store; later ones share its callback.
    if (m_requestsAwaitingOtherLoad) {
        m_requestsAwaitingOtherLoad->append(request);
        return;
    }
    const auto self = keepAlive();
    // The list is made after registering, which loses nothing: the callback takes it in a later
    // main-queue turn, and this method holds the main thread until then.
    const bool waiting = store()->whenSettingsLoadEnds([self, this] {
        platform::DispatchQueue::main().async(
            [self, this] { rerunGuardRequests(std::exchange(m_requestsAwaitingOtherLoad, nullptr)); });
    });
    if (!waiting) {
        // It ended in between: asked again on the next turn.
        platform::DispatchQueue::main().async([self, this, request] { runGuardRequest(request); });
        return;
    }
    m_requestsAwaitingOtherLoad = std::make_shared<GuardRequests>(GuardRequests {request});
}

// The caller must already have taken the list out of its member. Each request goes through the
// whole decision again, in its old order, and may end up in another list.
void VLQSSettingsLoadGuard::rerunGuardRequests(const std::shared_ptr<GuardRequests> &requests)
{
    if (!requests)
        return;
    for (const auto &request : std::as_const(*requests))
        runGuardRequest(request);
}
