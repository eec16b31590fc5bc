#include "Platform/Services/Network/OAuthSignIn.h"

#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace platform {

namespace {

OAuthSignIn::PageOpener &testOpener()
{
    static OAuthSignIn::PageOpener opener;
    return opener;
}

template<class Completion, class Result> void answerLater(const Completion &completion, const Result &result)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion, result] { completion(result); }, Qt::QueuedConnection);
}

OAuthSignIn::PageOpener pageOpener()
{
    return testOpener() ? testOpener() : OAuthSignIn::PageOpener([](const QUrl &page) {
        if (!UrlOpener::openURL(page))
            SystemLog::write(QStringLiteral("The sign-in page could not be opened"));
    });
}

// The flow lives until it answers, and goes after its answer has run.
template<class Flow, class Settings, class Completion>
void startFlow(Flow *made, const Settings &settings, const Completion &completion)
{
    std::shared_ptr<Flow> flow(made);
    flow->start(settings, pageOpener(), [flow, completion](const auto &result) mutable {
        answerLater(completion, result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone = std::move(flow)]() mutable { gone.reset(); }, Qt::QueuedConnection);
    });
}

} // namespace

void OAuthSignIn::setPageOpenerForTesting(PageOpener opener)
{
    testOpener() = std::move(opener);
}

void OAuthSignIn::signIn(const Settings &settings, Completion completion)
{
    QString reasons;
    const auto entry = reinterpret_cast<QsOAuthSignInEntryPoint>(
        loadModuleEntryPoint(QStringLiteral("platform_services_network"), QS_OAUTH_SIGN_IN_ENTRY_POINT, &reasons));
    if (!entry) {
        Result failure;
        failure.error = QStringLiteral("Signing in is not available: %1").arg(reasons);
        answerLater(completion, failure);
        return;
    }
    startFlow(entry(), settings, completion);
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
    startFlow(entry(), settings, completion);
}

} // namespace platform
