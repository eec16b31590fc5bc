#pragma once

#include "Platform/Services/Network/NetService.h"

class BrowserViewController;

// Told when the user has chosen a nearby device and its service was resolved.
class BrowserViewControllerDelegate
{
public:
    virtual ~BrowserViewControllerDelegate() = default;
    virtual void browserViewControllerDidResolveInstance(
        BrowserViewController &browser, const platform::NetService &service)
        = 0;
};
