// The compose screen: the notes store's current note on screen, every change stored while editing, abbreviations
// expanding through its own SDK controller (fill-ins included), the welcome note, and its actions and key commands.

#include "qstouch/Classes/Compose/ComposeViewController.h"

#include "qstouch/Classes/Compose/DXSaveScrapController.h"
#include "qstouch/Classes/Compose/DXSavedScrapsController.h"
#include "qstouch/Classes/Shell/DXTopNavigationController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"
#include "tests/Common/Expansion/ExpansionTestSupport.h"
#include "tests/Common/Storage/StoreTestSupport.h"
#include "tests/qstouch/Classes/Expansion/ShareStage.h"

#include "Common/Library/VLQSSettingsTransactions.h"
#include "Common/Library/VLQSSnippet.h"
#include "Common/Library/VLQSSnippetGroup.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Text/AttributeName.h"
#include "Platform/Foundation/Text/Font.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/TextTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/AlertView.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "qstouch/SDK/VLQSDelegateController.h"
#include "tests/support/StoreLibrary.h"
#include "tests/tools/RequestRecorder.h"

#include <QLabel>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using ui::testing::pumpMainQueue;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

DXSaveScrapController &scraps()
{
    return DXSaveScrapController::sharedSaveScrapController();
}

QStringList noteTexts()
{
    QStringList texts;
    for (qint64 i = 0; i < scraps().count(); ++i)
        texts << scraps().scrapAtIndex(i).value_or(QStringLiteral("<none>"));
    return texts;
}

// A library with "sig" (expanding after a delimiter) and the settings the screen reads.
void installSignature(const QVariantMap &settings = {})
{
    auto group = VLQSSnippetGroup::create();
    group->setExpandAfterMode(2);
    auto snippet = qstest::makeSnippet(QStringLiteral("sig"), QStringLiteral("Jo Doe"));
    snippet->setGroup(group);
    group->addSnippet(snippet);
    QVariantMap all {{QStringLiteral("ExpandImmediately"), false}};
    all.insert(settings);
    qstest::installLibrary(qstest::store(), {group}, all);
}

// The notes half of the tablet: the list beside the compose screen, as the top navigation makes them.
struct TabletNotes
{
    TabletNotes()
        : session(platform::Device::InterfaceIdiom::Tablet)
    {
        session.window().setRootViewController(top);
        top->showNotes(nullptr);
        pumpMainQueue();
        compose = std::dynamic_pointer_cast<ComposeViewController>(split->viewControllers().constLast());
        auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(split->viewControllers().constFirst());
        list = std::dynamic_pointer_cast<DXSavedScrapsController>(navigation->viewControllers().constFirst());
    }
    ~TabletNotes()
    {
        VLPopoverAndSheetManager::resetForTesting();
        qstest::resetStore();
    }

    ui::testing::Session session;
    std::shared_ptr<ui::SplitViewController> split = std::make_shared<ui::SplitViewController>();
    std::shared_ptr<DXTopNavigationController> top = std::make_shared<DXTopNavigationController>(nullptr, split);
    std::shared_ptr<ComposeViewController> compose;
    std::shared_ptr<DXSavedScrapsController> list;
};

void settle()
{
    pumpMainQueue();
    ui::testing::advanceClock(1);
    pumpMainQueue();
}

// The delegate the text view serves: on tablets it sits behind the pass-through that closes popovers.
std::shared_ptr<ui::TextViewDelegate> delegateBehind(ui::TextView &view)
{
    auto *inspectable = qobject_cast<VLQSInspectableTextView *>(&view);
    return inspectable ? inspectable->trueDelegate() : view.delegate();
}

TEST(ComposeViewControllerTest, TheFirstShowingWritesTheWelcomeAndNeverOverANote)
{
    struct Case
    {
        const char *name;
        QStringList stored;
        QStringList after;
    };
    const QString welcome = ComposeViewController::welcomeText();
    const Case cases[] = {
        {"empty store", {}, {welcome}},
        {"notes taken over", {"kept 1", "kept 2"}, {welcome, "kept 1", "kept 2"}},
    };
    EXPECT_TRUE(welcome.startsWith(QStringLiteral("Welcome to Quillspinner!\n\nNow you can compose emails")));
    EXPECT_TRUE(welcome.contains(QStringLiteral("\n\nThen type \"tyvm\" (without the quotes).\n\n\"Thank you very "
                                                "much!\" will appear automatically.\n\n")));
    EXPECT_TRUE(welcome.endsWith(QStringLiteral("into another app.")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        installSignature();
        defaults().removeObjectForKey(QStringLiteral("firstLaunch"));
        QVariantList list;
        for (const QString &text : c.stored)
            list << QVariantMap {{QStringLiteral("string"), text}, {QStringLiteral("datestore"), 5.0}};
        defaults().setObject(list, QStringLiteral("savedScrapList"));
        DXSaveScrapController::resetForTesting();
        {
            TabletNotes notes;
            EXPECT_EQ(notes.compose->textView()->text(), welcome);
            EXPECT_EQ(noteTexts(), c.after);
            EXPECT_EQ(defaults().stringForKey(QStringLiteral("firstLaunch")), QStringLiteral("shown"));
            EXPECT_EQ(notes.list->tableView()->numberOfRows(0), c.after.size());
            // The welcome is plain text in the default style: typing into it keeps it a plain note.
            notes.compose->setEditing(true, false);
            notes.compose->textView()->setSelectedRange({welcome.size(), 0});
            ui::testing::typeText(QStringLiteral(" sig "));
            EXPECT_EQ(scraps().currentScrap(), welcome + QStringLiteral(" Jo Doe"));
            EXPECT_FALSE(scraps().isFormattedScrapAtIndex(0));
            notes.compose->setEditing(false, false);
        }
        // A later showing loads the stored note.
        scraps().setCurrentScrap(QStringLiteral("mine"));
        qstest::installLibrary(qstest::store(), {});
        TabletNotes again;
        EXPECT_EQ(again.compose->textView()->text(), QStringLiteral("mine"));
        EXPECT_EQ(scraps().count(), c.after.size());
    }
}

TEST(ComposeViewControllerTest, TypingExpandsAndStoresEveryChange)
{
    installSignature();
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("older"));
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("newer"));
    scraps().setSelection(1);
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    TabletNotes notes;
    ui::TextView *view = notes.compose->textView();
    ASSERT_EQ(view->text(), QStringLiteral("older"));
    EXPECT_EQ(notes.list->selectedScrapIndexPath(), (ui::IndexPath {0, 1}));
    // The screen's own delegate until editing; its SDK controller while editing.
    EXPECT_EQ(delegateBehind(*view).get(), static_cast<ui::TextViewDelegate *>(notes.compose.get()));

    notes.compose->setEditing(true, true);
    pumpMainQueue();
    ASSERT_NE(notes.compose->delegateController(), nullptr);
    EXPECT_EQ(delegateBehind(*view), notes.compose->delegateController());
    EXPECT_EQ(notes.compose->delegateController()->clientAppName(), ComposeViewController::kComposeClientName);
    view->setSelectedRange({view->text().size(), 0});
    ui::testing::typeText(QStringLiteral(" Thanks, sig "));
    pumpMainQueue();
    EXPECT_EQ(view->text(), QStringLiteral("older Thanks, Jo Doe"));
    // Stored at once: the note moved to the top, in the store and in the list.
    EXPECT_EQ(noteTexts(), (QStringList {"older Thanks, Jo Doe", "newer"}));
    EXPECT_EQ(scraps().selection(), 0);
    EXPECT_EQ(notes.list->selectedScrapIndexPath(), (ui::IndexPath {0, 0}));
    EXPECT_EQ(notes.compose->charsLabel()->text(), QStringLiteral("20 chars"));
    EXPECT_TRUE(notes.compose->shareButton().isEnabled());

    notes.compose->setEditing(false, false);
    pumpMainQueue();
    EXPECT_EQ(delegateBehind(*view).get(), static_cast<ui::TextViewDelegate *>(notes.compose.get()));
    ui::testing::saveScreenshot(QStringLiteral("notes-tablet.png"));
}

TEST(ComposeViewControllerTest, FillinRoundTripReturnsToTheNote)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    TabletNotes notes;
    EXPECT_EQ(ComposeViewController::visibleComposeViewController(), notes.compose);
    ui::TextView *view = notes.compose->textView();
    notes.compose->setEditing(true, true);
    pumpMainQueue();
    ui::testing::typeText(QStringLiteral("Note: "));
    EXPECT_EQ(notes.compose->identifierForTextArea(view), ComposeViewController::kTextAreaIdentifier);

    qstest::RequestRecorder recorder;
    const auto expansion = VLQSExpansion::expansionWithSnippet(VLQSSnippet::create(), QStringLiteral("sig"));
    expansion->setFillTextID(ComposeViewController::kTextAreaIdentifier);
    ASSERT_TRUE(notes.compose->delegateController()->sendFillRequest(expansion, 6));
    ASSERT_EQ(recorder.requests.size(), 1);
    const QString success = qstest::RequestRecorder::queryValue(recorder.last(), QStringLiteral("x-success"));
    const QString cancel = qstest::RequestRecorder::queryValue(recorder.last(), QStringLiteral("x-cancel"));
    EXPECT_TRUE(success.startsWith(QStringLiteral("qstouch-xc://x-callback-url/VLQSfilled?"))) << success.toStdString();

    // The keyboard went for the form; the result comes back at the cursor, editing again, and is stored.
    notes.compose->setEditing(false, false);
    pumpMainQueue();
    ASSERT_TRUE(VLQSDelegateController::writeFillPBText(QStringLiteral("Jo"), std::nullopt, true));
    notes.compose->fillinCompleted(success + QStringLiteral("&cursorPos=0&selLen=0"));
    pumpMainQueue();
    EXPECT_EQ(view->text(), QStringLiteral("Note: Jo"));
    EXPECT_EQ(view->selectedRange(), (platform::Range {8, 0}));
    EXPECT_TRUE(notes.compose->isEditing());
    EXPECT_TRUE(notes.compose->fillinJustFinished());
    EXPECT_EQ(scraps().currentScrap(), QStringLiteral("Note: Jo"));
    notes.compose->fillinCompleted(success + QStringLiteral("&cursorPos=0&selLen=0"));
    EXPECT_EQ(view->text(), QStringLiteral("Note: Jo"));

    // A cancelled form brings the keyboard back and changes nothing.
    notes.compose->setEditing(false, false);
    pumpMainQueue();
    notes.compose->fillinCompleted(cancel);
    pumpMainQueue();
    EXPECT_EQ(view->text(), QStringLiteral("Note: Jo"));
    EXPECT_TRUE(notes.compose->isEditing());
}

TEST(ComposeViewControllerTest, KeyboardTraitsFollowTheSettingsAndTheGroupIdentifierLeavesThem)
{
    installSignature({{QStringLiteral("AutoCaps"), false}});
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    const QUrl settingsPath = qstest::store().settingsPath();
    TabletNotes notes;
    ui::TextView *view = notes.compose->textView();
    EXPECT_EQ(view->traits().autocapitalization, ui::TextInputTraits::Autocapitalization::None);
    EXPECT_TRUE(view->traits().autocorrection);

    auto group = qstest::store().snippetGroups();
    qstest::installLibrary(qstest::store(), group,
        {{QStringLiteral("AutoCaps"), true}, {QStringLiteral("AutoCorrection"), false},
            {QStringLiteral("ExpandImmediately"), false}});
    platform::NotificationCenter::defaultCenter().postNotification(VLQSSettingsUpdatedNotification);
    pumpMainQueue();
    EXPECT_EQ(view->traits().autocapitalization, ui::TextInputTraits::Autocapitalization::Sentences);
    EXPECT_FALSE(view->traits().autocorrection);

    notes.compose->setEditing(true, true);
    pumpMainQueue();
    ASSERT_NE(notes.compose->delegateController(), nullptr);
    EXPECT_EQ(qstest::store().settingsPath(), settingsPath);
}

TEST(ComposeViewControllerTest, EraseAsksAndKeyCommandsWaitForAlerts)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("to erase"));
    TabletNotes notes;
    ui::TextView *view = notes.compose->textView();

    // Cancel keeps the text and lets the popover manager forget the sheet.
    notes.compose->trash();
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), ComposeViewController::kTrashIdentifier);
    // No key command acts while the sheet is up.
    notes.compose->addViaKeyCommand(nullptr);
    notes.compose->toggleViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_EQ(scraps().count(), 1);
    EXPECT_EQ(notes.split->viewControllers().constLast(), notes.compose);
    // On tablets the sheet is a popover whose cancel is a click outside.
    ASSERT_TRUE(ui::testing::tapOutsidePopover());
    pumpMainQueue();
    EXPECT_EQ(view->text(), QStringLiteral("to erase"));
    EXPECT_TRUE(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet().isEmpty());

    // Erasing while editing empties the stored note at once; the buttons go off.
    notes.compose->setEditing(true, true);
    pumpMainQueue();
    notes.compose->trash();
    pumpMainQueue();
    ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Erase Note")));
    pumpMainQueue();
    EXPECT_EQ(view->text(), QString());
    EXPECT_FALSE(notes.compose->shareButton().isEnabled());
    EXPECT_FALSE(notes.compose->eraseButton().isEnabled());
    EXPECT_EQ(notes.compose->charsLabel()->text(), QStringLiteral("0 chars"));
    EXPECT_EQ(scraps().currentScrap(), QString());
    EXPECT_EQ(scraps().count(), 1);

    // With nothing up, Command-N adds a note through the list and edits it.
    notes.compose->addViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(scraps().count(), 2);
    EXPECT_EQ(scraps().selection(), 0);
    EXPECT_TRUE(notes.compose->isEditing());
}

TEST(ComposeViewControllerTest, TheCountLabelSubstitutesItsOnePlaceholder)
{
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    qstest::installLibrary(qstest::store(), {});
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    auto compose = std::make_shared<ComposeViewController>();
    // A translation may hold other percent signs: they are text, not conversions.
    compose->charsLabel()->setText(QStringLiteral("%llu Zeichen (100% %s %n)"));
    auto navigation = std::make_shared<ui::NavigationController>(compose);
    session.window().setRootViewController(navigation);
    pumpMainQueue();
    compose->textView()->setText(QStringLiteral("abc"));
    compose->didChange(*compose->textView());
    EXPECT_EQ(compose->charsLabel()->text(), QStringLiteral("3 Zeichen (100% %s %n)"));
    qstest::resetStore();
}

TEST(ComposeViewControllerTest, PhoneNotesListAndKeyCommands)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("first"));
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("second"));
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    auto root = std::make_shared<ui::ViewController>();
    auto navigation = std::make_shared<ui::NavigationController>(root);
    session.window().setRootViewController(navigation);
    auto compose = std::make_shared<ComposeViewController>();
    navigation->push(compose, false);
    settle();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("startLocation")), QStringLiteral("ComposeView"));
    EXPECT_EQ(compose->textView()->text(), QStringLiteral("second"));
    ui::testing::saveScreenshot(QStringLiteral("notes-phone.png"));

    // The list: choosing "first" goes back and shows it.
    compose->organize();
    settle();
    auto *list = dynamic_cast<DXSavedScrapsController *>(navigation->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->tableView()->numberOfRows(0), 2);
    ui::testing::saveScreenshot(QStringLiteral("notes-list-phone.png"));
    ASSERT_TRUE(ui::testing::tapRow(*list->tableView(), {0, 1}));
    settle();
    EXPECT_EQ(navigation->topViewController(), compose.get());
    EXPECT_EQ(compose->textView()->text(), QStringLiteral("first"));

    // Command-N with the keyboard down: the text is kept, a blank note is added on top and edited.
    compose->addViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(noteTexts(), (QStringList {"", "second", "first"}));
    EXPECT_TRUE(compose->isEditing());
    EXPECT_EQ(compose->textView()->text(), QString());

    // Command-T stores the note and goes back to the groups, which the next launch reopens.
    ui::testing::typeText(QStringLiteral("x"));
    compose->toggleViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(navigation->topViewController(), root.get());
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("startLocation")), QStringLiteral("GroupView"));
    EXPECT_EQ(scraps().scrapAtIndex(0), QStringLiteral("x"));
    qstest::resetStore();
}

TEST(ComposeViewControllerTest, TabletListMovesByKeysAndKeepsOneNote)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    for (const char *text : {"c", "b", "a"}) {
        scraps().addScrap();
        scraps().setSelection(0);
        scraps().setCurrentScrap(QString::fromLatin1(text));
    }
    TabletNotes notes;
    ASSERT_EQ(notes.list->selectedScrapIndexPath(), (ui::IndexPath {0, 0}));
    // Up at the top and Down at the bottom stay; between them the compose screen follows the selection.
    notes.list->upViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(scraps().selection(), 0);
    for (int row : {1, 2, 2}) {
        notes.list->downViaKeyCommand(nullptr);
        settle();
        EXPECT_EQ(notes.list->selectedScrapIndexPath(), (ui::IndexPath {0, row}));
        EXPECT_EQ(scraps().selection(), row);
        EXPECT_EQ(notes.compose->textView()->text(), noteTexts().at(row));
    }
    notes.list->upViaKeyCommand(nullptr);
    settle();
    EXPECT_EQ(notes.compose->textView()->text(), QStringLiteral("b"));

    // Deleting every note leaves one blank note, shown and selected.
    for (int left = 3; left > 0; --left)
        notes.list->commitEditingStyle(*notes.list->tableView(), ui::TableEditingStyle::Delete, {0, 0});
    settle();
    EXPECT_EQ(noteTexts(), QStringList {QString()});
    EXPECT_EQ(notes.list->tableView()->numberOfRows(0), 1);
    EXPECT_EQ(notes.list->selectedScrapIndexPath(), (ui::IndexPath {0, 0}));
    EXPECT_EQ(notes.compose->textView()->text(), QString());
}

TEST(ComposeViewControllerTest, RecordsTheStartLocationAndSwitchesBack)
{
    qstest::installLibrary(qstest::store(), {});
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    TabletNotes notes;
    notes.compose->switchToGroups();
    pumpMainQueue();
    EXPECT_EQ(defaults().stringForKey("startLocation"), "GroupView");
    EXPECT_NE(dynamic_cast<VLQSNavigationController *>(notes.split->viewControllers().constFirst().get()), nullptr);
}

} // namespace

namespace {

// Command-T typed into the note on a phone (the keyboard up): the note is stored and the groups come back.
TEST(ComposeViewControllerTest, PhoneToggleKeyWorksWhileTypingInTheNote)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    auto root = std::make_shared<ui::ViewController>();
    auto top = std::make_shared<DXTopNavigationController>(root);
    session.window().setRootViewController(top);
    auto compose = std::make_shared<ComposeViewController>();
    top->push(compose, false);
    settle();
    compose->setEditing(true, false);
    settle();
    ui::testing::typeText(QStringLiteral("sig "));
    EXPECT_EQ(ui::testing::firstResponder(), compose->textView());
    EXPECT_TRUE(ui::testing::pressKeyCommand(QStringLiteral("t"), Qt::ControlModifier));
    settle();
    EXPECT_EQ(top->topViewController(), root.get());
    EXPECT_EQ(scraps().scrapAtIndex(0), QStringLiteral("Jo Doe"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("startLocation")), QStringLiteral("GroupView"));
    qstest::resetStore();
}

} // namespace

namespace {

// Where a widget lies in its window.
QRect inWindow(QWidget &widget)
{
    return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

// The phone's keyboard (the desktop's input panel) shortens the note's text view where it covers it and gives the
// height back when it goes; turning the phone keeps the labels above the text view, which takes the rest.
TEST(ComposeViewControllerTest, PhoneKeyboardAndRotationKeepTheTextViewInView)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    scraps().addScrap();
    scraps().setCurrentScrap(QStringLiteral("A note\n").repeated(80));
    ui::testing::Session session(platform::Device::InterfaceIdiom::Phone);
    auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    session.window().setRootViewController(navigation);
    auto compose = std::make_shared<ComposeViewController>();
    navigation->push(compose, false);
    settle();
    QWidget &editor = *compose->textView();
    QWidget &window = *editor.window();
    const QRect portrait = inWindow(editor);
    const QRect info = inWindow(*compose->infoLabel());
    ASSERT_GT(portrait.height(), 300);
    compose->setEditing(true, false);
    compose->textView()->setSelectedRange({compose->textView()->text().size(), 0});
    settle();

    // A keyboard over the window's lower 300 points, at once: the text view ends above it, showing the caret.
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QRectF keyboard(origin.x(), origin.y() + window.height() - 300, window.width(), 300);
    ui::testing::postKeyboard(true, keyboard, 0);
    EXPECT_TRUE(compose->keyboardShown());
    EXPECT_EQ(inWindow(editor).bottom(), window.height() - 300 - 1);
    EXPECT_EQ(inWindow(editor).top(), portrait.top());
    auto *textEdit = qobject_cast<QTextEdit *>(&editor);
    ASSERT_NE(textEdit, nullptr);
    EXPECT_TRUE(textEdit->viewport()->rect().contains(textEdit->cursorRect().center()))
        << "the caret shows above the keyboard";
    const int shortened = editor.height();
    // A second did-show does not shorten it twice.
    ui::testing::postKeyboard(true, keyboard, 0);
    EXPECT_EQ(editor.height(), shortened);
    ui::testing::saveScreenshot(QStringLiteral("notes-keyboard-phone.png"));

    // Going, animated: half-way and then the whole height again.
    ui::testing::postKeyboard(false, keyboard, 0.25);
    ui::testing::advanceClock(0.125);
    EXPECT_GT(ui::testing::animatedValue(editor, "frame").toRect().height(), shortened);
    ui::testing::advanceClock(0.2);
    EXPECT_FALSE(compose->keyboardShown());
    EXPECT_EQ(inWindow(editor), portrait);

    // A keyboard elsewhere (a hardware one's bar below the window) covers nothing: the frame stays.
    ui::testing::postKeyboard(true, keyboard.translated(0, 400), 0);
    EXPECT_TRUE(compose->keyboardShown());
    EXPECT_EQ(inWindow(editor), portrait);
    ui::testing::postKeyboard(false, keyboard.translated(0, 400), 0);
    EXPECT_FALSE(compose->keyboardShown());

    // Landscape and back: the labels stay above the text view, which fills the rest, and all return to their
    // places.
    session.window().resize(844, 390);
    settle();
    EXPECT_TRUE(compose->infoLabel()->isVisible());
    EXPECT_LE(inWindow(*compose->infoLabel()).bottom(), inWindow(editor).top());
    EXPECT_EQ(editor.width(), editor.parentWidget()->width());
    EXPECT_EQ(editor.height(), editor.parentWidget()->height());
    ui::testing::saveScreenshot(QStringLiteral("notes-landscape-phone.png"));
    session.window().resize(390, 844);
    settle();
    EXPECT_EQ(inWindow(editor), portrait);
    EXPECT_EQ(inWindow(*compose->infoLabel()), info);

    // Off screen the screen no longer follows the keyboard.
    navigation->pop(false);
    settle();
    ui::testing::postKeyboard(true, keyboard, 0);
    EXPECT_FALSE(compose->keyboardShown());
    qstest::resetStore();
}

// The magic tap shares the note as the share button does, and does nothing for an empty note.
TEST(ComposeViewControllerTest, TheMagicTapSharesOnlyANoteWithText)
{
    installSignature();
    defaults().setObject(QStringLiteral("shown"), QStringLiteral("firstLaunch"));
    scraps().addScrap();
    TabletNotes notes;
    EXPECT_FALSE(notes.compose->accessibilityPerformMagicTap());
    pumpMainQueue();
    EXPECT_EQ(qstest::shownShareSheet(), nullptr);

    notes.compose->textView()->setText(QStringLiteral("Share me"));
    notes.compose->didChange(*notes.compose->textView());
    EXPECT_TRUE(notes.compose->accessibilityPerformMagicTap());
    pumpMainQueue();
    EXPECT_NE(qstest::shownShareSheet(), nullptr);
    VLPopoverAndSheetManager::dismissPopoverOrSheet(false);
    pumpMainQueue();
    EXPECT_EQ(VLQSSnippetActionHandler::currentActionHandler(), nullptr);
}

} // namespace
