/*
 * Describes a file or folder known by a local URL, a remote path or both, and supplies the
 * slash-based path functions used for both kinds. A file URL, once set, decides the name and, if
 * the file exists, whether it is a directory; otherwise the remote path and the stored flag
 * answer. Names bound for the import folder pass isSafeLocalName() before they are joined to it.
 * That folder is one process-wide URL behind a mutex.
 */
#include "Submodules/VeltoFileKit/Classes/Core/VFKFileObject.h"

#include "Platform/Foundation/System/SystemLog.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <typeinfo>

namespace {

QMutex &importDirectoryMutex()
{
    static QMutex mutex;
    return mutex;
}

// Use the reference only while importDirectoryMutex() is held; importDirectoryURL() hands out a
// copy made under it.
QUrl &importDirectory()
{
    static QUrl url;
    return url;
}

} // namespace

// Trailing slashes go first, so "/a/b/" gives "b". "/" gives itself, and a path without a slash
// comes back whole.
QString VFKLastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives a null string. "/" gives itself, so a loop that
// climbs an absolute path must count its steps instead of waiting for an empty result.
QString VFKDeletingLastPathComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

// Adds a slash only where the path does not end in one: "/" and "a" give "/a". An empty path gives
// the component alone, which keeps relative paths relative.
QString VFKAppendingPathComponent(const QString &path, const QString &component)
{
    if (path.isEmpty())
        return component;
    if (path.endsWith(QLatin1Char('/')))
        return path + component;
    return path + QLatin1Char('/') + component;
}

QString VFKPathExtension(const QString &path)
{
    const QString last = VFKLastPathComponent(path);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Zero or less covers both a name without a dot and one whose only dot comes first, such as
    // ".profile": neither has an extension. "archive.tar.gz" gives "gz".
    return dot <= 0 ? QString() : last.mid(dot + 1);
}

VFKFileObject::VFKFileObject(const QUrl &url)
    : m_filePathURL(url)
{ }

VFKFileObject::VFKFileObject(const QString &remotePath, bool isDirectory)
    : m_remotePath(remotePath)
    , m_directory(isDirectory)
{ }

std::shared_ptr<VFKFileObject> VFKFileObject::initWithURL(const QUrl &url)
{
    return std::make_shared<VFKFileObject>(url);
}

std::shared_ptr<VFKFileObject> VFKFileObject::initWithRemotePath(const QString &remotePath, bool isDirectory)
{
    return std::make_shared<VFKFileObject>(remotePath, isDirectory);
}

void VFKFileObject::setImportDirectoryURL(const QUrl &url)
{
    QMutexLocker lock(&importDirectoryMutex());
    importDirectory() = url;
}

QUrl VFKFileObject::importDirectoryURL()
{
    QMutexLocker lock(&importDirectoryMutex());
    return importDirectory();
}

bool VFKFileObject::isSafeLocalName(const QString &name)
{
    // A NUL would cut the name short in file calls that take C strings.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QUrl VFKFileObject::localImportURLWithFilename(const QString &fileName)
{
    // Copied once, so that the test and the join use the same folder even if another thread sets a
    // new one.
    const QUrl directory = importDirectoryURL();
    if (directory.isEmpty())
        return QUrl();
    if (!isSafeLocalName(fileName)) {
        platform::SystemLog::write(QStringLiteral("Refusing unsafe file name: %1").arg(fileName));
        return QUrl();
    }
    return QUrl::fromLocalFile(VFKAppendingPathComponent(directory.toLocalFile(), fileName));
}

QUrl VFKFileObject::localImportURL() const
{
    return localImportURLWithFilename(fileName());
}

// The class test has a direction: a plain VFKFileObject can equal an instance of a subclass, but
// that instance, asked about the plain one, answers false.
bool VFKFileObject::isEqual(const VFKFileObject &other) const
{
    if (m_filePathURL.isEmpty() || other.m_filePathURL.isEmpty())
        return false;
    // The other object must be of this object's class or derive from it.
    if (typeid(*this) != typeid(other) && typeid(*this) != typeid(VFKFileObject))
        return false;
    return m_filePathURL == other.m_filePathURL;
}

QString VFKFileObject::description() const
{
    return QStringLiteral("<%1 %2> - %3, %4")
        .arg(QString::fromLatin1(typeid(*this).name()), QStringLiteral("0x%1").arg(quintptr(this), 0, 16),
            VFKLastPathComponent(m_filePathURL.path()), m_remotePath);
}

QString VFKFileObject::fileName() const
{
    if (!m_filePathURL.isEmpty()) {
        // A URL that is not a local file yields an empty name; the remote path is not tried
        // instead.
        if (!m_filePathURL.isLocalFile()) {
            platform::SystemLog::write(QStringLiteral("filePath = %1").arg(m_filePathURL.toString()));
            return QString();
        }
        return VFKLastPathComponent(m_filePathURL.toLocalFile());
    }
    return VFKLastPathComponent(m_remotePath);
}

QString VFKFileObject::escapedFileName() const
{
    // For display: "a%20b" becomes "a b", and a carriage return becomes "/". The result can hold
    // slashes, so localImportURL() builds its path from fileName() instead.
    QString name = QUrl::fromPercentEncoding(fileName().toUtf8());
    name.replace(QLatin1Char('\r'), QLatin1Char('/'));
    return name;
}

QDateTime VFKFileObject::lastModifiedDate() const
{
    if (m_filePathURL.isEmpty())
        return QDateTime();
    const QFileInfo info(m_filePathURL.toLocalFile());
    if (!info.exists())
        return QDateTime();
    const QDateTime date = info.lastModified();
    if (!date.isValid()) {
        platform::SystemLog::write(
            QStringLiteral("Error getting last modified date on %1").arg(m_filePathURL.toString()));
        return QDateTime();
    }
    return date.toUTC();
}

bool VFKFileObject::isDirectory() const
{
    if (!m_filePathURL.isEmpty() && m_filePathURL.isLocalFile()) {
        const QFileInfo info(m_filePathURL.toLocalFile());
        // What lies on disk overrides the stored flag, which directory() returns as it is. The
        // flag answers for remote items and for local files that do not exist.
        if (info.exists())
            return info.isDir();
    }
    return m_directory;
}
