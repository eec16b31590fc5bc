/*
 * Tells what can be done with the current folder and fills its item list through a metadata
 * operation queued on the service. A refresh empties the list first and hands the operation a
 * block, which later adds the entries and reports the end, or reports a failure. The session sits
 * behind a mutex and is passed on to a new data source of the same type.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoDataSource.h"

#include "Platform/Services/Alfresco/AlfrescoNode.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKAlfrescoMetadataOperation.h"

bool VFKAlfrescoDataSource::currentFolderIsSyncable() const
{
    // Without a file object the QVariant is invalid and its type matches no node, so the answer is
    // false.
    const QVariant object = remoteFileObject() ? remoteFileObject()->remoteDataObject() : QVariant();
    return object.userType() == qMetaTypeId<platform::AlfrescoNode>()
        && object.value<platform::AlfrescoNode>().isFolder;
}

bool VFKAlfrescoDataSource::currentFolderIsExportable() const
{
    return currentFolderIsSyncable();
}

void VFKAlfrescoDataSource::configureNewDataSource(VFKDataSource &dataSource)
{
    if (auto *alfresco = dynamic_cast<VFKAlfrescoDataSource *>(&dataSource))
        alfresco->setSession(session());
}

std::shared_ptr<const platform::AlfrescoSession> VFKAlfrescoDataSource::session() const
{
    // The pointer is copied under the lock, so a caller keeps its session alive even if setSession
    // replaces it meanwhile.
    const std::lock_guard lock(m_sessionMutex);
    return m_session;
}

void VFKAlfrescoDataSource::setSession(std::shared_ptr<const platform::AlfrescoSession> session)
{
    const std::lock_guard lock(m_sessionMutex);
    m_session = std::move(session);
}

void VFKAlfrescoDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    clearDirectoryItems();
    const auto service = this->service();
    if (!service) {
        reportFailedUpdate();
        return;
    }
    auto operation = std::make_shared<VFKAlfrescoMetadataOperation>();
    operation->initWithFile(
        remoteFileObject(), [](bool, std::shared_ptr<VFKFileObject>) {}, [](std::shared_ptr<VFKFileObject>, double) {});
    // Weak, so a queued operation does not keep a discarded data source alive; its result is then
    // dropped.
    const std::weak_ptr<VFKDataSource> weak = weak_from_this();
    operation->setMetadataCompletionBlock(
        [weak](
            bool success, const std::vector<std::shared_ptr<VFKFileObject>> &entries, std::shared_ptr<VFKFileObject>) {
            const auto self = std::static_pointer_cast<VFKAlfrescoDataSource>(weak.lock());
            if (!self)
                return;
            if (!success) {
                // A sign-in given up ends here too, so the browser stops waiting.
                self->reportFailedUpdate();
                return;
            }
            for (const auto &entry : entries)
                self->addDirectoryItem(entry);
            self->reportDidRefresh();
        });
    service->queueMetadataOperation(operation);
}
