#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

// What a listing of qs_files's cloud services reported.
class ListingRecorder : public VFKDataSourceDelegate
{
public:
    void dataSourceDidRefresh(VFKDataSource &) override { refreshed = true; }
    void dataSourceFailedUpdateWithError(VFKDataSource &, const platform::Error &error) override
    {
        failure = error.description().isEmpty() ? QStringLiteral("listing failed") : error.description();
    }
    bool refreshed = false;
    QString failure;
};
