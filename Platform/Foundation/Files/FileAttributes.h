#pragma once

#include <QDateTime>

#include <sys/stat.h>
#include <time.h>

namespace platform {

// What the file system says about one item, as an lstat() saw it when a wrapper was read or written.
class FileAttributes
{
public:
    FileAttributes() = default;
    static FileAttributes fromStat(const struct stat &info);

    // False for an item made in memory and not yet written.
    bool isValid() const { return m_valid; }

    // In UTC. QDateTime keeps milliseconds, so the full time stays in modificationTime().
    const QDateTime &modificationDate() const { return m_modificationDate; }
    const timespec &modificationTime() const { return m_modificationTime; }
    qint64 size() const { return m_size; }
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }
    bool isDirectory() const { return m_isDirectory; }
    // Permission bits (07777), kept when an item is copied.
    mode_t permissions() const { return m_permissions; }

    // Same item, not rewritten since: what a hard link of an unchanged entry relies on.
    bool sameFileAs(const FileAttributes &other) const;

private:
    bool m_valid = false;
    QDateTime m_modificationDate;
    timespec m_modificationTime {};
    qint64 m_size = 0;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_isDirectory = false;
    mode_t m_permissions = 0;
};

} // namespace platform
