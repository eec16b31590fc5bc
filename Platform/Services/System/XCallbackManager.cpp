/*
 * Turns an incoming URL whose scheme is the registered one and whose host is "x-callback-url" into
 * a call on the delegate, and the delegate's answer into a return URL that is opened. The path
 * gives the action and the query gives both the parameters and the return addresses, which are
 * read out before the delegate runs. The success and failure callbacks share one flag, so a
 * request is answered at most once. They hold copies of what they need, so the delegate may call
 * them after the handling method has returned.
 */
#include "Platform/Services/System/XCallbackManager.h"

#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <atomic>
#include <utility>

namespace platform {

namespace {

// The host is compared ignoring case, but the keys below are looked up in a map and must match
// exactly.
const QString kHost = QStringLiteral("x-callback-url");
const QString kSuccessKey = QStringLiteral("x-success");
const QString kCancelKey = QStringLiteral("x-cancel");
const QString kErrorKey = QStringLiteral("x-error");
const QString kSourceKey = QStringLiteral("x-source");

QString appendEntries(const QString &base, const QList<std::pair<QString, QString>> &entries)
{
    QString url = base;
    if (!url.contains(QLatin1Char('?')))
        url += QLatin1Char('?');
    else if (!url.endsWith(QLatin1Char('&')))
        url += QLatin1Char('&');
    for (const auto &[key, value] : entries) {
        // Only letters, digits and "-._~" stay, so a value never ends its entry or the query ("&", "=", "#", "%").
        url += key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)) + QLatin1Char('&');
    }
    return url;
}

QString applicationDisplayName()
{
    const QString name = Bundle::main().displayName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

} // namespace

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
    // An empty source application makes the sender unknown.
    return handleOpenURL(url, QString());
}

bool XCallbackManager::handleOpenURL(const QUrl &url, const QString &sourceApplication)
{
    // False tells the caller that the URL was not taken, and no answer is opened. An unset scheme
    // refuses everything; otherwise it would equal the empty scheme of a relative URL.
    if (!url.isValid() || m_callbackURLScheme.isEmpty()
        || url.scheme().compare(m_callbackURLScheme, Qt::CaseInsensitive) != 0
        || url.host(QUrl::FullyDecoded).compare(kHost, Qt::CaseInsensitive) != 0)
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    // Only the first slash goes: "/open" gives "open", "/a/b" gives "a/b".
    const QString action = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    if (action.isEmpty())
        return false;

    // The query must stay encoded until it is split, or a "%26" inside a nested return URL would
    // cut it into separate parameters.
    const QVariantMap query = parametersFromQuery(url.query(QUrl::FullyEncoded));
    const auto returnURL = [&query](const QString &key) {
        return query.contains(key) ? std::optional<QString>(query.value(key).toString()) : std::nullopt;
    };
    const std::optional<QString> successBase = returnURL(kSuccessKey);
    const std::optional<QString> cancelBase = returnURL(kCancelKey);
    const std::optional<QString> errorBase = returnURL(kErrorKey);
    const UrlOpener::Sender sender = UrlOpener::Sender::fromSourceApplication(sourceApplication);
    // A set m_opener replaces UrlOpener and gets the URL alone, without the sender.
    std::function<bool(const QUrl &)> opener
        = m_opener ? m_opener : [sender](const QUrl &returned) { return UrlOpener::openURL(returned, sender); };
    // One request gets one answer, whichever callback gives it and however often the action calls them.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto open = [opener, answered](const std::optional<QString> &returned) {
        // The flag is set before the address is checked, so an outcome without a return address
        // also uses up the answer: a failure without x-error followed by a success opens nothing.
        if (answered->exchange(true) || !returned)
            return;
        opener(QUrl(*returned));
    };
    const XCallbackFailure failure = [open, errorBase](const Error &error) {
        open(errorBase ? std::optional<QString>(errorURL(*errorBase, error)) : std::nullopt);
    };

    // The lock keeps the delegate alive through the call. A delegate that is gone is answered like
    // an unsupported action, and the URL still counts as handled.
    const std::shared_ptr<XCallbackManagerDelegate> delegate = m_delegate.lock();
    if (!delegate || !delegate->supportsXCallbackAction(action)) {
        failure(Error(ErrorDomain, UnsupportedActionError,
            QStringLiteral("'%1' is not an x-callback-url action supported by %2")
                .arg(action, applicationDisplayName())));
        return true;
    }
    const XCallbackSuccess success
        = [open, successBase, cancelBase](const std::optional<QVariantMap> &result, bool cancelled) {
              // Cancelling wins over any result passed along with it, and opens the x-cancel
              // address unchanged.
              if (cancelled)
                  open(cancelBase);
              else
                  open(successBase ? std::optional<QString>(successURL(*successBase, result.value_or(QVariantMap())))
                                   : std::nullopt);
          };
    // The delegate sees x-source but no other "x-" key, so the return addresses don't reach it as
    // parameters.
    QVariantMap parameters = query;
    parameters.removeIf([](const QVariantMap::iterator &entry) {
        return entry.key().startsWith(QLatin1String("x-")) && entry.key() != kSourceKey;
    });
    delegate->handleXCallbackAction(action, parameters, success, failure);
    return true;
}

QVariantMap XCallbackManager::parametersFromQuery(const QString &query)
{
    QVariantMap parameters;
    for (const QStringView piece : QStringView(query).split(QLatin1Char('&'))) {
        const QList<QStringView> parts = piece.split(QLatin1Char('='));
        // Pieces without exactly one "=" are dropped: "a" and "a=b=c" vanish, while "a=" gives an
        // empty value.
        if (parts.size() != 2)
            continue;
        // A value may start with U+FEFF: it is text, not a byte-order mark to drop.
        QStringDecoder decoder(
            QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        // Escapes become bytes before UTF-8 is decoded, so "%C3%A9" yields one character. A "+"
        // stays a plus.
        const QString value = decoder.decode(QByteArray::fromPercentEncoding(parts.at(1).toUtf8()));
        // A repeated key keeps its last value.
        parameters.insert(parts.at(0).toString(), value);
    }
    return parameters;
}

QString XCallbackManager::successURL(const QString &base, const QVariantMap &result)
{
    QList<std::pair<QString, QString>> entries;
    // The map iterates in key order, so the entries come out sorted by key.
    for (auto it = result.cbegin(); it != result.cend(); ++it)
        entries.append({it.key(), it.value().toString()});
    return appendEntries(base, entries);
}

QString XCallbackManager::errorURL(const QString &base, const Error &error)
{
    return appendEntries(base,
        {{QStringLiteral("error-Code"), QString::number(error.code())},
            {QStringLiteral("errorMessage"), error.description()}, {QStringLiteral("errorDomain"), error.domain()}});
}

} // namespace platform
