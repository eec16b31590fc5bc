#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Platform/Services/Alfresco/AlfrescoSession.h"
#include "Platform/Services/Network/HttpClient.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Requests of the public REST API (v1) and of the OAuth 2 token endpoint. Used on the thread it was made on, whose
// event loop delivers every answer once, never from inside a call. 429 and 503 are tried again after Retry-After,
// three tries at most; no redirect is followed with the tokens to another host. Errors carry the domain
// "AlfrescoErrorDomain": code 3 when a request with tokens was refused (the session went stale), else the HTTP
// status; a URL error code in "NSURLErrorDomain" when no answer came. Lists follow every page.
class AlfrescoClient
{
public:
    static const QString kErrorDomain;
    static constexpr int kStaleSessionCode = 3;
    static constexpr qint64 kMaxJsonBytes = 16 * 1024 * 1024;

    using SessionAnswer = std::function<void(std::shared_ptr<const AlfrescoSession>, const Error &)>;
    using OAuthAnswer = std::function<void(std::optional<AlfrescoOAuthData>, const Error &)>;
    using NodeAnswer = std::function<void(std::optional<AlfrescoNode>, const Error &)>;
    using NodesAnswer = std::function<void(const QList<AlfrescoNode> &, const Error &)>;
    using SitesAnswer = std::function<void(const QList<AlfrescoSite> &, const Error &)>;
    using Done = std::function<void(const Error &)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Requests of `session`, or with none only connectSession and refreshOAuthData.
    explicit AlfrescoClient(AlfrescoEndpoint endpoint, std::shared_ptr<const AlfrescoSession> session = nullptr);
    ~AlfrescoClient();
    AlfrescoClient(const AlfrescoClient &) = delete;
    AlfrescoClient &operator=(const AlfrescoClient &) = delete;

    // A session when the cloud takes the tokens (it answers who they belong to).
    void connectSession(const AlfrescoOAuthData &oauthData, SessionAnswer answer);
    // New tokens for the refresh token.
    void refreshOAuthData(const AlfrescoOAuthData &oauthData, OAuthAnswer answer);

    void getNode(const QString &identifier, NodeAnswer answer);
    void listChildren(const QString &folderIdentifier, NodesAnswer answer);
    void listSites(SitesAnswer answer);
    void documentLibrary(const QString &siteShortName, NodeAnswer answer);
    // The content streamed into `localPath` (created or emptied); removed again when the request fails.
    void downloadContent(const QString &identifier, const QString &localPath, Progress progress, Done done);
    // A new document in a folder, its content streamed from `localPath`, with properties ("cm:title", ...).
    void createDocument(const QString &folderIdentifier, const QString &name, const QString &localPath,
        const QString &mimeType, const QVariantMap &properties, Progress progress, NodeAnswer answer);
    void updateContent(const QString &identifier, const QString &localPath, const QString &mimeType, Progress progress,
        NodeAnswer answer);
    // "cm:name" renames; other properties go as they are.
    void updateProperties(const QString &identifier, const QVariantMap &properties, NodeAnswer answer);
    void deleteNode(const QString &identifier, Done done);

private:
    struct Call;
    void perform(const std::shared_ptr<Call> &call);
    void finishAttempt(const std::shared_ptr<Call> &call, const HttpClient::Response &response);
    std::shared_ptr<Call> jsonCall(const QUrl &url, std::function<void(const QJsonObject &, const Error &)> answer);
    std::shared_ptr<Call> nodeCall(const QUrl &url, NodeAnswer answer);
    void collectChildren(const QString &folderIdentifier, int skip, QList<AlfrescoNode> nodes, NodesAnswer answer);
    void collectSites(int skip, QList<AlfrescoSite> sites, SitesAnswer answer);
    void answerLater(std::function<void()> answer);

    AlfrescoEndpoint m_endpoint;
    std::shared_ptr<const AlfrescoSession> m_session;
    std::unique_ptr<HttpClient> m_http;
    QObject m_context;
};

} // namespace platform
