#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesDataSource.h"

#include "Platform/Foundation/Files/TypeIdentifier.h"
#include "Submodules/VeltoFileKit/Classes/Services/VFKiTunesService.h"

#include <QDir>

#include <algorithm>

bool VFKiTunesDataSource::fileAtURLHasSupportedUTI(const QUrl &url, const std::optional<QStringList> &types)
{
    if (!types)
        return true;
    const QString type = platform::TypeIdentifier::preferredIdentifierForExtension(VFKPathExtension(url.toLocalFile()));
    return std::any_of(types->begin(), types->end(),
        [&](const QString &listed) { return platform::TypeIdentifier::conformsTo(type, listed); });
}

void VFKiTunesDataSource::refreshDataSourceIsExpectedToBeRoot(bool)
{
    const QDir folder(VFKiTunesService::iTunesTransferDirectoryPathURL().toLocalFile());
    const QFileInfoList entries
        = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    clearDirectoryItems();
    for (const QFileInfo &entry : entries) {
        if (!fileAtURLHasSupportedUTI(QUrl::fromLocalFile(entry.filePath()), std::nullopt))
            continue;
        const auto item = VFKFileObject::initWithURL(QUrl::fromLocalFile(entry.filePath()));
        if (!item->isDirectory())
            addDirectoryItem(item);
    }
    reportDidRefresh();
}
