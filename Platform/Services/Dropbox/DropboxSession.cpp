#include "Platform/Services/Dropbox/DropboxSession.h"

#include <QUrlQuery>

namespace platform {

namespace {

std::shared_ptr<DropboxSession> &shared()
{
    static std::shared_ptr<DropboxSession> session;
    return session;
}

} // namespace

DropboxSession::DropboxSession(const QString &appKey, const QString &appSecret, const QString &root)
    : m_appKey(appKey)
    , m_appSecret(appSecret)
    , m_root(root)
{ }

DropboxSession::~DropboxSession() = default;

std::shared_ptr<DropboxSession> DropboxSession::sharedSession()
{
    return shared();
}

void DropboxSession::setSharedSession(std::shared_ptr<DropboxSession> session)
{
    shared() = std::move(session);
}

QString DropboxSession::version()
{
    return QStringLiteral("1.0");
}

bool DropboxSession::handleOpenURL(const QUrl &url)
{
    // Without a key there is no callback scheme to answer to.
    if (m_appKey.isEmpty() || url.scheme() != QStringLiteral("db-") + m_appKey.toLower())
        return false;
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("error")))
        m_userId = query.queryItemValue(QStringLiteral("uid"), QUrl::FullyDecoded);
    return true;
}

void DropboxSession::authorizationFailed()
{
    const QString userId = m_userId;
    m_userId.clear();
    if (m_onFailure)
        m_onFailure(userId);
}

} // namespace platform
