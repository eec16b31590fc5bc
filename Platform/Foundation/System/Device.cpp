/*
 * Answers questions about the host, mixing stored, live and fixed values. The vendor identifier
 * lives in a file under the home folder: the first request reads it or creates it, and later ones
 * use a cached copy. The interface idiom is an atomic held for the whole process, so any thread
 * may read it while another sets it. Name and version lookups keep no state.
 */
#include "Platform/Foundation/System/Device.h"

#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QUuid>

#include <atomic>

namespace platform {

namespace {

std::atomic<Device::InterfaceIdiom> s_idiom {Device::InterfaceIdiom::Tablet};

QString identifierFilePath()
{
    return HomeDirectory::filePath(QStringLiteral("Library/VendorIdentifier"));
}

QString readIdentifier(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The 64-byte limit leaves room for the 36 characters and the newline that createIdentifier
    // writes. Text that does not parse gives a null UUID and so an empty result, which callers
    // treat like a missing file.
    const QUuid uuid = QUuid::fromString(QString::fromLatin1(file.read(64).trimmed()));
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Writes a fresh identifier unless another process got there first; either way
// answers the identifier that is now on disk (or the fresh one when the folder
// cannot be written).
QString createIdentifier(const QString &path)
{
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The temporary file sits in the destination folder, so the rename stays within one file
    // system. On the early returns its destructor deletes it.
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    if (!temporary.open() || temporary.write(fresh.toLatin1() + '\n') < 0 || !temporary.flush())
        return fresh;
    temporary.close();
    // Only a complete file ever appears under the final name, and QFile::rename
    // fails rather than replace another process's identifier.
    if (!QFile::rename(temporary.fileName(), path)) {
        // The rename failed, most likely because another process won the race; its identifier must
        // be adopted, or the two would answer differently.
        const QString existing = readIdentifier(path);
        if (!existing.isEmpty())
            return existing;
        QFile::remove(path); // unreadable: replace it
        if (!QFile::rename(temporary.fileName(), path))
            return fresh;
    }
    temporary.setAutoRemove(false);
    return fresh;
}

} // namespace

QString Device::vendorIdentifier()
{
    static QMutex mutex;
    static QString cachedPath;
    static QString cached;
    QMutexLocker locker(&mutex);
    const QString path = identifierFilePath();
    // The cache holds for one path only: when the home folder changes, the file there is read
    // instead. The lock is kept during the file work, so two threads cannot both create an
    // identifier.
    if (cachedPath != path || cached.isEmpty()) {
        cached = readIdentifier(path);
        if (cached.isEmpty())
            cached = createIdentifier(path);
        cachedPath = path;
    }
    return cached;
}

QString Device::name()
{
    return QSysInfo::machineHostName();
}

Device::InterfaceIdiom Device::interfaceIdiom()
{
    return s_idiom.load();
}

void Device::setInterfaceIdiom(InterfaceIdiom idiom)
{
    s_idiom.store(idiom);
}

QString Device::systemVersion()
{
    return QStringLiteral("9.0");
}

int Device::compareVersions(const QString &left, const QString &right)
{
    const QStringList leftParts = left.split(QLatin1Char('.'));
    const QStringList rightParts = right.split(QLatin1Char('.'));
    // Walks to the end of the longer version. "9.0.1" against "9" compares 9 with 9, 0 with 0,
    // then 1 with the filled-in 0, and answers 1. A component that is not a number counts as 0.
    for (qsizetype i = 0; i < std::max(leftParts.size(), rightParts.size()); ++i) {
        const qulonglong a = i < leftParts.size() ? leftParts[i].toULongLong() : 0;
        const qulonglong b = i < rightParts.size() ? rightParts[i].toULongLong() : 0;
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

} // namespace platform
