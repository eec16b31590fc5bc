/*
 * Puts a wrapper tree on disk by building it under a hidden temporary name beside the target and
 * then switching names. A write first settles what dead writers left behind, builds the new item
 * with unchanged files linked from the old folder, installs it by rename or exchange, and last
 * updates the wrapper's paths and attributes. Build and install steps record a failure in m_error,
 * which write passes on after removing the temporary item. Leftover names carry a purpose and a
 * process id; recovery needs both to tell what to put back, what to delete and what a running
 * writer still owns.
 */
#include "Platform/Foundation/Files/FileWrapperWriter.h"

#include "Platform/Foundation/Files/FileError.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Files/FolderStream.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a link whose target is missing still exists here.
bool exists(const QString &path, struct stat *info = nullptr)
{
    struct stat ignored
    { };
    return ::lstat(native(path).constData(), info ? info : &ignored) == 0;
}

// The result is itself the errno value, so callers must not read errno after it.
int rename(const QString &from, const QString &to, unsigned flags = 0)
{
    return FileSystem::current().renameAt(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), flags);
}

} // namespace

// Recovery runs before the existence check because it may put an old item back at the path. The
// wrapper's names and attributes change only after the install has succeeded.
bool FileWrapperWriter::write(FileWrapper &wrapper, const QString &path, Error *error)
{
    if (!recoverInterruptedWrites(path, error))
        return false;
    struct stat old
    { };
    const bool oldExists = exists(path, &old);
    // What the recovery put back, or anything else that appeared since the caller looked, is not this write's to
    // replace.
    if (oldExists && !m_options.replaceExisting) {
        Error::set(error, FileError::writeError(QStringLiteral("create"), path, EEXIST));
        return false;
    }
    const bool oldIsFolder = oldExists && S_ISDIR(old.st_mode);
    // A sibling lies in the same folder as the path, which lets the final step be a rename instead
    // of a copy.
    const QString temporary = temporarySibling(path, TemporaryPurpose);
    // Only a folder is rebuilt from its old self; a lone file is always written out in full.
    const bool built = build(wrapper, temporary, wrapper.isFolder() && oldIsFolder ? path : QString());
    // A folder on either side cannot simply be renamed over, so it is exchanged.
    if (!built || !install(temporary, path, oldExists && (oldIsFolder || wrapper.isFolder()), wrapper.isFolder())) {
        // The temporary item may be partial or not there at all; removeTree copes with both.
        removeTree(temporary);
        Error::set(error, m_error);
        return false;
    }
    refresh(wrapper, path);
    return true;
}

// The target must not exist yet. oldPath is the matching place in the folder being replaced, or
// empty when there is none to link from.
bool FileWrapperWriter::build(FileWrapper &wrapper, const QString &target, const QString &oldPath)
{
    switch (wrapper.kind()) {
    case FileWrapper::Kind::Folder:
        return buildFolder(wrapper, target, oldPath);
    case FileWrapper::Kind::RegularFile:
        return buildRegularFile(wrapper, target, oldPath);
    case FileWrapper::Kind::SymbolicLink:
        if (::symlink(native(wrapper.symbolicLinkDestination()).constData(), native(target).constData()) != 0)
            return fail(QStringLiteral("create the link"), target, errno);
        return true;
    }
    return false;
}

bool FileWrapperWriter::buildFolder(FileWrapper &folder, const QString &target, const QString &oldPath)
{
    if (::mkdir(native(target).constData(), 0777) != 0)
        return fail(QStringLiteral("create the folder"), target, errno);
    // mkdir's mode is reduced by the umask, for instance from 0777 to 0755 under 022, so recorded
    // permissions are set explicitly.
    if (folder.m_attributes.isValid() && ::chmod(native(target).constData(), folder.m_attributes.permissions()) != 0)
        return fail(QStringLiteral("set the permissions of"), target, errno);
    const FileWrapper::Children &children = folder.m_children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        const QString childTarget = target + QLatin1Char('/') + it.key();
        // Nothing needs to exist at this old path; buildRegularFile checks before it links.
        const QString oldChild = oldPath.isEmpty() ? QString() : oldPath + QLatin1Char('/') + it.key();
        if (!countEntry(childTarget) || !build(*it.value(), childTarget, oldChild))
            return false;
    }
    // Carries over entries the wrapper never knew. A known name that is no longer a child was
    // removed from the wrapper and stays out.
    if (m_options.keepUnknownEntries && !oldPath.isEmpty()) {
        DIR *old = openFolderStream(native(oldPath).constData());
        if (!old)
            return fail(QStringLiteral("read"), oldPath, errno);
        // Names are gathered and the stream closed before building, so nested folders do not hold
        // a stream open at every level.
        QStringList unknown;
        while (const dirent *entry = ::readdir(old)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String("..") && !folder.m_knownNames.contains(name)
                && !children.contains(name))
                unknown.append(name);
        }
        ::closedir(old);
        for (const QString &name : std::as_const(unknown)) {
            // Read as a wrapper of its own, so that it is carried over by the same links or copies.
            const QString oldChild = oldPath + QLatin1Char('/') + name;
            Error readError;
            // Contents are not loaded here, since a file that can be linked never needs them. An
            // entry of a kind no wrapper holds comes back null without an error and is left out.
            std::shared_ptr<FileWrapper> entry = FileWrapper::read(oldChild, false, &readError);
            if (!entry && !readError.isNull()) {
                m_error = readError;
                return false;
            }
            const QString childTarget = target + QLatin1Char('/') + name;
            if (entry && (!countEntry(childTarget) || !build(*entry, childTarget, oldChild)))
                return false;
        }
    }
    // Comes after the last entry, so that the sync covers every name in the folder.
    if (const int result = syncFolder(target))
        return fail(QStringLiteral("sync"), target, result);
    return true;
}

// Links the file from the old folder when it is unchanged, otherwise writes its contents out. A
// child made in memory has an empty source path and so is never linked. A file read from one
// folder and written into another is copied too, because its source path differs from oldPath.
bool FileWrapperWriter::buildRegularFile(FileWrapper &file, const QString &target, const QString &oldPath)
{
    struct stat old
    { };
    // Unchanged: read from this very place and not rewritten there since.
    const bool unchanged = !oldPath.isEmpty() && file.m_sourcePath == oldPath && exists(oldPath, &old)
        && FileAttributes::fromStat(old).sameFileAs(file.m_attributes);
    if (unchanged && !m_linksRefused) {
        const int result = m_options.simulateNoLinksOrExchange
            ? EPERM
            : FileSystem::current().linkAt(AT_FDCWD, native(oldPath).constData(), AT_FDCWD, native(target).constData());
        if (result == 0)
            return true;
        // Only a refusal leads to a copy; other errors, such as a full disk, end the write.
        if (!linksRefused(result))
            return fail(QStringLiteral("link"), target, result);
        // Remembered for the rest of this write, so later files go straight to copying.
        m_linksRefused = true;
    }
    // May read the file from disk only now, if nobody asked for its contents before.
    const std::optional<QByteArray> contents = file.regularFileContents();
    if (!contents) {
        m_error = file.contentsError();
        return false;
    }
    return writeFile(target, *contents, file.m_attributes);
}

// O_EXCL makes an existing target an error. The data is synchronized before the file is closed,
// and so before install gives the item its final name: otherwise a crash could leave the new name
// on incomplete contents.
bool FileWrapperWriter::writeFile(const QString &target, const QByteArray &contents, const FileAttributes &attributes)
{
    const int fd = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(QStringLiteral("create"), target, errno);
    int result = FileSystem::current().writeAll(fd, contents.constData(), contents.size());
    // A copy of a file from disk keeps its permissions; a new one gets the umask's.
    if (!result && attributes.isValid() && ::fchmod(fd, attributes.permissions()) != 0)
        result = errno;
    if (!result)
        result = FileSystem::current().synchronize(fd);
    if (result) {
        ::close(fd);
        return fail(QStringLiteral("write"), target, result);
    }
    // close can still report a delayed write error, so its result counts as well.
    if (::close(fd) != 0)
        return fail(QStringLiteral("write"), target, errno);
    return true;
}

// Counts entries at every depth, before each is built. With a limit of 2, two entries pass and the
// third fails with EIO; a negative limit never fails.
bool FileWrapperWriter::countEntry(const QString &target)
{
    if (m_options.failAfterEntries >= 0 && m_entries >= m_options.failAfterEntries)
        return fail(QStringLiteral("write"), target, EIO);
    ++m_entries;
    return true;
}

// Without exchange, the path is either free or holds a non-folder that another non-folder
// replaces. With exchange, old and new swap names in one step, so the path is never empty in
// between.
bool FileWrapperWriter::install(const QString &temporary, const QString &path, bool exchange, bool newIsFolder)
{
    if (!exchange) {
        // Files replace each other with one rename; a new folder, or any new item that must not replace one, must
        // not land on one that appeared meanwhile.
        const bool noReplace = newIsFolder || !m_options.replaceExisting;
        // A file that may replace another skips the flagged rename: EINVAL counts as a refusal
        // below and leads to the plain rename.
        int result
            = noReplace && !m_options.simulateNoLinksOrExchange ? rename(temporary, path, RENAME_NOREPLACE) : EINVAL;
        // Where the flag is refused, a look at the path stands in for it. EEXIST from the flagged
        // rename is no refusal and fails the write.
        if (result && renameFlagsRefused(result))
            result = noReplace && exists(path) ? EEXIST : rename(temporary, path);
        if (result)
            return fail(QStringLiteral("rename into place"), path, result);
        syncParent(path);
        return true;
    }
    const int result = m_options.simulateNoLinksOrExchange ? EINVAL : rename(temporary, path, RENAME_EXCHANGE);
    if (result && !renameFlagsRefused(result))
        return fail(QStringLiteral("exchange"), path, result);
    // Swapping is not supported here, so two renames take its place.
    if (result)
        return installByRenamingAside(temporary, path);
    syncParent(path);
    // The temporary name now holds the old item.
    removeTree(temporary);
    return true;
}

// For file systems without an exchange. Between the two renames nothing is at the path; the aside
// name marks the old item, so that recovery can put it back if the process dies there.
bool FileWrapperWriter::installByRenamingAside(const QString &temporary, const QString &path)
{
    const QString aside = temporarySibling(path, AsidePurpose);
    if (const int result = rename(path, aside))
        return fail(QStringLiteral("move aside"), path, result);
    if (const int result = rename(temporary, path)) {
        // Should this fail too, the next write puts the aside folder back.
        rename(aside, path);
        return fail(QStringLiteral("rename into place"), path, result);
    }
    syncParent(path);
    // The old item goes only once the new one is in place.
    removeTree(aside);
    return true;
}

namespace {

struct Leftover
{
    QString path;
    QString item; // the item it was written for, beside it
    // Marks an old item, the one kind that recovery may put back instead of deleting.
    bool aside = false;
};

// Hidden siblings that writes left in path's folder and whose writer is gone.
QList<Leftover> abandonedLeftovers(const QString &path, const QStringList &purposes, const QString &asidePurpose)
{
    // Searches the whole folder, so leftovers of the path's neighbours are found as well.
    const QString folder = QFileInfo(path).absolutePath();
    // The first group is greedy, so an item name may contain dots: ".a.b.x-0000123489abcdef" gives
    // item "a.b", purpose "x" and process id 0x1234, with the last eight digits ignored.
    static const QRegularExpression leftover(QStringLiteral("^\\.(.+)\\.([a-z]+)-([0-9a-f]{8})[0-9a-f]{8}$"));
    QList<Leftover> found;
    // Hidden is needed because leftovers start with a dot, System because a dangling link would
    // otherwise not be listed.
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = leftover.match(name);
        if (!match.hasMatch() || !purposes.contains(match.captured(2)))
            continue;
        // A sibling of a write still running (in this process too) is that writer's.
        const pid_t writer = pid_t(match.captured(3).toUInt(nullptr, 16));
        // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does,
        // under another user. Zero and negative ids address process groups, so they are not asked
        // about.
        if (writer > 0 && (::kill(writer, 0) == 0 || errno == EPERM))
            continue;
        found.append({folder + QLatin1Char('/') + name, folder + QLatin1Char('/') + match.captured(1),
            match.captured(2) == asidePurpose});
    }
    return found;
}

} // namespace

// Only looks and changes nothing. True for a leftover of any item in the path's folder.
bool FileWrapperWriter::hasInterruptedWrites(const QString &path)
{
    return !abandonedLeftovers(path, {TemporaryPurpose, AsidePurpose, DeletionPurpose}, AsidePurpose).isEmpty();
}

// An aside item goes back only when its place is empty; if something is there, the new item
// arrived and the old one is obsolete. Temporary items and unfinished deletions are always
// removed.
bool FileWrapperWriter::recoverInterruptedWrites(const QString &path, Error *error)
{
    for (const Leftover &leftover :
        abandonedLeftovers(path, {TemporaryPurpose, AsidePurpose, DeletionPurpose}, AsidePurpose)) {
        // The old item, moved aside by a write that stopped before its new one was in place.
        if (leftover.aside && !exists(leftover.item)) {
            // Must not replace an item that appeared since the check above.
            int result = rename(leftover.path, leftover.item, RENAME_NOREPLACE);
            if (result && renameFlagsRefused(result))
                result = exists(leftover.item) ? EEXIST : rename(leftover.path, leftover.item);
            // Gone meanwhile: another process put it back.
            if (result && result != ENOENT) {
                Error::set(error, FileError::writeError(QStringLiteral("put back"), leftover.path, result));
                return false;
            }
            syncParent(leftover.item);
            continue;
        }
        removeTree(leftover.path);
    }
    return true;
}

// Renames the item to a hidden name first, so it disappears from its place in one step, however
// large the tree. If the process dies during the deletion, a later recovery finishes it.
bool FileWrapperWriter::removeItem(const QString &path, Error *error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!recoverInterruptedWrites(absolute, error))
        return false;
    const QString aside = temporarySibling(absolute, DeletionPurpose);
    if (const int result = rename(absolute, aside)) {
        Error::set(error, FileError::writeError(QStringLiteral("remove"), absolute, result));
        return false;
    }
    syncParent(absolute);
    removeTree(aside);
    return true;
}

// Returns 0 or an errno value. Synchronizing the folder itself makes the names in it durable,
// which synchronizing the files does not promise.
int FileWrapperWriter::syncFolder(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = FileSystem::current().synchronize(fd);
    ::close(fd);
    return result;
}

void FileWrapperWriter::syncParent(const QString &path)
{
    // The swap has happened: failing the write now would report a new item in place as lost.
    const QString parent = QFileInfo(path).absolutePath();
    if (const int result = syncFolder(parent))
        qCWarning(SystemLog::category()).noquote()
            << FileError::writeError(QStringLiteral("sync"), parent, result).description();
}

// Returns false so that a step can record its error and leave in one statement.
bool FileWrapperWriter::fail(const QString &action, const QString &path, int errnoValue)
{
    m_error = FileError::writeError(action, path, errnoValue);
    return false;
}

// Errors taken to mean that the file system or kernel does not support the flag, for which callers
// have a fallback.
bool FileWrapperWriter::renameFlagsRefused(int errnoValue)
{
    return errnoValue == EXDEV || errnoValue == EPERM || errnoValue == EINVAL || errnoValue == ENOSYS;
}

// EMLINK is included because a file at its link limit can still be copied.
bool FileWrapperWriter::linksRefused(int errnoValue)
{
    return errnoValue == EXDEV || errnoValue == EPERM || errnoValue == EMLINK || errnoValue == EOPNOTSUPP
        || errnoValue == ENOSYS;
}

// For "/d/a.b", purpose "x" and process id 4660 this gives "/d/.a.b.x-00001234" plus eight random
// hex digits. The pattern in abandonedLeftovers must match this form, and a purpose may hold only
// lowercase letters.
QString FileWrapperWriter::temporarySibling(const QString &path, const QString &purpose)
{
    const QFileInfo info(path);
    return QStringLiteral("%1/.%2.%3-%4%5")
        .arg(info.absolutePath(), info.fileName(), purpose)
        .arg(quint32(::getpid()), 8, 16, QLatin1Char('0'))
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// FTW_DEPTH visits a folder after its contents, when it can be removed. The callback returns 0
// even when a removal fails, so the rest still goes; 16 limits the folders held open at once.
void FileWrapperWriter::removeTree(const QString &path)
{
    // FTW_PHYS: a link inside is removed, never followed.
    ::nftw(
        native(path).constData(),
        [](const char *entry, const struct stat *, int, FTW *) {
            ::remove(entry);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Records the new attributes and path through the whole tree, which buildRegularFile compares on
// the next write to the same place.
void FileWrapperWriter::refresh(FileWrapper &wrapper, const QString &path)
{
    struct stat info
    { };
    if (exists(path, &info))
        wrapper.m_attributes = FileAttributes::fromStat(info);
    wrapper.m_sourcePath = path;
    wrapper.m_filename = QFileInfo(path).fileName();
    if (wrapper.m_preferredFilename.isEmpty())
        wrapper.m_preferredFilename = wrapper.m_filename;
    // Names removed earlier are forgotten, so if one appears on disk again it counts as unknown.
    // Entries carried over as unknown stay unknown.
    wrapper.m_knownNames = QSet<QString>(wrapper.m_children.keyBegin(), wrapper.m_children.keyEnd());
    for (auto it = wrapper.m_children.begin(); it != wrapper.m_children.end(); ++it)
        refresh(*it.value(), path + QLatin1Char('/') + it.key());
}

} // namespace platform
