// The group list and the snippet list on the real application delegate and a small library on disk, in both
// layouts: adding, moving and deleting groups, deleting and searching snippets, read-only groups, the start
// location, the row kinds, the key commands and the first-launch alerts. With QS_SCREENSHOT_DIR set, each screen is
// saved as <screen>-phone.png and <screen>-tablet.png.

#include "tests/qstouch/Classes/Snippets/SnippetScreensTest.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetListViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetTableViewCell.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Services/Network/NetworkReachability.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/presentation/AlertController.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SearchBar.h"
#include "tests/tools/PeerLibrary.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using namespace snippetscreens;

using platform::Device;
using ui::testing::pumpMainQueue;

// Fixed UIDs let the tests address a group whatever its name or place in the list, as in the
// removal of Personal and the notes posted by UID.
const QString kWork = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString kPersonal = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000002");
const QString kSubscribed = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000003");

// Work, Personal and a read-only Subscribed group.
QList<std::shared_ptr<VLQSSnippetGroup>> listsLibrary()
{
    // The contents are chosen for the row kinds and the search. The two "dup" snippets have the
    // same abbreviation and the same text, which makes them duplicates. "cf" stands in Work with
    // "one" and in Personal with "two", which makes it a conflict across groups. "brg" has a label
    // besides its text, and the last snippet has neither abbreviation nor text. Changing an entry
    // shifts the row counts and UID lists expected below.
    return {makeGroup(kWork, QStringLiteral("Work"), true,
                {{QStringLiteral("S-brg"), QStringLiteral("brg"), QStringLiteral("Best regards,\nJohn"),
                     QStringLiteral("Best regards")},
                    {QStringLiteral("S-addr"), QStringLiteral("addr"), QStringLiteral("Main Street 1"), {}},
                    {QStringLiteral("S-cafe"), QStringLiteral("cafe"), QStringLiteral("Café Noir"), {}},
                    {QStringLiteral("S-dup1"), QStringLiteral("dup"), QStringLiteral("same"), {}},
                    {QStringLiteral("S-dup2"), QStringLiteral("dup"), QStringLiteral("same"), {}},
                    {QStringLiteral("S-cf1"), QStringLiteral("cf"), QStringLiteral("one"), {}},
                    {QStringLiteral("S-empty"), QString(), QString(), {}}}),
        makeGroup(kPersonal, QStringLiteral("Personal"), true,
            {{QStringLiteral("S-cf2"), QStringLiteral("cf"), QStringLiteral("two"), {}},
                {QStringLiteral("S-hi"), QStringLiteral("hi"), QStringLiteral("Hello"), {}}}),
        makeGroup(kSubscribed, QStringLiteral("Subscribed"), false,
            {{QStringLiteral("S-ro"), QStringLiteral("ro"), QStringLiteral("Read only"), {}}})};
}

// Writes the three groups to disk before each test body runs, so launch() finds them as files and
// not as objects left in memory. Tests that need other conditions, such as first-launch defaults
// or no network, set them in their own body.
class SnippetListsTest : public SnippetScreensTest
{
protected:
    SnippetListsTest() { prepare(listsLibrary()); }
};

// One long session in which each step starts from the state the step before it left, so row
// numbers depend on the order: row 2 is Personal at the swipe because Work1 was moved to the top
// first.
TEST_P(SnippetListsTest, AUsersPathReachesTheFiles)
{
    // Returns once the library has been read and the refreshes have settled, so the rows can be
    // compared right away. An ASSERT that fails inside launch() leaves that helper, not the test.
    launch();
    ui::TableView &groups = *groupList().tableView();
    EXPECT_EQ(titles(groups), QStringList({"Work", "Personal", "Subscribed"}));
    shot(QStringLiteral("groups"));

    // "Create New Group" with a name taken: numbered, shown at the end at once and after the refresh.
    // The master pane's own toolbar on tablets.
    if (isPad()) {
        ASSERT_TRUE(groupList().actionButton()->trigger());
    } else {
        ASSERT_TRUE(ui::testing::tapBarButton(QStringLiteral("add")));
    }
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), QStringLiteral("groupadd"));
    shot(QStringLiteral("group-add-sheet"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Create New Group")));
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Enter name of new group:"));
    shot(QStringLiteral("group-name"));
    // The name is typed into the alert's text field. "Work" exists already, so the new group
    // becomes "Work1".
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK"), {QStringLiteral("Work")}));
    // Pumping the main queue alone is not enough here: the change goes through the store's queues
    // and comes back to the table, so settle() alternates between the two for several rounds.
    settle();
    EXPECT_EQ(titles(groups), QStringList({"Work", "Personal", "Subscribed", "Work1"}));

    // Moved to the top, then a group swiped away.
    // The master pane's bar is not the top screen's on tablets.
    const auto edit = [&](bool editing) {
        // The lambda must return void because ASSERT_TRUE contains a plain return. A failure there
        // ends the lambda and the test goes on.
        if (isPad()) {
            groupList().setEditing(editing, false);
        } else {
            ASSERT_TRUE(ui::testing::tapBarButton(editing ? QStringLiteral("Edit") : QStringLiteral("Done")));
        }
    };
    edit(true);
    // Row 3 is Work1, the group just added. Taking it to row 0 pushes the other three down by one
    // and keeps their order.
    ASSERT_TRUE(ui::testing::moveRow(groups, {0, 3}, {0, 0}));
    settle();
    EXPECT_EQ(titles(groups), QStringList({"Work1", "Work", "Personal", "Subscribed"}));
    shot(QStringLiteral("groups-editing"));
    edit(false);
    // After the move the rows are Work1, Work, Personal, Subscribed, so row 2 is Personal.
    ASSERT_TRUE(ui::testing::swipeToDelete(groups, {0, 2}));
    settle();
    EXPECT_EQ(titles(groups), QStringList({"Work1", "Work", "Subscribed"}));

    // In a group: a snippet swiped away, then the list searched.
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    ui::TableView &snippets = *list.tableView();
    EXPECT_EQ(list.title(), QStringLiteral("Work"));
    shot(QStringLiteral("snippets"));
    // The row is looked up by title, so the test does not depend on the order in which the list
    // sorts its snippets. The result is empty when no row has the title, hence the check before it
    // is dereferenced.
    const std::optional<int> addr = rowTitled(snippets, QStringLiteral("addr"));
    ASSERT_TRUE(addr);
    ASSERT_TRUE(ui::testing::swipeToDelete(snippets, {0, *addr}));
    settle();
    EXPECT_FALSE(rowTitled(snippets, QStringLiteral("addr")));

    // Types into the search bar and returns the titles the same table then shows. The main queue
    // is pumped but the store is not waited for, so the results have to be there without a round
    // through the store's queues.
    const auto search = [&](const QString &text) {
        list.searchController()->setActive(true);
        list.searchController()->searchBar()->setText(text);
        pumpMainQueue();
        return titles(snippets);
    };
    // The hit comes from the label or the text, "Best regards", since the abbreviation "brg" does
    // not contain the word. Case is ignored.
    EXPECT_EQ(search(QStringLiteral("REGARDS")), QStringList({"brg"}));
    shot(QStringLiteral("snippets-search"));
    EXPECT_EQ(search(QStringLiteral("noir")), QStringList({"cafe"}));
    // The accented capital É has to match the é in the text "Café Noir"; the abbreviation "cafe"
    // has no accent.
    EXPECT_EQ(search(QStringLiteral("CAFÉ")), QStringList({"cafe"}));
    // While the search is active, an empty search text gives no rows, not the whole list.
    EXPECT_EQ(search(QString()), QStringList());
    list.searchController()->setActive(false);
    pumpMainQueue();
    // Work began with seven snippets and lost "addr". Ending the search brings back all six, the
    // empty one included.
    EXPECT_EQ(snippets.numberOfRows(0), 6);

    // Exactly these changes on disk.
    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    // groupsOnDisk() completes any outstanding save, resets the store and loads it again from the
    // files, so these names cannot come from memory. It stands at the end because the screens'
    // library is replaced by that reload.
    EXPECT_EQ(qstest::names(onDisk), QStringList({"Work1", "Work", "Subscribed"}));
    // Stops the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(onDisk.size(), 3);
    EXPECT_TRUE(onDisk.at(0)->snippets().isEmpty());
    QStringList work;
    for (const auto &snippet : onDisk.at(1)->snippets())
        work.append(snippet->UIDString());
    // UIDs are compared because abbreviations would not tell S-dup1 from S-dup2.
    EXPECT_EQ(work, QStringList({"S-brg", "S-cafe", "S-dup1", "S-dup2", "S-cf1", "S-empty"}));
    EXPECT_EQ(onDisk.at(2)->snippets().size(), 1);
    // The count was reset in prepare(), so it covers the whole session, launch included.
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();
}

TEST_P(SnippetListsTest, AReadOnlyGroupKeepsItsSnippetsAndAStaleMoveMovesTheRightGroup)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Subscribed"));
    ui::TableView &table = *list.tableView();
    ASSERT_EQ(table.numberOfRows(0), 1);
    EXPECT_FALSE(list.groupIsWritable());
    EXPECT_EQ(list.editingStyleForRow(table, {0, 0}), ui::TableEditingStyle::None);
    // The result of the swipe is ignored on purpose: what counts is that the row and the stored
    // snippet are still there afterwards.
    ui::testing::swipeToDelete(table, {0, 0});
    settle();
    // Forced through: the barrier refuses it too.
    EXPECT_FALSE(list.deleteRow(0));
    // Calling the delegate method directly passes by the None editing style, which would otherwise
    // keep the table from offering the deletion.
    list.commitEditingStyle(table, ui::TableEditingStyle::Delete, {0, 0});
    settle();
    EXPECT_EQ(table.numberOfRows(0), 1);
    EXPECT_EQ(qstest::store().read([] { return qstest::store().groupByUUID(kSubscribed)->snippets().size(); }), 1);
    shot(QStringLiteral("snippets-read-only"));
    groupsNavigation().pop(false);
    settle();

    // The library changes behind the rows (an outside reload put Subscribed first): dragging the row titled
    // "Subscribed" below "Personal" moves that group, by its UID, to right after Personal.
    auto &store = qstest::store();
    // Changes the order in the store from Work, Personal, Subscribed to Subscribed, Work, Personal
    // without telling the list, so the rows are now out of date.
    store.exclusive([&store] {
        auto groups = store.snippetGroups();
        groups.move(2, 0);
        store.setSnippetGroups(groups);
    });
    ui::TableView &groups = *groupList().tableView();
    // A precondition for the move: had the table refreshed already, the row numbers below would
    // mean other groups.
    ASSERT_EQ(titles(groups), QStringList({"Work", "Personal", "Subscribed"}));
    // Row 2 shows Subscribed, while index 2 in the store is Personal. Moving by bare index would
    // take Personal and give Subscribed, Personal, Work. Going by UID and by the rows as shown
    // puts Subscribed between Work and Personal.
    groupList().moveRow(groups, {0, 2}, {0, 1});
    settle();
    EXPECT_EQ(qstest::names(store.read([&store] { return store.snippetGroups(); })),
        QStringList({"Work", "Subscribed", "Personal"}));
    EXPECT_EQ(titles(groups), QStringList({"Work", "Subscribed", "Personal"}));

    // A group gone meanwhile: nothing moves, and the rows show the library again.
    store.exclusive([&store] {
        // The group is taken out of memory inside a transaction that ends without a save. The
        // table still shows Personal in row 2, the row moved next.
        store.beginSettingsTransaction();
        store.removeGroupWithUUID(kPersonal);
        store.completeTransactionNoSave();
    });
    groupList().moveRow(groups, {0, 2}, {0, 0});
    settle();
    EXPECT_EQ(
        qstest::names(store.read([&store] { return store.snippetGroups(); })), QStringList({"Work", "Subscribed"}));
    // The refused move must still refresh the table, or the row of the removed group would stay.
    EXPECT_EQ(titles(groups), QStringList({"Work", "Subscribed"}));
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();
}

TEST_P(SnippetListsTest, TheListLeftOpenReopensAtTheNextStartButNotAfterGoingBack)
{
    launch();
    openGroup(QStringLiteral("Personal"));
    // Read while the list is still open, because going back to the groups records another value,
    // as the end of this test shows.
    const QString recorded = qstest::AppDelegateStage::defaults().stringForKey(QStringLiteral("startLocation"));
    EXPECT_EQ(recorded, QStringLiteral("SnippetListView"));
    finish();

    // A new process: what it keeps are the files and the defaults.
    DXSnippetGroupViewController::resetLoadedGroupsForTesting();
    // Drops the library held in memory, so the second launch has to load it from the files that
    // finish() had saved.
    qstest::resetStore();
    // The recorded value is passed on because launch() writes its argument to the defaults, and
    // its default argument would overwrite it with "GroupView". Which group to show is not passed:
    // that has to come from what the first run left.
    launch(recorded);
    DXSnippetListViewController *list = snippetList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->uuidString(), kPersonal);
    EXPECT_EQ(titles(*list->tableView()), QStringList({"cf", "hi"}));
    shot(QStringLiteral("snippets-restored"));

    groupsNavigation().pop(false);
    settle();
    EXPECT_EQ(groupsNavigation().viewControllers().size(), 1);
    EXPECT_EQ(qstest::AppDelegateStage::defaults().stringForKey(QStringLiteral("startLocation")),
        QStringLiteral("GroupView"));
}

TEST_P(SnippetListsTest, AFirstPhoneLaunchOpensTheNotes)
{
    // prepare() does not clear this key, so a value from an earlier test could remain. The null
    // string then keeps launch() from writing one.
    qstest::AppDelegateStage::defaults().removeObjectForKey(QStringLiteral("startLocation"));
    launch(QString());
    if (isPad()) {
        // Tablets stay on the group list, so the checks for the pushed notes screen apply to
        // phones.
        EXPECT_EQ(groupsNavigation().viewControllers().size(), 1);
        return;
    }
    ASSERT_EQ(groupsNavigation().viewControllers().size(), 2);
    EXPECT_TRUE(dynamic_cast<ComposeViewController *>(groupsNavigation().topViewController()));
    EXPECT_EQ(groupList().groupsNotesSwitch()->selectedSegment(), 1);
}

TEST_P(SnippetListsTest, RowKindsAndTheirTexts)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    ui::TableView &table = *list.tableView();
    struct Case
    {
        // The title the row shows, which for a snippet without abbreviation is "(empty)".
        const char *abbreviation;
        const char *kind;
        const char *accessibility;
    };
    // Rows carry the action button on phones and not on tablets, and the reuse identifier contains
    // this part.
    const QString share = isPad() ? QString() : QStringLiteral("Action");
    // brg is announced by its label, while dup and cf have no label and are announced by their
    // content. Of the two "dup" rows the lookup finds the first.
    for (const Case &c : {Case {"brg", "Normal", "Snippet abbreviation brg, label Best regards"},
             Case {"dup", "Duplicate", "Snippet abbreviation dup, content same, has conflict"},
             Case {"cf", "Conflict", "Snippet abbreviation cf, content one, has conflict"},
             Case {"(empty)", "Empty", "Empty snippet"}}) {
        SCOPED_TRACE(c.abbreviation);
        const std::optional<int> row = rowTitled(table, QString::fromUtf8(c.abbreviation));
        ASSERT_TRUE(row);
        // The lookup by title scrolls through the table and leaves it at the last row, so the
        // wanted row has to be brought back before its cell is asked for.
        table.scrollToRow({0, *row});
        auto *cell = dynamic_cast<DXSnippetTableViewCell *>(table.cellForRow({0, *row}));
        ASSERT_TRUE(cell);
        const QString kind = QString::fromLatin1(c.kind);
        const QString sharepart = kind == QStringLiteral("Empty") ? QString() : share;
        // On phones brg gives "QSsnippetCellID_Action_Normal", on tablets
        // "QSsnippetCellID__Normal" with two underscores. The empty row has the short form in both
        // layouts. Cells with different buttons thus do not share an identifier.
        EXPECT_EQ(cell->reuseIdentifier(), QStringLiteral("QSsnippetCellID_%1_%2").arg(sharepart, kind));
        EXPECT_EQ(cell->accessibleName(), QString::fromUtf8(c.accessibility));
        EXPECT_EQ(cell->actionButton() != nullptr, !sharepart.isEmpty());
        EXPECT_EQ(cell->conflictButton() != nullptr,
            kind == QStringLiteral("Conflict") || kind == QStringLiteral("Duplicate"));
    }
}

TEST_P(SnippetListsTest, StoreNotesReloadWhatTheyConcern)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    // A full reload sets the title again from the group; a row update or a skipped note leaves it.
    struct Case
    {
        const char *what;
        QVariantMap note;
        bool full;
    };
    const QString nocc = kSnipNoteNoConflictChange;
    // S-hi belongs to Personal and S-brg to the open group, Work. An edit in another group still
    // reloads this list unless the note says that conflicts are unchanged, because it may turn a
    // row here into a conflict or end one.
    for (const Case &c : {Case {"edited elsewhere", {{kSnipNoteEditedSnippet, "S-hi"}}, true},
             Case {"edited elsewhere, no conflict change", {{kSnipNoteEditedSnippet, "S-hi"}, {nocc, ""}}, false},
             Case {"edited here, no conflict change", {{kSnipNoteEditedSnippet, "S-brg"}, {nocc, ""}}, false},
             Case {"edited here", {{kSnipNoteEditedSnippet, "S-brg"}}, true},
             Case {"deleted elsewhere, no conflict change",
                 {{kSnipNoteDeletedSnippet, "S-x"}, {kSnipNoteWithinGroup, kPersonal}, {nocc, ""}}, false},
             Case {"sort changed", {{kSnipNoteSortChanged, ""}}, true}}) {
        SCOPED_TRACE(c.what);
        // Serves as a marker: it survives unless the list is reloaded in full.
        list.setTitle(QStringLiteral("stale"));
        // The note is posted by itself, with no change in the library behind it, so the outcome
        // depends on its keys alone.
        platform::NotificationCenter::defaultCenter().postNotification(VLQSSnippetsUpdatedNotification, {}, c.note);
        settle();
        EXPECT_EQ(list.title(), c.full ? QStringLiteral("Work") : QStringLiteral("stale"));
    }

    // An added snippet with the select key is selected; deleting the selected one clears the selection.
    platform::NotificationCenter::defaultCenter().postNotification(
        VLQSSnippetsUpdatedNotification, {}, {{kSnipNoteAddedSnippet, "S-cafe"}, {kSnipNoteSelectSnippet, "S-cafe"}});
    settle();
    EXPECT_EQ(list.selectedSnippetUID(), QStringLiteral("S-cafe"));
    const auto selected = list.tableView()->indexPathForSelectedRow();
    ASSERT_TRUE(selected);
    // The selected UID and the selected table row are kept apart, so the test checks that both
    // mean the same snippet.
    EXPECT_EQ(list.displayedSnippets().at(selected->row)->UIDString(), QStringLiteral("S-cafe"));
    if (isPad()) {
        EXPECT_EQ(DXSnippetViewController::inDetailPane()->uuidString(), QStringLiteral("S-cafe"));
    }
    // A real deletion this time, not a posted note, so the selection has to be cleared by the
    // list's own handling of the change.
    ASSERT_TRUE(list.deleteRow(selected->row));
    settle();
    EXPECT_TRUE(list.selectedSnippetUID().isEmpty());
    if (isPad()) {
        EXPECT_TRUE(DXSnippetViewController::inDetailPane()->uuidString().isNull());
    }
}

TEST_P(SnippetListsTest, KeyCommandsWaitForAlertsAndCloseAPopoverFirst)
{
    launch();
    pumpMainQueue();
    const auto alert = ui::AlertView::make(QStringLiteral("Up"), QString(), {}, QStringLiteral("OK"));
    VLPopoverAndSheetManager::showAlertView(alert, QStringLiteral("test alert"));
    pumpMainQueue();
    groupList().addViaKeyCommand(nullptr);
    pumpMainQueue();
    // The command was dropped: the alert on top is still the first one, and no name alert has
    // covered it.
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Up"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();

    auto content = std::make_shared<ui::ViewController>();
    VLPopoverAndSheetManager::presentPopoverForController(content, QStringLiteral("test popover"),
        QRect(10, 10, 10, 10), groupList().view(), groupsNavigation().shared_from_this(),
        VLPopoverAndSheetManager::kStyleOverlay);
    pumpMainQueue();
    // Without a popover really on screen, the check that it was closed would pass for nothing.
    ASSERT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), QStringLiteral("test popover"));
    // Unlike with the alert, one key press does both things: it closes the popover and goes on to
    // ask for the group name.
    groupList().addViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty());
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Enter name of new group:"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
    pumpMainQueue();

    // Up and Down in the snippet list (tablets): from nothing selected to the ends, and no further.
    if (!isPad())
        return;
    DXSnippetListViewController &list = openGroup(QStringLiteral("Personal"));
    // Gives the abbreviation of the selected row, or a null string when nothing is selected.
    const auto selectedTitle = [&list] {
        const auto path = list.tableView()->indexPathForSelectedRow();
        return path ? list.displayedSnippets().at(path->row)->abbreviation() : QString();
    };
    // Personal shows cf, then hi. With nothing selected, Up starts from the bottom and picks hi.
    list.upViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_EQ(selectedTitle(), QStringLiteral("hi"));
    EXPECT_EQ(DXSnippetViewController::inDetailPane()->uuidString(), QStringLiteral("S-hi"));
    list.downViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_EQ(selectedTitle(), QStringLiteral("hi"));
    // The first Up goes from hi to cf and the second has nowhere to go. They are sent without
    // pumping in between, so the second must build on the first.
    list.upViaKeyCommand(nullptr);
    list.upViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_EQ(selectedTitle(), QStringLiteral("cf"));
    // The UID shows that it is the "cf" of Personal; Work has one with the same abbreviation,
    // S-cf1.
    EXPECT_EQ(list.selectedSnippetUID(), QStringLiteral("S-cf2"));
}

TEST_P(SnippetListsTest, FirstLaunchAlertsComeOneAtATimeAndWaitForPopovers)
{
    // Has to be set before launch(), which reads it to decide whether to remove the keys that mark
    // these alerts as seen.
    m_firstLaunch = true;
    launch();
    // The alert comes after a short delay. The test moves the clock forward and pumps the queue,
    // so it does not have to wait in real time.
    ui::testing::advanceClock(0.25);
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), QStringLiteral("firstlaunch"));
    EXPECT_EQ(ui::testing::topAlertButtons(), QStringList({"Dismiss", "Show App List"}));
    shot(QStringLiteral("first-launch"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Dismiss")));
    pumpMainQueue();
    auto &defaults = qstest::AppDelegateStage::defaults();
    // Answering the first alert must not start the next check at once; that waits until the group
    // list appears again.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("checked_for_quillSpinner")).isValid());

    // Leaves the group list and returns to it, then lets the delay pass: the moment at which the
    // next alert may come.
    const auto comeBack = [&] {
        openGroup(QStringLiteral("Work"));
        groupsNavigation().pop(false);
        settle();
        ui::testing::advanceClock(0.25);
        pumpMainQueue();
    };
    // A popover up at that moment: nothing, and nothing recorded.
    auto content = std::make_shared<ui::ViewController>();
    // The same steps as comeBack(), written out because the popover has to go up after the return
    // and before the clock moves.
    openGroup(QStringLiteral("Work"));
    groupsNavigation().pop(false);
    settle();
    VLPopoverAndSheetManager::presentPopoverForController(content, QStringLiteral("test popover"),
        QRect(10, 10, 10, 10), groupList().view(), groupsNavigation().shared_from_this(),
        VLPopoverAndSheetManager::kStyleOverlay);
    ui::testing::advanceClock(0.25);
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), QString());
    // Because nothing is recorded, the hint stays due and comes on a later return to the list.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("secondLaunch")).isValid());
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    settle();
    ASSERT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty())
        << VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().toStdString();

    // No older settings: recorded silently, and the sync hint comes in the same call.
    comeBack();
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("checked_for_quillSpinner")), QStringLiteral("none"));
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("secondLaunch")), QStringLiteral("done"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Dismiss")));
    pumpMainQueue();
    // With both keys recorded, another return to the list brings no further alert.
    comeBack();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty());
}

TEST_P(SnippetListsTest, WithoutWiFiOnlyTheAlertShowsAndTheHintStaysDue)
{
    launch();
    // Opens the sheet of ways to add and picks the local network. It runs twice, with only the
    // network status changed between the runs.
    const auto chooseLocalNetwork = [&] {
        groupList().addWithButtons(nullptr);
        pumpMainQueue();
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Add via Local Network")));
        pumpMainQueue();
    };
    // Replaces the Wi-Fi status set in prepare(). The fixture's destructor removes the override,
    // so it does not reach other tests.
    platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::NotReachable);
    chooseLocalNetwork();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Cannot receive snippets via Bonjour"));
    shot(QStringLiteral("no-wifi"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_FALSE(qstest::AppDelegateStage::defaults().objectForKey(QStringLiteral("BonjourFirstTimer")).isValid());

    // A wired link counts as Wi-Fi: the hint once, with the browser behind it.
    platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::ReachableViaWiFi);
    chooseLocalNetwork();
    // The hint has no title, so an empty title alone would also fit no alert at all. Answering its
    // OK button proves that it is up.
    EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
    EXPECT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    pumpMainQueue();
    EXPECT_FALSE(qstest::AppDelegateStage::defaults().boolForKey(QStringLiteral("BonjourFirstTimer")));
    // Phones push the browser onto the navigation stack, while tablets present it in a modal
    // navigation controller of its own. An empty title means that no modal is up.
    const auto browserShown = [&] {
        if (!isPad())
            return groupsNavigation().topViewController()->title();
        const auto modal = groupList().modalNavigationController();
        return modal ? modal->topViewController()->title() : QString();
    };
    EXPECT_EQ(browserShown(), QStringLiteral("Quillspinner Devices"));
}

TEST_P(SnippetListsTest, AGroupMadeWhileSavesFailStaysAndReachesTheDiskOnceTheyWork)
{
    launch();
    platform::TestingFileSystem &fileSystem = m_fileSystem;
    // Installed after the launch, so the library was loaded before any failure can be set. The
    // installer is a member because file work may still be running when the body ends; the
    // destructor waits for that work before removing it.
    m_installer.emplace(fileSystem);
    const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
    // The folder that holds the package is made read-only, so the save that follows cannot
    // succeed.
    fileSystem.setWritable(folder, false);
    groupList().add(nullptr);
    pumpMainQueue();
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK"), {QStringLiteral("Offline")}));
    settle();
    auto &store = qstest::store();
    // Runs the delayed save now, so the failure happens here and not at some later time.
    store.saveNowIfTimedSaveOutstandingThen({});
    settle();
    EXPECT_EQ(titles(*groupList().tableView()), QStringList({"Work", "Personal", "Subscribed", "Offline"}));
    // Nothing of it reached the files yet.
    for (const QByteArray &contents : qspeer::filesIn(qspeer::packageUnder(home())))
        EXPECT_FALSE(contents.contains("Offline"));

    // groupsOnDisk() asks for the outstanding save again and then reads the files with a reset
    // store. "Offline" can appear only if the failed save was kept as still to be done.
    fileSystem.setWritable(folder, true);
    EXPECT_EQ(qstest::names(groupsOnDisk()), QStringList({"Work", "Personal", "Subscribed", "Offline"}));
}

// Runs each test once per layout and ends its name with the layout, as in
// Idioms/SnippetListsTest.RowKindsAndTheirTexts/Phone. The returned names must be unique and valid
// in a test name.
INSTANTIATE_TEST_SUITE_P(Idioms, SnippetListsTest,
    ::testing::Values(Device::InterfaceIdiom::Tablet, Device::InterfaceIdiom::Phone),
    [](const auto &info) { return info.param == Device::InterfaceIdiom::Tablet ? "Tablet" : "Phone"; });

} // namespace
