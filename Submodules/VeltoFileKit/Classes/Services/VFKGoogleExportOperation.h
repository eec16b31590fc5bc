#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <memory>

namespace platform {
class GoogleDriveClient;
}

// Uploads one document into the chosen Drive folder: over the file of the same title there, else as a new file.
class VFKGoogleExportOperation : public VFKServiceOperation
{
public:
    VFKGoogleExportOperation();
    ~VFKGoogleExportOperation() override;

protected:
    void main() override;

private:
    std::unique_ptr<platform::GoogleDriveClient> m_client;
};
