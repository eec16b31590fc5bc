#pragma once

#include "Submodules/VeltoFileKit/Classes/Core/VFKDataSource.h"

#include <QUrl>

namespace platform {
class WebDavClient;
}

// One folder of the WebDAV server, listed on the main thread's event loop.
class VFKWebDAVDataSource : public VFKDataSource
{
public:
    VFKWebDAVDataSource();
    ~VFKWebDAVDataSource() override;

    void refreshDataSourceIsExpectedToBeRoot(bool root) override;
    // Listing concatenates member names to it, so a folder's path always ends in "/".
    QString folderPath() const;
    QUrl directoryURL() const;

private:
    std::unique_ptr<platform::WebDavClient> m_refreshRequest;
};
