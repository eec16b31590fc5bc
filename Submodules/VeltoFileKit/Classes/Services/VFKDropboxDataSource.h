#pragma once

#include "Platform/Services/Dropbox/DropboxRestClient.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <memory>

// One Dropbox folder, listed in the order Dropbox gives, on the main thread.
class VFKDropboxDataSource : public VFKDataSource, public platform::DropboxRestClientDelegate
{
public:
    VFKDropboxDataSource();
    ~VFKDropboxDataSource() override;

    // Made on first use for the kit's current Dropbox user.
    platform::DropboxRestClient &dropbox();
    void setDropbox(std::unique_ptr<platform::DropboxRestClient> client);

    void refreshDataSourceIsExpectedToBeRoot(bool root) override;

    void restClientLoadedMetadata(
        platform::DropboxRestClient &client, const platform::DropboxMetadata &metadata) override;
    void restClientMetadataUnchangedAtPath(platform::DropboxRestClient &client, const QString &path) override;
    void restClientLoadMetadataFailedWithError(
        platform::DropboxRestClient &client, const platform::Error &error) override;

private:
    std::unique_ptr<platform::DropboxRestClient> m_dropbox;
};
