/*
 * Maps a group identifier to a folder under Groups/ and creates it on request, unless a
 * process-wide switch is set.
 */
#include "Platform/Foundation/System/ApplicationGroup.h"

#include "Platform/Foundation/Files/FileSystem.h"
#include "Platform/Foundation/System/HomeDirectory.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_unavailable {false};

// The identifier becomes one folder name: anything that would lead out of Groups/ names no group.
bool isFolderName(const QString &identifier)
{
    // A slash would add path levels, and a null character could end the path early in system
    // calls. Names that merely contain dots, such as "a..b", pass.
    return !identifier.isEmpty() && identifier != QLatin1String(".") && identifier != QLatin1String("..")
        && !identifier.contains(QLatin1Char('/')) && !identifier.contains(QChar(0));
}

} // namespace

QString ApplicationGroup::containerPath(const QString &identifier)
{
    if (g_unavailable.load() || !isFolderName(identifier))
        return {};
    const QString path = HomeDirectory::filePath(QStringLiteral("Groups/") + identifier);
    // A failed creation looks the same to the caller as a refused identifier.
    if (!FileSystem::current().createDirectory(path, true, nullptr))
        return {};
    return path;
}

void ApplicationGroup::setUnavailableForTesting(bool unavailable)
{
    g_unavailable.store(unavailable);
}

} // namespace platform
