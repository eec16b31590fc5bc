#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// opendir(3) by way of open(2): a descriptor made by a call that race detectors follow, so one that another thread
// closed and this one gets again is not taken for a race. Null with errno set when the folder cannot be opened.
inline DIR *openFolderStream(const char *nativePath)
{
    const int descriptor = ::open(nativePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    DIR *folder = ::fdopendir(descriptor);
    if (!folder) {
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
    }
    return folder;
}

} // namespace platform
