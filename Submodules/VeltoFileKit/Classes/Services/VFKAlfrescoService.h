#pragma once

#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Platform/Services/Alfresco/AlfrescoOAuthData.h"
#include "Platform/Services/Alfresco/AlfrescoSession.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class AlfrescoClient;
}

// The kit's Alfresco service: sites and folders of the cloud, signed in through the browser with the host's API key
// and secret key. The OAuth data lives in the keychain only; a local copy of a document carries the document's node
// identifier in its file name. The session and the OAuth data are shared with the operations' threads under a lock.
class VFKAlfrescoService : public VFKService
{
public:
    static const QString kOAuthDataKey; // "VFKAlfrescoOAuthData"
    static const QString kNodeKey; // "node"

    // The host's keys, read by the service and its operations.
    static void setAPIKeySecretKey(const QString &apiKey, const QString &secretKey);
    // Where the cloud answers (false refuses it: plain http only on loopback), and what it may be trusted with.
    static bool setEndpointBase(const QUrl &base);
    static void setExtraCaCertificates(const QByteArray &pem);
    static platform::AlfrescoEndpoint endpoint();
    static bool hasKeys();

    VFKAlfrescoService();
    ~VFKAlfrescoService() override;

    QString serviceName() const override { return QStringLiteral("Alfresco"); }
    bool supportsFolderSelecting() const override { return true; }
    bool serviceUsesDeterminateProgress() const override { return true; }
    void serviceConfigureDataSource(VFKDataSource &dataSource) override;

    std::shared_ptr<const platform::AlfrescoSession> session() const;
    // A session with OAuth data makes that the OAuth data and saves the stored data, so refreshed tokens last.
    void setSession(std::shared_ptr<const platform::AlfrescoSession> session);
    std::optional<platform::AlfrescoOAuthData> oauthData() const;
    void setOauthData(std::optional<platform::AlfrescoOAuthData> data);
    QString folderIdentifier() const;

    void serviceLogout() override;
    bool authorize() override;
    void promptAuthorization() override;
    // The sign-in reported a failure: nothing stays presented.
    void signInFailedWithError(const QString &error);

    void loadStoredData(const QVariantMap &storedData, bool authenticate) override;
    QVariantMap generateStoredData() const override;
    // "Alfresco-" and the base folder's node identifier; the storage key when there is no node.
    QString generateStorageKey() const override;

    QString baseRemoteFileObjectTitle() const;
    QString titleForRemoteObject(const QVariant &object) const;
    bool remoteObjectIsPDFDocument(const QVariant &object) const;
    QString identifierForRemoteObject(const QVariant &object) const;
    QString versionForRemoteObject(const QVariant &object) const;
    QDateTime modificationDateForRemoteObject(const QVariant &object) const;
    QString filenameDelimiter() const { return QStringLiteral(";-*"); }
    QString filenameForRemoteObject(const QVariant &object) const;
    QString filenameFromIdentifierTitle(const QString &identifier, const QString &title) const;
    QString datachunkForFilename(const QString &fileName) const;
    QString displayNameForFilename(const QString &fileName) const;
    QString identifierForFilename(const QString &fileName) const;

    static void registerCompanions();

private:
    // Connects with the OAuth data, refreshing it once when the cloud refuses it; main thread.
    void connectWithOAuthData(const platform::AlfrescoOAuthData &data, std::function<void(bool connected)> done);

    mutable std::mutex m_mutex;
    std::shared_ptr<const platform::AlfrescoSession> m_session;
    std::optional<platform::AlfrescoOAuthData> m_oauthData;
    QString m_folderIdentifier;
    std::unique_ptr<platform::AlfrescoClient> m_connectClient;
};
