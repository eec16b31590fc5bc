/*
 * Holds a file, folder or link as a tree in memory and fills that tree from disk. A path goes
 * through a recursive read that takes lstat data, lists folders at once and leaves regular files
 * unread until their contents are asked for, unless an immediate read is wanted. The source path
 * and attributes recorded on the way serve twice: the lazy load opens the source path, and
 * FileWrapperWriter compares both with the disk to decide what it can hard-link. Writing is handed
 * to that class, which updates the same fields afterwards.
 */
#include "Platform/Foundation/Files/FileWrapper.h"

#include "Platform/Foundation/Files/FileError.h"
#include "Platform/Foundation/Files/FileWrapperWriter.h"
#include "Platform/Foundation/Files/FolderStream.h"
#include "Platform/Foundation/System/Assertion.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads a whole file; false with errno set on failure.
bool readAll(const QByteArray &path, QByteArray &out)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so the same read is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // close may overwrite errno, which the caller turns into its error.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (count == 0)
            break;
        data.append(buffer, count);
    }
    ::close(fd);
    // Set only after a complete read, so a failure leaves the caller's buffer as it was.
    out = std::move(data);
    return true;
}

} // namespace

// Makes the path absolute first, because the lazy load and the writer's comparison both use the
// recorded path later, when the working directory may differ.
std::shared_ptr<FileWrapper> FileWrapper::fromPath(const QString &path, bool immediate, Error *error)
{
    std::shared_ptr<FileWrapper> wrapper = read(QFileInfo(path).absoluteFilePath(), immediate, error);
    // A null wrapper without an error means the item is a kind that read cannot hold, such as a
    // socket.
    if (!wrapper && error && error->isNull())
        Error::set(error, FileError::readError(path, ENOTSUP));
    return wrapper;
}

// Calls itself for each folder entry. Returns null with an error on failure, but null without one
// for an item that is neither file, folder nor link.
std::shared_ptr<FileWrapper> FileWrapper::read(const QString &path, bool immediate, Error *error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info
    { };
    if (::lstat(nativePath.constData(), &info) != 0) {
        Error::set(error, FileError::readError(path, errno));
        return nullptr;
    }
    std::shared_ptr<FileWrapper> wrapper;
    if (S_ISDIR(info.st_mode)) {
        wrapper.reset(new FileWrapper(Kind::Folder));
        DIR *folder = openFolderStream(nativePath.constData());
        if (!folder) {
            Error::set(error, FileError::readError(path, errno));
            return nullptr;
        }
        while (const dirent *entry = ::readdir(folder)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            // A separate error tells a skipped entry from a failed one, even when the caller
            // passed no error to fill.
            Error childError;
            std::shared_ptr<FileWrapper> child = read(path + QLatin1Char('/') + name, immediate, &childError);
            if (!child && childError.isNull())
                continue; // neither file, folder nor link: nothing a wrapper can hold
            if (!child) {
                ::closedir(folder);
                Error::set(error, childError);
                return nullptr;
            }
            wrapper->m_children.insert(name, child);
            wrapper->m_knownNames.insert(name);
        }
        ::closedir(folder);
    } else if (S_ISREG(info.st_mode)) {
        wrapper.reset(new FileWrapper(Kind::RegularFile));
    } else if (S_ISLNK(info.st_mode)) {
        wrapper.reset(new FileWrapper(Kind::SymbolicLink));
        // readlink adds no terminator and cuts long text silently. A link to "a/b.c" has size 5,
        // gets 6 bytes and returns 5. Some file systems report size 0, hence the fallback.
        QByteArray destination(info.st_size > 0 ? info.st_size + 1 : PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(nativePath.constData(), destination.data(), destination.size());
        if (length < 0) {
            Error::set(error, FileError::readError(path, errno));
            return nullptr;
        }
        wrapper->m_linkDestination = QFile::decodeName(destination.left(length));
    } else {
        return nullptr;
    }
    wrapper->m_sourcePath = path;
    wrapper->m_attributes = FileAttributes::fromStat(info);
    wrapper->m_filename = wrapper->m_preferredFilename = QFileInfo(path).fileName();
    // Must follow the assignment of m_sourcePath, which loadContents opens.
    if (immediate && wrapper->isRegularFile() && !wrapper->loadContents()) {
        Error::set(error, wrapper->m_contentsError);
        return nullptr;
    }
    return wrapper;
}

// Changes the given children too: they are shared, not copied, and take their key as file name. No
// child may be null.
std::shared_ptr<FileWrapper> FileWrapper::folder(const Children &children)
{
    std::shared_ptr<FileWrapper> wrapper(new FileWrapper(Kind::Folder));
    for (auto it = children.begin(); it != children.end(); ++it) {
        it.value()->m_filename = it.key();
        if (it.value()->m_preferredFilename.isEmpty())
            it.value()->m_preferredFilename = it.key();
        wrapper->m_children.insert(it.key(), it.value());
        wrapper->m_knownNames.insert(it.key());
    }
    return wrapper;
}

// Has no source path, so the writer writes it out in full. Empty contents still count as read.
std::shared_ptr<FileWrapper> FileWrapper::regularFile(const QByteArray &contents)
{
    std::shared_ptr<FileWrapper> wrapper(new FileWrapper(Kind::RegularFile));
    wrapper->m_contents = contents;
    return wrapper;
}

std::shared_ptr<FileWrapper> FileWrapper::symbolicLink(const QString &destination)
{
    std::shared_ptr<FileWrapper> wrapper(new FileWrapper(Kind::SymbolicLink));
    wrapper->m_linkDestination = destination;
    return wrapper;
}

void FileWrapper::setPreferredFilename(const QString &name)
{
    m_preferredFilename = name;
    if (m_filename.isEmpty())
        m_filename = name;
}

// With "a.txt" taken the key becomes "1__a.txt", then "2__a.txt"; the number always goes before
// the preferred name, not before the last try.
QString FileWrapper::addFileWrapper(const std::shared_ptr<FileWrapper> &child)
{
    if (!isFolder() || !child || child->m_preferredFilename.isEmpty()) {
        QS_ASSERTION_FAILURE(QStringLiteral("FileWrapper: only a folder takes children, and only named ones"));
        return {};
    }
    QString key = child->m_preferredFilename;
    for (int n = 1; m_children.contains(key); ++n)
        key = QStringLiteral("%1__%2").arg(n).arg(child->m_preferredFilename);
    child->m_filename = key;
    m_children.insert(key, child);
    m_knownNames.insert(key);
    return key;
}

// The name is set before adding because addFileWrapper refuses a child without one.
QString FileWrapper::addRegularFileWithContents(const QByteArray &contents, const QString &preferredFilename)
{
    std::shared_ptr<FileWrapper> child = regularFile(contents);
    child->setPreferredFilename(preferredFilename);
    return addFileWrapper(child);
}

// The key stays in m_knownNames, so a write that keeps unknown entries does not bring the removed
// one back.
void FileWrapper::removeFileWrapper(const std::shared_ptr<FileWrapper> &child)
{
    const QString key = keyForFileWrapper(child);
    if (!key.isEmpty())
        m_children.remove(key);
}

// Compares pointers, so an equal file in another wrapper is not found.
QString FileWrapper::keyForFileWrapper(const std::shared_ptr<FileWrapper> &child) const
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it.value() == child)
            return it.key();
    }
    return {};
}

// A failed load leaves m_contents unset, so the next call tries the disk again.
std::optional<QByteArray> FileWrapper::regularFileContents()
{
    if (!isRegularFile())
        return std::nullopt;
    if (!m_contents)
        loadContents();
    return m_contents;
}

bool FileWrapper::loadContents()
{
    QByteArray data;
    if (!readAll(QFile::encodeName(m_sourcePath), data)) {
        m_contentsError = FileError::readError(m_sourcePath, errno);
        return false;
    }
    m_contents = std::move(data);
    m_contentsError = {};
    return true;
}

// Each write gets a new writer, so its entry count, link refusal and error start afresh.
bool FileWrapper::writeToPath(const QString &path, Error *error, const WriteOptions &options)
{
    return FileWrapperWriter(options).write(*this, QFileInfo(path).absoluteFilePath(), error);
}

} // namespace platform
