#pragma once

#include "Platform/Services/Network/NetService.h"
#include "Platform/UI/ViewController.h"

#include <optional>

// Lists a nearby device's groups and requests one. While it is the top screen it takes the group it asked for
// itself. Until the exchange is built it shows only its title.
class DXAddViaBonjourViewController : public ui::ViewController
{
    Q_OBJECT

public:
    DXAddViaBonjourViewController();
    ~DXAddViaBonjourViewController() override;

    void setNetService(const platform::NetService &service) { m_netService = service; }
    const std::optional<platform::NetService> &netService() const { return m_netService; }

    void loadView() override;

private:
    std::optional<platform::NetService> m_netService;
};
