#pragma once

#include "Platform/Foundation/System/Error.h"

namespace platform {

// Turns a failed system call into the error a file wrapper reports.
class FileError
{
public:
    // "Cannot <action> <path>: <strerror>", with the path and errno in the user info. A read of a missing item
    // gets the no-such-file code that callers test for.
    static Error fromErrno(qint64 code, const QString &action, const QString &path, int errnoValue);
    static Error readError(const QString &path, int errnoValue);
    static Error writeError(const QString &action, const QString &path, int errnoValue);
};

} // namespace platform
