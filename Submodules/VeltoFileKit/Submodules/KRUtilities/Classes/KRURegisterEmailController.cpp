/*
 * Checks an e-mail address, builds a sign-up URL from it, two Info list values, the locale and the
 * device, and sends it as a GET request. The answer is given before the outcome is known, and
 * stays true even when no valid URL can be built and nothing is sent. A shared counter covers the
 * time between sending and reply.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURegisterEmailController.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUFoundationUtilities.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Services/Network/HttpClient.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUWebLink.h"

#include <QLocale>
#include <QSysInfo>

const QString kKRURegisterEmailApplicationComponentKey = QStringLiteral("KRURegisterEmailApplicationURLComponent");
const QString kKRURegisterEmailListComponentKey = QStringLiteral("KRURegisterEmailListURLComponent");

namespace {

int inFlight = 0;

void sendSignUp(const QString &address)
{
    const platform::Bundle &bundle = platform::Bundle::main();
    const QString list = bundle.objectForInfoDictionaryKey(kKRURegisterEmailListComponentKey).toString();
    QString application = bundle.objectForInfoDictionaryKey(kKRURegisterEmailApplicationComponentKey).toString();
    // An Info list that names only the mailing list is enough; its value then stands for the
    // application too.
    if (application.isEmpty())
        application = list;
    const QUrl url = KRUWebLink(QStringLiteral("https"), QStringLiteral("/cgi-bin/register_name_email.pl"),
        {{QStringLiteral("application"), application}, {QStringLiteral("list"), list},
            {QStringLiteral("name"), address}, {QStringLiteral("email"), address},
            {QStringLiteral("locale"), KRURegisterEmailController::userLocale()},
            {QStringLiteral("device"), QSysInfo::prettyProductName()},
            {QStringLiteral("version"), bundle.shortVersionString()}});
    if (!url.isValid()) {
        KRLog(QStringLiteral("No web host for the tips sign-up"));
        return;
    }
    platform::HttpClient::Request request;
    request.url = url;
    // Nothing of the answer is used; a server that keeps sending must not fill the memory.
    request.maxReplyBytes = 1 << 20;
    // Counted before the call, so the count stays right even if the callback were to run at once;
    // the early return above leaves it untouched.
    ++inFlight;
    // Nobody waits for the answer.
    platform::HttpClient::shared().get(request, [](const platform::HttpClient::Response &response) {
        --inFlight;
        // A reply without an error text is logged by its status number, so a 404 appears as "HTTP
        // status 404".
        KRLog(QStringLiteral("Tips sign-up ended: %1")
                  .arg(response.error.isEmpty() ? QStringLiteral("HTTP status %1").arg(response.status)
                                                : response.error));
    });
}

} // namespace

bool KRURegisterEmailController::validateAndRegisterEmail(const QString &address)
{
    if (!kru_validateStringAsEmail(address))
        return false;
    sendSignUp(address);
    return true;
}

int KRURegisterEmailController::requestsInFlight()
{
    return inFlight;
}

QString KRURegisterEmailController::userLocale()
{
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty())
        return QStringLiteral("en");
    const QLocale locale(languages.first());
    // A name that QLocale cannot interpret becomes the C locale, which names no real language.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QStringLiteral("en");
    const QString code = QLocale::languageToCode(locale.language());
    // For "de-DE" the result is "de", but "zh-Hans-CN" is returned whole as "zh-hans-cn", since
    // "zh" alone would not tell simplified from traditional.
    if (code == QLatin1String("zh"))
        return languages.first().toLower();
    return code;
}
