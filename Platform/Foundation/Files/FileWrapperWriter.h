#pragma once

#include "Platform/Foundation/Files/FileWrapper.h"

namespace platform {

// Writes a file wrapper crash-safely: the new item is built under a hidden temporary name beside the target,
// every file and folder is synced, and only then is it swapped in, so a crash or failure at any point leaves the
// old item or the new one, never a mix.
class FileWrapperWriter
{
public:
    explicit FileWrapperWriter(const FileWrapper::WriteOptions &options)
        : m_options(options)
    { }

    bool write(FileWrapper &wrapper, const QString &path, Error *error);

    // Undoes what writes killed part-way left in path's folder, for any item there: an item moved aside goes back
    // where nothing took its place, the rest is removed. Hidden siblings of a writer still running are left alone.
    static bool recoverInterruptedWrites(const QString &path, Error *error);
    // Whether path's folder holds anything of the kind whose writer is gone.
    static bool hasInterruptedWrites(const QString &path);
    // Removes the item in one step: renamed aside first, so a crash during the removal leaves no part of it under
    // its name. A missing item fails with NoSuchFileError.
    static bool removeItem(const QString &path, Error *error);

private:
    inline static const QString TemporaryPurpose = QStringLiteral("tmp");
    inline static const QString AsidePurpose = QStringLiteral("old");
    inline static const QString DeletionPurpose = QStringLiteral("del");

    // Builds the item at target; oldPath is what it replaces there (empty when nothing), where unchanged entries
    // are hard-linked from and unknown entries found.
    bool build(FileWrapper &wrapper, const QString &target, const QString &oldPath);
    bool buildFolder(FileWrapper &folder, const QString &target, const QString &oldPath);
    bool buildRegularFile(FileWrapper &file, const QString &target, const QString &oldPath);
    bool writeFile(const QString &target, const QByteArray &contents, const FileAttributes &attributes);
    bool countEntry(const QString &target);
    bool install(const QString &temporary, const QString &path, bool exchange, bool newIsFolder);
    bool installByRenamingAside(const QString &temporary, const QString &path);
    static int syncFolder(const QString &path);
    static void syncParent(const QString &path);
    bool fail(const QString &action, const QString &path, int errnoValue);
    static bool renameFlagsRefused(int errnoValue);
    static bool linksRefused(int errnoValue);
    // ".<name>.<purpose>-<16 hex digits>" beside path: the writing process's id in the first 8, so that a later
    // write can tell a sibling whose writer is gone from one still being written.
    static QString temporarySibling(const QString &path, const QString &purpose);
    static void removeTree(const QString &path);
    static void refresh(FileWrapper &wrapper, const QString &path);

    FileWrapper::WriteOptions m_options;
    // Set once the file system refuses a hard link: the rest is copied without asking again.
    bool m_linksRefused = false;
    int m_entries = 0;
    Error m_error;
};

} // namespace platform
