#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

// A folder of the storage device. The device answers some errors while it is busy: those are asked again.
class VFKTransporterDataSource : public VFKDataSource
{
public:
    static constexpr int kMaximumRetries = 10;

    // Lists on the service's listing queue, so its waits never hold the main thread.
    void refreshDataSourceIsExpectedToBeRoot(bool root) override;
    void setupFetchRequest();

    // The device's codes for "busy, ask again".
    static bool isTransientError(int code) { return code == 9 || code == 17; }
};
