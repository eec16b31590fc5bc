// The conflict viewer, the move screen and the group information screen on the real application delegate and a
// small library on disk, in both layouts: what they list, how they resolve, move, rename, switch off, copy and send,
// the faults a change made elsewhere in between used to cause, and what reaches the files. With QS_SCREENSHOT_DIR
// set, each screen is saved as <screen>-phone.png and <screen>-tablet.png.

#include "tests/qstouch/Classes/Snippets/SnippetScreensTest.h"

#include "qstouch/Classes/Nearby/BrowserViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetTableViewCell.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLCopyableLabel.h"
#include "qstouch/Classes/Snippets/VLQSDummyViewController.h"
#include "qstouch/Classes/Snippets/VLQSGroupInfoViewController.h"
#include "qstouch/Classes/Snippets/VLQSMoveSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictCell.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictInfoProviderDelegate.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetConflictViewer.h"
#include "qstouch/Classes/Snippets/VLQSSnippetPreviewViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Nearby/VLQSBonjourClient.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/EditMenuTesting.h"
#include "Platform/UI/Testing/WindowLookup.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/Label.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/SearchBar.h"
#include "Platform/UI/views/Switch.h"

#include <QTest>

namespace {

using namespace snippetscreens;
using platform::Device;

// The group UIDs are fixed so that a test can still name a group after a rename or after the
// library has been read back from disk. The rename test, for example, turns Work into Office and
// then still expects kWork in the exclusion list.
const QString kWork = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000001");
const QString kPersonal = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const QString kSubscribed = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000003");
const QString kArchive = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000004");

// Work and Personal, writable, a read-only Subscribed group from a file, and an empty Archive.
QList<std::shared_ptr<VLQSSnippetGroup>> organizingLibrary()
{
    // Each snippet row begins with UID, abbreviation and content, in that order. The false before
    // the rows makes the group read-only, which is what locks its row in the viewer and keeps the
    // group out of the move screen.
    auto subscribed = makeGroup(kSubscribed, QStringLiteral("Subscribed"), false,
        {{QStringLiteral("S-ro"), QStringLiteral("ro"), QStringLiteral("Read only"), {}},
            {QStringLiteral("S-rocf"), QStringLiteral("cf"), QStringLiteral("three"), {}}});
    subscribed->setSource(QStringLiteral("/srv/shared/team.quillspinner"));
    // The contents are picked to clash. S-dup1 and S-dup2 agree in abbreviation and content, so
    // they are duplicates. "sig" is the beginning of "sigx", a conflict across two groups. "cf"
    // occurs in Work, Personal and Subscribed with the contents one, two, two and three, which
    // gives both kinds at once. The order of the groups matters too, since tests compare it with
    // the names on disk.
    return {makeGroup(kWork, QStringLiteral("Work"), true,
                {{QStringLiteral("S-brg"), QStringLiteral("brg"), QStringLiteral("Best regards,\nJohn"),
                     QStringLiteral("Best regards")},
                    {QStringLiteral("S-dup1"), QStringLiteral("dup"), QStringLiteral("same"), {}},
                    {QStringLiteral("S-dup2"), QStringLiteral("dup"), QStringLiteral("same"), {}},
                    {QStringLiteral("S-sig"), QStringLiteral("sig"), QStringLiteral("Signature"), {}},
                    {QStringLiteral("S-cf1"), QStringLiteral("cf"), QStringLiteral("one"), {}},
                    {QStringLiteral("S-year"), QStringLiteral("yr"), QStringLiteral("Year %Y"), {}}}),
        makeGroup(kPersonal, QStringLiteral("Personal"), true,
            {{QStringLiteral("S-sigx"), QStringLiteral("sigx"), QStringLiteral("Other signature"), {}},
                {QStringLiteral("S-cf2"), QStringLiteral("cf"), QStringLiteral("two"), {}},
                {QStringLiteral("S-cf3"), QStringLiteral("cf"), QStringLiteral("two"), {}}}),
        subscribed, makeGroup(kArchive, QStringLiteral("Archive"), true, {})};
}

// A source of conflict information that says what the test tells it.
class FixedInfo : public VLQSSnippetConflictInfoProviderDelegate
{
public:
    // No value and an empty map are different answers: without a value the viewer counts itself as
    // resolved, while an empty map leaves it unresolved with nothing listed.
    std::optional<QVariantMap> info;
    // Counts the viewer's questions, so that a test can show that a later refresh did not ask
    // again.
    int fetches = 0;
    std::optional<QVariantMap> getUpdatedConflictInfo() override
    {
        ++fetches;
        return info;
    }
};

// A key is inserted only for a list that has entries, so infoOf({}, {"S-dup2"}) holds "duplicates"
// and no "conflicts". Two empty lists give an empty map, not a missing one; for "nothing left" a
// test leaves FixedInfo::info unset.
QVariantMap infoOf(const QStringList &conflicts, const QStringList &duplicates)
{
    QVariantMap info;
    if (!conflicts.isEmpty())
        info.insert(QStringLiteral("conflicts"), conflicts);
    if (!duplicates.isEmpty())
        info.insert(QStringLiteral("duplicates"), duplicates);
    return info;
}

// The viewer's model as text: per section "title: abbreviation/kind ...", kind C or D, a lock as "!".
QStringList describe(VLQSSnippetConflictViewer &viewer)
{
    // Reads the model and its cells rather than the table on screen, so it also works on a viewer
    // that was never presented. "In: Subscribed: cf/C!" stands for one locked conflict row in the
    // section titled "In: Subscribed".
    QStringList lines;
    for (const auto &section : viewer.sectionsArray()) {
        QStringList rows;
        for (const auto &row : section->rows()) {
            // A row without a conflict cell is written as "(none)" instead of being dropped, so
            // that it shows up in the comparison and the positions of the other rows stay right.
            const auto *cell = qobject_cast<VLQSSnippetConflictCell *>(row->cell());
            if (!cell) {
                rows << QStringLiteral("(none)");
                continue;
            }
            // The kind comes from the end of the cell's reuse identifier; whatever does not end in
            // "Conflict" is written as D.
            rows << cell->abbreviationLabel()->text() + QStringLiteral("/")
                    + (cell->reuseIdentifier().endsWith(QStringLiteral("Conflict")) ? "C" : "D")
                    + (cell->isLocked() ? "!" : "");
        }
        lines << section->title() + QStringLiteral(": ") + rows.join(' ');
    }
    return lines;
}

// The screen of that class on top: pushed, presented or in the top popover.
template<typename Screen> Screen *shown()
{
    // The two layouts put the same screen in different places, so the top screen is tried first
    // and the top of the current popover's navigation second. The result is null if neither is of
    // the class asked for, and it is a plain pointer that does not keep the screen alive.
    if (auto *screen = dynamic_cast<Screen *>(ui::testing::topScreen()))
        return screen;
    const auto popover
        = std::dynamic_pointer_cast<ui::NavigationController>(VLPopoverAndSheetManager::currentPopover());
    return popover ? dynamic_cast<Screen *>(popover->topViewController()) : nullptr;
}

// A client whose request ends when the test says so.
class ScriptedClient : public VLQSBonjourClient
{
public:
    using VLQSBonjourClient::VLQSBonjourClient;
    // Sets the two flags and tells nobody. That is why the sending test moves the clock on by half
    // a second afterwards, before it looks at what the screen made of the result.
    void end(bool failed)
    {
        m_done = true;
        m_failed = failed;
    }

protected:
    // Nothing is started, so no test depends on a network or a second device, and the client stays
    // pending until end() is called. The device that never answers is simply a client on which
    // end() is not called.
    void startRequest() override { }
};

std::optional<QVariantList> excludedSetting()
{
    // The list is read inside the store's read access, like the other lookups here. No value means
    // that no list is stored, which the switch test tells apart from a stored list.
    auto &store = qstest::store();
    return store.read([&store] { return store.arrayForSetting(VLQSGroupInfoViewController::kNonExpandingGroupsKey); });
}

void setExcluded(const std::optional<QVariantList> &value)
{
    // Without a value an invalid QVariant is written, which has to read back as "no list". The
    // switch test relies on it: its third case leaves a list holding OTHER, and the fourth must
    // begin with no list at all. The write sits in a settings transaction within exclusive access,
    // and completing the transaction is what saves and notifies.
    auto &store = qstest::store();
    store.exclusive([&] {
        store.beginSettingsTransaction();
        store.setValueForSetting(
            value ? QVariant(*value) : QVariant(), VLQSGroupInfoViewController::kNonExpandingGroupsKey);
        store.completeTransactionSaveAndNotify(kSettingsChangeSettings);
    });
}

// Each test runs once per layout, on its own copy of the library. The constructor prepares that
// library before the test body calls launch(), so a test must not change what it starts from after
// launching except through the store or the screens.
class OrganizingScreensTest : public SnippetScreensTest
{
protected:
    OrganizingScreensTest() { prepare(organizingLibrary()); }
    ~OrganizingScreensTest() override
    {
        // Both hooks are static and would otherwise carry over into the next test. The factory set
        // by the sending test also refers to a list local to that test, so it must not be called
        // once the test has returned.
        VLQSMoveSnippetViewController::setMidMoveHookForTesting({});
        VLQSBonjourClient::setFactoryForTesting({});
    }

    // Presents the viewer as the list does, over the group list.
    std::shared_ptr<VLQSSnippetConflictViewer> present(const std::shared_ptr<VLQSSnippetConflictViewController> &nav)
    {
        // The popover is anchored in the group list's table and presented from the first
        // controller of the groups' navigation. settle() comes before the viewer is handed out, so
        // a caller can look at its model and table at once.
        ui::TableView &table = *groupList().tableView();
        VLPopoverAndSheetManager::presentPopoverForController(nav, QStringLiteral("sniplist_conflict"),
            QRect(0, 0, 40, 40), &table, groupsNavigation().viewControllers().constFirst(), 0);
        settle();
        return nav->viewer();
    }

    // Changes the library elsewhere, as another screen would.
    static void changeElsewhere(const std::function<void(VLQSSnippetsController &)> &change, const QVariantMap &note)
    {
        // The change runs between the start and the completion of a transaction, all within one
        // exclusive access, so no other access sees it half done. The note says what was changed,
        // for instance kSnipNoteEditedGroup with the group's UID, and has to fit the change.
        // settle() then gives open screens the time to react. The function is static so that the
        // captureless lambdas in the case tables can call it.
        auto &store = qstest::store();
        store.exclusive([&] {
            store.beginSettingsTransaction();
            change(store);
            store.completeSnippetTransactionSaveWithNote(note);
        });
        settle();
    }

    // Opens the group's information screen from its row's detail button.
    VLQSGroupInfoViewController *openInfo(const QString &name)
    {
        // googletest's ASSERT macros need a function that returns nothing, so this one records the
        // failure with EXPECT and returns null. Callers have to assert on the result before using
        // it. It is also null if another screen ended up on top, and it does not own the screen.
        const std::optional<int> row = rowTitled(*groupList().tableView(), name);
        EXPECT_TRUE(row);
        if (!row)
            return nullptr;
        EXPECT_TRUE(ui::testing::tapAccessory(*groupList().tableView(), {0, *row}));
        settle();
        return dynamic_cast<VLQSGroupInfoViewController *>(ui::testing::topScreen());
    }

    // Gives the name of the first group that holds the snippet. An empty string means that no
    // group holds it, which is how the tests show that a snippet is gone from the files.
    static QString groupOfSnippet(const VLQSSnippetsController::GroupList &groups, const QString &uid)
    {
        for (const auto &group : groups) {
            for (const auto &snippet : group->snippets()) {
                if (snippet->UIDString() == uid)
                    return group->name();
            }
        }
        return QString();
    }
};

// The viewers here are not presented; asking for the view is enough to fill the model. Each case
// has its own provider and viewer, and none of them changes the library.
TEST_P(OrganizingScreensTest, TheViewerListsByGroupInTheOrderTheGroupsFirstAppear)
{
    launch();
    struct Case
    {
        const char *name;
        std::optional<QVariantMap> info;
        QString title;
        QStringList table;
    };
    // In the second case S-cf2 opens the section for Personal, S-cf1 the one for Work and S-rocf
    // the one for Subscribed. The duplicates come after that: S-cf3 joins Personal behind its
    // conflict, and S-dup2 joins Work. The title is "Duplicates" only in the case that has
    // duplicates and no "conflicts" key; the empty map still gives "Conflicts".
    const QList<Case> cases {
        {"duplicates only", infoOf({}, {"S-dup2"}), "Duplicates", {"In: Work: dup/D"}},
        {"both kinds, one section per group, conflicts first",
            infoOf({"S-cf2", "S-cf1", "S-rocf"}, {"S-cf3", "S-dup2"}), "Conflicts",
            {"In: Personal: cf/C cf/D", "In: Work: cf/C dup/D", "In: Subscribed: cf/C!"}},
        // A UID that no longer resolves is skipped; the later entries are still listed.
        {"a missing UID in the middle", infoOf({"S-cf2", "S-gone", "S-cf1"}, {"S-none", "S-cf3"}), "Conflicts",
            {"In: Personal: cf/C cf/D", "In: Work: cf/C"}},
        {"an empty abbreviation's info", QVariantMap(), "Conflicts", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<FixedInfo>();
        provider->info = c.info;
        const auto nav = VLQSSnippetConflictViewController::snippetConflictViewerWith(provider);
        const auto viewer = nav->viewer();
        ASSERT_TRUE(viewer);
        viewer->view();
        EXPECT_EQ(viewer->title(), c.title);
        EXPECT_EQ(describe(*viewer), c.table);
        // This holds for the empty map as well: information without entries does not count as
        // resolved, only the lack of information does.
        EXPECT_FALSE(viewer->allResolved());
        // The height stays at 240 or more even without a row, unlike the resolved viewer, which
        // asks for 100.
        EXPECT_GE(viewer->preferredContentSize().height(), 240);
    }
    // Spoken labels: both parts, the content cut after eight words.
    auto provider = std::make_shared<FixedInfo>();
    provider->info = infoOf({"S-cf2"}, {});
    const auto viewer = VLQSSnippetConflictViewController::snippetConflictViewerWith(provider)->viewer();
    viewer->view();
    EXPECT_EQ(viewer->sectionsArray().value(0)->rows().value(0)->cell()->accessibleName(),
        QStringLiteral("Conflicting snippet abbreviation cf, content two"));
    // The last argument picks the wording, false for a duplicate and true for a conflict. Empty
    // parts are spoken as "no abbreviation" and "no content" instead of being left out.
    EXPECT_EQ(VLQSSnippetConflictViewer::accessibilityStringForSnippet({"x", "", "", true}, false),
        QStringLiteral("Duplicate snippet no abbreviation, no content"));
    EXPECT_EQ(VLQSSnippetConflictViewer::accessibilityStringForSnippet(
                  {"x", "a", "one two three four five six seven eight nine", true}, true),
        QStringLiteral("Conflicting snippet abbreviation a, content one two three four five six seven eight…"));
}

// The provider's info is left unset, which the viewer takes as nothing to resolve: no title, no
// sections and the small size of 320 by 100. The state is final, so information that turns up
// later must not bring the list back.
TEST_P(OrganizingScreensTest, NothingAtTheFirstFetchLeavesTheViewerResolvedForGood)
{
    launch();
    auto provider = std::make_shared<FixedInfo>();
    const auto viewer = present(VLQSSnippetConflictViewController::snippetConflictViewerWith(provider));
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->allResolved());
    EXPECT_EQ(viewer->title(), QString());
    EXPECT_TRUE(viewer->sectionsArray().isEmpty());
    EXPECT_EQ(viewer->preferredContentSize(), QSize(320, 100));
    // A conflict that comes back later is not fetched.
    const int fetches = provider->fetches;
    provider->info = infoOf({"S-cf2"}, {});
    viewer->viewWillAppear(false);
    viewer->updateState();
    EXPECT_EQ(provider->fetches, fetches);
    EXPECT_TRUE(viewer->sectionsArray().isEmpty());
}

// Two kinds of read-only are covered: a group that was read-only when its row was built, and one
// that became so afterwards. The first is stopped at the row, the second only when the deletion is
// tried.
TEST_P(OrganizingScreensTest, ReadOnlyRowsAreInertAndAFailedDeletionKeepsModelAndTableInStep)
{
    launch();
    auto provider = std::make_shared<FixedInfo>();
    provider->info = infoOf({"S-rocf", "S-cf2"}, {});
    const auto viewer = present(VLQSSnippetConflictViewController::snippetConflictViewerWith(provider));
    ASSERT_TRUE(viewer);
    ui::TableView &table = *viewer->tableView();
    EXPECT_EQ(describe(*viewer), QStringList({"In: Subscribed: cf/C!", "In: Personal: cf/C"}));
    shot(QStringLiteral("conflicts"));

    // The locked row: no sheet, no swipe.
    EXPECT_TRUE(ui::testing::tapRow(table, {0, 0}));
    pumpMainQueue();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty());
    EXPECT_FALSE(ui::testing::swipeToDelete(table, {0, 0}));

    // Personal turns read-only after the row was built: the deletion fails, and the row is back, now locked.
    changeElsewhere([](VLQSSnippetsController &store) { store.groupByUUID(kPersonal)->setWritable(false); },
        {{kSnipNoteEditedGroup, kPersonal}});
    // The swipe itself still succeeds, because the row was built while Personal was writable. The
    // refusal comes later, from the deletion, so the row has to be put back with its lock: "cf/C"
    // turns into "cf/C!".
    ASSERT_TRUE(ui::testing::swipeToDelete(table, {1, 0}));
    settle();
    EXPECT_EQ(describe(*viewer), QStringList({"In: Subscribed: cf/C!", "In: Personal: cf/C!"}));
    // The number of sections must match before the loop starts, since it walks the table's
    // sections and uses the index in the model's list; a table with more sections would run past
    // its end. A table whose row counts differ from its model's would fail at its next update.
    ASSERT_EQ(viewer->sectionsArray().size(), table.numberOfSections());
    for (int section = 0; section < table.numberOfSections(); ++section)
        EXPECT_EQ(viewer->sectionsArray().at(section)->rows().size(), table.numberOfRows(section));
    EXPECT_EQ(viewer->title(), QStringLiteral("Conflicts"));
    // A failed deletion resolves nothing, so the viewer has to stay open.
    EXPECT_FALSE(VLPopoverAndSheetManager::activeList().isEmpty());
    auto &store = qstest::store();
    // The comparison with null is made inside the read access and only its result comes out, so no
    // snippet pointer is used outside the store's lock.
    EXPECT_TRUE(store.read([&store] { return store.snippetByUUID(QStringLiteral("S-cf2")) != nullptr; }));
}

TEST_P(OrganizingScreensTest, DuplicatesAndConflictsResolveFromTheListAndReachTheFiles)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    // Opens the viewer through the warning button of a row. The row is scrolled to first, so that
    // there is a cell on screen to click. An ASSERT in here leaves only the lambda, not the test,
    // which is why the caller asserts on the viewer after each call.
    const auto tapWarning = [&](const QString &abbreviation) {
        const std::optional<int> row = rowTitled(*list.tableView(), abbreviation);
        ASSERT_TRUE(row);
        list.tableView()->scrollToRow({0, *row});
        auto *cell = dynamic_cast<DXSnippetTableViewCell *>(list.tableView()->cellForRow({0, *row}));
        ASSERT_TRUE(cell && cell->conflictButton());
        QTest::mouseClick(cell->conflictButton(), Qt::LeftButton);
        settle();
    };

    // The viewer lists the other snippet, not the one whose button was clicked. The click is on
    // the row of S-dup1, the viewer offers S-dup2, and after "Delete Snippet" the files hold
    // S-dup1 alone.
    tapWarning(QStringLiteral("dup"));
    auto viewer
        = std::dynamic_pointer_cast<VLQSSnippetConflictViewController>(VLPopoverAndSheetManager::currentPopover());
    ASSERT_TRUE(viewer && viewer->viewer());
    EXPECT_EQ(viewer->viewer()->title(), QStringLiteral("Duplicates"));
    // "Cancel" changes nothing.
    ASSERT_TRUE(ui::testing::tapRow(*viewer->viewer()->tableView(), {0, 0}));
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Resolve Duplicate"));
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), QStringLiteral("conf_action"));
    shot(QStringLiteral("conflicts-sheet"));
    // Tablets show the sheet as a popover whose Cancel is a click beside it.
    ASSERT_TRUE(isPad() ? ui::testing::tapOutsidePopover() : ui::testing::answerAlert(QStringLiteral("Cancel")));
    settle();
    EXPECT_EQ(describe(*viewer->viewer()), QStringList({"In: Work: dup/D"}));
    // "Delete Snippet" leaves one and closes the viewer.
    ASSERT_TRUE(ui::testing::tapRow(*viewer->viewer()->tableView(), {0, 0}));
    pumpMainQueue();
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Delete Snippet")));
    settle();
    // With S-dup2 deleted nothing clashes with "dup" any more, and the viewer closes by itself;
    // the test does not dismiss it.
    EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());

    // The abbreviations are not equal here: "sig" in Work clashes because "sigx" in Personal
    // begins with it. Clearing the abbreviation of S-sigx ends the conflict without deleting the
    // snippet, and the viewer closes as before.
    tapWarning(QStringLiteral("sig"));
    viewer = std::dynamic_pointer_cast<VLQSSnippetConflictViewController>(VLPopoverAndSheetManager::currentPopover());
    ASSERT_TRUE(viewer && viewer->viewer());
    EXPECT_EQ(viewer->viewer()->title(), QStringLiteral("Conflicts"));
    EXPECT_EQ(describe(*viewer->viewer()), QStringList({"In: Personal: sigx/C"}));
    ASSERT_TRUE(ui::testing::tapRow(*viewer->viewer()->tableView(), {0, 0}));
    pumpMainQueue();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Resolve Conflict"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Clear Abbreviation")));
    settle();
    EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());

    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-dup1")), QStringLiteral("Work"));
    EXPECT_TRUE(groupOfSnippet(onDisk, QStringLiteral("S-dup2")).isEmpty());
    for (const auto &group : onDisk) {
        for (const auto &snippet : group->snippets()) {
            if (snippet->UIDString() == QStringLiteral("S-sigx")) {
                EXPECT_TRUE(snippet->abbreviation().isEmpty());
            }
        }
    }
    // Failed platform assertions are counted instead of ending the run, so the test has to ask for
    // the count. The last message is printed to show which one it was.
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();
}

// The first half looks at movers that are never presented, the second goes through the real
// popover and the name alert, and the last part answers the alert's handler directly. What was
// moved is checked once, in the files, at the end.
TEST_P(OrganizingScreensTest, TheMoveScreenOffersOtherWritableGroupsAndNumbersANewName)
{
    launch();
    // The mover comes wrapped in a navigation controller as its first controller. value(0) gives
    // null rather than failing on an empty stack, so the result can be asserted on.
    const auto moverOf = [](const std::shared_ptr<ui::NavigationController> &nav) {
        return std::dynamic_pointer_cast<VLQSMoveSnippetViewController>(nav->viewControllers().value(0));
    };
    auto mover = moverOf(VLQSMoveSnippetViewController::snippetMoverFor(QStringLiteral("S-brg"), kWork));
    ASSERT_TRUE(mover);
    EXPECT_EQ(mover->title(), QStringLiteral("Move Snippet"));
    ASSERT_EQ(mover->sectionsArray().size(), 2);
    EXPECT_EQ(mover->sectionsArray().at(0)->title(), QStringLiteral("Move brg to"));
    // Of the four groups, Work is left out because the snippet is already in it, and Subscribed
    // because it is read-only.
    EXPECT_EQ(mover->groupNames(), QStringList({"Personal", "Archive"}));
    EXPECT_LE(mover->preferredContentSize().height(), 720);
    EXPECT_EQ(mover->preferredContentSize().width(), 320);
    // An empty abbreviation leaves two spaces.
    mover = moverOf(VLQSMoveSnippetViewController::snippetMoverFor(QStringLiteral("S-sigx"), kPersonal, QString("")));
    EXPECT_EQ(mover->sectionsArray().at(0)->title(), QStringLiteral("Move  to"));
    EXPECT_EQ(mover->groupNames(), QStringList({"Work", "Archive"}));

    // "Create Group…" with a taken name: Work1, then Work2.
    for (const QString &uid : {QStringLiteral("S-brg"), QStringLiteral("S-sig")}) {
        auto nav = VLQSMoveSnippetViewController::snippetMoverFor(uid, kWork);
        VLPopoverAndSheetManager::presentPopoverForController(nav, QStringLiteral("snipview_org"), QRect(0, 0, 40, 40),
            groupList().tableView(), groupsNavigation().viewControllers().constFirst(), 0);
        settle();
        if (uid == QStringLiteral("S-brg"))
            shot(QStringLiteral("move"));
        ASSERT_TRUE(ui::testing::tapButtonShowing(QStringLiteral("Create Group…")));
        settle();
        EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Enter name of new group:"));
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK"), {QStringLiteral("Work")}));
        settle();
        EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());
    }
    // "OK" with no name creates nothing.
    auto nav = VLQSMoveSnippetViewController::snippetMoverFor(QStringLiteral("S-cf1"), kWork);
    // The alert's handler is called directly with OK and a null name. The snippet has to stay in
    // Work, and the list of names below shows that no seventh group was added.
    moverOf(nav)->createGroupAndMoveToIt();
    moverOf(nav)->addGroupAnswered(true, QString());
    settle();
    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    EXPECT_EQ(qstest::names(onDisk), QStringList({"Work", "Personal", "Subscribed", "Archive", "Work1", "Work2"}));
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-brg")), QStringLiteral("Work1"));
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-sig")), QStringLiteral("Work2"));
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-cf1")), QStringLiteral("Work"));
}

// The mover lists its targets when it opens, so a target can change before it is tapped. In each
// case the move has to fail as a whole: the snippet stays in its group and the screen stays open.
TEST_P(OrganizingScreensTest, AMoveWhoseTargetChangedOrFailedMovesNothing)
{
    launch();
    // Each case moves to its own target, changed after the screen listed it.
    struct Case
    {
        const char *name;
        QString target;
        std::function<void()> before;
    };
    // The order of the cases matters, because they share one library and their changes stay. The
    // first needs Personal as the source of S-sigx, and the second deletes Personal for good. That
    // is why the files hold Work, Subscribed and Archive at the end.
    const QList<Case> cases {
        {"a failure between taking out and adding", QStringLiteral("Work"),
            [] {
                // The hook runs when the snippet has been taken out of Personal and not yet added
                // to Work. The exception thrown there must lead to the snippet being put back, or
                // it would be in neither group.
                VLQSMoveSnippetViewController::setMidMoveHookForTesting([] { throw std::runtime_error("disk full"); });
            }},
        {"target deleted", QStringLiteral("Personal"),
            [] {
                changeElsewhere([](VLQSSnippetsController &store) { store.removeGroupWithUUID(kPersonal); },
                    {{kSnipNoteDeletedGroup, kPersonal}});
            }},
        {"target made read-only", QStringLiteral("Archive"),
            [] {
                changeElsewhere([](VLQSSnippetsController &store) { store.groupByUUID(kArchive)->setWritable(false); },
                    {{kSnipNoteEditedGroup, kArchive}});
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The source must differ from the target, as the mover does not offer the snippet's own
        // group. Work as the target is therefore served from Personal with S-sigx, the other two
        // from Work with S-sig.
        const QString from = c.target == QStringLiteral("Work") ? kPersonal : kWork;
        const QString snippet = c.target == QStringLiteral("Work") ? QStringLiteral("S-sigx") : QStringLiteral("S-sig");
        auto nav = VLQSMoveSnippetViewController::snippetMoverFor(snippet, from);
        VLPopoverAndSheetManager::presentPopoverForController(nav, QStringLiteral("snipview_org"), QRect(0, 0, 40, 40),
            groupList().tableView(), groupsNavigation().viewControllers().constFirst(), 0);
        settle();
        // The change comes after the screen has settled, so the target's row is already listed and
        // can still be tapped. Made any earlier, the group would not have been offered and the
        // move not tried.
        c.before();
        ASSERT_TRUE(ui::testing::tapRowShowing(c.target));
        settle();
        // The screen stays, and the snippet in its group, once.
        EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), QStringLiteral("snipview_org"));
        auto &store = qstest::store();
        EXPECT_EQ(store.read([&] { return store.snippetByUUID(snippet)->group()->UIDString(); }), from);
        // The count catches both ways a rollback can go wrong: 0 for a snippet that was not put
        // back and 2 for one that was put back twice.
        EXPECT_EQ(
            store.read([&] { return store.groupByUUID(from)->snippets().count(store.snippetByUUID(snippet)); }), 1);
        // The screen is still open after the failed move, so the test closes it itself. The hook
        // is cleared as well, or it would also throw in the cases that test a changed target.
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        VLQSMoveSnippetViewController::setMidMoveHookForTesting({});
        settle();
    }
    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-sig")), QStringLiteral("Work"));
    EXPECT_EQ(qstest::names(onDisk), QStringList({"Work", "Subscribed", "Archive"}));
}

TEST_P(OrganizingScreensTest, AUsersPathFromTheSearchThroughThePreviewToAMove)
{
    launch();
    // The search across groups: the result opens in the editor.
    const auto &search = groupList().searchController();
    search->setActive(true);
    search->searchBar()->setText(QStringLiteral("regards"));
    settle();
    ui::TableView &found = *groupList().searchResults()->tableView();
    // The sections follow the four groups of the library, including those without a match.
    // "regards" is found only in S-brg, so the one row is in the first section, Work.
    ASSERT_EQ(found.numberOfSections(), 4);
    ASSERT_EQ(found.numberOfRows(0), 1);
    shot(QStringLiteral("search"));
    ASSERT_TRUE(ui::testing::tapRow(found, {0, 0}));
    settle();
    // The editor is looked up anew at each call, because the search and its cancelling change what
    // is shown. On a phone it is at index 1, since a search result is pushed straight onto the
    // groups; opened through a group's list, as further down, it is at index 2. The result is null
    // if no editor is there.
    const auto shownEditor = [&]() -> std::shared_ptr<DXSnippetViewController> {
        if (isPad())
            return DXSnippetViewController::inDetailPane();
        return std::dynamic_pointer_cast<DXSnippetViewController>(groupsNavigation().viewControllers().value(1));
    };
    ASSERT_TRUE(shownEditor());
    EXPECT_EQ(shownEditor()->uuidString(), QStringLiteral("S-brg"));
    if (isPad()) {
        // A cancelled search empties the detail pane.
        search->setActive(false);
        settle();
        EXPECT_TRUE(shownEditor()->uuidString().isEmpty());
    } else {
        // On a phone the editor covers the groups, so it is popped before the search is cancelled.
        // On a tablet both are visible and the search can be cancelled directly.
        groupsNavigation().pop(false);
        settle();
        search->setActive(false);
        settle();
    }

    // The preview of "Year %Y" shows this year.
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    ASSERT_TRUE(ui::testing::tapRowTitled(*list.tableView(), QStringLiteral("yr")));
    settle();
    auto editor = isPad()
        ? DXSnippetViewController::inDetailPane()
        : std::dynamic_pointer_cast<DXSnippetViewController>(groupsNavigation().viewControllers().value(2));
    ASSERT_TRUE(editor);
    editor->preview();
    settle();
    auto *preview = shown<VLQSSnippetPreviewViewController>();
    ASSERT_TRUE(preview) << ui::testing::describeWindow().toStdString();
    // The expected year is taken from the platform clock when the test runs, so no year is written
    // into the test. "%Y" and Qt's "yyyy" both stand for the four-digit year.
    EXPECT_EQ(preview->previewTextView()->text(),
        QStringLiteral("Year ") + platform::Clock::now().toString(QStringLiteral("yyyy")));
    shot(QStringLiteral("preview"));
    if (isPad())
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    else
        preview->done(nullptr);
    settle();

    // Moved to Personal from the editor; back at the groups.
    editor->organize();
    settle();
    ASSERT_TRUE(ui::testing::tapRowShowing(QStringLiteral("Personal")));
    settle();
    // After the move only the group list is left in the groups' navigation. On a phone both the
    // editor and the list of Work had to go, because the snippet they showed is no longer there.
    EXPECT_EQ(groupsNavigation().viewControllers().size(), 1);
    EXPECT_EQ(groupOfSnippet(groupsOnDisk(), QStringLiteral("S-year")), QStringLiteral("Personal"));
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();
}

TEST_P(OrganizingScreensTest, TheEditorsMoveTakesTheSnippetAndReturnsToTheGroups)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    ASSERT_TRUE(ui::testing::tapRowTitled(*list.tableView(), QStringLiteral("sig")));
    settle();
    // On a phone the stack is groups, the list of Work, editor, hence index 2. value() and the
    // cast give null if the editor did not open, which the assertion below reports.
    const auto editor = isPad()
        ? DXSnippetViewController::inDetailPane()
        : std::dynamic_pointer_cast<DXSnippetViewController>(groupsNavigation().viewControllers().value(2));
    ASSERT_TRUE(editor);
    editor->organize();
    settle();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), QStringLiteral("snipview_org"));
    ASSERT_TRUE(ui::testing::tapRowShowing(QStringLiteral("Personal")));
    settle();
    EXPECT_TRUE(VLPopoverAndSheetManager::activeList().isEmpty());
    EXPECT_EQ(groupsNavigation().viewControllers().size(), 1);
    EXPECT_EQ(groupOfSnippet(groupsOnDisk(), QStringLiteral("S-sig")), QStringLiteral("Personal"));
}

// Turning the switch on excludes the group from expansion, so "on" adds its UID to the list and
// "off" takes it out. Each case gets a new controller, which has to read its starting position
// from the stored list.
TEST_P(OrganizingScreensTest, TheExpansionSwitchEditsTheSettingsList)
{
    launch();
    struct Case
    {
        const char *name;
        std::optional<QVariantList> before;
        bool excluded;
        std::optional<QVariantList> after;
    };
    const QVariant other = QStringLiteral("OTHER");
    // In the third case the list holds Work, OTHER, Work; removing only the first occurrence would
    // leave the group excluded, so the result must be OTHER alone. The last case checks that
    // switching off what was never on does not leave an empty list behind.
    const QList<Case> cases {
        {"on, no list yet", std::nullopt, true, QVariantList {kWork}},
        {"on, appended", QVariantList {other}, true, QVariantList {other, kWork}},
        {"off, every occurrence removed", QVariantList {kWork, other, kWork}, false, QVariantList {other}},
        {"off, no list: nothing written", std::nullopt, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setExcluded(c.before);
        const auto info = std::make_shared<VLQSGroupInfoViewController>();
        info->setEditingGroupID(kWork);
        EXPECT_EQ(info->groupExcludedIOS(), c.before && c.before->contains(kWork));
        info->setGroupExcludedIOS(c.excluded);
        // This is asked before settle(), so the controller has to give the new answer at once,
        // whether or not the store has written it yet. The stored list is compared only after
        // settling.
        EXPECT_EQ(info->groupExcludedIOS(), c.excluded);
        settle();
        EXPECT_EQ(excludedSetting(), c.after);
    }
}

// Two changes of the same list wait in the queue together, and both must be in the result. A
// switch that wrote back a list it had read before its turn could drop the UID the other change
// added.
TEST_P(OrganizingScreensTest, AnExclusionChangedElsewhereMeanwhileSurvives)
{
    launch();
    const auto info = std::make_shared<VLQSGroupInfoViewController>();
    info->setEditingGroupID(kWork);
    EXPECT_FALSE(info->groupExcludedIOS());
    auto &store = qstest::store();
    // The access queue is held while the switch changes and another change of the list queues up behind it.
    platform::Semaphore hold(0);
    store.exclusiveAsync([hold] { hold.wait(); });
    // This call must return without waiting for the queue. The signal that frees the queue is
    // given further down on this same thread, so a synchronous write here would block the test for
    // good.
    info->setGroupExcludedIOS(true);
    // The list is read inside the queued access and not captured beforehand, so this change builds
    // on whatever was written ahead of it.
    store.exclusiveAsync([&store] {
        store.beginSettingsTransaction();
        QVariantList list
            = store.arrayForSetting(VLQSGroupInfoViewController::kNonExpandingGroupsKey).value_or(QVariantList());
        list.append(kPersonal);
        store.setValueForSetting(list, VLQSGroupInfoViewController::kNonExpandingGroupsKey);
        store.completeTransactionSaveAndNotify(kSettingsChangeSettings);
    });
    // From here on the queued accesses can run. No synchronous store access may come before this
    // line, for the same reason as above.
    hold.signal();
    settle();
    const std::optional<QVariantList> list = excludedSetting();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->contains(kWork));
    EXPECT_TRUE(list->contains(kPersonal));
}

TEST_P(OrganizingScreensTest, RenameSwitchOffAndDuplicateReachTheListAndTheFiles)
{
    launch();
    VLQSGroupInfoViewController *info = openInfo(QStringLiteral("Work"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->groupNameField()->text(), QStringLiteral("Work"));
    EXPECT_EQ(info->duplicateButton()->title(), QStringLiteral("Duplicate"));
    EXPECT_TRUE(info->sourceHolder()->isHidden());
    EXPECT_EQ(info->groupNameField()->accessibleName(), QStringLiteral("Group Name"));
    EXPECT_EQ(info->expandIOSSwitch()->accessibleName(), QStringLiteral("Disable expansion on this device"));
    shot(QStringLiteral("group-info"));

    // Clearing the field stores nothing and shows the name again; a new name is stored.
    info->groupNameField()->setText(QString());
    // The end of editing is reported by hand, because setting the field's text does not end an
    // edit. Storing the name hangs on this call, not on the text alone.
    info->didEndEditing(*info->groupNameField());
    settle();
    EXPECT_EQ(info->groupNameField()->text(), QStringLiteral("Work"));
    info->groupNameField()->setText(QStringLiteral("Office"));
    info->didEndEditing(*info->groupNameField());
    settle();
    ui::testing::setSwitch(*info->expandIOSSwitch(), true);
    settle();
    // The list holds the group's UID and not its name, so it still says kWork although the group
    // is now called Office.
    EXPECT_EQ(excludedSetting(), QVariantList {kWork});

    // Duplicated: the screen closes and the copy is listed.
    ASSERT_TRUE(ui::testing::tapButton(*info->view(), QStringLiteral("Duplicate")));
    settle();
    // The screen may already have been destroyed here, so its address is only compared and not
    // followed. info gets a new value before it is used again.
    EXPECT_NE(ui::testing::topScreen(), info);
    const QStringList rows = titles(*groupList().tableView());
    EXPECT_TRUE(rows.contains(QStringLiteral("Office copy"))) << rows.join(',').toStdString();
    const std::optional<int> office = rowTitled(*groupList().tableView(), QStringLiteral("Office"));
    ASSERT_TRUE(office);
    const ui::TableViewCell *officeCell = groupList().tableView()->cellForRow({0, *office});
    ASSERT_TRUE(officeCell);
    EXPECT_EQ(officeCell->detailTextLabel()->text(), QStringLiteral("(iOS expansion disabled)"));

    // A group that goes before its copy is made: nothing copied, the screen stays.
    info = openInfo(QStringLiteral("Personal"));
    ASSERT_TRUE(info);
    changeElsewhere([](VLQSSnippetsController &store) { store.removeGroupWithUUID(kPersonal); },
        {{kSnipNoteDeletedGroup, kPersonal}});
    // The action is called directly, after the group it should copy has been deleted under the
    // open screen. Neither Personal nor a copy of it may show up in the files, and the screen is
    // left for the user to close.
    info->duplicateGroup(nullptr);
    settle();
    EXPECT_EQ(ui::testing::topScreen(), info);
    info->doneAction(nullptr);
    settle();

    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    // Four groups remain: Work under its new name, the two untouched ones and the copy at the end.
    // The size is asserted next, before at(3) is used.
    EXPECT_EQ(qstest::names(onDisk), QStringList({"Office", "Subscribed", "Archive", "Office copy"}));
    ASSERT_EQ(onDisk.size(), 4);
    EXPECT_EQ(onDisk.at(3)->snippets().size(), onDisk.at(0)->snippets().size());
    // The copy needs a UID of its own. The exclusion list goes by UID, so a shared one would tie
    // the expansion of both groups together.
    EXPECT_NE(onDisk.at(3)->UIDString(), kWork);
}

// The group is read-only, so its name field is disabled and its button offers an editable copy
// instead of a plain duplicate.
TEST_P(OrganizingScreensTest, ASubscribedGroupShowsItsSourceAndItsCopyIsWritable)
{
    launch();
    VLQSGroupInfoViewController *info = openInfo(QStringLiteral("Subscribed"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->duplicateButton()->title(), QStringLiteral("Make Editable Copy"));
    EXPECT_FALSE(info->groupNameField()->isEnabled());
    EXPECT_FALSE(info->sourceHolder()->isHidden());
    // The caption is taken from the label itself, not spelled out, so the test holds whatever its
    // wording is. It must not be empty, or the checks on startsWith and mid below would say
    // nothing.
    const QString caption = info->sourceLabel()->ignoredPrefix();
    EXPECT_FALSE(caption.isEmpty());
    EXPECT_TRUE(info->sourceLabel()->text().startsWith(caption));
    if (!isPad()) {
        EXPECT_TRUE(info->navigationItem().rightBarButtonItems().isEmpty());
    }
    // The source copies without its caption.
    QTest::mouseClick(info->sourceLabel(), Qt::LeftButton);
    pumpMainQueue();
    ASSERT_TRUE(ui::testing::chooseEditMenuItem(QStringLiteral("Copy")));
    EXPECT_EQ(platform::Pasteboard::general().string(), info->sourceLabel()->text().mid(caption.size()));
    EXPECT_TRUE(
        platform::Pasteboard::general().string().value_or(QString()).contains(QStringLiteral("team.quillspinner")));

    ASSERT_TRUE(ui::testing::tapButton(*info->view(), QStringLiteral("Make Editable Copy")));
    settle();
    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    // The four groups and the copy make five. The copy is appended at index 4 and is writable,
    // while the original at index 2 stays read-only.
    ASSERT_EQ(onDisk.size(), 5);
    EXPECT_EQ(onDisk.at(4)->name(), QStringLiteral("Subscribed copy"));
    EXPECT_TRUE(onDisk.at(4)->writable());
    EXPECT_FALSE(onDisk.at(2)->writable());
}

TEST_P(OrganizingScreensTest, SendingChecksWiFiHelpsOnceAndSaysWhenASendFails)
{
    launch();
    // The factory below adds each client it makes to this list, which lets the test reach the one
    // that the screen is using. The list has to outlive the last call of the factory.
    QList<std::shared_ptr<ScriptedClient>> clients;
    VLQSBonjourClient::setFactoryForTesting([&clients](const platform::NetService &service) {
        auto client = std::make_shared<ScriptedClient>(service);
        clients.append(client);
        return client;
    });
    VLQSGroupInfoViewController *info = openInfo(QStringLiteral("Work"));
    ASSERT_TRUE(info);
    // Holds a share in the screen, so that it lives through the pushes, pops and alerts below
    // whatever the navigation does with it.
    const auto screen = std::static_pointer_cast<VLQSGroupInfoViewController>(info->shared_from_this());
    // Looks at the navigation again at each call. It gives null whenever something other than the
    // browser is on top, which is also how the test shows that no browser was opened without
    // Wi-Fi.
    const auto browser
        = [&]() { return dynamic_cast<BrowserViewController *>(info->navigationController()->topViewController()); };

    // No Wi-Fi: the alert, no browser.
    platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::NotReachable);
    ASSERT_TRUE(ui::testing::tapButton(*info->view(), QStringLiteral("Send via Local Network")));
    settle();
    EXPECT_EQ(ui::testing::topAlertTitle(), QStringLiteral("Cannot send snippets via Bonjour"));
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    settle();
    EXPECT_FALSE(browser());
    // Wi-Fi has to be back before the cases run, or each of them would end at the alert checked
    // above.
    platform::NetworkReachability::setStatusForTesting(platform::NetworkReachability::Status::ReachableViaWiFi);

    struct Case
    {
        const char *name;
        bool help;
        std::function<void(ScriptedClient &)> answer;
        bool alert;
    };
    // The order matters: the help is shown at the first send only, so the case that expects it
    // must come first. In the second case the client never ends; moving the clock on by 61 seconds
    // is what makes the screen give up and show the alert.
    const QList<Case> cases {
        {"a client that fails, with the help the first time", true, [](ScriptedClient &c) { c.end(true); }, true},
        {"a device that never answers", false, [](ScriptedClient &) { ui::testing::advanceClock(61); }, true},
        {"a send that works", false, [](ScriptedClient &c) { c.end(false); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ui::testing::tapButton(*info->view(), QStringLiteral("Send via Local Network")));
        settle();
        EXPECT_EQ(ui::testing::topAlertTitle(), c.help ? QStringLiteral("Local Network Help") : QString());
        if (c.help) {
            shot(QStringLiteral("send-help"));
            ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
            settle();
        }
        ASSERT_TRUE(browser());
        EXPECT_EQ(browser()->title(), QStringLiteral("Quillspinner Devices"));
        // The choice of a device is reported to the screen directly, with a made-up service, so
        // nothing has to be found on a network. The screen answers by asking the factory for a
        // client, which is then the last in the list.
        screen->browserViewControllerDidResolveInstance(
            *browser(), platform::NetService {QStringLiteral("local."), QStringLiteral("_quillspinner._tcp."), "Mac"});
        ASSERT_FALSE(clients.isEmpty());
        ASSERT_TRUE(clients.last()->sentGroup());
        EXPECT_EQ(clients.last()->sentGroup()->value(QStringLiteral("name")), QStringLiteral("Work"));
        c.answer(*clients.last());
        ui::testing::advanceClock(0.5);
        settle();
        EXPECT_EQ(info->navigationController()->topViewController(), info);
        EXPECT_EQ(
            ui::testing::topAlertTitle(), c.alert ? QStringLiteral("Cannot send snippets via Bonjour") : QString());
        if (c.alert) {
            ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
            settle();
        }
        // The group prepared for sending has to be let go after a failure as well as after a
        // success, so that the next send starts with nothing left over.
        EXPECT_FALSE(screen->groupPlist());
    }
}

TEST_P(OrganizingScreensTest, AMoveAndAResolutionMadeWhileSavesFailReachTheDiskOnceTheyWork)
{
    launch();
    platform::TestingFileSystem &fileSystem = m_fileSystem;
    m_installer.emplace(fileSystem);
    const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
    // With the folder that contains the package write-protected, saves fail while the changes in
    // memory still go through.
    fileSystem.setWritable(folder, false);
    auto nav = VLQSMoveSnippetViewController::snippetMoverFor(QStringLiteral("S-brg"), kWork);
    // The mover is not presented; the move is asked for directly, as a tap on the row for Archive
    // would do. The library on disk cannot follow yet.
    std::dynamic_pointer_cast<VLQSMoveSnippetViewController>(nav->viewControllers().value(0))->moveToGroup(kArchive);
    auto provider = std::make_shared<FixedInfo>();
    provider->info = infoOf({"S-sigx"}, {});
    const auto viewer = VLQSSnippetConflictViewController::snippetConflictViewerWith(provider)->viewer();
    viewer->view();
    bool cleared = false;
    // The result comes back through the callback, and cleared is looked at only after settle(). It
    // must be true although saving fails, because it tells whether the snippet was changed, not
    // whether the file was written.
    viewer->clearSnippetAbbreviation(QStringLiteral("S-sigx"), [&cleared](bool changed) { cleared = changed; });
    settle();
    EXPECT_TRUE(cleared);
    auto &store = qstest::store();
    // Forces the outstanding save while the folder still refuses it. The failure must not make the
    // store forget that there is something to save.
    store.saveNowIfTimedSaveOutstandingThen({});
    settle();
    // No further edit follows, so whatever is found on disk below can only come from the move and
    // the cleared abbreviation made while saves failed.
    fileSystem.setWritable(folder, true);
    const VLQSSnippetsController::GroupList onDisk = groupsOnDisk();
    EXPECT_EQ(groupOfSnippet(onDisk, QStringLiteral("S-brg")), QStringLiteral("Archive"));
    for (const auto &group : onDisk) {
        for (const auto &snippet : group->snippets()) {
            if (snippet->UIDString() == QStringLiteral("S-sigx")) {
                EXPECT_TRUE(snippet->abbreviation().isEmpty());
            }
        }
    }
}

// The controller asks for a width of 320 and the height it is given. Its block must run whenever
// the view appears, not just the first time: once when it becomes the root's content and again
// when the controller pushed over it is popped, so runs goes from 1 to 2.
TEST(VLQSDummyViewControllerTest, AsksForItsHeightAndRunsItsBlockAtEveryAppearance)
{
    ui::testing::Session session;
    const auto dummy = VLQSDummyViewController::dummyViewControllerWithMinHeight(100);
    EXPECT_EQ(dummy->preferredContentSize(), QSize(320, 100));
    int runs = 0;
    dummy->setViewDisplayedActionBlock([&runs] { ++runs; });
    const auto navigation = std::make_shared<ui::NavigationController>(dummy);
    session.window().setRootViewController(navigation);
    pumpMainQueue();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ui::backgroundColor(*dummy->view()), QColor::fromRgbF(0.82f, 0.82f, 0.82f));
    navigation->push(VLQSDummyViewController::dummyViewControllerWithMinHeight(50), false);
    pumpMainQueue();
    navigation->pop(false);
    pumpMainQueue();
    EXPECT_EQ(runs, 2);
    // Takes the navigation out of the window before the session ends. The block refers to the
    // local runs, so the controller should not appear again after this.
    session.window().setRootViewController(nullptr);
    pumpMainQueue();
}

TEST(VLCopyableLabelTest, CopiesTheTextWithoutItsCaption)
{
    ui::testing::Session session;
    struct Case
    {
        const char *prefix;
        const char *text;
        const char *copied;
    };
    // Only a caption at the very beginning is removed, once and with the same case. "Source: File:
    // /a/b" becomes "File: /a/b", while "Elsewhere: x" and the prefix "source: " leave the text
    // whole. A text that is nothing but its caption leaves an empty string.
    const Case cases[] = {
        {"Source: ", "Source: File: /a/b", "File: /a/b"},
        {"Source: ", "Elsewhere: x", "Elsewhere: x"},
        {"", "Source: x", "Source: x"},
        {"source: ", "Source: x", "Source: x"},
        {"Source: ", "Source: ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        VLCopyableLabel label(QString::fromUtf8(c.text));
        label.setIgnoredPrefix(QString::fromUtf8(c.prefix));
        EXPECT_EQ(label.stringToCopy(), QString::fromUtf8(c.copied));
        // Copying is offered only if something is left to copy; *c.copied is 0 exactly for the
        // empty string, the last case.
        EXPECT_EQ(label.canPerformAction(QStringLiteral("copy"), nullptr), *c.copied != 0);
        if (*c.copied == 0)
            continue;
        // Resets the pasteboard to a text that no case expects. The third and fourth cases both
        // copy "Source: x", so without this the fourth would pass even if copy() did nothing.
        platform::Pasteboard::general().setString(QStringLiteral("before"));
        label.copy(nullptr);
        EXPECT_EQ(platform::Pasteboard::general().string(), QString::fromUtf8(c.copied));
    }
}

// Runs each TEST_P above once as a tablet and once as a phone, which is where the isPad() branches
// get their answer. The last argument puts the layout's name into the test's name, so a failure
// shows which of the two it was.
INSTANTIATE_TEST_SUITE_P(Idioms, OrganizingScreensTest,
    ::testing::Values(Device::InterfaceIdiom::Tablet, Device::InterfaceIdiom::Phone),
    [](const auto &info) { return info.param == Device::InterfaceIdiom::Tablet ? "Tablet" : "Phone"; });

} // namespace
