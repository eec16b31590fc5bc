/*
 * Builds the redirect script's URL from the bundle's details and a command number, then hands it
 * to the desktop or to a replacement opener. Opening a command gathers the common parameters, adds
 * those special to the command and passes the map to the URL builder; an empty URL from there
 * stops the open.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRURedirects.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/Deployment.h"
#include "Platform/Foundation/System/Device.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDesktopServices>
#include <QStringList>

#include <sys/utsname.h>

const QString KRURedirects::kApplicationIdentifier = QStringLiteral("KRUApplicationIdentifier");

namespace {

// Returns a reference so that the setter can replace the one shared function object, which starts
// out empty.
KRURedirects::Opener &opener()
{
    static KRURedirects::Opener shared;
    return shared;
}

QString machine()
{
    utsname name {};
    // On failure the support request still goes out, with an empty device value.
    if (uname(&name) != 0)
        return {};
    return QString::fromUtf8(name.machine);
}

} // namespace

QString KRURedirects::redirectBaseURL()
{
    const QString host = platform::Deployment::webHost();
    if (host.isEmpty())
        return {};
    return QStringLiteral("http://%1/cgi-bin/redirect.pl?").arg(host);
}

bool KRURedirects::kru_openVeltoRedirectURLForCommand(quint32 command)
{
    const platform::Bundle &bundle = platform::Bundle::main();
    const QString product = bundle.objectForInfoDictionaryKey(kApplicationIdentifier).toString();
    if (product.isEmpty()) {
        platform::SystemLog::write(QStringLiteral("KRUApplicationIdentifier key not found in the Info.plist!"));
        return false;
    }
    QMap<QString, QString> parameters {
        {QStringLiteral("product"), product},
        {QStringLiteral("lang"), bundle.preferredLocalizations().value(0)},
        {QStringLiteral("tag"), bundle.bundleIdentifier()},
        {QStringLiteral("version"), bundle.shortVersionString()},
    };
    // A number outside the enum, such as 5, only leaves out "cmd"; the page is still opened with
    // the other parameters.
    if (const std::optional<QString> text = stringForCommand(command))
        parameters.insert(QStringLiteral("cmd"), *text);
    if (const auto extra = extraParametersForCommand(command))
        parameters.insert(*extra);
    const QUrl url = redirectURLWithParameters(parameters);
    if (url.isEmpty())
        return false;
    return opener() ? opener()(url) : QDesktopServices::openUrl(url);
}

QUrl KRURedirects::redirectURLWithParameters(const QMap<QString, QString> &parameters)
{
    const QString base = redirectBaseURL();
    if (base.isEmpty())
        return {};
    QStringList pairs;
    // QMap iterates in key order, so the pairs come out sorted, for example cmd, lang, product,
    // tag, version. Escaping turns "a&b" into "a%26b", which keeps a value from being read as a
    // further pair; keys are appended as they are.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs.append(it.key() + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    const QUrl url(base + pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

std::optional<QString> KRURedirects::stringForCommand(quint32 command)
{
    // Indexed by the Command values, so the order must follow the enum: Review is 3 and gives
    // "review".
    static const QStringList commands {QStringLiteral("help"), QStringLiteral("videos"), QStringLiteral("support"),
        QStringLiteral("review"), QStringLiteral("privacy")};
    if (command >= quint32(commands.size()))
        return std::nullopt;
    return commands.at(command);
}

std::optional<QMap<QString, QString>> KRURedirects::extraParametersForCommand(quint32 command)
{
    if (command != Support)
        return std::nullopt;
    return QMap<QString, QString> {
        {QStringLiteral("device"), machine()},
        {QStringLiteral("osversion"), platform::Device::systemVersion()},
    };
}

void KRURedirects::setOpenerForTesting(Opener next)
{
    opener() = std::move(next);
}
