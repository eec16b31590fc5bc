// The snippet preview and the search across groups on the real application delegate and a small library on disk,
// in both layouts: what the preview shows and copies (read back by another process), the guard against a second
// copy, a cancelled fill-in, and the search results: titles, folding, suggestions, the selection kept over a store
// change and a group added during a search. With QS_SCREENSHOT_DIR set, each screen is saved as
// <screen>-phone.png and <screen>-tablet.png.

#include "tests/qstouch/Classes/Expansion/ShareStage.h"
#include "tests/qstouch/Classes/Snippets/SnippetScreensTest.h"

#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetPreviewViewController.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchCell.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchDelegate.h"
#include "qstouch/Classes/Snippets/VLQSSnippetSearchTableViewController.h"

#include "Common/Expansion/VLQSExpansion.h"
#include "Common/Library/VLQSSettingsTransactions.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/FakeWebView.h"
#include "Platform/UI/Testing/WindowLookup.h"
#include "Platform/UI/presentation/ProgressOverlay.h"
#include "Platform/UI/presentation/SearchController.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/Label.h"
#include "Platform/UI/views/SearchBar.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <QMap>
#include <QTemporaryDir>

#include <chrono>

namespace {

using namespace snippetscreens;
using platform::Device;

// Group identifiers are written out so that they stay the same from run to run; the group added
// later in the store change test ends in 9 and so clashes with neither.
const QString kWork = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000001");
const QString kPersonal = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000002");

// Builds the library that the tests of the fixture share. An entry gives UID, abbreviation,
// content and label, in that order. The texts are chosen against each other: "regards" occurs in
// the content of S-brg, only in the label of S-lbl, and in both suggestions, so changing one text
// can shift the expected results of several searches.
QList<std::shared_ptr<VLQSSnippetGroup>> previewLibrary()
{
    auto work = makeGroup(kWork, QStringLiteral("Work"), true,
        {{QStringLiteral("S-brg"), QStringLiteral("brg"), QStringLiteral("Best regards,\nJohn"),
             QStringLiteral("Best regards")},
            {QStringLiteral("S-cafe"), QStringLiteral("cafe"), QStringLiteral("Café Noir"), {}},
            {QStringLiteral("S-first"), QStringLiteral("fn"), QStringLiteral("Dear %filltext:name=First%,"), {}},
            {QStringLiteral("S-js"), QStringLiteral("js"), QStringLiteral("'Sum ' + (2 + 3)"), {}},
            {QStringLiteral("S-loop"), QStringLiteral("loop"), QStringLiteral("while (true) {}"), {}},
            {QStringLiteral("S-year"), QStringLiteral("yr"), QStringLiteral("Year %Y"), {}},
            {QStringLiteral("S-bold"), QStringLiteral("bold"), QStringLiteral("Bold words"), {}}});
    // Type and formatted text are set here, after makeGroup has built the snippets. Type 4 makes
    // the content run as a script: 'Sum ' + (2 + 3) gives "Sum 5", where the inner parentheses
    // make the numbers add up before they join the text. Without them the result would be "Sum
    // 23".
    for (const auto &snippet : work->snippets()) {
        if (snippet->UIDString() == QStringLiteral("S-js") || snippet->UIDString() == QStringLiteral("S-loop"))
            snippet->setSnippetType(4);
        // S-bold carries formatted text beside its plain content, which is why a copy of it can
        // offer rich types as well as plain text.
        if (snippet->UIDString() == QStringLiteral("S-bold")) {
            snippet->setSnippetType(1);
            snippet->setFormattedSnippetReplacement(qstest::boldText(QStringLiteral("Bold words")));
        }
    }
    auto personal = makeGroup(kPersonal, QStringLiteral("Personal"), true,
        {{QStringLiteral("S-lbl"), QStringLiteral("lbl"), QStringLiteral("Nothing here"),
             QStringLiteral("Regards from home")},
            {QStringLiteral("S-hi"), QStringLiteral("hi"), QStringLiteral("Hello"), {}}});
    // The group is built with the UID constant for suggestions, not with one made up here. Both of
    // its snippets contain "kind regards", so the pending date set below is what tells them apart
    // in a search.
    auto suggestions = makeGroup(kVLQSSuggestedSnippetsGroupUID, QStringLiteral("Suggestions"), true,
        {{QStringLiteral("S-sug"), QStringLiteral("sg"), QStringLiteral("kind regards, pending"), {}},
            {QStringLiteral("S-kept"), QStringLiteral("kr"), QStringLiteral("kind regards, kept"), {}}});
    // This must hit S-sug, the first entry above. Swapping the two entries would mark S-kept as
    // pending and turn the expected "Suggestions: kr" into "Suggestions: sg".
    suggestions->snippets().constFirst()->setExtraInfo(
        QVariantMap {{QStringLiteral("pendingSuggestionDate"), QDateTime::currentDateTimeUtc()}});
    // The order fixes the section numbers in the results: 0 for Work, 1 for Personal, 2 for
    // Suggestions. The tests address rows by these numbers.
    return {work, personal, suggestions};
}

// Records what the results hand on.
class ChosenRecorder : public VLQSSnippetSearchDelegate
{
public:
    // Pairs of snippet UID and group name, in the order they were handed on. Keeping the group's
    // name lets a test notice a right snippet that arrives with a wrong group.
    QList<QPair<QString, QString>> chosen;
    void selectedSnippetFromGroup(
        const std::shared_ptr<VLQSSnippet> &snippet, const std::shared_ptr<VLQSSnippetGroup> &group) override
    {
        chosen.append({snippet->UIDString(), group->name()});
    }
};

// Fixture for both layouts. The constructor hands over the library, and a test then calls launch()
// before it uses the screens. The helpers work on the group list of that running application, so
// they can't be called earlier.
class PreviewAndSearchTest : public SnippetScreensTest
{
protected:
    PreviewAndSearchTest()
        : m_environment({{"XDG_RUNTIME_DIR", m_runtime.path().toUtf8()}})
    {
        prepare(previewLibrary());
    }
    // The script time limit is set through a static call and would outlast the test that set it.
    // Putting it to 0 here keeps the 200 ms of the preview test from reaching the tests that
    // follow.
    ~PreviewAndSearchTest() override { VLQSExpansion::setScriptTimeLimit(std::chrono::milliseconds(0)); }

    // The preview of the snippet, pushed on the group list's navigation.
    std::shared_ptr<VLQSSnippetPreviewViewController> preview(const QString &uid)
    {
        // The UID goes in before the push, so the screen knows its snippet when it appears. The
        // preview stays on the navigation stack, and a caller that wants a second one pops the
        // first. The returned pointer keeps the controller usable after that.
        auto preview = std::make_shared<VLQSSnippetPreviewViewController>();
        preview->setSnippetUID(uid);
        groupsNavigation().push(preview, false);
        settle();
        return preview;
    }

    // The results as text: "Group: abbreviation abbreviation", untitled sections as "-".
    static QStringList results(VLQSSnippetSearchTableViewController &search)
    {
        // Reads the table as it stands, without starting a search. A section without rows still
        // gives a line: with no title and nothing to join it becomes "-: ", including the space at
        // the end, so expected lists need one entry per section.
        QStringList lines;
        ui::TableView &table = *search.tableView();
        for (int section = 0; section < table.numberOfSections(); ++section) {
            QStringList rows;
            for (int row = 0; row < table.numberOfRows(section); ++row) {
                // The row is brought into view before its cell is asked for, so that a long list
                // can be read too. If there is still no search cell, "(none)" goes into the line
                // and the comparison fails with a readable text instead of a crash.
                table.scrollToRow({section, row});
                const auto *cell = qobject_cast<VLQSSnippetSearchCell *>(table.cellForRow({section, row}));
                rows << (cell ? cell->abbreviationLabel()->text() : QStringLiteral("(none)"));
            }
            const QString title = search.titleForHeader(table, section);
            lines << (title.isEmpty() ? QStringLiteral("-") : title) + QStringLiteral(": ") + rows.join(' ');
        }
        return lines;
    }

    // Types the text into the search bar and returns the settled results. The search is left
    // active, so a second call replaces the text within the same search and doesn't start from a
    // closed one.
    QStringList search(const QString &text)
    {
        const auto &controller = groupList().searchController();
        controller->setActive(true);
        controller->searchBar()->setText(text);
        settle();
        return results(*groupList().searchResults());
    }

    // The order of these two members matters. Members are built in the order they are declared,
    // and m_environment takes its value from the path of m_runtime. They are destroyed in reverse,
    // so the directory outlives the environment that names it.
    QTemporaryDir m_runtime;
    qstest::ScopedEnvironment m_environment;
};

TEST_P(PreviewAndSearchTest, ThePreviewShowsTheExpansion)
{
    launch();
    // Set before the first preview so that S-loop, whose script has no end of its own, is stopped
    // after 200 ms.
    VLQSExpansion::setScriptTimeLimit(std::chrono::milliseconds(200));
    struct Case
    {
        const char *uid;
        QString shown;
    };
    // The year comes from the platform clock, so the expected text isn't tied to the year in which
    // the test was written.
    const QString year = platform::Clock::now().toString(QStringLiteral("yyyy"));
    // Each case takes another way to its text. The fill-in isn't asked for in a preview: its field
    // name stands in parentheses, so "Dear %filltext:name=First%," shows as "Dear (First),". The
    // others are a script result, a date and formatted text.
    const QList<Case> cases {
        {"S-first", QStringLiteral("Dear (First),")},
        {"S-js", QStringLiteral("Sum 5")},
        {"S-year", QStringLiteral("Year ") + year},
        {"S-bold", QStringLiteral("Bold words")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        const auto shown = preview(QString::fromLatin1(c.uid));
        EXPECT_EQ(shown->previewTextView()->text(), c.shown);
        EXPECT_TRUE(shown->actionBarButton().isEnabled());
        if (QString::fromLatin1(c.uid) == QStringLiteral("S-year"))
            shot(QStringLiteral("preview"));
        // Popping keeps the stack at the same depth for each case, so no preview is pushed on top
        // of an earlier one.
        groupsNavigation().pop(false);
        settle();
    }
    // An endless script ends with the error text, never hangs.
    const auto looping = preview(QStringLiteral("S-loop"));
    EXPECT_FALSE(looping->previewTextView()->text().isEmpty());
    // Together with the check for empty text, this rules out both ways of hiding the failure:
    // showing nothing, and showing the script's source as if it were the result.
    EXPECT_NE(looping->previewTextView()->text(), QStringLiteral("while (true) {}"));
    groupsNavigation().pop(false);
    settle();
    // A UID that no longer resolves: nothing to show or act on.
    const auto gone = preview(QStringLiteral("S-gone"));
    EXPECT_TRUE(gone->previewTextView()->text().isEmpty());
    EXPECT_FALSE(gone->actionBarButton().isEnabled());
    // A result of false says that the gesture was not handled, which matches the disabled button.
    EXPECT_FALSE(gone->accessibilityPerformMagicTap());
}

TEST_P(PreviewAndSearchTest, ACopyIsOneFormattedItemAndASecondGestureWaits)
{
    launch();
    const auto shown = preview(QStringLiteral("S-bold"));
    shown->copyViaGesture(nullptr);
    pumpMainQueue();
    // The guard is still up although the copy is done and its overlay shows. It ends by time, not
    // with the copy.
    EXPECT_TRUE(shown->handlingCopyGesture());
    ui::ProgressOverlay *overlay = ui::ProgressOverlay::overlayFor(*shown->view());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->label(), QStringLiteral("Copied"));
    shot(QStringLiteral("preview-copied"));

    // Another process reads the one item with its four types.
    const qstest::ProcessResult peer = qstest::runProgram(
        qstest::programPath(QStringLiteral("pasteboard_peer")), {QStringLiteral("types"), QStringLiteral("-")});
    // Without a good exit the output says nothing about the pasteboard, so the test stops here and
    // prints what the peer wrote to its error output.
    ASSERT_TRUE(peer.ok()) << peer.err.constData();
    // The first line of the output is the number of items, and each later line describes one type,
    // with its name before the first tab. Taking the count off first leaves only type lines for
    // the loop. The comparison below covers the order of the types too.
    QList<QByteArray> lines = peer.out.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.takeFirst(), "1");
    QStringList types;
    for (const QByteArray &line : lines)
        types << QString::fromUtf8(line.split('\t').value(0));
    EXPECT_EQ(types, QStringList({"application/x-flat-rtfd", "text/html", "text/plain", "text/plain;charset=utf-8"}));

    // Within 0.7 s a second gesture copies nothing; after it, it copies again.
    platform::Pasteboard::general().setString(QStringLiteral("elsewhere"));
    ui::testing::advanceClock(0.3);
    shown->copyViaGesture(nullptr);
    pumpMainQueue();
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("elsewhere"));
    // The clock now stands at 0.3 + 0.5 = 0.8 s after the first copy, past the 0.7 s. This also
    // shows that the refused gesture didn't restart the wait, which would then have lasted until
    // 1.0 s.
    ui::testing::advanceClock(0.5);
    EXPECT_FALSE(shown->handlingCopyGesture());
    shown->copyViaGesture(nullptr);
    pumpMainQueue();
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("Bold words"));
}

TEST_P(PreviewAndSearchTest, ACancelledFillInCopiesNothingAndANewSnippetCopiesItsExpansion)
{
    launch();
    // A marker that has to survive both cancelled forms below. It is replaced only by the copy of
    // the new snippet at the end.
    platform::Pasteboard::general().setString(QStringLiteral("before"));
    const auto shown = preview(QStringLiteral("S-first"));
    shown->copyViaGesture(nullptr);
    settle();
    // The same snippet that previews with a placeholder brings up the form when it is copied,
    // because the copy needs the real value.
    auto *form = dynamic_cast<VLQSFillinViewController *>(ui::testing::topScreen());
    ASSERT_TRUE(form) << ui::testing::describeWindow().toStdString();
    // Either spelling of the button will do. The second is tried only if the first tap found
    // nothing.
    ASSERT_TRUE(ui::testing::tapBarItem(QStringLiteral("Cancel")) || ui::testing::tapBarItem(QStringLiteral("cancel")));
    settle();
    EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("before"));
    // A cancel has to take the guard down as well, or the preview would go on refusing copies
    // after a form that copied nothing.
    EXPECT_FALSE(shown->handlingCopyGesture());
    groupsNavigation().popToRoot(false);
    settle();

    // A popover preview closes first; the form comes over the editor and still reports to the preview.
    if (isPad()) {
        auto popover = std::make_shared<VLQSSnippetPreviewViewController>();
        popover->setSnippetUID(QStringLiteral("S-first"));
        popover->setPresentAsPopover(true);
        VLPopoverAndSheetManager::presentPopoverForController(std::make_shared<ui::NavigationController>(popover),
            QStringLiteral("SnipPreview"), QRect(0, 0, 40, 40), groupList().tableView(),
            groupsNavigation().viewControllers().constFirst(), 0);
        settle();
        // The weak pointer watches the preview without keeping it alive. After the reset below the
        // test owns no reference, so if the object still exists while the form is up, something
        // else is holding it for the form's answer.
        const std::weak_ptr<VLQSSnippetPreviewViewController> weak = popover;
        popover->copyViaGesture(nullptr);
        popover.reset();
        settle();
        EXPECT_TRUE(VLPopoverAndSheetManager::currentPopover() == nullptr);
        ASSERT_TRUE(dynamic_cast<VLQSFillinViewController *>(ui::testing::topScreen()))
            << ui::testing::describeWindow().toStdString();
        EXPECT_FALSE(weak.expired());
        ASSERT_TRUE(
            ui::testing::tapBarItem(QStringLiteral("Cancel")) || ui::testing::tapBarItem(QStringLiteral("cancel")));
        settle();
        EXPECT_EQ(platform::Pasteboard::general().string(), QStringLiteral("before"));
    }

    // "new": the editor's unsaved content, copied as the preview shows it: expanded.
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    list.add(nullptr);
    settle();
    // topScreen() gives a plain pointer, while the preview needs a shared one to the editor. With
    // no screen at all the cast receives null, and the assertion below stops the test.
    const auto editor = std::dynamic_pointer_cast<DXSnippetViewController>(
        ui::testing::topScreen() ? ui::testing::topScreen()->shared_from_this() : nullptr);
    ASSERT_TRUE(editor);
    editor->abbreviationField()->setText(QStringLiteral("ny"));
    editor->contentView()->setText(QStringLiteral("New %Y"));
    auto fresh = std::make_shared<VLQSSnippetPreviewViewController>();
    // The editor is handed over before the view is loaded, since under the "new" UID the text
    // comes from its fields and not from a stored snippet.
    fresh->setSnippetEditorVC(editor);
    fresh->setSnippetUID(VLQSSnippetPreviewViewController::kNewSnippetUID);
    // This preview isn't pushed on any navigation, so nothing else would load its view or tell it
    // that it appears. Both steps are done by hand, in the order a real screen goes through them.
    fresh->view();
    fresh->viewWillAppear(false);
    const QString expected = QStringLiteral("New ") + platform::Clock::now().toString(QStringLiteral("yyyy"));
    EXPECT_EQ(fresh->previewTextView()->text(), expected);
    fresh->copyViaGesture(nullptr);
    pumpMainQueue();
    EXPECT_EQ(platform::Pasteboard::general().string(), expected);
    editor->cancel();
    settle();
}

TEST_P(PreviewAndSearchTest, TheResultsListMatchesByGroupFoldedAndWithoutPendingSuggestions)
{
    launch();
    // Upper case finds lower case. S-brg matches by content, S-lbl by its label alone and S-kept
    // by content. S-sug contains the words too but is left out as pending.
    EXPECT_EQ(search(QStringLiteral("REGARDS")), QStringList({"Work: brg", "Personal: lbl", "Suggestions: kr"}));
    shot(QStringLiteral("search"));
    // The plain "e" finds "é" in "Café Noir". Groups without a match keep an empty, untitled
    // section, so section numbers don't move with the search text.
    EXPECT_EQ(search(QStringLiteral("cafe noir")), QStringList({"Work: cafe", "-: ", "-: "}));
    EXPECT_EQ(search(QStringLiteral("CAFÉ")), QStringList({"Work: cafe", "-: ", "-: "}));
    // The line feed shows as a space.
    EXPECT_EQ(search(QStringLiteral("regards, john")), QStringList({"Work: brg", "-: ", "-: "}));
    // An empty text finds nothing rather than everything, and the three sections remain.
    EXPECT_EQ(search(QString()), QStringList({"-: ", "-: ", "-: "}));
    // A row shows its text, not the label that found it.
    search(QStringLiteral("from home"));
    // "from home" occurs only in the label of S-lbl. Its row is {1, 0} although the Work section
    // is empty, because that section still counts.
    const auto *cell
        = qobject_cast<VLQSSnippetSearchCell *>(groupList().searchResults()->tableView()->cellForRow({1, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->snippetLabel()->text(), QStringLiteral("Nothing here"));
}

TEST_P(PreviewAndSearchTest, AStoreChangeKeepsTheSelectionAndAGroupAddedMidSearchHandsOnTheRightGroup)
{
    launch();
    const auto recorder = std::make_shared<ChosenRecorder>();
    const auto &searchResults = groupList().searchResults();
    searchResults->setDelegate(recorder);
    EXPECT_EQ(search(QStringLiteral("regards")), QStringList({"Work: brg", "Personal: lbl", "Suggestions: kr"}));
    ui::TableView &table = *searchResults->tableView();
    // Selecting from code must not count as a choice: the recorder is expected to hold exactly one
    // entry after the tap at the end.
    table.selectRow(ui::IndexPath {1, 0});
    // A change elsewhere: the same snippet is selected again once the new snapshot is in.
    auto &store = qstest::store();
    // The edited snippet lies in the same group as the selected one but doesn't match "regards".
    // The note makes the results refresh while their rows stay the same, so a lost selection can
    // only come from the refresh.
    store.exclusive([&] {
        store.beginSettingsTransaction();
        store.snippetByUUID(QStringLiteral("S-hi"))->setPlainText(QStringLiteral("Hello there"));
        store.completeSnippetTransactionSaveWithNote({{kSnipNoteEditedSnippet, QStringLiteral("S-hi")}});
    });
    settle();
    // A lost selection gives an empty string here, which fails the comparison instead of following
    // a null pointer.
    EXPECT_EQ(searchResults->selectedSnippet() ? searchResults->selectedSnippet()->UIDString() : QString(),
        QStringLiteral("S-lbl"));
    ASSERT_TRUE(table.indexPathForSelectedRow());
    // The parentheses around the index path keep the comma in its braces from being read as a
    // separator between macro arguments.
    EXPECT_EQ(*table.indexPathForSelectedRow(), (ui::IndexPath {1, 0}));

    // A group added at the top during the search, reaching the results only when they come on screen again (no
    // note): the sections follow it, and a row hands on its own group.
    store.exclusive([&] {
        store.beginSettingsTransaction();
        auto groups = store.snippetGroups();
        // Putting the group in front moves the others down by one: Personal goes from section 1 to
        // 2. Appended at the end, it would leave the old numbers valid and the test would prove
        // nothing.
        groups.prepend(makeGroup(QStringLiteral("CCCCCCCC-0000-0000-0000-000000000009"), QStringLiteral("Added"), true,
            {{QStringLiteral("S-new"), QStringLiteral("nw"), QStringLiteral("Warm regards"), {}}}));
        store.setSnippetGroups(groups);
        store.completeTransactionNoSave();
    });
    settle();
    // The change was completed without a note, so this call stands in for the results coming on
    // screen again and makes them take up the new group.
    searchResults->viewWillAppear(false);
    settle();
    EXPECT_EQ(results(*searchResults), QStringList({"Added: nw", "Work: brg", "Personal: lbl", "Suggestions: kr"}));
    // Section 2 was Suggestions before the change and is Personal now. A lookup in the old list of
    // groups would hand on the wrong name.
    ASSERT_TRUE(ui::testing::tapRow(table, {2, 0}));
    pumpMainQueue();
    ASSERT_EQ(recorder->chosen.size(), 1);
    EXPECT_EQ(recorder->chosen.constFirst(), qMakePair(QStringLiteral("S-lbl"), QStringLiteral("Personal")));
}

TEST_P(PreviewAndSearchTest, TheMenuOfAPopoverPreviewHangsOffTheEditor)
{
    launch();
    DXSnippetListViewController &list = openGroup(QStringLiteral("Work"));
    ASSERT_TRUE(ui::testing::tapRowTitled(*list.tableView(), QStringLiteral("brg")));
    settle();
    // On the tablet the editor sits in the detail pane. On the phone it is the third screen of the
    // navigation, after the group list and the snippet list. value(2) gives null if the stack is
    // shorter, which the assertion catches.
    const auto editor = isPad()
        ? DXSnippetViewController::inDetailPane()
        : std::dynamic_pointer_cast<DXSnippetViewController>(groupsNavigation().viewControllers().value(2));
    ASSERT_TRUE(editor);
    editor->preview();
    settle();
    std::shared_ptr<VLQSSnippetPreviewViewController> shown;
    if (isPad()) {
        // The popover holds a navigation controller with the preview as its first screen, so the
        // preview has to be taken out of it. On the phone it lies directly on top of the groups'
        // navigation.
        const auto popover
            = std::dynamic_pointer_cast<ui::NavigationController>(VLPopoverAndSheetManager::currentPopover());
        ASSERT_TRUE(popover);
        shown = std::dynamic_pointer_cast<VLQSSnippetPreviewViewController>(popover->viewControllers().value(0));
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->presentAsPopover());
    } else {
        shown = std::dynamic_pointer_cast<VLQSSnippetPreviewViewController>(
            groupsNavigation().topViewController()->shared_from_this());
        ASSERT_TRUE(shown);
    }
    EXPECT_EQ(shown->previewTextView()->text(), QStringLiteral("Best regards,\nJohn"));
    shown->action(nullptr);
    settle();
    // The popover is gone; the share sheet shows instead.
    EXPECT_TRUE(qstest::shownShareSheet()) << ui::testing::describeWindow().toStdString();
    // Closes the share sheet, so that it isn't still open when the test ends.
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    settle();
}

// Checks the cell alone, without the application or a library, so it runs once and not per layout.
// The session is made before the first cell and outlives all of them.
TEST(VLQSSnippetSearchCellTest, TheLinesKeepTheirMarginsWhateverTheHeight)
{
    ui::testing::Session session;
    for (const int height : {44, 60, 90}) {
        SCOPED_TRACE(height);
        VLQSSnippetSearchCell cell;
        cell.abbreviationLabel()->setText(QStringLiteral("brg"));
        cell.snippetLabel()->setText(QStringLiteral("a text much longer than the row is wide, cut at the margin"));
        cell.resize(320, height);
        // The cell isn't in a table, so layout is asked for directly after the resize. The
        // geometry read below depends on it.
        cell.layoutSubviews();
        const QRect upper = cell.abbreviationLabel()->geometry();
        const QRect lower = cell.snippetLabel()->geometry();
        EXPECT_EQ(upper.top(), 5);
        // QRect::bottom() is the last row inside the rectangle, one less than the edge, hence the
        // + 1. At height 44 the lower line must end at 39, which leaves 5 below it.
        EXPECT_EQ(lower.bottom() + 1, height - 5);
        EXPECT_EQ(upper.left(), 20);
        EXPECT_EQ(lower.left(), 20);
        // 320 wide less 20 on either side leaves 280. The long text must keep to this width and
        // not push the label over the margin.
        EXPECT_EQ(upper.width(), 280);
        EXPECT_EQ(lower.width(), 280);
        EXPECT_EQ(cell.snippetLabel()->numberOfLines(), 1);
        EXPECT_EQ(cell.snippetLabel()->font().pointSize(), 11.0);
    }
}

// Runs every TEST_P above twice, once per layout. The function gives each run a readable ending,
// "Tablet" or "Phone", in place of a number.
INSTANTIATE_TEST_SUITE_P(Idioms, PreviewAndSearchTest,
    ::testing::Values(Device::InterfaceIdiom::Tablet, Device::InterfaceIdiom::Phone),
    [](const auto &info) { return info.param == Device::InterfaceIdiom::Tablet ? "Tablet" : "Phone"; });

} // namespace
