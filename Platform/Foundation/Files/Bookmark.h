#pragma once

#include "Platform/Foundation/System/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// A saved reference to a file or folder that survives a rename within its folder: a small XML property list of the
// path, the device and inode, and the resource values asked for when it was made.
class Bookmark
{
public:
    inline static const QString ErrorDomain = QStringLiteral("FileErrorDomain");
    // The item is gone; the data is not a bookmark.
    enum ErrorCode : qint64 { NoSuchFileError = 4, CorruptDataError = 259 };

    // Resource keys whose values a bookmark can carry.
    inline static const QString PathKey = QStringLiteral("path");
    inline static const QString TypeIdentifierKey = QStringLiteral("typeIdentifier");
    inline static const QString HasHiddenExtensionKey = QStringLiteral("hasHiddenExtension");
    inline static const QString IsSymbolicLinkKey = QStringLiteral("isSymbolicLink");
    inline static const QString IsPackageKey = QStringLiteral("isPackage");
    inline static const QString VolumeURLKey = QStringLiteral("volumeURL");
    inline static const QString VolumeIdentifierKey = QStringLiteral("volumeIdentifier");
    inline static const QString IsWritableKey = QStringLiteral("isWritable");
    inline static const QString DocumentIdentifierKey = QStringLiteral("documentIdentifier");
    inline static const QString ContentModificationDateKey = QStringLiteral("contentModificationDate");

    struct Resolved
    {
        QString path;
        bool stale = false; // true when the bookmark should be made again (the item was renamed or replaced)
    };

    // The item must exist (else the file system's no-such-file error). `resourceKeys` name the values stored;
    // keys not listed above are left out.
    static std::optional<QByteArray> create(const QString &path, const QStringList &resourceKeys, Error *error);
    // Same path and identity: that path. Same path, another item (replaced): that path, stale. An item with the
    // same device and inode under another name in the same folder: its new path, stale. Anything else fails.
    static std::optional<Resolved> resolve(const QByteArray &data, Error *error);
    // After a write swaps a new item in at the same path: the data with its new device and inode.
    static std::optional<QByteArray> updatedIdentity(const QByteArray &data, Error *error);
};

// Access to an item outside the application's own folders. Always granted here unless a test refuses it.
class SecurityScopedAccess
{
public:
    static bool start(const QString &path);
    static void stop(const QString &path);
    static void setRefusedForTesting(bool refused);
    // How many accesses are open now (tests check that none leaks).
    static int openCountForTesting();
};

} // namespace platform
