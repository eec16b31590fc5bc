/*
 * Tests a table screen whose sections and rows are built by hand and which answers the table's
 * questions about counts, cells and heights itself. Some tests ask the controller directly; those
 * that tap, flip switches or reload first put it into the session's window with show(), so that
 * there are real cells to act on. Switch rows bound to the user defaults are tested through a
 * second fixture that also records the notifications they post. The expected heights rest on a few
 * sizes that recur: 44 for a row or a title, 12 above an untitled grouped section and 14 once per
 * grouped table.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUStaticTableViewController.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRUResources.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

using ui::IndexPath;
using ui::TableView;
using ui::testing::pumpMainQueue;

namespace {

// The view has no parent yet; the tests hand it to a section or a table as a header or footer. Its
// height is what enters the expected sums.
QWidget *viewOfHeight(int height)
{
    auto *view = new QWidget;
    view->resize(320, height);
    return view;
}

// Rows go to the last section; when there is none, the controller first makes an untitled one.
// That is why the height cases can call this on an empty table.
void addRows(KRUStaticTableViewController &controller, int count)
{
    for (int i = 0; i < count; ++i)
        controller.addRowWithTitle(QStringLiteral("Row %1").arg(i), nullptr);
}

class KRUStaticTableViewControllerTest : public ::testing::Test
{
protected:
    // Made anew for each test, and as a member it outlives the local controller pointers of the
    // test's body.
    ui::testing::Session session;

    std::shared_ptr<KRUStaticTableViewController> make(TableView::Style style)
    {
        return std::make_shared<KRUStaticTableViewController>(style);
    }

    // As the window's root screen, laid out and drawn.
    void show(const std::shared_ptr<KRUStaticTableViewController> &controller)
    {
        session.window().setRootViewController(controller);
        pumpMainQueue();
    }
};

// A grouped table: a titled section of two rows, an untitled one of one row with a footer title.
std::shared_ptr<KRUStaticTableViewController> exampleTable()
{
    auto controller = std::make_shared<KRUStaticTableViewController>(TableView::Style::Grouped);
    controller->addSectionWithTitle(KRULocalizedString(QStringLiteral("Options")));
    controller->addRowWithTitle(KRULocalizedString(QStringLiteral("Sort by name")), nullptr);
    controller->addRowWithTitle(KRULocalizedString(QStringLiteral("Sort by date")), nullptr);
    controller->addSection()->setFooterTitle(KRULocalizedString(QStringLiteral("Changes apply at once.")));
    controller->addRowWithTitle(KRULocalizedString(QStringLiteral("Show hidden files")), nullptr);
    return controller;
}

TEST_F(KRUStaticTableViewControllerTest, TableHeightFitsWhatTheTableShows)
{
    struct Case
    {
        const char *name;
        TableView::Style style;
        // Gets a fresh controller without sections or rows, so a case starts from zero.
        std::function<void(KRUStaticTableViewController &)> build;
        double height;
    };
    // Grouped, three rows: 12 above the untitled section + 3 * 44 + 14 for the table = 158.
    // Without sections just the 14 remain, and a plain table adds neither number.
    const Case cases[] = {
        {"plain, three rows", TableView::Style::Plain, [](auto &c) { addRows(c, 3); }, 132},
        {"grouped, three rows", TableView::Style::Grouped, [](auto &c) { addRows(c, 3); }, 158},
        {"no sections, plain", TableView::Style::Plain, [](auto &) {}, 0},
        {"no sections, grouped", TableView::Style::Grouped, [](auto &) {}, 14},
        {"footerHeight is not summed", TableView::Style::Plain,
            [](auto &c) {
                addRows(c, 1);
                // Set on a section without a footer view or title: the sum stays at the 44 of the
                // row.
                c.sectionsArray().first()->setFooterHeight(30);
            },
            44},
        {"a header view wins over the title", TableView::Style::Grouped,
            [](auto &c) {
                auto section = c.addSectionWithTitle(QStringLiteral("T"));
                // The view's 60 takes the place of the title's 44 and is not added to it; with a
                // header present the 12 for an untitled section falls away too.
                section->setHeaderView(viewOfHeight(60));
                addRows(c, 1);
            },
            60 + 44 + 14},
        {"footer view and table header and footer views", TableView::Style::Plain,
            [](auto &c) {
                c.addSection()->setFooterView(viewOfHeight(25));
                addRows(c, 2);
                c.tableView()->setTableHeaderView(viewOfHeight(40));
                c.tableView()->setTableFooterView(viewOfHeight(10));
            },
            25 + 88 + 40 + 10},
        {"tall rows", TableView::Style::Plain,
            [](auto &c) {
                addRows(c, 1);
                c.rowForIndexPath({0, 0})->setHeight(100);
            },
            100},
    };
    for (const Case &c : cases) {
        auto controller = make(c.style);
        c.build(*controller);
        EXPECT_EQ(controller->tableHeight(), c.height) << c.name;
        EXPECT_EQ(controller->preferredContentSize(), QSize(320, int(c.height))) << c.name;
    }

    auto example = exampleTable();
    // A section counts its own title, rows and footer: 44 + 2 * 44 = 132 for the first, 44 + 44
    // for the footer title = 88 for the second.
    EXPECT_EQ(example->sectionsArray().at(0)->sectionHeight(), 132);
    EXPECT_EQ(example->sectionsArray().at(1)->sectionHeight(), 88);
    // The table adds what the sections leave out: 132 + 88 + 12 above the untitled section + 14 =
    // 246.
    EXPECT_EQ(example->tableHeight(), 246);
    EXPECT_EQ(example->preferredContentSize(), QSize(320, 246));
    EXPECT_EQ(example->contentSizeForViewInPopover(), QSize(320, 246));
    // Computed afresh: a row added later counts at once.
    example->addRowWithTitle(QStringLiteral("More"), nullptr);
    EXPECT_EQ(example->preferredContentSize(), QSize(320, 290));
}

// The heights told to the table and those summed for the preferred size are not the same numbers.
// This test sets up one section for each difference, and the last check shows which ones enter the
// sum.
TEST_F(KRUStaticTableViewControllerTest, HeaderAndFooterHeightsReportedToTheTable)
{
    auto controller = make(TableView::Style::Grouped);
    auto footer30 = controller->addSectionWithTitle(QStringLiteral("Titled"));
    // The explicit height and the view disagree on purpose: the table is told 30, while the sum
    // below counts the view's 20.
    footer30->setFooterHeight(30);
    footer30->setFooterView(viewOfHeight(20));
    auto viewed = controller->addSectionWithTitle(QStringLiteral("Also titled"));
    viewed->setHeaderView(viewOfHeight(60));
    viewed->setFooterTitle(QStringLiteral("Footer"));
    controller->addSection();
    TableView &table = *controller->tableView();
    EXPECT_EQ(controller->heightForHeader(table, 0), 44);
    EXPECT_EQ(controller->heightForFooter(table, 0), 30);
    EXPECT_EQ(controller->heightForHeader(table, 1), 60);
    EXPECT_EQ(controller->heightForFooter(table, 1), 44);
    // An untitled grouped section still reports small gaps, 12 above and 1 below. The 12 is part
    // of the size, the 1 is not.
    EXPECT_EQ(controller->heightForHeader(table, 2), 12);
    EXPECT_EQ(controller->heightForFooter(table, 2), 1);
    // 30 is reported, but not part of the size.
    EXPECT_EQ(controller->tableHeight(), (44 + 20) + (60 + 44) + 12 + 14);

    auto plain = make(TableView::Style::Plain);
    plain->addSection();
    // In a plain table an untitled section leaves no gap on either side.
    EXPECT_EQ(plain->heightForHeader(*plain->tableView(), 0), 0);
    EXPECT_EQ(plain->heightForFooter(*plain->tableView(), 0), 0);
}

TEST_F(KRUStaticTableViewControllerTest, PreferredWidthIsTheTableWidthWhenPositive)
{
    // Zero and negative widths are kept as set, but the preferred size then falls back to 320.
    for (const auto &[width, preferred] : {std::pair {0.0, 320}, {-1.0, 320}, {400.0, 400}}) {
        auto controller = make(TableView::Style::Plain);
        addRows(*controller, 1);
        controller->tableView()->setGeometry(5, 7, 200, 300);
        controller->setTableWidth(width);
        EXPECT_EQ(controller->tableWidth(), width);
        EXPECT_EQ(controller->preferredContentSize(), QSize(preferred, 44)) << width;
        if (width > 0) {
            // A positive width is applied to the table at once; the position (5, 7) and the height
            // of 300 stay as they were.
            EXPECT_EQ(ui::frame(*controller->tableView()), QRect(5, 7, int(width), 300));
        }
    }
}

TEST_F(KRUStaticTableViewControllerTest, BuildingAndFindingRows)
{
    auto controller = make(TableView::Style::Plain);
    // Added before any section exists: the controller makes an untitled one to hold it. Later rows
    // go to the section added last.
    auto first = controller->addRowWithTitle(QStringLiteral("First"), nullptr);
    ASSERT_EQ(controller->sectionsArray().size(), 1);
    EXPECT_TRUE(controller->sectionsArray().first()->title().isNull());
    controller->addSectionWithTitle(QStringLiteral("Second"));
    auto tagged = controller->addRowWithTitle(QStringLiteral("Tagged"), nullptr);
    tagged->setTag(QStringLiteral("sync"));
    auto later = controller->addRowWithTitle(QStringLiteral("Same tag"), nullptr);
    // The tag is given twice so that the lookup below shows which row wins: the first in table
    // order.
    later->setTag(QStringLiteral("sync"));
    EXPECT_EQ(controller->sectionsArray().at(1)->rows().size(), 2);
    EXPECT_EQ(first->cell()->textLabel()->text(), QStringLiteral("First"));
    EXPECT_EQ(first->cell()->reuseIdentifier(), QStringLiteral("cell"));
    EXPECT_EQ(first->height(), 44);

    EXPECT_EQ(controller->rowForTag(QStringLiteral("sync")), tagged);
    // Tags are compared with case.
    EXPECT_EQ(controller->rowForTag(QStringLiteral("Sync")), nullptr);
    // The first row was given no tag, yet a null tag does not find it.
    EXPECT_EQ(controller->rowForTag(QString()), nullptr);
    EXPECT_EQ(controller->rowForIndexPath({1, 1}), later);

    const KRUTableSection &section = *controller->sectionsArray().at(1);
    EXPECT_EQ(section.rowAtIndex(2), nullptr);
    EXPECT_EQ(section.rowAtIndex(-1), nullptr);
    // One path for each way out of range: section 2 of two, a negative section, row 2 of two and a
    // negative row. A null row comes back for these, so callers have to check.
    for (const IndexPath path : {IndexPath {2, 0}, IndexPath {-1, 0}, IndexPath {1, 2}, IndexPath {0, -1}})
        EXPECT_EQ(controller->rowForIndexPath(path), nullptr) << path.section << "," << path.row;
    EXPECT_EQ(controller->sectionForIndexPath({2, 0}), nullptr);

    TableView &table = *controller->tableView();
    EXPECT_EQ(controller->numberOfSections(table), 2);
    // The table's own questions tolerate wrong positions as well: no rows, a null cell, and a
    // height of 0.
    EXPECT_EQ(controller->numberOfRows(table, 5), 0);
    EXPECT_EQ(controller->cellForRow(table, {0, 0}), first->cell());
    // Asked twice on purpose: the row keeps its one cell, and the table gets that same cell again
    // rather than a new one.
    EXPECT_EQ(controller->cellForRow(table, {0, 0}), first->cell());
    EXPECT_EQ(controller->cellForRow(table, {0, 1}), nullptr);
    EXPECT_EQ(controller->heightForRow(table, {0, 1}), 0);

    // Sections are addressed by position, so removing the first moves "Second" to 0 and its tagged
    // row from {1, 0} to {0, 0}.
    controller->removeSection(controller->sectionsArray().first());
    EXPECT_EQ(controller->rowForIndexPath({0, 0}), tagged);
}

TEST_F(KRUStaticTableViewControllerTest, AClickDeselectsTheRowBeforeItsBlockRuns)
{
    auto controller = make(TableView::Style::Grouped);
    TableView *table = controller->tableView();
    QStringList calls;
    controller->addRowWithTitle(QStringLiteral("Plain"), nullptr);
    controller->addRowWithTitle(QStringLiteral("Acting"), [&] {
        // Looks at the selection while the block is running, which is what shows the order; after
        // the tap the row would be deselected in either case.
        calls << (table->indexPathForSelectedRow() ? QStringLiteral("selected") : QStringLiteral("deselected"));
    });
    auto accessory = controller->addRowWithTitle(QStringLiteral("Details"), nullptr);
    // Shows the button that tapAccessory() clicks below.
    accessory->cell()->setAccessoryType(ui::TableViewCell::AccessoryType::DetailButton);
    accessory->setAccessoryActionBlock([&] { calls << QStringLiteral("accessory"); });
    show(controller);

    ASSERT_TRUE(ui::testing::tapRow(*table, {0, 1}));
    EXPECT_EQ(calls, QStringList({"deselected"}));
    EXPECT_FALSE(controller->rowForIndexPath({0, 1})->cell()->isSelected());
    // Without a block the row only flashes.
    ASSERT_TRUE(ui::testing::tapRow(*table, {0, 0}));
    EXPECT_FALSE(table->indexPathForSelectedRow());
    ASSERT_TRUE(ui::testing::tapAccessory(*table, {0, 2}));
    // The accessory adds its own entry and nothing else; the row's tap is a separate path.
    EXPECT_EQ(calls, QStringList({"deselected", "accessory"}));
}

TEST_F(KRUStaticTableViewControllerTest, ATargetRowPerformsTheTargetsAction)
{
    auto target = std::make_shared<ui::ViewController>();
    int performed = 0;
    // The row knows the action by its name, so this string has to match the one given to
    // addRowWithTitle().
    target->registerAction(QStringLiteral("openSettings"), [&](QObject *) { ++performed; });
    auto controller = make(TableView::Style::Plain);
    auto row = controller->addRowWithTitle(QStringLiteral("Settings"), target, QStringLiteral("openSettings"));
    show(controller);
    ASSERT_TRUE(ui::testing::tapRowTitled(*controller->tableView(), QStringLiteral("Settings")));
    EXPECT_EQ(performed, 1);
}

// Adds a record of the settings notifications to the table fixture: posted receives the user info
// of each one, in the order they arrive.
class DefaultsSwitchTest : public KRUStaticTableViewControllerTest
{
protected:
    void SetUp() override
    {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            KRUDefaultsSwitchTableRow::kSettingsChangedNotification,
            [this](const platform::Notification &notification) { posted.append(notification.userInfo); });
    }
    // The observer's lambda captures this while the notification centre is shared by the whole
    // process, so it must not outlive the fixture.
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Given by addObserver() and needed to remove that same observer.
    platform::NotificationCenter::Token token = 0;
    QList<QVariantMap> posted;
};

TEST_F(DefaultsSwitchTest, WithoutABlockEachFlipIsStoredAndPosted)
{
    // Stored before the row is made, because the row's switch takes its first state from the
    // defaults. The other key is left out, and its switch starts off.
    defaults().setBool(true, QStringLiteral("KRTestStartsOn"));
    auto controller = make(TableView::Style::Grouped);
    auto on = controller->addDefaultsSwitchRowWithTitle(
        QStringLiteral("Starts on"), QStringLiteral("KRTestStartsOn"), nullptr);
    auto off
        = controller->addDefaultsSwitchRowWithTitle(QStringLiteral("Absent"), QStringLiteral("KRTestAbsent"), nullptr);
    show(controller);
    EXPECT_TRUE(on->rowSwitch()->isOn());
    EXPECT_FALSE(off->rowSwitch()->isOn());
    EXPECT_EQ(on->cell()->selectionStyle(), ui::TableViewCell::SelectionStyle::None);

    ui::testing::setSwitch(*off->rowSwitch(), true);
    pumpMainQueue();
    // The flip creates the key that was absent until now.
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("KRTestAbsent")), QVariant(true));
    ui::testing::setSwitch(*on->rowSwitch(), false);
    pumpMainQueue();
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("KRTestStartsOn")), QVariant(false));
    ASSERT_EQ(posted.size(), 2);
    // Each notification carries one pair, the changed key and its new state, and not the settings
    // of the other row.
    EXPECT_EQ(posted[0], QVariantMap({{"KRTestAbsent", true}}));
    EXPECT_EQ(posted[1], QVariantMap({{"KRTestStartsOn", false}}));
}

TEST_F(DefaultsSwitchTest, WithABlockTheBlockDecidesAndNothingIsWritten)
{
    auto controller = make(TableView::Style::Grouped);
    QList<bool> states;
    // Declared ahead of the call because the block uses it by reference. It is set by the time the
    // block first runs, which is at a flip, after the row has been returned.
    std::shared_ptr<KRUDefaultsSwitchTableRow> row;
    row = controller->addDefaultsSwitchRowWithTitle(
        QStringLiteral("Guarded"), QStringLiteral("KRTestGuarded"), [&](bool state) {
            states << state;
            // The owner refuses the change.
            row->resetDefault();
        });
    show(controller);
    ui::testing::setSwitch(*row->rowSwitch(), true);
    pumpMainQueue();
    // One entry: setting the switch back with resetDefault() does not call the block a second
    // time.
    EXPECT_EQ(states, QList<bool>({true}));
    EXPECT_FALSE(row->rowSwitch()->isOn());
    // An invalid value means that the key is absent, which is more than a stored false would show.
    EXPECT_FALSE(defaults().objectForKey(QStringLiteral("KRTestGuarded")).isValid());
    EXPECT_TRUE(posted.isEmpty());

    // setDefault stores and posts when the owner keeps a change.
    row->rowSwitch()->setOn(true);
    // Takes no state as an argument, so the switch is set first; the true it shows is what ends up
    // in the defaults and in the notification.
    row->setDefault();
    pumpMainQueue();
    EXPECT_EQ(defaults().objectForKey(QStringLiteral("KRTestGuarded")), QVariant(true));
    EXPECT_EQ(posted, QList<QVariantMap>({{{"KRTestGuarded", true}}}));
}

TEST_F(KRUStaticTableViewControllerTest, SwitchAndButtonRowsSitInTheirCells)
{
    auto controller = make(TableView::Style::Plain);
    QList<bool> states;
    int pressed = 0;
    auto switchRow = controller->addSwitchRowWithTitle(QStringLiteral("Sounds"), [&](bool on) { states << on; });
    auto buttonRow = controller->addButtonRowWithTitle(QStringLiteral("Sign Out"), [&] { ++pressed; });
    show(controller);

    const QWidget *content = switchRow->cell()->contentView();
    // The switch, 50 by 27, keeps 16 from the right edge: in a content view 320 wide it would
    // start at 320 - 50 - 16 = 254.
    EXPECT_EQ(ui::frame(*switchRow->rowSwitch()), QRect(content->width() - 50 - 16, 6, 50, 27));
    ui::testing::setSwitch(*switchRow->rowSwitch(), true);
    EXPECT_EQ(states, QList<bool>({true}));

    // The title belongs to the button and the cell's own label stays empty, so the text is not
    // drawn twice.
    EXPECT_TRUE(buttonRow->cell()->textLabel()->text().isEmpty());
    const QWidget *buttonContent = buttonRow->cell()->contentView();
    // The button fills the content view less 8 on each side, so 320 by 44 would give 304 by 28.
    EXPECT_EQ(ui::frame(*buttonRow->rowButton()), buttonContent->rect().adjusted(8, 8, -8, -8));
    ASSERT_TRUE(ui::testing::tapButton(*controller->tableView(), QStringLiteral("Sign Out")));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(buttonRow->cell()->selectionStyle(), ui::TableViewCell::SelectionStyle::None);
}

TEST_F(KRUStaticTableViewControllerTest, RebuildingAndReloadingLetsTheOldCellsGoOnce)
{
    auto controller = make(TableView::Style::Grouped);
    // Declared before it is assigned since the blocks inside call it again; they capture it by
    // reference and need it to exist for as long as a row can be clicked.
    std::function<void(int)> build;
    int builds = 0;
    // Follows the latest generation's header view and turns null if that view is deleted, which is
    // how the end of the test can tell that it survived.
    QPointer<QWidget> header;
    build = [&](int generation) {
        ++builds;
        // Drops the old rows, including the one whose block may be running this very call.
        controller->sectionsArray().clear();
        auto section = controller->addSectionWithTitle(QStringLiteral("Generation %1").arg(generation));
        header = viewOfHeight(30);
        section->setHeaderView(header);
        controller->addRowWithTitle(QStringLiteral("Row of %1").arg(generation), nullptr);
        // The generation is captured by value, because the parameter is gone once build() returns
        // and the block runs much later.
        controller->addSwitchRowWithTitle(QStringLiteral("Switch of %1").arg(generation), [&, generation](bool) {
            build(generation + 1);
            controller->tableView()->reloadData();
        });
        // The button's own click empties the table that holds it.
        controller->addButtonRowWithTitle(QStringLiteral("Rebuild %1").arg(generation), [&, generation] {
            build(generation + 1);
            controller->tableView()->reloadData();
        });
    };
    build(1);
    show(controller);
    TableView *table = controller->tableView();
    // A guarded pointer, which becomes null when the cell is deleted; a plain one could not show
    // that.
    QPointer<ui::TableViewCell> oldCell = controller->rowForIndexPath({0, 0})->cell();

    ASSERT_TRUE(ui::testing::tapButton(*table, QStringLiteral("Rebuild 1")));
    // The old cell is checked after the main queue has run, not straight after the click that came
    // from inside the table.
    pumpMainQueue();
    EXPECT_TRUE(oldCell.isNull());
    // The table shows the new row's own cell, so the two sides agree after the rebuild.
    EXPECT_EQ(table->cellForRow({0, 0}), controller->rowForIndexPath({0, 0})->cell());
    EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), QStringLiteral("Row of 2"));

    // The cast holds because build() puts the switch row second, after the plain row and before
    // the button's.
    auto *rowSwitch = static_cast<KRUSwitchTableRow *>(controller->rowForIndexPath({0, 1}).get())->rowSwitch();
    ui::testing::setSwitch(*rowSwitch, true);
    pumpMainQueue();
    // The switch belonged to generation 2, so its block built generation 3.
    EXPECT_EQ(table->cellForRow({0, 2})->findChild<ui::Button *>()->title(), QStringLiteral("Rebuild 3"));

    // A reload alone keeps the rows' cells and the section's header view.
    QPointer<ui::TableViewCell> kept = table->cellForRow({0, 0});
    // Twice in a row, without the main queue running in between.
    table->reloadData();
    table->reloadData();
    pumpMainQueue();
    EXPECT_EQ(table->cellForRow({0, 0}), kept.data());
    ASSERT_FALSE(header.isNull());
    EXPECT_TRUE(header->isVisible());
    // The first build, the button's and the switch's; the reloads added none.
    EXPECT_EQ(builds, 3);
}

TEST_F(KRUStaticTableViewControllerTest, TheExampleTableDrawsAtItsPreferredSize)
{
    auto controller = exampleTable();
    const QSize size = controller->preferredContentSize();
    ASSERT_EQ(size, QSize(320, 246));
    TableView *table = controller->tableView();
    // The table is shown at exactly its preferred size, so a sum that came out too small would
    // hide a row.
    table->resize(size);
    table->show();
    pumpMainQueue();
    const QImage image = table->grab().toImage();
    // The picture is measured in device pixels: at a ratio of 2 it is 640 by 492 and comes back to
    // 320 by 246.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), size);
    // Every row fits: nothing left to scroll to.
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 3);
    // Unset or empty, the picture is checked for its size but not saved.
    const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QStringLiteral("/static-table.png")));
    }
    table->hide();
}

} // namespace
