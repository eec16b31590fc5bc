#pragma once

#include "Platform/UI/kernel/ViewController.h"

#include <memory>

// A plain screen with a title, as popovers are matched by their content's title.
inline std::shared_ptr<ui::ViewController> titled(const QString &title)
{
    auto controller = std::make_shared<ui::ViewController>();
    controller->setTitle(title);
    return controller;
}
