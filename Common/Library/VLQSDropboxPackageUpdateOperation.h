#pragma once

#include "Common/Library/VLQSAsyncBlockOperationWithID.h"

#include <QStringList>

#include <mutex>

// Hands the package files a check downloaded to the sync controller's delegate.
class VLQSDropboxPackageUpdateOperation : public VLQSAsyncBlockOperationWithID
{
public:
    using UpdateBlock = std::function<void(const std::shared_ptr<VLQSDropboxPackageUpdateOperation> &operation)>;

    explicit VLQSDropboxPackageUpdateOperation(UpdateBlock block);
    // Identifier "DropboxPackageUpdate".
    static std::shared_ptr<VLQSDropboxPackageUpdateOperation> packageUpdateBlockOperationWithBlock(UpdateBlock block);

    // Filled while the check runs, read by the block: locked.
    QStringList fileNamesAdded() const;
    void setFileNamesAdded(const QStringList &names);
    QStringList fileNamesRemoved() const;
    void setFileNamesRemoved(const QStringList &names);

private:
    mutable std::mutex m_mutex;
    QStringList m_added;
    QStringList m_removed;
};
