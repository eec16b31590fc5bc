#include "Platform/Services/System/XCallbackManager.h"

#include "Platform/Foundation/System/SystemLog.h"

namespace platform {

const QString XCallbackManager::ErrorDomain = QStringLiteral("XCallbackURLErrorDomain");

XCallbackManager::XCallbackManager() = default;
XCallbackManager::~XCallbackManager() = default;

XCallbackManager &XCallbackManager::shared()
{
    static XCallbackManager manager;
    return manager;
}

bool XCallbackManager::handleOpenURL(const QUrl &url)
{
    // The scheme alone is logged: the query may carry the caller's text.
    SystemLog::write(
        QStringLiteral("x-callback request on \"%1\" not handled: no actions are available").arg(url.scheme()));
    return false;
}

QVariantMap XCallbackManager::parametersFromQuery(const QString &query)
{
    QVariantMap parameters;
    const QStringList pairs = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? pair : pair.left(equals);
        const QString value = equals < 0 ? QString() : pair.mid(equals + 1);
        const QString decodedKey = QUrl::fromPercentEncoding(key.toUtf8());
        if (decodedKey.isEmpty())
            continue;
        parameters.insert(decodedKey, QUrl::fromPercentEncoding(value.toUtf8()));
    }
    return parameters;
}

QString XCallbackManager::successURL(const QString &base, const QVariantMap &)
{
    return base;
}

QString XCallbackManager::errorURL(const QString &base, const Error &)
{
    return base;
}

} // namespace platform
