// The macro insert menu opened from a snippet text view through the real popover manager, in both layouts: the rows
// chosen from the markers and the selection, what each row inserts and selects, the sub-menus, and that every
// insertion closes the whole menu.

#include "qstouch/Classes/Expansion/VLQSTextMacroInsertViewController.h"
#include "qstouch/Classes/Expansion/VLQSGenericMacroInsertViewController.h"
#include "tests/qstouch/Classes/Expansion/InsertMenuStage.h"

#include "Platform/Foundation/Text/Locale.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/views/NavigationItem.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using platform::Range;
using qstest::Idiom;
using qstest::InsertMenuStage;
using qstest::rowTitles;
using ui::testing::pumpMainQueue;

// These rows must open every menu in this order. openOn() checks them and strips them, so the
// tests list only the rows that vary.
const QStringList kSubmenuRows = {"Date", "Time", "Date / Time Math", "Fill-in Field", "Snippet"};
constexpr qsizetype kCaret = Range::NotFound;

// Each test runs once per layout given at the end of the file, with a fresh stage built from that
// parameter.
class VLQSTextMacroInsertViewControllerTest : public ::testing::TestWithParam<Idiom>
{
protected:
    VLQSTextMacroInsertViewControllerTest()
        : m_stage(GetParam())
    { }

    // Opens the menu on the text and selection; the menu's own rows after the five sub-menu rows.
    QStringList openOn(const QString &text, Range selection)
    {
        m_stage.edit(text, selection);
        // A failure comes back as a list that no test expects, so the comparison in the caller
        // fails and prints the reason.
        if (!m_stage.openMenu())
            return {"(no menu)"};
        QStringList titles = rowTitles(m_stage.top());
        // If the sub-menu rows are not the expected ones the full list is returned, so the
        // mismatch shows with all titles instead of being cut off by position.
        if (titles.mid(0, kSubmenuRows.size()) != kSubmenuRows)
            return titles;
        return titles.mid(kSubmenuRows.size());
    }

    // The text and selection once the insertion has settled (phones select on a later turn).
    void expectInserted(const QString &text, Range selection)
    {
        // Must come before the checks: reading the selection at once would see the old one where
        // it is set on a later turn.
        pumpMainQueue();
        EXPECT_EQ(m_stage.textView->text(), text);
        EXPECT_EQ(m_stage.textView->selectedRange(), selection);
        EXPECT_TRUE(InsertMenuStage::menuClosed()) << ui::testing::describeWindow().toStdString();
        EXPECT_TRUE(m_stage.textView->isFirstResponder());
    }

    InsertMenuStage m_stage;
};

TEST_P(VLQSTextMacroInsertViewControllerTest, TheCursorAndSelectionRowsFollowTheMarkersOutsideTheSelection)
{
    struct Case
    {
        const char *what;
        QString text;
        Range selection;
        QStringList rows;
    };
    // A range is a start and a length. In "a%|bc" the marker takes positions 1 and 2, so {5, 0} is
    // a caret at the end and {1, 0} one directly in front of the marker. Only a marker that lies
    // wholly before the caret offers "Select To Here". The selection {0, 4} covers the marker,
    // which an insertion would replace, so the rows are those of a text without markers. A lone
    // end marker removes the selection row but still allows a cursor marker.
    const Case cases[] = {
        {"no markers, empty selection", "hello", {5, 0},
            {"Position Cursor Marker", "Selection Range", "Clipboard", "Tab"}},
        {"no markers, abc selected", "x abc y", {2, 3},
            {"Position Cursor Marker", "Select This Range", "Clipboard", "Tab"}},
        {"cursor marker before the caret", "a%|bc", {5, 0}, {"Select To Here", "Clipboard", "Tab"}},
        {"caret right at the cursor marker", "a%|bc", {1, 0}, {"Clipboard", "Tab"}},
        {"cursor marker after the caret", "a%|bc", {0, 0}, {"Clipboard", "Tab"}},
        {"cursor marker inside the selection", "a%|bc", {0, 4},
            {"Position Cursor Marker", "Select This Range", "Clipboard", "Tab"}},
        {"both markers outside", "%|a%\\b", {6, 0}, {"Clipboard", "Tab"}},
        {"only the selection-end marker", "a%\\b", {4, 0}, {"Position Cursor Marker", "Clipboard", "Tab"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openOn(c.text, c.selection), c.rows);
        // No row is chosen in this test, so nothing closes the menu; it is dismissed by hand and
        // the queue run before the next case edits the text.
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        pumpMainQueue();
    }
    // The cases include carets at both ends of the text and next to a marker; none of them may
    // trip an assertion in the platform code.
    EXPECT_EQ(platform::Assertion::failureCount(), 0);
}

TEST_P(VLQSTextMacroInsertViewControllerTest, TheMenuIsSizedToItsTableAndTitledInsert)
{
    // A caret in a text without markers gives the four rows of the first case above, which with
    // the five sub-menu rows makes nine: 9 * 44 + 12 + 14 is a height of 422.
    openOn("hello", {5, 0});
    // The cast is unchecked and holds only because the menu has just been opened and no sub-menu
    // has been entered.
    const auto &menu = static_cast<VLQSTextMacroInsertViewController &>(m_stage.top());
    EXPECT_EQ(menu.title(), "Insert");
    EXPECT_EQ(menu.editingView(), m_stage.textView);
    // Nine rows of 44 in one grouped section.
    EXPECT_EQ(m_stage.menu->preferredContentSize(), QSize(320, 9 * 44 + 12 + 14));
    ui::testing::saveScreenshot(QStringLiteral("insert-menu-%1.png").arg(qstest::idiomName(GetParam())));
}

TEST_P(VLQSTextMacroInsertViewControllerTest, TopRowsInsertTheirMarkersAndCloseTheMenu)
{
    struct Case
    {
        QString text;
        Range selection;
        QString row;
        QString result;
        Range selectedAfter;
    };
    // The last range is what the user types into next. Wrapping "abc" leaves the caret behind the
    // end marker, at 2 + 2 + 3 + 2 = 9. With nothing selected a sample text goes in between the
    // markers and is selected, 11 characters from position 3, so typing replaces it. The clipboard
    // case starts from a selection of the whole text, which the macro replaces.
    const Case cases[] = {
        {"x abc y", {2, 3}, "Select This Range", "x %|abc%\\ y", {9, 0}},
        {"ab", {1, 0}, "Selection Range", "a%|select this%\\b", {3, 11}},
        {"a%|bc", {5, 0}, "Select To Here", "a%|bc%\\", {7, 0}},
        {"ab", {1, 0}, "Position Cursor Marker", "a%|b", {3, 0}},
        {"ab", {0, 2}, "Clipboard", "%clipboard", {10, 0}},
        {"ab", {2, 0}, "Tab", "ab\t", {3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        openOn(c.text, c.selection);
        // The loop never dismisses the menu itself; it relies on each insertion closing it, which
        // expectInserted() checks.
        ASSERT_TRUE(m_stage.choose(c.row));
        expectInserted(c.result, c.selectedAfter);
    }
}

TEST_P(VLQSTextMacroInsertViewControllerTest, FillinFieldsAreNumberedWhenChosenAndTheirNamesSelected)
{
    openOn("", {0, 0});
    ASSERT_TRUE(m_stage.choose("Fill-in Field"));
    EXPECT_EQ(m_stage.top().title(), "Fill-in Field");
    EXPECT_EQ(rowTitles(m_stage.top()),
        QStringList({"Single-line Text Field", "Multi-line Text Field", "Popup Menu", "Optional Section"}));
    ASSERT_TRUE(m_stage.choose("Single-line Text Field"));
    // "%filltext:name=" is 15 characters long, so the selection covers just "field 1" and leaves
    // the closing percent sign alone.
    expectInserted("%filltext:name=field 1%", {15, 7});

    // Chosen again after the first field: the next number.
    const QString first = m_stage.textView->text();
    openOn(first, {first.size(), 0});
    ASSERT_TRUE(m_stage.choose("Fill-in Field"));
    ASSERT_TRUE(m_stage.choose("Single-line Text Field"));
    // The first macro is 15 + 7 + 1 = 23 characters long, so the second name starts at 38. The
    // number comes from the text as it is when the row is chosen, where field 1 already exists.
    expectInserted(first + "%filltext:name=field 2%", {first.size() + 15, 7});

    struct Case
    {
        QString row;
        QString inserted;
        Range selected;
    };
    // Each case starts from an empty text, so each number is 1. The popup prefix is one character
    // longer than the others, hence 16. For the optional section the opening marker is 15 + 15 +
    // 13 = 43 characters long, written as 28 + 15, and the 16 characters of content are selected
    // instead of the name.
    const Case cases[] = {
        {"Multi-line Text Field", "%fillarea:name=area 1%", {15, 6}},
        {"Popup Menu", "%fillpopup:name=popup 1:option 1:default=option 2:option 3%", {16, 7}},
        // Exactly the content between the two markers.
        {"Optional Section", "%fillpart:name=optional part 1:default=yes%Optional content%fillpartend%", {28 + 15, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        openOn("", {0, 0});
        ASSERT_TRUE(m_stage.choose("Fill-in Field"));
        ASSERT_TRUE(m_stage.choose(c.row));
        expectInserted(c.inserted, c.selected);
    }
}

TEST_P(VLQSTextMacroInsertViewControllerTest, DateMathSelectsTheAmountSoTypingReplacesIt)
{
    openOn("on ", {3, 0});
    ASSERT_TRUE(m_stage.choose("Date / Time Math"));
    const QStringList rows = rowTitles(m_stage.top());
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows.first(), "Add Year(s)");
    EXPECT_EQ(rows.last(), "Subtract Second(s)");
    ASSERT_TRUE(m_stage.choose("Add Year(s)"));
    // In "on %@+1Y" the amount is at position 6, after three characters of text and "%@+". Only
    // the digit is selected, so typing 7 keeps the sign and the unit.
    expectInserted("on %@+1Y", {6, 1});
    ui::testing::typeText("7");
    EXPECT_EQ(m_stage.textView->text(), "on %@+7Y");

    openOn("", {0, 0});
    ASSERT_TRUE(m_stage.choose("Date / Time Math"));
    ASSERT_TRUE(m_stage.choose("Subtract Second(s)"));
    expectInserted("%@-1s", {3, 1});
}

TEST_P(VLQSTextMacroInsertViewControllerTest, DateAndTimeRowsShowTheCurrentDate)
{
    // Locale, time zone and clock are all fixed before the menu opens, because the row titles are
    // made from them and would otherwise depend on the machine and the day.
    platform::Locale::setCurrentForTesting(QStringLiteral("en_US"));
    platform::TimeZone::setCurrentForTesting(QStringLiteral("UTC"));
    // A Friday in May, whose short name is its full name.
    platform::Clock::setNowForTesting(QDateTime(QDate(2026, 5, 15), QTime(14, 5, 9), QTimeZone::utc()));

    openOn("", {0, 0});
    ASSERT_TRUE(m_stage.choose("Date"));
    EXPECT_EQ(m_stage.top().title(), "Date");
    // When the short month name equals the full one the title gets "(short)", as two rows would
    // otherwise read the same; January further down needs no such suffix. On the 15th the padded
    // and unpadded day look alike too, and only the samples in brackets tell them apart.
    EXPECT_EQ(rowTitles(m_stage.top()),
        QStringList({"Year: 2026", "Year: 26", "Month: May", "Month: May (short)", "Month: 05 (01, 02, 03, …)",
            "Month: 5 (1, 2, 3, …)", "Day: Friday", "Day: Fri", "Day: 15 (01, 02, 03, …)", "Day: 15 (1, 2, 3, …)"}));
    EXPECT_EQ(m_stage.top().rowForIndexPath({0, 3})->cell()->accessibleName(), "Insert short month name");
    ui::testing::saveScreenshot(QStringLiteral("insert-menu-date-%1.png").arg(qstest::idiomName(GetParam())));
    // The back arrow returns to the menu.
    ASSERT_TRUE(m_stage.tapMenuBarButton("Back"));
    // One controller left on the stack means the sub-menu was popped while the menu stayed open,
    // so the next row can be chosen without opening it again.
    EXPECT_EQ(m_stage.menu->viewControllers().size(), 1);

    ASSERT_TRUE(m_stage.choose("Time"));
    const QStringList time = rowTitles(m_stage.top());
    ASSERT_EQ(time.size(), 9);
    EXPECT_EQ(time.mid(0, 2), QStringList({"Hour: 14 (00-23)", "Hour: 02 (00-12)"}));
    EXPECT_EQ(time.last(), "PM (AM/PM)");
    // The title shows the current value, 05, but what goes into the text is the macro that stands
    // for it, two characters with the caret after them.
    ASSERT_TRUE(m_stage.choose("Minute: 05 (00-59)"));
    expectInserted("%M", {2, 0});

    // A month whose short name differs.
    platform::Clock::setNowForTesting(QDateTime(QDate(2026, 1, 15), QTime(9, 0), QTimeZone::utc()));
    openOn("", {0, 0});
    ASSERT_TRUE(m_stage.choose("Date"));
    EXPECT_EQ(rowTitles(m_stage.top()).mid(2, 2), QStringList({"Month: January", "Month: Jan"}));
    ASSERT_TRUE(m_stage.choose("Month: Jan"));
    expectInserted("%b", {2, 0});

    platform::TimeZone::setCurrentForTesting({});
    platform::Locale::setCurrentForTesting({});
}

TEST_P(VLQSTextMacroInsertViewControllerTest, AnUnknownSubmenuIsEmpty)
{
    openOn("", {0, 0});
    auto &menu = static_cast<VLQSTextMacroInsertViewController &>(m_stage.top());
    const auto delegate = std::static_pointer_cast<VLQSTextMacroInsertViewController>(menu.shared_from_this());
    // Identifiers are matched exactly: neither a longer word nor a different case finds the "Date"
    // rows. The title still shows whatever identifier was passed.
    for (const QString &identifier : {QStringLiteral("Dates"), QStringLiteral("date"), QString()}) {
        auto page = std::make_shared<VLQSGenericMacroInsertViewController>(delegate, identifier);
        page->view();
        EXPECT_TRUE(rowTitles(*page).isEmpty()) << identifier.toStdString();
        EXPECT_EQ(page->title(), identifier);
    }
    // Without its delegate a page stays empty too.
    auto orphan = std::make_shared<VLQSGenericMacroInsertViewController>(std::weak_ptr<VLQSRowManager>(), "Date");
    orphan->view();
    // "Date" is a valid identifier, so the missing delegate is the only reason for the empty
    // table: the page has no rows of its own.
    EXPECT_TRUE(rowTitles(*orphan).isEmpty());
}

// The layout name becomes the suffix of each test name, so a failure tells which of the two
// layouts it came from.
INSTANTIATE_TEST_SUITE_P(Idioms, VLQSTextMacroInsertViewControllerTest, ::testing::Values(Idiom::Tablet, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return std::string(qstest::idiomName(info.param)); });

} // namespace
