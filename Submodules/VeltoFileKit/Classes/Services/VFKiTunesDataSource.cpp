/*
 * Lists the top level of the Documents folder, reading the directory again at each refresh and
 * reporting before the call returns.
 */
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesDataSource.h"

#include "Submodules/VeltoFileKit/Classes/Core/VFKFileUtilities.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

#include <QDir>

bool VFKiTunesDataSource::fileAtURLHasSupportedUTI(const QUrl &url, const std::optional<QStringList> &types)
{
    return VFKFileUtilities::fileAtURLHasSupportedUTI(url, types);
}

void VFKiTunesDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    const QDir folder(VFKiTunesService::iTunesTransferDirectoryPathURL().toLocalFile());
    // QDir::Hidden is not among the filters, so hidden entries stay out, and Unsorted keeps the
    // order the file system gives.
    const QFileInfoList entries
        = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    clearDirectoryItems();
    for (const QFileInfo &entry : entries) {
        if (!fileAtURLHasSupportedUTI(QUrl::fromLocalFile(entry.filePath()), std::nullopt))
            continue;
        const auto item = VFKFileObject::initWithURL(QUrl::fromLocalFile(entry.filePath()));
        // The listing asks for all kinds of entries, so directories are dropped here.
        if (!item->isDirectory())
            addDirectoryItem(item);
    }
    reportDidRefresh();
}
