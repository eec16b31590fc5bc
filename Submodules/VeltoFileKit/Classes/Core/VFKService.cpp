/*
 * Runs a file service's import, export and folder selection. Each begin function records its mode,
 * passes authorize() and presents a stack of folder browsers; when a sign-in is needed the flow
 * stops, and userDidSuccessfullyAuthenticate() starts it again from the recorded mode. A choice in
 * the browser saves the folder position under the storage key, then queues transfers or calls the
 * host's block. Transfer callbacks move to the main queue and hold the service weakly. The last
 * default instance and the flow saved for a sign-in are shared by the whole process.
 */
#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"
#include "Submodules/VeltoFileKit/Classes/UI/VFKRemoteDirectoryViewController.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewControllerPopovers.h"

#include <QUrl>

const QString VFKService::kRemotePath = QStringLiteral("remotePath");
const QString VFKService::kRemoteDataObjects = QStringLiteral("remoteDataObjects");
const QString VFKService::kFileFinishedImportingNotification = QStringLiteral("VFKFileFinishedImporting");
const QString VFKService::kFileFinishedExportingNotification = QStringLiteral("VFKFileFinishedExporting");

namespace {

const QString kSubclassReminder = QStringLiteral("This shouldn't do anything.  Subclass VFKService");

// The last instance made under the default key, and the flow saved before a sign-in that leaves the program.
struct ClassState
{
    // A strong reference: the instance lives until another one is set up under the default key or
    // resetForTesting() runs.
    std::shared_ptr<VFKService> service;
    unsigned operationMode = 0;
    // Without a value no import was given a type list, and resumeOn() then starts no import; an
    // empty list is a value and does start one.
    std::optional<QStringList> importUTIArray;
    std::optional<std::vector<std::shared_ptr<VFKFileObject>>> exportFileArray;
    VFKService::FolderSelectionBlock folderSelectionBlock;
};

ClassState &classState()
{
    static ClassState state;
    return state;
}

} // namespace

VFKService::~VFKService()
{
    // The overlay sits on the host's view, not on anything of this service, so it has to be taken
    // down here.
    if (m_progressHUD)
        m_progressHUD->hide(false);
}

void VFKService::resetForTesting()
{
    classState() = ClassState();
}

std::shared_ptr<VFKService> VFKService::lastDefaultInstanceForTesting()
{
    return classState().service;
}

// The service must already be owned by a shared_ptr, since shared_from_this() throws otherwise; a
// constructor therefore cannot call this.
void VFKService::setUpWithDefaultStorageKey()
{
    classState().service = shared_from_this();
    m_storageKey = defaultStorageKey();
    const QVariant stored = platform::UserDefaults::standardUserDefaults().objectForKey(m_storageKey);
    if (stored.isValid())
        loadStoredData(stored.toMap(), false);
}

bool VFKService::setUpWithStorageKey(const QString &key)
{
    // The key is kept even when nothing is stored under it, so a later saveStoredData() creates
    // the entry. The false result tells the caller that there was none.
    m_storageKey = key;
    const QVariant stored = platform::UserDefaults::standardUserDefaults().objectForKey(key);
    if (!stored.isValid())
        return false;
    loadStoredData(stored.toMap(), true);
    return true;
}

// A missing path leaves the present base folder in place, while a missing object list clears the
// one held. The flag, true for an explicit key and false for the default one, has no effect here.
void VFKService::loadStoredData(const QVariantMap &storedData, bool)
{
    if (storedData.contains(kRemotePath))
        m_baseRemoteFileObject = VFKFileObject::initWithRemotePath(storedData.value(kRemotePath).toString(), true);
    if (storedData.contains(kRemoteDataObjects))
        m_remoteDataObjectsArray = storedData.value(kRemoteDataObjects).toList();
    else
        m_remoteDataObjectsArray.reset();
}

QVariantMap VFKService::generateStoredData() const
{
    QVariantMap data;
    // A null path is left out, because it would be read back as an empty one; loadStoredData()
    // sees a missing key instead.
    if (m_baseRemoteFileObject && !m_baseRemoteFileObject->remotePath().isNull())
        data.insert(kRemotePath, m_baseRemoteFileObject->remotePath());
    if (m_remoteDataObjectsArray && !m_remoteDataObjectsArray->isEmpty())
        data.insert(kRemoteDataObjects, *m_remoteDataObjectsArray);
    return data;
}

void VFKService::saveStoredData()
{
    const QVariantMap data = generateStoredData();
    // A service that was not set up under a key keeps its position in memory only.
    if (m_storageKey.isEmpty())
        return;
    platform::SystemLog::write(QStringLiteral("Saving storedData with key - %1").arg(m_storageKey));
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(data, m_storageKey);
    defaults.synchronize();
}

// The name also forms the default storage key, so subclasses that keep this answer would share the
// entry "VFKService - Default".
QString VFKService::serviceName() const
{
    platform::SystemLog::write(kSubclassReminder);
    return QStringLiteral("VFKService");
}

QString VFKService::exportTitle() const
{
    return VFKLocalizedString(QStringLiteral("VFKCopyTo"), QStringLiteral("Copy to %@"))
        .replace(QStringLiteral("%@"), serviceName());
}

QString VFKService::defaultStorageKey() const
{
    return QStringLiteral("%1 - Default").arg(serviceName());
}

QString VFKService::generateStorageKey() const
{
    QS_ASSERTION_FAILURE(QStringLiteral("Must be implemented by subclasses"));
    return QString();
}

platform::OperationQueue &VFKService::transferQueue()
{
    // Made at the first use and without a lock, so first uses must not come from two threads at
    // once. Two transfers may run side by side, except where dependencies put them in order.
    if (!m_transferQueue) {
        m_transferQueue = std::make_unique<platform::OperationQueue>();
        m_transferQueue->setMaxConcurrentOperationCount(2);
    }
    return *m_transferQueue;
}

platform::OperationQueue &VFKService::metadataQueue()
{
    if (!m_metadataQueue) {
        m_metadataQueue = std::make_unique<platform::OperationQueue>();
        // One at a time, so that no two metadata operations overlap.
        m_metadataQueue->setMaxConcurrentOperationCount(1);
    }
    return *m_metadataQueue;
}

void VFKService::queueTransferOperation(const std::shared_ptr<VFKServiceOperation> &operation)
{
    // Set before the operation is queued, as it can start at once. The reference is weak, so a
    // waiting operation does not keep the service alive.
    operation->setService(weak_from_this());
    transferQueue().addOperation(operation);
}

void VFKService::queueMetadataOperation(const std::shared_ptr<VFKServiceOperation> &operation)
{
    operation->setService(weak_from_this());
    metadataQueue().addOperation(operation);
}

void VFKService::suspendTransferQueue()
{
    // Goes through transferQueue(), which makes the queue if need be: suspending before the first
    // transfer holds back the ones added later.
    transferQueue().setSuspended(true);
}

void VFKService::suspendMetadataQueue()
{
    metadataQueue().setSuspended(true);
}

void VFKService::resumeTransferQueue()
{
    transferQueue().setSuspended(false);
}

void VFKService::resumeMetadataQueue()
{
    metadataQueue().setSuspended(false);
}

// False tells the caller to stop: the sign-in has been prompted, and the flow begins anew after
// it. The caller must have set m_operationMode before, because restartByMode() goes by it.
bool VFKService::authorize()
{
    if (!requiresAuthorization() || isAuthorized())
        return true;
    promptAuthorization();
    saveStoredData();
    return false;
}

// A subclass that requires authorization but keeps this answer stops in authorize() each time.
bool VFKService::isAuthorized() const
{
    platform::SystemLog::write(kSubclassReminder);
    return false;
}

void VFKService::promptAuthorization()
{
    platform::SystemLog::write(kSubclassReminder);
}

// The begin functions pass authorize() again, so after a sign-in the flow goes on only if
// isAuthorized() has become true. With no mode recorded nothing starts.
void VFKService::restartByMode()
{
    switch (m_operationMode) {
    case Import:
        beginImport();
        break;
    case Export:
        beginExport();
        break;
    case FolderSelection:
        beginFolderSelection();
        break;
    default:
        break;
    }
}

void VFKService::userDidSuccessfullyAuthenticate()
{
    // Held strongly by the block, so the service outlasts the dismissal and can present its
    // browser.
    const std::shared_ptr<VFKService> self = shared_from_this();
    const auto restart = [self] { self->restartByMode(); };
    // The restart is handed to the dismissal because the browser is presented on the same host as
    // the sign-in screen. Without a host it runs directly.
    if (const auto host = hostController())
        kr_dismissViewControllerIfNeededAnimated(*host, true, restart);
    else
        restart();
}

void VFKService::presentSignInScreen(std::shared_ptr<ui::ViewController> screen)
{
    const auto host = hostController();
    if (!host)
        return;
    auto navigation = std::make_shared<ui::NavigationController>(std::move(screen));
    navigation->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    host->present(navigation, true);
}

// Copies the inputs of all three modes, whichever is running, and leaves the choice to resumeOn().
// They go into process-wide state so that a different service instance can take the flow up.
void VFKService::storeInfoForPostAuthorization()
{
    ClassState &state = classState();
    state.operationMode = m_operationMode;
    state.importUTIArray = m_utiArray;
    state.exportFileArray = m_documentsArray;
    state.folderSelectionBlock = m_folderSelectionBlock;
}

// Gives the saved input to `service` before starting it, since the begin functions read it while
// they build the browsers. The answer is false when no mode was saved or its input is missing, and
// then nothing has started.
bool VFKService::resumeOn(const std::shared_ptr<VFKService> &service)
{
    ClassState &state = classState();
    bool started = false;
    switch (state.operationMode) {
    case Import:
        if (state.importUTIArray) {
            service->setUtiArray(state.importUTIArray);
            service->beginImport();
            started = true;
        }
        break;
    case Export:
        if (state.exportFileArray) {
            service->setDocumentsArray(*state.exportFileArray);
            service->beginExport();
            started = true;
        }
        break;
    case FolderSelection:
        if (state.folderSelectionBlock) {
            service->setFolderSelectionBlock(state.folderSelectionBlock);
            service->beginFolderSelection();
            started = true;
        }
        break;
    default:
        break;
    }
    // The mode alone is cleared, which is enough to make a second call answer false. The saved
    // lists and the block stay until the next save overwrites them.
    state.operationMode = None;
    return started;
}

// Asks for confirmation and returns; the sign-out itself happens in clickedButton(). The alert
// holds the service weakly and does not keep it alive.
void VFKService::logout()
{
    const QString title = VFKLocalizedString(QStringLiteral("VFKLogout"), QStringLiteral("Logout of %@?"))
                              .replace(QStringLiteral("%@"), serviceName());
    const auto alert = ui::AlertView::make(title,
        VFKLocalizedString(QStringLiteral("VFKSignOutTest"), QStringLiteral("Are you sure you want to sign out?")),
        std::weak_ptr<ui::AlertViewDelegate>(shared_from_this()),
        VFKLocalizedString(QStringLiteral("VFKActionNo"), QStringLiteral("No")),
        {VFKLocalizedString(QStringLiteral("VFKActionYes"), QStringLiteral("Yes"))});
    alert->show();
}

void VFKService::clickedButton(ui::AlertView &, int index)
{
    // Index 0 is the "No" of the alert made in logout().
    if (index == 0)
        return;
    // Weak, unlike after a sign-in: if the service goes away during the dismissal, the block does
    // nothing.
    const std::weak_ptr<VFKService> weakSelf = weak_from_this();
    const auto signOut = [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // Comes before the flow is begun again, so that authorize() judges the signed-out state
        // and can prompt for a new sign-in.
        self->serviceLogout();
        platform::SystemLog::write(QStringLiteral("block operation mode = %1").arg(self->m_operationMode));
        // A folder selection ends here without its block: the host takes the choice up again after a new sign-in.
        if (self->m_operationMode == Import)
            self->beginImport();
        else if (self->m_operationMode == Export)
            self->beginExport();
    };
    if (const auto host = hostController())
        kr_dismissViewControllerIfNeededAnimated(*host, true, signOut);
    else
        signOut();
}

void VFKService::beginImport()
{
    // Recorded before authorize(), as a sign-in begun there returns to the flow through this mode.
    m_operationMode = Import;
    if (!authorize())
        return;
    // With no objects stored this passes an empty list, and the browsers are made from the path
    // alone.
    showRemoteDirectoryViewControllerWithRemoteDataObjects(m_remoteDataObjectsArray.value_or(QVariantList()));
}

void VFKService::beginExport()
{
    m_operationMode = Export;
    if (!authorize())
        return;
    showRemoteDirectoryViewControllerWithRemoteDataObjects(m_remoteDataObjectsArray.value_or(QVariantList()));
}

void VFKService::beginFolderSelection()
{
    if (!supportsFolderSelecting())
        QS_ASSERTION_FAILURE(
            QStringLiteral("Attempting to start folder selection on a service that does not support the mode!"));
    m_operationMode = FolderSelection;
    if (!authorize())
        return;
    showRemoteDirectoryViewControllerWithRemoteDataObjects(m_remoteDataObjectsArray.value_or(QVariantList()));
}

void VFKService::showRemoteDirectoryViewControllerWithRemoteDataObjects(const QVariantList &remoteDataObjects)
{
    const auto host = hostController();
    if (!host) {
        platform::SystemLog::write(QStringLiteral("VeltoFileKit: no host controller to present the browser on"));
        return;
    }
    QList<std::shared_ptr<ui::ViewController>> screens;
    for (const auto &screen : remoteDirectoryViewControllersForRemoteDataObjects(remoteDataObjects))
        screens.append(screen);
    auto navigation = std::make_shared<ui::NavigationController>();
    // The whole stack is set at once: the browser opens in the remembered folder, with its parents
    // already behind it.
    navigation->setViewControllers(screens, false);
    navigation->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    host->present(navigation, true);
}

// Makes one browser for each level of the base path, deepest first, and turns the list round at
// the end so that the root comes first. "/a/b" gives three levels, handled as "/a/b", "/a" and
// "/". Without a base path the result is a single browser on "/".
std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>>
VFKService::remoteDirectoryViewControllersForRemoteDataObjects(const QVariantList &remoteDataObjects)
{
    const QString dataSourceClass = VFKCompanions::dataSourceClassName(serviceBaseClassname());
    QString path = m_baseRemoteFileObject ? m_baseRemoteFileObject->remotePath() : QString();
    if (path.isEmpty())
        path = QStringLiteral("/");
    bool relative = false;
    // The slash is added for the counting and taken off again below. "a/b" is thus three levels
    // too, with the folders "a/b", "a" and, for the root, an empty path.
    if (!path.startsWith(QLatin1Char('/'))) {
        path = QLatin1Char('/') + path;
        relative = true;
    }
    // "/" counts as one level; every component below it as one more.
    const int levels = 1 + int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    // The stored objects are used only when there is exactly one for each level; "/a/b" needs
    // three. Any other number means that they do not belong to this path, and the folders then go
    // without.
    const bool useStack = path != QLatin1String("/") && remoteDataObjects.size() == levels;
    if (relative && path.size() > 1)
        path.remove(0, 1);

    std::vector<std::shared_ptr<VFKRemoteDirectoryViewController>> screens;
    for (int level = 0; level < levels; ++level) {
        auto folder = VFKFileObject::initWithRemotePath(path, true);
        // Index 0 is the deepest folder, the order in which updateRemoteObjects() collects them.
        if (useStack)
            folder->setRemoteDataObject(remoteDataObjects.at(level));
        auto dataSource = VFKCompanions::makeDataSource(dataSourceClass);
        if (!dataSource) {
            QS_ASSERTION_FAILURE(QStringLiteral("No data source class %1").arg(dataSourceClass));
            return {};
        }
        // A missing type list becomes an empty one, which the data source takes as "every file may
        // be imported".
        dataSource->initWithRemoteFileObject(folder, m_utiArray.value_or(QStringList()), weak_from_this());
        dataSource->setFilesToExport(m_documentsArray);
        // Comes after the folder, types and documents are set, so a subclass finds them in place
        // and can change them.
        serviceConfigureDataSource(*dataSource);
        // The last round is the root, which shows the service's name. In "/a/b" the other titles
        // are "b" and "a".
        const QString title = level == levels - 1 ? serviceName() : VFKLastPathComponent(path);
        screens.push_back(VFKRemoteDirectoryViewController::make(title, dataSource, weak_from_this()));
        path = VFKDeletingLastPathComponent(path);
    }
    std::reverse(screens.begin(), screens.end());
    return screens;
}

void VFKService::displayProgressHUD()
{
    // Without a host no overlay is made, which is why callers test m_progressHUD before they set
    // its label.
    const auto host = hostController();
    if (!host)
        return;
    auto *overlay = new ui::ProgressOverlay(*host->view());
    overlay->setMinShowTime(1.0);
    overlay->setMode(serviceUsesDeterminateProgress() ? ui::ProgressOverlay::Mode::Determinate
                                                      : ui::ProgressOverlay::Mode::Indeterminate);
    m_progressHUD = overlay;
    overlay->show(true);
}

void VFKService::updateRemoteObjects(VFKRemoteDirectoryViewController &screen)
{
    // The folder on screen becomes the base folder, from which the next flow builds its path.
    m_baseRemoteFileObject = screen.dataSource()->remoteFileObject();
    QVariantList stack;
    bool dropped = false;
    if (ui::NavigationController *navigation = screen.navigationController()) {
        const auto controllers = navigation->viewControllers();
        // From the top screen down, so the deepest folder comes first. A screen that is no folder
        // browser ends the walk.
        for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
            auto *browser = dynamic_cast<VFKRemoteDirectoryViewController *>(it->get());
            if (!browser)
                break;
            const QVariant object = browser->dataSource()->serializedDataObject();
            // One folder that cannot be described discards the whole stack: with a gap, the number
            // of objects would no longer match the levels of the path.
            if (!object.isValid()) {
                dropped = true;
                break;
            }
            stack.append(object);
        }
    }
    // A single object is not kept, since the rebuild uses a stack only for paths below "/", which
    // have at least two levels.
    if (!dropped && stack.size() >= 2)
        m_remoteDataObjectsArray = stack;
    else
        m_remoteDataObjectsArray.reset();
    saveStoredData();
}

void VFKService::remoteDirectoryViewControllerDidSelectItemToImport(
    VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> file)
{
    // A host that set this block takes the choice over entirely: no overlay, no saved position and
    // no transfer.
    if (m_selectFileCompletionBlock) {
        m_selectFileCompletionBlock(true, file);
        return;
    }
    displayProgressHUD();
    if (m_progressHUD)
        m_progressHUD->setLabel(VFKLocalizedString(QStringLiteral("VFKImporting"), QStringLiteral("Importing...")));
    // Saved before the transfer starts, so the position is remembered even if the import fails.
    updateRemoteObjects(screen);
    const std::weak_ptr<VFKService> weakSelf = weak_from_this();
    importFile(
        file,
        [weakSelf](bool success, std::shared_ptr<VFKFileObject> reported) {
            // Views and the notification are handled on the main queue, whichever thread the
            // operation reports from.
            platform::DispatchQueue::main().async([weakSelf, success, reported] {
                if (const auto self = weakSelf.lock()) {
                    if (const auto host = self->hostController())
                        ui::ProgressOverlay::hideAll(*host->view(), true);
                }
                // Outside the test of the service, so a finished import is announced even if the
                // service has gone by then. A failed one just takes the overlay down.
                if (success) {
                    platform::NotificationCenter::defaultCenter().postNotification(
                        kFileFinishedImportingNotification, QVariant::fromValue(reported));
                }
            });
        },
        [weakSelf](std::shared_ptr<VFKFileObject>, double progress) {
            platform::DispatchQueue::main().async([weakSelf, progress] {
                // Both are tested, since the service or its overlay may have gone while the update
                // waited in the queue.
                if (const auto self = weakSelf.lock(); self && self->m_progressHUD)
                    self->m_progressHUD->setProgress(float(progress));
            });
        });
}

void VFKService::importFile(std::shared_ptr<VFKFileObject> file, VFKServiceOperation::CompletionBlock completion,
    VFKServiceOperation::ProgressBlock progress)
{
    const auto operation
        = VFKCompanions::makeOperation(VFKCompanions::importOperationClassName(serviceBaseClassname()));
    // Without a registered operation class neither block is called.
    if (!operation) {
        QS_ASSERTION_FAILURE(QStringLiteral("No import operation for %1").arg(serviceBaseClassname()));
        return;
    }
    operation->initWithFile(std::move(file), std::move(completion), std::move(progress));
    operation->setService(weak_from_this());
    // Configured before queueing, because a queued operation can start at once.
    serviceConfigureOperation(*operation);
    queueTransferOperation(operation);
}

// Null when no export class is registered, and then neither block is called. An operation that is
// returned is already queued and may be running, so the caller has to treat it as started.
std::shared_ptr<VFKServiceOperation> VFKService::exportFile(std::shared_ptr<VFKFileObject> file,
    VFKServiceOperation::CompletionBlock completion, VFKServiceOperation::ProgressBlock progress)
{
    const auto operation
        = VFKCompanions::makeOperation(VFKCompanions::exportOperationClassName(serviceBaseClassname()));
    if (!operation)
        return nullptr;
    operation->initWithFile(std::move(file), std::move(completion), std::move(progress));
    operation->setService(weak_from_this());
    serviceConfigureOperation(*operation);
    queueTransferOperation(operation);
    return operation;
}

// Queues one operation for each document and makes each depend on the one before, so that
// documents go up in order although the queue allows two transfers at a time. The completion of
// the last document closes the overlay and the browser.
void VFKService::remoteDirectoryViewControllerDidSelectFolderToExportTo(
    VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> folder)
{
    const int count = int(m_documentsArray.size());
    // Replaces the first "%d" and then looks again, which finds the second: number 1 of 3 gives
    // "Exporting 1 of 3". A translation with fewer placeholders is left as it is.
    const auto fillCount = [count](int number) {
        QString text = VFKLocalizedString(QStringLiteral("VFKExportingCount"), QStringLiteral("Exporting %d of %d"));
        const qsizetype first = text.indexOf(QStringLiteral("%d"));
        if (first >= 0)
            text.replace(first, 2, QString::number(number));
        const qsizetype second = text.indexOf(QStringLiteral("%d"));
        if (second >= 0)
            text.replace(second, 2, QString::number(count));
        return text;
    };
    displayProgressHUD();
    if (m_progressHUD)
        m_progressHUD->setLabel(VFKLocalizedString(QStringLiteral("VFKExporting"), QStringLiteral("Exporting")));
    updateRemoteObjects(screen);
    if (count > 1 && m_progressHUD)
        m_progressHUD->setLabel(fillCount(1));

    const QString operationClass = VFKCompanions::exportOperationClassName(serviceBaseClassname());
    const std::weak_ptr<VFKService> weakSelf = weak_from_this();
    // Only a flow whose every document arrived is reported as exported.
    const auto allSucceeded = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<VFKServiceOperation> previous;
    int number = 0;
    for (const auto &document : m_documentsArray) {
        ++number;
        // Made ahead for the moment this document is done: when the first of three finishes, the
        // label turns to "Exporting 2 of 3". The text made for the last document is not shown,
        // because its completion closes the overlay instead.
        const QString nextText = count > 1
            ? fillCount(number + 1)
            : VFKLocalizedString(QStringLiteral("VFKExporting"), QStringLiteral("Exporting"));
        // A document exported before carries its old remote path: only its last component is its name.
        const QString name
            = document->remotePath().isEmpty() ? document->fileName() : VFKLastPathComponent(document->remotePath());
        // Changes the document itself: "a.txt" sent to "/docs" now carries "/docs/a.txt", and the
        // objects in m_documentsArray keep that path after the export.
        document->setRemotePath(VFKAppendingPathComponent(folder->remotePath(), name));
        // Gives the operation the service's own object for the destination folder, not one for the
        // document.
        document->setRemoteDataObject(folder->remoteDataObject());

        auto operation = VFKCompanions::makeOperation(operationClass);
        if (!operation) {
            QS_ASSERTION_FAILURE(QStringLiteral("No export operation for %1").arg(serviceBaseClassname()));
            return;
        }
        const int k = number;
        operation->initWithFile(
            document,
            [weakSelf, nextText, k, allSucceeded](bool success, std::shared_ptr<VFKFileObject> reported) {
                platform::SystemLog::write(
                    QStringLiteral("finished uploading %1").arg(reported ? reported->remotePath() : QString()));
                // May be written from an operation's thread and is read on the main queue, hence
                // the atomic. It starts true, and one failure turns it false for the whole flow.
                if (!success)
                    *allSucceeded = false;
                platform::DispatchQueue::main().async([weakSelf, nextText, k, allSucceeded] {
                    const auto self = weakSelf.lock();
                    if (!self)
                        return;
                    // Relies on the dependencies: the last document finishes after all the others,
                    // so the shared flag is final by now.
                    if (k == int(self->m_documentsArray.size())) {
                        const auto host = self->hostController();
                        if (!host)
                            return;
                        ui::ProgressOverlay::hideAll(*host->view(), true);
                        const bool posted = allSucceeded->load();
                        // The notification waits for the dismissal, so its receivers find the
                        // browser closed. After a failure the browser closes just the same, but
                        // nothing is posted.
                        kr_dismissViewControllerIfNeededAnimated(*host, true, [posted] {
                            if (posted) {
                                platform::NotificationCenter::defaultCenter().postNotification(
                                    kFileFinishedExportingNotification);
                            }
                        });
                    } else if (self->m_progressHUD) {
                        self->m_progressHUD->setLabel(nextText);
                    }
                });
            },
            [weakSelf](std::shared_ptr<VFKFileObject>, double progress) {
                platform::DispatchQueue::main().async([weakSelf, progress] {
                    if (const auto self = weakSelf.lock(); self && self->m_progressHUD)
                        self->m_progressHUD->setProgress(float(progress));
                });
            });
        operation->setService(weakSelf);
        serviceConfigureOperation(*operation);
        // Added before queueing; a queued operation could otherwise start beside the one it should
        // wait for.
        if (previous)
            operation->addDependency(previous);
        queueTransferOperation(operation);
        previous = operation;
    }
}

void VFKService::remoteDirectoryViewControllerDidSelectFolderToSync(
    VFKRemoteDirectoryViewController &screen, std::shared_ptr<VFKFileObject> folder)
{
    updateRemoteObjects(screen);
    // Must follow updateRemoteObjects(), which sets the base to the folder on screen; the picked
    // folder then takes its place.
    m_baseRemoteFileObject = std::move(folder);
    // The block gets a strong reference, so the host can keep the service along with the chosen
    // folder.
    if (m_folderSelectionBlock)
        m_folderSelectionBlock(true, shared_from_this());
}
