#pragma once

// A window whose root screen holds a snippet text view, the macro insert menu opened from it through the real
// popover manager, and what the tests read of both.

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationBar.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qstest {

using Idiom = platform::Device::InterfaceIdiom;

inline const char *idiomName(Idiom idiom)
{
    return idiom == Idiom::Tablet ? "tablet" : "phone";
}

// The rows' titles of a static table, in display order.
inline QStringList rowTitles(const KRUStaticTableViewController &table)
{
    QStringList titles;
    for (const auto &section : table.sectionsArray())
        for (const auto &row : section->rows())
            titles.append(row->cell() ? row->cell()->textLabel()->text() : QStringLiteral("(no cell)"));
    return titles;
}

struct InsertMenuStage
{
    explicit InsertMenuStage(Idiom idiom)
        : session(idiom)
    {
        VLPopoverAndSheetManager::resetForTesting();
        platform::Assertion::resetForTesting();
        screen = std::make_shared<ui::ViewController>();
        textView = new VLQSInspectableTextView(screen->view());
        textView->setGeometry(10, 10, 300, 200);
        textView->setAllowInsertMenu(true);
        root = std::make_shared<ui::NavigationController>(screen);
        session.window().setRootViewController(root);
        ui::testing::pumpMainQueue();
    }

    ~InsertMenuStage()
    {
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        ui::testing::pumpMainQueue();
        VLPopoverAndSheetManager::resetForTesting();
    }

    // The view's text and selection, the view first responder.
    void edit(const QString &text, platform::Range selection)
    {
        textView->setText(text);
        textView->becomeFirstResponder();
        textView->setSelectedRange(selection);
        ui::testing::pumpMainQueue();
    }

    // Opens the menu as the view's command does; false when the manager shows no menu.
    bool openMenu()
    {
        textView->VLQSinsertMacro(nullptr);
        ui::testing::pumpMainQueue();
        menu = std::dynamic_pointer_cast<ui::NavigationController>(VLPopoverAndSheetManager::currentPopover());
        return menu && VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet() == "instx_insert";
    }

    // The menu's screen on top (the menu itself or a sub-menu).
    KRUStaticTableViewController &top() const
    {
        return dynamic_cast<KRUStaticTableViewController &>(*menu->topViewController());
    }

    // Taps the row of the top screen, with real clicks; the push or the insertion finishes.
    bool choose(const QString &title)
    {
        const bool tapped = ui::testing::tapRowTitled(*top().tableView(), title);
        ui::testing::pumpMainQueue();
        return tapped;
    }

    // Nothing of the menu is left: no item with the manager, nothing presented over the root.
    static bool menuClosed()
    {
        return VLPopoverAndSheetManager::activeList().isEmpty() && ui::testing::presentedStack().size() == 1;
    }

    // Clicks the visible bar button (own or custom view) with that accessible name in the menu's bar.
    bool tapMenuBarButton(const QString &accessibleName) const
    {
        for (QToolButton *button : menu->navigationBar()->findChildren<QToolButton *>()) {
            if (button->accessibleName() == accessibleName && button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                ui::testing::pumpMainQueue();
                return true;
            }
        }
        return false;
    }

    ui::testing::Session session;
    std::shared_ptr<ui::ViewController> screen;
    std::shared_ptr<ui::NavigationController> root;
    VLQSInspectableTextView *textView = nullptr;
    std::shared_ptr<ui::NavigationController> menu;
};

} // namespace qstest
