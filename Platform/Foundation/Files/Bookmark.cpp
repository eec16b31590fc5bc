/*
 * Turns a path into a property list with the item's device and inode, and later finds the item
 * again from that data. Both resolve() and updatedIdentity() go through decode(), which checks the
 * fields before they are used. resolve() tries the stored path first and only then compares the
 * identity of the other entries in the folder. The access functions at the end are separate from
 * this: they keep a count of open accesses per path under one mutex.
 */
#include "Platform/Foundation/Files/Bookmark.h"

#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/Serialization/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QStorageInfo>
#include <QUrl>

namespace platform {

namespace {

const QString kPath = QStringLiteral("path");
const QString kDevice = QStringLiteral("device");
const QString kInode = QStringLiteral("inode");
const QString kResourceValues = QStringLiteral("resourceValues");

// Device and inode are needed together, since an inode number is unique only within its device.
struct Identity
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
};

Error noSuchFile(const QString &path)
{
    const QString description = QStringLiteral("The file \u201c%1\u201d couldn\u2019t be found.").arg(path);
    return Error(Bookmark::ErrorDomain, Bookmark::NoSuchFileError, description,
        {{Error::DescriptionKey, description}, {Error::FilePathKey, path}});
}

Error corrupt(const QString &why)
{
    const QString description = QStringLiteral("The bookmark data is damaged: %1").arg(why);
    return Error(
        Bookmark::ErrorDomain, Bookmark::CorruptDataError, description, {{Error::DescriptionKey, description}});
}

// An invalid QVariant marks an unknown key, which create() then leaves out of the bookmark.
QVariant resourceValue(const QString &key, const QString &path, const ResourceValues &values)
{
    if (key == Bookmark::PathKey)
        return path;
    if (key == Bookmark::TypeIdentifierKey) {
        // Tested before the name is matched, because a link called a.png would otherwise get the
        // type of an image.
        if (values.isSymbolicLink)
            return QStringLiteral("inode/symlink");
        // Matching by extension goes by the name alone, so the file is not opened.
        return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    }
    if (key == Bookmark::HasHiddenExtensionKey)
        return false;
    if (key == Bookmark::IsSymbolicLinkKey)
        return values.isSymbolicLink;
    // A folder counts as a package when its name has a suffix: Report.bundle does, Report does
    // not.
    if (key == Bookmark::IsPackageKey)
        return values.isDirectory && !QFileInfo(path).suffix().isEmpty();
    if (key == Bookmark::VolumeURLKey)
        return QUrl::fromLocalFile(QStorageInfo(path).rootPath()).toString();
    if (key == Bookmark::VolumeIdentifierKey)
        return values.attributes.device();
    if (key == Bookmark::IsWritableKey)
        return values.isWritable;
    if (key == Bookmark::DocumentIdentifierKey)
        return values.attributes.inode();
    if (key == Bookmark::ContentModificationDateKey)
        return values.modificationDate;
    return {};
}

// Fills `identity` only on success. The whole map is returned so that updatedIdentity() can
// replace two entries and keep the rest, resource values included.
std::optional<QVariantMap> decode(const QByteArray &data, Identity *identity, Error *error)
{
    Error readError;
    const QVariant value = PropertyList::read(data, &readError);
    // Data that cannot be read and a list whose root is another type both end here; a null
    // readError marks the second case.
    if (value.typeId() != QMetaType::QVariantMap) {
        Error::set(error, corrupt(readError.isNull() ? QStringLiteral("not a dictionary") : readError.description()));
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    const QVariant path = map.value(kPath), device = map.value(kDevice), inode = map.value(kInode);
    // create() stores unsigned numbers, but a number read back from text need not keep its
    // signedness, so both kinds are accepted.
    const auto isInteger
        = [](const QVariant &v) { return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::ULongLong; };
    // A relative path is refused because it would depend on the current directory of whichever
    // process resolves it.
    if (path.typeId() != QMetaType::QString || !QDir::isAbsolutePath(path.toString()) || !isInteger(device)
        || !isInteger(inode)) {
        Error::set(error, corrupt(QStringLiteral("no path or identity")));
        return std::nullopt;
    }
    *identity = {path.toString(), device.toULongLong(), inode.toULongLong()};
    return map;
}

// Size and time are left out on purpose of this test: a file edited in place is still the same
// item, unlike in FileAttributes::sameFileAs().
bool sameIdentity(const FileAttributes &attributes, const Identity &identity)
{
    return attributes.device() == identity.device && attributes.inode() == identity.inode;
}

// Open accesses by path. An entry is erased when its count reaches zero; both this and
// g_accessRefused are touched only under g_accessMutex.
QHash<QString, int> g_openAccesses;
QMutex g_accessMutex;
bool g_accessRefused = false;

} // namespace

std::optional<QByteArray> Bookmark::create(const QString &path, const QStringList &resourceKeys, Error *error)
{
    // Makes the path absolute, as decode() demands, and tidy: /a/../b becomes /b. Symbolic links
    // are not followed, so a bookmark of a link keeps the link's own path.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const std::optional<ResourceValues> values = FileSystem::current().resourceValues(absolute, error);
    if (!values)
        return std::nullopt;
    QVariantMap stored;
    for (const QString &key : resourceKeys) {
        const QVariant value = resourceValue(key, absolute, *values);
        if (value.isValid())
            stored.insert(key, value);
    }
    const QVariantMap bookmark {{kPath, absolute}, {kDevice, values->attributes.device()},
        {kInode, values->attributes.inode()}, {kResourceValues, stored}};
    const QByteArray data = PropertyList::writeXml(bookmark, error);
    // Empty output means the write failed; `error` was handed to writeXml() for the reason.
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<Bookmark::Resolved> Bookmark::resolve(const QByteArray &data, Error *error)
{
    Identity identity;
    if (!decode(data, &identity, error))
        return std::nullopt;
    FileSystem &fileSystem = FileSystem::current();
    // The path wins over the identity. If /a/x was saved with inode 7 and now has inode 9, the
    // answer is /a/x, stale, even when inode 7 now sits at /a/y. No error is passed on, as a
    // failure here only leads to the search below.
    if (const auto attributes = fileSystem.attributesOfItem(identity.path, nullptr))
        return Resolved {identity.path, !sameIdentity(*attributes, identity)};
    // Renamed within its folder: the same item under another name.
    const QFileInfo info(identity.path);
    const QString folder = info.path();
    // A folder that cannot be listed is treated like one without a match and ends in the
    // no-such-file error.
    if (const auto names = fileSystem.contentsOfDirectory(folder, true, nullptr)) {
        for (const QString &name : *names) {
            const QString candidate = folder + QLatin1Char('/') + name;
            const auto attributes = fileSystem.attributesOfItem(candidate, nullptr);
            // An entry that disappears after the listing has no attributes and is passed over.
            if (attributes && sameIdentity(*attributes, identity))
                return Resolved {candidate, true};
        }
    }
    Error::set(error, noSuchFile(identity.path));
    return std::nullopt;
}

// Takes whatever item is at the stored path now, without comparing it with the old identity. The
// stored resource values stay as they were.
std::optional<QByteArray> Bookmark::updatedIdentity(const QByteArray &data, Error *error)
{
    Identity identity;
    std::optional<QVariantMap> map = decode(data, &identity, error);
    if (!map)
        return std::nullopt;
    const auto attributes = FileSystem::current().attributesOfItem(identity.path, nullptr);
    if (!attributes) {
        Error::set(error, noSuchFile(identity.path));
        return std::nullopt;
    }
    map->insert(kDevice, attributes->device());
    map->insert(kInode, attributes->inode());
    const QByteArray updated = PropertyList::writeXml(*map, error);
    if (updated.isEmpty())
        return std::nullopt;
    return updated;
}

// Each successful start needs its own stop() with the same string: paths are compared as text, so
// /a and /a/ are counted apart.
bool SecurityScopedAccess::start(const QString &path)
{
    QMutexLocker locker(&g_accessMutex);
    if (g_accessRefused)
        return false;
    ++g_openAccesses[path];
    return true;
}

void SecurityScopedAccess::stop(const QString &path)
{
    QMutexLocker locker(&g_accessMutex);
    const auto it = g_openAccesses.find(path);
    // A stop without an open access is ignored, so a count cannot go below zero.
    if (it == g_openAccesses.end())
        return;
    if (--it.value() == 0)
        g_openAccesses.erase(it);
}

void SecurityScopedAccess::setRefusedForTesting(bool refused)
{
    QMutexLocker locker(&g_accessMutex);
    // Affects later starts only; accesses already open stay counted until they are stopped.
    g_accessRefused = refused;
}

int SecurityScopedAccess::openCountForTesting()
{
    QMutexLocker locker(&g_accessMutex);
    // Adds up the counts, not the paths: /a opened twice and /b once gives 3.
    int count = 0;
    for (const int open : std::as_const(g_openAccesses))
        count += open;
    return count;
}

} // namespace platform
