/*
 * Sorts errno values into the file system error codes that callers test for and builds the error
 * around them. Reads and writes have separate mappings, which meet in fromErrno for the text and
 * user info.
 */
#include "Platform/Foundation/Files/FileError.h"

#include "Platform/Foundation/Files/FileSystem.h"

#include <cerrno>
#include <cstring>

namespace platform {

Error FileError::fromErrno(qint64 code, const QString &action, const QString &path, int errnoValue)
{
    const QString description
        = QStringLiteral("Cannot %1 %2: %3").arg(action, path, QString::fromLocal8Bit(std::strerror(errnoValue)));
    return Error(FileSystem::ErrorDomain, code, description,
        {{Error::DescriptionKey, description}, {Error::FilePathKey, path}, {FileSystem::PosixErrorKey, errnoValue}});
}

Error FileError::readError(const QString &path, int errnoValue)
{
    qint64 code = FileSystem::ReadUnknownError;
    // ENOTDIR means that a parent in the path is no folder, so the item cannot exist either.
    if (errnoValue == ENOENT || errnoValue == ENOTDIR)
        code = FileSystem::ReadNoSuchFileError;
    else if (errnoValue == EACCES || errnoValue == EPERM)
        code = FileSystem::ReadNoPermissionError;
    return fromErrno(code, QStringLiteral("read"), path, errnoValue);
}

Error FileError::writeError(const QString &action, const QString &path, int errnoValue)
{
    return fromErrno(writeCode(errnoValue), action, path, errnoValue);
}

qint64 FileError::writeCode(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return FileSystem::NoSuchFileError;
    case EEXIST:
    // A folder that still has entries counts as an existing item in the way.
    case ENOTEMPTY:
        return FileSystem::WriteFileExistsError;
    case EACCES:
    case EPERM:
    // A read-only file system is reported as missing permission, although no change of file modes
    // would help.
    case EROFS:
        return FileSystem::WriteNoPermissionError;
    case ENOSPC:
    case EDQUOT:
        return FileSystem::WriteOutOfSpaceError;
    default:
        return FileSystem::WriteUnknownError;
    }
}

} // namespace platform
