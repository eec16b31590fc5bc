#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/System/XCallbackManager.h"

#include <QList>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class qsiphoneAppDelegate;

namespace ui {
class Window;
} // namespace ui

// The shell's settings-loaded guard: callers that need the library wait until it is loaded, the guard loading it
// (and resetting it once) when no one else does, and the requests other applications handed over are remembered so
// that a quit answers each of them. Owned by the application delegate, whose shared pointer keeps it alive in queued
// blocks; main thread unless said.
class VLQSSettingsLoadGuard
{
public:
    // Called with nil (a null error) when the settings may be used, else with the final error.
    using SettingsLoadedBlock = std::function<void(const platform::Error &error)>;

    explicit VLQSSettingsLoadGuard(qsiphoneAppDelegate &owner);
    VLQSSettingsLoadGuard(const VLQSSettingsLoadGuard &) = delete;
    VLQSSettingsLoadGuard &operator=(const VLQSSettingsLoadGuard &) = delete;

    void ensureSettingsLoadedBefore(SettingsLoadedBlock block, bool callIfError);
    // Requests wait for the window's first frame (or a second at most); nothing is held without a window.
    void holdSettingsLoadsUntilFirstFrame(const QPointer<ui::Window> &window);
    // At quit: runs the requests handed over, then answers those still waiting (past `timeout`) with x-cancel.
    void finishAcceptedRequests(std::chrono::milliseconds timeout);

    // What the actions call: the answers given, noting that the request was answered. They hold the record.
    struct AcceptedAnswers
    {
        platform::XCallbackSuccess success;
        platform::XCallbackFailure failure;
    };
    AcceptedAnswers acceptRequest(const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure);

    bool didTryLoadingSettings() const { return m_didTryLoadingSettings; }
    bool didTryReSetting() const { return m_didTryReSetting; }

private:
    struct GuardRequest;
    using GuardRequests = QList<std::shared_ptr<GuardRequest>>;
    void runGuardRequest(const std::shared_ptr<GuardRequest> &request);
    // On the store's access queue.
    void decideSettingsLoad();
    // On whatever thread the store completes.
    void firstSettingsLoadEnded(const platform::Error &firstError);
    void reloadAfterReset(const platform::Error &firstError, bool syncReset, const QUrl &setAside);
    void answerGuardRequests(const platform::Error &error);
    void waitForOtherSettingsLoad(const std::shared_ptr<GuardRequest> &request);
    void rerunGuardRequests(const std::shared_ptr<GuardRequests> &requests);
    bool waitingForLibrary() const;
    // Keeps the owner, and with it this guard, alive in a queued block.
    std::shared_ptr<qsiphoneAppDelegate> keepAlive() const;

    qsiphoneAppDelegate &m_owner;
    // Guard requests held while the guard's own load runs (answered when it ends); null while it runs none.
    std::shared_ptr<GuardRequests> m_heldGuardRequests;
    // Guard requests that wait for a load started elsewhere (asked again when it ends); null while none waits.
    std::shared_ptr<GuardRequests> m_requestsAwaitingOtherLoad;
    // Guard requests made before the window's first frame, when held for it; null once it is out.
    std::shared_ptr<GuardRequests> m_requestsAwaitingFirstFrame;
    // An x-callback request handed over and not answered yet; gone when its answers are dropped unused.
    struct AcceptedRequest
    {
        platform::XCallbackSuccess givenSuccess;
        std::atomic<bool> answered {false};
    };
    QList<std::weak_ptr<AcceptedRequest>> m_acceptedRequests; // main thread
    std::atomic<bool> m_didTryLoadingSettings {false};
    std::atomic<bool> m_didTryReSetting {false};
};
