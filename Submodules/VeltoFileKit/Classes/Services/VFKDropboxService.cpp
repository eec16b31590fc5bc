#include "Submodules/VeltoFileKit/Classes/Services/VFKDropboxService.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Services/Dropbox/DropboxSession.h"

#include <exception>

const QString VFKDropboxService::kDropboxUserIDKey = QStringLiteral("VFKDropboxUserID");

bool VFKDropboxService::canHandleOpenURL(const QUrl &url)
{
    const auto session = platform::DropboxSession::sharedSession();
    if (!session)
        return false;
    try {
        if (!session->handleOpenURL(url))
            return false;
        if (session->isLinked())
            platform::UserDefaults::standardUserDefaults().setObject(session->userId(), kDropboxUserIDKey);
        return true;
    } catch (const std::exception &exception) {
        platform::SystemLog::write(QStringLiteral("EXCEPTION processing Dropbox URL: %1 - %2")
                                       .arg(QStringLiteral("std::exception"), QString::fromUtf8(exception.what())));
        return false;
    }
}
