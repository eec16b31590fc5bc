/*
 * Keeps each pasteboard in its own folder, as items.plist beside a lock file, so that processes of
 * one user share it. Reads return a cached copy while the file's stamp is unchanged, and otherwise
 * parse it under a shared lock. The item setters end in update() and from there, like
 * setPersistent(), in Private::modify(), which reads the current state under the exclusive lock,
 * changes it and renames a new file into place. Changes of the general pasteboard are announced
 * after the locks are released. Where both locks are needed, the object's mutex is taken before
 * the folder's.
 */
#include "Platform/Services/System/Pasteboard.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const QString kChangeCountKey = QStringLiteral("changeCount");
const QString kPersistentKey = QStringLiteral("persistent");
const QString kItemsKey = QStringLiteral("items");
const QByteArray kItemsFile = "items.plist";
const QByteArray kLockFile = "lock";

// What items.plist holds.
struct Stored
{
    // Goes up by one with every stored change of the items, even to equal ones; changing
    // `persistent` leaves it alone.
    std::uint64_t changeCount = 0;
    bool persistent = false;
    QList<Pasteboard::Item> items;
};

// Which version of items.plist a cache holds: every write renames a new file into place, so a new inode (or time or
// size) means another write.
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has this size, so a default stamp matches none.
    qint64 size = -1;
    timespec modified {};

    // Device and inode name the file; size and time tell apart a later file that was given a freed
    // inode number again.
    bool operator==(const Stamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
    static Stamp of(const struct stat &status)
    {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    }
};

Error storageError(const QString &what, int number)
{
    return Error(Pasteboard::ErrorDomain, Pasteboard::StorageError,
        number ? QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(number))) : what);
}

bool isTextType(const QString &type)
{
    return type == Pasteboard::PlainTextType || type == Pasteboard::GenericPlainTextType
        || type == Pasteboard::HtmlType;
}

// Every value is stored as bytes, so the type key alone decides in fromDisk() what comes back:
// text types as strings, the rest as byte arrays. A string stored under another type therefore
// returns as its UTF-8 bytes.
QVariantMap toDisk(const Pasteboard::Item &item)
{
    QVariantMap stored;
    for (auto it = item.constBegin(); it != item.constEnd(); ++it) {
        if (it->typeId() == QMetaType::QString)
            stored.insert(it.key(), it->toString().toUtf8());
        else
            stored.insert(it.key(), it->toByteArray());
    }
    return stored;
}

Pasteboard::Item fromDisk(const QVariantMap &stored)
{
    Pasteboard::Item item;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        // A peer may have written a string where data belongs; both read the same.
        const QByteArray bytes = it->typeId() == QMetaType::QString ? it->toString().toUtf8() : it->toByteArray();
        if (isTextType(it.key()))
            item.insert(it.key(), QString::fromUtf8(bytes));
        else
            item.insert(it.key(), bytes);
    }
    return item;
}

// Makes (when asked) and checks one folder: a real folder of this user's, never a link someone left there.
bool useFolder(const QByteArray &path, bool create, Error *error)
{
    if (create && mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        Error::set(error, storageError(QStringLiteral("Cannot make %1").arg(QFile::decodeName(path)), errno));
        return false;
    }
    // lstat looks at a link itself, which then fails the folder test; stat would follow it.
    struct stat status;
    if (lstat(path.constData(), &status) != 0) {
        // When only looking, a folder that is not there is an ordinary answer and sets no error.
        if (create)
            Error::set(error, storageError(QStringLiteral("Cannot use %1").arg(QFile::decodeName(path)), errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        Error::set(error,
            storageError(QStringLiteral("%1 is not a folder of this user's own").arg(QFile::decodeName(path)), 0));
        return false;
    }
    return true;
}

bool useFolders(const QByteArray &base, const QList<QByteArray> &below, bool create, Error *error)
{
    QByteArray path = base;
    for (const QByteArray &name : below) {
        path += '/' + name;
        if (!useFolder(path, create, error))
            return false;
    }
    return true;
}

// "." and ".." are folder names of their own: their dots are encoded too.
QByteArray encodedName(const QString &name)
{
    // The name becomes a single folder: "a/b" turns into "a%2Fb". Since "%" is encoded as well,
    // the literal name "%2E" becomes "%252E" and cannot meet an encoded ".".
    QByteArray encoded = QUrl::toPercentEncoding(name);
    if (encoded == "." || encoded == "..")
        encoded.replace(".", "%2E");
    return encoded;
}

// The private per-user runtime folder (UrlOpener's, beside its sockets) holds every pasteboard: what they carry
// (clipboard contents, fill-in results) never outlives the session on disk.
QByteArray pasteboardsBase(bool create, Error *error)
{
    Error refused;
    const QString runtime = UrlOpener::runtimeFolder(create, &refused);
    if (runtime.isEmpty()) {
        if (create)
            Error::set(error, storageError(refused.description(), 0));
        return {};
    }
    return QFile::encodeName(runtime);
}

QString generalFolder(bool create, Error *error)
{
    const QByteArray base = pasteboardsBase(create, error);
    if (base.isEmpty() || !useFolders(base, {"pasteboards", "general"}, create, error))
        return {};
    return QFile::decodeName(base + "/pasteboards/general");
}

// Earlier versions kept named pasteboards in the data folder, where a fill-in result stayed across reboots.
void removeFormerNamedFolder(const QString &folder, const QByteArray &encoded)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString former = dataHome + QStringLiteral("/quillspinner/pasteboards/named/") + QFile::decodeName(encoded);
    const QFileInfo info(former);
    // If both paths lead to the same place, the folder in use must not be deleted.
    if (info.isDir() && !info.isSymLink() && info.canonicalFilePath() != QFileInfo(folder).canonicalFilePath())
        QDir(former).removeRecursively();
}

QString namedFolder(const QString &name, bool create, Error *error)
{
    const QByteArray encoded = encodedName(name);
    const QByteArray base = pasteboardsBase(create, error);
    if (base.isEmpty())
        return {};
    const QString folder = QFile::decodeName(base + "/pasteboards/named/" + encoded);
    if (create)
        removeFormerNamedFolder(folder, encoded);
    if (!useFolders(base, {"pasteboards", "named", encoded}, create, error))
        return {};
    return folder;
}

// An flock on the folder's lock file, held while it lives.
class FolderLock
{
public:
    // Waits until the lock is free. The lock file is separate because items.plist is replaced on
    // every write: a lock on it would stay with the old file. flock belongs to the opened file, so
    // two of these objects exclude each other within one process too, unless both are shared. On
    // failure held() is false.
    FolderLock(const QString &folder, bool exclusive, Error *error)
    {
        const QByteArray path = QFile::encodeName(folder) + '/' + kLockFile;
        m_fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            Error::set(error, storageError(QStringLiteral("Cannot open %1").arg(QFile::decodeName(path)), errno));
            return;
        }
        int result;
        do
            result = flock(m_fd, exclusive ? LOCK_EX : LOCK_SH);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            Error::set(error, storageError(QStringLiteral("Cannot lock %1").arg(QFile::decodeName(path)), errno));
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            close(m_fd); // closing drops the lock
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// write() may take only part, say 4 of 10 bytes, and the next round sends the other 6. A result of
// 0 counts as failure, or the loop might never end.
bool writeAll(int fd, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Replaces items.plist with a new file, so a reader never sees half of one. The caller holds the exclusive lock.
bool writeStored(const QString &folder, const Stored &stored, Stamp *stamp, Error *error)
{
    QVariantList items;
    for (const Pasteboard::Item &item : stored.items)
        items.append(toDisk(item));
    Error encodeError;
    const QByteArray data = PropertyList::writeXml(QVariantMap {{kChangeCountKey, qint64(stored.changeCount)},
                                                       {kPersistentKey, stored.persistent}, {kItemsKey, items}},
        &encodeError);
    if (data.isEmpty()) {
        Error::set(
            error, storageError(QStringLiteral("Cannot encode the items: %1").arg(encodeError.description()), 0));
        return false;
    }
    const QByteArray target = QFile::encodeName(folder) + '/' + kItemsFile;
    // In the same folder, because a rename is atomic only within one file system. mkostemp fills
    // in the X's in place, so afterwards `temporary` holds the real name.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Error::set(error, storageError(QStringLiteral("Cannot write in %1").arg(folder), errno));
        return false;
    }
    struct stat status;
    // The data must reach the disk before the rename, or a power failure could leave the new name
    // on an incomplete file. The stamp data is taken from the open descriptor; renaming changes
    // neither inode, size nor modification time, so it fits the final file.
    bool written = writeAll(fd, data) && fsync(fd) == 0 && fstat(fd, &status) == 0;
    // Saved before close() can change it.
    const int writeErrno = errno;
    close(fd);
    if (written && rename(temporary.constData(), target.constData()) != 0) {
        written = false;
        Error::set(error, storageError(QStringLiteral("Cannot replace %1").arg(QFile::decodeName(target)), errno));
    } else if (!written) {
        Error::set(error, storageError(QStringLiteral("Cannot write %1").arg(QFile::decodeName(target)), writeErrno));
    }
    if (!written) {
        unlink(temporary.constData());
        return false;
    }
    *stamp = Stamp::of(status);
    return true;
}

} // namespace

// One object's view of a pasteboard. Several objects may stand for the same folder, each with its
// own cache; what they share is on disk.
struct Pasteboard::Private
{
    QString name;
    bool general = false;
    mutable std::mutex mutex;
    // The last version read or written, so that reads of an unchanged file parse nothing.
    mutable QString cachedFolder;
    mutable std::optional<Stamp> cachedStamp;
    mutable Stored cached;

    QString folder(bool create, Error *error) const
    {
        // Looked up on every call, so a writer makes the folder again after remove().
        return general ? generalFolder(create, error) : namedFolder(name, create, error);
    }

    // Reads items.plist; the caller holds the folder's lock and `mutex`. A file that is missing or cannot be read
    // holds nothing.
    Stored readLocked(const QString &folder) const
    {
        const QByteArray path = QFile::encodeName(folder) + '/' + kItemsFile;
        const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0) {
            if (fd >= 0)
                close(fd);
            return {};
        }
        const Stamp stamp = Stamp::of(status);
        // modify() has not compared stamps before coming here, and for it an unchanged file saves
        // the parse.
        if (cachedStamp && *cachedStamp == stamp && cachedFolder == folder) {
            close(fd);
            return cached;
        }
        QFile file;
        QByteArray data;
        // On success QFile owns the descriptor and closes it; on failure it is still ours.
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            data = file.readAll();
        else
            close(fd);
        Error error;
        // After a failed parse the map is empty and gives count 0, not persistent, no items. That
        // result is cached like any other, so the same bad file is not parsed and logged on every
        // read.
        const QVariantMap map = PropertyList::read(data, &error).toMap();
        if (!error.isNull())
            SystemLog::write(QStringLiteral("Pasteboard %1 is unreadable: %2").arg(folder, error.description()));
        Stored stored;
        stored.changeCount = map.value(kChangeCountKey).toULongLong();
        stored.persistent = map.value(kPersistentKey).toBool();
        for (const QVariant &item : map.value(kItemsKey).toList())
            stored.items.append(fromDisk(item.toMap()));
        cachedFolder = folder;
        cachedStamp = stamp;
        cached = stored;
        return stored;
    }

    Stored read() const
    {
        // A lookup never makes the folder; none means an empty state with count 0.
        const QString where = folder(false, nullptr);
        if (where.isEmpty())
            return {};
        std::lock_guard guard(mutex);
        // Unchanged since the last look: no lock, no parse.
        struct stat status;
        const QByteArray path = QFile::encodeName(where) + '/' + kItemsFile;
        // The lock can be skipped here because a rename puts a complete file in place: the stamp
        // is either the old one or the new one.
        if (cachedStamp && cachedFolder == where && stat(path.constData(), &status) == 0
            && Stamp::of(status) == *cachedStamp)
            return cached;
        FolderLock lock(where, false, nullptr);
        return lock.held() ? readLocked(where) : Stored();
    }

    // Changes the stored state under the exclusive lock; `change` returns false to leave it as it is.
    // `changeCount` gets the new count when the items changed.
    bool modify(const std::function<bool(Stored &)> &change, bool itemsChange, std::optional<std::uint64_t> *changed,
        Error *error)
    {
        const QString where = folder(true, error);
        if (where.isEmpty())
            return false;
        std::lock_guard guard(mutex);
        FolderLock lock(where, true, error);
        if (!lock.held())
            return false;
        // Read inside the exclusive lock, so the change builds on the latest write of any process:
        // two processes adding items at count 4 reach 5 and 6 and keep both additions.
        Stored stored = readLocked(where);
        // Declining is a success: nothing is written and `changed` stays empty.
        if (!change(stored))
            return true;
        if (itemsChange)
            ++stored.changeCount;
        Stamp stamp;
        if (!writeStored(where, stored, &stamp, error))
            return false;
        // The stamp is of the file just written, so the next read needs no parse. After a failed
        // write the cache keeps the version read before.
        cachedFolder = where;
        cachedStamp = stamp;
        cached = stored;
        if (itemsChange && changed)
            *changed = stored.changeCount;
        return true;
    }
};

const QString Pasteboard::ChangedNotification = QStringLiteral("PasteboardChangedNotification");

Pasteboard::Pasteboard(std::unique_ptr<Private> d)
    : d(std::move(d))
{ }

Pasteboard::~Pasteboard() = default;

Pasteboard &Pasteboard::general()
{
    static Pasteboard pasteboard([] {
        auto d = std::make_unique<Private>();
        d->general = true;
        return d;
    }());
    return pasteboard;
}

// Each call gives a new object; those with the same name meet only through the folder. Null for an
// empty name, for a folder that is not there when `create` is false, or when it cannot be made.
std::shared_ptr<Pasteboard> Pasteboard::withName(const QString &name, bool create)
{
    if (name.isEmpty())
        return nullptr;
    Error error;
    if (namedFolder(name, create, &error).isEmpty()) {
        if (create)
            SystemLog::write(QStringLiteral("Cannot make pasteboard %1: %2").arg(name, error.description()));
        return nullptr;
    }
    auto d = std::make_unique<Private>();
    d->name = name;
    return std::shared_ptr<Pasteboard>(new Pasteboard(std::move(d)));
}

void Pasteboard::remove(const QString &name)
{
    if (name.isEmpty())
        return;
    const QString folder = namedFolder(name, false, nullptr);
    if (folder.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(folder);
    {
        // Under the lock, so no writer is halfway through a rename.
        FolderLock lock(folder, true, nullptr);
        unlink((path + '/' + kItemsFile).constData());
    }
    // rmdir takes only an empty folder, so both files go first.
    unlink((path + '/' + kLockFile).constData());
    rmdir(path.constData());
}

QString Pasteboard::name() const
{
    return d->name;
}

QString Pasteboard::folderPath() const
{
    return d->folder(false, nullptr);
}

bool Pasteboard::isPersistent() const
{
    return d->read().persistent;
}

void Pasteboard::setPersistent(bool persistent)
{
    Error error;
    const bool written = d->modify(
        [&](Stored &stored) {
            if (stored.persistent == persistent)
                return false;
            stored.persistent = persistent;
            return true;
        },
        false, nullptr, &error);
    if (!written)
        SystemLog::write(QStringLiteral("Cannot mark pasteboard %1: %2").arg(d->name, error.description()));
}

Pasteboard::Contents Pasteboard::contents() const
{
    // One read, so the count belongs to these items; changeCount() and items() called in turn
    // could see different versions.
    Stored stored = d->read();
    return {stored.changeCount, std::move(stored.items)};
}

// `change` runs with the mutex and the folder's lock held, so it must not call this pasteboard's
// methods: they would wait for the same locks. It gets the current contents and returns the new
// items, or nothing to leave them.
bool Pasteboard::update(const std::function<std::optional<QList<Item>>(const Contents &)> &change, Error *error)
{
    std::optional<std::uint64_t> count;
    const bool written = d->modify(
        [&](Stored &stored) {
            std::optional<QList<Item>> items = change({stored.changeCount, stored.items});
            if (!items)
                return false;
            stored.items = std::move(*items);
            return true;
        },
        true, &count, error);
    // Set only after a successful write, so a declined or failed change announces nothing.
    if (count)
        changed(*count);
    return written;
}

QList<Pasteboard::Item> Pasteboard::items() const
{
    return d->read().items;
}

qsizetype Pasteboard::numberOfItems() const
{
    return d->read().items.size();
}

bool Pasteboard::setItems(const QList<Item> &items, Error *error)
{
    return update([&](const Contents &) { return std::optional(items); }, error);
}

bool Pasteboard::addItems(const QList<Item> &items, Error *error)
{
    // Appended within the lock, where reading items() and then calling setItems() could lose
    // another process's write in between.
    return update([&](const Contents &now) { return std::optional(now.items + items); }, error);
}

std::optional<QString> Pasteboard::string() const
{
    const Item first = item();
    // Only the first item and only PlainTextType are looked at; the other text types are not.
    const auto plain = first.constFind(PlainTextType);
    if (plain == first.constEnd())
        return std::nullopt;
    return plain->toString();
}

void Pasteboard::setString(const QString &text)
{
    setItem({{PlainTextType, text}});
}

std::optional<QByteArray> Pasteboard::dataForType(const QString &type) const
{
    const Item first = item();
    const auto found = first.constFind(type);
    if (found == first.constEnd())
        return std::nullopt;
    // Text comes as UTF-8, the same bytes that are on disk.
    return found->typeId() == QMetaType::QString ? found->toString().toUtf8() : found->toByteArray();
}

void Pasteboard::setData(const QByteArray &data, const QString &type)
{
    setItem({{type, data}});
}

Pasteboard::Item Pasteboard::item() const
{
    const QList<Item> all = items();
    return all.isEmpty() ? Item() : all.constFirst();
}

void Pasteboard::setItem(const Item &representations)
{
    Error error;
    // No representations means no items, so numberOfItems() is 0, not 1 with an empty item.
    if (!setItems(representations.isEmpty() ? QList<Item>() : QList<Item> {representations}, &error))
        SystemLog::write(QStringLiteral("Cannot write pasteboard %1: %2").arg(d->name, error.description()));
}

void Pasteboard::clear()
{
    setItem({});
}

std::uint64_t Pasteboard::changeCount() const
{
    return d->read().changeCount;
}

void Pasteboard::changed(std::uint64_t changeCount)
{
    // Named pasteboards change without a notification; their users can compare changeCount().
    if (!d->general)
        return;
    // Outside the locks: observers read the pasteboard back.
    NotificationCenter::defaultCenter().postNotification(
        ChangedNotification, QVariant(), {{QStringLiteral("changeCount"), QVariant::fromValue(changeCount)}});
}

} // namespace platform
