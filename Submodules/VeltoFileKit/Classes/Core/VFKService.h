/*
 * Holds the state and entry points that a concrete storage service inherits when it imports,
 * exports or picks a folder. The static templates build the derived object first and then run its
 * set-up, after which a flow is configured through the setters and started with one of the begin
 * methods. Listing screens report the user's choice back through the
 * remoteDirectoryViewControllerDidSelect methods. Subclasses adapt the flow by overriding the
 * virtual hooks, while the non-virtual methods stay common to all services.
 */
#pragma once

#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/views/BarButtonItem.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Forward declarations are enough because the header names these types only by reference or inside
// a shared_ptr; a source that uses their members needs the full definitions.
class VFKDataSource;
class VFKRemoteDirectoryViewController;

// The base of every storage service of the kit: the state of one browsing flow, the folder where the last flow
// ended (kept in the user defaults), the sign-in gate and sign-out, the transfer and listing queues, and the
// look-up of the service's companion classes by name. Main thread, but for the queues' operations.
class VFKService : public ui::AlertViewDelegate, public std::enable_shared_from_this<VFKService>
{
public:
    // The values are alternatives, not bit flags: FolderSelection is 3, which equals Import |
    // Export (1 | 2). Compare with ==, since a test such as mode & Import would also match
    // FolderSelection.
    enum OperationMode : unsigned { None = 0, Import = 1, Export = 2, FolderSelection = 3 };
    using FolderSelectionBlock = std::function<void(bool selected, std::shared_ptr<VFKService> service)>;
    using SelectFileCompletionBlock = std::function<void(bool selected, std::shared_ptr<VFKFileObject> file)>;

    static const QString kRemotePath; // "remotePath"
    static const QString kRemoteDataObjects; // "remoteDataObjects"
    static const QString kFileFinishedImportingNotification; // "VFKFileFinishedImporting"
    static const QString kFileFinishedExportingNotification; // "VFKFileFinishedExporting"

    // Creating the object does not set it up. It must also be owned by a shared_ptr before
    // shared_from_this() is called, which otherwise throws std::bad_weak_ptr.
    VFKService() = default;
    ~VFKService() override;

    // The service under its default key, whatever is stored; kept in the class-wide last instance.
    template<class Service> static std::shared_ptr<Service> initWithDefaultStorageKey()
    {
        // Set-up is a separate step after construction because a virtual call made in the base
        // constructor would not reach the overrides of Service, and shared_from_this() has no
        // owner until make_shared returns.
        auto service = std::make_shared<Service>();
        service->setUpWithDefaultStorageKey();
        return service;
    }
    // The service under `key`; none when nothing is stored under it.
    template<class Service> static std::shared_ptr<Service> initWithStorageKey(const QString &key)
    {
        auto service = std::make_shared<Service>();
        // A failed set-up yields a null pointer, so callers must test the result before using it.
        return service->setUpWithStorageKey(key) ? service : nullptr;
    }
    template<class Service> static void selectFolderUsingBlock(FolderSelectionBlock block)
    {
        // This local pointer ends with the function, so a flow that outlasts the call relies on
        // another owner, the class-wide last instance.
        auto service = initWithDefaultStorageKey<Service>();
        // The block is stored before the flow starts, so that a selection that ends at once still
        // finds it.
        service->setFolderSelectionBlock(std::move(block));
        service->beginFolderSelection();
    }
    // Restarts a flow saved before a sign-in that left the program; true when one was started.
    template<class Service> static bool resume() { return resumeOn(initWithDefaultStorageKey<Service>()); }

    // Counterpart of generateStoredData(): a service that overrides one to keep extra values has
    // to read here the same keys that it writes there.
    virtual void loadStoredData(const QVariantMap &storedData, bool authenticate);
    virtual QVariantMap generateStoredData() const;
    void saveStoredData();

    virtual QString serviceName() const;
    // Follows serviceName() by default, so changing the name of a service also changes this one
    // unless it is overridden separately.
    virtual QString serviceBaseClassname() const { return serviceName(); }
    virtual QString exportTitle() const;
    virtual QString defaultStorageKey() const;
    virtual QString generateStorageKey() const;
    // Capability defaults: multi-file export and authorization are on, folder selection and
    // determinate progress are off. A service overrides just the answers that differ, and must opt
    // in to folder selection.
    virtual bool supportsMultiFileExport() const { return true; }
    virtual bool supportsFolderSelecting() const { return false; }
    virtual bool serviceUsesDeterminateProgress() const { return false; }
    virtual bool requiresAuthorization() const { return true; }

    // Both queues belong to the service and are returned by reference, so a caller must not keep
    // the reference beyond the life of the service.
    platform::OperationQueue &transferQueue();
    platform::OperationQueue &metadataQueue();
    void queueTransferOperation(const std::shared_ptr<VFKServiceOperation> &operation);
    void queueMetadataOperation(const std::shared_ptr<VFKServiceOperation> &operation);
    void suspendTransferQueue();
    void suspendMetadataQueue();
    void resumeTransferQueue();
    void resumeMetadataQueue();

    virtual bool authorize();
    virtual bool isAuthorized() const;
    virtual void promptAuthorization();
    void userDidSuccessfullyAuthenticate();
    void storeInfoForPostAuthorization();
    // Place for a service's own sign-out work; logout() is not virtual, so a subclass extends
    // sign-out here. Empty by default.
    virtual void serviceLogout() { }
    void logout();
    // A subclass that overrides this for its own alerts has to forward the others to this version,
    // or the answers to the base's alerts are lost.
    void clickedButton(ui::AlertView &alert, int index) override;

    // This hook and the next take the object by reference, so an override changes it in place.
    // They do nothing by default, which suits a service with nothing to add.
    virtual void serviceConfigureDataSource(VFKDataSource &dataSource) { Q_UNUSED(dataSource); }
    virtual void serviceConfigureOperation(VFKServiceOperation &operation) { Q_UNUSED(operation); }

    // The flows.
    virtual void beginImport();
    virtual void beginExport();
    virtual void beginFolderSelection();
    void showRemoteDirectoryViewControllerWithRemoteDataObjects(const QVariantList &remoteDataObjects);
    virtual std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>>
    remoteDirectoryViewControllersForRemoteDataObjects(const QVariantList &remoteDataObjects);
    void displayProgressHUD();
    void updateRemoteObjects(VFKRemoteDirectoryViewController &screen);
    void remoteDirectoryViewControllerDidSelectItemToImport(
        VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> file);
    void importFile(std::shared_ptr<VFKFileObject> file, VFKServiceOperation::CompletionBlock completion,
        VFKServiceOperation::ProgressBlock progress);
    // Unlike importFile(), this hands back the operation, so the caller can keep hold of that one
    // transfer.
    std::shared_ptr<VFKServiceOperation> exportFile(std::shared_ptr<VFKFileObject> file,
        VFKServiceOperation::CompletionBlock completion, VFKServiceOperation::ProgressBlock progress);
    void remoteDirectoryViewControllerDidSelectFolderToExportTo(
        VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> folder);
    void remoteDirectoryViewControllerDidSelectFolderToSync(
        VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> folder);

    unsigned operationMode() const { return m_operationMode; }
    void setOperationMode(unsigned mode) { m_operationMode = mode; }
    // The reference follows the member: a later setDocumentsArray() replaces the contents, so copy
    // the vector if it has to survive that.
    const std::vector<std::shared_ptr<VFKFileObject>> &documentsArray() const { return m_documentsArray; }
    void setDocumentsArray(std::vector<std::shared_ptr<VFKFileObject>> documents)
    {
        m_documentsArray = std::move(documents);
    }
    // An unset optional and an empty list are different states; check has_value() before reading
    // the list.
    const std::optional<QStringList> &utiArray() const { return m_utiArray; }
    void setUtiArray(std::optional<QStringList> types) { m_utiArray = std::move(types); }
    const QStringList &packageExtensionsArray() const { return m_packageExtensionsArray; }
    void setPackageExtensionsArray(const QStringList &extensions) { m_packageExtensionsArray = extensions; }
    const FolderSelectionBlock &folderSelectionBlock() const { return m_folderSelectionBlock; }
    void setFolderSelectionBlock(FolderSelectionBlock block) { m_folderSelectionBlock = std::move(block); }
    ui::ProgressOverlay *progressHUD() const { return m_progressHUD; }
    const QString &storageKey() const { return m_storageKey; }
    void setStorageKey(const QString &key) { m_storageKey = key; }
    const std::shared_ptr<VFKFileObject> &baseRemoteFileObject() const { return m_baseRemoteFileObject; }
    void setBaseRemoteFileObject(std::shared_ptr<VFKFileObject> folder) { m_baseRemoteFileObject = std::move(folder); }
    // Null once the host has been destroyed or when none was set. Keep the returned pointer while
    // using the host, as it holds the host alive for that time.
    std::shared_ptr<ui::ViewController> hostController() const { return m_hostController.lock(); }
    void setHostController(std::weak_ptr<ui::ViewController> host) { m_hostController = std::move(host); }
    const ui::BarButtonItem *presentingButtonItem() const { return m_presentingButtonItem; }
    void setPresentingButtonItem(const ui::BarButtonItem *item) { m_presentingButtonItem = item; }
    const SelectFileCompletionBlock &selectFileCompletionBlock() const { return m_selectFileCompletionBlock; }
    void setSelectFileCompletionBlock(SelectFileCompletionBlock block)
    {
        m_selectFileCompletionBlock = std::move(block);
    }
    const std::optional<QVariantList> &remoteDataObjectsArray() const { return m_remoteDataObjectsArray; }
    void setRemoteDataObjectsArray(std::optional<QVariantList> stack) { m_remoteDataObjectsArray = std::move(stack); }

    // The class-wide state (last instance, saved flow), cleared between tests.
    static void resetForTesting();
    // The returned pointer is an owner too, so a test that keeps it also keeps the instance alive
    // after resetForTesting().
    static std::shared_ptr<VFKService> lastDefaultInstanceForTesting();

    // Makes a plain instance the service under its default key (what initWithDefaultStorageKey does).
    void setUpWithDefaultStorageKey();

protected:
    bool setUpWithStorageKey(const QString &key);
    // Takes the base pointer so that the work is compiled once, leaving resume<Service>() as a
    // thin wrapper that only picks the concrete type.
    static bool resumeOn(const std::shared_ptr<VFKService> &service);
    // Presents a sign-in screen as the root of a form sheet on the host.
    void presentSignInScreen(std::shared_ptr<ui::ViewController> screen);
    void restartByMode();

private:
    unsigned m_operationMode = None;
    std::vector<std::shared_ptr<VFKFileObject>> m_documentsArray;
    std::optional<QStringList> m_utiArray;
    QStringList m_packageExtensionsArray;
    FolderSelectionBlock m_folderSelectionBlock;
    // QPointer turns null by itself when the overlay is deleted elsewhere, so test it before each
    // use.
    QPointer<ui::ProgressOverlay> m_progressHUD;
    QString m_storageKey;
    std::shared_ptr<VFKFileObject> m_baseRemoteFileObject;
    // Weak, so that the service does not prolong the life of the screen it presents on, nor form
    // an ownership cycle with it.
    std::weak_ptr<ui::ViewController> m_hostController;
    // Not owned and not tracked: whoever sets the item must keep it alive, or set null, for as
    // long as it may be read.
    const ui::BarButtonItem *m_presentingButtonItem = nullptr;
    std::unique_ptr<platform::OperationQueue> m_transferQueue;
    std::unique_ptr<platform::OperationQueue> m_metadataQueue;
    SelectFileCompletionBlock m_selectFileCompletionBlock;
    std::optional<QVariantList> m_remoteDataObjectsArray;
};
