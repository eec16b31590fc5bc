/*
 * Declares a download operation that is also the delegate of the Dropbox client it owns, so the
 * client's answers come straight back to it. The user id has to be set before the operation runs,
 * because main() passes it on when it makes the client.
 */
#pragma once

#include "Platform/Services/Dropbox/DropboxRestClient.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <QString>

#include <memory>

// Downloads one Dropbox file into the host, then reads its metadata; on the transfer queue's thread, with a client
// of its own.
class VFKDropboxImportOperation : public VFKServiceOperation, public platform::DropboxRestClientDelegate
{
public:
    VFKDropboxImportOperation();
    ~VFKDropboxImportOperation() override;

    const QString &userID() const { return m_userID; }
    void setUserID(const QString &userId) { m_userID = userId; }

    void restClientLoadedFile(
        platform::DropboxRestClient &client, const QString &destPath, const platform::DropboxMetadata &) override;
    void restClientLoadProgress(platform::DropboxRestClient &, double progress, const QString &) override;
    void restClientLoadFileFailedWithError(platform::DropboxRestClient &, const platform::Error &error) override;
    void restClientLoadedMetadata(platform::DropboxRestClient &, const platform::DropboxMetadata &metadata) override;
    void restClientLoadMetadataFailedWithError(platform::DropboxRestClient &, const platform::Error &error) override;

protected:
    void main() override;

private:
    QString m_userID;
    // Null except while main() runs: made inside the transfer and released as soon as
    // runTransfer() returns.
    std::unique_ptr<platform::DropboxRestClient> m_dropboxClient;
};
