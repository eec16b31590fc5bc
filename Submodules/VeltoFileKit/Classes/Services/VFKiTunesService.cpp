/*
 * Offers the program's Documents folder as a file service, giving its location and registering the
 * factories for its data source and its import and export operations.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Submodules/VeltoFileKit/Classes/Core/VFKCompanions.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesDataSource.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesExportOperation.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesImportOperation.h"

// The listing and the export both take the folder from here, so a change moves them together.
QUrl VFKiTunesService::iTunesTransferDirectoryPathURL()
{
    return QUrl::fromLocalFile(platform::HomeDirectory::filePath(QStringLiteral("Documents")));
}

// The class names are unchecked strings and must follow any renaming of the classes.
void VFKiTunesService::registerCompanions()
{
    VFKCompanions::registerDataSource(
        QStringLiteral("VFKiTunesDataSource"), [] { return std::make_shared<VFKiTunesDataSource>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKiTunesImportOperation"), [] { return std::make_shared<VFKiTunesImportOperation>(); });
    VFKCompanions::registerOperation(
        QStringLiteral("VFKiTunesExportOperation"), [] { return std::make_shared<VFKiTunesExportOperation>(); });
}
