#pragma once

#include "Platform/UI/kernel/ViewController.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <functional>
#include <memory>

class KRDefaultPopoverHandling;

// Dismisses what `presenter` presents, handing it the completion; with nothing presented the completion runs at
// once (when given).
void kr_dismissViewControllerIfNeededAnimated(
    ui::ViewController &presenter, bool animated, std::function<void()> completion = {});

// Presents `controller` as a popover at the item, any arrow direction, replacing (without animation) whatever
// `presenter` presents already. Where a popover cannot show (phones), the delegate's adaptive answers decide what
// shows instead; without a delegate the controller shows as the platform shows a popover there.
void kr_presentPopoverWithViewController(ui::ViewController &presenter, std::shared_ptr<ui::ViewController> controller,
    const ui::BarButtonItem &button, std::weak_ptr<KRDefaultPopoverHandling> delegate = {});
