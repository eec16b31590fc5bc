/*
 * Puts failures chosen by a test in front of the real FileSystem calls. A target path goes through
 * resolve, which makes it absolute and, while case folds, swaps in the stored names; changing
 * operations then check it against the unwritable folders and planned errors before the base class
 * does the work. Calls that work on descriptors get their path back from /proc, so the same rules
 * apply to them. Settings and counters are shared between threads under m_mutex, which is held
 * only to read or update them, never during a base-class call.
 */
#include "Platform/Foundation/Testing/TestingFileSystem.h"

#include "Platform/Foundation/Files/FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The character after the prefix must be a slash: "/a/b/c" is inside "/a/b", while "/a/bc" only
// shares its first letters. The equality test comes first, so the index is within the path when it
// is read.
bool isInside(const QString &path, const QString &folder, Qt::CaseSensitivity sensitivity)
{
    return path.compare(folder, sensitivity) == 0
        || (path.startsWith(folder, sensitivity) && path.at(folder.size()) == QLatin1Char('/'));
}

// Asks the kernel which path an open descriptor refers to. The answer has symbolic links already
// followed, unlike the paths the setters store.
QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// The path a descriptor-relative name stands for.
QString pathAt(int dirFd, const char *name)
{
    const QString relative = QFile::decodeName(name);
    // An absolute name makes the *at system calls ignore the directory descriptor. A name relative
    // to AT_FDCWD is left relative, since resolve completes it from the current directory.
    if (relative.startsWith(QLatin1Char('/')) || dirFd == AT_FDCWD)
        return relative;
    return pathOf(dirFd) + QLatin1Char('/') + relative;
}

} // namespace

void TestingFileSystem::setWritable(const QString &path, bool writable)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&m_mutex);
    // Removing first keeps the path in the list at most once. Making a path writable again drops
    // only its own entry, so it stays unwritable while a folder above it is listed.
    m_unwritable.removeAll(absolute);
    if (!writable)
        m_unwritable.append(absolute);
}

void TestingFileSystem::setCaseFolding(bool folds)
{
    QMutexLocker locker(&m_mutex);
    m_caseFolding = folds;
}

void TestingFileSystem::setSpaceLeft(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_spaceLeft = bytes;
}

qint64 TestingFileSystem::bytesWritten() const
{
    QMutexLocker locker(&m_mutex);
    return m_bytesWritten;
}

// The key is compared with the resolved target in renameAt, so while case folds it must be spelled
// as the stored item is.
void TestingFileSystem::setRenameError(const QString &path, int errnoValue, int times)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&m_mutex);
    if (errnoValue && times)
        m_renameErrors.insert(absolute, {errnoValue, times});
    else
        m_renameErrors.remove(absolute);
}

void TestingFileSystem::setLinkError(int errnoValue)
{
    QMutexLocker locker(&m_mutex);
    m_linkError = errnoValue;
}

void TestingFileSystem::setSyncError(const QString &path, int errnoValue)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QMutexLocker locker(&m_mutex);
    if (errnoValue)
        m_syncErrors.insert(absolute, errnoValue);
    else
        m_syncErrors.remove(absolute);
}

// Walks the path from the root and takes an exact name before one that differs in case. With a
// stored folder "/tmp/Notes", "/tmp/notes/New.txt" becomes "/tmp/Notes/New.txt": the missing last
// name keeps the spelling asked for, so a new file is created under it.
QString TestingFileSystem::resolve(const QString &path) const
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    {
        // The lock covers the flag alone, so the directory reads below do not hold up other
        // threads.
        QMutexLocker locker(&m_mutex);
        if (!m_caseFolding)
            return absolute;
    }
    QString resolved;
    bool found = true;
    for (const QString &name : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString candidate = resolved + QLatin1Char('/') + name;
        if (found && !exists(candidate)) {
            const QStringList names
                = QDir(resolved.isEmpty() ? QStringLiteral("/") : resolved)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            const auto match = std::find_if(names.begin(), names.end(),
                [&](const QString &stored) { return stored.compare(name, Qt::CaseInsensitive) == 0; });
            // Past a missing name nothing can match.
            found = match != names.end();
            if (found)
                candidate = resolved + QLatin1Char('/') + *match;
        }
        resolved = candidate;
    }
    // The root has no names to walk, which leaves the result empty.
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

// Takes m_mutex, which is not recursive, so callers must not hold it already. Folders are stored
// as given and compared without regard to case while folding is on.
bool TestingFileSystem::isWritable(const QString &resolvedPath) const
{
    QMutexLocker locker(&m_mutex);
    const Qt::CaseSensitivity sensitivity = m_caseFolding ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return std::none_of(m_unwritable.begin(), m_unwritable.end(),
        [&](const QString &folder) { return isInside(resolvedPath, folder, sensitivity); });
}

bool TestingFileSystem::checkWritable(const QString &action, const QString &resolvedPath, Error *error) const
{
    if (isWritable(resolvedPath))
        return true;
    Error::set(error, FileError::writeError(action, resolvedPath, EACCES));
    return false;
}

bool TestingFileSystem::copyItem(const QString &from, const QString &to, Error *error)
{
    const QString target = resolve(to);
    // The source is only read, so an unwritable source can still be copied.
    return checkWritable(QStringLiteral("copy to"), target, error)
        && FileSystem::copyItem(resolve(from), target, error);
}

bool TestingFileSystem::moveItem(const QString &from, const QString &to, Error *error)
{
    const QString source = resolve(from);
    const QString target = resolve(to);
    // A move takes the item away from its old place too, so both ends must be writable.
    return checkWritable(QStringLiteral("move"), source, error)
        && checkWritable(QStringLiteral("move to"), target, error) && FileSystem::moveItem(source, target, error);
}

bool TestingFileSystem::removeItem(const QString &path, Error *error)
{
    const QString resolved = resolve(path);
    return checkWritable(QStringLiteral("remove"), resolved, error) && FileSystem::removeItem(resolved, error);
}

bool TestingFileSystem::createDirectory(const QString &path, bool withIntermediates, Error *error)
{
    const QString resolved = resolve(path);
    // Asking for a folder that is there already changes nothing, so it succeeds even where nothing may be written.
    const bool there = withIntermediates && QFileInfo(resolved).isDir();
    return (there || checkWritable(QStringLiteral("create folder"), resolved, error))
        && FileSystem::createDirectory(resolved, withIntermediates, error);
}

std::optional<FileAttributes> TestingFileSystem::attributesOfItem(const QString &path, Error *error)
{
    return FileSystem::attributesOfItem(resolve(path), error);
}

std::optional<QString> TestingFileSystem::destinationOfSymbolicLink(const QString &path, Error *error)
{
    return FileSystem::destinationOfSymbolicLink(resolve(path), error);
}

std::optional<QStringList> TestingFileSystem::contentsOfDirectory(const QString &path, bool includeHidden, Error *error)
{
    return FileSystem::contentsOfDirectory(resolve(path), includeHidden, error);
}

std::optional<ResourceValues> TestingFileSystem::resourceValues(const QString &path, Error *error)
{
    const QString resolved = resolve(path);
    std::optional<ResourceValues> values = FileSystem::resourceValues(resolved, error);
    // Only ever turns the flag off; an item the real file system reports as unwritable stays so.
    if (values && !isWritable(resolved))
        values->isWritable = false;
    return values;
}

int TestingFileSystem::writeAll(int fd, const char *data, qint64 size)
{
    if (!isWritable(pathOf(fd)))
        return EACCES;
    qint64 allowed = size;
    {
        QMutexLocker locker(&m_mutex);
        // The space is taken under the lock before writing, so two threads cannot spend the same
        // bytes. With 10 bytes left, a write of 16 stores 10, leaves 0 and returns ENOSPC, a
        // partial write like that of a full disk. The bytes count as written even if the real
        // write then fails.
        if (m_spaceLeft >= 0) {
            allowed = std::min(size, m_spaceLeft);
            m_spaceLeft -= allowed;
        }
        m_bytesWritten += allowed;
    }
    if (const int result = FileSystem::writeAll(fd, data, allowed))
        return result;
    return allowed < size ? ENOSPC : 0;
}

int TestingFileSystem::renameAt(int fromDirFd, const char *from, int toDirFd, const char *to, unsigned flags)
{
    const QString source = resolve(pathAt(fromDirFd, from));
    const QString target = resolve(pathAt(toDirFd, to));
    // The permission check comes first, so a rename refused here does not use up one of the
    // planned failures.
    if (!isWritable(source) || !isWritable(target))
        return EACCES;
    {
        QMutexLocker locker(&m_mutex);
        const auto error = m_renameErrors.find(target);
        if (error != m_renameErrors.end()) {
            const int result = error->errnoValue;
            // A count of 2 fails twice: it drops to 1, then to 0, which removes the entry. A
            // negative count is never lowered and fails until it is cleared. The result is copied
            // beforehand because erasing invalidates the iterator.
            if (error->times > 0 && --error->times == 0)
                m_renameErrors.erase(error);
            return result;
        }
    }
    // Both paths are absolute by now, so the directory descriptors no longer matter.
    return FileSystem::renameAt(
        AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD, QFile::encodeName(target).constData(), flags);
}

int TestingFileSystem::linkAt(int fromDirFd, const char *from, int toDirFd, const char *to)
{
    const QString target = resolve(pathAt(toDirFd, to));
    if (!isWritable(target))
        return EACCES;
    {
        QMutexLocker locker(&m_mutex);
        if (m_linkError)
            return m_linkError;
    }
    // The source goes through as given, neither resolved nor checked, because a link adds a name
    // only at the target.
    return FileSystem::linkAt(fromDirFd, from, AT_FDCWD, QFile::encodeName(target).constData());
}

int TestingFileSystem::synchronize(int fd)
{
    const QString path = pathOf(fd);
    {
        QMutexLocker locker(&m_mutex);
        // A path without an entry gives 0, which lets the call through. The lookup is by the
        // kernel's path for the descriptor, so an error set through a symbolic link is not found.
        if (const int result = m_syncErrors.value(path))
            return result;
    }
    return FileSystem::synchronize(fd);
}

} // namespace platform
