// The store's saving and leaving, and the shared copy of the library, beside the storage formats.

#include "Common/Storage/VLQSSnippetsSaver.h"

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsKeys.h"
#include "Common/Library/VLQSSharedFunctions.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Library/VLQSUserDefaults.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Common/Storage/VLQSV4SettingsWriter.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Serialization/KeyedArchiver.h"
#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/Pasteboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Under this key a live save carries its provisional number from the building of the blobs to
// commitCleanMarks. Items that the save covers hold the negative of that number meanwhile.
const QString kProvisionalKey = QStringLiteral("provisionalTransNo");
// saveGroupsProxy writes these two keys and groupsProxyAndUIDs reads them. If one is renamed,
// proxies already on disk lose that list.
const QString kGroupsListKey = QStringLiteral("groupsList");
const QString kGroupUIDsKey = QStringLiteral("groupUIDs");
// settingsURL spells out the same name for two app groups, so both places must change together.
const QString kKeyboardFileName = QStringLiteral("Keyboard.quillspinner");

// The manager's answer to a parked write that a newer one took the place of.
bool isReplacedWrite(const platform::Error &error)
{
    // The code alone is not enough, since a missing writer is reported with the same one and
    // another text. The wording must therefore match the manager's exactly, or a replaced write
    // would be handled as a real failure.
    static const platform::Error replaced
        = snippetsError(VLQSSCErrorNotInitialized, {.desc = QStringLiteral("Replaced by a newer write.")});
    return error.domain() == replaced.domain() && error.code() == replaced.code()
        && error.description() == replaced.description();
}

// The file's modification date; invalid, with `failure` logged, when it cannot be read.
QDateTime contentModificationDate(const QUrl &url, const QString &failure)
{
    platform::Error error;
    const auto attributes = platform::FileSystem::current().attributesOfItem(url.toLocalFile(), &error);
    const QDateTime date = attributes ? attributes->modificationDate() : QDateTime();
    if (!date.isValid())
        VLQSLog(failure.arg(error.description()));
    return date;
}

// Empty data under the date's type tells readers that nothing is shared.
void emptyDatePasteboard(bool create)
{
    // With create false a missing pasteboard need not be made: then there is no date to blank.
    const auto pasteboard
        = platform::Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, create);
    if (!pasteboard)
        return;
    pasteboard->setPersistent(true);
    pasteboard->setData(QByteArray(), VLQSSnippetsController::kArchivedDateType);
}

// The settings folder, set up for the store's group first when no group was chosen yet.
QString settingsFolder(const QString &appGroupID)
{
    // Once a group has been chosen, appGroupID has no effect here and the container already set up
    // is used.
    if (!VLQSSettingsFileManager::appGroupInited())
        VLQSSettingsFileManager::initContainerURLWithAppGroupID(appGroupID);
    return VLQSSettingsFileManager::containerURL(nullptr).toLocalFile();
}

} // namespace

std::unique_ptr<VLQSSnippetsSaving> VLQSMakeSnippetsSaver(VLQSSnippetsController &store)
{
    return std::make_unique<VLQSSnippetsSaver>(&store);
}

std::unique_ptr<VLQSSnippetsSaving> VLQSMakeSnippetsSaver()
{
    // Without a store only methods that leave m_store alone can be called, such as
    // groupInfoIsEqualToGroupInfo, v4StatisticsFrom and dropboxURL. Saving and settingsURL need
    // the store.
    return std::make_unique<VLQSSnippetsSaver>(nullptr);
}

VLQSSnippetsSaver::VLQSSnippetsSaver(VLQSSnippetsController *store)
    : m_store(store)
{ }

// Saving.

void VLQSSnippetsSaver::saveToOptionalFilePath(const QString &path,
    const std::shared_ptr<VLQSSettingsFileManager> &manager, const SaveSuccess &success, const SaveFailure &failure)
{
    // An empty path means the live settings. Only then do the semaphore, the partial write info,
    // the scheduler, the clean marks and the report to the user come into play. A given path gets
    // one full copy of the library and leaves all of these alone.
    const bool live = path.isEmpty();
    const platform::Semaphore semaphore = m_store->fileSem();
    // Held across the write until its handler runs, so live saves never overlap.
    if (live)
        semaphore.wait();
    // For the exits before the write starts. A wait without its signal would block the next live
    // save forever.
    const auto releaseSemaphore = [live, semaphore] {
        if (live)
            semaphore.signal();
    };

    // Chosen once, so the format of the blobs and the writer agree even if the store's manager is
    // switched during the save.
    const std::shared_ptr<VLQSSettingsFileManager> writer = manager ? manager : m_store->fileMgr();
    platform::Error error;
    QVariantMap blobs;
    std::optional<QVariantMap> partialWriteInfo;
    bool refused = false;
    // The test for a loaded library and the building of the blobs share one hold of the lock, so
    // what was tested is what gets written.
    m_store->m_transactions.withLock([&] {
        if (!m_store->haveSettingsLoaded() || m_store->readingSettings()) {
            refused = true;
            const bool loaded = m_store->haveSettingsLoaded();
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

    // A writer set for tests takes the manager's place in live saves. It receives the blobs, the
    // partial info and any build error, and neither handler is called. Refused saves do not reach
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
    if (!error.isNull()) {
        // Reached by a refusal, a failed build or a missing writer. Nothing has been written yet,
        // so only the caller's handler hears of it.
        releaseSemaphore();
        if (failure)
            failure(error);
        return;
    }

    if (live) {
        // Asked before writing, so settings opened read-only fail at once. The scheduler still
        // counts this as a failed save.
        if (const platform::Error readOnly = writer->stillReadOnly(); !readOnly.isNull()) {
            semaphore.signal();
            m_store->m_saveScheduler.saveFailed();
            reportUnsavedChanges(*writer, readOnly, true);
            if (failure)
                failure(readOnly);
            return;
        }
        writer->writeData(
            blobs, partialWriteInfo,
            [this, semaphore, success, partialWriteInfo, writer](const QDateTime &modificationDate) {
                // Signalled before the success handler, which may start another live save and
                // would otherwise wait for a semaphore that its own caller holds.
                semaphore.signal();
                m_store->m_saveScheduler.saveSucceeded();
                writer->saveWorked();
                // The date of the written file becomes the store's transaction time, so the two
                // agree after a save.
                m_store->setLastTransactionTime(modificationDate);
                if (success)
                    success(modificationDate);
                // The writer names the files with a number it draws under the write lock.
                const qint64 provisional = partialWriteInfo ? partialWriteInfo->value(kProvisionalKey).toLongLong() : 0;
                const qint64 used = writer->transactionNumberUsedFor(provisional);
                // The marks belong to the model and are changed on the access queue. The success
                // handler has already run by then, so it must not count on items being marked
                // clean.
                m_store->accessQ().barrierAsync(
                    [this, partialWriteInfo, used] { commitCleanMarks(partialWriteInfo, used); });
            },
            [this, semaphore, failure, writer](const platform::Error &writeError) {
                // A replaced write also gives the semaphore back, or the next live save would wait
                // forever. After that it ends quietly, calling neither handler and leaving the
                // scheduler alone.
                semaphore.signal();
                // Its items keep their marks, which the newer write covers.
                if (isReplacedWrite(writeError))
                    return;
                m_store->m_saveScheduler.saveFailed();
                // The changes stay in memory and the retries go on; the user learns that the disk has none yet.
                reportUnsavedChanges(*writer, writeError, false);
                if (failure)
                    failure(writeError);
            });
        return;
    }

    const QUrl url = QUrl::fromLocalFile(path);
    if (!url.isValid()) {
        if (failure)
            failure(snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Bad destination."), .path = path}));
        return;
    }
    // The handlers go straight to the writer. The live files are unchanged, so the transaction
    // time and the clean marks must stay as they are.
    writer->oneTimeWriteTo(url, blobs, success, failure);
}

void VLQSSnippetsSaver::commitCleanMarks(const std::optional<QVariantMap> &partialWriteInfo, qint64 used)
{
    // Legacy saves leave the info empty, as they write the library as one blob and not as
    // separately numbered files.
    if (!partialWriteInfo)
        return;
    // With provisional 7 and used 9, an index mark of -7 becomes 9, and so does each group at -7.
    // An index reset to 0 during the write does not match and stays dirty.
    const qint64 provisional = partialWriteInfo->value(kProvisionalKey).toLongLong();
    // A missing key reads as 0. Going on with it would compare the marks with -0, which equals the
    // dirty mark 0, and unsaved items would be taken for clean.
    if (provisional < 1 || used < 1)
        return;
    m_store->lockSettings();
    // A mark that no longer holds this save's number was dirtied again meanwhile and stays for the next save.
    if (m_store->indexCleanFrom() == -provisional)
        m_store->setIndexCleanFrom(used);
    // Statistics carry a state, not a number: 0 is dirty, -1 is being written and 1 is clean. A
    // change during the write has moved the mark off -1, so it is left alone.
    if (m_store->statisticsClean() == -1)
        m_store->setStatisticsClean(1);
    for (const auto &group : m_store->snippetGroups()) {
        if (group->cleanFromTrans() == -provisional)
            group->setCleanFromTrans(used);
    }
    // Only bookkeeping changed, so observers are told of no change.
    m_store->unlockSettingsNotifying(kSettingsChangeNothing);
}

// Once until a save works again, however often the retries fail. Settings opened read-only refuse the save; a write
// that fails keeps the changes for the next try.
void VLQSSnippetsSaver::reportUnsavedChanges(
    VLQSSettingsFileManager &writer, const platform::Error &error, bool readOnly) const
{
    // The second test serves leaving: saveBeforeExiting hands the error to its caller, and a
    // report here too would tell the user twice.
    if (!writer.firstRefusedSave() || m_callerReportsSaveFailure)
        return;
    const QString message = readOnly
        ? QStringLiteral("Your changes could not be saved: %@")
        : QStringLiteral("Your changes could not be saved yet: %@ They are kept and saved as soon as the settings can "
                         "be written.");
    // The text is looked up with its %@ slot still in place and filled afterwards, so the key for
    // the translation does not vary with the error.
    VLQSApplicationServices::reportFailure(
        readOnly ? QStringLiteral("settings_read_only") : QStringLiteral("settings_write_failed"),
        VLQSLocalizedString(QStringLiteral("Changes Not Saved")),
        VLQSFillFormatSlots(VLQSLocalizedString(message), {error.description()}));
}

void VLQSSnippetsSaver::saveNowIfTimedSaveOutstandingThen(const Completion &then)
{
    // Runs synchronously on the file queue, so this must not be called from a block already
    // running there if that queue is serial.
    m_store->fileQ().sync([this, then] {
        // Cancelling is also the test: false means that no timed save was waiting, so nothing is
        // written and the caller gets an empty error.
        if (!m_store->m_saveScheduler.cancelOutstandingSave()) {
            if (then)
                then({});
            return;
        }
        m_store->m_saveScheduler.runSave([this, then] {
            saveToOptionalFilePath(
                {}, nullptr,
                [this, then](const QDateTime &modificationDate) {
                    // The timed save it replaces would have sent the settings to Dropbox: so does this one.
                    m_store->notifyDropboxNewSettings(modificationDate, m_store->savingMergedSettings());
                    // Reset only after notifyDropboxNewSettings has read it. The failure handler
                    // resets it as well, so a later ordinary save is not taken for a merged one.
                    m_store->m_transactions.setSavingMergedSettings(false);
                    if (then)
                        then({});
                },
                [this, then](const platform::Error &error) {
                    m_store->m_transactions.setSavingMergedSettings(false);
                    if (then)
                        then(error);
                });
        });
    });
}

// Leaving.

void VLQSSnippetsSaver::endBackgroundTask(platform::BackgroundTasks::Identifier *task)
{
    if (!task)
        return;
    // The expiry handler and the handlers of a save can both try to end the same task. Under the
    // guard the first one ends it and stores the invalid identifier, and the second one finds that
    // and does nothing.
    std::lock_guard lock(m_backgroundTaskGuard);
    if (*task == platform::BackgroundTasks::invalidIdentifier)
        return;
    platform::BackgroundTasks::endTask(*task);
    *task = platform::BackgroundTasks::invalidIdentifier;
}

void VLQSSnippetsSaver::beginBackgroundTask(platform::BackgroundTasks::Identifier *task)
{
    // Held until the new identifier is stored, so an expiry on another thread waits and then ends
    // the right task. The variable behind task must stay alive until the task has ended.
    std::lock_guard lock(m_backgroundTaskGuard);
    *task = platform::BackgroundTasks::beginTask(QStringLiteral("settings-write"), [this, task] {
        VLQSLog(QStringLiteral("settings-write bg task expired"));
        endBackgroundTask(task);
    });
}

void VLQSSnippetsSaver::saveBeforeExiting(platform::BackgroundTasks::Identifier *task, const Completion &saved)
{
    // Begun before waiting for the file queue, so the task covers that wait as well as the write.
    if (task)
        beginBackgroundTask(task);
    // From here on, a save that fails (this one, or one already writing) is the caller's to report.
    if (saved)
        m_callerReportsSaveFailure = true;
    m_store->fileQ().sync([this, task, saved] {
        // With no timed save outstanding the settings are not written again, but the group proxy
        // and the keyboard's copy still are.
        if (!m_store->m_saveScheduler.cancelOutstandingSave()) {
            m_callerReportsSaveFailure = false;
            if (saved)
                saved({});
            stopMonitoringSettingsFile();
            saveGroupsProxy();
            // Also ends the background task, so a path that leaves this call out has to end the
            // task itself.
            writeSettingsForKeyboard(task);
            return;
        }
        // Queued anew instead of run in place, so the outer sync can return without waiting for
        // the write. The outcome is known only through saved.
        m_store->fileQ().async([this, task, saved] {
            m_store->m_saveScheduler.runSave([this, task, saved] {
                saveToOptionalFilePath(
                    {}, nullptr,
                    [this, task, saved](const QDateTime &modificationDate) {
                        // Cleared on each way out, so that later failed saves are reported to the
                        // user again.
                        m_callerReportsSaveFailure = false;
                        if (saved)
                            saved({});
                        // Leaving with a task there is no time for an upload, but the merge's date is recorded so
                        // the next launch does not merge again.
                        if (!task)
                            m_store->notifyDropboxNewSettings(modificationDate, m_store->savingMergedSettings());
                        else if (m_store->savingMergedSettings() && VLQSSyncMethod::isLegacyDropboxSync())
                            VLQSDropboxController::sharedDropboxController()->mergedSettingsSavedWithLocalModDate(
                                modificationDate);
                        m_store->m_transactions.setSavingMergedSettings(false);
                        stopMonitoringSettingsFile();
                        saveGroupsProxy();
                        writeSettingsForKeyboard(task);
                    },
                    [this, task, saved](const platform::Error &error) {
                        m_callerReportsSaveFailure = false;
                        if (saved)
                            saved(error);
                        m_store->m_transactions.setSavingMergedSettings(false);
                        stopMonitoringSettingsFile();
                        // After a failed save neither the proxy nor the keyboard's copy is
                        // written, so the task is ended here directly.
                        endBackgroundTask(task);
                    });
            });
        });
    });
}

void VLQSSnippetsSaver::writeSettingsForKeyboard(platform::BackgroundTasks::Identifier *task)
{
    platform::Error error;
    // A manager of its own, so the URL and the condensed flag set below do not touch the one the
    // store saves with.
    const auto manager = VLQSSettingsFileManager::defaultLegacyManagerWithError(&error);
    const QUrl folder = error.isNull() ? VLQSSettingsFileManager::containerURL(&error) : QUrl();
    if (!manager || !error.isNull()) {
        // Each way out of this function ends the task. A null task is accepted, for callers that
        // began none.
        endBackgroundTask(task);
        return;
    }
    const QUrl url = QUrl::fromLocalFile(folder.toLocalFile() + QLatin1Char('/') + kKeyboardFileName);
    manager->setTheFileURL(url);
    // saveToOptionalFilePath reads this flag from the writer and hands it to v4BlobForSettings as
    // its shared argument.
    manager->setCondensedVersion(true);
    // The path makes this a one-time write, so it takes no file semaphore and leaves the clean
    // marks of the live settings alone.
    saveToOptionalFilePath(
        url.toLocalFile(), manager, [this, task](const QDateTime &) { endBackgroundTask(task); },
        [this, task](const platform::Error &) { endBackgroundTask(task); });
}

bool VLQSSnippetsSaver::saveGroupsProxy()
{
    QStringList names;
    QStringList uids;
    buildGroupNamesAndUIDs(&names, &uids);
    // Without groups the proxy on disk is left as it was, and this counts as success. An empty or
    // unloaded library thus does not erase the list.
    if (names.isEmpty())
        return true;
    platform::Error error;
    const QByteArray bytes
        = platform::PropertyList::writeXml(QVariantMap {{kGroupsListKey, names}, {kGroupUIDsKey, uids}}, &error);
    // Empty bytes mean that the property list could not be built; nothing is written then, and the
    // check below reports the error.
    if (!bytes.isEmpty()) {
        // Written whole or not at all: the group list reads it at start, before the settings load.
        const auto file = platform::FileWrapper::regularFile(bytes);
        if (!file->writeToPath(groupsProxyURL().toLocalFile(), &error) && error.isNull())
            error = snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Writing proxies.")});
    }
    if (!error.isNull()) {
        VLQSLog(QStringLiteral("save proxy info failed: %1").arg(error.description()));
        return false;
    }
    return true;
}

void VLQSSnippetsSaver::buildGroupNamesAndUIDs(QStringList *names, QStringList *uids) const
{
    QStringList groupNames;
    QStringList groupUIDs;
    // Both lists are filled in one pass, so the same index in each stands for the same group.
    // Readers of the proxy rely on that pairing.
    for (const auto &group : m_store->snippetGroups()) {
        groupNames.append(group->name());
        groupUIDs.append(group->UIDString());
    }
    if (names)
        *names = groupNames;
    if (uids)
        *uids = groupUIDs;
}

std::optional<QStringList> VLQSSnippetsSaver::groupsProxyAndUIDs(QStringList *uids) const
{
    // Emptied before the file is opened, so a failed read does not leave the caller with old UIDs.
    if (uids)
        *uids = {};
    QFile file(groupsProxyURL().toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QVariant root = platform::PropertyList::read(file.readAll());
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap proxy = root.toMap();
    // A proxy without the names key gives no result, while an empty list of names is a valid
    // answer. The UIDs are handed over in both cases.
    const QVariant names = proxy.value(kGroupsListKey);
    if (uids)
        *uids = proxy.value(kGroupUIDsKey).toStringList();
    return names.isValid() ? std::optional<QStringList>(names.toStringList()) : std::nullopt;
}

void VLQSSnippetsSaver::beginMonitoringSettingsFile()
{
    if (const auto manager = m_store->fileMgr())
        manager->beginPresentingSettings();
}

void VLQSSnippetsSaver::stopMonitoringSettingsFile()
{
    if (const auto manager = m_store->fileMgr())
        manager->stopPresentingSettings();
}

QDateTime VLQSSnippetsSaver::copySettingsLastModified() const
{
    // Dates the file at settingsURL(), which writeSettingsToFile writes, and not the location of
    // the store's manager.
    return contentModificationDate(
        settingsURL(), QStringLiteral("Failed to obtain modification date of settings file: %1"));
}

QDateTime VLQSSnippetsSaver::lastTransDateFromSettingsFile() const
{
    return contentModificationDate(settingsURL(), QStringLiteral("Failed to fetch modDate of settings file? %1"));
}

QDateTime VLQSSnippetsSaver::updateLastTransDateFromSettingsFile()
{
    QDateTime date = lastTransDateFromSettingsFile();
    if (date.isValid()) {
        if (VLQSLogEnabled())
            VLQSLog(QStringLiteral("updateLastTransDateFromSettingsFile: %1").arg(date.toString(Qt::ISODateWithMs)));
    } else {
        // When the file has no readable date the current time stands in, so the store and the
        // caller still get a time to compare with.
        date = platform::Clock::now();
    }
    m_store->setLastTransactionTime(date);
    return date;
}

bool VLQSSnippetsSaver::snippetsAreSharedOptionalModDate(QDateTime *date) const
{
    // A readable modification date is the test for a shared copy. The caller's date is overwritten
    // even when it is invalid.
    const QDateTime modified = copySettingsLastModified();
    if (date)
        *date = modified;
    return modified.isValid();
}

// The library as settings files.

QVariantMap VLQSSnippetsSaver::dataBlobsForSettings(
    platform::Error *error, std::optional<QVariantMap> *partialWriteInfo)
{
    // A null partialWriteInfo is allowed: saves to a given path pass it, since their copy has no
    // earlier files to build on.
    return VLQSSettingsPackageFormat::dataBlobsForSettings(*m_store, error, partialWriteInfo);
}

bool VLQSSnippetsSaver::groupInfoIsEqualToGroupInfo(const QVariantList &first, const QVariantList &second) const
{
    return VLQSSettingsPackageFormat::groupInfoIsEqualToGroupInfo(first, second);
}

QVariantMap VLQSSnippetsSaver::v4BlobForSettings(platform::Error *error, bool shared)
{
    // Saves pass the writer's condensed flag as shared, while sharedSettingsData always passes
    // true.
    return VLQSV4SettingsWriter::v4BlobForSettings(*m_store, error, shared);
}

std::optional<QVariantMap> VLQSSnippetsSaver::v4StatisticsFrom(std::optional<QVariantMap> &statistics) const
{
    // The argument is a reference that is not const, so the caller's statistics may be changed by
    // the call.
    return VLQSV4SettingsWriter::v4StatisticsFrom(statistics);
}

QVariantMap VLQSSnippetsSaver::sharedBasicSettings() const
{
    return VLQSV4SettingsWriter::sharedBasicSettings(m_store->settings());
}

// The shared copy.

bool VLQSSnippetsSaver::sharingEnabled() const
{
    return VLQSUserDefaults::boolValue(VLQSUserDefault::ShareSnippetsEnabled);
}

void VLQSSnippetsSaver::writeSettingsToPasteboard(const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    const auto pasteboard = platform::Pasteboard::withName(VLQSSnippetsController::kSettingsPasteboardName, true);
    // With sharing off the text and the date are both emptied, so a copy shared earlier does not
    // stay readable.
    if (!sharingEnabled()) {
        if (pasteboard)
            pasteboard->setString(QString());
        emptyDatePasteboard(true);
        return;
    }
    if (!pasteboard)
        return;
    pasteboard->setPersistent(true);
    platform::Error error;
    if (!pasteboard->setItems({{{platform::Pasteboard::PlainTextType, text}}}, &error)) {
        platform::SystemLog::write(QStringLiteral("Failed to share settings: %1").arg(error.description()));
        return;
    }
    // The date follows the text, so a reader who sees a new date finds the new text already there.
    // Without a known date the old one stays.
    if (modDateIfKnown)
        markSettingsAsUpdated(modDateIfKnown);
}

bool VLQSSnippetsSaver::writeSettingsToFile(const QString &text, const std::optional<QDateTime> &modDateIfKnown)
{
    const QString path = settingsURL().toLocalFile();
    // Taking back the shared copy counts as success. False keeps this from making a date
    // pasteboard just to blank it.
    if (!sharingEnabled()) {
        QFile::remove(path);
        emptyDatePasteboard(false);
        return true;
    }
    // Readers of the shared copy never see half of it, and a copy that could not be written gets no new date.
    QSaveFile file(path);
    // The chain stops at the first failure. Since nothing was committed, the earlier copy at path
    // stays as it was.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(text.toUtf8()) < 0 || !file.commit()) {
        platform::SystemLog::write(
            QStringLiteral("Failed to write shared settings to %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (modDateIfKnown)
        markSettingsAsUpdated(modDateIfKnown);
    return true;
}

bool VLQSSnippetsSaver::markSettingsAsUpdated(const std::optional<QDateTime> &date)
{
    // Without a date the store's last transaction time is published.
    const QDateTime when = date ? *date : m_store->lastTransactionTime();
    platform::Error error;
    const QByteArray archive = platform::KeyedArchiver::archivedDataWithRootObject(when, &error);
    const auto pasteboard
        = platform::Pasteboard::withName(VLQSSnippetsController::kSettingsUpdatedPasteboardName, true);
    if (archive.isEmpty() || !pasteboard) {
        platform::SystemLog::write(QStringLiteral("Failed to mark shared settings as updated: %1")
                                       .arg(archive.isEmpty() ? error.description() : QStringLiteral("no pasteboard")));
        return false;
    }
    pasteboard->setPersistent(true);
    // Uses the type that emptyDatePasteboard blanks, so a later withdrawal replaces exactly this
    // entry.
    if (!pasteboard->setItems({{{VLQSSnippetsController::kArchivedDateType, archive}}}, &error)) {
        platform::SystemLog::write(
            QStringLiteral("Failed to mark shared settings as updated: %1").arg(error.description()));
        return false;
    }
    return true;
}

std::optional<QByteArray> VLQSSnippetsSaver::sharedSettingsData(platform::Error *error)
{
    // Locked only while the blob is built. The result is a local copy, so the lookup below can do
    // without the lock.
    m_store->lockSettings();
    platform::Error built;
    const QVariantMap blob = v4BlobForSettings(&built, true);
    m_store->unlockSettingsNotifying(kSettingsChangeNothing);
    platform::Error::set(error, built);
    // Success is judged by whether the blob is there, not by the error, which has been handed to
    // the caller either way.
    const auto found = blob.constFind(kVLQSV4BlobName);
    if (found == blob.constEnd())
        return std::nullopt;
    return found->toByteArray();
}

// Where the store's files live.

QUrl VLQSSnippetsSaver::settingsURL() const
{
    // The app group decides the file name. Two IDs get the keyboard's name, the one
    // writeSettingsForKeyboard writes in the container folder, and any other ID gets
    // kVLQSLegacyFileName.
    const QString group = m_store->appGroupID();
    const bool keyboard
        = group == kVLQSDefaultAppGroupID || group == QLatin1String("group.com.veltoworks.beta.qstouch");
    const QUrl url = QUrl::fromLocalFile(settingsFolder(group) + QLatin1Char('/')
        + (keyboard ? QStringLiteral("Keyboard.quillspinner") : kVLQSLegacyFileName));
    platform::SystemLog::write(QStringLiteral("settings URL: %1").arg(url.toString()));
    return url;
}

QUrl VLQSSnippetsSaver::groupsProxyURL() const
{
    // Goes through settingsFolder, so reading the group list at start may be what sets up the app
    // group.
    return QUrl::fromLocalFile(settingsFolder(m_store->appGroupID()) + QStringLiteral("/Groups.proxy"));
}

QUrl VLQSSnippetsSaver::dropboxURL() const
{
    // Lies under the home directory and not in the group container, so neither the store nor an
    // app group is needed.
    return QUrl::fromLocalFile(
        platform::HomeDirectory::filePath(QStringLiteral("Documents/Settings from Dropbox.quillspinner")));
}
