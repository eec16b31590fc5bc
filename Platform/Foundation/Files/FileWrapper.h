#pragma once

#include "Platform/Foundation/Files/FileAttributes.h"
#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// A file, folder or symbolic link as a tree of values that can be read from disk and written back whole.
// Made from a path, a folder's entries are listed at once but regular files are read only when their contents are
// first asked for, so a large package costs nothing for the files a reader never opens. Not safe for use from two
// threads at once: a lazy read changes the wrapper.
class FileWrapper
{
public:
    enum class Kind { Folder, RegularFile, SymbolicLink };

    // The file system's errors and codes: one table for every file operation.
    inline static const QString &ErrorDomain = FileSystem::ErrorDomain;
    using ErrorCode = FileSystem::ErrorCode;
    using enum FileSystem::ErrorCode;
    inline static const QString &PosixErrorKey = FileSystem::PosixErrorKey;

    using Children = QMap<QString, std::shared_ptr<FileWrapper>>;

    struct WriteOptions
    {
        // Keeps entries that appeared in the folder on disk after the wrapper read it; by default the wrapper's
        // children are the folder's whole contents.
        bool keepUnknownEntries = false;
        // False: the write builds a new item and fails (WriteFileExistsError) when one is at the path by then.
        bool replaceExisting = true;

        // Test switches: file systems that refuse hard links and rename flags, and a failure part-way.
        bool simulateNoLinksOrExchange = false;
        int failAfterEntries = -1; // fail once this many entries are in the new folder
    };

    // Reads the item at path without following a final symbolic link. With immediate, every regular file's
    // contents are read now and any unreadable one fails the whole read.
    static std::shared_ptr<FileWrapper> fromPath(const QString &path, bool immediate, Error *error);

    static std::shared_ptr<FileWrapper> folder(const Children &children = {});
    static std::shared_ptr<FileWrapper> regularFile(const QByteArray &contents);
    static std::shared_ptr<FileWrapper> symbolicLink(const QString &destination);

    Kind kind() const { return m_kind; }
    bool isFolder() const { return m_kind == Kind::Folder; }
    bool isRegularFile() const { return m_kind == Kind::RegularFile; }
    bool isSymbolicLink() const { return m_kind == Kind::SymbolicLink; }

    // The name the wrapper would like; filename is the one it has on disk or under its folder, which differs
    // when a folder renames a child to avoid a clash.
    const QString &preferredFilename() const { return m_preferredFilename; }
    void setPreferredFilename(const QString &name);
    const QString &filename() const { return m_filename; }
    void setFilename(const QString &name) { m_filename = name; }

    // From the last read or write; invalid for a wrapper made in memory.
    const FileAttributes &fileAttributes() const { return m_attributes; }

    // Folder: children keyed by file name.
    const Children &fileWrappers() const { return m_children; }
    // Adds under the child's preferred name, or under "<n>__<name>" when the name is taken; returns the key, which
    // also becomes the child's file name.
    QString addFileWrapper(const std::shared_ptr<FileWrapper> &child);
    QString addRegularFileWithContents(const QByteArray &contents, const QString &preferredFilename);
    void removeFileWrapper(const std::shared_ptr<FileWrapper> &child);
    // Empty when the child is not in this folder.
    QString keyForFileWrapper(const std::shared_ptr<FileWrapper> &child) const;

    // Regular file: read on first access unless read already. None when the file cannot be read;
    // contentsError() then says why.
    std::optional<QByteArray> regularFileContents();
    const Error &contentsError() const { return m_contentsError; }

    const QString &symbolicLinkDestination() const { return m_linkDestination; }

    // Replaces the item at path crash-safely: a reader sees the old item or the new one, never a mix, and a
    // failure leaves the old item as it was. Afterwards the wrapper and its children carry their new names and
    // attributes, so the next write can hard-link what it did not change.
    bool writeToPath(const QString &path, Error *error, const WriteOptions &options);
    bool writeToPath(const QString &path, Error *error) { return writeToPath(path, error, WriteOptions()); }

private:
    friend class FileWrapperWriter;

    explicit FileWrapper(Kind kind)
        : m_kind(kind)
    { }
    static std::shared_ptr<FileWrapper> read(const QString &path, bool immediate, Error *error);
    bool loadContents();

    Kind m_kind;
    QString m_preferredFilename;
    QString m_filename;
    FileAttributes m_attributes;
    // Where the wrapper was last read from or written to; empty for one made in memory.
    QString m_sourcePath;

    Children m_children;
    // Every name the folder has held since it was read: an entry on disk outside it is unknown, not removed.
    QSet<QString> m_knownNames;

    std::optional<QByteArray> m_contents;
    Error m_contentsError;

    QString m_linkDestination;
};

} // namespace platform

// Wrapper dictionaries carry file wrappers in QVariants.
Q_DECLARE_METATYPE(std::shared_ptr<platform::FileWrapper>)
