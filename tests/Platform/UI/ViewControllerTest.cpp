// Appearance order, containment and presentation of view controllers, driven on a real window.

#include "RecordingController.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/SplitViewController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationItem.h"
#include "tests/Common/Library/LogLines.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using ui::NavigationController;
using ui::ViewController;
using uitest::RecordingController;

// Gives each test a navigation controller in the session's window and one log shared by the
// recording controllers. Since they all write to the same list, the order between different
// screens can be checked, not just the calls of one.
class ViewControllerTest : public ::testing::Test
{
protected:
    // A navigation controller with screen A at its root, as the window's root; the log starts empty.
    void SetUp() override
    {
        root = RecordingController::make(QStringLiteral("A"), log);
        navigation = std::make_shared<NavigationController>(root);
        session.window().setRootViewController(navigation);
        // Lets the first appearance of A finish before the log is cleared; its did calls would
        // otherwise land in the first transition a test checks.
        ui::testing::pumpMainQueue();
        log.clear();
    }

    // Runs `change`; the log then holds only the will calls, and after one pump the did calls and the completion.
    void expectTransition(const std::function<void()> &change, const QStringList &atOnce, const QStringList &later)
    {
        // The log is compared twice and emptied in between, so a did call that comes too early
        // fails the first comparison and a will call that comes late fails the second. Two empty
        // lists state that nothing was called at all.
        log.clear();
        change();
        EXPECT_EQ(log, atOnce);
        log.clear();
        ui::testing::pumpMainQueue();
        EXPECT_EQ(log, later);
    }

    ViewController::Completion completion()
    {
        // Writes to the same log as the screens, so its place after the did calls is checked along
        // with them.
        return [this] { log.append(QStringLiteral("completion")); };
    }

    // Before the session: the window's screens still log while it closes.
    QStringList log;
    ui::testing::Session session;
    std::shared_ptr<RecordingController> root;
    std::shared_ptr<NavigationController> navigation;
};

TEST_F(ViewControllerTest, PushAndPopGiveOnePairEachOldBeforeNew)
{
    // The new screen learns of its parent before the old one starts to leave, and its didMove
    // comes last, after both screens have finished. A pop mirrors this for the screen that goes:
    // "none" stands for a null parent.
    const auto b = RecordingController::make(QStringLiteral("B"), log);
    expectTransition([&] { navigation->push(b, true); }, {"B willMove parent", "A willDisappear", "B willAppear"},
        {"A didDisappear", "B didAppear", "B didMove parent"});
    EXPECT_EQ(b->navigationController(), navigation.get());

    const auto c = RecordingController::make(QStringLiteral("C"), log);
    navigation->push(c, false);
    ui::testing::pumpMainQueue();
    expectTransition([&] { EXPECT_EQ(navigation->pop(true), c); },
        {"C willMove none", "C willDisappear", "B willAppear"}, {"C didDisappear", "B didAppear", "C didMove none"});
    EXPECT_EQ(c->parentViewController(), nullptr);

    // Screens popped from under the top only move; only the top and the new top appear or disappear.
    navigation->push(c, false);
    ui::testing::pumpMainQueue();
    // The stack is A, B, C. Both B and C are returned and moved out, but B was covered by C, so it
    // gets no disappear call.
    expectTransition([&] { EXPECT_EQ(navigation->popToRoot(false).size(), 2); },
        {"B willMove none", "C willMove none", "C willDisappear", "A willAppear"},
        {"C didDisappear", "A didAppear", "B didMove none", "C didMove none"});
    EXPECT_EQ(ui::testing::navigationStack(*navigation), QList<ViewController *> {root.get()});

    // B is put in beneath C and is not shown, so it moves to its parent without appearing. The
    // transition runs straight from A to C.
    expectTransition(
        [&] {
            navigation->setViewControllers({root, b, c}, false);
        },
        {"B willMove parent", "C willMove parent", "A willDisappear", "C willAppear"},
        {"A didDisappear", "C didAppear", "B didMove parent", "C didMove parent"});
    expectTransition([&] { EXPECT_EQ(navigation->popTo(b.get(), false).size(), 1); },
        {"C willMove none", "C willDisappear", "B willAppear"}, {"C didDisappear", "B didAppear", "C didMove none"});
    // Nothing to pop: no calls at all.
    expectTransition([&] { EXPECT_TRUE(navigation->popTo(b.get(), false).isEmpty()); }, {}, {});
}

TEST_F(ViewControllerTest, PresentAndDismissFullScreenCoverThePresenter)
{
    const auto sheet = RecordingController::make(QStringLiteral("P"), log);
    // A is asked to present, but the navigation controller around it becomes the presenter. A
    // still gets the disappear calls, because it is the screen that the full-screen view covers.
    expectTransition([&] { root->present(sheet, true, completion()); }, {"A willDisappear", "P willAppear"},
        {"A didDisappear", "P didAppear", "completion"});
    // A child presents through its outermost parent.
    EXPECT_EQ(sheet->presentingViewController(), navigation.get());
    EXPECT_EQ(ui::testing::presentedStack(), (QList<ViewController *> {navigation.get(), sheet.get()}));
    EXPECT_EQ(ui::testing::topScreen(), sheet.get());
    EXPECT_EQ(sheet->view()->geometry(), session.window().rect());

    // The presented screen is asked to dismiss itself and the presenter lets go of it. Afterwards
    // its view has no parent widget, so it no longer sits in the window.
    expectTransition([&] { sheet->dismiss(true, completion()); }, {"P willDisappear", "A willAppear"},
        {"P didDisappear", "A didAppear", "completion"});
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view()->parentWidget(), nullptr);
}

TEST_F(ViewControllerTest, SheetsOnTabletsLeaveThePresenterShownAndOnPhonesCoverIt)
{
    struct Case
    {
        platform::Device::InterfaceIdiom idiom;
        ViewController::ModalPresentationStyle style;
        QSize size;
        QStringList atOnce;
    };
    // On a phone the form sheet covers the presenter, so A must disappear as well. On a tablet A
    // stays visible around the sheet and gets no calls.
    const QStringList covering {"A willDisappear", "P willAppear"};
    const Case cases[] = {
        {platform::Device::InterfaceIdiom::Tablet, ViewController::ModalPresentationStyle::FormSheet, QSize(540, 620),
            {"P willAppear"}},
        {platform::Device::InterfaceIdiom::Tablet, ViewController::ModalPresentationStyle::PageSheet, QSize(768, 768),
            {"P willAppear"}},
        {platform::Device::InterfaceIdiom::Phone, ViewController::ModalPresentationStyle::FormSheet, QSize(390, 844),
            covering},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(testing::Message() << "style " << int(test.style) << ", phone "
                                        << (test.idiom == platform::Device::InterfaceIdiom::Phone));
        ui::testing::setIdiom(test.idiom);
        const auto sheet = RecordingController::make(QStringLiteral("P"), log);
        sheet->setModalPresentationStyle(test.style);
        QStringList later;
        // The expected did calls are derived from the will calls, in the same order: "A
        // willDisappear" becomes "A didDisappear". The loop variable is a copy, so the case itself
        // stays unchanged.
        for (QString call : test.atOnce)
            later.append(call.replace(QStringLiteral("will"), QStringLiteral("did")));
        expectTransition([&] { root->present(sheet, false); }, test.atOnce, later);
        EXPECT_EQ(sheet->view()->size(), test.size);
        EXPECT_EQ(sheet->view()->geometry().center(), session.window().rect().center());
        // Takes the sheet down and lets the dismissal finish, so the next case starts with A alone
        // on screen.
        sheet->dismiss(false);
        ui::testing::pumpMainQueue();
    }
}

TEST_F(ViewControllerTest, ASecondPresentationAtOnceIsRefusedWithALog)
{
    const auto first = RecordingController::make(QStringLiteral("P"), log);
    const auto second = RecordingController::make(QStringLiteral("Q"), log);
    qstest::startCapturingLog();
    // The captured lines are static and may still hold those of an earlier test, which would upset
    // the count of two.
    qstest::LogLines::lines.clear();
    root->present(first, true);
    // The first refusal comes from the presenter, which already has a screen; the one after it
    // comes from that screen, whose own presentation has not finished. No queue run may come
    // between these calls, or the second reason would no longer apply.
    navigation->present(second, true);
    // The presented screen cannot present either while it is still coming.
    first->present(second, true);
    qstest::stopCapturingLog();
    EXPECT_EQ(navigation->presentedViewController(), first.get());
    EXPECT_EQ(second->presentingViewController(), nullptr);
    // The refusal comes before the view of the refused screen is loaded, so the same controller
    // can be presented afresh further down.
    EXPECT_FALSE(second->isViewLoaded());
    // Stops the test here if a line is missing, since the checks below read both by index.
    ASSERT_EQ(qstest::LogLines::lines.size(), 2) << qstest::LogLines::lines.join('\n').toStdString();
    EXPECT_TRUE(qstest::LogLines::lines.at(0).contains(QStringLiteral("already presenting")));
    EXPECT_TRUE(qstest::LogLines::lines.at(1).contains(QStringLiteral("in progress")));

    // Once it is up, it may present; dismissing from the bottom takes both, the top one seen to go.
    ui::testing::pumpMainQueue();
    first->present(second, false);
    ui::testing::pumpMainQueue();
    EXPECT_EQ(ui::testing::presentedStack(), (QList<ViewController *> {navigation.get(), first.get(), second.get()}));
    // P lies covered between the two, so it gets no appearance calls although it goes as well: the
    // log runs straight from Q to A.
    expectTransition([&] { navigation->dismiss(false, completion()); }, {"Q willDisappear", "A willAppear"},
        {"Q didDisappear", "A didAppear", "completion"});
    EXPECT_EQ(ui::testing::presentedStack(), QList<ViewController *> {navigation.get()});
}

// A container that shows one child at a time in a layout, as the modal split container does.
class Container : public RecordingController
{
public:
    using RecordingController::RecordingController;
    void loadView() override
    {
        auto *view = new QWidget;
        // The layout lets the test check that a swapped-in view takes the place of the old one.
        new QVBoxLayout(view);
        setView(view);
    }
};

TEST_F(ViewControllerTest, ContainmentCallsAndSwapsKeepTheOrder)
{
    const auto container = std::make_shared<Container>(QStringLiteral("C"), log);
    navigation->push(container, false);
    ui::testing::pumpMainQueue();

    // The caller completes the order: add child, add view, did-move.
    const auto x = RecordingController::make(QStringLiteral("X"), log);
    log.clear();
    // Adding a child makes the willMove call itself but leaves didMove to the caller, who makes it
    // once the view is in place.
    container->addChild(x);
    EXPECT_EQ(log, QStringList {"X willMove parent"});
    container->view()->layout()->addWidget(x->view());
    x->didMoveToParent(container.get());
    // Its view shows in a shown parent: it appears by itself.
    ui::testing::pumpMainQueue();
    // The log was not cleared since addChild, so this is the whole sequence. The appear calls come
    // last, from the queue, without the container asking for them.
    EXPECT_EQ(log, (QStringList {"X willMove parent", "X didMove parent", "X willAppear", "X didAppear"}));

    const auto y = RecordingController::make(QStringLiteral("Y"), log);
    container->addChild(y);
    // Y has been added as a child, but its view is not in the container yet. The transition puts
    // it there, at index 0 where the view of X was, and detaches the view of X. X stays a child
    // until it is removed below.
    expectTransition([&] { container->transition(x, y, true, completion()); }, {"X willDisappear", "Y willAppear"},
        {"X didDisappear", "Y didAppear", "completion"});
    EXPECT_EQ(y->view()->parentWidget(), container->view());
    EXPECT_EQ(container->view()->layout()->indexOf(y->view()), 0);
    EXPECT_EQ(x->view()->parentWidget(), nullptr);

    log.clear();
    // Removal mirrors adding: here the caller makes the willMove call and removeFromParent makes
    // the didMove call.
    x->willMoveToParent(nullptr);
    x->removeFromParent();
    EXPECT_EQ(log, (QStringList {"X willMove none", "X didMove none"}));
    EXPECT_EQ(container->childViewControllers(), QList<std::shared_ptr<ViewController>> {y});

    // The container's own appearance reaches the child it shows, and only that one.
    expectTransition([&] { navigation->pop(false); },
        {"C willMove none", "C willDisappear", "Y willDisappear", "A willAppear"},
        {"C didDisappear", "Y didDisappear", "A didAppear", "C didMove none"});
}

TEST_F(ViewControllerTest, SplitShowsBothPanesAndSwapsThemInOneTransition)
{
    const auto split = std::make_shared<ui::SplitViewController>();
    const auto master = RecordingController::make(QStringLiteral("M"), log);
    const auto detail = RecordingController::make(QStringLiteral("D"), log);
    split->setViewControllers({master, detail});
    ui::testing::pumpMainQueue();
    expectTransition([&] { session.window().setRootViewController(split); },
        {"A willDisappear", "M willAppear", "D willAppear"}, {"A didDisappear", "M didAppear", "D didAppear"});
    EXPECT_EQ(master->view()->width(), ui::SplitViewController::masterWidth);
    // One pixel of the window's width belongs to neither pane.
    EXPECT_EQ(detail->view()->width(), session.window().width() - ui::SplitViewController::masterWidth - 1);
    EXPECT_EQ(split->visibleScreen(), detail.get());

    const auto other = RecordingController::make(QStringLiteral("E"), log);
    // M is in both lists, so it gets no calls at all. The leaving pane is told of its move and
    // disappearance before the new pane gets its calls, and the did calls follow once the queue
    // has run.
    expectTransition(
        [&] {
            split->setViewControllers({master, other});
        },
        {"D willMove none", "D willDisappear", "E willMove parent", "E willAppear"},
        {"D didDisappear", "E didAppear", "D didMove none", "E didMove parent"});
}

TEST_F(ViewControllerTest, TheSplitsDelegateHidesTheMasterPaneInTheOrientationsItChooses)
{
    // Hides the master pane in portrait only.
    struct PortraitHider : ui::SplitViewControllerDelegate
    {
        bool shouldHide(ui::SplitViewController &, ViewController &, ui::Screen::Orientation orientation) override
        {
            return orientation == ui::Screen::Orientation::Portrait;
        }
    };
    const auto split = std::make_shared<ui::SplitViewController>();
    const auto master = RecordingController::make(QStringLiteral("M"), log);
    split->setViewControllers({master, RecordingController::make(QStringLiteral("D"), log)});
    session.window().setRootViewController(split);
    // Taller than wide, hence portrait. Without a delegate the master pane stays visible even so.
    session.window().resize(700, 900);
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(master->view()->isVisible());

    const auto delegate = std::make_shared<PortraitHider>();
    // Setting the delegate applies its answer at once; the check below runs without the queue.
    // After a resize the queue runs first, and the answer follows the new orientation.
    split->setDelegate(delegate);
    EXPECT_FALSE(master->view()->isVisible());
    session.window().resize(1024, 768);
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(master->view()->isVisible());
    session.window().resize(700, 900);
    ui::testing::pumpMainQueue();
    EXPECT_FALSE(master->view()->isVisible());
    // PortraitHider overrides nothing but shouldHide, so the orientations come from the base
    // delegate's default.
    EXPECT_EQ(split->supportedOrientations(), ui::SplitViewControllerDelegate::All);
}

TEST_F(ViewControllerTest, TheEditButtonTogglesEditingAndShowsEditOrDone)
{
    struct EditingScreen : ViewController
    {
        void setEditing(bool editing, bool animated) override
        {
            // The base class keeps the editing state and the item's title; the override only adds
            // a log of the two flags, such as "1 0" for editing on without animation.
            ViewController::setEditing(editing, animated);
            calls.append(QStringLiteral("%1 %2").arg(editing).arg(animated));
        }
        QStringList calls;
    };
    const auto screen = std::make_shared<EditingScreen>();
    navigation->push(screen, false);
    ui::testing::pumpMainQueue();
    screen->navigationItem().setRightBarButtonItem(screen->editButtonItem());
    // The same item sits in the navigation bar and the toolbar, so one change of state must show
    // "Done" in both places.
    screen->setToolbarItems({screen->editButtonItem()});
    navigation->setToolbarHidden(false);

    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("Edit")));
    EXPECT_TRUE(screen->isEditing());
    EXPECT_EQ(screen->navigationItem().rightBarButtonItems().first().title(), QStringLiteral("Done"));
    EXPECT_EQ(screen->toolbarItems().first().title(), QStringLiteral("Done"));
    EXPECT_TRUE(ui::testing::describeWindow().contains(QStringLiteral("Done")));
    EXPECT_FALSE(ui::testing::describeWindow().contains(QStringLiteral("Edit")));

    EXPECT_TRUE(ui::testing::tapBarButton(QStringLiteral("Done")));
    EXPECT_FALSE(screen->isEditing());
    EXPECT_EQ(screen->navigationItem().rightBarButtonItems().first().title(), QStringLiteral("Edit"));
    // Setting it from code changes the item too, without another call for the same state.
    screen->setEditing(true, false);
    screen->setEditing(true, false);
    EXPECT_EQ(screen->navigationItem().rightBarButtonItems().first().title(), QStringLiteral("Done"));
    // The two taps log "1 1" and "0 1", so the button animates. Then come the two calls made here,
    // "1 0" twice; a fifth entry would mean that changing the item had called setEditing again.
    EXPECT_EQ(screen->calls, QStringList({"1 1", "0 1", "1 0", "1 0"}));
}

TEST_F(ViewControllerTest, ADragFromTheLeftEdgePopsUnlessInteractivePopIsOff)
{
    const struct
    {
        bool enabled;
        int fromX;
        int toX;
        bool pops;
    } cases[] = {
        {true, 5, 160, true},
        {true, 5, 60, false}, // too short
        {true, 60, 260, false}, // not from the edge
        {false, 5, 160, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("enabled %1 from %2 to %3").arg(c.enabled).arg(c.fromX).arg(c.toX).toStdString());
        navigation->push(RecordingController::make(QStringLiteral("B"), log), false);
        ui::testing::pumpMainQueue();
        navigation->setInteractivePopEnabled(c.enabled);
        QWidget *content = navigation->topViewController()->view();
        // Halfway down the view, so the drag stays level and only its horizontal path differs
        // between cases.
        const int y = content->height() / 2;
        QTest::mousePress(content, Qt::LeftButton, {}, QPoint(c.fromX, y));
        // Moves in steps of 20 pixels, as a hand would: from 5 to 160 the stops are 25, 45 and so
        // on up to 145. The loop ends short of the target, and the move after it lands on it
        // exactly.
        for (int x = c.fromX + 20; x < c.toX; x += 20)
            QTest::mouseMove(content, QPoint(x, y));
        QTest::mouseMove(content, QPoint(c.toX, y));
        QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(c.toX, y));
        ui::testing::pumpMainQueue();
        // The stack holds A and B before the drag, so one screen left means that B was popped.
        EXPECT_EQ(navigation->viewControllers().size(), c.pops ? 1 : 2);
        // Brings a stack that kept B back to A, so the next case does not start with two screens.
        navigation->popToRoot(false);
        ui::testing::pumpMainQueue();
    }
}

TEST_F(ViewControllerTest, ControllersOutliveTheWindowAndKeepTheirViews)
{
    const auto b = RecordingController::make(QStringLiteral("B"), log);
    navigation->push(b, false);
    ui::testing::pumpMainQueue();
    // Becomes null by itself when the widget is deleted, so the checks below can tell whether the
    // view survived.
    QPointer<QWidget> view = b->view();
    {
        // Takes over the navigation controller as its root and is destroyed at the end of the
        // block. Qt deletes the children of a destroyed widget, so the views must have left the
        // window by then.
        ui::Window other;
        other.setRootViewController(navigation);
    }
    // The window went; the screens' views stay with their controllers until those go.
    ASSERT_TRUE(view);
    EXPECT_EQ(ViewController::forView(view), b.get());
    // B leaves the stack, but `b` still holds the controller, and with it the view must live on.
    navigation->setViewControllers({root}, false);
    ui::testing::pumpMainQueue();
    EXPECT_TRUE(view);
}

} // namespace
