#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

// Downloads one file of the WebDAV server into the import folder.
class VFKWebDAVImportOperation : public VFKServiceOperation
{
protected:
    void main() override;
};
