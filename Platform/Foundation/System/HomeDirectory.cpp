#include "Platform/Foundation/System/HomeDirectory.h"

#include <QDir>

namespace platform {

QString HomeDirectory::path()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLSPINNER_HOME");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QDir::homePath() + QStringLiteral("/.local/share/Quillspinner");
}

QString HomeDirectory::filePath(const QString &relative)
{
    return path() + QLatin1Char('/') + relative;
}

} // namespace platform
