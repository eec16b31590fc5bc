#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <memory>

namespace platform {
class GoogleDriveClient;
}

// Downloads one Drive file into the import folder; a Google document arrives as its PDF export.
class VFKGoogleImportOperation : public VFKServiceOperation
{
public:
    VFKGoogleImportOperation();
    ~VFKGoogleImportOperation() override;

protected:
    void main() override;

private:
    std::unique_ptr<platform::GoogleDriveClient> m_client;
};
