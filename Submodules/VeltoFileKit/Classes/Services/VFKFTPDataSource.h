#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

// One folder of the FTP server, listed on a background queue.
class VFKFTPDataSource : public VFKDataSource
{
public:
    void refreshDataSourceIsExpectedToBeRoot(bool root) override;

private:
    void list();
};
