#pragma once

#include "Platform/UI/presentation/PopoverArrowDirection.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QPointer>
#include <QRect>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

class QWidget;

namespace ui {
class ActionSheet;
class PopoverController;
class ViewController;
} // namespace ui

// The one item a screen shows over itself: presenting a new item closes the current one first, and presenting one
// that matches the current item closes it instead (a second tap on the same button toggles it off). Main thread
// only.
class WQPopoverManager
{
public:
    // Presentation styles of a phone pseudo-popover.
    enum PresentationStyle { Modal = 0, HalfHeightPanel = 1, Overlay = 2, OverlayFitted = 3 };

    struct Item
    {
        enum class Kind {
            PopoverView, // a popover shown from a bar button item on either idiom
            Popover, // the tablet's popover of a content controller
            ActionSheet,
            OpenInMenu,
            ViewController, // the navigation wrapper of a phone pseudo-popover
        };
        Kind kind = Kind::ViewController;
        std::shared_ptr<ui::PopoverController> popover;
        std::shared_ptr<ui::ActionSheet> actionSheet;
        QUrl document;
        std::shared_ptr<ui::ViewController> controller;
    };
    using ItemBlock = std::function<void(const std::optional<Item> &toShow)>;
    using Completion = std::function<void()>;

    static WQPopoverManager &defaultManager();

    // Forgets (without closing) a current item that no longer shows.
    void dismissHiddenItem();
    // Closes the current item; the completion runs once it is closed, never when there is nothing to close.
    void dismissCurrentItemAnimated(bool animated, Completion completion);
    bool currentItemMatchesItem(const std::optional<Item> &item) const;
    // Closes the current item when there is one, then makes `item` current; the block gets the item to show, or
    // none when it matched the closed one.
    void changeToCurrentItem(const Item &item, ItemBlock block);

    const std::optional<Item> &currentItem() const { return m_currentItem; }
    std::optional<ui::BarButtonItem> presentingButton() const { return m_presentingButton; }
    int mode() const { return m_mode; }
    std::shared_ptr<ui::ViewController> presentingController() const { return m_presentingController; }
    bool restoreToolbarWhenFinished() const { return m_restoreToolbarWhenFinished; }

    static bool hasFirstResponder();
    static void dismissPopover();
    static void dismissPopoverWithCompletion(Completion completion);
    static void dismissPopoverAnimated(bool animated, Completion completion);
    static void presentPopoverViewController(
        std::shared_ptr<ui::PopoverController> popover, const ui::BarButtonItem &button);
    static void presentPopoverViewController(std::shared_ptr<ui::PopoverController> popover,
        const ui::BarButtonItem &button, ui::PopoverArrowDirections permittedDirections);
    // A popover on tablets; on phones the controller in a navigation controller with a Done button, shown by
    // `style`. An unknown style is logged and changes nothing.
    static void presentModalViewController(std::shared_ptr<ui::ViewController> controller,
        const std::optional<ui::BarButtonItem> &button, ui::ViewController &presentingController, int style);
    static void presentPopoverForController(
        std::shared_ptr<ui::ViewController> controller, const QRect &rect, QWidget *inView, int style);
    static void showActionSheet(std::shared_ptr<ui::ActionSheet> sheet, const ui::BarButtonItem &button, bool animated);
    static void presentOpenInMenuController(const QUrl &document, const ui::BarButtonItem &button);
    static void presentOpenInMenuControllerFromRect(const QUrl &document, const QRect &rect);
    // For popovers, the content controller's exact class; for action sheets, the sheet's.
    template<class T> static bool isShowingItemOfClass() { return isShowingItemOfClass(std::type_index(typeid(T))); }
    static bool isShowingItemOfClass(std::type_index type);

    // Forgets everything without closing anything, for tests.
    static void resetForTesting();

private:
    WQPopoverManager() = default;

    QWidget *currentItemView() const;
    static void presentOpenInMenu(const QUrl &document);
    void presentPseudoPopover(std::shared_ptr<ui::ViewController> wrapper, int style, int contentHeight);
    void dismissPseudoPopover(bool animated, Completion completion);
    void clearCurrentItem() { m_currentItem.reset(); }

    std::optional<ui::BarButtonItem> m_presentingButton;
    std::optional<Item> m_currentItem;
    int m_mode = 0;
    std::shared_ptr<ui::ViewController> m_presentingController;
    bool m_restoreToolbarWhenFinished = false;
    QPointer<QWidget> m_overlay;
};
