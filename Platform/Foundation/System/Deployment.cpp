/*
 * Looks up single settings in a property list under the user's configuration folder, reading the
 * file again on each call, so edits show without a restart.
 */
#include "Platform/Foundation/System/Deployment.h"

#include "Platform/Foundation/Serialization/PropertyList.h"
#include "Platform/Foundation/System/Error.h"

#include <QDir>
#include <QFile>

namespace platform {

QString Deployment::path()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("quillspinner/deployment.plist"));
}

QVariant Deployment::value(const QString &key)
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Error error;
    const QVariant root = PropertyList::read(file.readAll(), &error);
    // A root that is no dictionary becomes an empty map; the lookup then gives an invalid
    // QVariant, which webHost() turns into an empty string.
    return root.toMap().value(key);
}

QString Deployment::webHost()
{
    return value(QStringLiteral("WebHost")).toString().trimmed();
}

} // namespace platform
