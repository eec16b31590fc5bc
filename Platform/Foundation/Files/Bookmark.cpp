#include "Platform/Foundation/Files/Bookmark.h"

#include <QMutex>
#include <QStringList>

// Placeholder until bookmarks land: no bookmark can be made or resolved; access is counted and granted.

namespace platform {

namespace {

QMutex g_mutex;
QStringList g_open;
bool g_refused = false;

Error unavailable()
{
    return Error(Bookmark::ErrorDomain, 256, QStringLiteral("Bookmarks are not available yet."));
}

} // namespace

std::optional<QByteArray> Bookmark::create(const QString &, const QStringList &, Error *error)
{
    Error::set(error, unavailable());
    return std::nullopt;
}

std::optional<Bookmark::Resolved> Bookmark::resolve(const QByteArray &, Error *error)
{
    Error::set(error, unavailable());
    return std::nullopt;
}

std::optional<QByteArray> Bookmark::updatedIdentity(const QByteArray &, Error *error)
{
    Error::set(error, unavailable());
    return std::nullopt;
}

bool SecurityScopedAccess::start(const QString &path)
{
    QMutexLocker locker(&g_mutex);
    if (g_refused)
        return false;
    g_open.append(path);
    return true;
}

void SecurityScopedAccess::stop(const QString &path)
{
    QMutexLocker locker(&g_mutex);
    g_open.removeOne(path);
}

void SecurityScopedAccess::setRefusedForTesting(bool refused)
{
    QMutexLocker locker(&g_mutex);
    g_refused = refused;
}

int SecurityScopedAccess::openCountForTesting()
{
    QMutexLocker locker(&g_mutex);
    return int(g_open.size());
}

} // namespace platform
