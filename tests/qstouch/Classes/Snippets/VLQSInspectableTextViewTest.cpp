// The snippet text view's part in the macro insert menu, in both layouts: the "Insert…" command, how the menu is
// presented, the insertion's selection and what comes back after the menu.

#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "tests/qstouch/Classes/Expansion/InsertMenuStage.h"

#include "Platform/UI/Testing/EditMenuTesting.h"
#include "Platform/UI/text/EditMenu.h"
#include "Platform/UI/text/TextViewDelegate.h"

#include <gtest/gtest.h>

namespace {

using platform::Range;
using qstest::Idiom;
using qstest::InsertMenuStage;
using ui::testing::pumpMainQueue;

// Runs each case once per idiom against a text view that an InsertMenuStage holds. A case gives
// the view a text and a selection through the stage, then acts on it directly, through the shared
// edit menu or through the menu's own bar button. Presentation, focus and the final selection
// settle on the main queue, so the cases pump it before they check these. A small delegate records
// the text at each change notification, which shows both how often the view reports and what it
// held by then.
class ChangeCounter : public ui::TextViewDelegate
{
public:
    void didChange(ui::TextView &view) override { texts.append(view.text()); }
    QStringList texts;
};

class VLQSInspectableTextViewTest : public ::testing::TestWithParam<Idiom>
{
protected:
    VLQSInspectableTextViewTest()
        : m_stage(GetParam())
    { }

    bool isPad() const { return GetParam() == Idiom::Tablet; }

    InsertMenuStage m_stage;
};

TEST_P(VLQSInspectableTextViewTest, AnInsertionSelectsRelativeToWhereItWentAndClosesTheTopItem)
{
    auto counter = std::make_shared<ChangeCounter>();
    // Attached before edit(), so a notification from setting up the text would show in the list
    // too.
    m_stage.textView->setDelegate(counter);
    m_stage.edit("0123456789 later", {10, 0});
    ASSERT_TRUE(m_stage.openMenu());

    // The selection counts from the start of the inserted text: it goes in at 10, so {3, 1}
    // becomes {13, 1}, the "1" of "%@+1Y".
    m_stage.textView->insertArbitraryText("%@+1Y", {3, 1});
    EXPECT_EQ(m_stage.textView->text(), "0123456789%@+1Y later");
    EXPECT_TRUE(m_stage.textView->postPopoverSelRange().location == Range::NotFound);
    pumpMainQueue();
    EXPECT_EQ(m_stage.textView->selectedRange(), (Range {13, 1}));
    EXPECT_TRUE(InsertMenuStage::menuClosed());
    EXPECT_TRUE(m_stage.textView->isFirstResponder());
    // Once, with the new text.
    EXPECT_EQ(counter->texts, QStringList {"0123456789%@+1Y later"});

    // The selection is replaced; a location NotFound leaves the caret after the text.
    m_stage.textView->setSelectedRange({0, 10});
    // Ten characters are replaced by two at location 0, so the caret lands at 0 + 2.
    m_stage.textView->insertArbitraryText("%|", {Range::NotFound, 0});
    pumpMainQueue();
    EXPECT_EQ(m_stage.textView->text(), "%|%@+1Y later");
    EXPECT_EQ(m_stage.textView->selectedRange(), (Range {2, 0}));
}

TEST_P(VLQSInspectableTextViewTest, InsertIsOfferedWhileAllowedEditableAndFirstResponder)
{
    m_stage.edit("some text", {4, 0});
    // Hides the menu again before returning, so that each call builds its titles from the view's
    // state at that moment.
    const auto offered = [&] {
        ui::EditMenu::shared().show(m_stage.textView->selectedTextRect(), *m_stage.textView);
        pumpMainQueue();
        const bool shown = ui::testing::editMenuTitles().contains("Insert…");
        ui::EditMenu::shared().hide();
        pumpMainQueue();
        return shown;
    };
    EXPECT_TRUE(offered());
    m_stage.textView->setAllowInsertMenu(false);
    EXPECT_FALSE(offered());
    m_stage.textView->setAllowInsertMenu(true);
    m_stage.textView->setEditable(false);
    EXPECT_FALSE(offered());
    m_stage.textView->setEditable(true);
    // Asks for focus again, since being editable alone is not enough for the command to be
    // offered.
    m_stage.textView->becomeFirstResponder();
    pumpMainQueue();
    EXPECT_TRUE(offered());
}

TEST_P(VLQSInspectableTextViewTest, TheCommandPresentsTheMenuAnchoredAtTheSelection)
{
    m_stage.edit("some text", {5, 4});
    ui::EditMenu::shared().show(m_stage.textView->selectedTextRect(), *m_stage.textView);
    pumpMainQueue();
    ASSERT_TRUE(ui::testing::chooseEditMenuItem("Insert…"));
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "instx_insert");
    const auto menu = std::dynamic_pointer_cast<ui::NavigationController>(VLPopoverAndSheetManager::currentPopover());
    ASSERT_TRUE(menu);
    EXPECT_TRUE(dynamic_cast<VLQSTextMacroInsertViewController *>(menu->topViewController()));
    if (isPad()) {
        // A popover; the view keeps its selection and needs nothing restored.
        EXPECT_TRUE(VLPopoverAndSheetManager::currentPopoverController());
        EXPECT_EQ(m_stage.textView->postPopoverSelRange().location, Range::NotFound);
        return;
    }
    // Phones: presented over the screen, the keyboard given up and the selection kept for later.
    EXPECT_FALSE(VLPopoverAndSheetManager::currentPopoverController());
    EXPECT_TRUE(ui::testing::presentedStack().contains(menu.get()));
    EXPECT_TRUE(m_stage.textView->resigningToDisplayPopover());
    EXPECT_FALSE(m_stage.textView->isFirstResponder());
    EXPECT_EQ(m_stage.textView->postPopoverSelRange(), (Range {5, 4}));

    // The user closes it: the keyboard and the selection come back, once.
    m_stage.menu = menu;
    // Moves the selection away first, so that {5, 4} afterwards can come just from the range kept
    // while the menu was up.
    m_stage.textView->setSelectedRange({0, 0});
    ASSERT_TRUE(m_stage.tapMenuBarButton("Dismiss"));
    pumpMainQueue();
    EXPECT_TRUE(InsertMenuStage::menuClosed());
    EXPECT_TRUE(m_stage.textView->isFirstResponder());
    EXPECT_EQ(m_stage.textView->selectedRange(), (Range {5, 4}));
    // The kept range is used up by the restore; left set, it could move the selection again at a
    // later focus change.
    EXPECT_EQ(m_stage.textView->postPopoverSelRange().location, Range::NotFound);
}

// The idiom's name becomes the suffix of each test's name, so a failure tells which layout it came
// from.
INSTANTIATE_TEST_SUITE_P(Idioms, VLQSInspectableTextViewTest, ::testing::Values(Idiom::Tablet, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return std::string(qstest::idiomName(info.param)); });

} // namespace
