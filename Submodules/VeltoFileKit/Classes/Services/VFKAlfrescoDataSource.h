#pragma once

#include "Platform/Services/Alfresco/AlfrescoSession.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <memory>
#include <mutex>

// One Alfresco folder, or at the top the user's sites (or the restored folder), listed by an operation on the
// service's metadata queue in the server's order.
class VFKAlfrescoDataSource : public VFKDataSource
{
public:
    bool currentFolderIsSyncable() const override;
    bool currentFolderIsExportable() const override;
    void configureNewDataSource(VFKDataSource &dataSource) override;
    void refreshDataSourceIsExpectedToBeRoot(bool root) override;

    std::shared_ptr<const platform::AlfrescoSession> session() const;
    void setSession(std::shared_ptr<const platform::AlfrescoSession> session);

private:
    mutable std::mutex m_sessionMutex;
    std::shared_ptr<const platform::AlfrescoSession> m_session;
};
