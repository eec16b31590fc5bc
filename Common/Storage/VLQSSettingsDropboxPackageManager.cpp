#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"

#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSURLExtensions.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsPackageFormat.h"
#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileError.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <exception>

#include <fcntl.h>
#include <linux/fs.h>

namespace {

using platform::FileWrapper;
using WrapperPtr = std::shared_ptr<FileWrapper>;

const QString kProvisionalKey = QStringLiteral("provisionalTransNo");
const QString kMirrorName = QStringLiteral("Local Dropbox.quillspinnersettings");

platform::Error wrapperWriteFailure(const platform::Error &error, const QString &path)
{
    return error.isNull() ? snippetsError(
               VLQSSCErrorWriteFailed, {.desc = QStringLiteral("Wrapper write failed without error."), .path = path})
                          : error;
}

bool isMissingFileError(const platform::Error &error)
{
    return error.domain() == platform::FileSystem::ErrorDomain
        && (error.code() == platform::FileSystem::ReadNoSuchFileError
            || error.code() == platform::FileSystem::NoSuchFileError);
}

// Names come from Dropbox: only a plain file name stays inside the mirror and the package.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

QStringList plainFileNames(const QStringList &names)
{
    QStringList plain;
    for (const QString &name : names) {
        if (isPlainFileName(name))
            plain.append(name);
        else
            platform::SystemLog::write(QStringLiteral("Skipping Dropbox file with a bad name: \"%1\"").arg(name));
    }
    return plain;
}

QStringList fileNamesOf(const QVariant &wrappers)
{
    QStringList names;
    for (const QVariant &wrapper : wrappers.toList()) {
        if (const auto file = wrapper.value<WrapperPtr>())
            names.append(file->filename());
    }
    return names;
}

// Removes the named children (logging through `missingFormat` one that is not there), then adds the files, each
// in place of a child of its name, so that a file replaced in place (a device's statistics) keeps its name.
void applyChanges(FileWrapper &folder, const QStringList &removed, const QList<WrapperPtr> &added,
    const QString &removedFormat, const QString &missingFormat, const QString &addedFormat)
{
    const auto childNamed = [&folder](const QString &name) -> WrapperPtr {
        for (const WrapperPtr &child : folder.fileWrappers()) {
            if (child && child->filename() == name)
                return child;
        }
        return nullptr;
    };
    for (const QString &name : removed) {
        if (const WrapperPtr child = childNamed(name)) {
            folder.removeFileWrapper(child);
            if (VLQSLogEnabled() && !removedFormat.isEmpty())
                VLQSLog(removedFormat.arg(name));
        } else if (VLQSLogEnabled()) {
            VLQSLog(missingFormat.arg(name));
        }
    }
    for (const WrapperPtr &file : added) {
        if (const WrapperPtr existing = childNamed(file->preferredFilename()))
            folder.removeFileWrapper(existing);
        folder.addFileWrapper(file);
        if (VLQSLogEnabled() && !addedFormat.isEmpty())
            VLQSLog(addedFormat.arg(file->filename()));
    }
}

// A hidden name beside `path` that the package writer's clean-up after a crash knows: ".<name>.<purpose>-<hex>".
QString siblingOf(const QString &path, const QString &purpose)
{
    const QFileInfo info(path);
    return info.absolutePath()
        + QStringLiteral("/.%1.%2-%3")
              .arg(info.fileName(), purpose)
              .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

bool renameFlagsRefused(int result)
{
    return result == EINVAL || result == ENOSYS || result == EOPNOTSUPP;
}

// Puts the item at `replacement` in place of the one at `path` (which may be missing); *old receives where the old
// item is now, to be removed last. The old item is never gone before the new one is in place.
bool swapInto(const QString &replacement, const QString &path, bool pathExists, QString *old, platform::Error *error)
{
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    if (!pathExists)
        return fileSystem.moveItem(replacement, path, error);
    const int result = fileSystem.renameAt(AT_FDCWD, QFile::encodeName(replacement).constData(), AT_FDCWD,
        QFile::encodeName(path).constData(), RENAME_EXCHANGE);
    if (result == 0) {
        *old = replacement;
        return true;
    }
    if (!renameFlagsRefused(result)) {
        platform::Error::set(error, platform::FileError::writeError(QStringLiteral("exchange"), path, result));
        return false;
    }
    // No exchange here: the old item goes aside under a name the writer's clean-up puts back after a crash.
    const QString aside = siblingOf(path, QStringLiteral("old"));
    if (!fileSystem.moveItem(path, aside, error))
        return false;
    if (!fileSystem.moveItem(replacement, path, error)) {
        fileSystem.moveItem(aside, path, nullptr);
        return false;
    }
    *old = aside;
    return true;
}

struct DefaultMirror
{
    QMutex mutex;
    QUrl url;
};

DefaultMirror &defaultMirror()
{
    static DefaultMirror state;
    return state;
}

} // namespace

VLQSSettingsDropboxPackageManager::VLQSSettingsDropboxPackageManager() = default;

VLQSSettingsDropboxPackageManager::~VLQSSettingsDropboxPackageManager() = default;

QUrl VLQSSettingsDropboxPackageManager::localCopyURL() const
{
    QMutexLocker lock(&m_localCopyMutex);
    return m_localCopyURL;
}

void VLQSSettingsDropboxPackageManager::overrideLocalCopyLocationOrNil(const QUrl &url)
{
    QMutexLocker lock(&m_localCopyMutex);
    m_localCopyURL = url;
}

QUrl VLQSSettingsDropboxPackageManager::localDropboxCopyURL()
{
    DefaultMirror &state = defaultMirror();
    QMutexLocker lock(&state.mutex);
    if (!state.url.isEmpty())
        return state.url;
    platform::FileSystem &fileSystem = platform::FileSystem::current();
    const QString documents = platform::HomeDirectory::filePath(QStringLiteral("Documents"));
    const QString mirror = QDir(documents).filePath(kMirrorName);
    platform::Error error;
    const auto isFolder = [&fileSystem](const QString &path) {
        const auto values = fileSystem.resourceValues(path, nullptr);
        return values && values->isDirectory;
    };
    if (!isFolder(documents) && !fileSystem.createDirectory(documents, true, &error) && !isFolder(documents)) {
        platform::SystemLog::write(QStringLiteral("Failed to locate Documents directory: %1").arg(error.description()));
        return {};
    }
    if (!isFolder(mirror) && !fileSystem.createDirectory(mirror, false, &error) && !isFolder(mirror)) {
        platform::SystemLog::write(
            QStringLiteral("Could not create local Dropbox package: %1").arg(error.description()));
        return {};
    }
    state.url = QUrl::fromLocalFile(mirror);
    return state.url;
}

void VLQSSettingsDropboxPackageManager::resetLocalDropboxCopyURLForTesting()
{
    DefaultMirror &state = defaultMirror();
    QMutexLocker lock(&state.mutex);
    state.url.clear();
}

platform::Error VLQSSettingsDropboxPackageManager::actuallyWriteData(const QVariantMap &blobs, const QUrl &url,
    VLQSSettingsFileManager *manager, const std::optional<QVariantMap> &partialWriteInfo, ModDates *dates) const
{
    const std::shared_ptr<VLQSSettingsDropboxPackageManager> mirrored = manager
        ? std::dynamic_pointer_cast<VLQSSettingsDropboxPackageManager>(manager->weak_from_this().lock())
        : nullptr;
    const bool misMatch = mirrored && mirrored->potentialMisMatch();

    // Both writes must name their files alike.
    std::optional<QVariantMap> info = partialWriteInfo;
    if (misMatch && !(info && info->contains(kProvisionalKey))) {
        if (!info)
            info = QVariantMap();
        info->insert(kProvisionalKey, VLQSSettingsPackageFormat::transactionNumber());
    }

    QVariantMap actions;
    const platform::Error error = actuallyWriteDataReturningActions(blobs, url, manager, info, dates, &actions);
    if (!error.isNull()) {
        if (mirrored)
            mirrored->setPotentialMisMatch(true);
        return error;
    }

    const QUrl mirror = mirrored ? mirrored->dropboxURL() : localDropboxCopyURL();
    QStringList added;
    QStringList removed;
    std::shared_ptr<platform::BlockOperation> update;
    const std::weak_ptr<VLQSSettingsDropboxPackageManager> weakManager = mirrored;

    if (misMatch) {
        // The package writer brings whatever the mirror lacks up to date there too.
        QVariantMap mirrorActions;
        // With the number the package's files got, which the writer drew under the lock.
        std::optional<QVariantMap> mirrorInfo = info;
        if (mirrorInfo && mirrorInfo->contains(kProvisionalKey))
            mirrorInfo->insert(
                kProvisionalKey, manager->transactionNumberUsedFor(mirrorInfo->value(kProvisionalKey).toLongLong()));
        const platform::Error mirrorError
            = actuallyWriteDataReturningActions(blobs, mirror, nullptr, mirrorInfo, nullptr, &mirrorActions);
        if (!mirrorError.isNull()) {
            platform::SystemLog::write(
                QStringLiteral("Could not update local Dropbox package: %1").arg(mirrorError.description()));
            return error;
        }
        added = fileNamesOf(mirrorActions.value(QStringLiteral("added_wrappers")));
        removed = fileNamesOf(mirrorActions.value(QStringLiteral("deleted_wrappers")));
        update = platform::BlockOperation::blockOperationWithBlock([weakManager] {
            if (const auto self = weakManager.lock())
                self->setPotentialMisMatch(false);
        });
    } else {
        QList<WrapperPtr> copies;
        for (const QVariant &value : actions.value(QStringLiteral("added_wrappers")).toList()) {
            const WrapperPtr written = value.value<WrapperPtr>();
            const std::optional<QByteArray> contents = written ? written->regularFileContents() : std::nullopt;
            if (!contents) {
                // The mirror would miss this file: the next write brings it over.
                if (mirrored)
                    mirrored->setPotentialMisMatch(true);
                continue;
            }
            const WrapperPtr copy = FileWrapper::regularFile(*contents);
            copy->setPreferredFilename(written->filename());
            copies.append(copy);
            added.append(written->filename());
        }
        removed = fileNamesOf(actions.value(QStringLiteral("deleted_wrappers")));
        if (mirror.isEmpty()) {
            QS_ASSERTION_FAILURE(QStringLiteral("Could not locate local Dropbox package file URL"));
            return error;
        }
        const bool newPackage = actions.value(QStringLiteral("new_package")).toBool();
        update = platform::BlockOperation::blockOperationWithBlock([mirror, copies, removed, newPackage] {
            const QString path = mirror.toLocalFile();
            platform::Error failure;
            QString format;
            try {
                if (newPackage) {
                    const WrapperPtr folder = FileWrapper::folder();
                    for (const WrapperPtr &copy : copies)
                        folder->addFileWrapper(copy);
                    if (!folder->writeToPath(path, &failure))
                        format = QStringLiteral("Could not create local Dropbox package: %1");
                } else if (const WrapperPtr folder = getWrapperAt(mirror, &failure, false); !folder) {
                    format = QStringLiteral("Could not create wrapper for Dropbox local package? %1");
                } else {
                    applyChanges(
                        *folder, removed, copies, {}, QStringLiteral("Did not find Dropbox wrapper to remove: %1"), {});
                    FileWrapper::WriteOptions options;
                    options.keepUnknownEntries = true;
                    if (!folder->writeToPath(path, &failure, options)) {
                        failure = wrapperWriteFailure(failure, path);
                        format = QStringLiteral("Could not update local Dropbox package: %1");
                    }
                }
            } catch (const std::exception &exception) {
                logException(QStringLiteral("Encountered exception writing settings wrapper: %1, %2 %3"), exception);
                failure = exceptionError(VLQSSCErrorWriteException, exception, path);
                format = QStringLiteral("Could not update local Dropbox package: %1");
            }
            if (format.isEmpty())
                return;
            failure = wrapperWriteFailure(failure, path);
            platform::SystemLog::write(format.arg(failure.description()));
            VLQSDropboxController::sharedDropboxController()->abortOperationsWithError(failure);
        });
    }

    if (added.isEmpty() && removed.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("There was nothing to write?"));
        return error;
    }
    if (mirrored) {
        const std::weak_ptr<platform::Operation> weakUpdate = update;
        update->setCompletionBlock([weakUpdate, weakManager] {
            const auto operation = weakUpdate.lock();
            if (!operation || !operation->isCancelled())
                return;
            platform::SystemLog::write(QStringLiteral("Dropbox local file changes cancelled!"));
            if (const auto self = weakManager.lock())
                self->setPotentialMisMatch(true);
        });
    }
    VLQSDropboxController::sharedDropboxController()->uploadPackageSettingsUpdate(update, added, removed);
    return error;
}

platform::Error VLQSSettingsDropboxPackageManager::writeDropboxAdded(
    const QList<WrapperPtr> &added, const QStringList &removed, const QUrl &url, ModDates *dates)
{
    const QString path = url.toLocalFile();
    platform::Error error;
    try {
        WrapperPtr package = getWrapperAt(url, &error, false);
        bool written = false;
        if (!package && (error.isNull() || isMissingFileError(error))) {
            error = {};
            package = FileWrapper::folder();
            applyChanges(*package, {}, added, {}, {}, QStringLiteral("Dropbox added file: %1"));
            written = package->writeToPath(path, &error);
        } else if (package) {
            applyChanges(*package, removed, added, QStringLiteral("Dropbox removed file: %1"),
                QStringLiteral("Did not find wrapper to remove: %1"), QStringLiteral("Dropbox added file: %1"));
            FileWrapper::WriteOptions options;
            options.keepUnknownEntries = true;
            written = package->writeToPath(path, &error, options);
        }
        if (package && !written)
            error = wrapperWriteFailure(error, path);
        if (written) {
            const ModDates newDates = modDatesFromWrapper(*package, {}, &error);
            if (dates && error.isNull())
                *dates = newDates;
        }
    } catch (const std::exception &exception) {
        logException(QStringLiteral("Encountered exception writing settings wrapper: %1, %2 %3"), exception);
        if (error.isNull())
            error = exceptionError(VLQSSCErrorWriteException, exception, path);
    }
    return error;
}

platform::Error VLQSSettingsDropboxPackageManager::setDefaultLocation(bool replaceWithMirror)
{
    platform::Error error;
    const QUrl folder = containerURL(&error);
    if (!error.isNull())
        return error;
    const QUrl package = QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(kVLQSPackageName));
    bool missing = false;
    error = checkSettingsFileAt(package, true, &missing, nullptr);
    if (error.isNull() && replaceWithMirror) {
        // The copy is made beside the package and swapped in, so a failed copy keeps the package.
        const QString path = package.toLocalFile();
        const QString copy = siblingOf(path, QStringLiteral("tmp"));
        platform::FileSystem &fileSystem = platform::FileSystem::current();
        QString old;
        if (fileSystem.copyItem(dropboxURL().toLocalFile(), copy, &error)
            && swapInto(copy, path, !missing, &old, &error)) {
            if (!old.isEmpty())
                fileSystem.removeItem(old, nullptr);
        } else {
            fileSystem.removeItem(copy, nullptr);
        }
    }
    if (error.isNull()) {
        setTheFileURL(package);
        setTheBookmarkWrapperURL({});
    }
    return error;
}

platform::Error VLQSSettingsDropboxPackageManager::moveSettingsTo(const QUrl &destination, bool copy)
{
    if (!destination.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("Dropbox package manager does not support moving from default location"));
        return snippetsError(VLQSSCErrorDropboxFailed, {.desc = QStringLiteral("Cannot move Dropbox settings")});
    }
    return VLQSSettingsPackageManager::moveSettingsTo(destination, copy);
}

QUrl VLQSSettingsDropboxPackageManager::dropboxURL() const
{
    const QUrl local = localCopyURL();
    return local.isEmpty() ? localDropboxCopyURL() : local;
}

void VLQSSettingsDropboxPackageManager::downloaded(const QStringList &downloaded, const QStringList &removed)
{
    // A bad name counts as none given.
    const QStringList downloadedNames = plainFileNames(downloaded);
    const QStringList removedNames = plainFileNames(removed);
    if (downloadedNames.isEmpty() && removedNames.isEmpty())
        return;
    const QString mirror = dropboxURL().toLocalFile();
    QList<WrapperPtr> files;
    for (const QString &name : downloadedNames) {
        platform::Error readError;
        const WrapperPtr file = getWrapperAt(QUrl::fromLocalFile(QDir(mirror).filePath(name)), &readError, false);
        // Only a file of the mirror's own is merged; a link there could lead anywhere.
        if (file && file->isRegularFile())
            files.append(file);
        else
            VLQSLog(QStringLiteral("Skipping Dropbox file that cannot be read: %1").arg(name));
    }

    const QUrl fileURL = theFileURL();
    platform::FileCoordinator coordinator(this);
    platform::Error coordinatorError;
    platform::Error error;
    bool ran = false;
    coordinator.coordinateWriting(fileURL.toLocalFile(), platform::FileCoordinator::WritingForMerging,
        &coordinatorError, [&](const QString &writePath) {
            ran = true;
            // Checks queued behind everything on the internal queue wait for the merge.
            const auto writeGuard = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
                [](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &) {}, QStringLiteral("writeProtect"));
            internalCoordinationQueue()->addOperation(writeGuard);
            const QUrl url = QUrl::fromLocalFile(writePath);
            try {
                ModDates dates;
                error = writeDropboxAdded(files, removedNames, url, &dates);
                if (error.isNull() && !VLQSURLExtensions::vlqs_IsEqualToFileURL(url, theFileURL())) {
                    VLQSLog(QStringLiteral("Settings file now resides at : %1 (was %2)")
                                .arg(writePath, theFileURL().toString()));
                    setTheFileURL(url);
                }
                if (error.isNull() && !dates.contains(kVLQSIndexName))
                    error = snippetsError(VLQSSCErrorWriteFailed,
                        {.desc = QStringLiteral("No modification date for index."), .path = writePath});
            } catch (const std::exception &exception) {
                logException(QStringLiteral("Encountered exception writing settings file : %1, %2 %3"), exception);
                error = exceptionError(VLQSSCErrorWriteException, exception, writePath);
            }
            writeGuard->markFinished();
        });
    if (!ran) {
        error = coordinatorError.isNull() ? snippetsError(VLQSSCErrorWriteFailed,
                    {.desc = QStringLiteral("Incomplete with no coordinator error."), .path = fileURL.toLocalFile()})
                                          : coordinatorError;
    }
    if (!error.isNull()) {
        VLQSLog(QStringLiteral("Could not merge Dropbox files: %1").arg(error.description()));
        return;
    }
    // The known dates stay as before the merge, so the check sees the new files and reloads the store.
    queueCheck(QStringLiteral("checkAfterDropboxDownload"));
}
