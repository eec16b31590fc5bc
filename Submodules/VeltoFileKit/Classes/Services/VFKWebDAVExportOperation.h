#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKServiceOperation.h"

namespace platform {
class WebDavClient;
}

// Uploads one document into a folder of the WebDAV server.
class VFKWebDAVExportOperation : public VFKServiceOperation
{
public:
    VFKWebDAVExportOperation();
    ~VFKWebDAVExportOperation() override;

protected:
    void main() override;

private:
    std::unique_ptr<platform::WebDavClient> m_client;
};
