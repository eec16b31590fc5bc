#pragma once

#include "Platform/Foundation/Files/FileAttributes.h"
#include "Platform/Foundation/System/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// What a resource-value request can tell about one item.
struct ResourceValues
{
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    bool isWritable = false;
    // The name as the file system stores it (differs from the asked one on a case-folding file system).
    QString name;
    QDateTime modificationDate; // UTC
    qint64 totalFileSize = 0;
    FileAttributes attributes;
};

// Every file operation of the settings layer goes through the current file system, so that tests can make an item
// unwritable, a file system fold case, a write run out of space or a rename fail (CI runs as root, where none of
// that happens for real). Errors carry the platform's file codes in FileSystem::ErrorDomain.
class FileSystem
{
public:
    inline static const QString ErrorDomain = QStringLiteral("FileErrorDomain");
    enum ErrorCode : qint64 {
        NoSuchFileError = 4,
        ReadUnknownError = 256,
        ReadNoPermissionError = 257,
        ReadNoSuchFileError = 260,
        WriteUnknownError = 512,
        WriteNoPermissionError = 513,
        WriteFileExistsError = 516,
        WriteOutOfSpaceError = 640,
    };
    // User-info key of the errno behind an error.
    inline static const QString PosixErrorKey = QStringLiteral("PosixError");

    // The real file system unless a test installed another (through TestingFileSystem, in the test kit).
    static FileSystem &current();

    virtual ~FileSystem();

    // Copies a file, link or folder tree, whole or not at all; fails with WriteFileExistsError when `to` exists,
    // ReadNoSuchFileError when `from` does not.
    virtual bool copyItem(const QString &from, const QString &to, Error *error);
    // rename(2), falling back to copy and remove across devices; WriteFileExistsError when `to` exists.
    virtual bool moveItem(const QString &from, const QString &to, Error *error);
    // Removes a file, link or whole folder; NoSuchFileError when nothing is there.
    virtual bool removeItem(const QString &path, Error *error);
    virtual bool createDirectory(const QString &path, bool withIntermediates, Error *error);
    // lstat(2) of the item (a final link is not followed); ReadNoSuchFileError when missing.
    virtual std::optional<FileAttributes> attributesOfItem(const QString &path, Error *error);
    // The text stored in a symbolic link, unchanged.
    virtual std::optional<QString> destinationOfSymbolicLink(const QString &path, Error *error);
    // Names in a folder in code-unit order, hidden ones (leading '.') left out unless asked for.
    virtual std::optional<QStringList> contentsOfDirectory(const QString &path, bool includeHidden, Error *error);
    // Resource values of the item (a final link is not followed, except for isWritable, asked of what it names).
    virtual std::optional<ResourceValues> resourceValues(const QString &path, Error *error);

    // Low-level steps the crash-safe writers use, so a test can fail them. Each returns 0 or an errno value.
    virtual int writeAll(int fd, const char *data, qint64 size);
    virtual int renameAt(int fromDirFd, const char *from, int toDirFd, const char *to, unsigned flags);
    virtual int linkAt(int fromDirFd, const char *from, int toDirFd, const char *to);
    // fsync(2)
    virtual int synchronize(int fd);

private:
    friend class TestingFileSystem;
    // Installs another file system; nullptr restores the real one. Returns the one installed before.
    static FileSystem *setCurrent(FileSystem *fileSystem);
};

} // namespace platform
