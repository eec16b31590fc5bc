/*
 * Switches the store from one settings file to another and goes back when that fails. A move that
 * changes the format first saves the library through a replacement manager, and only that save's
 * success handler retires the old one. A load works the other way round: the library is emptied
 * into a snapshot, the other file is read, and the snapshot returns if reading fails. The file
 * manager is always taken from the store, so loads and saves elsewhere see a switch at once.
 * Library changes need the access queue or the settings lock, while format changes are queued on
 * the file queue.
 */
#include "Common/Storage/VLQSSnippetsRelocator.h"

#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSettingsReader.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

using Manager = std::shared_ptr<VLQSSettingsFileManager>;

// Compared with QFileInfo::suffix(), which gives the text after the last dot without the dot and
// keeps its case, so a file ending in "quillSpinner" does not match.
const QString kLegacyExtension = QStringLiteral("quillspinner");
const QString kPackageExtension = QStringLiteral("quillspinnersettings");
// These two names differ only in the case of one letter. They are the keys of the map that
// dualFileExtensionSettingsInfo returns, not paths to open.
const QString kOlderFileName = QStringLiteral("Settings.quillSpinner");
const QString kCurrentFileName = QStringLiteral("Settings.quillspinner");
platform::FileSystem &fileSystem()
{
    return platform::FileSystem::current();
}

// What a load from another file replaces, to put it back when that load fails.
struct LibrarySnapshot
{
    // When false, takeLibrary cleared nothing, and only lastTransactionTime has a value worth
    // putting back.
    bool loaded = false;
    QDateTime lastTransactionTime;
    VLQSSnippetsController::GroupList groups;
    QVariantMap settings;
    // Optional, so that a store without statistics gets none back instead of an empty map.
    std::optional<QVariantMap> statistics;
    // Observation that clearing the library stopped.
    QList<std::shared_ptr<VLQSSnippet>> observingSnippets;
};

// Remembers the library and clears it; on the access queue or under the lock.
LibrarySnapshot takeLibrary(VLQSSnippetsController &store)
{
    LibrarySnapshot snapshot;
    // Taken before the loaded test, because putLibraryBack restores the time even when no library
    // was loaded.
    snapshot.lastTransactionTime = store.lastTransactionTime();
    snapshot.loaded = store.haveSettingsLoaded();
    if (!snapshot.loaded)
        return snapshot;
    snapshot.groups = store.snippetGroups();
    snapshot.settings = store.settings();
    snapshot.statistics = store.statistics();
    // Must come before clearSettings(): afterwards observing() could no longer tell which snippets
    // were active.
    for (const auto &group : std::as_const(snapshot.groups)) {
        for (const auto &snippet : group->snippets()) {
            if (snippet->observing())
                snapshot.observingSnippets.append(snippet);
        }
    }
    store.clearSettings();
    return snapshot;
}

// Undoes takeLibrary: the library, the loaded flag and what follows from them (observation, sort order, caches and
// the abbreviation index, which follow the groups).
void putLibraryBack(VLQSSnippetsController &store, const LibrarySnapshot &snapshot)
{
    store.setLastTransactionTime(snapshot.lastTransactionTime);
    if (!snapshot.loaded)
        return;
    store.setSnippetGroups(snapshot.groups);
    store.setSettings(snapshot.settings);
    store.setStatistics(snapshot.statistics);
    for (const auto &group : snapshot.groups)
        group->resumeObservingSnippets();
    for (const auto &snippet : snapshot.observingSnippets)
        snippet->observe();
    // The saver refuses to write while this flag is false, so it is raised only after groups,
    // settings and statistics are all back in place.
    store.setHaveSettingsLoaded(true);
    store.tasksAfterReadingSettings();
}

// The copy sits beside the bookmark under one fixed name: /a/b/x.y gives
// /a/b/backup_bookmark.quillspinneralias. There is thus room for one backup per folder, and a new
// one has to replace the last.
QUrl bookmarkBackupURL(const QUrl &bookmark)
{
    return QUrl::fromLocalFile(QFileInfo(bookmark.toLocalFile()).path() + QLatin1Char('/')
        + QStringLiteral("backup_bookmark.%1").arg(QStringLiteral("quillspinneralias")));
}

// The target format's name in a destination folder (or the destination itself when it carries the extension).
QUrl destinationFor(const QUrl &destination, bool makeLegacy)
{
    // Empty stays empty, because move reads an empty target as a request for the default place.
    if (destination.isEmpty())
        return destination;
    // Cleaning drops a trailing slash. For "/x/My.quillspinnersettings/" QFileInfo would otherwise
    // see an empty file name and no suffix, and the package would be taken for a folder to put
    // settings in.
    const QString path = QDir::cleanPath(destination.toLocalFile());
    if (QFileInfo(path).suffix() == (makeLegacy ? kLegacyExtension : kPackageExtension))
        return QUrl::fromLocalFile(path);
    if (makeLegacy)
        return QUrl::fromLocalFile(QDir(path).filePath(kVLQSLegacyFileName));
    return VLQSSettingsFileManager::settingsURLToMatchOldSymlinkedLocation(path);
}

// Listed groups that only the package holds: the last read could not use their files.
bool packageHoldsUnreadGroups(VLQSSnippetsController &store)
{
    return store.read([&store] {
        // Starts with the UIDs that the settings list as unreadable and strikes out those whose
        // group is in the library. With A and B unreadable and B present, A remains and the answer
        // is true.
        QStringList unread = VLQSSettingsReader::unreadableGroupUIDs(store.settings());
        for (const auto &group : store.snippetGroups())
            unread.removeAll(group->UIDString());
        return !unread.isEmpty();
    });
}

} // namespace

std::unique_ptr<VLQSSnippetsRelocating> VLQSMakeSnippetsRelocator(VLQSSnippetsController &store)
{
    return std::make_unique<VLQSSnippetsRelocator>(store);
}

// All three references lead into the store, so this object must not outlive it.
VLQSSnippetsRelocator::VLQSSnippetsRelocator(VLQSSnippetsController &store)
    : m_store(store)
    , m_transactions(store.m_transactions)
    , m_saveScheduler(store.m_saveScheduler)
{ }

// Moving.

void VLQSSnippetsRelocator::move(bool keep, const QUrl &destination, bool makeLegacy, const Completion &then)
{
    // Without a manager there are no settings to relocate, so the error is reported at once and
    // nothing is queued.
    const Manager current = m_store.fileMgr();
    if (!current) {
        then(snippetsError(VLQSSCErrorNoSnippetsOrGroups, {.desc = QStringLiteral("No settings to save.")}));
        return;
    }
    const QUrl target = destinationFor(destination, makeLegacy);
    const bool legacy = current->legacy();
    Manager replacement;
    platform::Error error;
    // Three cases. From legacy to package without a target, the default package manager keeps its
    // own default place. For any other change of format, a new manager is pointed at the target,
    // or at the legacy default when none was given. What remains is the same format on both sides,
    // where the current manager moves its own settings and no replacement is made.
    if (target.isEmpty() && legacy && !makeLegacy) {
        replacement = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
    } else if (makeLegacy != legacy && (makeLegacy || !target.isEmpty())) {
        if (makeLegacy)
            replacement = VLQSSettingsFileManager::defaultLegacyManagerWithError(&error);
        else
            replacement = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
        if (replacement && error.isNull()) {
            // The replacement has no settings of its own yet, so its URL is emptied before
            // moveSettingsTo gives it the target. The save below then writes to the URL that
            // results.
            replacement->setTheFileURL({});
            error = replacement->moveSettingsTo(
                target.isEmpty() ? VLQSSettingsLegacyManager::classDefaultSettingsURL() : target, false);
        }
    } else {
        // Here the completion runs before move returns. After a format change it is called later,
        // from the handlers of the save.
        then(current->moveSettingsTo(target, keep));
        return;
    }
    if (!replacement || !error.isNull()) {
        then(error);
        return;
    }

    m_store.fileQ().async([this, keep, current, replacement, then] {
        // A path that is not empty makes this a one-time write in the saver: it takes no file
        // semaphore and commits no clean marks. The captured pointers keep both managers alive
        // until a handler has run.
        m_store.saveToOptionalFilePath(
            replacement->theFileURL().toLocalFile(), replacement,
            [this, keep, current, replacement, then](const QDateTime &) {
                // Reached only once the new file is written. Until then the old settings are
                // untouched and the store still holds their manager, so a failed write needs no
                // undoing beyond the new bookmark.
                current->stopPresentingSettings();
                if (!keep) {
                    const QUrl old = current->theFileURL();
                    // Under its own name it would win over the new single file at the next start.
                    if (!current->legacy() && replacement->legacy() && packageHoldsUnreadGroups(m_store)) {
                        QUrl setAside;
                        // The library just saved lacks the unread groups, so deleting the package
                        // would lose them. A failure to set it aside is only logged, and the move
                        // still counts as done.
                        const platform::Error failure = VLQSSettingsFileManager::setAsideSettingsAt(old, &setAside);
                        platform::SystemLog::write(failure.isNull()
                                ? QStringLiteral("Kept settings package with unread groups as %1")
                                      .arg(setAside.toLocalFile())
                                : QStringLiteral("Failed to set aside settings package with unread groups: %1")
                                      .arg(failure.description()));
                    } else {
                        VLQSSettingsFileManager::deleteSettingsAt(old);
                    }
                }
                // Done even when keep is true: the old files may stay, but the old manager's
                // bookmark no longer points to them.
                current->removeBookmark();
                // Swapped before the completion runs, so the caller finds the new manager in the
                // store.
                m_store.setFileMgr(replacement);
                replacement->beginPresentingSettings();
                then({});
            },
            [replacement, then](const platform::Error &failure) {
                // A bookmark made for the new place must not lead the next start to a package never written.
                if (!replacement->legacy() && !replacement->theBookmarkWrapperURL().isEmpty())
                    replacement->removeBookmark();
                then(failure);
            });
    });
}

void VLQSSnippetsRelocator::backupToPath(const QString &path, const SaveSuccess &success, const SaveFailure &failure)
{
    // The live manager is borrowed only if it writes packages and is not the Dropbox mirror.
    // Otherwise a default package manager is made for this one write, and the store keeps its own.
    // The path must not be empty, because the saver takes an empty path as a save of the live
    // settings.
    Manager writer = m_store.fileMgr();
    // The mirror's writer would hand the backup to Dropbox.
    if (!writer || writer->legacy() || std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(writer)) {
        platform::Error error;
        writer = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
        if (!writer) {
            if (failure)
                failure(error);
            return;
        }
    }
    m_store.saveToOptionalFilePath(path, writer, success, failure);
}

// Restoring.

void VLQSSnippetsRelocator::loadFromBackupOrSettingsAt(const QUrl &url, bool fileIsNewSettings, const Completion &then)
{
    // The manager and the snapshot are what a failed load goes back to, so both are taken before
    // anything changes. The caller must hold the settings lock or be on the access queue, since
    // takeLibrary empties the library.
    const Manager previous = m_store.fileMgr();
    const LibrarySnapshot snapshot = takeLibrary(m_store);
    QUrl bookmarkBackup;
    // The bookmark is copied only when a loaded library could return to it. bookmarkBackup stays
    // empty otherwise, and also when copying fails, and the later steps take that as nothing to
    // put back.
    if (snapshot.loaded && previous && !previous->theBookmarkWrapperURL().isEmpty()) {
        const QUrl backup = bookmarkBackupURL(previous->theBookmarkWrapperURL());
        platform::Error error;
        // The backup name is fixed, so a leftover from an earlier load is removed to free it.
        fileSystem().removeItem(backup.toLocalFile(), nullptr);
        if (fileSystem().copyItem(previous->theBookmarkWrapperURL().toLocalFile(), backup.toLocalFile(), &error))
            bookmarkBackup = backup;
        else
            platform::SystemLog::write(QStringLiteral("Failed to copy bookmark: %1").arg(error.description()));
    }

    if (!fileIsNewSettings) {
        // The callback holds url, snapshot and then by reference, so it has to run before this
        // function returns. Making this read asynchronous would require capturing copies.
        VLQSSettingsFileManager::coordinatedReadDataFrom(url, previous.get(),
            [this, &url, &snapshot, &then](
                const std::optional<QVariantMap> &wrappers, const QDateTime &date, const platform::Error &readError) {
                platform::Error error = readError;
                // Three outcomes: a read error is kept, wrappers are loaded and their result
                // replaces the error, and a read that gave neither becomes a read error. The inner
                // handler writes to a local variable, so it too must run before loadFromWrappers
                // returns.
                if (error.isNull() && wrappers)
                    m_store.loadFromWrappers(
                        *wrappers, date, [&error](const platform::Error &loaded) { error = loaded; });
                else if (error.isNull())
                    error = snippetsError(VLQSSCErrorReadException, {.path = url.toLocalFile()});
                // The library goes back whole, still loaded: a pending save still writes it and the next load does
                // not replace it.
                if (!error.isNull())
                    putLibraryBack(m_store, snapshot);
                then(error);
            });
        return;
    }

    // Putting back after new settings failed.
    const auto restore = [this, snapshot, previous, bookmarkBackup, then](const platform::Error &error) {
        putLibraryBack(m_store, snapshot);
        // Read before setFileMgr(previous) replaces it. Its bookmark is removed only if it is a
        // different manager from the previous one, whose bookmark has to survive.
        const Manager tried = m_store.fileMgr();
        if (tried && tried != previous && !tried->theBookmarkWrapperURL().isEmpty()) {
            const platform::Error failure = tried->removeBookmark();
            if (!failure.isNull())
                platform::SystemLog::write(
                    QStringLiteral("Failed to remove new (bad) bookmark: %1").arg(failure.description()));
        }
        m_store.setFileMgr(previous);
        if (!bookmarkBackup.isEmpty()) {
            // previous cannot be null here, because bookmarkBackup is filled only when a previous
            // manager had a bookmark. Whatever the failed attempt left at that place is removed
            // before the copy moves in.
            const QString home = previous->theBookmarkWrapperURL().toLocalFile();
            platform::Error failure;
            fileSystem().removeItem(home, nullptr);
            if (!fileSystem().moveItem(bookmarkBackup.toLocalFile(), home, &failure))
                platform::SystemLog::write(QStringLiteral("Failed to restore bookmark: %1").arg(failure.description()));
        }
        then(error);
    };

    // Backups belong to the other branch, which reads them without changing the location. From
    // here on url becomes the place where the live settings are kept.
    if (VLQSSettingsFileManager::isBackupURL(url))
        QS_ASSERTION_FAILURE(
            QStringLiteral("Should not be making a backup file our new settings -- %1").arg(url.toString()));
    platform::Error error;
    const QString extension = QFileInfo(url.toLocalFile()).suffix();
    Manager manager;
    // Both single-file extensions need the legacy manager. Anything else, including a folder
    // without an extension, is opened as a package.
    if (extension == kLegacyExtension || extension == QLatin1String("quillspbackup"))
        manager = VLQSSettingsFileManager::defaultLegacyManagerWithError(&error);
    else
        manager = VLQSSettingsFileManager::defaultFileManagerWithError(&error);
    // loadSettingsThen is given no manager, so the store must already hold the new one. A null
    // manager or a failed move is undone by restore.
    m_store.setFileMgr(manager);
    if (manager && error.isNull()) {
        manager->setTheFileURL({});
        error = manager->moveSettingsTo(url, false);
    }
    if (!manager || !error.isNull()) {
        restore(error);
        return;
    }
    // Captures by value, because it may run after this function has returned.
    const auto finish = [previous, bookmarkBackup, restore, then](const platform::Error &loaded) {
        if (!loaded.isNull()) {
            restore(loaded);
            return;
        }
        // The old settings are given up only now that the new ones have loaded. Old files are
        // deleted only for a package without a bookmark; a legacy single file stays on disk.
        if (previous) {
            previous->stopPresentingSettings();
            if (!bookmarkBackup.isEmpty() && !fileSystem().removeItem(bookmarkBackup.toLocalFile(), nullptr))
                platform::SystemLog::write(QStringLiteral("Failed to remove backup bookmark"));
            // Settings reached through a bookmark are the user's own files elsewhere: never deleted.
            if (previous->theBookmarkWrapperURL().isEmpty() && !previous->legacy())
                VLQSSettingsFileManager::deleteSettingsAt(previous->theFileURL());
        }
        then({});
    };
    m_store.loadSettingsThen([this, finish](const platform::Error &loaded) {
        // A failed read reports on the reading queue; the caller's lock and the model belong to the access queue.
        if (m_store.isOnAccessQ())
            finish(loaded);
        else
            m_store.accessQ().barrierAsync([finish, loaded] { finish(loaded); });
    });
}

void VLQSSnippetsRelocator::restoreSettingsFrom(const QUrl &url, const Completion &then)
{
    m_store.accessQ().barrierAsync([this, url, then] {
        // Released in the completion below. Because false is passed, that completion runs before
        // loadFromBackupOrSettingsAt returns, so the lock does not outlast this block.
        m_store.lockSettings();
        loadFromBackupOrSettingsAt(url, false, [this, then](const platform::Error &error) {
            // The restored library carries the marks of the file it came from, not of the current location's files.
            if (error.isNull())
                markEverythingDirtyAndArmSave();
            // After a failure the old library is back, so observers are told that nothing changed.
            // The lock is released before the caller's completion runs.
            m_store.unlockSettingsNotifying(error.isNull() ? kVLQSLibraryReplacedFlags : kSettingsChangeNothing);
            if (then)
                then(error);
        });
    });
}

void VLQSSnippetsRelocator::markEverythingDirtyAndArmSave()
{
    // Zero equals neither the positive number of a finished save nor the negative one of a save
    // under way. A write that is still running therefore cannot mark these items clean when it
    // commits.
    m_transactions.setIndexCleanFrom(0);
    m_transactions.setStatisticsClean(0);
    m_store.markAllGroupsDirty();
    // Queued after the marks are reset, so the save finds everything dirty.
    m_saveScheduler.queueSaveStep(false);
}

// The manager.

void VLQSSnippetsRelocator::replaceFileManager(const std::shared_ptr<VLQSSettingsFileManager> &manager)
{
    // The old manager stops presenting before the new one begins. Only the manager changes here:
    // the library is neither saved nor loaded, and a failure to remove the old bookmark does not
    // stop the switch.
    if (const Manager current = m_store.fileMgr()) {
        if (!current->theBookmarkWrapperURL().isEmpty()) {
            const platform::Error error = current->removeBookmark();
            if (!error.isNull())
                platform::SystemLog::write(
                    QStringLiteral("Failed to remove old bookmark: %1").arg(error.description()));
        }
        current->stopPresentingSettings();
    }
    // Set before the store gets the mirror, so the flag is in place when the store starts to use
    // it.
    if (const auto mirror = std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(manager))
        mirror->setDefaultLocation(true);
    m_store.setFileMgr(manager);
    if (manager)
        manager->beginPresentingSettings();
}

void VLQSSnippetsRelocator::setAppropriateDelegateFor(const std::shared_ptr<VLQSDropboxController> &controller)
{
    if (!controller)
        return;
    // A manager that implements the delegate interface gets the Dropbox events itself, and
    // otherwise the store does. The choice depends on the manager held at this moment, so it must
    // be made again after a switch.
    if (const auto delegate = std::dynamic_pointer_cast<VLQSDropboxControllerDelegate>(m_store.fileMgr()))
        controller->setDelegate(delegate);
    else
        controller->setDelegate(std::weak_ptr<VLQSDropboxControllerDelegate>(m_store.weak_from_this()));
}

// Resetting.

platform::Error VLQSSnippetsRelocator::hardReset(QUrl *setAside)
{
    // The manager stops presenting and leaves the store before the wipe, so it does not watch its
    // own files vanish. The library in memory is not cleared here.
    if (const Manager current = m_store.fileMgr())
        current->stopPresentingSettings();
    m_store.setFileMgr(nullptr);
    return VLQSSettingsFileManager::wipeSettings(setAside);
}

void VLQSSnippetsRelocator::quiesceFileManager(int timeoutMs)
{
    // Presenting stops first, then pending work gets up to timeoutMs to finish. Unlike in
    // hardReset, the manager stays in the store.
    if (const Manager current = m_store.fileMgr()) {
        current->stopPresentingSettings();
        current->waitUntilIdle(timeoutMs);
    }
}

platform::Error VLQSSnippetsRelocator::deleteDefaultLocationSettings()
{
    // Goes by location, not by manager: the default place is cleared even while the store uses
    // settings elsewhere.
    return VLQSSettingsFileManager::deleteSettingsAt(VLQSSettingsFileManager::classDefaultSettingsURL());
}

bool VLQSSnippetsRelocator::settingsAreInDefaultLocation() const
{
    const Manager current = m_store.fileMgr();
    // A bookmark is what marks a chosen location, so a store without a manager counts as being in
    // the default one.
    return !current || current->theBookmarkWrapperURL().isEmpty();
}

bool VLQSSnippetsRelocator::settingsAreLegacyFormat() const
{
    const Manager current = m_store.fileMgr();
    return current && current->legacy();
}

QUrl VLQSSnippetsRelocator::settingsPath() const
{
    const Manager current = m_store.fileMgr();
    // Empty when no library is loaded, even if a manager already has a location.
    return m_store.haveSettingsLoaded() && current ? current->theFileURL() : QUrl();
}

void VLQSSnippetsRelocator::cleanUp(bool discard, const Completion &then)
{
    // The common ending of both branches. An error from the save is passed on but does not keep
    // the library from being cleared.
    const auto stopAndClear = [this, then](const platform::Error &error) {
        if (const Manager current = m_store.fileMgr())
            current->stopPresentingSettings();
        // With nothing loaded the completion runs right here; otherwise it runs on the access
        // queue after the library is cleared.
        if (!m_store.haveSettingsLoaded()) {
            then(error);
            return;
        }
        m_store.accessQ().barrierAsync([this, then, error] {
            m_store.clearSettings();
            then(error);
        });
    };
    // Discarding skips the save. In either case cleanUp may return while clearing still waits on
    // the access queue, so only the completion marks the end.
    if (discard)
        m_store.fileQ().sync([stopAndClear] { stopAndClear({}); });
    else
        m_store.saveNowIfTimedSaveOutstandingThen(stopAndClear);
}

// Settings of the older extension.

std::optional<QVariantMap> VLQSSnippetsRelocator::dualFileExtensionSettingsInfo() const
{
    // completeBaseName() drops only the last suffix: "My.set.quillspinner" is looked up as
    // "My.set.quillSpinner" in the same folder.
    const QFileInfo current(m_store.settingsURL().toLocalFile());
    const QString older
        = current.path() + QLatin1Char('/') + current.completeBaseName() + QStringLiteral(".quillSpinner");
    // Asked through the file system, which answers the name it stores: on one that ignores case that is the
    // current file itself.
    platform::Error error;
    const auto values = fileSystem().resourceValues(older, &error);
    if (!values)
        return std::nullopt;
    QFile file(current.path() + QLatin1Char('/') + values->name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 length = file.readAll().size();
    // An empty older file holds nothing to recover and counts as absent.
    if (length == 0)
        return std::nullopt;
    if (values->name == current.fileName()) {
        platform::SystemLog::write(
            QStringLiteral("Accursed iOS Simulator fails to simulate case sensitive file system!"));
        return std::nullopt;
    }
    const Manager manager = m_store.fileMgr();
    const qint64 size = manager ? manager->settingsSize() : 0;
    if (size <= 0)
        return std::nullopt;
    // Sizes in bytes: 1200 for the current settings and 900 for the older file give
    // {Settings.quillspinner: 1200, Settings.quillSpinner: 900}. These keys are fixed, whatever
    // the base name on disk.
    return QVariantMap {{kCurrentFileName, size}, {kOlderFileName, quint64(length)}};
}

void VLQSSnippetsRelocator::replaceWithPre323SettingsThen(const Completion &then)
{
    // The older file is loaded like a backup. The manager and location stay, and the save armed by
    // restoreSettingsFrom writes the older contents to the current place.
    const QFileInfo current(m_store.settingsURL().toLocalFile());
    restoreSettingsFrom(QUrl::fromLocalFile(current.path() + QLatin1Char('/') + current.completeBaseName()
                            + QStringLiteral(".quillSpinner")),
        then);
}
