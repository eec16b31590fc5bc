/*
 * Keeps settings on disk and the settings store in step while other parties use the same file.
 * beginPresentingSettings registers the manager as a file presenter. The presenter callbacks then
 * either write pending edits out through editorWriteOperations or line up a date check through
 * queueCheck. Both kinds of work go through m_internalCoordinationQueue, and each asynchronous
 * operation there must be marked finished on every path, or whatever depends on it never runs.
 * coordinatedReloadCheck compares the dates on disk with the last known ones and hands changed
 * files to a reload step, while reloadStoreFrom loads them under the store's settings lock and
 * reports on the main queue.
 */
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Platform/Foundation/Concurrency/MainQueue.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Library/VLQSURLExtensions.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/ReferenceDate.h"

#include <QMutex>
#include <QSet>

namespace {

const QString kCheckAndReload = QStringLiteral("checkAndReload");

// Guards the editor list, which all managers in the process share. It is separate from each
// manager's m_mutex.
QMutex editorsLock;
std::vector<std::shared_ptr<VLQSSettingsEditor>> *settingsEditors = nullptr; // made on first registration

// Accepts a null operation, so a check can also be run directly without a queued operation behind
// it.
void finish(const VLQSSettingsFileManager::CheckOperation &operation)
{
    if (operation)
        operation->markFinished();
}

QString relinquishedMark(bool relinquished)
{
    return relinquished ? QStringLiteral("(and relinquished)") : QString();
}

// The format needs %1 for the relinquished mark and %2 for the path. Both go in with one arg call,
// so a path that itself contains "%1" is not expanded again.
void logDated(const QString &format, const QString &path, bool relinquished)
{
    if (VLQSLogEnabled())
        VLQSLog(format.arg(relinquishedMark(relinquished), path));
}

QString describe(const std::optional<VLQSSettingsFileManager::ModDates> &dates)
{
    if (!dates)
        return QStringLiteral("(null)");
    QVariantMap map;
    for (auto it = dates->cbegin(); it != dates->cend(); ++it)
        map.insert(it.key(), it.value());
    return VLQSBoundedDescription(map);
}

// Dates are the same within a quarter second either way, or within one whole second since the reference date (cut
// toward zero, so the seconds on either side of it share the second 0).
bool sameDate(const QDateTime &a, const QDateTime &b)
{
    // With times in seconds since the reference date, 10.9 and 11.1 match here because they are
    // 200 ms apart. 10.1 and 10.9 fail here but match below on second 10. 10.9 and 11.2 fail both
    // tests and count as different. A gap of exactly 250 ms is left to the second test.
    const qint64 interval = a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch();
    if (interval > -250 && interval < 250)
        return true;
    const qint64 aSeconds = (a.toMSecsSinceEpoch() - platform::ReferenceDate::msecsSinceEpoch) / 1000;
    const qint64 bSeconds = (b.toMSecsSinceEpoch() - platform::ReferenceDate::msecsSinceEpoch) / 1000;
    return aSeconds == bSeconds;
}

} // namespace

VLQSSettingsEditor::~VLQSSettingsEditor() = default;

// Returns a copy and leaves the stored error in place, whereas savePresentedItemChanges takes the
// error out.
platform::Error VLQSSettingsFileManager::saveBeforeCoordError() const
{
    QMutexLocker locker(&m_mutex);
    return m_saveBeforeCoordError;
}

// Creates the queue on first use, under the mutex so that two threads cannot each make one. The
// manager keeps ownership, so the pointer must not outlive it.
platform::OperationQueue *VLQSSettingsFileManager::utilityQueue()
{
    QMutexLocker locker(&m_mutex);
    if (!m_utilityQueue)
        m_utilityQueue = std::make_unique<platform::OperationQueue>();
    return m_utilityQueue.get();
}

// A repeated call does nothing beyond logging. Secure access is obtained before the presenter is
// registered, and the early returns leave presentingSettings false, so a later call can try again.
void VLQSSettingsFileManager::beginPresentingSettings()
{
    if (presentingSettings()) {
        VLQSLog(QStringLiteral("Already presenting settings"));
        return;
    }
    const QUrl url = theFileURL();
    if (url.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("No settings file URL to present"));
        return;
    }
    if (needsSecureAccess() && !accessingSecurely()) {
        if (!m_outstandingSecureAccessURL.isEmpty()
            && VLQSURLExtensions::vlqs_IsEqualToFileURL(m_outstandingSecureAccessURL, url)) {
            // Kept open by the last stop.
            setAccessingSecurely(true);
        } else {
            // Access still open for a different file is closed first, because the member can
            // remember just one URL and overwriting it would lose the means to stop that access.
            if (!m_outstandingSecureAccessURL.isEmpty()) {
                platform::SecurityScopedAccess::stop(m_outstandingSecureAccessURL.toLocalFile());
                m_outstandingSecureAccessURL.clear();
            }
            if (!platform::SecurityScopedAccess::start(url.toLocalFile())) {
                VLQSApplicationServices::reportTragicError(snippetsError(
                    VLQSSCErrorNotWritable, {.desc = QStringLiteral("Synced settings can no longer be accessed.")}));
                return;
            }
            setAccessingSecurely(true);
        }
    }
    // shared_from_this requires the manager to be owned by a shared_ptr already; otherwise it
    // throws.
    platform::FileCoordinator::addFilePresenter(shared_from_this());
    setPresentingSettings(true);

    // Known dates give something to compare with, so a check is queued. Without them there is no
    // baseline, and the code below records the current dates without reloading.
    if (lastKnownModDates()) {
        // Finds the changes made while nobody presented the settings.
        queueCheck(QStringLiteral("checkOnBeginPresenting"));
        return;
    }
    // The block holds a weak pointer, so queued work does not keep the manager alive and ends
    // quietly if it has gone.
    const std::weak_ptr<VLQSSettingsFileManager> weak = weak_from_this();
    utilityQueue()->addOperationWithBlock([weak, url] {
        const auto self = weak.lock();
        if (!self)
            return;
        platform::FileCoordinator coordinator(self.get());
        platform::Error error;
        // Just the dates are needed here, so metadata is requested rather than file contents. If
        // the block does not run, the dates stay unset, which modDatesDifferFrom later treats as a
        // difference.
        coordinator.coordinateReading(url.toLocalFile(),
            platform::FileCoordinator::ReadingImmediatelyAvailableMetadataOnly, &error,
            [&](const QString &path) { self->setLastKnownModDates(self->modDatesFromURL(QUrl::fromLocalFile(path))); });
    });
}

// Undoes beginPresentingSettings except for secure access, which stays open and is remembered in
// m_outstandingSecureAccessURL so that presenting the same file again needs no new start.
void VLQSSettingsFileManager::stopPresentingSettings()
{
    if (!presentingSettings())
        return;
    platform::FileCoordinator::removeFilePresenter(this);
    const QUrl url = theFileURL();
    if (accessingSecurely() && !url.isEmpty()) {
        // The remembered URL can differ from the current one, for instance when
        // presentedItemDidMoveTo changed the file URL after an earlier stop and start. The old
        // access is then closed before the new URL takes its place.
        if (!m_outstandingSecureAccessURL.isEmpty()
            && !VLQSURLExtensions::vlqs_IsEqualToFileURL(m_outstandingSecureAccessURL, url)) {
            platform::SystemLog::write(QStringLiteral("Stopping secure access via unusual stop circumstance to %1")
                                           .arg(m_outstandingSecureAccessURL.toLocalFile()));
            platform::SecurityScopedAccess::stop(m_outstandingSecureAccessURL.toLocalFile());
            m_outstandingSecureAccessURL.clear();
        }
        // Left open for the next start.
        if (m_outstandingSecureAccessURL.isEmpty())
            m_outstandingSecureAccessURL = url;
        // The flag is cleared although access is still open; from here the remembered URL is the
        // record of it, and the next start checks that URL before setting the flag again.
        setAccessingSecurely(false);
    }
    setPresentingSettings(false);
}

// Returns true if there was anything to write, not whether the writing succeeded. A store failure
// is left in m_saveBeforeCoordError.
bool VLQSSettingsFileManager::runEditorWriteOperations()
{
    const auto operations = editorWriteOperations();
    if (operations.empty())
        return false;
    {
        // An error from an earlier round is cleared before the operations start, so what is read
        // afterwards belongs to this round.
        QMutexLocker locker(&m_mutex);
        m_saveBeforeCoordError = {};
    }
    // The second argument makes the call wait for the operations. Callers depend on that:
    // relinquishTo hands the file over right afterwards, and savePresentedItemChanges reads the
    // error.
    m_internalCoordinationQueue->addOperations(operations, true);
    return true;
}

// Shared by the reader and writer callbacks. Pending edits are written before handOver is called,
// so the other party sees them, and the relinquished flag stays set until it calls the reacquirer.
void VLQSSettingsFileManager::relinquishTo(bool writer, const std::function<void(Reacquirer reacquirer)> &handOver)
{
    const QString name = writer ? QStringLiteral("relinquishPresentedItemToWriter")
                                : QStringLiteral("relinquishPresentedItemToReader");
    VLQSLog(name);
    if (runEditorWriteOperations())
        VLQSLog(QStringLiteral("Did some ops in %1").arg(name));
    setRelinquished(true);
    const std::weak_ptr<VLQSSettingsFileManager> weak = weak_from_this();
    // The other party may hold the reacquirer for a long time, so it keeps a weak pointer and does
    // nothing if the manager has gone by then.
    handOver([weak, writer] {
        if (const auto self = weak.lock()) {
            self->setRelinquished(false);
            self->performDeferredTasks();
            // The writer may have changed the settings.
            if (writer)
                self->queueCheck(kCheckAndReload);
        }
    });
}

void VLQSSettingsFileManager::relinquishPresentedItemToReader(
    const std::function<void(Reacquirer reacquirer)> &handOver)
{
    relinquishTo(false, handOver);
}

void VLQSSettingsFileManager::relinquishPresentedItemToWriter(
    const std::function<void(Reacquirer reacquirer)> &handOver)
{
    relinquishTo(true, handOver);
}

// Calls completion on both paths. While the file is relinquished nothing is written and a null
// error is passed, since relinquishTo has already run the pending writes and the file now belongs
// to someone else.
void VLQSSettingsFileManager::savePresentedItemChanges(const Completion &completion)
{
    platform::Error error;
    if (!relinquished()) {
        VLQSLog(QStringLiteral("Save changes before external file activity"));
        if (runEditorWriteOperations()) {
            QMutexLocker locker(&m_mutex);
            // The error is moved out under the mutex, so it is reported once and does not show up
            // again in saveBeforeCoordError.
            error = std::exchange(m_saveBeforeCoordError, platform::Error());
        }
    }
    completion(error);
}

void VLQSSettingsFileManager::accommodatePresentedItemDeletion(const Completion &completion)
{
    VLQSLog(QStringLiteral("Settings are being deleted"));
    platform::DispatchQueue::main().async([] {
        VLQSLog(QStringLiteral("Settings file deleted!"));
        VLQSApplicationServices::reportTragicError(
            snippetsError(VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("Settings have been deleted.")}));
    });
    // The deletion is accepted at once, without waiting for the report sent to the main queue, so
    // whoever is deleting the file is not held up by the user interface.
    completion({});
}

void VLQSSettingsFileManager::presentedItemDidMoveTo(const QString &newPath)
{
    if (VLQSLogEnabled())
        VLQSLog(QStringLiteral("presented %1 ItemDidMoveToURL").arg(relinquishedMark(relinquished())));
    const QUrl moved = QUrl::fromLocalFile(newPath);
    // The new URL is kept even if the bookmark step below fails; such a failure is just logged.
    setTheFileURL(moved);
    // The default location can be found without a bookmark, so a move back there removes it. A
    // move to another place stores a bookmark to the new location.
    const platform::Error error = VLQSURLExtensions::vlqs_IsEqualToFileURL(moved, defaultSettingsURL())
        ? removeBookmark()
        : makeBookmarkTo(moved);
    if (!error.isNull())
        platform::SystemLog::write(QStringLiteral("Bookmark problem: %1").arg(error.description()));
}

void VLQSSettingsFileManager::presentedItemDidChange()
{
    queueCheck(kCheckAndReload);
}

// Agrees to the deletion without queueing a check, unlike the appear, move and change callbacks
// for subitems.
void VLQSSettingsFileManager::accommodatePresentedSubitemDeletion(const QString &path, const Completion &completion)
{
    logDated(QStringLiteral("accommodatePresented %1 SubitemDeletionAtURL: %2"), path, relinquished());
    completion({});
}

void VLQSSettingsFileManager::presentedSubitemDidAppear(const QString &path)
{
    logDated(QStringLiteral("presented %1 SubitemDidAppearAtURL: %2"), path, relinquished());
    queueCheck(kCheckAndReload);
}

void VLQSSettingsFileManager::presentedSubitemDidMove(const QString &oldPath, const QString &newPath)
{
    VLQSLog(QStringLiteral("presentedSubitemAtURL moved -- did not expect -- old: %1  new: %2").arg(oldPath, newPath));
    queueCheck(kCheckAndReload);
}

void VLQSSettingsFileManager::presentedSubitemDidChange(const QString &path)
{
    logDated(QStringLiteral("presented %1 SubitemDidChangeAtURL: %2"), path, relinquished());
    queueCheck(kCheckAndReload);
}

// The list holds a strong reference, which keeps a registered editor alive. Duplicates are not
// filtered out, so an editor registered twice is asked twice for a save operation.
void VLQSSettingsFileManager::registerSettingsEditor(const std::shared_ptr<VLQSSettingsEditor> &editor)
{
    QMutexLocker locker(&editorsLock);
    if (!settingsEditors)
        settingsEditors = new std::vector<std::shared_ptr<VLQSSettingsEditor>>;
    settingsEditors->push_back(editor);
}

// Collects the unsaved work as operations without running them. Editors place theirs in an early
// or a late group, and the store's own save joins the late group.
std::vector<std::shared_ptr<platform::Operation>> VLQSSettingsFileManager::editorWriteOperations()
{
    std::vector<std::shared_ptr<VLQSSettingsEditor>> editors;
    {
        QMutexLocker locker(&editorsLock);
        if (!settingsEditors)
            return {};
        // The list is copied so that editors are called without the lock. QMutex is not recursive
        // by default, so an editor that registered another one during the call would otherwise
        // block itself.
        editors = *settingsEditors;
    }
    std::vector<std::shared_ptr<platform::Operation>> early;
    std::vector<std::shared_ptr<platform::Operation>> late;
    for (const auto &editor : editors) {
        // Reset for each editor, so one that leaves the flag untouched counts as early whatever
        // the previous editor answered.
        bool isLate = false;
        if (const auto operation = editor ? editor->saveIfDirtyOperation(&isLate) : nullptr)
            (isLate ? late : early).push_back(operation);
    }
    const auto store = VLQSSnippetsController::snippetsController();
    // A store save is added even when the store has nothing outstanding yet but an editor does,
    // because the editor's operation may give it something to save. Whether to save is decided
    // when the operation runs.
    if (store->saveIsOutstanding() || !early.empty() || !late.empty()) {
        const std::weak_ptr<VLQSSettingsFileManager> weak = weak_from_this();
        late.push_back(VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
            [weak, store](const CheckOperation &operation) {
                const auto self = weak.lock();
                if (!self) {
                    operation->markFinished();
                    return;
                }
                // The package writer keeps the entries it would delete while this save runs.
                self->raiseDeferredWriting();
                // The callback holds the manager strongly, so the raised deferred-writing state is
                // lowered again on the same object. The error is stored before markFinished, so
                // whoever waits for the operation can read it.
                store->saveNowIfTimedSaveOutstandingThen([self, operation](const platform::Error &error) {
                    if (!error.isNull()) {
                        QMutexLocker locker(&self->m_mutex);
                        self->m_saveBeforeCoordError = error;
                    }
                    self->lowerDeferredWriting();
                    operation->markFinished();
                });
            },
            QStringLiteral("write_before_relinquish")));
    }
    // Each late operation waits for all early ones. With two early editors and one late one, the
    // late group holds two operations including the store save, which makes four dependencies.
    for (const auto &operation : late)
        for (const auto &first : early)
            operation->addDependency(first);
    early.insert(early.end(), late.begin(), late.end());
    return early;
}

// Makes the operation wait for everything in the queue at this moment, even if the queue can run
// several at once. Operations added later do not wait for it unless they are added the same way.
void VLQSSettingsFileManager::addOpDependingOnAllOpsInQ(
    const std::shared_ptr<platform::Operation> &operation, platform::OperationQueue *queue)
{
    for (const auto &queued : queue->operations())
        operation->addDependency(queued);
    queue->addOperation(operation);
}

// Checks line up behind writes and earlier checks, so dates are not compared while one of those is
// still in progress. If the manager has gone, the block finishes the operation itself to release
// those behind it.
void VLQSSettingsFileManager::queueCheck(const QString &identifier)
{
    const std::weak_ptr<VLQSSettingsFileManager> weak = weak_from_this();
    addOpDependingOnAllOpsInQ(VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
                                  [weak](const CheckOperation &operation) {
                                      if (const auto self = weak.lock())
                                          self->checkSettingsDatesAndReload(operation);
                                      else
                                          operation->markFinished();
                                  },
                                  identifier),
        m_internalCoordinationQueue.get());
}

// Returns true if a reload is called for. A missing set on either side counts as a difference,
// even when both are missing, so clearing the known dates forces the next comparison to report a
// change.
bool VLQSSettingsFileManager::modDatesDifferFrom(
    const std::optional<ModDates> &found, const std::optional<ModDates> &known, bool ignoreIndex)
{
    if (!found || !known) {
        if (VLQSLogEnabled())
            VLQSLog(
                QStringLiteral("ModDates differ bc A or B is nil: A=%1 B=%2").arg(describe(found), describe(known)));
        return true;
    }
    // Collects the names that matched, for the second pass. If found has {a} and known has {a, c},
    // the first pass succeeds and the second reports c, an entry that has disappeared from disk.
    QSet<QString> same;
    for (auto it = found->cbegin(); it != found->cend(); ++it) {
        if (ignoreIndex && it.key() == kVLQSIndexName)
            continue;
        const auto other = known->constFind(it.key());
        if (other == known->cend()) {
            // "XXX…" log texts are kept word for word on purpose; they mark no unfinished work.
            if (VLQSLogEnabled())
                VLQSLog(QStringLiteral("XXXBB modDates differ bc A has key %1").arg(it.key()));
            return true;
        }
        if (!sameDate(it.value(), other.value())) {
            if (VLQSLogEnabled())
                VLQSLog(QStringLiteral("ModDates differ bc A: %1   B: %2  for %3")
                            .arg(platform::ReferenceDate::secondsSince(it.value()), 0, 'f', 6)
                            .arg(platform::ReferenceDate::secondsSince(other.value()), 0, 'f', 6)
                            .arg(it.key()));
            return true;
        }
        same.insert(it.key());
    }
    for (auto it = known->cbegin(); it != known->cend(); ++it) {
        if (ignoreIndex && it.key() == kVLQSIndexName)
            continue;
        if (!same.contains(it.key())) {
            if (VLQSLogEnabled())
                VLQSLog(QStringLiteral("ModDates differ bc B has key %1").arg(it.key()));
            return true;
        }
    }
    return false;
}

// Finishes the operation at once and returns a null error, without comparing dates itself.
platform::Error VLQSSettingsFileManager::checkSettingsDatesAndReload(const CheckOperation &operation)
{
    finish(operation);
    return {};
}

// Runs the date check and the reload step inside one coordinated read. If reload returns true it
// has taken over the operation and must finish it, as reloadStoreFrom does; in all other cases the
// operation is finished here.
platform::Error VLQSSettingsFileManager::coordinatedReloadCheck(
    const CheckOperation &operation, bool ignoreIndex, const ReloadStep &reload)
{
    const auto check = [&](const QUrl &given, platform::Error *error) {
        const std::optional<ModDates> found = modDatesFromURL(given);
        if (!modDatesDifferFrom(found, lastKnownModDates(), ignoreIndex)) {
            VLQSLog(QStringLiteral("Checked settings file for possible change, but mod dates match"));
            return false;
        }
        // A copy, because wrapperToReload may redirect it to a link's destination. The dates in
        // found were read through the URL the coordinator gave.
        QUrl url = given;
        const auto item = wrapperToReload(&url, error);
        return item && reload(url, item, found, error);
    };
    const QString path = theFileURL().toLocalFile();
    platform::FileCoordinator coordinator(this);
    platform::Error coordinatorError;
    platform::Error error;
    bool handedOn = false;
    const bool ran = coordinator.coordinateReading(path, 0, &coordinatorError, [&](const QString &readPath) {
        try {
            handedOn = check(QUrl::fromLocalFile(readPath), &error);
        } catch (const std::exception &exception) {
            // Exceptions are stopped inside the block so they do not unwind through the
            // coordinator. An error already set by a more specific step is kept, and handedOn
            // stays false, so the operation is still finished below.
            logException(QStringLiteral("Encountered exception reading settings file: %1, %2 %3"), exception);
            if (error.isNull())
                error = exceptionError(VLQSSCErrorReadException, exception, readPath);
        }
    });
    // The block did not run, so any error must come from the coordinator. If it gave none, one is
    // made up here so that the caller does not mistake the outcome for success.
    if (!ran) {
        error = coordinatorError.isNull() ? snippetsError(VLQSSCErrorWriteFailed,
                    {.desc = QStringLiteral("Incomplete with no coordinator error."), .path = path})
                                          : coordinatorError;
        VLQSLog(QStringLiteral("File coordinated prompting failed to check modification dates: %1")
                    .arg(error.description()));
    }
    // The operations queued behind this one wait until it is finished.
    if (!handedOn)
        finish(operation);
    return error;
}

// Follows at most one symbolic link and changes *url to its destination, so the caller loads from
// the real location. Returns null with *error set when there is nothing to load.
std::shared_ptr<platform::FileWrapper> VLQSSettingsFileManager::wrapperToReload(QUrl *url, platform::Error *error)
{
    platform::Error readError;
    auto wrapper = getWrapperAt(*url, &readError, true);
    if (wrapper && wrapper->isSymbolicLink() && !wrapper->symbolicLinkDestination().isEmpty()) {
        *url = linkDestinationURL(url->toLocalFile(), wrapper->symbolicLinkDestination());
        wrapper = getWrapperAt(*url, &readError, true);
    }
    if (!wrapper) {
        platform::Error::set(error,
            snippetsError(
                VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("No file found."), .path = url->toLocalFile()}));
        // Forgetting the dates makes the next comparison report a difference, so the settings are
        // loaded once the file is back, even if its dates are unchanged.
        setLastKnownModDates(std::nullopt);
        return nullptr;
    }
    // Still a link at this point means either a link that leads to another link or one with an
    // empty destination. Refusing both also rules out endless loops. The known dates are kept.
    if (wrapper->isSymbolicLink()) {
        platform::Error::set(error, snippetsError(VLQSSCErrorLinkToLink, {.path = url->toLocalFile()}));
        return nullptr;
    }
    return wrapper;
}

// Returns before the load is done. The operation is finished either when the lock is refused or in
// the load's completion, so checks queued behind it wait for the store.
void VLQSSettingsFileManager::reloadStoreFrom(
    const QVariantMap &wrappers, const QDateTime &indexModDate, const CheckOperation &operation, bool showOverlay)
{
    const std::shared_ptr<VLQSSettingsFileManager> self = shared_from_this();
    if (showOverlay)
        platform::DispatchQueue::main().async([self] { self->prepReloadNotification(); });
    const auto store = VLQSSnippetsController::snippetsController();
    // Taken before the work moves to the store's queue, so that the block can tell whether another
    // load recorded dates in between.
    const std::optional<ModDates> checked = lastKnownModDates();
    store->exclusiveAsync([self, store, wrappers, indexModDate, operation, checked] {
        // The lock's holder may need this queue to give it back (a download or another package being put in place,
        // which loads the files itself): waiting here would stop it for good. The files are looked at again once
        // it is free; what was read here may be older than what the holder loads.
        const std::weak_ptr<VLQSSettingsFileManager> weak = self;
        const std::weak_ptr<VLQSSnippetsController> weakStore = store;
        const bool locked = store->lockSettingsOrWhenFree([weak, weakStore] {
            const auto manager = weak.lock();
            const auto current = weakStore.lock();
            // A holder that installed other files (a package switch) leaves this manager's files behind.
            if (manager && current && current->fileMgr() == manager)
                manager->queueCheck(kCheckAndReload);
        });
        if (!locked) {
            VLQSLog(QStringLiteral("Settings locked at reload; checking again when free"));
            {
                // Unless a load noted newer dates meanwhile, the next check reloads what is on disk then.
                QMutexLocker locker(&self->m_mutex);
                if (self->m_lastKnownModDates == checked)
                    self->m_lastKnownModDates.reset();
            }
            finish(operation);
            return;
        }
        store->partialLoadFromWrappers(
            wrappers, indexModDate,
            [self, operation](const platform::Error &error) {
                // Notices go to the main queue, where the overlay flag is used without a lock. The
                // operation is finished without waiting for them.
                platform::DispatchQueue::main().async([self, error] {
                    if (error.isNull())
                        self->notifyUserSettingsChanged();
                    else
                        self->notifyUserFileReloadFailed(error);
                });
                finish(operation);
            },
            true);
    });
}

// If several reloads overlap, the flag keeps one overlay up until a success or failure notice
// takes it down.
void VLQSSettingsFileManager::prepReloadNotification()
{
    if (m_reloadOverlayShowing)
        return;
    m_reloadOverlayShowing = true;
    VLQSApplicationServices::showProgress(VLQSLocalizedString(QStringLiteral("Updating Sync")), 2.5);
}

void VLQSSettingsFileManager::notifyUserSettingsChanged()
{
    VLQSLog(QStringLiteral("Reloading settings, file changed."));
    // Hides progress just when this manager showed it, so a reload without an overlay leaves
    // progress shown by others alone.
    if (std::exchange(m_reloadOverlayShowing, false))
        VLQSApplicationServices::hideProgress();
}

void VLQSSettingsFileManager::notifyUserFileReloadFailed(const platform::Error &error)
{
    platform::SystemLog::write(
        QStringLiteral("Failed to reload settings after file changed: %1").arg(error.description()));
    if (std::exchange(m_reloadOverlayShowing, false))
        VLQSApplicationServices::hideProgress();
    VLQSApplicationServices::reportFailure(QStringLiteral("sync_filePresenterReloadFailed"),
        VLQSLocalizedString(QStringLiteral("Failed to Update From Sync File")), error.description());
}

// Returns true once both queues are empty, or false if time runs out first. Empty queues do not
// mean that notices already sent to the main queue have been delivered.
bool VLQSSettingsFileManager::waitUntilIdle(int milliseconds)
{
    const auto idle = [this] {
        const platform::OperationQueue *utility = utilityQueue();
        return internalCoordinationQueue()->operationCount() == 0 && (!utility || utility->operationCount() == 0);
    };
    // Sleeping on the application's thread would hold up blocks sent to the main queue, on which
    // queued work may depend, so the main queue is kept running there instead of polling.
    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        return platform::MainQueue::runUntil(idle, milliseconds);
    const QDeadlineTimer deadline(milliseconds);
    // Idleness is tested before the deadline, so a wait of 0 ms still succeeds if nothing is
    // queued.
    while (!idle()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
