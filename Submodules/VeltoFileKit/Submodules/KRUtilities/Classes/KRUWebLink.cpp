/*
 * Builds a link on the deployment's web host, or an empty QUrl when there is no host or the parts
 * don't give the requested path.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUWebLink.h"

#include "Platform/Foundation/System/Deployment.h"

#include <QStringList>

QUrl KRUWebLink(const QString &scheme, const QString &path, const QList<QPair<QString, QString>> &query)
{
    const QString host = platform::Deployment::webHost();
    if (host.isEmpty())
        return QUrl();
    QStringList pairs;
    // Values are percent-encoded, so "a&b" becomes "a%26b"; keys go in unchanged and must already
    // suit a query.
    for (const auto &[key, value] : query)
        pairs.append(key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // One arg call fills all the markers at once; chained calls could take a "%26" inside a value
    // for a marker.
    const QUrl url = QUrl::fromEncoded(
        QStringLiteral("%1://%2%3?%4").arg(scheme, host, path, pairs.join(QLatin1Char('&'))).toUtf8(),
        QUrl::StrictMode);
    // A host with a path or query of its own would move ours.
    if (!url.isValid() || url.host().isEmpty() || url.path() != path)
        return QUrl();
    return url;
}
