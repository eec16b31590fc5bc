#include "Platform/Foundation/Files/FileSystem.h"

#include "Platform/Foundation/Files/FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<FileSystem *> g_testingFileSystem {nullptr};

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

Error errorFor(qint64 code, const QString &action, const QString &path, int errnoValue)
{
    return FileError::fromErrno(code, action, path, errnoValue);
}

// A missing source is "no such file", the code callers test for.
qint64 codeForErrno(int errnoValue, qint64 otherwise)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return FileSystem::NoSuchFileError;
    case EEXIST:
    case ENOTEMPTY:
        return FileSystem::WriteFileExistsError;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileSystem::WriteNoPermissionError;
    case ENOSPC:
    case EDQUOT:
        return FileSystem::WriteOutOfSpaceError;
    default:
        return otherwise;
    }
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

int copyFile(FileSystem &fileSystem, const QString &from, const QString &to, mode_t mode)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return saved;
    }
    int result = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = errno;
            break;
        }
        if (got == 0)
            break;
        result = fileSystem.writeAll(out, buffer, got);
        if (result)
            break;
    }
    if (!result && ::fsync(out) != 0)
        result = errno;
    ::close(in);
    if (::close(out) != 0 && !result)
        result = errno;
    if (result)
        ::unlink(native(to).constData());
    return result;
}

int copyTree(FileSystem &fileSystem, const QString &from, const QString &to, QString *failedPath)
{
    struct stat info;
    if (::lstat(native(from).constData(), &info) != 0) {
        *failedPath = from;
        return errno;
    }
    if (S_ISLNK(info.st_mode)) {
        const std::filesystem::path target = std::filesystem::read_symlink(native(from).constData());
        if (::symlink(target.c_str(), native(to).constData()) != 0) {
            *failedPath = to;
            return errno;
        }
        return 0;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(native(to).constData(), info.st_mode & 07777) != 0) {
            *failedPath = to;
            return errno;
        }
        const QStringList names
            = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const int result
                = copyTree(fileSystem, from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, failedPath);
            if (result)
                return result;
        }
        return 0;
    }
    const int result = copyFile(fileSystem, from, to, info.st_mode);
    if (result)
        *failedPath = to;
    return result;
}

} // namespace

FileSystem::~FileSystem() = default;

FileSystem &FileSystem::current()
{
    static FileSystem real;
    FileSystem *testing = g_testingFileSystem.load();
    return testing ? *testing : real;
}

void FileSystem::setCurrentForTesting(FileSystem *fileSystem)
{
    g_testingFileSystem.store(fileSystem);
}

bool FileSystem::copyItem(const QString &from, const QString &to, Error *error)
{
    if (!exists(from)) {
        Error::set(error, errorFor(ReadNoSuchFileError, QStringLiteral("copy"), from, ENOENT));
        return false;
    }
    if (exists(to)) {
        Error::set(error, errorFor(WriteFileExistsError, QStringLiteral("copy to"), to, EEXIST));
        return false;
    }
    QString failedPath;
    const int result = copyTree(*this, from, to, &failedPath);
    if (result) {
        removeItem(to, nullptr);
        Error::set(
            error, errorFor(codeForErrno(result, WriteUnknownError), QStringLiteral("copy to"), failedPath, result));
        return false;
    }
    return true;
}

bool FileSystem::moveItem(const QString &from, const QString &to, Error *error)
{
    if (!exists(from)) {
        Error::set(error, errorFor(NoSuchFileError, QStringLiteral("move"), from, ENOENT));
        return false;
    }
    if (exists(to)) {
        Error::set(error, errorFor(WriteFileExistsError, QStringLiteral("move to"), to, EEXIST));
        return false;
    }
    const int result = renameAt(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), 0);
    if (result == EXDEV) {
        if (!copyItem(from, to, error))
            return false;
        return removeItem(from, error);
    }
    if (result) {
        Error::set(error, errorFor(codeForErrno(result, WriteUnknownError), QStringLiteral("move to"), to, result));
        return false;
    }
    return true;
}

bool FileSystem::removeItem(const QString &path, Error *error)
{
    if (!exists(path)) {
        Error::set(error, errorFor(NoSuchFileError, QStringLiteral("remove"), path, ENOENT));
        return false;
    }
    std::error_code code;
    std::filesystem::remove_all(native(path).constData(), code);
    if (code) {
        Error::set(error,
            errorFor(codeForErrno(code.value(), WriteUnknownError), QStringLiteral("remove"), path, code.value()));
        return false;
    }
    return true;
}

bool FileSystem::createDirectory(const QString &path, bool withIntermediates, Error *error)
{
    if (withIntermediates) {
        std::error_code code;
        std::filesystem::create_directories(native(path).constData(), code);
        if (!code)
            return true;
        Error::set(error,
            errorFor(
                codeForErrno(code.value(), WriteUnknownError), QStringLiteral("create folder"), path, code.value()));
        return false;
    }
    if (::mkdir(native(path).constData(), 0777) != 0) {
        const int saved = errno;
        Error::set(
            error, errorFor(codeForErrno(saved, WriteUnknownError), QStringLiteral("create folder"), path, saved));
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

std::optional<QString> FileSystem::destinationOfSymbolicLink(const QString &path, Error *error)
{
    std::error_code code;
    const std::filesystem::path target = std::filesystem::read_symlink(native(path).constData(), code);
    if (code) {
        Error::set(error, FileError::readError(path, code.value()));
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(target.c_str()));
}

std::optional<QStringList> FileSystem::contentsOfDirectory(const QString &path, bool includeHidden, Error *error)
{
    struct stat info;
    if (::stat(native(path).constData(), &info) != 0) {
        Error::set(error, FileError::readError(path, errno));
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        Error::set(error, FileError::readError(path, ENOTDIR));
        return std::nullopt;
    }
    QDir::Filters filters = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    if (includeHidden)
        filters |= QDir::Hidden;
    QStringList names = QDir(path).entryList(filters, QDir::Name);
    if (!includeHidden)
        names.erase(std::remove_if(names.begin(), names.end(),
                        [](const QString &name) { return name.startsWith(QLatin1Char('.')); }),
            names.end());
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
    values.isWritable = ::access(native(path).constData(), W_OK) == 0;
    values.name = QFileInfo(path).fileName();
    values.modificationDate = values.attributes.modificationDate();
    values.totalFileSize = qint64(info.st_blocks) * 512 > info.st_size ? qint64(info.st_blocks) * 512 : info.st_size;
    return values;
}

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

int FileSystem::renameAt(int fromDirFd, const char *from, int toDirFd, const char *to, unsigned flags)
{
    const int result
        = flags ? ::renameat2(fromDirFd, from, toDirFd, to, flags) : ::renameat(fromDirFd, from, toDirFd, to);
    return result == 0 ? 0 : errno;
}

} // namespace platform
