// The store's saving and leaving: members of VLQSSnippetsController, defined beside the storage formats.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QFile>

#include <atomic>
#include <mutex>

namespace {

// Entry of partialWriteInfo that holds a save's provisional number. An absent entry reads as 0,
// which commitCleanMarks takes as nothing to commit.
const QString kProvisionalKey = QStringLiteral("provisionalTransNo");
// These two keys are the format of the proxy file: saveGroupsProxy writes them and
// groupsProxyAndUIDs reads them back, so they must change together.
const QString kGroupsListKey = QStringLiteral("groupsList");
const QString kGroupUIDsKey = QStringLiteral("groupUIDs");
const QString kKeyboardFileName = QStringLiteral("Keyboard.quillspinner");

// The manager's answer to a parked write that a newer one took the place of.
bool isReplacedWrite(const platform::Error &error)
{
    // The description is compared as well because the same code also reports a save without a
    // writer ("Writing."). The text must therefore stay equal to the one the manager sends, or
    // replaced writes would be reported as failures.
    static const platform::Error replaced
        = snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Replaced by a newer write.")});
    return error.domain() == replaced.domain() && error.code() == replaced.code()
        && error.description() == replaced.description();
}

// The expiry handler (main queue) and the writers' handlers (file queue) may both try to end the task: whichever
// comes first ends it and clears the slot, in one step.
std::mutex &backgroundTaskGuard()
{
    static std::mutex guard;
    return guard;
}

void endBackgroundTask(platform::BackgroundTasks::Identifier *task)
{
    if (!task)
        return;
    // The test, the end call and the clearing share one lock, so a second caller finds the invalid
    // identifier and returns instead of ending the task twice.
    std::lock_guard lock(backgroundTaskGuard());
    if (*task == platform::BackgroundTasks::invalidIdentifier)
        return;
    platform::BackgroundTasks::endTask(*task);
    *task = platform::BackgroundTasks::invalidIdentifier;
}

void beginBackgroundTask(platform::BackgroundTasks::Identifier *task)
{
    // Holding the lock while the identifier is stored makes an expiry handler on another thread
    // wait until *task is set. The mutex is not recursive, so the handler must not run inside
    // beginTask on this thread. The slot must outlive the handler, which keeps the bare pointer.
    std::lock_guard lock(backgroundTaskGuard());
    *task = platform::BackgroundTasks::beginTask(QStringLiteral("settings-write"), [task] {
        VLQSLog(QStringLiteral("settings-write bg task expired"));
        endBackgroundTask(task);
    });
}

// Once until a save works again, however often the retries fail. Settings opened read-only refuse the save; a write
// that fails keeps the changes for the next try.
// Set while the save before quitting runs for a caller that reports its failure: the process is ending, and one
// notice of the unsaved change is enough.
std::atomic<bool> &callerReportsSaveFailure()
{
    static std::atomic<bool> reports {false};
    return reports;
}

void reportUnsavedChanges(VLQSSettingsFileManager &writer, const platform::Error &error, bool readOnly)
{
    // firstRefusedSave() is asked first, so the writer is consulted even when the flag then
    // suppresses the notice.
    if (!writer.firstRefusedSave() || callerReportsSaveFailure())
        return;
    const QString message = readOnly
        ? QStringLiteral("Your changes could not be saved: %@")
        : QStringLiteral("Your changes could not be saved yet: %@ They are kept and saved as soon as the settings can "
                         "be written.");
    // The message is looked up with its %@ still in place and filled afterwards; filling it
    // earlier would give the lookup a different string for each error.
    VLQSApplicationServices::reportFailure(
        readOnly ? QStringLiteral("settings_read_only") : QStringLiteral("settings_write_failed"),
        VLQSLocalizedString(QStringLiteral("Changes Not Saved")),
        VLQSFillFormatSlots(VLQSLocalizedString(message), {error.description()}));
}

// Gives an invalid date when the attributes cannot be read, so callers test isValid().
QDateTime contentModificationDate(const QUrl &url, platform::Error *error)
{
    const auto attributes = platform::FileSystem::current().attributesOfItem(url.toLocalFile(), error);
    return attributes ? attributes->modificationDate() : QDateTime();
}

} // namespace

// Saving.

void VLQSSnippetsController::saveToOptionalFilePath(const QString &path,
    const std::shared_ptr<VLQSSettingsFileManager> &manager, const SaveSuccess &success, const SaveFailure &failure)
{
    // An empty path means the live settings. Only such a save takes the semaphore, may write
    // partially, informs the scheduler and commits clean marks; a save with a path is a separate
    // copy that leaves all of these alone.
    const bool live = path.isEmpty();
    const platform::Semaphore semaphore = fileSem();
    // Held across the write until its handler runs, so live saves never overlap.
    if (live)
        semaphore.wait();
    // Serves the exits before the write starts. From there on the handlers signal for themselves,
    // and each route must signal just once: a missing signal blocks the next live save, a second
    // one lets two overlap.
    const auto releaseSemaphore = [live, semaphore] {
        if (live)
            semaphore.signal();
    };

    const std::shared_ptr<VLQSSettingsFileManager> writer = manager ? manager : fileMgr();
    platform::Error error;
    QVariantMap blobs;
    std::optional<QVariantMap> partialWriteInfo;
    bool refused = false;
    // The blobs are built under the transaction lock so that they show one state of the settings.
    // Errors are only collected inside and handled after the lock is released, so no callback runs
    // while it is held.
    m_transactions.withLock([&] {
        if (!haveSettingsLoaded() || readingSettings()) {
            refused = true;
            const bool loaded = haveSettingsLoaded();
            platform::SystemLog::write(loaded ? QStringLiteral("Refuse to save settings while reading.")
                                              : QStringLiteral("No settings provided to save."));
            error = snippetsError(VLQSSCErrorNoSnippetsOrGroups,
                {.desc
                    = loaded ? QStringLiteral("Cannot save while reading.") : QStringLiteral("No settings to save.")});
            return;
        }
        // Without a manager (nothing loaded one yet) the package is the format; the write then fails.
        if (writer && writer->legacy())
            blobs = v4BlobForSettings(&error, writer->condensedVersion());
        else
            blobs = dataBlobsForSettings(&error, live ? &partialWriteInfo : nullptr);
    });

    // An installed test writer takes the place of the disk. It also receives an error from
    // building the blobs, but not a refused save, and neither success nor failure is called after
    // it.
    if (!refused && live) {
        if (const auto testWriter = m_settingsWriter.get()) {
            testWriter(blobs, partialWriteInfo, error);
            releaseSemaphore();
            return;
        }
    }
    if (error.isNull() && !writer)
        error = snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Writing.")});
    // A refused save, a failed build and a missing writer all end here. The semaphore is released
    // before the callback so that the callback can start another live save without waiting on this
    // one.
    if (!error.isNull()) {
        releaseSemaphore();
        if (failure)
            failure(error);
        return;
    }

    if (live) {
        // Checked before writing: settings that are still read-only count as a failed save for the
        // scheduler and the user, and nothing is handed to the writer.
        if (const platform::Error readOnly = writer->stillReadOnly(); !readOnly.isNull()) {
            semaphore.signal();
            m_saveScheduler.saveFailed();
            reportUnsavedChanges(*writer, readOnly, true);
            if (failure)
                failure(readOnly);
            return;
        }
        writer->writeData(
            blobs, partialWriteInfo,
            [this, semaphore, success, partialWriteInfo, writer](const QDateTime &modificationDate) {
                // Signalled before the callbacks, since one of them may start the next live save.
                semaphore.signal();
                m_saveScheduler.saveSucceeded();
                writer->saveWorked();
                setLastTransactionTime(modificationDate);
                if (success)
                    success(modificationDate);
                // The writer names the files with a number it draws under the write lock.
                const qint64 provisional = partialWriteInfo ? partialWriteInfo->value(kProvisionalKey).toLongLong() : 0;
                // Asked now, while the writer is at hand, and carried into the queued block. A
                // full write has no partialWriteInfo, so the provisional number is 0 and
                // commitCleanMarks returns at once.
                const qint64 used = writer->transactionNumberUsedFor(provisional);
                accessQ().barrierAsync([this, partialWriteInfo, used] { commitCleanMarks(partialWriteInfo, used); });
            },
            [this, semaphore, failure, writer](const platform::Error &writeError) {
                // The semaphore is freed for a replaced write too, but for that one neither the
                // scheduler nor the caller's failure callback is told.
                semaphore.signal();
                // Its items keep their marks, which the newer write covers.
                if (isReplacedWrite(writeError))
                    return;
                m_saveScheduler.saveFailed();
                // The changes stay in memory and the retries go on; the user learns that the disk has none yet.
                reportUnsavedChanges(*writer, writeError, false);
                if (failure)
                    failure(writeError);
            });
        return;
    }

    // A copy to a path reports only through the callbacks given; failures here do not trigger the
    // unsaved-changes notice.
    const QUrl url = QUrl::fromLocalFile(path);
    if (!url.isValid()) {
        if (failure)
            failure(snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Bad destination."), .path = path}));
        return;
    }
    writer->oneTimeWriteTo(url, blobs, success, failure);
}

// Turns the provisional marks of a finished partial save into the number its files really got.
// While a save runs, an item it covers carries the negated provisional number: with provisional 7
// and used 9, a group marked -7 becomes clean from 9, while a group whose mark has changed since
// is left as it is.
void VLQSSnippetsController::commitCleanMarks(const std::optional<QVariantMap> &partialWriteInfo, qint64 used)
{
    if (!partialWriteInfo)
        return;
    const qint64 provisional = partialWriteInfo->value(kProvisionalKey).toLongLong();
    if (provisional < 1 || used < 1)
        return;
    // Everything up to the matching unlock runs under the settings lock, so an early return must
    // not be added in between.
    lockSettings();
    // A mark that no longer holds this save's number was dirtied again meanwhile and stays for the next save.
    if (indexCleanFrom() == -provisional)
        setIndexCleanFrom(used);
    // Statistics carry no transaction number: -1 means being saved and 1 means clean.
    if (statisticsClean() == -1)
        setStatisticsClean(1);
    for (const auto &group : snippetGroups()) {
        if (group->cleanFromTrans() == -provisional)
            group->setCleanFromTrans(used);
    }
    // No change flags are passed, because noting that items are clean alters no content and must
    // not look like a new edit.
    unlockSettingsNotifying(kSettingsChangeNothing);
}

// Leaving.

void VLQSSnippetsController::saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved)
{
    if (task)
        beginBackgroundTask(task);
    // From here on, a save that fails (this one, or one already writing) is the caller's to report.
    if (saved)
        callerReportsSaveFailure() = true;
    // Running on the file queue puts the check for a waiting save in order with other work there.
    // The call returns once that check is done; a save it queues finishes later and reports
    // through `saved`.
    fileQ().sync([this, task, saved] {
        // With no save waiting there is nothing to lose, so success is reported at once and only
        // the group proxy and the keyboard copy are written.
        if (!m_saveScheduler.cancelOutstandingSave()) {
            callerReportsSaveFailure() = false;
            if (saved)
                saved({});
            stopMonitoringSettingsFile();
            saveGroupsProxy();
            writeSettingsForKeyboard(task);
            return;
        }
        fileQ().async([this, task, saved] {
            m_saveScheduler.runSave([this, task, saved] {
                saveToOptionalFilePath(
                    {}, nullptr,
                    [this, task, saved](const QDateTime &modificationDate) {
                        callerReportsSaveFailure() = false;
                        if (saved)
                            saved({});
                        // Leaving with a task there is no time for an upload, but the merge's date is recorded so
                        // the next launch does not merge again.
                        if (!task)
                            notifyDropboxNewSettings(modificationDate, savingMergedSettings());
                        else if (savingMergedSettings() && VLQSSyncMethod::isLegacyDropboxSync())
                            VLQSDropboxController::sharedDropboxController()->mergedSettingsSavedWithLocalModDate(
                                modificationDate);
                        // Cleared only after the Dropbox steps above have read it; clearing it
                        // earlier would make a merge look like an ordinary save.
                        m_transactions.setSavingMergedSettings(false);
                        stopMonitoringSettingsFile();
                        saveGroupsProxy();
                        // The background task is passed on and ends when the keyboard copy is
                        // done. The failure path below writes no copy, so it ends the task itself.
                        writeSettingsForKeyboard(task);
                    },
                    [this, task, saved](const platform::Error &error) {
                        callerReportsSaveFailure() = false;
                        if (saved)
                            saved(error);
                        m_transactions.setSavingMergedSettings(false);
                        stopMonitoringSettingsFile();
                        endBackgroundTask(task);
                    });
            });
        });
    });
}

// Writes a condensed copy of the settings for the keyboard into the container folder. Ownership of
// the background task's end comes with the call: the early return and both save callbacks end it,
// and a null task is ignored.
void VLQSSnippetsController::writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task)
{
    platform::Error error;
    const auto manager = VLQSSettingsFileManager::defaultLegacyManagerWithError(&error);
    // The folder is looked up only if the manager came without an error, so the first error is not
    // overwritten.
    const QUrl folder = error.isNull() ? VLQSSettingsFileManager::containerURL(&error) : QUrl();
    if (!manager || !error.isNull()) {
        endBackgroundTask(task);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(folder.toLocalFile() + QLatin1Char('/') + kKeyboardFileName);
    manager->setTheFileURL(url);
    // Must be set before the save, which passes condensedVersion() on when it builds the blob for
    // a legacy writer.
    manager->setCondensedVersion(true);
    saveToOptionalFilePath(
        url.toLocalFile(), manager, [task](const QDateTime &) { endBackgroundTask(task); },
        [task](const platform::Error &) { endBackgroundTask(task); });
}

bool VLQSSnippetsController::saveGroupsProxy()
{
    QStringList names;
    QStringList uids;
    buildGroupNamesAndUIDs(&names, &uids);
    // Without groups the existing proxy file stays as it is, and that counts as success.
    if (names.isEmpty())
        return true;
    platform::Error error;
    const QByteArray bytes
        = platform::PropertyList::writeXml(QVariantMap {{kGroupsListKey, names}, {kGroupUIDsKey, uids}}, &error);
    if (!bytes.isEmpty()) {
        // Written whole or not at all: the group list reads it at start, before the settings load.
        const auto file = platform::FileWrapper::regularFile(bytes);
        // A write that fails without saying why gets an error of its own, since the result below
        // depends on the error alone.
        if (!file->writeToPath(groupsProxyURL().toLocalFile(), &error) && error.isNull())
            error = snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Writing proxies.")});
    }
    if (!error.isNull()) {
        VLQSLog(QStringLiteral("save proxy info failed: %1").arg(error.description()));
        return false;
    }
    return true;
}

// Both lists are filled in one pass over the groups, so the n-th name and the n-th UID belong to
// the same group. Either pointer may be null.
void VLQSSnippetsController::buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const
{
    QStringList groupNames;
    QStringList groupUIDs;
    for (const auto &group : snippetGroups()) {
        groupNames.append(group->name());
        groupUIDs.append(group->UIDString());
    }
    if (names)
        *names = groupNames;
    if (uids)
        *uids = groupUIDs;
}

std::optional<QStringList> VLQSSnippetsController::groupsProxyAndUIDs(QStringList *uids) const
{
    // Emptied first so that a failed read does not leave the caller with UIDs from an earlier
    // call.
    if (uids)
        *uids = {};
    QFile file(groupsProxyURL().toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QVariant root = platform::PropertyList::read(file.readAll());
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap proxy = root.toMap();
    const QVariant names = proxy.value(kGroupsListKey);
    if (uids)
        *uids = proxy.value(kGroupUIDsKey).toStringList();
    // No names entry gives std::nullopt, while a stored empty list comes back as an empty list.
    // The UIDs are already set by then, so they may be present even when the names are not.
    return names.isValid() ? std::optional<QStringList>(names.toStringList()) : std::nullopt;
}

void VLQSSnippetsController::beginMonitoringSettingsFile()
{
    if (const auto manager = fileMgr())
        manager->beginPresentingSettings();
}

// Called when leaving, after the save has ended or when none was needed. Without a manager it does
// nothing.
void VLQSSnippetsController::stopMonitoringSettingsFile()
{
    if (const auto manager = fileMgr())
        manager->stopPresentingSettings();
}

void VLQSSnippetsController::saveNowIfTimedSaveOutstandingThen(const Completion &then)
{
    // Replaces a waiting timed save with an immediate one. If none is waiting, the completion runs
    // with no error before this call returns.
    fileQ().sync([this, then] {
        if (!m_saveScheduler.cancelOutstandingSave()) {
            if (then)
                then({});
            return;
        }
        m_saveScheduler.runSave([this, then] {
            saveToOptionalFilePath(
                {}, nullptr,
                [this, then](const QDateTime &modificationDate) {
                    // The timed save it replaces would have sent the settings to Dropbox: so does this one.
                    notifyDropboxNewSettings(modificationDate, savingMergedSettings());
                    m_transactions.setSavingMergedSettings(false);
                    if (then)
                        then({});
                },
                [this, then](const platform::Error &error) {
                    // The merge flag is cleared on failure as well, so that a later ordinary save
                    // is not reported to Dropbox as a merge.
                    m_transactions.setSavingMergedSettings(false);
                    if (then)
                        then(error);
                });
        });
    });
}

QDateTime VLQSSnippetsController::copySettingsLastModified() const
{
    platform::Error error;
    const QDateTime date = contentModificationDate(settingsURL(), &error);
    if (!date.isValid())
        VLQSLog(QStringLiteral("Failed to obtain modification date of settings file: %1").arg(error.description()));
    return date;
}

QDateTime VLQSSnippetsController::lastTransDateFromSettingsFile() const
{
    platform::Error error;
    const QDateTime date = contentModificationDate(settingsURL(), &error);
    if (!date.isValid())
        VLQSLog(QStringLiteral("Failed to fetch modDate of settings file? %1").arg(error.description()));
    return date;
}

// Falls back to the current time when the file's date cannot be read, so the last transaction time
// is set to a valid date either way.
QDateTime VLQSSnippetsController::updateLastTransDateFromSettingsFile()
{
    QDateTime date = lastTransDateFromSettingsFile();
    if (date.isValid()) {
        if (VLQSLogEnabled())
            VLQSLog(QStringLiteral("updateLastTransDateFromSettingsFile: %1").arg(date.toString(Qt::ISODateWithMs)));
    } else {
        date = platform::Clock::now();
    }
    setLastTransactionTime(date);
    return date;
}

// True exactly when the settings file's modification date could be read. The date is handed out in
// both cases, so it is invalid when the result is false.
bool VLQSSnippetsController::snippetsAreSharedOptionalModDate(QDateTime *date)
{
    const QDateTime modified = snippetsController()->copySettingsLastModified();
    if (date)
        *date = modified;
    return modified.isValid();
}
