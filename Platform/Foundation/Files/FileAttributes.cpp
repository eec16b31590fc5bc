/*
 * Copies a stat result into a value object and tells whether two such snapshots show the same
 * unchanged file.
 */
#include "Platform/Foundation/Files/FileAttributes.h"

namespace platform {

FileAttributes FileAttributes::fromStat(const struct stat &info)
{
    FileAttributes attributes;
    attributes.m_valid = true;
    attributes.m_modificationTime = info.st_mtim;
    // Nanoseconds are cut to whole milliseconds: 5 s and 1,999,999 ns give 5001.
    attributes.m_modificationDate
        = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    attributes.m_size = info.st_size;
    attributes.m_device = info.st_dev;
    attributes.m_inode = info.st_ino;
    attributes.m_isDirectory = S_ISDIR(info.st_mode);
    attributes.m_permissions = info.st_mode & 07777;
    return attributes;
}

// An invalid object matches nothing, not even itself. Times are compared to the nanosecond, as the
// date would hide changes within one millisecond.
bool FileAttributes::sameFileAs(const FileAttributes &other) const
{
    return m_valid && other.m_valid && m_device == other.m_device && m_inode == other.m_inode && m_size == other.m_size
        && m_modificationTime.tv_sec == other.m_modificationTime.tv_sec
        && m_modificationTime.tv_nsec == other.m_modificationTime.tv_nsec;
}

} // namespace platform
