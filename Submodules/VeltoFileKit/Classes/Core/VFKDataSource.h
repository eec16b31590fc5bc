#pragma once

#include "Platform/Foundation/System/Error.h"
#include "Platform/UI/kernel/Image.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"

#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <vector>

class VFKDataSource;
class VFKService;

// Results of a refresh; may be called on any thread.
class VFKDataSourceDelegate
{
public:
    virtual ~VFKDataSourceDelegate() = default;
    virtual void dataSourceDidRefresh(VFKDataSource &dataSource) = 0;
    // `error` may be null: the service had none to give.
    virtual void dataSourceFailedUpdateWithError(VFKDataSource &dataSource, const platform::Error &error) = 0;
};

// The listing of one remote folder, as the folder browser shows it. Services fill the items from their own threads:
// every access to them holds one lock.
class VFKDataSource : public std::enable_shared_from_this<VFKDataSource>
{
public:
    VFKDataSource() = default;
    virtual ~VFKDataSource() = default;

    void initWithRemoteFileObject(
        std::shared_ptr<VFKFileObject> folder, const QStringList &supportedUTI, std::weak_ptr<VFKService> service);

    // What identifies the folder to the service when the folder stack is rebuilt; invalid keeps the service from
    // storing a folder stack.
    virtual QVariant serializedDataObject() const { return QVariant(); }
    virtual void configureNewDataSource(VFKDataSource &dataSource) { Q_UNUSED(dataSource); }
    virtual void refreshDataSourceIsExpectedToBeRoot(bool root) { Q_UNUSED(root); }

    int numberOfDirectoryItems() const;
    void addDirectoryItem(std::shared_ptr<VFKFileObject> item);
    void insertDirectoryItem(std::shared_ptr<VFKFileObject> item, std::size_t index);
    void clearDirectoryItems();
    void sortDirectoryItems();
    std::shared_ptr<VFKFileObject> fileObjectAtIndex(int index) const;
    std::vector<std::shared_ptr<VFKFileObject>> directoryItems() const;

    QString itemTitleAtIndex(int index) const;
    ui::Image itemImageAtIndex(int index) const;
    QString itemImageNameAtIndex(int index) const;
    bool itemIsFolderAtIndex(int index) const;
    virtual bool itemIsImportableAtIndex(int index) const;

    virtual bool currentFolderIsExportable() const { return true; }
    virtual bool currentFolderIsSyncable() const { return true; }
    // Empty: the default "Export".
    virtual QString currentFolderExportTitle() const { return QString(); }

    const std::shared_ptr<VFKFileObject> &remoteFileObject() const { return m_remoteFileObject; }
    // An empty list with `hasUTIArray` false: every file may be imported.
    const QStringList &utiArray() const { return m_utiArray; }
    bool hasUTIArray() const { return m_hasUTIArray; }
    void setUTIArray(const QStringList &types, bool present = true);
    const std::vector<std::shared_ptr<VFKFileObject>> &filesToExport() const { return m_filesToExport; }
    void setFilesToExport(std::vector<std::shared_ptr<VFKFileObject>> files) { m_filesToExport = std::move(files); }
    std::shared_ptr<VFKService> service() const { return m_service.lock(); }
    std::shared_ptr<VFKDataSourceDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<VFKDataSourceDelegate> delegate) { m_delegate = std::move(delegate); }

protected:
    // Subclasses report through these; they call the delegate when there is one.
    void reportDidRefresh();
    void reportFailedUpdate(const platform::Error &error = {});

private:
    std::shared_ptr<VFKFileObject> m_remoteFileObject;
    QStringList m_utiArray;
    bool m_hasUTIArray = false;
    std::vector<std::shared_ptr<VFKFileObject>> m_filesToExport;
    std::weak_ptr<VFKService> m_service;
    std::weak_ptr<VFKDataSourceDelegate> m_delegate;
    mutable std::recursive_mutex m_itemsLock;
    std::vector<std::shared_ptr<VFKFileObject>> m_directoryItems;
};
