#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace platform {

// What an x-callback manager asks of the application: which actions it supports. The actions themselves come with
// the application's x-callback support.
class XCallbackManagerDelegate
{
public:
    virtual ~XCallbackManagerDelegate() = default;
    virtual bool supportsXCallbackAction(const QString &action) const
    {
        Q_UNUSED(action);
        return false;
    }
};

// Receives "<scheme>://x-callback-url/<action>?…" requests for one callback scheme. Until the actions exist every
// request is answered as not handled.
class XCallbackManager
{
public:
    XCallbackManager();
    ~XCallbackManager();

    // The application's manager for its main callback scheme.
    static XCallbackManager &shared();

    const QString &callbackURLScheme() const { return m_callbackURLScheme; }
    void setCallbackURLScheme(const QString &scheme) { m_callbackURLScheme = scheme; }
    void setDelegate(std::weak_ptr<XCallbackManagerDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<XCallbackManagerDelegate> delegate() const { return m_delegate.lock(); }

    // True when the URL was a request this manager handled.
    bool handleOpenURL(const QUrl &url);

    // A URL's query as a dictionary: keys and values percent-decoded ("+" stays "+"); a pair without "=" gets an
    // empty value, empty pairs are skipped and the last of a repeated key wins. Never fails.
    static QVariantMap parametersFromQuery(const QString &query);

private:
    QString m_callbackURLScheme;
    std::weak_ptr<XCallbackManagerDelegate> m_delegate;
};

} // namespace platform
