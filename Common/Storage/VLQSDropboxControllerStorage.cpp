// Members of the Dropbox sync controller that need the settings files: the sync method, the package manager and
// its mirrors, the settings errors.

#include "Common/Library/VLQSDropboxController.h"
#include "Common/Library/VLQSDropboxUploadOperation.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippetsController.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kRemotePathKey = QStringLiteral("DropboxRemotePath");

} // namespace

bool VLQSDropboxController::isDropboxSync(QString *remotePath)
{
    return VLQSSyncMethod::isDropboxSync(remotePath);
}

bool VLQSDropboxController::delegateIsPackageManager() const
{
    return std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(delegate()) != nullptr;
}

// Stores only a weak reference, so someone else has to own the manager; once its last owner lets
// go, the delegate is gone.
void VLQSDropboxController::setPackageManagerDelegate(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::weak_ptr<VLQSDropboxControllerDelegate>(
        std::static_pointer_cast<VLQSDropboxControllerDelegate>(manager));
}

// Takes a bare file name within the package; the slash test keeps anything with a directory part
// from passing.
bool VLQSDropboxController::isPackageFileName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && VLQSSettingsPackageManager::fileNameIsExpected(name, nullptr);
}

platform::Error VLQSDropboxController::settingsError(qint32 code, const QString &path)
{
    return snippetsError(code, {.path = path});
}

// The domain is part of the test because another domain may use the same numbers for other errors.
bool VLQSDropboxController::isFatalSyncError(const platform::Error &error)
{
    return error.domain() == VLQSSCErrorDomain
        && (error.code() == VLQSSCErrorDropboxDeleted || error.code() == VLQSSCErrorDropboxNotPackage
            || error.code() == VLQSSCErrorFolderNotFile);
}

platform::Error VLQSDropboxUploadOperation::nameChangedError(const QString &landedName)
{
    return snippetsError(VLQSSCErrorDropboxNameChanged, {.path = landedName});
}

QStringList VLQSDropboxController::expectedFileNames(const QUrl &mirror)
{
    // An empty URL would become an empty QDir path, which Qt treats as the current directory, and
    // that directory's files would be listed.
    if (mirror.isEmpty())
        return {};
    // The names of the package's files, as their dates would be read, without reading a date.
    QStringList names;
    for (const QString &name : QDir(mirror.toLocalFile()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (VLQSSettingsPackageManager::fileNameIsExpected(name, nullptr))
            names.append(name);
    }
    return names;
}

// Creates the mirror directory when the check reports it missing without an error. *missing stays
// true after the creation, so the caller can tell a fresh mirror from an existing one; the pointer
// must not be null.
platform::Error VLQSDropboxController::checkMirror(const QUrl &mirror, bool *missing)
{
    *missing = false;
    platform::Error error = VLQSSettingsFileManager::checkSettingsFileAt(mirror, true, missing, nullptr);
    if (!error.isNull() || !*missing)
        return error;
    platform::FileSystem::current().createDirectory(mirror.toLocalFile(), true, &error);
    return error;
}

std::shared_ptr<VLQSSettingsDropboxPackageManager> VLQSDropboxController::fileMgrForDropboxUpload()
{
    auto manager = std::make_shared<VLQSSettingsDropboxPackageManager>();
    const platform::Error error = manager->setDefaultLocation(false);
    // A failure here is only logged; the manager is still set up and returned.
    if (!error.isNull())
        platform::SystemLog::write(
            QStringLiteral("No settings folder for the Dropbox package: %1").arg(error.description()));
    const QUrl normal = manager->dropboxURL();
    // The temporary package sits beside the normal mirror, so moveTempFileMgrToNormal() later
    // moves it within one directory. For a mirror at /m/X it is /m/Temp.quillspinnersettings.
    const QString temporary
        = QFileInfo(normal.toLocalFile()).absoluteDir().filePath(QStringLiteral("Temp.quillspinnersettings"));
    manager->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(temporary));
    return manager;
}

platform::Error VLQSDropboxController::moveTempFileMgrToNormal(
    const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    // Has to be read before the override is cleared on the next line, since the override is what
    // makes localCopyURL() name the temporary package.
    const QString temporary = manager->localCopyURL().toLocalFile();
    manager->overrideLocalCopyLocationOrNil({});
    const QString normal = manager->dropboxURL().toLocalFile();
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    platform::Error error;
    // The old mirror goes first to free the path for the move. Finding none is fine; any other
    // failure returns before the temporary package is moved.
    if (!fileSystem.removeItem(normal, &error)) {
        const bool absent = error.domain() == platform::FileSystem::ErrorDomain
            && (error.code() == platform::FileSystem::NoSuchFileError
                || error.code() == platform::FileSystem::ReadNoSuchFileError);
        if (!absent)
            return error;
    }
    // Drops a leftover "no such file" from the removal, which would otherwise replace the fallback
    // error if the move failed without setting one.
    error = {};
    if (!fileSystem.moveItem(temporary, normal, &error)) {
        // The default mirror is made again when asked for next.
        VLQSSettingsDropboxPackageManager::resetLocalDropboxCopyURLForTesting();
        return error.isNull()
            ? snippetsError(VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Unable to move local Dropbox copy.")})
            : error;
    }
    return {};
}

void VLQSDropboxController::installPackageManager(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    // Another package now: deletes owed to the old one are moot.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(kFailedDeletesKey);
    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    // Runs later on the file queue, so the old manager may still be in place when this function
    // returns; the captured pointers keep the store and the new manager alive until then.
    store->fileQ().async([store, manager] { store->replaceFileManager(manager); });
}

// Loads the settings from the manager's temporary package, then makes that package the current
// one. The steps run in order: load, move, default location, stored remote path, new manager; the
// first error skips the rest. done is called without a test, so it must not be empty.
void VLQSDropboxController::finishPackageSwitch(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager,
    const QString &path, const std::function<void(const platform::Error &)> &done)
{
    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    const QUrl temporary = manager->localCopyURL();
    store->exclusiveAsync([store, manager, path, done, temporary] {
        store->lockSettings();
        store->loadFromBackupOrSettingsAt(
            temporary, false, [store, manager, path, done](const platform::Error &loadError) {
                platform::Error error = loadError;
                quint32 flags = kSettingsChangeNothing;
                if (error.isNull())
                    error = moveTempFileMgrToNormal(manager);
                if (error.isNull())
                    error = manager->setDefaultLocation(true);
                if (error.isNull()) {
                    // Written only after the load and the local steps succeeded, so a failed
                    // switch leaves the remembered remote path as it was.
                    platform::UserDefaults::standardUserDefaults().setObject(path, kRemotePathKey);
                    platform::UserDefaults::standardUserDefaults().removeObjectForKey(kFailedDeletesKey);
                    store->replaceFileManager(manager);
                    flags = kSettingsChangeReload | kSettingsChangeAux | kSettingsChangeOther8 | kSettingsChangeOther4
                        | kSettingsChangeSettings | kSettingsChangeSnippets;
                }
                // The lock belongs to the access queue, wherever the load finished.
                store->exclusiveAsync([store, flags, error, done] {
                    // Queued on success and failure alike, because the lock was taken before the
                    // load and is still held. After a failure the flags are still
                    // kSettingsChangeNothing. Unlocking comes before done, so the callback runs
                    // after this lock is released.
                    store->unlockSettingsNotifying(flags);
                    done(error);
                });
            });
    });
}
