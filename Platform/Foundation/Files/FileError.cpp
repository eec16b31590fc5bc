#include "Platform/Foundation/Files/FileError.h"

#include "Platform/Foundation/Files/FileWrapper.h"

#include <cerrno>
#include <cstring>

namespace platform {

Error FileError::fromErrno(qint64 code, const QString &action, const QString &path, int errnoValue)
{
    const QString description
        = QStringLiteral("Cannot %1 %2: %3").arg(action, path, QString::fromLocal8Bit(std::strerror(errnoValue)));
    return Error(FileWrapper::ErrorDomain, code, description,
        {{Error::DescriptionKey, description}, {Error::FilePathKey, path}, {FileWrapper::PosixErrorKey, errnoValue}});
}

Error FileError::readError(const QString &path, int errnoValue)
{
    const qint64 code = errnoValue == ENOENT ? FileWrapper::ReadNoSuchFileError : FileWrapper::ReadUnknownError;
    return fromErrno(code, QStringLiteral("read"), path, errnoValue);
}

Error FileError::writeError(const QString &action, const QString &path, int errnoValue)
{
    return fromErrno(FileWrapper::WriteUnknownError, action, path, errnoValue);
}

} // namespace platform
