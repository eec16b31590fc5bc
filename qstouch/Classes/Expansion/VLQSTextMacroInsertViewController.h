#pragma once

#include "qstouch/Classes/Expansion/VLQSRowManager.h"

#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/UI/kernel/Image.h"
#include "Platform/UI/views/BarButtonItem.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class VLQSInspectableTextView;

namespace ui {
class NavigationController;
}

// The menu of the macros a snippet may contain, opened from the snippet text view's "Insert…" command. A row types
// its macro into the view (replacing the selection) and closes the whole menu; the Date, Time, Date / Time Math and
// Fill-in Field rows open sub-menus that this menu fills, and Snippet opens the snippet insert list. Which cursor
// and selection rows show is decided from the view's text and selection when the menu is built. Made with
// std::make_shared; main thread only.
class VLQSTextMacroInsertViewController : public KRUStaticTableViewController, public VLQSRowManager
{
    Q_OBJECT

public:
    // The sub-menus this menu fills; each is also the key of its localized title.
    static const QString kDateMenu; // "Date"
    static const QString kTimeMenu; // "Time"
    static const QString kDateMathMenu; // "Date / Time Math"
    static const QString kFillinMenu; // "Fill-in Field"
    // Where the top menu keeps the accessibility traits of its cells; the layer has no traits of its own.
    static const char *const kAccessibilityTraitsProperty; // "accessibilityTraits"

    explicit VLQSTextMacroInsertViewController(VLQSInspectableTextView *textView);

    // A new menu for the view, loaded, at the root of a new navigation controller whose preferred size is 320 wide
    // and as high as the menu's table (at most its view's first height). The caller presents it.
    static std::shared_ptr<ui::NavigationController> textMacroInserterFor(VLQSInspectableTextView *textView);

    void createRowsIn(KRUStaticTableViewController &table, const QString &identifier) override;
    // A plain item showing "IconBack" as a template image; it sends goBack to this menu.
    ui::BarButtonItem makeCustomBackButton();
    // Pops the top screen of the menu's navigation controller, animated.
    void goBack();

    VLQSInspectableTextView *editingView() const { return m_editingView; }

    // "IconBack" as a template image in the tint of the view's window.
    static ui::Image backImageFor(const QWidget *view);
    // The button trait on a menu row's cell.
    static void markAsButton(KRUTableRow &row);

protected:
    void viewDidLoad() override;

private:
    using MenuAction = std::function<void(VLQSTextMacroInsertViewController &)>;
    // A row's block that runs the action with this menu, if it is still there.
    KRUTableRow::Block blockFor(MenuAction action);
    void openSubmenu(const QString &identifier);
    void insert(const QString &text, qsizetype selectFrom, qsizetype selectLength) const;
    void insertFillin(qsizetype index) const;

    const QPointer<VLQSInspectableTextView> m_editingView;
};
