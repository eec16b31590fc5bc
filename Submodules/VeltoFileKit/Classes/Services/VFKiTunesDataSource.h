#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <QUrl>

#include <optional>

// The documents of the Documents folder: files only, hidden ones left out, in the file system's order.
class VFKiTunesDataSource : public VFKDataSource
{
public:
    void refreshDataSourceIsExpectedToBeRoot(bool root) override;
    // Every file without a type list; otherwise one whose type conforms to a listed one.
    static bool fileAtURLHasSupportedUTI(const QUrl &url, const std::optional<QStringList> &types);
};
