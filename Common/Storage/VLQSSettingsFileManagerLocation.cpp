// Finding the settings folder and the settings in it, and the location bookmark.

#include "Common/Library/VLQSApplicationServices.h"
#include "Common/Library/VLQSLogging.h"
#include "Common/Library/VLQSURLExtensions.h"
#include "Common/Storage/SnippetsError.h"
#include "Common/Storage/VLQSSettingsDropboxPackageManager.h"
#include "Common/Storage/VLQSSettingsFileManager.h"
#include "Common/Storage/VLQSSettingsLegacyManager.h"
#include "Common/Storage/VLQSSettingsPackageManager.h"
#include "Common/Storage/VLQSSyncMethod.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Files/Bookmark.h"
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FileWrapper.h"
#include "Platform/Foundation/Files/FileWrapperWriter.h"
#include "Platform/Foundation/System/ApplicationGroup.h"
#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/ProcessState.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/Time/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>

#include <utility>

namespace {

// State shared by the whole process behind containerURL, initContainerURLWithAppGroupID,
// appGroupInited and the reset. Each of them locks `mutex` before touching the other members.
struct ContainerState
{
    QMutex mutex;
    QString appGroupID = kVLQSDefaultAppGroupID;
    bool appGroupInited = true;
    // Empty until the folder has been created successfully. A failed attempt leaves it empty, so
    // the next containerURL call tries again.
    QUrl computedContainerURL;
};

// Built on first use, which C++ makes safe when several threads arrive together. The reset point
// is registered once, on that same first call, so a process that never asks for the folder
// registers nothing.
ContainerState &containerState()
{
    static ContainerState state;
    // The folder follows the home, which is a test case's own.
    static const bool resettable = [] {
        platform::ProcessState::addResetPoint(&VLQSSettingsFileManager::resetContainerURLForTesting);
        return true;
    }();
    Q_UNUSED(resettable);
    return state;
}

platform::FileSystem &fileSystem()
{
    return platform::FileSystem::current();
}

// A plain join: no normalising and no check of `name`, so separators or ".." in it take effect.
// Names that come from outside must be reduced to their last component first, as
// keepDamagedFilesAside does.
QString pathIn(const QUrl &folder, const QString &name)
{
    return folder.toLocalFile() + QLatin1Char('/') + name;
}

// Two codes mean "missing", so callers test through here rather than against one of them. For most
// callers a missing item is an ordinary outcome: the search goes on, a bookmark gets made, and
// there is nothing to set aside.
bool isNoSuchFile(const platform::Error &error)
{
    return error.code() == platform::FileSystem::ReadNoSuchFileError
        || error.code() == platform::FileSystem::NoSuchFileError;
}

// The details of an error about `path` caused by `failure`: its description and itself, when it has them.
VLQSSCErrorDetails causedBy(const platform::Error &failure, const QString &path)
{
    // Empty fields are left out, so an error built from a null `failure` carries just the path.
    VLQSSCErrorDetails details {.path = path};
    if (!failure.description().isEmpty())
        details.desc = failure.description();
    if (!failure.isNull())
        details.underlying = failure;
    return details;
}

// A link's text names its destination relative to the link's own folder, not to the working directory.
QString linkDestination(const QString &linkPath, const QString &destination)
{
    // For a link /a/b/link the text "../c" gives /a/b/../c, while "/c" is returned as it is. The
    // result is not normalised; the file system resolves the dots.
    if (QFileInfo(destination).isAbsolute())
        return destination;
    return QFileInfo(linkPath).path() + QLatin1Char('/') + destination;
}

// The item a path names once every link at its end is followed, as stat(2) sees it; none when nothing is there.
std::optional<platform::ResourceValues> followedValues(QString path)
{
    // The cap ends a cycle: with a leading to b and b back to a, the loop gives up after 40 hops
    // and answers none, as for a dangling link.
    for (int hops = 0; hops < 40; ++hops) {
        const auto values = fileSystem().resourceValues(path, nullptr);
        // Also the way out for a missing item: `values` is then empty, which is the answer
        // "nothing there".
        if (!values || !values->isSymbolicLink)
            return values;
        const auto destination = fileSystem().destinationOfSymbolicLink(path, nullptr);
        if (!destination || destination->isEmpty())
            return std::nullopt;
        path = linkDestination(path, *destination);
    }
    return std::nullopt;
}

// Named after what was found: a file where a package was expected gives VLQSSCErrorNotPackage, a
// folder where a file was expected gives VLQSSCErrorFolderNotFile.
VLQSSCErrorCode wrongKindCode(bool expectDirectory)
{
    return expectDirectory ? VLQSSCErrorNotPackage : VLQSSCErrorFolderNotFile;
}

// Null when the item at `path` may be written; VLQSSCErrorNotWritable names `named` (the item itself unless given).
platform::Error writabilityError(const QString &path, const QString &named = {})
{
    platform::Error error;
    const auto values = fileSystem().resourceValues(path, &error);
    // The values can be absent without the call having filled in an error. A null result would
    // then read as "writable", so an error is made up here.
    if (!values)
        return error.isNull() ? snippetsError(
                   VLQSSCErrorReadFailed, {.desc = QStringLiteral("Error fetching writable flag."), .path = path})
                              : error;
    // `named` lets a caller that checked a link's destination report the path the settings were
    // looked up under instead.
    if (!values->isWritable)
        return snippetsError(VLQSSCErrorNotWritable, {.path = named.isEmpty() ? path : named});
    return {};
}

// Removes an item; a missing one counts as removed.
platform::Error removeIfPresent(const QString &path, const QString &desc)
{
    platform::Error error;
    // The error code is what tells a missing item from a real failure, so a second removal of the
    // same item also succeeds.
    if (fileSystem().removeItem(path, &error) || error.code() == platform::FileSystem::NoSuchFileError)
        return {};
    return error.isNull() ? snippetsError(VLQSSCErrorDeleteFailed, {.desc = desc, .path = path}) : error;
}

void reportConversion(const QString &result)
{
    // The search may run on any thread, so the report is posted to the main queue; `result` is
    // captured by value because the caller has returned by the time it runs.
    platform::DispatchQueue::main().async([result] {
        VLQSApplicationServices::logAction(
            QStringLiteral("automatic_323_conversion"), {{QStringLiteral("result"), result}});
    });
}

// Makes a manager for the item `name` in the settings folder without creating the item. Each check
// runs only while `failure` is null, so the first problem is the one reported. Unlike
// locateSettings, it has no read-only mode: an item that cannot be written gives null and the
// error.
template<typename Manager>
std::shared_ptr<Manager> defaultManager(const QString &name, bool expectDirectory, platform::Error *error)
{
    platform::Error failure;
    const QUrl folder = VLQSSettingsFileManager::containerURL(&failure);
    const QUrl item = QUrl::fromLocalFile(pathIn(folder, name));
    bool missing = false;
    QUrl url;
    if (failure.isNull())
        failure = VLQSSettingsFileManager::checkSettingsFileAt(item, expectDirectory, &missing, &url);
    // A missing item has no writable flag of its own. What counts then is whether the folder would
    // let it be created.
    if (failure.isNull())
        failure = writabilityError(missing ? folder.toLocalFile() : url.toLocalFile());
    // Set on success too, which clears an old error in the caller's variable.
    platform::Error::set(error, failure);
    if (!failure.isNull())
        return nullptr;
    auto manager = std::make_shared<Manager>();
    manager->setTheFileURL(url);
    return manager;
}

QString bookmarkFolderPath(const QUrl &folder)
{
    return pathIn(folder, kVLQSBookmarkFolderName);
}

// Step 2 of the search: the bookmark folder B, when there is one. Sets *noSettings, *url and *outside as the
// search goes on; answers the bookmarked package's manager.
VLQSSettingsFileManager::Ptr locateBookmarked(
    const QString &bookmarkPath, bool *noSettings, QUrl *url, bool *outside, platform::Error *error)
{
    // Ending with null and *error untouched means "no bookmark here", and locateSettings goes on
    // to the single file. Setting *error stops the search, so a bookmark that exists but cannot be
    // used does not lead to a new library being started in its place.
    platform::Error failure;
    const auto values = fileSystem().resourceValues(bookmarkPath, &failure);
    if (!values) {
        if (!failure.isNull() && !isNoSuchFile(failure))
            *error = failure;
        return nullptr;
    }
    // A plain file under the bookmark's name counts as no bookmark; makeBookmarkTo removes such a
    // file when it needs the name.
    if (!values->isDirectory)
        return nullptr;
    const auto wrapper = platform::FileWrapper::fromPath(bookmarkPath, false, &failure);
    if (!wrapper) {
        *error = failure;
        return nullptr;
    }
    // A folder without a regular alias entry is treated like a missing one, and the search
    // continues.
    const auto entry = wrapper->fileWrappers().value(kVLQSAliasName);
    if (!entry || !entry->isRegularFile())
        return nullptr;

    platform::Error resolveError;
    const std::optional<QByteArray> data = entry->regularFileContents();
    std::optional<platform::Bookmark::Resolved> resolved;
    if (data)
        resolved = platform::Bookmark::resolve(*data, &resolveError);
    else
        resolveError = entry->contentsError();
    // The unresolvable data cannot say where it led, so the error names the path makeBookmarkTo
    // stored beside it as text. When that text is absent, empty or not valid UTF-8, the bookmark
    // folder's own path is used.
    if (!resolved) {
        QString name = bookmarkPath;
        const auto pathEntry = wrapper->fileWrappers().value(kVLQSAliasPathName);
        if (pathEntry && pathEntry->isRegularFile()) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(pathEntry->regularFileContents().value_or(QByteArray()));
            if (!decoder.hasError() && !text.isEmpty())
                name = text;
        }
        *error = snippetsError(VLQSSCErrorBadBookmark, causedBy(resolveError, name));
        return nullptr;
    }

    // From here on the bookmark counts as settings found: *noSettings becomes false even where the
    // target turns out to be unusable.
    const QString target = resolved->path;
    // A bookmark follows its item through a rename in its folder, also one that set the package aside.
    if (VLQSSettingsFileManager::isBackupURL(QUrl::fromLocalFile(target))) {
        *noSettings = false;
        *error = snippetsError(VLQSSCErrorNothingAtBookmark, {.path = target});
        return nullptr;
    }
    // A stale bookmark still gave a path, so refreshing it is best effort: a failure is logged and
    // the search goes on with `target`.
    if (resolved->stale) {
        platform::Error refreshError;
        const auto fresh
            = platform::Bookmark::create(target, VLQSSettingsFileManager::bookmarkResourceKeys(), &refreshError);
        if (!fresh) {
            platform::SystemLog::write(QStringLiteral("Failed to update alias bookmark"));
        } else {
            // The old entry leaves the wrapper before the new one is added under the same name.
            // Other entries, such as the stored path, are written back as they were read.
            wrapper->removeFileWrapper(entry);
            wrapper->addRegularFileWithContents(*fresh, kVLQSAliasName);
            if (!wrapper->writeToPath(bookmarkPath, &refreshError))
                platform::SystemLog::write(
                    QStringLiteral("Failed to write updated alias: %1").arg(refreshError.description()));
        }
    }

    *noSettings = false;
    // Access has to start before the target is examined. Every start needs one matching stop: the
    // failure branch below stops it, while on success the manager takes it over through
    // setAccessingSecurely(true).
    if (!platform::SecurityScopedAccess::start(target)) {
        platform::SystemLog::write(QStringLiteral("No secure access to bookmarked URL: %1").arg(target));
        *error = snippetsError(VLQSSCErrorAccessDenied, {.path = target});
        *outside = true;
        return nullptr;
    }
    bool missing = false;
    const platform::Error checkError
        = VLQSSettingsFileManager::checkSettingsFileAt(QUrl::fromLocalFile(target), true, &missing, url);
    // A missing target is an error here, not a reason to continue: the package may be on a volume
    // that is not mounted, and starting a new library would hide it.
    if (!checkError.isNull() || missing) {
        // No manager will own the access.
        platform::SecurityScopedAccess::stop(target);
        *error = missing ? snippetsError(VLQSSCErrorNothingAtBookmark, {.path = target})
                         : snippetsError(VLQSSCErrorBadBookmark, causedBy(checkError, target));
        return nullptr;
    }
    // The manager works on *url, which is the link's destination when the target is a symbolic
    // link, and keeps the bookmark folder's URL so that recordBookmarkedIdentity can update the
    // alias after writes.
    auto manager = std::make_shared<VLQSSettingsPackageManager>();
    manager->setTheFileURL(*url);
    manager->setTheBookmarkWrapperURL(QUrl::fromLocalFile(bookmarkPath));
    manager->setNeedsSecureAccess(true);
    manager->setAccessingSecurely(true);
    return manager;
}

// A write killed between its two renames leaves the package aside under a hidden name and nothing under its own, and
// one killed while removing leaves part of it aside: both are settled under the package's write lock before the
// search, which would otherwise take the first start's path and write a new library over the old one.
void recoverInterruptedWritesAt(const QString &path)
{
    // Looked at without coordination first, so a normal start does not have to wait for the write
    // lock.
    if (!platform::FileWrapperWriter::hasInterruptedWrites(path))
        return;
    platform::FileCoordinator coordinator;
    platform::Error error;
    // The recovery works on `at`, the path the coordinator hands over, which can differ from
    // `path` if the item moved while waiting. Failing is not fatal: it is logged and the search
    // looks at whatever is there.
    const bool ran = coordinator.coordinateWriting(path, 0, &error,
        [&error](const QString &at) { platform::FileWrapperWriter::recoverInterruptedWrites(at, &error); });
    if (!ran || !error.isNull())
        platform::SystemLog::write(
            QStringLiteral("Could not recover an interrupted write of %1: %2").arg(path, error.description()));
}

// The package and, when its name is a link, the package the link leads to.
void recoverInterruptedPackageWrites(const QString &packagePath)
{
    // A manager for a linked package is given the link's destination as its file URL, so its
    // writes leave their remains beside the destination and not beside the link. One hop is
    // enough, because checkSettingsFileAt refuses a link to a link.
    recoverInterruptedWritesAt(packagePath);
    platform::Error error;
    if (const std::optional<QString> destination = fileSystem().destinationOfSymbolicLink(packagePath, &error))
        recoverInterruptedWritesAt(QDir::isAbsolutePath(*destination)
                ? QDir::cleanPath(*destination)
                : QDir::cleanPath(QFileInfo(packagePath).dir().filePath(*destination)));
}

} // namespace

platform::Error VLQSSettingsFileManager::removeBookmark()
{
    // The manager forgets its bookmark even when the removal failed; the error tells the caller
    // that the folder may still be on disk.
    const platform::Error error = classRemoveBookmark();
    setTheBookmarkWrapperURL({});
    return error;
}

platform::Error VLQSSettingsFileManager::makeBookmarkTo(const QUrl &target)
{
    // The bookmark folder is rebuilt in memory and written in one go at the end, so a failure
    // before that leaves an existing folder's entries on disk as they were. The manager's bookmark
    // URL changes only once that write has worked, or is cleared when the settings folder cannot
    // be had.
    platform::Error error;
    const QUrl folder = containerURL(&error);
    if (folder.isEmpty() || !error.isNull()) {
        setTheBookmarkWrapperURL({});
        return error;
    }
    const QString bookmarkPath = bookmarkFolderPath(folder);
    std::shared_ptr<platform::FileWrapper> wrapper;
    const auto values = fileSystem().resourceValues(bookmarkPath, &error);
    if (!values) {
        // No bookmark folder yet is the normal first case. The error is cleared because the same
        // variable serves the steps below.
        if (!isNoSuchFile(error))
            return error;
        error = {};
    } else if (values->isDirectory) {
        wrapper = platform::FileWrapper::fromPath(bookmarkPath, false, &error);
        if (!wrapper)
            return error;
        // Just these two entries are replaced; whatever else the folder holds is kept and written
        // back.
        for (const QString &name : {kVLQSAliasName, kVLQSAliasPathName}) {
            if (const auto entry = wrapper->fileWrappers().value(name))
                wrapper->removeFileWrapper(entry);
        }
    } else if (!fileSystem().removeItem(bookmarkPath, &error)) {
        return error.isNull() ? snippetsError(VLQSSCErrorDeleteFailed, {.path = bookmarkPath}) : error;
    }
    if (!wrapper)
        wrapper = platform::FileWrapper::folder();

    const QString targetPath = target.toLocalFile();
    // Bookmark data can be made only for an item that exists, hence the separate path for a
    // missing target below.
    std::optional<QByteArray> data = platform::Bookmark::create(targetPath, bookmarkResourceKeys(), &error);
    if (!data && isNoSuchFile(error)) {
        // Nothing there yet: an empty settings item in this manager's format, written before this returns.
        platform::Error writeError;
        // Goes through this manager's own actuallyWriteData, so a package manager makes a package
        // and a single-file manager makes a file. The handler writes to a local variable by
        // reference and must therefore have run by the time this call returns.
        oneTimeWriteTo(target, {}, nullptr, [&writeError](const platform::Error &failure) { writeError = failure; });
        // An empty package has no index, so its write reports no index date; the item is there, which is all a
        // bookmark needs.
        if (!writeError.isNull() && !platform::FileSystem::current().attributesOfItem(targetPath, nullptr))
            return writeError;
        // The second attempt must start without the "no such file" error that led here.
        error = {};
        data = platform::Bookmark::create(targetPath, bookmarkResourceKeys(), &error);
    }
    if (!data)
        return error;

    // The alias is what locateBookmarked resolves. The path beside it is plain UTF-8 text, read
    // only to name the target when the alias can no longer be resolved.
    wrapper->addRegularFileWithContents(*data, kVLQSAliasName);
    wrapper->addRegularFileWithContents(targetPath.toUtf8(), kVLQSAliasPathName);
    if (!wrapper->writeToPath(bookmarkPath, &error))
        return error.isNull() ? snippetsError(VLQSSCErrorWriteFailed,
                   {.desc = QStringLiteral("Could not update bookmark file."), .path = bookmarkPath})
                              : error;
    setTheBookmarkWrapperURL(QUrl::fromLocalFile(bookmarkPath));
    return {};
}

QUrl VLQSSettingsFileManager::legacySettingsURL() const
{
    // This one lies in the home's Documents folder, not in the settings folder where
    // locateSettings looks for the single file. Nothing checks that it exists.
    return QUrl::fromLocalFile(platform::HomeDirectory::filePath(QStringLiteral("Documents/Settings.quillspinner")));
}

// Must run before the first successful containerURL call: the folder already computed is not
// cleared here, so a later change of group has no effect on it.
void VLQSSettingsFileManager::initContainerURLWithAppGroupID(const QString &identifier)
{
    ContainerState &state = containerState();
    QMutexLocker locker(&state.mutex);
    state.appGroupID = identifier;
    state.appGroupInited = true;
}

bool VLQSSettingsFileManager::appGroupInited()
{
    ContainerState &state = containerState();
    QMutexLocker locker(&state.mutex);
    return state.appGroupInited;
}

// Dropping the cached folder is the point: the next containerURL call computes it from the home
// that is current then.
void VLQSSettingsFileManager::resetContainerURLForTesting()
{
    ContainerState &state = containerState();
    QMutexLocker locker(&state.mutex);
    state.appGroupID = kVLQSDefaultAppGroupID;
    state.appGroupInited = true;
    state.computedContainerURL.clear();
}

// The URL is returned even when the folder could not be created, so callers must test *error and
// not whether the URL is empty. The mutex is not recursive and stays locked throughout, so nothing
// called from here may ask for the container again.
QUrl VLQSSettingsFileManager::containerURL(platform::Error *error)
{
    ContainerState &state = containerState();
    // Held while the folder is made, so that concurrent first requests publish one folder.
    QMutexLocker locker(&state.mutex);
    if (!state.computedContainerURL.isEmpty()) {
        platform::Error::set(error, {});
        return state.computedContainerURL;
    }
    QString base = platform::ApplicationGroup::containerPath(state.appGroupID);
    // Without a group container the home directory takes its place. An empty group ID asks for
    // that on purpose and is not logged.
    if (base.isEmpty()) {
        if (!state.appGroupID.isEmpty())
            platform::SystemLog::write(
                QStringLiteral("Unable to access app group container '%1', using default location.")
                    .arg(state.appGroupID));
        base = platform::HomeDirectory::path();
    }
    const QString folder = base + QLatin1Char('/') + kVLQSSettingsFolderName;
    platform::Error createError;
    const QUrl url = QUrl::fromLocalFile(folder);
    // Cached on success alone. Creating a folder that exists already has to count as success,
    // since this runs once in every process.
    if (fileSystem().createDirectory(folder, true, &createError))
        state.computedContainerURL = url;
    platform::Error::set(error, createError);
    return url;
}

bool VLQSSettingsFileManager::charsNotInUIDs(QChar character)
{
    // Only digits, capital A to F, "-" and "_" belong to a UID, so 'B' answers false while 'b' and
    // 'G' answer true.
    static const QString uidCharacters = QStringLiteral("1234567890ABCDEF-_");
    return !uidCharacters.contains(character);
}

QStringList VLQSSettingsFileManager::bookmarkResourceKeys()
{
    using platform::Bookmark;
    // Used both for making a bookmark and for refreshing a stale one, so that a refreshed bookmark
    // carries the same values as a new one.
    return {Bookmark::PathKey, Bookmark::TypeIdentifierKey, Bookmark::HasHiddenExtensionKey,
        Bookmark::IsSymbolicLinkKey, Bookmark::IsPackageKey, Bookmark::VolumeURLKey, Bookmark::VolumeIdentifierKey,
        Bookmark::IsWritableKey, Bookmark::DocumentIdentifierKey, Bookmark::ContentModificationDateKey};
}

// Checks that the item is of the expected kind, following one symbolic link. A missing item is
// success with *returnNotExisting true. *returnSymLinkPath gets the path to work with: the link's
// destination, or the item itself when it is no link or is missing. On an error neither output is
// written, so callers must initialise them. Both may be null.
platform::Error VLQSSettingsFileManager::checkSettingsFileAt(
    const QUrl &item, bool expectDirectory, bool *returnNotExisting, QUrl *returnSymLinkPath)
{
    const QString itemPath = item.toLocalFile();
    QString path = itemPath;
    bool missing = false;
    platform::Error error;
    const auto values = fileSystem().resourceValues(itemPath, &error);
    if (!values) {
        if (!isNoSuchFile(error)) {
            platform::SystemLog::write(
                QStringLiteral("Error examining settings file in locate settings: %1").arg(error.description()));
            return error;
        }
        missing = true;
    } else if (values->isSymbolicLink) {
        const auto stored = fileSystem().destinationOfSymbolicLink(itemPath, &error);
        if (!stored)
            return error;
        if (stored->isEmpty())
            return snippetsError(VLQSSCErrorBadLink, {.path = itemPath});
        const QString destination = linkDestination(itemPath, *stored);
        // Two looks at the destination: first with all links followed, to catch dangling links,
        // cycles and the wrong kind, then at the destination itself. With a package expected, link
        // to folder passes, link to link to folder is VLQSSCErrorLinkToLink, and link to link to
        // file is already VLQSSCErrorNotPackage.
        const auto followed = followedValues(destination);
        if (!followed)
            return snippetsError(VLQSSCErrorBadLink, {.path = itemPath});
        if (followed->isDirectory != expectDirectory)
            return snippetsError(wrongKindCode(expectDirectory), {.path = destination});
        const auto own = fileSystem().resourceValues(destination, &error);
        if (!own)
            return error.isNull() ? snippetsError(VLQSSCErrorBadLink, {.path = destination}) : error;
        if (expectDirectory ? own->isDirectory : own->isRegularFile)
            path = destination;
        else
            return snippetsError(
                own->isSymbolicLink ? VLQSSCErrorLinkToLink : wrongKindCode(expectDirectory), {.path = destination});
    } else if (expectDirectory ? !values->isDirectory : !values->isRegularFile) {
        return snippetsError(wrongKindCode(expectDirectory), {.path = itemPath});
    }
    if (returnNotExisting)
        *returnNotExisting = missing;
    if (returnSymLinkPath)
        *returnSymLinkPath = QUrl::fromLocalFile(path);
    return {};
}

// Each step runs only while `failure` is null, and steps 2 and 3 only while `noSettings` says
// nothing has been found, so the package wins over the bookmark and the bookmark over the single
// file. When nothing exists, the result is still a manager, for a package yet to be made in the
// settings folder, with *notFound true. Callers must therefore look at *notFound and *error, not
// just at the pointer.
VLQSSettingsFileManager::Ptr VLQSSettingsFileManager::locateSettings(
    bool *notFound, bool *isOutsideLibrary, QString *oldSettingsPath, platform::Error *error)
{
    platform::Error failure;
    bool noSettings = false;
    bool outside = false;
    Ptr manager;

    // 1. The package in the settings folder.
    const QUrl folder = containerURL(&failure);
    const QUrl packageURL = QUrl::fromLocalFile(pathIn(folder, kVLQSPackageName));
    QUrl url;
    if (failure.isNull()) {
        // Has to come before the check: a package left under its hidden name would otherwise count
        // as missing.
        recoverInterruptedPackageWrites(packageURL.toLocalFile());
        failure = checkSettingsFileAt(packageURL, true, &noSettings, &url);
    }

    // 2. A bookmark to settings elsewhere.
    if (failure.isNull() && noSettings)
        manager = locateBookmarked(bookmarkFolderPath(folder), &noSettings, &url, &outside, &failure);

    // 3. A single settings file.
    if (failure.isNull() && noSettings) {
        // `noSettings` is set to false first and then filled in by the check, so after an error
        // *notFound is false: something is there, though unusable.
        const QString legacyPath = pathIn(folder, kVLQSLegacyFileName);
        const QUrl legacyURL = QUrl::fromLocalFile(legacyPath);
        url = legacyURL;
        noSettings = false;
        failure = checkSettingsFileAt(legacyURL, false, &noSettings, &url);
        if (failure.isNull() && noSettings) {
            // The older name differs only in the case of one letter: Settings.quillSpinner. On a
            // file system that ignores case, the check above has already found that file, and this
            // branch is not reached.
            const QString oldPath
                = pathIn(folder, QFileInfo(kVLQSLegacyFileName).completeBaseName() + QStringLiteral(".quillSpinner"));
            bool oldMissing = true;
            // Only a file of the right kind is taken over.
            if (checkSettingsFileAt(QUrl::fromLocalFile(oldPath), false, &oldMissing, nullptr).isNull()
                && !oldMissing) {
                platform::Error moveError;
                // A failed move ends the search with its error. Going on would start an empty
                // library while the old settings still lie in the folder.
                if (!fileSystem().moveItem(oldPath, legacyPath, &moveError)) {
                    failure = moveError;
                    platform::SystemLog::write(QStringLiteral("Couldn't move .quillSpinner file to .quillspinner: %1")
                                                   .arg(moveError.description()));
                    reportConversion(QStringLiteral("error_%1").arg(moveError.code()));
                } else {
                    noSettings = false;
                    url = legacyURL;
                    platform::SystemLog::write(QStringLiteral("Transferred pre-3.2.3 settings to .quillspinner"));
                    reportConversion(QStringLiteral("success"));
                }
            }
        }
        if (failure.isNull() && !noSettings) {
            // The check is made on the link's destination, but the error names the file in the
            // settings folder.
            failure = writabilityError(url.toLocalFile(), legacyPath);
            // As for the package below: read, not replaced.
            platform::Error readOnly;
            // Taking the error out of `failure` lets the code below go on and make the manager.
            // Other errors, such as a flag that could not be read, stay failures.
            if (failure.domain() == VLQSSCErrorDomain && failure.code() == VLQSSCErrorNotWritable)
                readOnly = std::exchange(failure, platform::Error());
            if (failure.isNull()) {
                manager = std::make_shared<VLQSSettingsLegacyManager>();
                manager->setTheFileURL(url);
                // The two differ when the file in the settings folder is a link. The link's own
                // location is then kept in the bookmark URL, which also marks the settings as
                // outside.
                if (!VLQSURLExtensions::vlqs_IsEqualToFileURL(url, legacyURL))
                    manager->setTheBookmarkWrapperURL(legacyURL);
                outside = !manager->theBookmarkWrapperURL().isEmpty();
                if (oldSettingsPath)
                    *oldSettingsPath = url.toLocalFile();
                if (!readOnly.isNull()) {
                    platform::SystemLog::write(
                        QStringLiteral("Opening the settings read-only: %1").arg(url.toLocalFile()));
                    manager->setReadOnlyError(readOnly);
                }
            }
        }
    }

    // 4. The package, found in step 1 or 2 or still to be made.
    const bool legacyFound = manager && manager->legacy();
    // Skipped for a single file, which is complete by now. A bookmarked package's manager from
    // step 2 does come through here, for the writability check and the read-only mark.
    if (failure.isNull() && !legacyFound) {
        // Step 3 left the single file's URL in `url`, so it has to be set back to the package that
        // will be made.
        if (noSettings)
            url = packageURL;
        // True for a bookmarked package and also for one reached through a link in the settings
        // folder, because `url` is then the destination.
        outside = !VLQSURLExtensions::vlqs_IsEqualToFileURL(packageURL, url);
        failure = writabilityError(noSettings ? folder.toLocalFile() : url.toLocalFile());
        // Settings that can be read but not written are opened to be read: replacing them with the starter
        // library would lose them.
        platform::Error readOnly;
        // Applies only to settings that exist. When the package is still to be made and the folder
        // cannot be written, there is nothing to read, so the error stands.
        if (!noSettings && failure.domain() == VLQSSCErrorDomain && failure.code() == VLQSSCErrorNotWritable)
            readOnly = std::exchange(failure, platform::Error());
        // A manager from step 2 is kept: it holds the secure access and the bookmark folder's URL,
        // which a new one would lack.
        if (failure.isNull() && !manager) {
            // While the package is synced with Dropbox, every write is mirrored there too.
            if (VLQSSyncMethod::syncValue() == QLatin1String("Dropbox"))
                manager = std::make_shared<VLQSSettingsDropboxPackageManager>();
            else
                manager = std::make_shared<VLQSSettingsPackageManager>();
            manager->setTheFileURL(url);
        }
        if (manager && !readOnly.isNull()) {
            platform::SystemLog::write(QStringLiteral("Opening the settings read-only: %1").arg(url.toLocalFile()));
            manager->setReadOnlyError(readOnly);
        }
    }

    if (notFound)
        *notFound = noSettings;
    if (isOutsideLibrary)
        *isOutsideLibrary = outside;
    platform::Error::set(error, failure);
    // Only the bookmarked package's manager outlives an error (of its writability).
    return manager;
}

// Looks under the package's own name in the settings folder only: no bookmark, no single file and
// no recovery of interrupted writes, all of which locateSettings takes care of.
std::shared_ptr<VLQSSettingsPackageManager> VLQSSettingsFileManager::defaultFileManagerWithError(platform::Error *error)
{
    return defaultManager<VLQSSettingsPackageManager>(kVLQSPackageName, true, error);
}

std::shared_ptr<VLQSSettingsLegacyManager> VLQSSettingsFileManager::defaultLegacyManagerWithError(
    platform::Error *error)
{
    return defaultManager<VLQSSettingsLegacyManager>(kVLQSLegacyFileName, false, error);
}

platform::Error VLQSSettingsFileManager::classRemoveBookmark()
{
    platform::Error error;
    const QUrl folder = containerURL(&error);
    if (!error.isNull())
        return error;
    const QString bookmarkPath = bookmarkFolderPath(folder);
    // No bookmark folder is success. The code tested after the removal covers one that disappears
    // between the two calls.
    if (!fileSystem().attributesOfItem(bookmarkPath, nullptr))
        return {};
    if (fileSystem().removeItem(bookmarkPath, &error) || error.code() == platform::FileSystem::NoSuchFileError)
        return {};
    return snippetsError(VLQSSCErrorDeleteFailed, {.path = bookmarkPath});
}

platform::Error VLQSSettingsFileManager::setAsideSettingsAt(const QUrl &url, QUrl *setAside)
{
    // Cleared first, so that it stays empty on every way out except a completed rename.
    if (setAside)
        setAside->clear();
    const QFileInfo item(url.toLocalFile());
    platform::Error error;
    if (!fileSystem().resourceValues(item.filePath(), &error))
        return isNoSuchFile(error) ? platform::Error() : error;
    // Only the last extension is dropped: Settings.quillspinnersettings becomes "Settings
    // yyyy-MM-dd HH.mm.ss.quillspinnerbackup", with the current UTC time filled in.
    const QString stem = QStringLiteral("%1 %2").arg(
        item.completeBaseName(), platform::Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")));
    QString target;
    // The time is exact only to the second, so a second backup within it gets " 2" before the
    // extension, a third " 3", and so on until a name is free.
    for (int number = 1;; ++number) {
        target = pathIn(QUrl::fromLocalFile(item.path()),
            (number == 1 ? stem : QStringLiteral("%1 %2").arg(stem).arg(number))
                + QStringLiteral(".quillspinnerbackup"));
        if (!fileSystem().resourceValues(target, nullptr))
            break;
    }
    // Staying in the same folder makes this a rename, and the contents are not copied. A bookmark
    // to the item can follow it to the new name, which is why locateBookmarked tests for backups.
    if (!fileSystem().moveItem(item.filePath(), target, &error))
        return error.isNull() ? snippetsError(VLQSSCErrorDeleteFailed,
                   {.desc = QStringLiteral("Cannot set settings aside."), .path = item.filePath()})
                              : error;
    platform::SystemLog::write(QStringLiteral("Set settings aside: %1 is now %2").arg(item.filePath(), target));
    if (setAside)
        *setAside = QUrl::fromLocalFile(target);
    return {};
}

bool VLQSSettingsFileManager::isBackupURL(const QUrl &url)
{
    // Goes by the name alone, without touching the disk: the part after the last dot, compared
    // with case.
    const QString extension = QFileInfo(url.toLocalFile()).suffix();
    return extension == QLatin1String("quillspbackup") || extension == QLatin1String("quillspinnerbackup");
}

void VLQSSettingsFileManager::setReadOnlyError(const platform::Error &error)
{
    // Locked because saves and reloads may use the error from different threads; the getter
    // returns a copy for the same reason.
    QMutexLocker locker(&m_mutex);
    m_readOnlyError = error;
}

platform::Error VLQSSettingsFileManager::readOnlyError() const
{
    QMutexLocker locker(&m_mutex);
    return m_readOnlyError;
}

// Cheap while the settings are writable: the disk is examined only when a read-only error is
// stored. No lock is held across the steps, because the accessors take m_mutex themselves and it
// is not recursive.
platform::Error VLQSSettingsFileManager::stillReadOnly()
{
    if (readOnlyError().isNull())
        return {};
    // Any failure of the check, also one to read the flag, counts as still read-only. The caller
    // gets the stored error, not the new one.
    if (writabilityError(theFileURL().toLocalFile()).isNull()) {
        platform::SystemLog::write(QStringLiteral("The settings can be written again"));
        setReadOnlyError({});
        return {};
    }
    return readOnlyError();
}

QString VLQSSettingsFileManager::keepDamagedFilesAside(
    const QList<std::pair<QString, QByteArray>> &files, platform::Error *error)
{
    platform::Error failure;
    const QUrl settingsFolder = containerURL(&failure);
    if (!failure.isNull()) {
        platform::Error::set(error, failure);
        return {};
    }
    const QString stem = pathIn(settingsFolder, QStringLiteral("Damaged Settings Files")) + QLatin1Char('/')
        + platform::Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString folder = stem;
    // Each call gets a folder of its own: when the name with the current second is taken, " 2", "
    // 3" and so on are tried, so earlier copies are not mixed with these.
    for (int number = 2; fileSystem().resourceValues(folder, nullptr); ++number)
        folder = QStringLiteral("%1 %2").arg(stem).arg(number);
    if (!fileSystem().createDirectory(folder, true, &failure)) {
        platform::Error::set(error, failure);
        return {};
    }
    // The first failure ends the copying with an empty result, which tells the caller not to count
    // on the copies. Files written before it stay in the folder.
    for (const auto &[name, contents] : files) {
        // A name from the package never leaves the folder.
        const QString path = folder + QLatin1Char('/') + QFileInfo(name).fileName();
        // A null array is replaced by an empty one that is not null, so a damaged file without
        // contents is still kept as an empty file.
        if (!platform::FileWrapper::regularFile(contents.isNull() ? QByteArray("") : contents)
                 ->writeToPath(path, &failure)) {
            platform::Error::set(
                error, failure.isNull() ? snippetsError(VLQSSCErrorWriteFailed, {.path = path}) : failure);
            return {};
        }
    }
    platform::SystemLog::write(QStringLiteral("Kept damaged settings files in %1").arg(folder));
    return folder;
}

platform::Error VLQSSettingsFileManager::wipeSettings(QUrl *setAside)
{
    // The bookmark goes only after the package has been set aside, so a failure in the first step
    // leaves both in place. The package a bookmark leads to is not touched, and neither is a
    // single settings file.
    platform::Error error;
    const QUrl folder = containerURL(&error);
    // Settings that failed to read may still be read by a restore: set aside, never deleted.
    if (error.isNull())
        error = setAsideSettingsAt(QUrl::fromLocalFile(pathIn(folder, kVLQSPackageName)), setAside);
    if (error.isNull())
        error = removeIfPresent(bookmarkFolderPath(folder), QStringLiteral("Cannot delete bookmark."));
    return error;
}

void VLQSSettingsFileManager::recordBookmarkedIdentity()
{
    // An empty URL means the package is not bookmarked. For a single file, locateSettings stores
    // the link's location here, which is a file and holds no alias.
    const QUrl folder = theBookmarkWrapperURL();
    if (folder.isEmpty() || legacy())
        return;
    // A write swaps a new folder in under the same name: without its new inode the bookmark would look replaced.
    const QString aliasPath = folder.toLocalFile() + QLatin1Char('/') + kVLQSAliasName;
    platform::Error error;
    const auto alias = platform::FileWrapper::fromPath(aliasPath, true, &error);
    const std::optional<QByteArray> data
        = alias && alias->isRegularFile() ? alias->regularFileContents() : std::nullopt;
    // The existing bookmark data is updated instead of being made anew; the stored path beside it
    // needs no change because the package keeps its name.
    std::optional<QByteArray> updated = data ? platform::Bookmark::updatedIdentity(*data, &error) : std::nullopt;
    // Written only when the data changed. Resetting `updated` on a failed write sends all
    // failures, from reading, updating or writing, to the one log line below. None is returned,
    // since the settings themselves are saved by then.
    if (updated && *updated != *data && !platform::FileWrapper::regularFile(*updated)->writeToPath(aliasPath, &error))
        updated.reset();
    if (!updated)
        VLQSLog(QStringLiteral("Failed to update alias bookmark: %1").arg(error.description()));
}
