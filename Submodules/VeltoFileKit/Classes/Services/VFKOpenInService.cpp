#include "Submodules/VeltoFileKit/Classes/Services/VFKOpenInService.h"

#include "Platform/UI/presentation/OpenWithMenu.h"
#include "Submodules/VeltoFileKit/Classes/VFKResources.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

QString VFKOpenInService::serviceName() const
{
    return VFKLocalizedString(QStringLiteral("VFKOpenInService"));
}

void VFKOpenInService::beginImport()
{
    Q_ASSERT_X(
        false, "VFKOpenInService::beginImport", "There's presently no support from importing from VFKOpenInService");
}

void VFKOpenInService::beginExport()
{
    const std::shared_ptr<VFKFileObject> document = documentsArray().empty() ? nullptr : documentsArray().back();
    // The desktop's handler opens the file in a program of its own: nothing to anchor, nothing to keep alive.
    if (!document || !ui::OpenWithMenu::present(document->filePathURL()))
        KRLog(QStringLiteral("Error trying to open in..."));
}
