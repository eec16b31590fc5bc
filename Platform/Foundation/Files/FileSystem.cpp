/*
 * Carries out file operations on Linux system calls and `std::filesystem`, and reports failures as
 * `Error` values. The helpers and the descriptor-level methods return 0 or an errno value, which
 * the path-level methods turn into an error naming the operation and path. Copies pass the
 * `FileSystem` object down, so that their writes and syncs go through the same object that was
 * asked to copy. A move tries a rename first and falls back on copy and remove across file
 * systems.
 */
#include "Platform/Foundation/Files/FileSystem.h"

#include "Platform/Foundation/Files/FileError.h"
#include "Platform/Foundation/Files/FolderStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Null means that the real file system is in use. Only the pointer is atomic; the object behind it
// is not owned here.
std::atomic<FileSystem *> g_testingFileSystem {nullptr};

// The result is a temporary, so its `constData()` may be used only within the call it is passed
// to.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A symbolic link counts as existing even when its target is missing. Any `lstat` failure, such as
// a parent that may not be searched, reads as not existing.
bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// Names in a folder without "." and ".."; 0 or an errno value. Unlike QDir, a folder that cannot be read is an error.
int listFolder(const QString &path, QStringList *names)
{
    DIR *folder = openFolderStream(native(path).constData());
    if (!folder)
        return errno;
    // `readdir` returns null both at the end and on an error, and only errno tells them apart. It
    // is cleared again after each entry because decoding or appending a name may set it.
    errno = 0;
    while (const dirent *entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names->append(name);
        errno = 0;
    }
    // Saved before `closedir`, which may change errno.
    const int result = errno;
    ::closedir(folder);
    return result;
}

// `readlink` cuts a long target short without an error, so a full buffer may hold only part of it.
// A target of 256 bytes fills the first buffer and is read again with 512.
int readLink(const QString &path, QByteArray *destination)
{
    for (qsizetype size = 256;; size *= 2) {
        QByteArray buffer(size, Qt::Uninitialized);
        const ssize_t length = ::readlink(native(path).constData(), buffer.data(), size_t(size));
        if (length < 0)
            return errno;
        if (length < size) {
            *destination = buffer.left(length);
            return 0;
        }
    }
}

// Where a copy failed: at the source (a read error) or at the destination.
struct CopyFailure
{
    int errnoValue = 0;
    QString path;
    bool reading = false;

    // Returns the value it stores, so that a caller can record a failure and return it in one
    // statement.
    int set(int value, const QString &at, bool atSource)
    {
        errnoValue = value;
        path = at;
        reading = atSource;
        return value;
    }
};

int copyFile(
    FileSystem &fileSystem, const QString &from, const QString &to, mode_t mode, CopyFailure *failure, bool *created)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failure->set(errno, from, true);
    // O_EXCL refuses an item already at `to`, and `*created` then stays false. The file is private
    // to its owner until the source's permissions are set at the end.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // Recorded before `close`, which may change errno.
        failure->set(errno, to, false);
        ::close(in);
        return failure->errnoValue;
    }
    *created = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure->set(errno, from, true);
            break;
        }
        if (got == 0)
            break;
        if (const int result = fileSystem.writeAll(out, buffer, got)) {
            failure->set(result, to, false);
            break;
        }
    }
    // The umask must not narrow the copy's permissions.
    if (!failure->errnoValue && ::fchmod(out, mode & 07777) != 0)
        failure->set(errno, to, false);
    // Synced after the mode is set, so that the flush covers both the contents and the
    // permissions.
    if (!failure->errnoValue) {
        if (const int result = fileSystem.synchronize(out))
            failure->set(result, to, false);
    }
    ::close(in);
    // A write error may surface only on closing, so it counts too, but it does not hide an earlier
    // failure.
    if (::close(out) != 0 && !failure->errnoValue)
        failure->set(errno, to, false);
    return failure->errnoValue;
}

// Copies what is at `from` to the new item `to`; *created tells whether `to` was made, so that a failure removes
// what was copied and never an item that was there before.
int copyTree(FileSystem &fileSystem, const QString &from, const QString &to, CopyFailure *failure, bool *created)
{
    struct stat info;
    // Links are not followed, so a link is copied as a link with the same target text, even when
    // that target is missing.
    if (::lstat(native(from).constData(), &info) != 0)
        return failure->set(errno, from, true);
    if (S_ISLNK(info.st_mode)) {
        QByteArray destination;
        if (const int result = readLink(from, &destination))
            return failure->set(result, from, true);
        if (::symlink(destination.constData(), native(to).constData()) != 0)
            return failure->set(errno, to, false);
        *created = true;
        return 0;
    }
    if (!S_ISDIR(info.st_mode))
        return copyFile(fileSystem, from, to, info.st_mode, failure, created);
    QStringList names;
    // Listed before the folder is made, so that an unreadable source leaves nothing at `to`.
    if (const int result = listFolder(from, &names))
        return failure->set(result, from, true);
    // Owner-writable while its entries are copied in, whatever the source's permissions.
    if (::mkdir(native(to).constData(), 0700) != 0)
        return failure->set(errno, to, false);
    *created = true;
    // The first failure ends the copy with `*failure` naming the entry concerned. `childCreated`
    // is not passed on: the caller's `*created` is already true, and removing the top folder takes
    // the entries with it.
    for (const QString &name : std::as_const(names)) {
        bool childCreated = false;
        if (const int result = copyTree(
                fileSystem, from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, failure, &childCreated))
            return result;
    }
    // Comes last because a source folder with mode 0555 would otherwise refuse its own entries.
    if (::chmod(native(to).constData(), info.st_mode & 07777) != 0)
        return failure->set(errno, to, false);
    return 0;
}

// Both paths should be canonical. The added slash keeps /a/bc from counting as inside /a/b.
bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

FileSystem::~FileSystem() = default;

FileSystem &FileSystem::current()
{
    static FileSystem real;
    FileSystem *testing = g_testingFileSystem.load();
    return testing ? *testing : real;
}

// Returns the previous replacement so that it can be put back; null brings back the real file
// system. The object has to outlive its use, as only its address is kept.
FileSystem *FileSystem::setCurrent(FileSystem *fileSystem)
{
    return g_testingFileSystem.exchange(fileSystem);
}

bool FileSystem::copyItem(const QString &from, const QString &to, Error *error)
{
    // A copy reports a missing source as a failed read, as callers that retry on it expect.
    if (!exists(from)) {
        Error::set(error, FileError::fromErrno(ReadNoSuchFileError, QStringLiteral("copy"), from, ENOENT));
        return false;
    }
    // An item that appears after this check is still refused by `copyTree`, which leaves `created`
    // false, so the cleanup does not touch it.
    if (exists(to)) {
        Error::set(error, FileError::writeError(QStringLiteral("copy to"), to, EEXIST));
        return false;
    }
    // A folder copied into itself would never end.
    const QFileInfo source(from);
    // `to` does not exist yet, so its parent is resolved instead: copying /a/b to /a/b/c/d tests
    // /a/b/c and is refused. `isDir` follows links, hence the second test; a link is copied as
    // such.
    if (source.isDir() && !source.isSymLink()
        && isInside(QFileInfo(QFileInfo(to).absolutePath()).canonicalFilePath(), source.canonicalFilePath())) {
        Error::set(error, FileError::writeError(QStringLiteral("copy into itself"), to, EINVAL));
        return false;
    }
    CopyFailure failure;
    bool created = false;
    if (copyTree(*this, from, to, &failure, &created) == 0)
        return true;
    // A copy is whole or absent.
    if (created) {
        // A failed cleanup is not reported, so that the caller learns why the copy failed.
        std::error_code ignored;
        std::filesystem::remove_all(native(to).constData(), ignored);
    }
    Error::set(error,
        failure.reading ? FileError::readError(failure.path, failure.errnoValue)
                        : FileError::writeError(QStringLiteral("copy to"), failure.path, failure.errnoValue));
    return false;
}

bool FileSystem::moveItem(const QString &from, const QString &to, Error *error)
{
    if (!exists(from)) {
        Error::set(error, FileError::fromErrno(NoSuchFileError, QStringLiteral("move"), from, ENOENT));
        return false;
    }
    if (exists(to)) {
        Error::set(error, FileError::writeError(QStringLiteral("move to"), to, EEXIST));
        return false;
    }
    // No replace, so that an item that appears at `to` meanwhile is kept.
    int result = renameAt(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE);
    // The file system or kernel may not support the flag, so a plain rename is tried. EINVAL also
    // comes from moving a folder into itself; the second attempt then fails the same way and is
    // reported.
    if (result == EINVAL || result == ENOSYS || result == EOPNOTSUPP)
        result = renameAt(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), 0);
    // A rename cannot cross file systems. The source is removed only once the copy is complete; if
    // that removal fails, the copy stays and the move returns false.
    if (result == EXDEV)
        return copyItem(from, to, error) && removeItem(from, error);
    if (result) {
        Error::set(error, FileError::writeError(QStringLiteral("move to"), to, result));
        return false;
    }
    return true;
}

bool FileSystem::removeItem(const QString &path, Error *error)
{
    // `remove_all` takes a missing path as success, so a missing item has to be caught here.
    if (!exists(path)) {
        Error::set(error, FileError::fromErrno(NoSuchFileError, QStringLiteral("remove"), path, ENOENT));
        return false;
    }
    std::error_code code;
    std::filesystem::remove_all(native(path).constData(), code);
    if (code) {
        Error::set(error, FileError::writeError(QStringLiteral("remove"), path, code.value()));
        return false;
    }
    return true;
}

bool FileSystem::createDirectory(const QString &path, bool withIntermediates, Error *error)
{
    // With intermediates, a folder that is already there is a success; without them, `mkdir` fails
    // with EEXIST.
    int result = 0;
    if (withIntermediates) {
        std::error_code code;
        std::filesystem::create_directories(native(path).constData(), code);
        result = code.value();
        // What is in the way is there already, not missing.
        struct stat info;
        // With a file at /a/f, creating /a/f becomes EEXIST. Creating /a/f/g keeps ENOTDIR, since
        // `stat` fails below a file.
        if (result == ENOTDIR && ::stat(native(path).constData(), &info) == 0)
            result = EEXIST;
    } else if (::mkdir(native(path).constData(), 0777) != 0) {
        result = errno;
    }
    if (result) {
        Error::set(error, FileError::writeError(QStringLiteral("create folder"), path, result));
        return false;
    }
    return true;
}

std::optional<FileAttributes> FileSystem::attributesOfItem(const QString &path, Error *error)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0) {
        Error::set(error, FileError::readError(path, errno));
        return std::nullopt;
    }
    return FileAttributes::fromStat(info);
}

// The target is returned as stored in the link: a relative one stays relative, and it need not
// exist.
std::optional<QString> FileSystem::destinationOfSymbolicLink(const QString &path, Error *error)
{
    QByteArray destination;
    if (const int result = readLink(path, &destination)) {
        Error::set(error, FileError::readError(path, result));
        return std::nullopt;
    }
    return QFile::decodeName(destination);
}

std::optional<QStringList> FileSystem::contentsOfDirectory(const QString &path, bool includeHidden, Error *error)
{
    QStringList names;
    if (const int result = listFolder(path, &names)) {
        // ENOTDIR with an item at `path` means that the item is no folder; otherwise something
        // further up the path is at fault, which `readError` reports.
        Error::set(error,
            result == ENOTDIR && exists(path)
                ? FileError::fromErrno(ReadUnknownError, QStringLiteral("list"), path, result)
                : FileError::readError(path, result));
        return std::nullopt;
    }
    if (!includeHidden)
        names.removeIf([](const QString &name) { return name.startsWith(QLatin1Char('.')); });
    // `readdir` gives no fixed order. This one goes by character code, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<ResourceValues> FileSystem::resourceValues(const QString &path, Error *error)
{
    struct stat info;
    if (::lstat(native(path).constData(), &info) != 0) {
        Error::set(error, FileError::readError(path, errno));
        return std::nullopt;
    }
    ResourceValues values;
    values.attributes = FileAttributes::fromStat(info);
    values.isDirectory = S_ISDIR(info.st_mode);
    values.isRegularFile = S_ISREG(info.st_mode);
    values.isSymbolicLink = S_ISLNK(info.st_mode);
    // Unlike the `lstat` values around it, `access` follows a link and so answers for its target.
    values.isWritable = ::access(native(path).constData(), W_OK) == 0;
    // Cleaned first because `fileName` is empty after a trailing slash: /a/b/ gives "b".
    values.name = QFileInfo(QDir::cleanPath(path)).fileName();
    values.modificationDate = values.attributes.modificationDate();
    // For a folder this is the size of the folder itself, not of its contents.
    values.totalFileSize = info.st_size;
    return values;
}

// `write` may take only part of the data: after 4 of 10 bytes the loop goes on with the other 6.
// An interrupted call is repeated, and a size of 0 succeeds without writing.
int FileSystem::writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// `renameat2` is called only when there are flags, so a plain rename works where it is not
// supported.
int FileSystem::renameAt(int fromDirFd, const char *from, int toDirFd, const char *to, unsigned flags)
{
    const int result
        = flags ? ::renameat2(fromDirFd, from, toDirFd, to, flags) : ::renameat(fromDirFd, from, toDirFd, to);
    return result == 0 ? 0 : errno;
}

// A symbolic link at `from` is linked itself, and an existing `to` gives EEXIST rather than being
// replaced.
int FileSystem::linkAt(int fromDirFd, const char *from, int toDirFd, const char *to)
{
    return ::linkat(fromDirFd, from, toDirFd, to, 0) == 0 ? 0 : errno;
}

// Covers the open file's data and metadata, not its name in the folder, which needs a sync of the
// folder's own descriptor.
int FileSystem::synchronize(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace platform
