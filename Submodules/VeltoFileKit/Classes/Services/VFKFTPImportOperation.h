#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

// Downloads one file of the FTP server into the import folder.
class VFKFTPImportOperation : public VFKServiceOperation
{
protected:
    void main() override;
};
