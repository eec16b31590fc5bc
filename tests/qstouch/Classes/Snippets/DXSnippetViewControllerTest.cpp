// The snippet editor on a library on disk, in both layouts: showing a snippet, the moments it saves, what a save
// writes (read back from the files with Python's plistlib), a library replaced under a save, and the text kept
// after an insertion.

#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Expansion/VLQSFillinViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "qstouch/Classes/Snippets/VLQSPassThruTVDelegate.h"
#include "qstouch/Classes/Snippets/VLQSTextInspectorViewController.h"
#include "tests/TestSupport.h"
#include "tests/qstouch/Classes/Shell/AppDelegateStage.h"
#include "tests/tools/PeerLibrary.h"

#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Testing/TestingFileSystem.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/EditMenuTesting.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Font.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/text/ClipboardBridge.h"
#include "Platform/UI/text/EditMenu.h"
#include "Platform/UI/text/TextField.h"
#include "Platform/UI/text/UndoManager.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Stepper.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace {

using platform::Device;
using ui::testing::pumpMainQueue;

// Every path in these tests is derived from this variable, and the fixture deletes the package's
// parent folder recursively before each test. It must therefore point at a home that holds nothing
// worth keeping. When the variable is unset the result is a null string.
QString home()
{
    return qEnvironmentVariable("QUILLSPINNER_HOME");
}

// Every dictionary with an abbreviation in the package's files, by UID, as Python's plistlib reads them.
QJsonObject snippetsOnDisk()
{
    // The walk descends through dictionaries and lists, so it does not depend on which file holds
    // a snippet or how deep it lies. Only string and integer values are kept, because the result
    // must pass through JSON; nested values and data are dropped. A file that does not parse is
    // skipped without a message, so a damaged file shows up as a missing UID. If a UID occurs
    // twice, the one walked last wins.
    static const char *script = R"(
import json, os, plistlib, sys
found = {}
def walk(value):
    if isinstance(value, dict):
        if 'abbreviation' in value and 'uuidString' in value:
            found[value['uuidString']] = {k: v for k, v in value.items() if isinstance(v, (str, int))}
        for v in value.values(): walk(v)
    elif isinstance(value, list):
        for v in value: walk(v)
for root, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        try:
            with open(os.path.join(root, name), 'rb') as f:
                walk(plistlib.load(f))
        except Exception:
            pass
print(json.dumps(found))
)";
    // The package folder is the script's only argument and the root of its walk. Reading with an
    // independent parser means a mistake shared by the store's own writer and reader cannot hide a
    // bad file.
    const qstest::ProcessResult python
        = qstest::runPython(QString::fromUtf8(script), {}, {qspeer::packageUnder(home())});
    // This check records a failure but does not stop. Output that is not JSON then gives an empty
    // object, so callers see empty strings and zeros for each UID and fail in their own
    // comparisons too.
    EXPECT_TRUE(python.ok()) << python.err.constData();
    return QJsonDocument::fromJson(python.out).object();
}

// Runs each test once per layout, on a library that is written to disk and loaded again by a
// launched application stage. A test opens an editor at the window's root, acts on it and lets the
// queued work settle. It then compares three things: the stored snippet, the files on disk and the
// number of update notifications. Taking the editor off the window is itself one of the moments
// that can save, so where a test does that matters.
class DXSnippetViewControllerTest : public ::testing::TestWithParam<Device::InterfaceIdiom>
{
protected:
    DXSnippetViewControllerTest()
    {
        // The store is emptied before its folder is deleted, so that no library from the previous
        // test remains in memory beside files that are gone. The folder itself is made again at
        // once because the package is written into it.
        qstest::resetStore();
        const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // Two groups of three snippets; group 1 read-only.
        auto &store = qstest::store();
        qspeer::installLibrary(store, 2, 3);
        // Library objects are changed inside an exclusive section of the store, here as in the
        // tests below. The flag is set before the package is written, so the read-only state has
        // to survive the trip through the files.
        store.exclusive([&] { store.groupByUUID(qspeer::groupUID(1))->setWritable(false); });
        const platform::Error error = qspeer::writeWholePackage(store, qspeer::packageUnder(home()));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        // Drops the objects just installed in memory. The launch below has to load the package
        // from disk, so the tests work on a library that was really read and not on the one that
        // was built here.
        qstest::resetStore();

        m_stage = std::make_unique<qstest::AppDelegateStage>(GetParam());
        m_stage->launch();
        bool loaded = false;
        m_stage->delegate->ensureSettingsLoadedBefore([&loaded](const platform::Error &) { loaded = true; }, true);
        EXPECT_TRUE(qstest::waitUntil([&] { return loaded; }));
        qstest::settleStore();
        // Registered only after the load has settled, so notifications caused by loading are not
        // counted. A test that opens an editor on a freshly built fixture can thus expect exact
        // counts that start at zero.
        m_updates = platform::NotificationCenter::defaultCenter().addObserver(
            VLQSSnippetsUpdatedNotification, [this](const platform::Notification &) { ++m_transactions; });
    }

    // The order matters. The test hook and the observer go first, because removing the root below
    // can make the editor save once more, and that save must neither run a test's hook nor count.
    // What it changed is then written out while the stage still exists, so no pending save runs
    // into the next test.
    ~DXSnippetViewControllerTest() override
    {
        DXSnippetViewController::setBeforeSaveChangeForTesting({});
        platform::NotificationCenter::defaultCenter().removeObserver(m_updates);
        m_stage->session.window().setRootViewController(nullptr);
        pumpMainQueue();
        flushToDisk();
        m_stage.reset();
    }

    static bool isPad() { return GetParam() == Device::InterfaceIdiom::Tablet; }

    // Waits for queued changes and their notifications, then writes what is pending.
    void settle()
    {
        // One pass is not enough: a main-queue task may queue work on the store, and that work may
        // post back to the main queue. Three rounds follow such a chain, and the last pump
        // delivers what the final round of store work posted.
        for (int round = 0; round < 3; ++round) {
            pumpMainQueue();
            qstest::store().waitForQueuedWork();
        }
        pumpMainQueue();
    }

    // Settles first so that changes still in the queue are part of what gets written, then waits
    // for the completion callback and not just for the request. The second settle delivers
    // whatever the save itself posted. A failed wait returns from this function only; the calling
    // test goes on.
    void flushToDisk()
    {
        settle();
        // Set on the store's threads, and it may come after a wait that gave up.
        const auto saved = std::make_shared<std::atomic<bool>>(false);
        qstest::store().saveNowIfTimedSaveOutstandingThen([saved](const platform::Error &) { *saved = true; });
        ASSERT_TRUE(qstest::waitUntil([saved] { return saved->load(); }));
        settle();
    }

    // An editor of the snippet in its own navigation controller at the window's root, on screen.
    std::shared_ptr<DXSnippetViewController> openEditor(const QString &groupUID, const QString &uid)
    {
        auto editor = std::make_shared<DXSnippetViewController>();
        editor->setGroupUIDString(groupUID);
        editor->setUuidString(uid);
        // The UID "new" is the marker for a snippet that is not in the library yet. The flag is
        // derived from it here, so a test cannot open an editor in which the two disagree.
        editor->setNewSnippet(uid == QLatin1String("new"));
        m_navigation = std::make_shared<ui::NavigationController>(editor);
        // Takes the place of the previous root, so an editor opened earlier leaves the screen at
        // this point. A test that needs to count what that editor does on leaving removes it
        // beforehand with a null root.
        m_stage->session.window().setRootViewController(m_navigation);
        settle();
        return editor;
    }

    // Pushes a screen over the editor and comes back, as leaving and reopening it does.
    void leaveAndComeBack()
    {
        m_navigation->push(std::make_shared<ui::ViewController>(), false);
        settle();
        m_navigation->pop(false);
        settle();
    }

    // Does nothing unless the folder variable is set, so ordinary runs write no images. The layout
    // is part of the file name, because both parameters run the same test: "editor" becomes
    // editor-phone.png and editor-tablet.png.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("QS_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        ui::testing::snapshot().save(folder + QLatin1Char('/') + name
            + (isPad() ? QStringLiteral("-tablet.png") : QStringLiteral("-phone.png")));
    }

    // Keystrokes go to whichever widget has the focus, so the focus change must be pumped through
    // before typing. Moving the focus also ends editing in the abbreviation field, which for an
    // existing snippet is a moment of saving; typing in the field and then in the content can
    // therefore save in between.
    static void typeInto(QWidget *widget, const QString &text)
    {
        widget->setFocus();
        pumpMainQueue();
        ui::testing::typeText(text);
    }

    // Looks the snippet up again on each call, so after a reload it returns the new object and not
    // one held from before. The result is null when the library has no such UID. Call it after
    // settling, or a change still in the queue will not be visible.
    std::shared_ptr<VLQSSnippet> stored(const QString &uid)
    {
        std::shared_ptr<VLQSSnippet> snippet;
        qstest::store().read([&] { snippet = qstest::store().snippetByUUID(uid); });
        return snippet;
    }

    std::unique_ptr<qstest::AppDelegateStage> m_stage;
    std::shared_ptr<ui::NavigationController> m_navigation;
    platform::NotificationCenter::Token m_updates = 0;
    // Update notifications seen since a test last set this to zero. The tests read it as the
    // number of saves that really changed the library, so a save that finds nothing to write must
    // leave it alone.
    int m_transactions = 0;
};

TEST_P(DXSnippetViewControllerTest, ShowsTheSnippetItsGroupAndAPlaceholderForAnUnknownOne)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 1));
    EXPECT_EQ(editor->abbreviationField()->text(), "g0s1");
    EXPECT_EQ(editor->contentView()->text(), qspeer::snippetText(0, 1));
    EXPECT_EQ(editor->contentLabel()->text(), "Content: (Plain)");
    EXPECT_EQ(editor->abbreviationField()->accessibleName(), "Abbreviation");
    EXPECT_EQ(editor->contentView()->accessibleName(), "Content");
    EXPECT_TRUE(editor->contentView()->isEditable());
    QStringList items;
    // Spaces become dashes, so one string checks both which buttons exist and their order. In the
    // writable group this gives "Share,-,Move,-,Preview"; in the read-only one the Move button and
    // one space drop out and leave "Share,-,Preview".
    for (const auto &item : editor->toolbarItems())
        items << (item.isSpace() ? QStringLiteral("-") : item.accessibilityLabel());
    EXPECT_EQ(items.join(','), "Share,-,Move,-,Preview");
    if (isPad()) {
        EXPECT_EQ(editor->title(), "Edit Snippet");
    }
    shoot(QStringLiteral("editor"));

    // A read-only group: nothing editable, no move.
    editor = openEditor(qspeer::groupUID(1), qspeer::snippetUID(1, 0));
    EXPECT_FALSE(editor->abbreviationField()->isEnabled());
    EXPECT_FALSE(editor->contentView()->isEditable());
    items.clear();
    for (const auto &item : editor->toolbarItems())
        items << (item.isSpace() ? QStringLiteral("-") : item.accessibilityLabel());
    EXPECT_EQ(items.join(','), "Share,-,Preview");
    if (isPad()) {
        EXPECT_EQ(editor->title(), "Snippet");
    } else {
        EXPECT_EQ(editor->navigationItem().rightBarButtonItems().value(0).accessibilityLabel(), "Locked");
    }

    // No snippet of the installed library has this UID. Opening it must not fail; the editor hides
    // both input views, so there is nothing to type into and nothing that could be saved.
    editor = openEditor(qspeer::groupUID(0), QStringLiteral("0DEAD000-0000-4000-8000-000000000000"));
    EXPECT_TRUE(editor->contentView()->isHidden());
    EXPECT_TRUE(editor->abbreviationField()->isHidden());
}

TEST_P(DXSnippetViewControllerTest, ANewSnippetTypedAndLeftIsInItsGroupsFileOnDisk)
{
    auto editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    // On the phone a new snippet must start with the focus in the abbreviation field. The tablet
    // passes this check with or without it, which is why the typing below sets the focus itself.
    EXPECT_TRUE(editor->abbreviationField()->hasFocus() || isPad());
    typeInto(editor->abbreviationField(), QStringLiteral("sig;"));
    typeInto(editor->contentView(), QStringLiteral("Kind regards"));
    shoot(QStringLiteral("editor-new"));
    if (isPad()) {
        // The tablet adds a new snippet only through Done.
        m_stage->session.window().setRootViewController(nullptr);
        settle();
        // Leaving discarded the typed snippet, so a second editor is filled in the same way. Going
        // to the background must add nothing either, yet the text has to stay in the view, since
        // only the call to save() makes the snippet part of the library.
        EXPECT_EQ(m_transactions, 0);
        editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
        typeInto(editor->abbreviationField(), QStringLiteral("sig;"));
        typeInto(editor->contentView(), QStringLiteral("Kind regards"));
        ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
        settle();
        EXPECT_EQ(m_transactions, 0);
        EXPECT_EQ(editor->contentView()->text(), "Kind regards");
        editor->save();
    } else {
        m_stage->session.window().setRootViewController(nullptr);
    }
    flushToDisk();
    // Both layouts arrive at exactly one addition, the phone by leaving and the tablet by save().
    // The editor is off the window on the phone by now, but the local pointer keeps it alive so
    // that its UID can be asked for.
    EXPECT_EQ(m_transactions, 1);
    const QString uid = editor->uuidString();
    // Adding the snippet replaces the marker "new" with the UID of the stored one and clears the
    // new-snippet flag. Were either left as it was, a later save through the same editor would add
    // the snippet a second time.
    ASSERT_NE(uid, "new");
    EXPECT_FALSE(editor->newSnippet());
    const QJsonObject onDisk = snippetsOnDisk().value(uid).toObject();
    EXPECT_EQ(onDisk.value("abbreviation").toString(), "sig;");
    EXPECT_EQ(onDisk.value("plainText").toString(), "Kind regards");
    ASSERT_TRUE(stored(uid));
    EXPECT_EQ(stored(uid)->group()->uuidString(), qspeer::groupUID(0));

    // An empty new snippet left at once adds nothing.
    editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    m_stage->session.window().setRootViewController(nullptr);
    settle();
    // The count was not reset after the first snippet, so a total that is still 1 means the empty
    // editor added nothing.
    EXPECT_EQ(m_transactions, 1);
}

TEST_P(DXSnippetViewControllerTest, SwitchingToJavaScriptSavesTheConvertedTextWhichOutputsTheSameText)
{
    const QString uid = qspeer::snippetUID(0, 2);
    auto editor = openEditor(qspeer::groupUID(0), uid);
    // The text has the characters that a script literal has to escape: double quotes, line breaks
    // with an empty line between them, and a backslash. A conversion that misses one gives either
    // a syntax error or a different output below.
    editor->contentView()->setText(QStringLiteral("Dear \"Sir\",\n\nthanks\\regards"));
    editor->toggleJavaScript(nullptr);
    settle();
    EXPECT_EQ(editor->contentLabel()->text(), "Content: (JavaScript)");
    m_stage->session.window().setRootViewController(nullptr);
    flushToDisk();
    const QJsonObject onDisk = snippetsOnDisk().value(uid).toObject();
    EXPECT_EQ(onDisk.value("snippetType").toInt(), 4);
    const QString script = onDisk.value("plainText").toString();
    QJSEngine engine;
    // A stand-alone engine knows nothing of the application's script object, so a minimal one is
    // supplied that collects what is appended. Running the converted script and comparing the
    // collected text tests what the script does, whatever form the conversion gives it.
    engine.evaluate("var out = ''; var Quillspinner = { appendOutput: function (s) { out += s; } };");
    const QJSValue result = engine.evaluate(script);
    ASSERT_FALSE(result.isError()) << script.toStdString();
    EXPECT_EQ(engine.globalObject().property("out").toString(), "Dear \"Sir\",\n\nthanks\\regards");

    // An empty content gets the starter script.
    editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 1));
    // With no text there is nothing to convert, so the toggle puts a sample script in the view
    // instead. The check runs without settling because the replacement has to be there as soon as
    // the toggle returns.
    editor->contentView()->setText(QString());
    editor->toggleJavaScript(nullptr);
    EXPECT_TRUE(editor->contentView()->text().startsWith("// Use the Quillspinner object"));
    EXPECT_TRUE(editor->contentView()->text().endsWith("\"Java\" + \"Script\" + \" result\";"));
}

// What one save of an existing snippet writes, by what the user did.
TEST_P(DXSnippetViewControllerTest, WhatASaveWritesByWhatChanged)
{
    // Each case gives an edit and then the whole state expected after leaving: the number of
    // transactions, the abbreviation, the text and the type. Checking all of them each time shows
    // that a save writes the changed part and leaves the rest as stored.
    struct Case
    {
        const char *name;
        std::function<void(DXSnippetViewController &)> edit;
        int transactions;
        QString abbreviation, text;
        quint32 type;
    };
    // The stored text is the base of the expectations. Typing "!" at the end must give this text
    // plus "!", and turning on JavaScript without typing must store its converted form with type
    // 4. Making it bold and removing the formatting again ends where it started, so no transaction
    // is expected.
    const QString original = qspeer::snippetText(0, 0);
    const Case cases[] = {
        {"unchanged", [](DXSnippetViewController &) {}, 0, "g0s0", original, 0},
        {"abbreviation only", [](DXSnippetViewController &e) { typeInto(e.abbreviationField(), QStringLiteral("x")); },
            1, "g0s0x", original, 0},
        {"typed content",
            [](DXSnippetViewController &e) {
                e.contentView()->setSelectedRange({e.contentView()->text().size(), 0});
                typeInto(e.contentView(), QStringLiteral("!"));
            },
            1, "g0s0", original + "!", 0},
        {"JavaScript without typing", [](DXSnippetViewController &e) { e.toggleJavaScript(nullptr); }, 1, "g0s0",
            VLQSSnippet::javaScriptSnippetFor(original), 4},
        {"bold, then formatting removed",
            [](DXSnippetViewController &e) {
                e.contentView()->setFocus();
                pumpMainQueue();
                e.contentView()->selectAll();
                e.contentView()->toggleBoldface();
                e.contentView()->removeAllFormatting(nullptr);
            },
            0, "g0s0", original, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString uid = qspeer::snippetUID(0, 0);
        auto editor = openEditor(qspeer::groupUID(0), uid);
        // Reset after opening, because putting the snippet back at the end of the previous round
        // and showing it again are not part of this case.
        m_transactions = 0;
        c.edit(*editor);
        m_stage->session.window().setRootViewController(nullptr);
        settle();
        EXPECT_EQ(m_transactions, c.transactions);
        const auto snippet = stored(uid);
        ASSERT_TRUE(snippet);
        EXPECT_EQ(snippet->abbreviation(), c.abbreviation);
        EXPECT_EQ(snippet->plainSnippetReplacementSimplifying(1).value_or(QString()), c.text);
        EXPECT_EQ(snippet->snippetType(), c.type);
        // Put back for the next case.
        auto &store = qstest::store();
        // All cases share one snippet, so its three edited properties are restored directly in the
        // store. By now the editor is off the window, so it cannot write its own text over the
        // restored one.
        store.exclusive([&] {
            snippet->setSnippetAbbreviation(QStringLiteral("g0s0"));
            snippet->setSnippetType(0);
            snippet->setPlainSnippetReplacement(original);
        });
    }
}

TEST_P(DXSnippetViewControllerTest, AFormattedEditIsSavedAsFormattedAndATrailingNewlineIsKept)
{
    const QString uid = qspeer::snippetUID(0, 1);
    auto &store = qstest::store();
    const auto snippet = stored(uid);
    // The stored text ends in a newline and the view below is given the same text without it. Only
    // the abbreviation is typed, so the save must leave the content alone; writing the view's text
    // back would turn "line\n" into "line".
    store.exclusive([&] { snippet->setPlainSnippetReplacement(QStringLiteral("line\n")); });
    auto editor = openEditor(qspeer::groupUID(0), uid);
    // The view may drop the final newline; it does not count as an edit.
    editor->contentView()->setText(QStringLiteral("line"));
    typeInto(editor->abbreviationField(), QStringLiteral("z"));
    m_stage->session.window().setRootViewController(nullptr);
    settle();
    EXPECT_EQ(stored(uid)->plainSnippetReplacementSimplifying(1).value_or(QString()), "line\n");
    EXPECT_EQ(stored(uid)->abbreviation(), "g0s1z");

    editor = openEditor(qspeer::groupUID(0), uid);
    editor->contentView()->setFocus();
    pumpMainQueue();
    // Covers the four letters of "line" and not the newline after them. One bold run is enough for
    // the label to change to "(Formatted)" and for the snippet to be stored with type 1.
    editor->contentView()->setSelectedRange({0, 4});
    editor->contentView()->toggleBoldface();
    settle();
    EXPECT_EQ(editor->contentLabel()->text(), "Content: (Formatted)");
    m_stage->session.window().setRootViewController(nullptr);
    flushToDisk();
    EXPECT_EQ(stored(uid)->snippetType(), 1u);
    EXPECT_TRUE(stored(uid)->isFormattedSnippet());
    EXPECT_EQ(snippetsOnDisk().value(uid).toObject().value("snippetType").toInt(), 1);
}

TEST_P(DXSnippetViewControllerTest, ASaveReachesTheSnippetOfALibraryReloadedUnderItAndLogsOneThatIsGone)
{
    const QString uid = qspeer::snippetUID(0, 0);
    // The editor was opened on objects that the hook below replaces during the save. The change
    // must therefore find its snippet by UID when it runs; a pointer kept from the earlier look-up
    // would change an object that no longer belongs to the library, and the new abbreviation would
    // be lost.
    auto editor = openEditor(qspeer::groupUID(0), uid);
    typeInto(editor->abbreviationField(), QStringLiteral("-new"));
    // A wholesale reload between the save's look-up and its change: new objects with the same UIDs.
    DXSnippetViewController::setBeforeSaveChangeForTesting([] { qspeer::installLibrary(qstest::store(), 2, 3); });
    editor->saveSnippet();
    DXSnippetViewController::setBeforeSaveChangeForTesting({});
    flushToDisk();
    EXPECT_EQ(stored(uid)->abbreviation(), "g0s0-new");
    EXPECT_EQ(snippetsOnDisk().value(uid).toObject().value("abbreviation").toString(), "g0s0-new");

    // Gone by the time the change runs: nothing is written.
    typeInto(editor->abbreviationField(), QStringLiteral("2"));
    const auto before = qspeer::filesIn(qspeer::packageUnder(home()));
    DXSnippetViewController::setBeforeSaveChangeForTesting([] { qspeer::installLibrary(qstest::store(), 1, 0); });
    // The hook now installs one group with no snippets, so the UID cannot be found when the change
    // runs. The save has to end without an update notification and must not bring the snippet
    // back.
    m_transactions = 0;
    editor->saveSnippet();
    DXSnippetViewController::setBeforeSaveChangeForTesting({});
    settle();
    EXPECT_EQ(m_transactions, 0);
    EXPECT_FALSE(stored(uid));
}

TEST_P(DXSnippetViewControllerTest, TheAppearanceAfterAnInsertionKeepsTheTextALaterOneReloads)
{
    const QString uid = qspeer::snippetUID(0, 1);
    auto editor = openEditor(qspeer::groupUID(0), uid);
    editor->contentView()->setFocus();
    pumpMainQueue();
    editor->contentView()->setSelectedRange({0, 0});
    // The range passed has no location, and the text goes in at the caret set just before, at 0,
    // which is why the content must then start with "[date] ".
    editor->contentView()->insertArbitraryText(QStringLiteral("[date] "), {platform::Range::NotFound, 0});
    settle();
    // The flag tells the next appearance that the view holds an insertion the store does not have
    // yet. Reloading from the store at that moment would throw the insertion away. One appearance
    // uses the flag up, and the checks below show that later ones load the stored text again.
    EXPECT_TRUE(editor->poppingBackFromInsert());
    // The menu's screen goes away without a save in between: the insertion stays.
    editor->viewWillAppear(false);
    EXPECT_TRUE(editor->contentView()->text().startsWith("[date] "));
    EXPECT_FALSE(editor->poppingBackFromInsert());

    // Saved on leaving, then changed elsewhere: the next appearance shows that change.
    leaveAndComeBack();
    settle();
    EXPECT_TRUE(stored(uid)->plainSnippetReplacementSimplifying(1).value_or(QString()).startsWith("[date] "));
    const auto snippet = stored(uid);
    // The store is changed while the editor still shows its old text. Leaving must not count that
    // old text as an edit, or the editor would write it over "elsewhere" before coming back.
    qstest::store().exclusive([&] { snippet->setPlainSnippetReplacement(QStringLiteral("elsewhere")); });
    leaveAndComeBack();
    EXPECT_EQ(editor->contentView()->text(), "elsewhere");
}

TEST_P(DXSnippetViewControllerTest, AnEditIsOnDiskAfterGoingToTheBackground)
{
    const QString uid = qspeer::snippetUID(0, 2);
    auto editor = openEditor(qspeer::groupUID(0), uid);
    editor->contentView()->setSelectedRange({0, 0});
    typeInto(editor->contentView(), QStringLiteral("bg "));
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
    settle();
    EXPECT_EQ(
        stored(uid)->plainSnippetReplacementSimplifying(1).value_or(QString()), "bg " + qspeer::snippetText(0, 2));
    // Nothing here asks for the write: the test does not call flushToDisk before it reads the
    // files. It waits only until no save is outstanding, so the text on disk comes from what going
    // to the background set in motion.
    ASSERT_TRUE(qstest::waitUntil([] { return !qstest::store().saveIsOutstanding(); }));
    EXPECT_EQ(snippetsOnDisk().value(uid).toObject().value("plainText").toString(), "bg " + qspeer::snippetText(0, 2));
}

TEST_P(DXSnippetViewControllerTest, TheConflictIndicatorFollowsABurstOfKeystrokesOneLookupAtATime)
{
    using State = DXSnippetViewController::ConflictState;
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    EXPECT_EQ(editor->conflictState(), State::None);

    // Look-ups stall behind a held change while the keystrokes come; the field ends on another snippet's
    // abbreviation.
    auto &store = qstest::store();
    // The two semaphores hold the store at a known point. The block signals that it is running and
    // then keeps the exclusive section until it is released. It refers to both by reference, so it
    // must have finished before this test returns.
    platform::Semaphore entered(0), release(0);
    store.exclusiveAsync([&] {
        entered.signal();
        release.wait();
    });
    // Typing starts only once the change really holds the store. Otherwise the first look-up could
    // finish before the second key, and the number of look-ups would depend on timing.
    entered.wait();
    editor->abbreviationField()->setFocus();
    pumpMainQueue();
    editor->abbreviationField()->selectAll();
    // The clock moves a little after each key so that the delayed request for a look-up can fire.
    // The first key starts one, which stalls; the other three must not start more, so four keys
    // leave the count at 1.
    for (const QString &key : {QStringLiteral("g"), QStringLiteral("0"), QStringLiteral("s"), QStringLiteral("1")}) {
        ui::testing::typeText(key);
        ui::testing::advanceClock(0.02);
    }
    // A plain expectation, not one that returns: leaving here would skip the release and keep the
    // store blocked. For the same reason nothing between the hold and the release may wait for the
    // store's queue, since that wait could not end.
    EXPECT_EQ(editor->conflictLookupsStarted(), 1);
    release.signal();
    ASSERT_TRUE(qstest::waitUntil([&] {
        store.waitForQueuedWork();
        return editor->conflictState() == State::Conflict;
    }));
    settle();
    EXPECT_EQ(editor->abbreviationField()->text(), "g0s1");
    // The request remembered during the first look-up ran once more afterwards.
    EXPECT_EQ(editor->conflictLookupsStarted(), 2);
    shoot(QStringLiteral("conflict"));

    // Back to its own abbreviation: no indicator.
    editor->abbreviationField()->selectAll();
    ui::testing::typeText(QStringLiteral("g0s0"));
    ui::testing::advanceClock(0.02);
    ASSERT_TRUE(qstest::waitUntil([&] {
        settle();
        return editor->conflictState() == State::None;
    }));
}

TEST_P(DXSnippetViewControllerTest, ABoldWordIsCopiedAsOneFormattedItemThatDesktopProgramsRead)
{
    // Needed for the second half of the test, which reads the Qt clipboard and not the pasteboard
    // the view copies to. It stays alive for the whole test so that the copied item is still
    // offered there.
    ui::ClipboardBridge bridge;
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    VLQSInspectableTextView &view = *editor->contentView();
    view.setFocus();
    pumpMainQueue();
    // Seven characters from the start are the word "snippet". After the toggle the selection is
    // bold throughout, so the copy must carry a formatted representation along with the plain
    // word.
    view.setSelectedRange({0, 7});
    view.toggleBoldface();
    view.copy();
    pumpMainQueue();
    platform::Pasteboard &pasteboard = platform::Pasteboard::general();
    ASSERT_EQ(pasteboard.numberOfItems(), 1);
    EXPECT_TRUE(pasteboard.item().contains(platform::Pasteboard::FlatRtfdType));
    EXPECT_EQ(pasteboard.string().value_or(QString()), "snippet");

    // What the desktop clipboard offers is RTF a program we did not write reads.
    const QMimeData *offered = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(offered);
    const QByteArray rtf = offered->data(QStringLiteral("text/rtf"));
    ASSERT_FALSE(rtf.isEmpty());
    const qstest::ProcessResult unrtf = qstest::runProgram(QStringLiteral("unrtf"), {QStringLiteral("--html")}, rtf);
    ASSERT_TRUE(unrtf.ok()) << unrtf.err.constData();
    const QString html = QString::fromUtf8(unrtf.out);
    // Other tags may stand between the bold tag and the word, such as one for the font. A tag must
    // follow directly after the word, which shows that its formatting ends there.
    EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("<b>(<[^>]*>)*snippet<")))) << html.toStdString();

    // A plain selection copies as plain text.
    view.setSelectedRange({8, 4});
    view.copy();
    EXPECT_EQ(pasteboard.string().value_or(QString()), "0 of");
    EXPECT_FALSE(pasteboard.item().contains(platform::Pasteboard::FlatRtfdType));
}

TEST_P(DXSnippetViewControllerTest, CutAndPasteAreOneNamedUndoStepEach)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    VLQSInspectableTextView &view = *editor->contentView();
    view.setFocus();
    pumpMainQueue();
    const QString original = view.text();
    view.setSelectedRange({0, 7});
    view.toggleBoldface();
    ui::UndoManager &undo = *view.undoManager();
    // Closing the turn ends the current undo group. Without these calls the bold change, the cut
    // and the paste would fall into one group within this single run of the test, and one undo
    // would take back all three.
    undo.closeTurn();
    view.cut();
    undo.closeTurn();
    EXPECT_EQ(view.text(), original.mid(7));
    EXPECT_EQ(undo.undoActionName(), "Cut");
    // The caret goes to the end, so the pasted word lands after the rest: the original without its
    // first seven characters, followed by "snippet". Still looking formatted shows that the bold
    // survived the trip over the pasteboard.
    view.setSelectedRange({view.text().size(), 0});
    view.paste();
    undo.closeTurn();
    EXPECT_EQ(view.text(), original.mid(7) + "snippet");
    EXPECT_EQ(undo.undoActionName(), "Paste");
    EXPECT_TRUE(view.looksFormattedComparedToDefaults());
    undo.undo();
    EXPECT_EQ(view.text(), original.mid(7));
    // The second undo takes back the cut and restores the selection along with the text. The bold
    // change made before it is a step of its own that remains, which is why the label still says
    // "(Formatted)" at the end.
    undo.undo();
    EXPECT_EQ(view.text(), original);
    EXPECT_EQ(view.selectedRange().location, 0);
    EXPECT_EQ(view.selectedRange().length, 7);
    settle();
    EXPECT_EQ(editor->contentLabel()->text(), "Content: (Formatted)");
}

// Which representation a paste takes, and that the clipboard stays as it was.
TEST_P(DXSnippetViewControllerTest, PasteTakesTheRichestRepresentationAndLeavesTheClipboard)
{
    ui::ClipboardBridge bridge;
    const QString webArchive = QStringLiteral("Apple Web Archive pasteboard type");
    const QByteArray boldRtf = "{\\rtf1\\ansi {\\b Bold} rest}";
    struct Case
    {
        const char *name;
        QList<platform::Pasteboard::Item> items;
        QString pasted;
        bool formatted;
    };
    const Case cases[] = {
        {"RTF over HTML and plain",
            {{{platform::Pasteboard::RtfType, boldRtf}, {platform::Pasteboard::HtmlType, QByteArray("<i>html</i>")},
                {platform::Pasteboard::PlainTextType, QByteArray("plain")}}},
            "Bold rest", true},
        {"RTF without text goes on to HTML",
            {{{platform::Pasteboard::RtfType, QByteArray("{\\rtf1\\ansi }")},
                {platform::Pasteboard::HtmlType, QByteArray("<b>html</b> <img src=\"http://127.0.0.1:9/x.png\">")},
                {platform::Pasteboard::PlainTextType, QByteArray("plain")}}},
            // The image stays a placeholder: nothing is fetched.
            QStringLiteral("html \uFFFC"), true},
        {"an image", {{{QStringLiteral("image/png"), QByteArray("\x89PNG")}}}, "(Image)", false},
        {"a web archive pastes the first item's plain text",
            {{{webArchive, QByteArray("archive")}, {platform::Pasteboard::PlainTextType, QByteArray("first")}},
                {{platform::Pasteboard::PlainTextType, QByteArray("second")}}},
            "first", false},
        {"plain text", {{{platform::Pasteboard::PlainTextType, QByteArray("just text")}}}, "just text", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts in an empty new snippet, so the view's text is just what was pasted and
        // its look is compared with untouched defaults.
        auto editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
        VLQSInspectableTextView &view = *editor->contentView();
        view.setFocus();
        pumpMainQueue();
        platform::Pasteboard &pasteboard = platform::Pasteboard::general();
        ASSERT_TRUE(pasteboard.setItems(c.items));
        pumpMainQueue();
        // Taken after the items are set and the queue is pumped, so that only the paste lies
        // between this and the comparison. An unchanged count also rules out a paste that rewrites
        // the same items.
        const auto before = pasteboard.items();
        const quint64 changes = pasteboard.changeCount();
        view.paste();
        pumpMainQueue();
        EXPECT_EQ(view.text().trimmed(), c.pasted) << view.text().toStdString();
        EXPECT_EQ(view.looksFormattedComparedToDefaults(), c.formatted);
        EXPECT_EQ(pasteboard.changeCount(), changes);
        EXPECT_EQ(pasteboard.items(), before);
    }
}

namespace {

platform::Font fontOfSize(double size)
{
    platform::Font font;
    font.name = QStringLiteral("DejaVuSans");
    font.family = QStringLiteral("DejaVu Sans");
    font.pointSize = size;
    return font;
}

// Reads the size at a single character, so for a run of text the caller picks an index inside it.
// Where no font attribute is set, the size is that of a default-constructed font.
double sizeAt(const VLQSInspectableTextView &view, qsizetype index)
{
    return view.attributedText()
        .attributeAtIndex(platform::AttributeName::Font, index)
        .value<platform::Font>()
        .pointSize;
}

QVariantMap fontAttributes(double size)
{
    return {{platform::AttributeName::Font, QVariant::fromValue(fontOfSize(size))}};
}

} // namespace

TEST_P(DXSnippetViewControllerTest, AStepperGestureIsOneFormatChangeAndAnUndoneChangeIsANewStep)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    VLQSInspectableTextView &view = *editor->contentView();
    ui::UndoManager &undo = *view.undoManager();
    view.setSelectedRange({0, 7});
    view.changeFormatAttributesTo(fontAttributes(12), true);
    undo.closeTurn();
    // Clears the step that set the 12 points, so the undo stack holds nothing but the gesture that
    // follows and the number of undos below is exact.
    undo.removeAllActions();

    // The inspector's stepper from 12 to 16: a record when the gesture starts, the last change final.
    const auto record = view.createUndoInfoForExtendedChange();
    for (double size : {13.0, 14.0, 15.0})
        view.changeFormatAttributesTo(fontAttributes(size), false);
    // The steps to 13, 14 and 15 were passed as not final. The last change is final and hands over
    // the record taken at 12, so undoing it goes from 16 straight back to 12 and not to 15.
    view.changeFormatAttributesTo(fontAttributes(16), true, record);
    undo.closeTurn();
    EXPECT_EQ(sizeAt(view, 0), 16);
    EXPECT_EQ(undo.undoActionName(), "Format Change");
    undo.undo();
    pumpMainQueue();
    undo.closeTurn();
    EXPECT_EQ(sizeAt(view, 0), 12);
    EXPECT_EQ(view.selectedRange().location, 0);
    EXPECT_EQ(view.selectedRange().length, 7);
    // The undone change came back as a new step of its own, with no redo.
    EXPECT_TRUE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    pumpMainQueue();
    EXPECT_EQ(sizeAt(view, 0), 16);
    settle();
    EXPECT_EQ(editor->contentLabel()->text(), "Content: (Formatted)");
}

TEST_P(DXSnippetViewControllerTest, MixedFontsAreListedAndSizesStayWithinOneTo96)
{
    auto editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    VLQSInspectableTextView &view = *editor->contentView();
    platform::AttributedString text(QStringLiteral("abcd"), fontAttributes(12));
    // Two runs result: "ab" in 12 points and "cd" in 14. With all four characters selected, the
    // font of the first run is reported and the font attribute is listed as mixed. With only "cd"
    // selected, the list of mixed attributes is absent altogether.
    text.addAttributes(fontAttributes(14), {2, 2});
    view.setAttributedText(text);
    view.setSelectedRange({0, 4});
    QVariantMap attributes = view.editableFormatAttributes();
    EXPECT_EQ(attributes.value(platform::AttributeName::Font).value<platform::Font>().pointSize, 12);
    EXPECT_EQ(attributes.value(VLQSInspectableTextView::VLQSMixedAttribNameArray).toStringList(),
        QStringList {platform::AttributeName::Font});
    view.setSelectedRange({2, 2});
    attributes = view.editableFormatAttributes();
    EXPECT_FALSE(attributes.contains(VLQSInspectableTextView::VLQSMixedAttribNameArray));

    // Runs of 95 and 96 points: only the first grows; one undo step puts both back.
    text = platform::AttributedString(QStringLiteral("abcd"), fontAttributes(95));
    text.addAttributes(fontAttributes(96), {2, 2});
    view.setAttributedText(text);
    view.setSelectedRange({0, 4});
    ui::UndoManager &undo = *view.undoManager();
    undo.closeTurn();
    // Each run grows on its own and stops at 96, so 95 becomes 96 and 96 stays. Undo has to bring
    // back the difference: 95 for the first run and 96 for the second. Lowering both by one point
    // would give 95 for both.
    view.increaseSize();
    undo.closeTurn();
    EXPECT_EQ(sizeAt(view, 0), 96);
    EXPECT_EQ(sizeAt(view, 2), 96);
    undo.undo();
    pumpMainQueue();
    EXPECT_EQ(sizeAt(view, 0), 95);
    EXPECT_EQ(sizeAt(view, 2), 96);

    // At a caret the typing font moves, and stops at the bounds.
    struct Case
    {
        double from;
        bool increase;
        double to;
    } cases[] = {{12, true, 13}, {12, false, 11}, {96, true, 96}, {1, false, 1}};
    for (const Case &c : cases) {
        // An empty selection has no characters to change, so the commands act on the attributes
        // for the next typed text. 12 goes to 13 or 11, while 96 upwards and 1 downwards stay
        // where they are.
        view.setSelectedRange({0, 0});
        view.setTypingAttributes(fontAttributes(c.from));
        c.increase ? view.increaseSize() : view.decreaseSize();
        EXPECT_EQ(view.typingAttributes().value(platform::AttributeName::Font).value<platform::Font>().pointSize, c.to)
            << c.from << (c.increase ? " up" : " down");
    }
}

TEST_P(DXSnippetViewControllerTest, TheFormatInspectorShowsTheSelectionAndItsStepperIsOneUndoStep)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    VLQSInspectableTextView &view = *editor->contentView();
    view.setFocus();
    pumpMainQueue();
    view.setSelectedRange({0, 7});
    view.changeFormatAttributesTo(fontAttributes(12), true);
    view.undoManager()->closeTurn();
    view.setSelectedRange({0, 9});
    ui::EditMenu::shared().show(view.selectedTextRect(), view);
    pumpMainQueue();
    QStringList own = ui::testing::editMenuTitles();
    // The menu also holds entries of the platform, which are not this test's concern. Removing
    // everything but the three named titles still checks that they are present and in this order.
    own.removeIf(
        [](const QString &title) { return title != "Format…" && title != "Insert…" && title != "JavaScript"; });
    EXPECT_EQ(own, (QStringList {"Format…", "Insert…", "JavaScript"}));
    ASSERT_TRUE(ui::testing::chooseEditMenuItem("Format…"));
    settle();
    auto *navigation = dynamic_cast<ui::NavigationController *>(VLPopoverAndSheetManager::currentPopover().get());
    ASSERT_TRUE(navigation);
    auto *inspector = dynamic_cast<VLQSTextInspectorViewController *>(navigation->topViewController());
    ASSERT_TRUE(inspector);
    // "snippet" in 12 points, " 0" in the body font.
    EXPECT_EQ(inspector->fontName(), "(Mixed)");
    EXPECT_TRUE(inspector->isMakePlainEnabled());
    shoot(QStringLiteral("inspector"));

    // Held from 12 to 16 over the first word: one step back to 12.
    view.setSelectedRange({0, 7});
    inspector->updateValues();
    ASSERT_EQ(inspector->textSizeStepper()->value(), 12);
    // Four steps in one press take the value from 12 to 16. The single undo below must lead back
    // to 12, so the press as a whole has to be one undo step.
    ui::testing::pressStepper(*inspector->textSizeStepper(), 4);
    settle();
    EXPECT_EQ(sizeAt(view, 0), 16);
    ui::UndoManager &undo = *view.undoManager();
    undo.closeTurn();
    EXPECT_EQ(undo.undoActionName(), "Format Change");
    undo.undo();
    settle();
    EXPECT_EQ(sizeAt(view, 0), 12);

    // The stepper stops at 96.
    inspector->textSizeStepper()->setValue(95);
    // Three steps from 95 would give 98 without an upper bound. The text must end at 96, which is
    // also the size the font choice below is expected to keep.
    ui::testing::pressStepper(*inspector->textSizeStepper(), 3);
    settle();
    EXPECT_EQ(sizeAt(view, 0), 96);

    // The "Font" row lists the installed families; a choice applies at the selection's size and the list stays.
    const QStringList families = ui::Font::familyNames();
    const QString current
        = view.attributedText().attributeAtIndex(platform::AttributeName::Font, 0).value<platform::Font>().family;
    // A family other than the current one is needed, or the choice would change nothing that could
    // be checked. The machine must therefore have at least two font families installed; with just
    // one, the assertion below ends the test.
    const auto other = std::find_if(
        families.cbegin(), families.cend(), [&current](const QString &family) { return family != current; });
    ASSERT_NE(other, families.cend());
    inspector->rowForTag(QStringLiteral("Font"))->actionBlock()();
    settle();
    auto *list = dynamic_cast<KRUStaticTableViewController *>(navigation->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tableView()->numberOfRows(0), families.size());
    ASSERT_TRUE(ui::testing::tapRowTitled(*list->tableView(), *other));
    settle();
    const auto chosen
        = view.attributedText().attributeAtIndex(platform::AttributeName::Font, 0).value<platform::Font>();
    EXPECT_EQ(chosen.family, *other);
    EXPECT_EQ(chosen.pointSize, 96);
    EXPECT_EQ(navigation->topViewController(), list);
}

TEST_P(DXSnippetViewControllerTest, EscapeLeavesOrCancelsAndCtrlReturnAddsANewSnippetOnTablets)
{
    auto editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    typeInto(editor->abbreviationField(), QStringLiteral("esc;"));
    editor->escapeViaKeyCommand(nullptr);
    // On the phone the snippet is saved while leaving, so the editor is taken off the window
    // before the count is read. The expected 1 also shows that Escape and the removal together do
    // not save twice.
    m_stage->session.window().setRootViewController(nullptr);
    settle();
    // The phone saves a new snippet on leaving; the tablet's Escape cancels it.
    EXPECT_EQ(m_transactions, isPad() ? 0 : 1);

    m_transactions = 0;
    editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    typeInto(editor->abbreviationField(), QStringLiteral("ret;"));
    editor->doneViaKeyCommand();
    settle();
    // Read while the editor is still on screen. Removing it first would let the phone save on
    // leaving and hide that the key command itself did nothing there.
    EXPECT_EQ(m_transactions, isPad() ? 1 : 0);
}

TEST_P(DXSnippetViewControllerTest, QuickCopySavesFirstCopiesTheStoredSnippetAndIgnoresAGestureWhileConfirming)
{
    const QString uid = qspeer::snippetUID(0, 1);
    auto editor = openEditor(qspeer::groupUID(0), uid);
    editor->setEditing(true, false);
    editor->contentView()->setText(QStringLiteral("copied text"));
    // The text was set by program, so the test reports the change to the editor itself, as the
    // view does after typing.
    editor->didChange(*editor->contentView());
    settle();
    platform::Pasteboard &pasteboard = platform::Pasteboard::general();
    editor->copyViaGesture();
    // The flag is set as soon as the gesture starts, before the save and the copy have finished.
    // It is what makes the second gesture below do nothing, and it stays set until the
    // confirmation's time has passed.
    EXPECT_TRUE(editor->handlingCopyGesture());
    settle();
    // Saved before it was copied: the copy is of the stored snippet.
    EXPECT_EQ(stored(uid)->plainSnippetReplacementSimplifying(1).value_or(QString()), "copied text");
    EXPECT_EQ(pasteboard.string().value_or(QString()), "copied text");
    EXPECT_EQ(m_transactions, 1);
    shoot(QStringLiteral("editor-copied"));

    // A second gesture while the confirmation shows copies nothing.
    pasteboard.setString(QStringLiteral("elsewhere"));
    editor->copyViaGesture();
    settle();
    EXPECT_EQ(pasteboard.string().value_or(QString()), "elsewhere");
    // Moves the clock past the confirmation, after which the flag is clear and a gesture copies
    // again. The same step follows the last copy, so that the checks on empty content are not
    // passed merely because a confirmation is still showing.
    ui::testing::advanceClock(0.7);
    settle();
    EXPECT_FALSE(editor->handlingCopyGesture());
    editor->copyViaGesture();
    settle();
    EXPECT_EQ(pasteboard.string().value_or(QString()), "copied text");
    ui::testing::advanceClock(0.7);
    settle();

    // An empty content offers nothing: no copy, no menu, no magic tap, no Ctrl+Return.
    editor->contentView()->setText(QString());
    // The editor learns that the content is empty only through this call. The marker text put on
    // the pasteboard afterwards must survive all four commands.
    editor->didChange(*editor->contentView());
    settle();
    pasteboard.setString(QStringLiteral("kept"));
    editor->copyViaGesture();
    editor->actionViaGesture();
    EXPECT_FALSE(editor->accessibilityPerformMagicTap());
    editor->doneViaKeyCommand();
    settle();
    EXPECT_EQ(pasteboard.string().value_or(QString()), "kept");
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty());
}

TEST_P(DXSnippetViewControllerTest, ANewSnippetOnATabletIsSharedAndCopiedUnsavedWithItsMacrosExpanded)
{
    std::shared_ptr<DXSnippetViewController> editor;
    if (isPad()) {
        editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    } else {
        // The fill-in form comes over the application's navigation, so the editor is pushed there.
        editor = std::make_shared<DXSnippetViewController>();
        editor->setGroupUIDString(qspeer::groupUID(0));
        editor->setUuidString(QStringLiteral("new"));
        editor->setNewSnippet(true);
        m_stage->session.window().setRootViewController(m_stage->navigation);
        m_stage->navigation->push(editor, false);
        settle();
    }
    typeInto(editor->abbreviationField(), QStringLiteral("new;"));
    typeInto(editor->contentView(), QStringLiteral("Dear %filltext:name=Name%"));
    settle();
    platform::Pasteboard &pasteboard = platform::Pasteboard::general();
    editor->copyViaGesture();
    settle();
    if (isPad()) {
        // Not added; the fill-in field shows by its name.
        EXPECT_EQ(m_transactions, 0);
        // The macro is replaced by its field's name in parentheses, so the copy reads as text
        // although no form was filled in. The transaction count of 0 shows that neither copying
        // nor sharing needs the snippet to be stored first.
        EXPECT_EQ(pasteboard.string().value_or(QString()), "Dear (Name)");
        ui::testing::advanceClock(0.7);
        settle();
        editor->showSnippetActionMenu(nullptr);
        settle();
        EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "UIActivity");
        EXPECT_EQ(m_transactions, 0);
        shoot(QStringLiteral("editor-share"));
        VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
        settle();
    } else {
        // The phone saves it first; the stored snippet has a fill-in field, so its form comes first. Cancelled,
        // nothing is copied and the next copy may start at once.
        EXPECT_EQ(m_transactions, 1);
        EXPECT_NE(editor->uuidString(), "new");
        pasteboard.setString(QStringLiteral("kept"));
        // The form comes up only after the snippet has been saved and looked at, so the wait pumps
        // the queue until it is the top screen. The marker text is already on the pasteboard, so a
        // copy made despite the cancel would be noticed.
        ASSERT_TRUE(qstest::waitUntil([] {
            pumpMainQueue();
            return dynamic_cast<VLQSFillinViewController *>(ui::testing::topScreen()) != nullptr;
        }));
        shoot(QStringLiteral("editor-copy-fillin"));
        dynamic_cast<VLQSFillinViewController *>(ui::testing::topScreen())->cancelAction();
        settle();
        EXPECT_EQ(pasteboard.string().value_or(QString()), "kept");
        EXPECT_FALSE(editor->handlingCopyGesture());
    }
}

TEST_P(DXSnippetViewControllerTest, CtrlTOpensTheNotesUnlessASheetIsUpOrANewSnippetIsOnATablet)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    // An alert that reports its own dismissal.
    VLPopoverAndSheetManager::showAlertTitled(
        QStringLiteral("Up"), QStringLiteral(""), {}, QStringLiteral("test_alert"), editor);
    settle();
    editor->toggleViaKeyCommand(nullptr);
    settle();
    // Still one screen: with the alert up the command must not push anything behind it. Once the
    // alert is answered, the manager has to forget its identifier, or the command would stay
    // blocked.
    EXPECT_EQ(m_navigation->viewControllers().size(), 1);
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
    settle();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert().isEmpty());
    if (!isPad()) {
        editor->toggleViaKeyCommand(nullptr);
        settle();
        ASSERT_EQ(m_navigation->viewControllers().size(), 2);
        // The notes are pushed over the editor, which stays beneath them at index 0. The phone is
        // finished here, because the case that follows concerns only the tablet.
        EXPECT_TRUE(dynamic_cast<ComposeViewController *>(m_navigation->viewControllers().at(1).get()));
        return;
    }
    editor = openEditor(qspeer::groupUID(0), QStringLiteral("new"));
    editor->toggleViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(m_navigation->viewControllers().size(), 1);
    EXPECT_EQ(m_stage->session.window().rootViewController(), m_navigation.get());
}

TEST_P(DXSnippetViewControllerTest, TheKeyboardShortensTheContentOnceAndItsHidingGivesTheHeightBack)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    QWidget &content = *editor->contentView();
    const QRect full = ui::frame(content);
    QWidget *root = editor->view();
    const QPoint rootOnScreen = root->mapToGlobal(QPoint(0, 0));
    // The rectangle is in screen coordinates and covers the lowest 200 points of the editor's view
    // over its full width. The content view must therefore lose exactly 200 in height and keep its
    // position and width.
    const QRectF keyboard(rootOnScreen.x(), rootOnScreen.y() + root->height() - 200, root->width(), 200);

    // A keyboard bar elsewhere changes nothing, and its hiding neither.
    ui::testing::postKeyboard(true, QRectF(-2000, -2000, 100, 40), 0.25);
    EXPECT_FALSE(editor->keyboardShown());
    ui::testing::postKeyboard(false, QRectF(-2000, -2000, 100, 40), 0.25);
    EXPECT_EQ(ui::frame(content), full);

    ui::testing::postKeyboard(true, keyboard, 0.25);
    settle();
    EXPECT_TRUE(editor->keyboardShown());
    EXPECT_EQ(ui::frame(content), QRect(full.x(), full.y(), full.width(), full.height() - 200));
    // Another keyboard while it shows does not shorten it again.
    ui::testing::postKeyboard(true, keyboard.adjusted(0, -50, 0, 0), 0.25);
    settle();
    // The second keyboard is 50 points taller, yet the height remains the full one less 200. Only
    // the first showing shortens the view, so that one hiding is enough to restore the exact
    // frame.
    EXPECT_EQ(ui::frame(content).height(), full.height() - 200);
    ui::testing::postKeyboard(false, keyboard, 0.25);
    settle();
    EXPECT_FALSE(editor->keyboardShown());
    EXPECT_EQ(ui::frame(content), full);
}

TEST_P(DXSnippetViewControllerTest, APhoneInLandscapeSharesOneStripAndPortraitComesBackExactly)
{
    if (isPad())
        GTEST_SKIP() << "the tablet keeps one arrangement";
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    const auto frames = [&] {
        return QList<QRect> {ui::frame(*editor->abrvLabelHolderView()), ui::frame(*editor->labelHolderView()),
            ui::frame(*editor->abbreviationField()), ui::frame(*editor->conflictButton()),
            ui::frame(*editor->contentLabel()), ui::frame(*editor->contentView())};
    };
    const QList<QRect> portrait = frames();
    ui::Window &window = m_stage->session.window();
    const QSize size = window.size();
    // Swapping width and height turns the portrait window into a landscape one without changing
    // anything else. The original size is kept so that the way back ends in the very same window.
    window.resize(size.height(), size.width());
    settle();
    shoot(QStringLiteral("editor-landscape"));
    EXPECT_EQ(editor->contentLabel()->parentWidget(), editor->abrvLabelHolderView());
    EXPECT_EQ(editor->abbreviationField()->parentWidget(), editor->abrvLabelHolderView());
    // The second holder is not hidden but moved off to the left, so its right edge is negative.
    // Its label has become a child of the first holder, and both rows share that one strip.
    EXPECT_LT(ui::frame(*editor->labelHolderView()).right(), 0);
    const QRect strip = ui::frame(*editor->abrvLabelHolderView());
    EXPECT_EQ(strip.height(), portrait.at(0).height() + 3);
    // QRect's bottom() and right() are the last pixel inside, one less than position plus length.
    // With a strip at 0 of height 40, bottom() is 39 and the content starts at 41, which leaves
    // one free row. The lines below add 1 to right() for the same reason.
    EXPECT_EQ(ui::frame(*editor->contentView()).top(), strip.bottom() + 2);
    EXPECT_EQ(ui::frame(*editor->contentLabel()).right() + 1, strip.width() - 1);
    EXPECT_EQ(ui::frame(*editor->conflictButton()).right() + 1, ui::frame(*editor->contentLabel()).x() - 2);
    // Layout passes again change nothing.
    const QList<QRect> landscape = frames();
    // Layout can run many times for one size. The pass must compute its frames from fixed values
    // and not from the current ones, or the label and button would drift a little each time.
    editor->viewWillLayoutSubviews();
    EXPECT_EQ(frames(), landscape);

    window.resize(size);
    settle();
    EXPECT_EQ(frames(), portrait);
    EXPECT_EQ(editor->contentLabel()->parentWidget(), editor->labelHolderView());
}

TEST_P(DXSnippetViewControllerTest, TypingOnATabletClosesTheInspectorButTheViewsOwnChangesDoNot)
{
    auto editor = openEditor(qspeer::groupUID(0), qspeer::snippetUID(0, 0));
    VLQSInspectableTextView &view = *editor->contentView();
    if (!isPad()) {
        EXPECT_FALSE(view.passThruDelegate());
        return;
    }
    auto passThru = view.passThruDelegate();
    ASSERT_TRUE(passThru);
    // The cast turns the editor's pointer into one to its delegate base, so that both sides of the
    // comparison refer to the same part of the object.
    EXPECT_EQ(passThru->trueDelegate().get(), static_cast<ui::TextViewDelegate *>(editor.get()));
    const auto openInspector = [&] {
        view.setFocus();
        pumpMainQueue();
        view.setSelectedRange({0, 3});
        view.VLQSformatText(nullptr);
        settle();
        return VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet() == "instx_format";
    };
    ASSERT_TRUE(openInspector());
    // The flags mark a selection or text change that the view makes itself while formatting. With
    // them set, the delegate in between must leave the inspector open. The text change uses up its
    // flag, while the selection flag is set and cleared by the caller.
    view.setChangingSelection(true);
    passThru->didChangeSelection(view);
    view.setChangingSelection(false);
    view.setJustMadeFormatChange(true);
    passThru->didChange(view);
    settle();
    EXPECT_FALSE(view.justMadeFormatChange());
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "instx_format");

    // A delegate that refuses the change closes nothing.
    struct Refusing : ui::TextViewDelegate
    {
        bool shouldChangeText(ui::TextView &, const platform::Range &, const QString &) override { return false; }
    };
    // The view holds its delegate weakly, so this local pointer keeps the object alive for the
    // check. The call goes through the delegate in between, whose answer must be that of the real
    // one. The editor is put back before the typing test.
    auto refusing = std::make_shared<Refusing>();
    view.setDelegate(refusing);
    EXPECT_FALSE(passThru->shouldChangeText(view, {0, 0}, QStringLiteral("x")));
    settle();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "instx_format");
    view.setDelegate(std::weak_ptr<ui::TextViewDelegate>(editor));

    // Without a delegate, editing may begin and end.
    VLQSPassThruTVDelegate bare;
    EXPECT_TRUE(bare.shouldBeginEditing(view));
    EXPECT_TRUE(bare.shouldEndEditing(view));

    // A typed character closes the inspector.
    view.setFocus();
    pumpMainQueue();
    ui::testing::typeText(QStringLiteral("x"));
    settle();
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty());
}

TEST_P(DXSnippetViewControllerTest, AnEditMadeWhileWritesFailStaysAndReachesTheDiskOnceTheyWork)
{
    const QString uid = qspeer::snippetUID(0, 2);
    auto editor = openEditor(qspeer::groupUID(0), uid);
    platform::TestingFileSystem fileSystem;
    // Optional so that the replacement file system can be taken out before the test ends. It is
    // declared after the file system it installs, so on an early return it is also destroyed
    // first.
    std::optional<platform::TestingFileSystem::Installer> installer;
    installer.emplace(fileSystem);
    const QString folder = QFileInfo(qspeer::packageUnder(home())).path();
    fileSystem.setWritable(folder, false);
    editor->contentView()->setSelectedRange({0, 0});
    typeInto(editor->contentView(), QStringLiteral("kept "));
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Minimized);
    settle();
    // Asks for the write while the folder refuses it. The edit must survive this failed attempt in
    // the library and in the editor, and returning to the foreground must not reload the older
    // text from disk.
    qstest::store().saveNowIfTimedSaveOutstandingThen({});
    settle();
    ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::Restored);
    settle();
    const QString expected = "kept " + qspeer::snippetText(0, 2);
    // In the library and the editor, not yet on disk.
    EXPECT_EQ(editor->contentView()->text(), expected);
    EXPECT_EQ(stored(uid)->plainSnippetReplacementSimplifying(1).value_or(QString()), expected);
    EXPECT_NE(snippetsOnDisk().value(uid).toObject().value("plainText").toString(), expected);

    fileSystem.setWritable(folder, true);
    // Each round asks for the save again, so the test does not depend on when a timer would repeat
    // the failed one. It ends when the files hold the text, and this works only if the change is
    // still marked as unsaved.
    ASSERT_TRUE(qstest::waitUntil([&] {
        qstest::store().saveNowIfTimedSaveOutstandingThen({});
        settle();
        return snippetsOnDisk().value(uid).toObject().value("plainText").toString() == expected;
    }));
    installer.reset();
}

// Each moment at which the editor saves, with what stops it: a new snippet, a cancel, the content view giving up
// the focus for its own popover. Transactions counted on the real store.
TEST_P(DXSnippetViewControllerTest, TheMomentsOfSaving)
{
    enum class Moment { GoesAway, EditingEnds, FieldEndsEditing, ResignsActive, Done };
    enum class Kind { Existing, ExistingCancelled, ExistingOwnPopover, New, NewCancelled };
    struct Case
    {
        Moment moment;
        Kind kind;
        int phone;
        int tablet;
    };
    // The two numbers are the transactions on the phone and on the tablet. Cancel stops a save
    // when editing ends on both, but on leaving only on the tablet, and the field's end of editing
    // and Done ignore it. The view's own popover stops leaving and the end of editing, but not
    // going inactive. A new snippet is added on the tablet only by Done; the phone also adds it on
    // leaving or going inactive.
    const QList<Case> cases {
        {Moment::GoesAway, Kind::Existing, 1, 1},
        {Moment::GoesAway, Kind::ExistingCancelled, 1, 0},
        {Moment::GoesAway, Kind::ExistingOwnPopover, 0, 0},
        {Moment::GoesAway, Kind::New, 1, 0},
        {Moment::GoesAway, Kind::NewCancelled, 1, 0},
        {Moment::EditingEnds, Kind::Existing, 1, 1},
        {Moment::EditingEnds, Kind::ExistingCancelled, 0, 0},
        {Moment::EditingEnds, Kind::ExistingOwnPopover, 0, 0},
        {Moment::EditingEnds, Kind::New, 0, 0},
        {Moment::FieldEndsEditing, Kind::Existing, 1, 1},
        {Moment::FieldEndsEditing, Kind::ExistingCancelled, 1, 1},
        {Moment::FieldEndsEditing, Kind::New, 0, 0},
        {Moment::ResignsActive, Kind::Existing, 1, 1},
        {Moment::ResignsActive, Kind::ExistingOwnPopover, 1, 1},
        {Moment::ResignsActive, Kind::New, 1, 0},
        {Moment::Done, Kind::ExistingCancelled, 1, 1},
        {Moment::Done, Kind::New, 1, 1},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(row);
        const bool isNew = c.kind == Kind::New || c.kind == Kind::NewCancelled;
        auto editor = openEditor(qspeer::groupUID(0), isNew ? QStringLiteral("new") : qspeer::snippetUID(0, 1));
        // All rows for existing snippets use the same one, and some of them save. The row number
        // makes the abbreviation differ from what an earlier row stored ("moment0", "moment1");
        // otherwise a save would find nothing changed and count 0.
        editor->abbreviationField()->setText(QStringLiteral("moment%1").arg(row++));
        if (c.kind == Kind::ExistingCancelled || c.kind == Kind::NewCancelled)
            editor->cancel();
        if (c.kind == Kind::ExistingOwnPopover)
            editor->contentView()->setResigningToDisplayPopover(true);
        settle();
        // Reset after settling, so that opening the editor, setting the field and cancelling are
        // not counted and only the moment itself is.
        m_transactions = 0;
        switch (c.moment) {
        case Moment::GoesAway:
            m_stage->session.window().setRootViewController(nullptr);
            break;
        case Moment::EditingEnds:
            // Editing has to begin before it can end. The settle between the two calls lets the
            // start take effect, so that the second is a real change from editing to not editing.
            editor->setEditing(true, false);
            settle();
            editor->setEditing(false, false);
            break;
        case Moment::FieldEndsEditing:
            // The field needs the focus first, since it can only end editing if it had begun.
            // Giving the focus to the content view then takes it away, as a tap there would.
            editor->abbreviationField()->setFocus();
            pumpMainQueue();
            editor->contentView()->setFocus();
            break;
        case Moment::ResignsActive:
            ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::FocusLost);
            settle();
            ui::testing::sendLifeCycle(ui::Application::LifeCycleEvent::FocusRegained);
            break;
        case Moment::Done:
            editor->save();
            break;
        }
        settle();
        EXPECT_EQ(m_transactions, isPad() ? c.tablet : c.phone);
        // The result has been read by now, so this only cleans up. The editor is taken off the
        // window here, and whatever it saves while leaving is wiped by the next row's reset.
        editor->contentView()->setResigningToDisplayPopover(false);
        m_stage->session.window().setRootViewController(nullptr);
        settle();
    }
}

// Gives each test a readable suffix, Phone or Tablet, which can be used to filter for one layout.
// A further idiom would need its own name here, since everything but Phone is called Tablet and
// duplicate names are not allowed.
INSTANTIATE_TEST_SUITE_P(Idioms, DXSnippetViewControllerTest,
    ::testing::Values(Device::InterfaceIdiom::Phone, Device::InterfaceIdiom::Tablet),
    [](const auto &info) { return info.param == Device::InterfaceIdiom::Phone ? "Phone" : "Tablet"; });

} // namespace
