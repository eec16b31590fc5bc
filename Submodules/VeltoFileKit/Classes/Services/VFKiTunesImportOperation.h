#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

// Copies a document of the Documents folder into the import folder.
class VFKiTunesImportOperation : public VFKServiceOperation
{
protected:
    void main() override;
};
