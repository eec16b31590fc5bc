#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QString>
#include <QUrl>

// The file-services kit's Dropbox service.
class VFKDropboxService : public VFKService
{
public:
    QString serviceName() const override { return QStringLiteral("Dropbox"); }

    // Hands the URL to the shared Dropbox session; true when it was the account-link callback. A link records the
    // Dropbox user id (user default "VFKDropboxUserID").
    static bool canHandleOpenURL(const QUrl &url);

    static const QString kDropboxUserIDKey; // "VFKDropboxUserID"
};
