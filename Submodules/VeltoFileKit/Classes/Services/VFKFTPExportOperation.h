#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

// Uploads one document into a folder of the FTP server, under the document's own name.
class VFKFTPExportOperation : public VFKServiceOperation
{
protected:
    void main() override;
};
