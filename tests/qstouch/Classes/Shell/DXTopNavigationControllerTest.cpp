// The top navigation: the tablet halves and their switch, the shared key commands, escape, the maker's pages, the
// in-app web page's Done, the introduction's hooks, the phone wrench menu and the pops of the groups' navigation.

#include "qstouch/Classes/Shell/DXTopNavigationController.h"

#include "qstouch/Classes/Compose/ComposeViewController.h"
#include "qstouch/Classes/Compose/DXSavedScrapsController.h"
#include "qstouch/Classes/Settings/VLQSWrenchViewController.h"
#include "qstouch/Classes/Shell/DXIntroductionViewer.h"
#include "qstouch/Classes/Shell/DXWebViewController.h"
#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"
#include "qstouch/Classes/Shell/VLQSModalSplitViewController.h"
#include "qstouch/Classes/Shell/VLQSNavigationController.h"
#include "qstouch/Classes/Snippets/DXSnippetGroupViewController.h"
#include "qstouch/Classes/Snippets/DXSnippetViewController.h"
#include "qstouch/Classes/Snippets/VLQSInspectableTextView.h"

#include "tests/Common/Storage/StoreTestSupport.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/System/Bundle.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/TableTesting.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/itemviews/TableView.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/PagingViewController.h"
#include "Platform/UI/kernel/TapGesture.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/text/TextView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "tests/ScopedDeployment.h"

#include <QPainter>
#include <QPdfWriter>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using ui::testing::pumpMainQueue;

// Reduces commands to their action names in list order, so a whole command list can be compared at
// once and a wrong order fails as well as a missing entry.
QStringList actionsOf(const QList<ui::KeyCommand> &commands)
{
    QStringList actions;
    for (const ui::KeyCommand &command : commands)
        actions.append(command.action());
    return actions;
}

// Builds the top navigation for either idiom and reads the outcome from the split view's panes,
// the presented controller or the popover manager. Much of what the tests touch outlives a
// controller: the stored half, the address opener, the popover manager, the recorded assertions
// and the store. TearDown() therefore resets these as well as the members. A test may call start()
// again to change idiom, and raw pointers taken from the panes before that call are no longer
// valid.
class DXTopNavigationControllerTest : public ::testing::Test
{
protected:
    // The opener goes first because the tests install lambdas that refer to a local list, and that
    // list is gone once the test body has returned. The controllers are released before the
    // session that showed them.
    void TearDown() override
    {
        DXTopNavigationController::setOpenerForTesting({});
        VLPopoverAndSheetManager::resetForTesting();
        m_top.reset();
        m_split.reset();
        m_session.reset();
        platform::Assertion::resetForTesting();
        // Showing a half stores the choice under this key, so it is removed to keep one test's
        // half from reaching the next.
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("iPadGroupsVsNotes"));
        // A group list shown by a test loads the library: that load ends here, not during the process's exit.
        EXPECT_TRUE(qstest::waitUntil([] { return !qstest::store().readingSettings(); }));
        qstest::resetStore();
    }

    // The window's top navigation as the application delegate builds it: tablets over the split view (groups
    // half shown), phones a VLQSNavigationController over the group list.
    void start(Idiom idiom)
    {
        m_top.reset();
        m_split.reset();
        // Released explicitly before the new session is made. Assigning over it would construct
        // the second session while the first still existed.
        m_session.reset();
        m_session = std::make_unique<ui::testing::Session>(idiom);
        // The group list's first-launch alerts are not what these tests look at.
        auto &defaults = platform::UserDefaults::standardUserDefaults();
        // The value comes first and the key second: "shown" is stored under "firstLaunchGroups".
        // The three entries must be in place before the controllers are built and shown.
        defaults.setObject(QStringLiteral("shown"), QStringLiteral("firstLaunchGroups"));
        defaults.setObject(QStringLiteral("none"), QStringLiteral("checked_for_quillSpinner"));
        defaults.setObject(QStringLiteral("done"), QStringLiteral("secondLaunch"));
        if (idiom == Idiom::Tablet) {
            m_split = std::make_shared<ui::SplitViewController>();
            m_top = std::make_shared<DXTopNavigationController>(nullptr, m_split);
            // The switch belongs to the top navigation controller, so it can be placed in the
            // split view's bar once that controller exists.
            m_split->navigationItem().setLeftBarButtonItem(
                ui::BarButtonItem::withCustomView(m_top->groupsNotesSegmentCtl()));
        } else {
            // A plain view controller serves as the phone's root here, with no group list behind
            // it.
            m_top = std::make_shared<VLQSNavigationController>(std::make_shared<ui::ViewController>());
        }
        m_session->window().setRootViewController(m_top);
        if (idiom == Idiom::Tablet)
            m_top->showSnippets(nullptr);
        pumpMainQueue();
    }

    // The master is the first of the split view's controllers and the detail the last. Both
    // helpers need a tablet start, since m_split stays empty on a phone. Read them again after a
    // swap, because the panes are replaced.
    ui::ViewController *master() const { return m_split->viewControllers().constFirst().get(); }
    ui::ViewController *detail() const { return m_split->viewControllers().constLast().get(); }
    // True means the groups half was shown last and false the notes half. A missing key also reads
    // as false, so checks for true are the stronger ones.
    static bool groupsVsNotes()
    {
        return platform::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("iPadGroupsVsNotes"));
    }

    std::unique_ptr<ui::testing::Session> m_session;
    std::shared_ptr<ui::SplitViewController> m_split;
    std::shared_ptr<DXTopNavigationController> m_top;
};

TEST_F(DXTopNavigationControllerTest, TabletHalvesFollowTheSwitchAndRebuildOnEveryCall)
{
    start(Idiom::Tablet);
    auto *groups = dynamic_cast<VLQSNavigationController *>(master());
    ASSERT_NE(groups, nullptr);
    EXPECT_NE(dynamic_cast<DXSnippetGroupViewController *>(groups->topViewController()), nullptr);
    auto *editorNavigation = dynamic_cast<ui::NavigationController *>(detail());
    ASSERT_NE(editorNavigation, nullptr);
    auto *editor = dynamic_cast<DXSnippetViewController *>(editorNavigation->topViewController());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nibName(), "SnippetView-iPad");
    EXPECT_EQ(m_top->groupsNotesSegmentCtl()->selectedSegment(), 0);
    EXPECT_TRUE(groupsVsNotes());

    // Tapping the segment takes the user's route through the switch's action, unlike the direct
    // showNotes() call further down.
    ui::testing::tapSegment(*m_top->groupsNotesSegmentCtl(), 1);
    pumpMainQueue();
    auto *notesNavigation = dynamic_cast<ui::NavigationController *>(master());
    ASSERT_NE(notesNavigation, nullptr);
    auto *notes = dynamic_cast<DXSavedScrapsController *>(notesNavigation->topViewController());
    ASSERT_NE(notes, nullptr);
    EXPECT_FALSE(notesNavigation->isToolbarHidden());
    auto *compose = dynamic_cast<ComposeViewController *>(detail());
    ASSERT_NE(compose, nullptr) << "the compose screen fills the detail pane without a navigation controller";
    EXPECT_EQ(compose->nibName(), "ComposeView-iPad");
    // The list and the compose screen refer to each other. Both directions are checked against the
    // panes now on show, so a link to a screen from another swap would fail.
    EXPECT_EQ(notes->composeViewController().get(), compose);
    EXPECT_EQ(compose->savedScrapsViewController().get(), notes);
    EXPECT_EQ(m_top->groupsNotesSegmentCtl()->selectedSegment(), 1);
    EXPECT_FALSE(groupsVsNotes());

    // The same half again still builds new screens.
    const ui::ViewController *before = detail();
    m_top->showNotes(nullptr);
    pumpMainQueue();
    EXPECT_NE(detail(), before);
    EXPECT_NE(dynamic_cast<ComposeViewController *>(detail()), nullptr);
}

TEST_F(DXTopNavigationControllerTest, TabletSwapSlidesTheOldPanesOutAndTheNewOnesIn)
{
    start(Idiom::Tablet);
    // The swap has stages to look at when animations are on. From here the test moves time itself:
    // the clock stands at 0.1, 0.25 and then 0.55 seconds.
    ui::Animations::setEnabled(true);
    QWidget *oldMaster = master()->view();
    QWidget *oldDetail = detail()->view();
    // The centres and the width are read now because the old views may be destroyed by the swap.
    // Afterwards the old master is compared by address and not read.
    const QPoint masterCenter = ui::center(*oldMaster);
    const QPoint detailCenter = ui::center(*oldDetail);
    const int masterWidth = oldMaster->width();

    // Groups are already showing, so this also proves that asking for the same half runs the whole
    // swap.
    m_top->showSnippets(nullptr);
    ui::testing::advanceClock(0.1);
    EXPECT_EQ(master()->view(), oldMaster) << "the old panes stay while they slide out";
    // The master leaves to the left by at most its own width. A pane 320 wide centred at x 160
    // would be somewhere between -160 and 160 at this moment, while the detail pane moves right.
    const int halfway = ui::testing::animatedValue(*oldMaster, "center").toPoint().x();
    EXPECT_LT(halfway, masterCenter.x());
    EXPECT_GT(halfway, masterCenter.x() - masterWidth);
    EXPECT_GT(ui::testing::animatedValue(*oldDetail, "center").toPoint().x(), detailCenter.x());
    // At 0.25 seconds the slide out is over and the new panes are in place but still moving.
    ui::testing::advanceClock(0.15);
    ASSERT_NE(master()->view(), oldMaster);
    QWidget *newMaster = master()->view();
    QWidget *newDetail = detail()->view();
    // ui::center() gives the position the view is set to, which is already the final one.
    // animatedValue() gives where it appears at this moment, so the two differ until the slide
    // ends.
    EXPECT_EQ(ui::center(*newMaster), masterCenter) << "the slide in ends where the old pane was";
    EXPECT_EQ(ui::center(*newDetail), detailCenter);
    EXPECT_LT(ui::testing::animatedValue(*newMaster, "center").toPoint().x(), masterCenter.x());
    ui::testing::advanceClock(0.3);
    EXPECT_EQ(ui::testing::animatedValue(*newMaster, "center").toPoint(), masterCenter);
    ui::Animations::setEnabled(false);
}

TEST_F(DXTopNavigationControllerTest, ToggleKeysSwitchHalvesAndMoveTheSwitchByCode)
{
    start(Idiom::Tablet);
    auto *editor = dynamic_cast<DXSnippetViewController *>(
        static_cast<ui::NavigationController *>(detail())->topViewController());
    ASSERT_NE(editor, nullptr);
    // A key press is delivered through the view that has focus, so focus is put inside the
    // window's detail pane first.
    editor->contentView()->setFocus();
    pumpMainQueue();
    EXPECT_TRUE(ui::testing::pressKeyCommand("t", Qt::ControlModifier));
    pumpMainQueue();
    EXPECT_EQ(m_top->groupsNotesSegmentCtl()->selectedSegment(), 1);
    ASSERT_NE(dynamic_cast<ComposeViewController *>(detail()), nullptr);

    // The editor that had focus went away with the swap. The new detail view needs focus before
    // the same keys can be sent again.
    detail()->view()->setFocus();
    pumpMainQueue();
    EXPECT_TRUE(ui::testing::pressKeyCommand("t", Qt::ControlModifier));
    pumpMainQueue();
    // The switch has to follow a change made from the keyboard, where no segment was tapped. The
    // segment went from 0 to 1 and is now back at 0.
    EXPECT_EQ(m_top->groupsNotesSegmentCtl()->selectedSegment(), 0);
    EXPECT_TRUE(groupsVsNotes());
}

TEST_F(DXTopNavigationControllerTest, KeyCommandsPerIdiomAndTextViewFirstResponder)
{
    const QStringList shared {"addViaKeyCommand", "toggleViaKeyCommand", "doneViaKeyCommand", "escapeViaKeyCommand"};
    const QStringList arrows {"upViaKeyCommand", "downViaKeyCommand"};
    // The two arrow commands are added on a tablet when the first responder is not a text view.
    // With the button focused a tablet has the four shared commands and two more; with the text
    // view focused it has just the four. The phone's list is the same in both cases.
    const struct
    {
        Idiom idiom;
        bool textView;
        QStringList expected;
    } cases[] = {
        {Idiom::Phone, false, shared},
        {Idiom::Phone, true, shared},
        {Idiom::Tablet, false, shared + arrows},
        {Idiom::Tablet, true, shared},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(
            testing::Message() << (c.idiom == Idiom::Tablet ? "tablet" : "phone") << " text view " << c.textView);
        start(c.idiom);
        auto screen = std::make_shared<ui::ViewController>();
        auto *text = new ui::TextView(screen->view());
        // The button is a view that can take focus without being a text view, which makes it the
        // counterpart in the comparison.
        auto *field = new QToolButton(screen->view());
        field->setFocusPolicy(Qt::StrongFocus);
        // On a tablet the screen goes into the detail pane's navigation controller, since the top
        // controller's content is the split view. On a phone the top controller itself is the
        // stack.
        if (c.idiom == Idiom::Tablet)
            static_cast<ui::NavigationController *>(detail())->push(screen, false);
        else
            m_top->push(screen, false);
        // The pushed view must be in the window before one of its children can become the focused
        // view.
        pumpMainQueue();
        (c.textView ? static_cast<QWidget *>(text) : field)->setFocus();
        pumpMainQueue();

        const QList<ui::KeyCommand> commands = m_top->keyCommands();
        // Index 0 belongs to the base class and is skipped. Index 1 to 3 are add, toggle and done,
        // which need Control, with Return as done's key. Index 4 is escape, which takes no
        // modifier.
        EXPECT_EQ(actionsOf(commands).mid(1), c.expected) << "after the base's own";
        for (const ui::KeyCommand &command : commands.mid(1, 3))
            EXPECT_EQ(command.modifiers(), Qt::ControlModifier) << command.input().toStdString();
        EXPECT_EQ(commands.at(3).input(), "\r");
        EXPECT_EQ(commands.at(4).modifiers(), Qt::NoModifier);
        TearDown();
    }
}

TEST_F(DXTopNavigationControllerTest, EscapeClosesOnlyTheTopAlertAndLeavesPopovers)
{
    start(Idiom::Tablet);
    auto content = std::make_shared<ui::ViewController>();
    ui::setFrame(*content->view(), QRect(0, 0, 320, 300));
    VLPopoverAndSheetManager::presentPopoverForController(
        content, "popover", QRect(100, 100, 10, 10), m_top->view(), m_top, VLPopoverAndSheetManager::kStyleNormal);
    pumpMainQueue();
    VLPopoverAndSheetManager::showAlertView(ui::AlertView::make("Alert", "m", {}, "OK"), "alert");
    pumpMainQueue();
    // Confirms that the alert is registered above the popover. Without this the escape below could
    // pass with nothing to close.
    ASSERT_EQ(VLPopoverAndSheetManager::identifierOfCurrentSheetOrAlert(), "alert");

    // The handler is called directly with no sender, so the result does not depend on which view
    // has focus.
    m_top->escapeViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "popover");
    // The popover is the screens' to close.
    m_top->escapeViaKeyCommand(nullptr);
    pumpMainQueue();
    EXPECT_EQ(VLPopoverAndSheetManager::identifierOfCurrentPopoverOrSheet(), "popover");
    EXPECT_TRUE(content->isShown());
}

// A one-page introduction in a temporary folder.
class IntroductionFolder
{
public:
    // Writes the page first and then makes the viewer look in this folder. The locator captures
    // this object, so the folder must be alive whenever the viewer searches for a resource.
    explicit IntroductionFolder(DXIntroductionViewer &viewer)
    {
        QPdfWriter writer(m_folder.filePath("Introduction.pdf"));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 100, 100), Qt::blue);
        // Ending the painter completes the document, so the file can be read before the viewer
        // asks for it.
        painter.end();
        viewer.setResourceLocator([this](const QString &name, const QString &type) {
            const QString path = m_folder.filePath(name + "." + type);
            // A file that is not in the folder yields a null string. "Introduction" with type
            // "pdf" is found and other names count as missing.
            return QFile::exists(path) ? path : QString();
        });
    }

private:
    QTemporaryDir m_folder;
};

TEST_F(DXTopNavigationControllerTest, EscapeClosesTheIntroductionAndItsRecognizer)
{
    start(Idiom::Phone);
    IntroductionFolder folder(m_top->introductionViewer());
    m_top->openIntroduction();
    pumpMainQueue();
    // The recognizer exists while the introduction is open. It is checked here so that finding it
    // null after escape means it was removed, not that it was never there.
    ASSERT_NE(m_top->introductionViewer().previewRecognizer(), nullptr);
    EXPECT_TRUE(m_top->previewURL().toLocalFile().endsWith("Introduction.pdf"));
    EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier));
    pumpMainQueue();
    EXPECT_EQ(m_top->presentedViewController(), nullptr);
    EXPECT_EQ(m_top->introductionViewer().previewRecognizer(), nullptr);
}

TEST_F(DXTopNavigationControllerTest, IntroductionFromTheTabletSettingsClosesTheSheetFirst)
{
    start(Idiom::Tablet);
    IntroductionFolder folder(m_top->introductionViewer());
    m_top->showSettings(nullptr);
    pumpMainQueue();
    ASSERT_NE(m_top->iPadModalNavCtrlr(), nullptr);
    ASSERT_TRUE(ui::testing::tapRowTitled(*m_top->wrenchViewCtrlr()->tableView(), "Introduction"));
    pumpMainQueue();
    // The sheet reference is cleared and the viewer is presented by the top controller itself, not
    // from inside the settings.
    EXPECT_EQ(m_top->iPadModalNavCtrlr(), nullptr);
    EXPECT_EQ(m_top->presentedViewController(), m_top->introductionViewer().pagingViewController().get());
}

TEST_F(DXTopNavigationControllerTest, PhoneWrenchMenuAndItsIntroductionRow)
{
    start(Idiom::Phone);
    IntroductionFolder folder(m_top->introductionViewer());
    m_top->showWrench(nullptr);
    pumpMainQueue();
    // The flag is kept apart from the presentation, so each way of closing the menu has to clear
    // it. The test closes it once with escape and once through the Introduction row.
    EXPECT_TRUE(m_top->iPhoneWrenchInStack());
    auto *menu = dynamic_cast<ui::NavigationController *>(m_top->presentedViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->topViewController(), m_top->wrenchViewCtrlr().get());
    EXPECT_EQ(menu->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::FullScreen);

    // Escape closes the menu, which says so.
    EXPECT_TRUE(ui::testing::pressKeyCommand(ui::KeyCommand::kInputEscape, Qt::NoModifier));
    pumpMainQueue();
    EXPECT_FALSE(m_top->iPhoneWrenchInStack());
    EXPECT_EQ(m_top->presentedViewController(), nullptr);
    m_top->showWrench(nullptr);
    pumpMainQueue();

    // The menu closes and says so before the viewer opens (presenting over it would be a programming error).
    ASSERT_TRUE(ui::testing::tapRowTitled(*m_top->wrenchViewCtrlr()->tableView(), "Introduction"));
    pumpMainQueue();
    EXPECT_FALSE(m_top->iPhoneWrenchInStack());
    EXPECT_EQ(m_top->presentedViewController(), m_top->introductionViewer().pagingViewController().get());
    EXPECT_EQ(platform::Assertion::failureCount(), 0) << platform::Assertion::lastMessage().toStdString();

    // Starting again replaces the phone's controllers with a tablet's, so the rest of the test
    // looks at a fresh top navigation.
    start(Idiom::Tablet);
    m_top->showWrench(nullptr);
    // A tablet refuses the call with an assertion and presents nothing. The message is recorded
    // during the call, so it can be read without running the queue.
    EXPECT_EQ(platform::Assertion::lastMessage(), "iPhone-only method");
    EXPECT_EQ(m_top->presentedViewController(), nullptr);
}

TEST_F(DXTopNavigationControllerTest, MakerPagesOpenTheRedirectAddressPerIdiom)
{
    // Each row names the page as a member function pointer, so one loop covers both pages on both
    // idioms. The command is the idiom's prefix followed by the page: "ipad" and "help" give
    // "ipadhelp".
    const struct
    {
        Idiom idiom;
        void (DXTopNavigationController::*page)();
        QString query;
    } cases[] = {
        {Idiom::Tablet, &DXTopNavigationController::showHelp, "product=qstouch&cmd=ipadhelp&version=3.0"},
        {Idiom::Phone, &DXTopNavigationController::showHelp, "product=qstouch&cmd=iphonehelp&version=3.0"},
        {Idiom::Tablet, &DXTopNavigationController::showEnhancedApps, "product=qstouch&cmd=ipadapps&version=3.0"},
        {Idiom::Phone, &DXTopNavigationController::showEnhancedApps, "product=qstouch&cmd=iphoneapps&version=3.0"},
    };
    QList<QUrl> opened;
    // Takes the place of opening a browser and reports success. It refers to the local list, which
    // is why TearDown() removes it.
    DXTopNavigationController::setOpenerForTesting([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // The port is part of the configured host and has to appear unchanged in the opened address.
    qstest::ScopedDeployment deployment({{"WebHost", "maker.example:8080"}});
    for (const auto &c : cases) {
        start(c.idiom);
        opened.clear();
        (m_top.get()->*c.page)();
        // Comparing the whole list also shows that one call opens one page.
        EXPECT_EQ(opened, QList<QUrl> {QUrl("http://maker.example:8080/cgi-bin/redirect.pl?" + c.query)});
        m_session.reset();
    }
}

TEST_F(DXTopNavigationControllerTest, SupportPageEscapesItsValuesAndNothingOpensWithoutAWebHost)
{
    QList<QUrl> opened;
    DXTopNavigationController::setOpenerForTesting([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Version and build are joined as "3.0 (123)". In the query the space becomes %20 and the
    // brackets %28 and %29.
    platform::Bundle::ScopedInfoForTesting info({{"CFBundleShortVersionString", "3.0"}, {"CFBundleVersion", "123"}});
    start(Idiom::Tablet);
    {
        qstest::ScopedDeployment deployment({{"WebHost", "maker.example"}});
        m_top->emailSupport();
    }
    ASSERT_EQ(opened.size(), 1);
    // The machine name and the system version depend on where the test runs, so the expected
    // address is built from the same system calls instead of fixed text.
    utsname name {};
    ASSERT_EQ(uname(&name), 0);
    // The encoded form is compared because a decoded address would look the same whether or not
    // the values had been escaped.
    EXPECT_EQ(QString::fromLatin1(opened.constFirst().toEncoded()),
        "http://maker.example/cgi-bin/redirect.pl?product=qstouch&cmd=support&version=3.0%20%28123%29&osversion="
            + QUrl::toPercentEncoding(QSysInfo::productVersion()) + "&device=" + QUrl::toPercentEncoding(name.machine));

    // The earlier deployment ended with its block, so no host is configured now. Both calls return
    // without opening anything, and the count stays at one.
    qstest::ScopedDeployment none({});
    m_top->showHelp();
    m_top->emailSupport();
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(DXTopNavigationControllerTest, WebPageDoneClosesItsSheetAndForgetsIt)
{
    start(Idiom::Tablet);
    const QUrl page("https://example.com/page");
    m_top->showURLInModalView(page);
    pumpMainQueue();
    const std::shared_ptr<ui::NavigationController> sheet = m_top->iPadModalNavCtrlr();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(m_top->presentedViewController(), sheet.get());
    EXPECT_EQ(sheet->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::PageSheet);
    ASSERT_TRUE(ui::testing::tapBarButton("done"));
    pumpMainQueue();
    EXPECT_EQ(m_top->iPadModalNavCtrlr(), nullptr);
    EXPECT_EQ(m_top->presentedViewController(), nullptr);

    // Settings open afterwards, instead of only swapping the pane of a sheet that is gone.
    m_top->showSettings(nullptr);
    pumpMainQueue();
    EXPECT_NE(dynamic_cast<ui::NavigationController *>(m_top->presentedViewController()), nullptr);

    // Over the settings the page is pushed, and its Done goes back to them.
    m_top->showURLInModalView(page);
    pumpMainQueue();
    // The stack holds the settings container and the web page on top of it. Done takes it from two
    // to one while the sheet stays presented, unlike the page shown on its own above.
    ASSERT_EQ(m_top->iPadModalNavCtrlr()->viewControllers().size(), 2);
    ASSERT_TRUE(ui::testing::tapBarButton("done"));
    pumpMainQueue();
    ASSERT_NE(m_top->iPadModalNavCtrlr(), nullptr);
    EXPECT_EQ(m_top->iPadModalNavCtrlr()->viewControllers().size(), 1);
    EXPECT_EQ(m_top->presentedViewController(), m_top->iPadModalNavCtrlr().get());
}

TEST_F(DXTopNavigationControllerTest, TransitionFlagFollowsAnimatedPushesOnly)
{
    start(Idiom::Phone);
    m_top->view();
    m_top->push(std::make_shared<ui::ViewController>(), true);
    // The flag is set during the push and cleared on a later queue turn, so it is read once before
    // and once after the queue runs.
    EXPECT_TRUE(m_top->isAnimatingViewTransition());
    pumpMainQueue();
    EXPECT_FALSE(m_top->isAnimatingViewTransition());
    m_top->push(std::make_shared<ui::ViewController>(), false);
    // Read straight after the push: without animation the flag is not raised even for a moment.
    EXPECT_FALSE(m_top->isAnimatingViewTransition());
}

// Notifications reach observers on a later main-queue turn; posted before the pop, this one arrives before the
// popped screen has finished disappearing.
TEST_F(DXTopNavigationControllerTest, GroupsNavigationPostsBeforeEveryPop)
{
    // Remembers whether it has finished disappearing. Appearing again clears the mark, so a screen
    // uncovered by a pop starts out as present.
    class Screen : public ui::ViewController
    {
    public:
        void viewWillAppear(bool) override { gone = false; }
        void viewDidDisappear(bool) override { gone = true; }
        bool gone = false;
    };
    start(Idiom::Phone);
    std::shared_ptr<Screen> top;
    // 0 means the screen was still there, 1 that it had already gone, and -1 that there was no
    // screen to pop.
    QList<int> finishedAtPost; // whether the popped screen had finished disappearing when the notification came
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(VLQSPoppedBackToGroupsNotification,
        [&](const platform::Notification &) { finishedAtPost.append(top ? int(top->gone) : -1); });
    // Makes the new screen the one the observer looks at, then lets the push settle so that its
    // appearance is over before the pop.
    const auto pushScreen = [&] {
        top = std::make_shared<Screen>();
        top->setTitle("Screen");
        m_top->push(top, false);
        pumpMainQueue();
    };

    // The back button, a pop in code, and a pop with only the root left.
    pushScreen();
    // Two screens lie over the root, making three. The back button leaves two, and the pop in code
    // leaves the root alone.
    pushScreen();
    QToolButton *back = m_top->navigationBar()->findChild<QToolButton *>("back");
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    pumpMainQueue();
    EXPECT_EQ(m_top->viewControllers().size(), 2);
    // The next pop removes the screen that was below, so the observer has to look at that one now.
    top = std::dynamic_pointer_cast<Screen>(m_top->viewControllers().last());
    m_top->pop(true);
    pumpMainQueue();
    // With just the root left there is nothing to pop. Clearing the pointer makes a notification
    // record -1, which proves that it is posted even when pop() returns null.
    top.reset();
    EXPECT_EQ(m_top->pop(false), nullptr);
    pumpMainQueue();
    // Two real pops gave 0 each, so the notification arrived before either screen had gone; the
    // empty pop gave -1.
    EXPECT_EQ(finishedAtPost, QList<int>({0, 0, -1}));

    // Not for a pop to the root.
    pushScreen();
    m_top->popToRoot(false);
    pumpMainQueue();
    EXPECT_EQ(finishedAtPost.size(), 3);
    // The observer refers to locals of this test, so it must be removed before they go out of
    // scope.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
