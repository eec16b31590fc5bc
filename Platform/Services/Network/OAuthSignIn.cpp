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

void answerLater(const OAuthSignIn::Completion &completion, const OAuthSignIn::Result &result)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [completion, result] { completion(result); }, Qt::QueuedConnection);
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
    // The flow lives until it answers, and goes after its answer has run.
    std::shared_ptr<Flow> flow(entry());
    const PageOpener opener = testOpener() ? testOpener() : PageOpener([](const QUrl &page) {
        if (!UrlOpener::openURL(page))
            SystemLog::write(QStringLiteral("The sign-in page could not be opened"));
    });
    flow->start(settings, opener, [flow, completion](const Result &result) mutable {
        answerLater(completion, result);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [gone = std::move(flow)]() mutable { gone.reset(); }, Qt::QueuedConnection);
    });
}

} // namespace platform
