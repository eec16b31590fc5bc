/*
 * Carries the names of added and removed package files from the check that collects them to the
 * block that uses them, with both lists behind one mutex.
 */
#include "Common/Library/VLQSDropboxPackageUpdateOperation.h"

VLQSDropboxPackageUpdateOperation::VLQSDropboxPackageUpdateOperation(UpdateBlock block)
    : VLQSAsyncBlockOperationWithID(
        [block = std::move(block)](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &operation) {
            // The downcast holds because this wrapper is installed only by this class's
            // constructor, so the operation handed in is of this type.
            block(std::static_pointer_cast<VLQSDropboxPackageUpdateOperation>(operation));
        },
        QStringLiteral("DropboxPackageUpdate"))
{ }

std::shared_ptr<VLQSDropboxPackageUpdateOperation>
VLQSDropboxPackageUpdateOperation::packageUpdateBlockOperationWithBlock(UpdateBlock block)
{
    return std::make_shared<VLQSDropboxPackageUpdateOperation>(std::move(block));
}

QStringList VLQSDropboxPackageUpdateOperation::fileNamesAdded() const
{
    // The list is returned as a copy made under the lock, so the caller can walk it while a setter
    // replaces the member.
    std::lock_guard lock(m_mutex);
    return m_added;
}

void VLQSDropboxPackageUpdateOperation::setFileNamesAdded(const QStringList &names)
{
    std::lock_guard lock(m_mutex);
    m_added = names;
}

QStringList VLQSDropboxPackageUpdateOperation::fileNamesRemoved() const
{
    std::lock_guard lock(m_mutex);
    return m_removed;
}

void VLQSDropboxPackageUpdateOperation::setFileNamesRemoved(const QStringList &names)
{
    std::lock_guard lock(m_mutex);
    m_removed = names;
}
