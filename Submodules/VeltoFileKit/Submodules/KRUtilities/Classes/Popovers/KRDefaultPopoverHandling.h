#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <memory>

// What a view controller answers, as the delegate of a popover presentation, when the popover cannot show as one:
// full screen, wrapped in a navigation controller with a Done button that dismisses it.
class KRDefaultPopoverHandling
{
public:
    virtual ~KRDefaultPopoverHandling() = default;

    virtual ui::ViewController::ModalPresentationStyle adaptivePresentationStyleForPresentationController() const;
    // The controller to show instead of `presented`; none when `presented` is a navigation controller, which then
    // shows itself with the Done button on its first screen.
    virtual std::shared_ptr<ui::ViewController> viewControllerForAdaptivePresentationStyle(
        const std::shared_ptr<ui::ViewController> &presented) const;
};
