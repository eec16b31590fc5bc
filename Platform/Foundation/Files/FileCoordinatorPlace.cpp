/*
 * Gives each item a meeting folder named by a hash of its path and does the file work there, such
 * as making the subfolders, listing entries and passing acks. The hash takes the text as given, so
 * callers run a path through canonicalPath first, or two spellings of one item would meet in
 * different folders. State between processes lives in file names and in small ack files. The
 * constructor only works out the folder's name; make() has to run before anything is written
 * there.
 */
#include "Platform/Foundation/Files/FileCoordinatorPlace.h"

#include "Platform/Foundation/Files/FileCoordinator.h"
#include "Platform/Foundation/System/HomeDirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace platform {

namespace {

QString baseFolder()
{
    // A variable that names a missing folder counts as unset, and the home folder is used instead.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/quillspinner");
    return HomeDirectory::filePath(QStringLiteral(".coordination"));
}

QString realPath(const QString &path)
{
    // With a null buffer realpath allocates the result, which is freed below once it is decoded. A
    // path that does not exist gives an empty string.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return {};
    const QString result = QFile::decodeName(resolved);
    ::free(resolved);
    return result;
}

} // namespace

FileCoordinatorPlace::FileCoordinatorPlace(const QString &canonicalPath)
    : m_folder(baseFolder() + QLatin1Char('/')
        + QString::fromLatin1(
            QCryptographicHash::hash(canonicalPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)))
{ }

QString FileCoordinatorPlace::canonicalPath(const QString &path, bool resolveLink)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (resolveLink) {
        const QString resolved = realPath(absolute);
        if (!resolved.isEmpty())
            return resolved;
    }
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    // An item directly under the root has no folder to resolve; this also ends the recursion
    // below.
    if (slash <= 0)
        return absolute;
    const QString folder = absolute.left(slash);
    // A missing folder is resolved through its nearest existing parent. For /link/new/x.txt with
    // /link pointing to /data and no "new" yet, the recursion returns /data/new and the result is
    // /data/new/x.txt.
    QString resolvedFolder = realPath(folder);
    if (resolvedFolder.isEmpty())
        resolvedFolder = canonicalPath(folder);
    // A folder that resolves to the root is dropped, since "/" plus "/x" would give "//x" and thus
    // another hash.
    return (resolvedFolder == QStringLiteral("/") ? QString() : resolvedFolder) + absolute.mid(slash);
}

QString FileCoordinatorPlace::lockFileBeside(const QString &canonicalPath)
{
    const QFileInfo item(canonicalPath);
    return item.absolutePath() + QStringLiteral("/.") + item.fileName() + QStringLiteral(".lock");
}

bool FileCoordinatorPlace::make(Error *error) const
{
    for (const QString &folder : {intentsFolder(), presentersFolder(), acksFolder()}) {
        if (!QDir().mkpath(folder)) {
            Error::set(error,
                Error(FileCoordinator::ErrorDomain, FileCoordinator::LockFailedError,
                    QStringLiteral("Cannot make the coordination folder %1").arg(folder),
                    {{Error::FilePathKey, folder}}));
            return false;
        }
    }
    // Owner-only access here also closes the three subfolders to other ordinary users.
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

QStringList FileCoordinatorPlace::names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

pid_t FileCoordinatorPlace::processOf(const QString &name)
{
    bool ok = false;
    // "4711-3-w" gives 4711.
    const qint64 pid = name.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    return ok && pid > 0 ? pid_t(pid) : 0;
}

bool FileCoordinatorPlace::processIsAlive(pid_t pid)
{
    // Signal 0 only tests for existence, and EPERM means the process exists but belongs to another
    // user. Zero and negative ids are ruled out first because kill() takes them for process
    // groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

void FileCoordinatorPlace::writeAck(const QString &path, const Error &error)
{
    // Written aside and renamed, so that the coordinator never reads half an ack.
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    if (!error.isNull())
        file.write(QStringLiteral("%1\n%2\n%3").arg(error.code()).arg(error.domain(), error.description()).toUtf8());
    file.close();
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
}

bool FileCoordinatorPlace::readAck(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // An empty ack splits into one line and leaves *error alone. The description may itself hold
    // line breaks, so everything from the third line on is joined again.
    if (lines.size() >= 3)
        Error::set(error, Error(lines[1], lines[0].toLongLong(), lines.mid(2).join(QLatin1Char('\n'))));
    return true;
}

} // namespace platform
