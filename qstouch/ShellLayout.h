#pragma once

#include "Platform/Foundation/System/Device.h"

#include <memory>

namespace ui {
class NavigationController;
class SplitViewController;
class ViewController;
class Window;
} // namespace ui

class LibraryListController;

// The window's screens for the interface idiom. Tablets: a bar across the window over a split of the 320-wide
// master pane (the group list) and the detail pane, each with its bar. Phones: one navigation controller with its
// bar and toolbar, the group list at its root.
class ShellLayout
{
public:
    ShellLayout(ui::Window &window, platform::Device::InterfaceIdiom idiom);

    LibraryListController &groupList() const { return *m_groupList; }
    ui::NavigationController &topNavigation() const { return *m_top; }
    // Tablets only.
    ui::SplitViewController *split() const { return m_split.get(); }

private:
    std::shared_ptr<LibraryListController> m_groupList;
    std::shared_ptr<ui::NavigationController> m_top;
    std::shared_ptr<ui::SplitViewController> m_split;
};
