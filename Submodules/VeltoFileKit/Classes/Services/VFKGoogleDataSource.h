#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <memory>

namespace platform {
class GoogleAuthorization;
class GoogleDriveClient;
} // namespace platform

// One Drive folder, listed in three requests on the main thread: the folder, whether it has children that are not
// trashed, and then its files over every page. The root gets "Shared With Me" on top.
class VFKGoogleDataSource : public VFKDataSource
{
public:
    VFKGoogleDataSource();
    ~VFKGoogleDataSource() override;

    void configureNewDataSource(VFKDataSource &dataSource) override;
    bool itemIsImportableAtIndex(int index) const override;
    bool currentFolderIsExportable() const override;
    void refreshDataSourceIsExpectedToBeRoot(bool root) override;
    QVariant serializedDataObject() const override;

    void performFolderExistenceCheckForFolderID(const QString &folderID);
    void performFolderChildrenCheckForFolderID(const QString &folderID);
    void performFilesListQueryForFolderID(const QString &folderID);
    // The folder's Drive identifier: from its record, or the string it was made with; "root" otherwise.
    QString folderID() const;

    const std::shared_ptr<platform::GoogleAuthorization> &driveService() const { return m_driveService; }
    void setDriveService(std::shared_ptr<platform::GoogleAuthorization> service)
    {
        m_driveService = std::move(service);
    }

private:
    platform::GoogleDriveClient &client();
    std::weak_ptr<VFKGoogleDataSource> weakSelf();

    std::shared_ptr<platform::GoogleAuthorization> m_driveService;
    std::unique_ptr<platform::GoogleDriveClient> m_client;
};
