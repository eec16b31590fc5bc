#include "Common/Storage/VLQSSyncMethod.h"

#include "Platform/Foundation/System/UserDefaults.h"

QString VLQSSyncMethod::syncValue()
{
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QVariant stored = defaults.objectForKey(QStringLiteral("SyncMethod"));
    if (stored.isValid())
        return stored.toString();
    // Older editions kept only this switch; it is read, never written back as "SyncMethod".
    return defaults.boolForKey(QStringLiteral("SyncSnippetsViaDropbox")) ? QStringLiteral("legacy")
                                                                         : QStringLiteral("none");
}

bool VLQSSyncMethod::isLegacyDropboxSync()
{
    return syncValue() == QLatin1String("legacy");
}

bool VLQSSyncMethod::isDropboxSync(QString *remotePath)
{
    const QString method = syncValue();
    if (remotePath) {
        *remotePath = method == QLatin1String("Dropbox")
            ? platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("DropboxRemotePath"))
            : QString();
    }
    return method == QLatin1String("Dropbox") || method == QLatin1String("legacy");
}
