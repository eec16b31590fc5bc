// libFuzzer target for the readers of URLs from other applications: the x-callback manager (query parsing, requests
// with a delegate that answers every way, the return URL builders) and the SDK's callback query parser. The bytes
// are a whole URL, and also the path and query of a request, so inputs reach the actions without first learning
// the scheme and host. scripts/fuzz url_readers runs it.
#include "Platform/Services/System/XCallbackManager.h"
#include "qstouch/SDK/VLQSDelegateController.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void finding(const char *what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

class AnsweringDelegate : public platform::XCallbackManagerDelegate
{
public:
    bool supportsXCallbackAction(const QString &action) const override
    {
        return action == QLatin1String("getlog") || action == QLatin1String("fillin")
            || action == QLatin1String("expand") || action == QLatin1String("create");
    }
    void handleXCallbackAction(const QString &action, const QVariantMap &parameters,
        const platform::XCallbackSuccess &success, const platform::XCallbackFailure &failure) override
    {
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("x-")) && it.key() != QLatin1String("x-source"))
                finding("a reserved parameter reached the delegate");
        }
        if (action == QLatin1String("getlog"))
            success(QVariantMap {{QStringLiteral("log"), parameters.value(QStringLiteral("abbr"))}}, false);
        else if (action == QLatin1String("fillin"))
            failure(platform::Error(
                QStringLiteral("qstouch-xc-error"), 1, parameters.value(QStringLiteral("abbr")).toString()));
        else if (action == QLatin1String("expand"))
            success(std::nullopt, true);
        // A second answer must open nothing more.
        success(parameters, false);
    }
};

std::shared_ptr<AnsweringDelegate> delegate;
platform::XCallbackManager *manager;
int opened;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    delegate = std::make_shared<AnsweringDelegate>();
    manager = new platform::XCallbackManager;
    manager->setCallbackURLScheme(QStringLiteral("qstouch-xc"));
    manager->setDelegate(delegate);
    manager->setURLOpener([](const QUrl &) {
        ++opened;
        return true;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QVariantMap parameters = platform::XCallbackManager::parametersFromQuery(text);
    VLQSDelegateController::parseURLParams(text);
    // The page script's key reports, as they arrive over a web view's transport.
    VLQSDelegateController::parseKeyReport(QUrl(text));
    VLQSDelegateController::parseKeyReport(QUrl(VLQSDelegateController::keyReportScheme + QStringLiteral(":/") + text));

    for (const QUrl &url : {QUrl(text), QUrl(QStringLiteral("qstouch-xc://x-callback-url/") + text)}) {
        opened = 0;
        manager->handleOpenURL(url);
        if (opened > 1)
            finding("a request was answered twice");
    }

    // Every value survives its return URL: the query read back gives the entries written.
    const QString base = QStringLiteral("app://ok");
    const QVariantMap written {{QStringLiteral("value"), text}};
    const QString success = platform::XCallbackManager::successURL(base, written);
    if (!success.startsWith(base + QLatin1Char('?')))
        finding("the success URL lost its base");
    if (platform::XCallbackManager::parametersFromQuery(success.mid(base.size() + 1)) != written)
        finding("a value did not survive the success URL");
    const QString error = platform::XCallbackManager::errorURL(text, platform::Error(text, qint64(size), text));
    if (!error.startsWith(text))
        finding("the error URL lost its base");
    platform::XCallbackManager::successURL(text, parameters);
    return 0;
}
