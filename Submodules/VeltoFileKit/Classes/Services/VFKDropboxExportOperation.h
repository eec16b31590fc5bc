#pragma once

#include "Platform/Services/Dropbox/DropboxRestClient.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <QString>

#include <memory>
#include <mutex>

// Uploads one document into a Dropbox folder; on the transfer queue's thread, with a client of its own.
class VFKDropboxExportOperation : public VFKServiceOperation, public platform::DropboxRestClientDelegate
{
public:
    VFKDropboxExportOperation();
    ~VFKDropboxExportOperation() override;

    const QString &userID() const { return m_userID; }
    void setUserID(const QString &userId) { m_userID = userId; }
    // The revision the upload replaces; none adds a file.
    QString revision() const;
    void setRevision(const QString &revision);

    void restClientUploadedFile(platform::DropboxRestClient &, const QString &destPath, const QString &srcPath,
        const platform::DropboxMetadata &metadata) override;
    void restClientUploadProgress(platform::DropboxRestClient &, double progress, const QString &) override;
    void restClientUploadFileFailedWithError(platform::DropboxRestClient &, const platform::Error &error) override;

protected:
    void main() override;

private:
    QString m_userID;
    mutable std::mutex m_revisionMutex;
    QString m_revision;
    std::unique_ptr<platform::DropboxRestClient> m_dropboxClient;
};
