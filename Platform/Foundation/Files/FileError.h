#pragma once

#include "Platform/Foundation/System/Error.h"

namespace platform {

// Turns a failed system call into an error of FileSystem::ErrorDomain with the codes of FileSystem.h.
class FileError
{
public:
    // "Cannot <action> <path>: <strerror>", with the path and errno in the user info.
    static Error fromErrno(qint64 code, const QString &action, const QString &path, int errnoValue);
    // A read of a missing item gets the no-such-file code that callers test for.
    static Error readError(const QString &path, int errnoValue);
    static Error writeError(const QString &action, const QString &path, int errnoValue);
    // The code of a failed change: missing item, existing item, no permission, out of space, or unknown.
    static qint64 writeCode(int errnoValue);
};

} // namespace platform
