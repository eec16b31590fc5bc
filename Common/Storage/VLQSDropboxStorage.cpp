#include "Common/Storage/VLQSDropboxStorage.h"

#include "Common/Library/VLQSDropboxController.h"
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

// Also run once the switch's load is done, when the storage that started it may be gone.
platform::Error moveTemporaryMirrorToNormal(const std::shared_ptr<VLQSSettingsDropboxPackageManager> &manager)
{
    const QString temporary = manager->localCopyURL().toLocalFile();
    manager->overrideLocalCopyLocationOrNil({});
    const QString normal = manager->dropboxURL().toLocalFile();
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    platform::Error error;
    if (!fileSystem.removeItem(normal, &error)) {
        const bool absent = error.domain() == platform::FileSystem::ErrorDomain
            && (error.code() == platform::FileSystem::NoSuchFileError
                || error.code() == platform::FileSystem::ReadNoSuchFileError);
        if (!absent)
            return error;
    }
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

} // namespace

std::unique_ptr<VLQSDropboxStoring> VLQSMakeDropboxStorage(VLQSDropboxController *controller)
{
    return std::make_unique<VLQSDropboxStorage>(controller);
}

VLQSDropboxStorage::VLQSDropboxStorage(VLQSDropboxController *controller)
    : m_controller(controller)
{ }

bool VLQSDropboxStorage::isDropboxSync(QString *remotePath) const
{
    return VLQSSyncMethod::isDropboxSync(remotePath);
}

bool VLQSDropboxStorage::delegateIsPackageManager() const
{
    return std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(m_controller->delegate()) != nullptr;
}

std::shared_ptr<VLQSDropboxControllerDelegate> VLQSDropboxStorage::delegateFor(const PackageManagerPtr &manager) const
{
    return std::static_pointer_cast<VLQSDropboxControllerDelegate>(manager);
}

bool VLQSDropboxStorage::isPackageFileName(const QString &name) const
{
    return !name.contains(QLatin1Char('/')) && VLQSSettingsPackageManager::fileNameIsExpected(name, nullptr);
}

platform::Error VLQSDropboxStorage::settingsError(qint32 code, const QString &path) const
{
    return snippetsError(code, {.path = path});
}

bool VLQSDropboxStorage::isFatalSyncError(const platform::Error &error) const
{
    return error.domain() == VLQSSCErrorDomain
        && (error.code() == VLQSSCErrorDropboxDeleted || error.code() == VLQSSCErrorDropboxNotPackage
            || error.code() == VLQSSCErrorFolderNotFile);
}

QStringList VLQSDropboxStorage::expectedFileNames(const QUrl &mirror) const
{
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

platform::Error VLQSDropboxStorage::checkMirror(const QUrl &mirror, bool *missing) const
{
    *missing = false;
    platform::Error error = VLQSSettingsFileManager::checkSettingsFileAt(mirror, true, missing, nullptr);
    if (!error.isNull() || !*missing)
        return error;
    platform::FileSystem::current().createDirectory(mirror.toLocalFile(), true, &error);
    return error;
}

VLQSDropboxStoring::PackageManagerPtr VLQSDropboxStorage::fileMgrForDropboxUpload() const
{
    auto manager = std::make_shared<VLQSSettingsDropboxPackageManager>();
    const platform::Error error = manager->setDefaultLocation(false);
    if (!error.isNull())
        platform::SystemLog::write(
            QStringLiteral("No settings folder for the Dropbox package: %1").arg(error.description()));
    const QUrl normal = manager->dropboxURL();
    const QString temporary
        = QFileInfo(normal.toLocalFile()).absoluteDir().filePath(QStringLiteral("Temp.quillspinnersettings"));
    manager->overrideLocalCopyLocationOrNil(QUrl::fromLocalFile(temporary));
    return manager;
}

platform::Error VLQSDropboxStorage::moveTempFileMgrToNormal(const PackageManagerPtr &manager) const
{
    return moveTemporaryMirrorToNormal(manager);
}

void VLQSDropboxStorage::installPackageManager(const PackageManagerPtr &manager) const
{
    // Another package now: deletes owed to the old one are moot.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(VLQSDropboxController::kFailedDeletesKey);
    const std::shared_ptr<VLQSSnippetsController> store = VLQSSnippetsController::snippetsController();
    store->fileQ().async([store, manager] { store->replaceFileManager(manager); });
}

void VLQSDropboxStorage::finishPackageSwitch(const PackageManagerPtr &manager, const QString &path,
    const std::function<void(const platform::Error &)> &done) const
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
                    error = moveTemporaryMirrorToNormal(manager);
                if (error.isNull())
                    error = manager->setDefaultLocation(true);
                if (error.isNull()) {
                    platform::UserDefaults::standardUserDefaults().setObject(path, kRemotePathKey);
                    platform::UserDefaults::standardUserDefaults().removeObjectForKey(
                        VLQSDropboxController::kFailedDeletesKey);
                    store->replaceFileManager(manager);
                    flags = kSettingsChangeReload | kSettingsChangeAux | kSettingsChangeOther8 | kSettingsChangeOther4
                        | kSettingsChangeSettings | kSettingsChangeSnippets;
                }
                // The lock belongs to the access queue, wherever the load finished. Given back in place when the load
                // finished there: the new manager's presenter may already have queued a reload that waits for the
                // lock, and an unlock queued behind it would never run.
                const auto finish = [store, flags, error, done] {
                    store->unlockSettingsNotifying(flags);
                    done(error);
                };
                if (store->isOnAccessQ())
                    finish();
                else
                    store->exclusiveAsync(finish);
            });
    });
}
