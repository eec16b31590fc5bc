#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// An answer to an x-callback request: a result (none for "nothing to report") with cancelled false opens the
// x-success URL with the result appended; cancelled true opens the x-cancel URL unchanged.
using XCallbackSuccess = std::function<void(const std::optional<QVariantMap> &result, bool cancelled)>;
// Opens the x-error URL with "error-Code", "errorMessage" (the error's description) and "errorDomain" appended.
using XCallbackFailure = std::function<void(const Error &error)>;

// What an x-callback manager asks of the application: which actions it supports, and to run one.
class XCallbackManagerDelegate
{
public:
    virtual ~XCallbackManagerDelegate() = default;
    virtual bool supportsXCallbackAction(const QString &action) const
    {
        Q_UNUSED(action);
        return false;
    }
    // Runs a supported action, on the main thread, inside handleOpenURL. `parameters` are the query's without the
    // reserved ones ("x-…" except "x-source").
    virtual void handleXCallbackAction(const QString &action, const QVariantMap &parameters,
        const XCallbackSuccess &success, const XCallbackFailure &failure)
    {
        Q_UNUSED(action);
        Q_UNUSED(parameters);
        Q_UNUSED(success);
        Q_UNUSED(failure);
    }
};

// Receives "<scheme>://x-callback-url/<action>?…" requests for one callback scheme and answers them by opening the
// request's return URLs (through UrlOpener). Never fails on outside input: anything malformed is ignored.
class XCallbackManager
{
public:
    // The domain of the manager's own errors (an unsupported action: code 2).
    static const QString ErrorDomain;
    enum ErrorCode { UnsupportedActionError = 2 };

    XCallbackManager();
    ~XCallbackManager();

    // The application's manager for its main callback scheme.
    static XCallbackManager &shared();

    const QString &callbackURLScheme() const { return m_callbackURLScheme; }
    void setCallbackURLScheme(const QString &scheme) { m_callbackURLScheme = scheme; }
    void setDelegate(std::weak_ptr<XCallbackManagerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<XCallbackManagerDelegate> delegate() const { return m_delegate.lock(); }
    // How return URLs are opened; UrlOpener::openURL unless set (tests record them).
    void setURLOpener(std::function<bool(const QUrl &)> opener) { m_opener = std::move(opener); }

    // True when the URL was a request of this manager's scheme, host "x-callback-url" and a non-empty path (it was
    // then answered, or handed to the delegate).
    bool handleOpenURL(const QUrl &url);
    // As handleOpenURL, for a request from `sourceApplication` (as UrlOpener::Sender names it): a return URL on a
    // scheme this process listens for reaches it as sent by that same sender, so a request can never make this
    // process its own requester. The one-argument form counts the sender as unknown.
    bool handleOpenURL(const QUrl &url, const QString &sourceApplication);

    // A URL's query as a dictionary: split at "&", each piece at "=" (pieces that do not split in exactly two are
    // dropped), values percent-decoded as UTF-8, names as they are; the last of a repeated name wins. Never fails.
    static QVariantMap parametersFromQuery(const QString &query);
    // The return URLs as sent: `base` then "?" (or "&", or nothing when it ends with "&"), then "key=value&" per
    // entry, values percent-encoded with "!*'();:@&=+$,/?%#[]" escaped too; the separator even when `result` is
    // empty.
    static QString successURL(const QString &base, const QVariantMap &result);
    static QString errorURL(const QString &base, const Error &error);

private:
    QString m_callbackURLScheme;
    std::weak_ptr<XCallbackManagerDelegate> m_delegate;
    std::function<bool(const QUrl &)> m_opener;
};

} // namespace platform
