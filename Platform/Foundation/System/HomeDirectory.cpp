/*
 * Works out the home folder anew on each call: the environment variable wins, then the
 * process-wide default location decides. filePath builds on path, so a change to either shows in
 * the next path asked for, while strings already handed out stay as they were.
 */
#include "Platform/Foundation/System/HomeDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>

namespace platform {

namespace {

std::atomic<HomeDirectory::DefaultLocation> g_defaultLocation {HomeDirectory::DefaultLocation::Quillspinner};

} // namespace

QString HomeDirectory::path()
{
    // A variable set to the empty string counts as unset.
    const QString fromEnvironment = qEnvironmentVariable("QUILLSPINNER_HOME");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    if (g_defaultLocation.load() == DefaultLocation::ApplicationData) {
        // Before the application object names the program, its file's name stands in: the data folder itself
        // must never become the home.
        if (QCoreApplication::applicationName().isEmpty()) {
            // The link names the running executable: for /usr/bin/host the home becomes the folder
            // "host" inside the generic data location.
            const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
            return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
                + QFileInfo(program).fileName();
        }
        return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }
    return QDir::homePath() + QStringLiteral("/.local/share/Quillspinner");
}

QString HomeDirectory::filePath(const QString &relative)
{
    // Joined as it stands, without cleaning: "/tmp/h" and "Library/Preferences" give
    // "/tmp/h/Library/Preferences".
    return path() + QLatin1Char('/') + relative;
}

void HomeDirectory::setDefaultLocation(DefaultLocation location)
{
    g_defaultLocation.store(location);
}

HomeDirectory::DefaultLocation HomeDirectory::defaultLocation()
{
    return g_defaultLocation.load();
}

} // namespace platform
