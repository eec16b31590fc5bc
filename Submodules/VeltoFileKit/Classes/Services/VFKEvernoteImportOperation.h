#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

#include <memory>

namespace platform {
class EvernoteNoteStoreClient;
}

// Downloads one resource of a note into the import folder, under its file name as one path component.
class VFKEvernoteImportOperation : public VFKServiceOperation
{
public:
    VFKEvernoteImportOperation();
    ~VFKEvernoteImportOperation() override;

protected:
    void main() override;

private:
    std::unique_ptr<platform::EvernoteNoteStoreClient> m_client;
};
