#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKService.h"

#include <QUrl>

// The program's Documents folder as a storage service of one level, with no account.
class VFKiTunesService : public VFKService
{
public:
    // $QUILLSPINNER_HOME/Documents.
    static QUrl iTunesTransferDirectoryPathURL();

    QString serviceName() const override { return QStringLiteral("iTunes"); }
    bool requiresAuthorization() const override { return false; }

    static void registerCompanions();
};
