/*
 * Runs sign-ins through flow objects that the network module creates, and looks after their
 * lifetimes. A flow is started with a way to open the page and a completion; its result is passed
 * on through the application's event queue, and the flow itself is released on a later turn. A
 * QCoreApplication must therefore exist before a sign-in starts.
 */
#include "Platform/Services/Network/OAuthSignIn.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace platform {

namespace {

// Empty unless a test has set it; openPage() then uses the browser.
OAuthSignIn::PageOpener &testOpener()
{
    static OAuthSignIn::PageOpener opener;
    return opener;
}

// Copies both arguments, since the caller's own are gone by the time the event runs.
template<class Completion, class Result> void answerLater(const Completion &completion, const Result &result)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion, result] { completion(result); }, Qt::QueuedConnection);
}

} // namespace

void OAuthSignIn::setPageOpenerForTesting(PageOpener opener)
{
    testOpener() = std::move(opener);
}

void OAuthSignIn::openPage(const QUrl &page)
{
    if (testOpener())
        testOpener()(page);
    else if (!UrlOpener::openURL(page))
        SystemLog::write(QStringLiteral("The sign-in page could not be opened"));
}

OAuthSignIn::Cancel OAuthSignIn::signIn(const Settings &settings, Completion completion, PageOpener opened)
{
    QString reasons;
    const auto entry = reinterpret_cast<QsOAuthSignInEntryPoint>(
        loadModuleEntryPoint(QStringLiteral("platform_services_network"), QS_OAUTH_SIGN_IN_ENTRY_POINT, &reasons));
    if (!entry) {
        Result failure;
        failure.error = QStringLiteral("Signing in is not available: %1").arg(reasons);
        // No flow exists here, but the failure is still queued, so the returned Cancel needs a
        // flag of its own to hold it back.
        auto cancelled = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [cancelled, completion, failure] {
                if (!*cancelled)
                    completion(failure);
            },
            Qt::QueuedConnection);
        return [cancelled] { *cancelled = true; };
    }
    // The flow lives until it answers or is cancelled, and goes on a later turn: never inside its own call.
    struct Running
    {
        // Null once the flow has answered or been cancelled.
        std::shared_ptr<Flow> flow;
        bool cancelled = false;
    };
    auto running = std::make_shared<Running>();
    running->flow.reset(entry());
    // The queued call holds a reference until it runs. Without it the flow could be destroyed
    // while one of its own functions is still on the stack.
    const auto release = [](std::shared_ptr<Flow> flow) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone = std::move(flow)]() mutable { gone.reset(); }, Qt::QueuedConnection);
    };
    const PageOpener opener = [opened](const QUrl &page) {
        openPage(page);
        if (opened)
            opened(page);
    };
    // Cancel holds only a weak pointer, so keeping it does not prolong a finished sign-in. The
    // flow's completion holds Running strongly while Running holds the flow; emptying `flow`
    // breaks that circle.
    const std::weak_ptr<Running> weak = running;
    running->flow->start(settings, opener, [running, completion, release](const Result &result) mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [running, completion, result] {
                // Checked when the event runs, so a cancel between the flow's answer and this turn
                // still suppresses the completion.
                if (!running->cancelled)
                    completion(result);
            },
            Qt::QueuedConnection);
        release(std::exchange(running->flow, nullptr));
    });
    return [weak, release] {
        const std::shared_ptr<Running> alive = weak.lock();
        if (!alive || alive->cancelled)
            return;
        // Set before the flow is told, so a result it may still deliver is dropped.
        alive->cancelled = true;
        if (std::shared_ptr<Flow> flow = std::exchange(alive->flow, nullptr)) {
            flow->cancel();
            release(std::move(flow));
        }
    };
}

void OAuthSignIn::signInOAuth1(const OAuth1Settings &settings, OAuth1Completion completion)
{
    QString reasons;
    const auto entry = reinterpret_cast<QsOAuth1SignInEntryPoint>(
        loadModuleEntryPoint(QStringLiteral("platform_services_network"), QS_OAUTH1_SIGN_IN_ENTRY_POINT, &reasons));
    if (!entry) {
        OAuth1Result failure;
        failure.error = QStringLiteral("Signing in is not available: %1").arg(reasons);
        answerLater(completion, failure);
        return;
    }
    // The flow lives until it answers, and goes after its answer has run.
    std::shared_ptr<OAuth1Flow> flow(entry());
    flow->start(settings, &OAuthSignIn::openPage, [flow, completion](const OAuth1Result &result) mutable {
        // Queued before the release below: events posted to one object run in order, so the answer
        // comes first.
        answerLater(completion, result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone = std::move(flow)]() mutable { gone.reset(); }, Qt::QueuedConnection);
    });
}

} // namespace platform
