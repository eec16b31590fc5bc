#pragma once

#include "Platform/Foundation/Files/FileSystem.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

namespace platform {

// The real file system with failures a test chooses, since CI runs as root (permissions stop nothing) on a disk that
// neither folds case nor fills up: items made unwritable, a case-folding file system, running out of space after
// some bytes, a rename that fails. Safe to use from several threads.
class TestingFileSystem : public FileSystem
{
public:
    // Makes a file system current for its own lifetime, so that a test that ends early cannot leave it installed.
    class Installer
    {
    public:
        explicit Installer(FileSystem &fileSystem)
            : m_previous(install(&fileSystem))
        { }
        ~Installer() { install(m_previous); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;

    private:
        FileSystem *m_previous;
    };

    // Makes `fileSystem` current (nullptr: the real one) and returns the one current before.
    static FileSystem *install(FileSystem *fileSystem) { return FileSystem::setCurrent(fileSystem); }

    // The item at path and everything under it read as not writable, and creating, writing, renaming or removing
    // any of it fails with EACCES (WriteNoPermissionError).
    void setWritable(const QString &path, bool writable);
    // Names that differ from a stored one only in case find the stored item, as on a case-insensitive volume.
    void setCaseFolding(bool folds);
    // Writes fail with ENOSPC (WriteOutOfSpaceError) once this many more bytes were written; negative: no limit.
    void setSpaceLeft(qint64 bytes);
    qint64 bytesWritten() const;
    // The next `times` renames onto path (every one when negative) fail with errnoValue; 0 lets them through again.
    void setRenameError(const QString &path, int errnoValue, int times = -1);
    // Hard links fail with errnoValue, as on a file system that refuses them; 0 lets them through again.
    void setLinkError(int errnoValue);
    // fsync of the item at path fails with errnoValue; 0 lets it through again.
    void setSyncError(const QString &path, int errnoValue);

    bool copyItem(const QString &from, const QString &to, Error *error) override;
    bool moveItem(const QString &from, const QString &to, Error *error) override;
    bool removeItem(const QString &path, Error *error) override;
    bool createDirectory(const QString &path, bool withIntermediates, Error *error) override;
    std::optional<FileAttributes> attributesOfItem(const QString &path, Error *error) override;
    std::optional<QString> destinationOfSymbolicLink(const QString &path, Error *error) override;
    std::optional<QStringList> contentsOfDirectory(const QString &path, bool includeHidden, Error *error) override;
    std::optional<ResourceValues> resourceValues(const QString &path, Error *error) override;
    int writeAll(int fd, const char *data, qint64 size) override;
    int renameAt(int fromDirFd, const char *from, int toDirFd, const char *to, unsigned flags) override;
    int linkAt(int fromDirFd, const char *from, int toDirFd, const char *to) override;
    int synchronize(int fd) override;

private:
    // The absolute path, with each name replaced by the stored one that matches it when case folds.
    QString resolve(const QString &path) const;
    bool isWritable(const QString &resolvedPath) const;
    // Fails with EACCES when a resolved path is not writable.
    bool checkWritable(const QString &action, const QString &resolvedPath, Error *error) const;

    mutable QMutex m_mutex;
    QStringList m_unwritable;
    bool m_caseFolding = false;
    qint64 m_spaceLeft = -1;
    qint64 m_bytesWritten = 0;
    struct RenameError
    {
        int errnoValue;
        int times;
    };
    QMap<QString, RenameError> m_renameErrors;
    int m_linkError = 0;
    QMap<QString, int> m_syncErrors;
};

} // namespace platform
