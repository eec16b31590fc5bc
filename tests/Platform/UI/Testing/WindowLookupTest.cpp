// Lookups by title over what the window shows, and the window's description, on a tablet window: a top bar over a
// master and a detail pane that hold the same titles, and a sheet presented over them.

#include "Platform/UI/Testing/WindowLookup.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/itemviews/TableViewCell.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/Switch.h"

#include "Platform/UI/presentation/AlertController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace ui::testing;

// Data for one cell. cellForRow puts text in the main label and detail in the second one, and
// withSwitch picks both the reuse identifier and the accessory view.
struct Row
{
    // The defaults let a list entry give only what it needs: {"Same"} becomes a row with an empty
    // detail and no switch.
    Row(QString text, QString detail = {}, bool withSwitch = false)
        : text(std::move(text))
        , detail(std::move(detail))
        , withSwitch(withSwitch)
    { }
    QString text;
    QString detail;
    bool withSwitch;
};

// A form: a label, a field, a text view and a disabled button.
class FormScreen : public ui::ViewController
{
public:
    // The widgets are created without parents. Adding them to the layout makes them children of
    // the view, which then owns them, and the view is handed over once it is complete.
    void loadView() override
    {
        auto *view = new QWidget;
        auto *layout = new QVBoxLayout(view);
        auto *label = new QLabel(QStringLiteral("Name the group"));
        field = new ui::TextField;
        field->setPlaceholderText(QStringLiteral("Group name"));
        auto *text = new ui::TextView;
        // The line break matters to the description test, which expects it written out as a
        // backslash and an n, so that a text of two lines still takes one line.
        text->setText(QStringLiteral("Best regards\nJo"));
        auto *button = new QPushButton(QStringLiteral("Save"));
        // Disabled so that the description has a button to mark with "(disabled)".
        button->setEnabled(false);
        search = new ui::SearchBar;
        search->setPlaceholder(QStringLiteral("Search"));
        search->setShowsCancelButton(true);
        for (QWidget *widget : std::initializer_list<QWidget *> {search, label, field, text, button})
            layout->addWidget(widget);
        setView(view);
    }
    // Both pointers are null until loadView has run, so a test presents the screen before it uses
    // them. The view owns the widgets.
    ui::TextField *field = nullptr;
    ui::SearchBar *search = nullptr;
};

// A screen that is a table of rows in one section, with a bar item of its own.
class TableScreen : public ui::ViewController, public ui::TableDataSource
{
public:
    TableScreen(QString title, QString header, QList<Row> rows, const QString &barItem)
        : m_header(std::move(header))
        , m_rows(std::move(rows))
    {
        setTitle(title);
        ui::BarButtonItem item(barItem);
        // Several bars hold an item with the same title, so the count is what tells a test whose
        // item was tapped.
        item.setOnTap([this](const ui::BarButtonItem &) { ++barTaps; });
        navigationItem().setRightBarButtonItem(item);
    }
    void loadView() override
    {
        table = new ui::TableView(ui::TableView::Style::Plain);
        setView(table);
    }
    // shared_from_this needs an owning shared_ptr, so this cannot move to the constructor, and
    // screens have to be made with make_shared. The table exists by now because loadView creates
    // it.
    void viewDidLoad() override { table->setDataSource(std::static_pointer_cast<TableScreen>(shared_from_this())); }
    // Tells the table which optional calls this source answers. The header title is always
    // offered, while moving rows depends on movable, so the same class serves as a table that
    // allows moves and one that does not.
    bool implements(Call call) const override
    {
        return call == Call::TitleForHeader || (movable && call == Call::MoveRow);
    }
    // Only the row numbers are used because there is one section. Moving row 1 to 0 turns [Sound,
    // Same] into [Same, Sound], which keeps the model in step with the table.
    void moveRow(ui::TableView &, ui::IndexPath from, ui::IndexPath to) override { m_rows.move(from.row, to.row); }
    int numberOfRows(ui::TableView &, int) override { return int(m_rows.size()); }
    QString titleForHeader(ui::TableView &, int) override { return m_header; }
    ui::TableViewCell *cellForRow(ui::TableView &view, ui::IndexPath path) override
    {
        const Row &row = m_rows.at(path.row);
        // Asked first, so the table owns the cells it is handed.
        const QString identifier = row.withSwitch ? QStringLiteral("switch") : QStringLiteral("plain");
        ui::TableViewCell *cell = view.dequeueReusableCell(identifier);
        if (!cell)
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Value1, identifier);
        // Both labels are set every time, even to an empty string, because a reused cell still
        // carries the texts of its former row.
        cell->textLabel()->setText(row.text);
        cell->detailTextLabel()->setText(row.detail);
        // A reused switch cell already has its switch, so one is made only for a new cell.
        if (row.withSwitch && !cell->accessoryView())
            cell->setAccessoryView(new ui::Switch);
        return cell;
    }

    ui::TableView *table = nullptr;
    int barTaps = 0;
    bool movable = false;

private:
    QString m_header;
    QList<Row> m_rows;
};

// Puts a split view inside a navigation controller, with each pane in a navigation controller of
// its own. That gives three bars which all have an item "Same", and both tables have a row "Same"
// too, so a lookup has to choose by position in the window.
class WindowLookupTest : public ::testing::Test
{
protected:
    WindowLookupTest()
    {
        // The master comes first in the list and the detail second.
        split->setViewControllers(
            {std::make_shared<ui::NavigationController>(master), std::make_shared<ui::NavigationController>(detail)});
        top->navigationItem().setRightBarButtonItem(ui::BarButtonItem(QStringLiteral("Same")));
        session.window().setRootViewController(std::make_shared<ui::NavigationController>(top));
        pumpMainQueue();
    }

    // Empty when no row is selected, and an empty optional is unequal to any path, so a comparison
    // with an expected path then fails.
    static std::optional<ui::IndexPath> selected(TableScreen &screen)
    {
        return screen.table->indexPathForSelectedRow();
    }

    Session session;
    // "Same" is row 0 here but row 1 in the detail pane, so the path alone shows which table a
    // lookup chose. "Master only" appears in no other table.
    std::shared_ptr<TableScreen> master = std::make_shared<TableScreen>(QStringLiteral("Groups"), QString(),
        QList<Row> {{QStringLiteral("Same")}, {QStringLiteral("Master only")}}, QStringLiteral("Same"));
    std::shared_ptr<TableScreen> detail
        = std::make_shared<TableScreen>(QStringLiteral("Snippets"), QStringLiteral("Letters"),
            QList<Row> {{QStringLiteral("Sound"), QString(), true}, {QStringLiteral("Same"), QStringLiteral("second")}},
            QStringLiteral("Same"));
    std::shared_ptr<ui::SplitViewController> split = std::make_shared<ui::SplitViewController>();
    // The same object as split, seen through its base class. It has to stay below split, since
    // members are initialised in the order they are declared.
    std::shared_ptr<ui::ViewController> top = split;
};

// Works through one window step by step. Later checks build on earlier ones: the tap count of the
// detail pane and its changed row order both carry over.
TEST_F(WindowLookupTest, TheFirstMatchWinsInReadingOrderPresentedScreensFirstThenDetailMasterAndTopBar)
{
    const std::optional<RowLocation> same = findRow(QStringLiteral("Same"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->table, detail->table);
    // "Sound" is row 0 of the detail pane, so "Same" is {0, 1}. The master's row would have given
    // {0, 0}.
    EXPECT_EQ(same->path, (ui::IndexPath {0, 1}));

    // The detail pane has no such row, so the search has to go on to the master.
    EXPECT_TRUE(tapRowShowing(QStringLiteral("Master only")));
    EXPECT_EQ(selected(*master), (ui::IndexPath {0, 1}));
    EXPECT_FALSE(tapRowShowing(QStringLiteral("Nowhere")));

    EXPECT_TRUE(tapBarItem(QStringLiteral("Same")));
    EXPECT_EQ(detail->barTaps, 1);
    EXPECT_EQ(master->barTaps, 0);

    // A move counts only when the row stands where it was taken.
    detail->movable = true;
    detail->table->reloadData();
    detail->table->setEditing(true);
    master->table->setEditing(true);
    pumpMainQueue();
    EXPECT_TRUE(moveRowShowing(QStringLiteral("Same"), 0));
    EXPECT_EQ(rowTitle(*detail->table->cellForRow({0, 0})), QStringLiteral("Same"));
    // The master's table is in editing mode as well, but its movable flag is still false, so its
    // data source does not offer the move.
    EXPECT_FALSE(moveRowShowing(QStringLiteral("Master only"), 0));
    // The table has two rows, so row 5 is no place the moved row could end up in.
    EXPECT_FALSE(moveRowShowing(QStringLiteral("Same"), 5));
    detail->table->setEditing(false);
    master->table->setEditing(false);
    pumpMainQueue();

    // "Sound" went to row 1 with the move above. The lookup goes by title, so the new position
    // makes no difference.
    EXPECT_TRUE(setSwitchShowing(QStringLiteral("Sound"), true));
    EXPECT_TRUE(describeWindow().contains(QStringLiteral("row \"Sound\" switch on")));

    // A sheet over it all comes first.
    auto sheet = std::make_shared<TableScreen>(
        QStringLiteral("Sheet"), QString(), QList<Row> {{QStringLiteral("Same")}}, QStringLiteral("Same"));
    // The navigation controller gives the sheet a bar, without which its item "Same" would have no
    // place to be shown.
    auto sheetNavigation = std::make_shared<ui::NavigationController>(sheet);
    sheetNavigation->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    split->present(sheetNavigation, false);
    pumpMainQueue();
    EXPECT_EQ(findRow(QStringLiteral("Same"))->table, sheet->table);
    EXPECT_TRUE(tapBarItem(QStringLiteral("Same")));
    EXPECT_EQ(sheet->barTaps, 1);
    // Still 1 from the earlier tap, so the sheet's item was hit and not the one below it.
    EXPECT_EQ(detail->barTaps, 1);
}

// Presents the form over both panes, so one description has to cover the sheet and the tables
// under it.
TEST_F(WindowLookupTest, TheDescriptionListsRowsSectionsLabelsButtonsAndTextsOnceEach)
{
    auto form = std::make_shared<FormScreen>();
    form->setModalPresentationStyle(ui::ViewController::ModalPresentationStyle::FormSheet);
    split->present(form, false);
    pumpMainQueue();

    // The field is still empty, so it is found by its placeholder. Once "Work" is typed, the
    // description gives that text instead.
    EXPECT_TRUE(focusField(QStringLiteral("Group name")));
    typeText(QStringLiteral("Work"));
    const QString described = describeWindow();
    // The closing line break is part of each expected text. Without it, the line for the master's
    // row "Same" would also be found at the start of the detail's row "Same" "second".
    for (const char *line : {"row \"Same\"\n", "row \"Same\" \"second\"\n", "section \"Letters\"\n",
             "label \"Name the group\"\n", "field \"Work\" (focus)\n", "text \"Best regards\\nJo\"\n",
             "button \"Save\" (disabled)\n", "bar \"Snippets\" items [Same]\n"})
        EXPECT_TRUE(described.contains(QString::fromUtf8(line))) << line << "\n" << described.toStdString();

    // The field's own menu, opened as the menu key opens it.
    EXPECT_TRUE(chooseMenuItem(QStringLiteral("Select All")));
    EXPECT_EQ(form->field->selectedText(), QStringLiteral("Work"));
    EXPECT_FALSE(chooseMenuItem(QStringLiteral("No such item")));

    EXPECT_TRUE(searchFor(QStringLiteral("regards")));
    EXPECT_EQ(form->search->text(), QStringLiteral("regards"));
    // The focus mark has moved from the name field to the search bar, and [Cancel] is listed
    // because the form turned that button on.
    EXPECT_TRUE(describeWindow().contains(QStringLiteral("search \"regards\" [Cancel] (focus)\n")))
        << describeWindow().toStdString();
    // An empty string is a valid search and clears the text of the last one.
    EXPECT_TRUE(searchFor(QString()));
    EXPECT_TRUE(form->search->text().isEmpty());
    EXPECT_TRUE(cancelSearch());

    // An alert's line names its title, buttons and fields; its own labels and buttons get no lines.
    auto alert = ui::AlertController::make(QStringLiteral("New Group"), QStringLiteral("Its name:"));
    alert->addTextField([](ui::TextField &) {});
    alert->addAction({QStringLiteral("OK"), ui::AlertController::ActionStyle::Default, {}});
    form->present(alert, false);
    pumpMainQueue();
    const QString withAlert = describeWindow();
    // The new field is empty, hence the pair of quotes. The expected text stops before the closing
    // bracket, so whatever follows the field's text is left open.
    EXPECT_TRUE(withAlert.contains(QStringLiteral("alert \"New Group\" \"Its name:\" buttons [OK] fields [\"\"")))
        << withAlert.toStdString();
    EXPECT_FALSE(withAlert.contains(QStringLiteral("label \"New Group\""))) << withAlert.toStdString();
    EXPECT_FALSE(withAlert.contains(QStringLiteral("button \"OK\""))) << withAlert.toStdString();
    // The button is named first, then one text for each field of the alert, here a single one.
    EXPECT_TRUE(answerAlert(QStringLiteral("OK"), {QStringLiteral("Work")}));
}

} // namespace
