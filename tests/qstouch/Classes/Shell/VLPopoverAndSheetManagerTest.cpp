// The registry of popovers, sheets and alerts on real presentations, in both layouts.

#include "qstouch/Classes/Shell/VLPopoverAndSheetManager.h"

#include "Platform/Foundation/System/Assertion.h"
#include "Platform/UI/Testing/AlertTesting.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/ViewGeometry.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/presentation/ActionSheet.h"
#include "Platform/UI/presentation/ActivitySheet.h"
#include "Platform/UI/presentation/PopoverController.h"
#include "Platform/UI/presentation/PopoverView.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Platform/UI/views/Toolbar.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/support/TestCase.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Idiom = platform::Device::InterfaceIdiom;
using Manager = VLPopoverAndSheetManager;

// Tests that loop over this list build a new Stage for each idiom inside the loop, so no item or
// presentation carries over from the tablet pass to the phone pass.
const Idiom kIdioms[] = {Idiom::Tablet, Idiom::Phone};

const char *idiomName(Idiom idiom)
{
    return idiom == Idiom::Tablet ? "tablet" : "phone";
}

// Records what the manager tells a popover's delegate.
class RecordingDelegate : public VLPopoverDismissalDelegate
{
public:
    // The prefix keeps the two callbacks apart in one list, so a single comparison checks the
    // route, the identifier, the order and the number of reports.
    void popoverWasDismissedByUser(const QString &identifier) override { calls << "user:" + identifier; }
    void popoverWasDismissedViaCode(const QString &identifier) override { calls << "code:" + identifier; }
    QStringList calls;
};

// The owner of an alert with its own delegate: tells the manager when its alert closed.
class AlertOwner : public ui::AlertViewDelegate
{
public:
    explicit AlertOwner(QString identifier)
        : m_identifier(std::move(identifier))
    { }
    // Ignores the alert and the button and passes on only the identifier. The manager therefore
    // has to work out from its own stack which item is meant, which matters when two items share
    // an identifier or another item lies above the alert.
    void didDismiss(ui::AlertView &, int) override { Manager::itemWithIdentifierWasDismissed(m_identifier); }

private:
    QString m_identifier;
};

// A window with a navigation root, a fresh manager and a clean assertion record.
struct Stage
{
    explicit Stage(Idiom idiom)
        : session(idiom)
    {
        // The manager and the assertion record are static state shared by the tests, so both are
        // reset before anything is presented. Otherwise the list and failure count could start
        // with what an earlier stage left.
        Manager::resetForTesting();
        platform::Assertion::resetForTesting();
        root = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        session.window().setRootViewController(root);
        ui::testing::pumpMainQueue();
    }
    // The destructor body runs before the members are destroyed, so the manager lets go of its
    // items while the window, the root and the alert owners still exist.
    ~Stage() { Manager::resetForTesting(); }

    // What presents now: the top of the presentations.
    std::shared_ptr<ui::ViewController> presenter() { return ui::testing::topScreen()->shared_from_this(); }
    std::shared_ptr<ui::AlertView> showAlert(const QString &identifier, std::shared_ptr<AlertOwner> owner = {})
    {
        // The identifier doubles as the alert's title, and Cancel is the only button. Without an
        // owner nothing in the test tells the manager that the alert has closed.
        auto alert = ui::AlertView::make(identifier, QStringLiteral("message"), owner, QStringLiteral("Cancel"));
        // An alert view refers to its delegate weakly, so this list keeps the owner alive to hear
        // the answer. A null owner is appended too and has no effect.
        owners.append(owner);
        Manager::showAlertView(alert, identifier);
        ui::testing::pumpMainQueue();
        return alert;
    }
    // A tablet popover from a rectangle, or a phone overlay.
    std::shared_ptr<ui::ViewController> showPopover(const QString &identifier)
    {
        auto content = std::make_shared<ui::ViewController>();
        // The frame is set before presenting because the manager may take the content's size from
        // it, as the phone overlay test further down relies on.
        ui::setFrame(*content->view(), QRect(0, 0, 320, 300));
        Manager::presentPopoverForController(
            content, identifier, QRect(100, 100, 10, 10), root->view(), root, Manager::kStyleOverlay);
        // Finishes the presentation before returning, so a following showPopover, answer or close
        // meets an item that is fully on screen.
        ui::testing::pumpMainQueue();
        return content;
    }
    QStringList ids() const
    {
        // Lists the stack from the bottom up: an alert shown before a popover gives {"alert",
        // "popover"}, and the last entry is the current item.
        QStringList list;
        for (const Manager::Item &item : Manager::activeList())
            list << item.identifier;
        return list;
    }

    // Declared first, so it is built before the root and destroyed after it and the owners.
    ui::testing::Session session;
    std::shared_ptr<ui::NavigationController> root;
    QList<std::shared_ptr<AlertOwner>> owners;
};

TEST(VLPopoverAndSheetManagerTest, AnEmptyStackAnswersNothingAndClosesNothing)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        int calls = 0;
        // Without an instance, and with an empty one.
        EXPECT_FALSE(Manager::dismissPopoverOrSheet(false, [&](const QString &) { ++calls; }));
        // isNull is stricter than isEmpty: the answer for no item has to be a null string, not
        // merely one without characters.
        EXPECT_TRUE(Manager::identifierOfCurrentPopoverOrSheet().isNull());
        EXPECT_TRUE(Manager::identifierOfCurrentSheetOrAlert().isNull());
        EXPECT_EQ(Manager::currentPopover(), nullptr);
        EXPECT_EQ(Manager::currentPopoverController(), nullptr);
        EXPECT_EQ(Manager::currentSheet(), nullptr);
        EXPECT_EQ(Manager::currentAlert(), nullptr);
        EXPECT_TRUE(Manager::currentAlertCtrlrID().isNull());
        EXPECT_FALSE(Manager::dismissPopoverOrSheet(true, [&](const QString &) { ++calls; }));
        // Completions are delivered on a later turn of the queue, so the zero count proves
        // something only after the queue has run.
        ui::testing::pumpMainQueue();
        EXPECT_EQ(calls, 0);
    }
}

TEST(VLPopoverAndSheetManagerTest, APopoverOverAnAlertIsTheCurrentItemAndClosesAloneWithTheCompletion)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        const auto alert = stage.showAlert(QStringLiteral("alert"), std::make_shared<AlertOwner>("alert"));
        const auto content = stage.showPopover(QStringLiteral("popover"));
        auto delegate = std::make_shared<RecordingDelegate>();
        // Registered only to show that it stays silent: when dismissPopoverOrSheet gets a
        // completion, the item it completes is not reported to its delegate as well.
        Manager::setPopoverDismissalDelegateForCurrentPopover(delegate);

        // Both identifier queries look at the top item alone. The alert is still on the stack and
        // visible, yet it is not answered while the popover covers it.
        EXPECT_TRUE(Manager::identifierOfCurrentSheetOrAlert().isNull());
        EXPECT_EQ(Manager::identifierOfCurrentPopoverOrSheet(), "popover");
        EXPECT_EQ(Manager::currentPopover(), content);
        // On the tablet the content sits in a popover controller. On the phone it is an overlay
        // without one, so currentPopover answers but currentPopoverController is null.
        EXPECT_EQ(Manager::currentPopoverController() != nullptr, idiom == Idiom::Tablet);
        // Naming an item that is not on top changes nothing.
        Manager::itemWithIdentifierWasDismissed(QStringLiteral("alert"));
        EXPECT_EQ(stage.ids(), QStringList({"alert", "popover"}));

        QStringList completed;
        // With true, only the top item closes: {"alert", "popover"} becomes {"alert"} before the
        // call returns, while the completion waits for the next pump.
        EXPECT_TRUE(Manager::dismissPopoverOrSheet(true, [&](const QString &id) { completed << id; }));
        EXPECT_EQ(stage.ids(), QStringList({"alert"}));
        EXPECT_TRUE(completed.isEmpty()) << "completions come on a later turn";
        ui::testing::pumpMainQueue();
        EXPECT_EQ(completed, QStringList({"popover"}));
        EXPECT_TRUE(delegate->calls.isEmpty()) << "the completion replaces the delegate's report";
        EXPECT_EQ(Manager::identifierOfCurrentSheetOrAlert(), "alert");
        EXPECT_EQ(Manager::currentAlert(), alert);
        EXPECT_TRUE(alert->isVisible());
    }
}

TEST(VLPopoverAndSheetManagerTest, ClosingAllReportsTheUpperItemsToTheirDelegatesAndCompletesTheBottomOne)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        auto upper = std::make_shared<RecordingDelegate>();
        auto top = std::make_shared<RecordingDelegate>();
        // Each layout builds its own three-item stack, but the identifiers are the same, so the
        // checks after the branch hold for both. The bottom item gets no delegate because the
        // completion is expected to answer for it.
        if (idiom == Idiom::Tablet) {
            stage.showAlert(QStringLiteral("bottom"));
            stage.showPopover(QStringLiteral("upper"));
            Manager::setPopoverDismissalDelegateForCurrentPopover(upper);
            stage.showPopover(QStringLiteral("top"));
            Manager::setPopoverDismissalDelegateForCurrentPopover(top);
        } else {
            // An overlay, a modal popover and an activity view that it presents.
            stage.showPopover(QStringLiteral("bottom"));
            Manager::presentPhonePopoverWithController(
                std::make_shared<ui::ViewController>(), QStringLiteral("upper"), stage.root, Manager::kStyleNormal);
            Manager::setPopoverDismissalDelegateForCurrentPopover(upper);
            // The modal popover must be fully presented before presenter() is asked for, since
            // that returns whatever is on top of the presentations at that moment.
            ui::testing::pumpMainQueue();
            Manager::presentPhonePopoverWithController(
                std::make_shared<ui::ActivitySheet>(QList<ui::ActivityItem> {QStringLiteral("text")}),
                QStringLiteral("top"), stage.presenter(), Manager::kStyleNormal);
            Manager::setPopoverDismissalDelegateForCurrentPopover(top);
            ui::testing::pumpMainQueue();
        }
        ASSERT_EQ(stage.ids(), QStringList({"bottom", "upper", "top"}));
        // Taken before the close, because the item leaves the list with it. The QPointer turns
        // null if the widget is deleted, so the last check accepts a widget that is gone, one
        // detached from its parent, or none at all.
        const QPointer<QWidget> overlay = Manager::activeList().first().specialView;

        QStringList completed;
        // With false, the whole stack closes, but the completion runs once, for "bottom". The
        // items above it, "upper" and "top", are each reported to their own delegates as closed by
        // code.
        EXPECT_TRUE(Manager::dismissPopoverOrSheet(false, [&](const QString &id) { completed << id; }));
        EXPECT_TRUE(stage.ids().isEmpty());
        ui::testing::pumpMainQueue();
        EXPECT_EQ(completed, QStringList({"bottom"}));
        EXPECT_EQ(upper->calls, QStringList({"code:upper"}));
        // The reports are read after the pump, and each delegate must hold exactly one entry, so a
        // second report for the same close would fail here as well.
        EXPECT_EQ(top->calls, QStringList({"code:top"}));
        // Everything went from the screen too.
        EXPECT_EQ(ui::testing::presentedStack().size(), 1);
        EXPECT_TRUE(ui::PopoverController::visiblePopovers().isEmpty());
        EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
        EXPECT_TRUE(overlay.isNull() || !overlay->parent());
    }
}

TEST(VLPopoverAndSheetManagerTest, TheOKAlertIsOnTheStackOnceShownAndItsOKClosesOnlyItsOwnItem)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        stage.showPopover(QStringLiteral("below"));
        QStringList handled;
        Manager::showAlertTitled(
            QStringLiteral("Title"), QStringLiteral("Message"),
            [&](const ui::AlertController::Action &action) { handled << action.title; }, QStringLiteral("ok"),
            stage.root);
        // Not on the stack until its presentation has completed; OK picked meanwhile waits for it.
        EXPECT_EQ(stage.ids(), QStringList({"below"}));
        ASSERT_EQ(ui::testing::topAlertTitle(), "Title");
        // Picks OK before the queue has had a turn, while the stack holds only "below". The next
        // pump then has to finish the presentation and deliver the pick, and no "ok" item may be
        // left behind on the stack.
        ASSERT_TRUE(ui::AlertController::presentedAlerts().last()->pickAction(0));
        ui::testing::pumpMainQueue();
        EXPECT_EQ(handled, QStringList({"OK"}));
        EXPECT_EQ(stage.ids(), QStringList({"below"}));
        EXPECT_TRUE(ui::testing::topAlertTitle().isEmpty());
    }
}

TEST(VLPopoverAndSheetManagerTest, TheOKAlertUnderAPopoverLeavesThePopoverOnTopAndGoesWhenItIsUncovered)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        int handled = 0;
        // The presenter is the top screen, here the navigation root, as nothing else has been
        // presented yet. After the pump the alert is the only item, so it can be read back as the
        // current one.
        Manager::showAlertTitled(
            QStringLiteral("Title"), QStringLiteral("Message"), [&](const ui::AlertController::Action &) { ++handled; },
            QStringLiteral("ok"), stage.presenter());
        ui::testing::pumpMainQueue();
        EXPECT_EQ(Manager::currentAlertCtrlrID(), "ok");
        const auto content = stage.showPopover(QStringLiteral("popover"));

        // The alert is answered while it lies under the popover. Its handler runs at once, but its
        // item stays on the stack because only the top item can be taken off.
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(Manager::identifierOfCurrentPopoverOrSheet(), "popover");
        EXPECT_EQ(Manager::currentPopover(), content);

        // Capturing covers just the dismissal, so the single expected line belongs to the removal
        // of the closed alert. It must name "ok", the item that went along unasked.
        qstest::startCapturingLog();
        // One item is asked for, yet two leave: the popover goes, which uncovers the answered
        // alert, and that is dropped too. Were it to stay, it would remain current with nothing on
        // screen to close it.
        EXPECT_TRUE(Manager::dismissPopoverOrSheet(true));
        qstest::stopCapturingLog();
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(stage.ids().isEmpty());
        EXPECT_TRUE(Manager::identifierOfCurrentSheetOrAlert().isNull()) << "a closed alert holds back nothing";
        const QStringList lines = qstest::takeLogLines();
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().contains("\"ok\"")) << lines.first().toStdString();
    }
}

TEST(VLPopoverAndSheetManagerTest, AnAlertOrSheetClosedUnderAnotherItemGoesWhenUncoveredDecidedByTheObject)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        // One identifier for two items: the upper one's close must not take the alert, which still shows.
        const auto alert = stage.showAlert(QStringLiteral("same"), std::make_shared<AlertOwner>("same"));
        stage.showPopover(QStringLiteral("same"));
        // The identifier matches both items. The popover on top is removed, and the uncovered
        // alert is kept because the alert object is still visible, even though its name was the
        // one reported.
        Manager::itemWithIdentifierWasDismissed(QStringLiteral("same"));
        EXPECT_EQ(stage.ids(), QStringList({"same"}));
        EXPECT_EQ(Manager::currentAlert(), alert);

        // Answered under a popover, the alert stays until the popover goes, then goes too.
        stage.showPopover(QStringLiteral("popover"));
        // The owner reports "same" while "popover" is on top, so the stack does not change yet.
        // The manager has to notice later, from the alert itself, that it has closed.
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Cancel")));
        EXPECT_EQ(stage.ids(), QStringList({"same", "popover"}));
        EXPECT_TRUE(Manager::dismissPopoverOrSheet(true));
        // Checked before the pump: the popover and the answered alert both leave the stack within
        // the dismissal call, not on a later turn.
        EXPECT_TRUE(stage.ids().isEmpty());
        ui::testing::pumpMainQueue();

        // So does a sheet whose owner reports it while a popover lies above it.
        auto sheet = ui::ActionSheet::make(QStringLiteral("sheet"), std::make_shared<ui::ActionSheetDelegate>(),
            QStringLiteral("Cancel"), QString(), {QStringLiteral("Share")});
        Manager::showActionSheet(sheet, QStringLiteral("sheet"), stage.root->view());
        ui::testing::pumpMainQueue();
        stage.showPopover(QStringLiteral("popover"));
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("Share")));
        // The test makes the owner's report itself. The sheet is not on top, so the report leaves
        // {"sheet", "popover"} as it was.
        Manager::itemWithIdentifierWasDismissed(QStringLiteral("sheet"));
        EXPECT_EQ(stage.ids(), QStringList({"sheet", "popover"}));
        // Reporting a close uncovers closed items just as dismissPopoverOrSheet does: the popover
        // leaves, and the answered sheet below it goes in the same call.
        Manager::itemWithIdentifierWasDismissed(QStringLiteral("popover"));
        EXPECT_TRUE(stage.ids().isEmpty());
    }
}

TEST(VLPopoverAndSheetManagerTest, ATabletPopoverClosedByATapOutsideLeavesWithoutAReport)
{
    Stage stage(Idiom::Tablet);
    stage.showAlert(QStringLiteral("alert"));
    stage.showPopover(QStringLiteral("popover"));
    auto delegate = std::make_shared<RecordingDelegate>();
    Manager::setPopoverDismissalDelegateForCurrentPopover(delegate);
    // A tap outside takes the popover off the stack without either delegate callback, unlike the
    // Dismiss area of the phone overlay, which is reported as a close by the user.
    ASSERT_TRUE(ui::testing::tapOutsidePopover());
    ui::testing::pumpMainQueue();
    EXPECT_EQ(stage.ids(), QStringList({"alert"}));
    EXPECT_TRUE(delegate->calls.isEmpty());
}

TEST(VLPopoverAndSheetManagerTest, ATabletPopoverFromARectangleShowsItsWholeContent)
{
    // An overlay's content below its navigation bar; a share sheet just tall enough for its buttons.
    {
        // The inner scope ends this stage before the next one is built, so two sessions never
        // exist at once and the second search finds only its own popover.
        Stage stage(Idiom::Tablet);
        auto navigation = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        navigation->setPreferredContentSize(QSize(320, 200));
        Manager::presentPopoverForController(navigation, QStringLiteral("menu"), QRect(10, 10, 20, 20),
            stage.root->view(), stage.root, Manager::kStyleOverlay);
        ui::testing::pumpMainQueue();
        auto *popover = stage.session.window().findChild<ui::PopoverView *>();
        ASSERT_NE(popover, nullptr);
        // The preferred size counts the content alone, so the popover must add the bar's height to
        // 200. Without that, the bar would cover the content or cut it short.
        EXPECT_EQ(popover->contentSize(), QSize(320, 200 + ui::frame(*navigation->navigationBar()).height()));
    }
    Stage stage(Idiom::Tablet);
    auto sheet = std::make_shared<ui::ActivitySheet>(QList<ui::ActivityItem> {QStringLiteral("text")});
    Manager::presentPopoverForController(
        sheet, QStringLiteral("UIActivity"), QRect(10, 10, 20, 20), stage.root->view(), stage.root, 0);
    ui::testing::pumpMainQueue();
    auto *popover = stage.session.window().findChild<ui::PopoverView *>();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->contentSize(), sheet->preferredContentSize());
    EXPECT_EQ(popover->contentSize().width(), 320);
    // Being shorter than the default size shows that the height comes from the sheet's own
    // preference and not from the fallback.
    EXPECT_LT(popover->contentSize().height(), ui::PopoverController::kDefaultContentSize.height());
}

TEST(VLPopoverAndSheetManagerTest, ThePhoneOverlayLeavesADismissAreaAboveItsContentUnlessTheContentIsTooTall)
{
    struct Case
    {
        // The height of the content without the bar that the manager's wrapper adds.
        int contentHeight;
        int gap; // the Dismiss area's height, 0 for none
    };
    // The phone window is 390 x 844; the wrapper's bar is 44 high.
    for (const Case &test : {Case {300, 844 - 344}, Case {800, 0}, Case {1000, 0}}) {
        SCOPED_TRACE(test.contentHeight);
        Stage stage(Idiom::Phone);
        auto content = std::make_shared<ui::ViewController>();
        ui::setFrame(*content->view(), QRect(0, 0, 390, test.contentHeight));
        Manager::presentModalViewController(
            content, QStringLiteral("overlay"), ui::BarButtonItem(), stage.root, Manager::kStyleOverlay);
        auto delegate = std::make_shared<RecordingDelegate>();
        Manager::setPopoverDismissalDelegateForCurrentPopover(delegate);
        ui::testing::pumpMainQueue();

        // value(0) gives a default item when the list is empty, so a failed presentation ends at
        // the assertion below instead of reading out of range. The copy also outlives the item's
        // removal from the list.
        const Manager::Item item = Manager::activeList().value(0);
        ASSERT_TRUE(item.specialView);
        EXPECT_EQ(ui::frame(*item.specialView), ui::frame(*stage.root->view()));
        ASSERT_TRUE(content->navigationController());
        // The wrapper sits at the bottom of the window: for 300 its frame starts at 500 and is 344
        // high. Without a gap it starts at 0 and is held to the window's 844, even for content of
        // 1000.
        EXPECT_EQ(ui::frame(*content->navigationController()->view()),
            QRect(0, test.gap, 390, test.gap ? test.contentHeight + 44 : 844));
        auto *area = item.specialView->findChild<QAbstractButton *>(QStringLiteral("dismissArea"));
        ASSERT_EQ(area != nullptr, test.gap > 0);
        if (area) {
            EXPECT_EQ(ui::frame(*area), QRect(0, 0, 390, test.gap));
            EXPECT_EQ(area->accessibleName(), "Dismiss");
            QTest::mouseClick(area, Qt::LeftButton, {}, area->rect().center());
        } else {
            // Without a Dismiss area the bar's first right button closes the overlay. Both ways
            // must end in the same single "user:overlay" report.
            content->navigationItem().rightBarButtonItems().value(0).trigger();
        }
        EXPECT_TRUE(stage.ids().isEmpty());
        ui::testing::pumpMainQueue();
        EXPECT_EQ(delegate->calls, QStringList({"user:overlay"}));
        EXPECT_TRUE(item.specialView.isNull() || !item.specialView->parent());
    }
}

TEST(VLPopoverAndSheetManagerTest, APhonePopoverThatHidTheToolbarShowsItAgainBeforeItsClosingStarts)
{
    Stage stage(Idiom::Phone);
    // The toolbar has to be showing first, or neither its hiding nor its return could be observed.
    stage.root->setToolbarHidden(false);
    auto content = std::make_shared<ui::ViewController>();
    // The presenter is the screen inside the navigation controller, not the controller itself, so
    // the manager has to find the toolbar through the controller that encloses it.
    Manager::presentModalViewController(content, QStringLiteral("modal"), ui::BarButtonItem(),
        stage.root->topViewController()->shared_from_this(), Manager::kStyleNormal);
    EXPECT_TRUE(stage.root->isToolbarHidden());
    ui::testing::pumpMainQueue();
    const ui::BarButtonItem dismiss = content->navigationItem().rightBarButtonItems().value(0);
    EXPECT_EQ(dismiss.accessibilityLabel(), "Dismiss");
    EXPECT_EQ(dismiss.style(), ui::BarButtonItem::Style::Done);
    ASSERT_NE(content->presentingViewController(), nullptr);

    QStringList completed;
    EXPECT_TRUE(Manager::dismissPopoverOrSheet(true, [&](const QString &id) { completed << id; }));
    // Checked before the pump, while the wrapper is still on its way out: the toolbar must be back
    // when the closing starts, not once it has finished.
    EXPECT_FALSE(stage.root->isToolbarHidden());
    EXPECT_TRUE(content->navigationController()->isBeingDismissed());
    ui::testing::pumpMainQueue();
    EXPECT_EQ(completed, QStringList({"modal"}));
    EXPECT_EQ(content->presentingViewController(), nullptr);
}

TEST(VLPopoverAndSheetManagerTest, BrokenContractsAreRefusedWithTheirMessageAndShowNothing)
{
    // The reports this test checks.
    const qstest::ExpectedAssertions expectedReports;
    struct Case
    {
        Idiom idiom;
        QString message;
        std::function<void(Stage &)> call;
    };
    // Makes a new controller for each call, so no case works with one that an earlier case has
    // already handed to the manager.
    const auto content = [] { return std::make_shared<ui::ViewController>(); };
    const QString id = QStringLiteral("id");
    const Case cases[] = {
        {Idiom::Phone, "Must present UIActivityView normally",
            [&](Stage &stage) {
                Manager::presentModalViewController(
                    std::make_shared<ui::ActivitySheet>(QList<ui::ActivityItem> {QStringLiteral("text")}), id,
                    ui::BarButtonItem(), stage.root, Manager::kStyleOverlay);
            }},
        {Idiom::Phone, "VLPopoverAndSheetManager: Unknown popover presentation style",
            [&](Stage &stage) {
                Manager::presentPopoverForController(content(), id, QRect(), stage.root->view(), stage.root, 1);
            }},
        {Idiom::Tablet, "Can't handle nil controller, presenter or idString",
            [&](Stage &stage) {
                // The null identifier is the only broken argument here, so the message can come
                // from no other check. The popover case after it breaks only the source view.
                Manager::presentModalViewController(content(), QString(), ui::BarButtonItem(), stage.root, 0);
            }},
        {Idiom::Tablet, "Can't handle nil controller, view, presenter, or idString",
            [&](Stage &stage) {
                Manager::presentPopoverForController(content(), id, QRect(), nullptr, stage.root, 0);
            }},
        {Idiom::Phone, "Can't handle nil sheet, bar button item or idString",
            [&](Stage &) { Manager::showActionSheet(ui::ActionSheet::make("t", {}, "Cancel"), id, nullptr, true); }},
        {Idiom::Phone, "Can't handle nil sheet, bar or idString",
            [&](Stage &) {
                // The cast selects the toolbar overload, which has its own message; a bare nullptr
                // would not say which kind of anchor is meant.
                Manager::showActionSheet(
                    ui::ActionSheet::make("t", {}, "Cancel"), id, static_cast<ui::Toolbar *>(nullptr));
            }},
        {Idiom::Tablet, "Can't handle nil sheet or idString",
            [&](Stage &stage) { Manager::showActionSheet(nullptr, id, stage.root->view()); }},
        {Idiom::Tablet, "Can't handle nil alert or idString",
            [&](Stage &) { Manager::showAlertView(ui::AlertView::make("t", "m", {}, "OK"), QString()); }},
        {Idiom::Phone, "Can't handle nil alert, or already have delegate assigned",
            [&](Stage &stage) {
                auto owner = std::make_shared<AlertOwner>("x");
                // Keeps the owner beyond this lambda, so the alert's weak delegate reference stays
                // valid through the pump that follows the call.
                stage.owners << owner;
                Manager::showUndelegatedAlertView(ui::AlertView::make("t", "m", owner, "OK"));
            }},
        {Idiom::Tablet, "Can't handle nil ID, title, message, or presenter",
            [&](Stage &) { Manager::showAlertTitled("t", "m", {}, id, nullptr); }},
        {Idiom::Phone, "Can't handle nil ID, alertController, or presenter",
            [&](Stage &stage) { Manager::showAlertController(nullptr, id, stage.root); }},
        {Idiom::Tablet, "Current item is not a popover, so can't set dismissal delegate",
            [&](Stage &) {
                // No item exists at all here, and an empty stack is refused with the same message
                // as a top item of another kind.
                Manager::setPopoverDismissalDelegateForCurrentPopover(std::make_shared<RecordingDelegate>());
            }},
        {Idiom::Tablet, "Top item was not the popover", [&](Stage &) { Manager::popoverWasDismissed(nullptr); }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.message.toStdString());
        // A new stage resets the assertion record, so the count of 1 below belongs to this case
        // alone. After the pump the root must still be the only presentation, which shows that the
        // refused call queued nothing either.
        Stage stage(test.idiom);
        test.call(stage);
        ui::testing::pumpMainQueue();
        EXPECT_EQ(platform::Assertion::failureCount(), 1);
        EXPECT_EQ(platform::Assertion::lastMessage(), test.message);
        EXPECT_TRUE(stage.ids().isEmpty());
        EXPECT_EQ(ui::testing::presentedStack().size(), 1);
        EXPECT_TRUE(ui::PopoverController::visiblePopovers().isEmpty());
    }
}

TEST(VLPopoverAndSheetManagerTest, UndelegatedAlertsAreNamedAfterThemselvesAndLeaveWhenAnswered)
{
    for (const Idiom idiom : kIdioms) {
        SCOPED_TRACE(idiomName(idiom));
        Stage stage(idiom);
        auto first = ui::AlertView::make(QStringLiteral("first"), QStringLiteral("m"), {}, QStringLiteral("OK"));
        auto second = ui::AlertView::make(QStringLiteral("second"), QStringLiteral("m"), {}, QStringLiteral("OK"));
        Manager::showUndelegatedAlertView(first);
        ui::testing::pumpMainQueue();
        const QStringList firstIds = stage.ids();
        ASSERT_EQ(firstIds.size(), 1);
        // The alert was made without a delegate, so a live one here was assigned by the manager,
        // which also has to keep it alive because the alert does not.
        EXPECT_FALSE(first->delegate().expired());
        ASSERT_TRUE(ui::testing::answerAlert(QStringLiteral("OK")));
        // The manager's own delegate removes the item while the alert is being answered, so no
        // pump is needed before this check.
        EXPECT_TRUE(stage.ids().isEmpty());

        Manager::showUndelegatedAlertView(second);
        ui::testing::pumpMainQueue();
        // The identifier is the alert's address as a signed decimal number. As `first` is still
        // held by this test, the two addresses, and so the two identifiers, cannot be equal.
        const QString secondId = QString::number(qlonglong(reinterpret_cast<qintptr>(second.get())));
        EXPECT_EQ(stage.ids(), QStringList({secondId}));
        EXPECT_NE(firstIds.first(), secondId);
        // The tag is the same address cut down to an int, so where pointers are wider it keeps
        // only the low bits, and the full string is the one to compare by.
        EXPECT_EQ(second->tag(), int(reinterpret_cast<qintptr>(second.get())));
        // Closed by the manager, its own report then changes nothing.
        EXPECT_TRUE(Manager::dismissPopoverOrSheet(false));
        ui::testing::pumpMainQueue();
        EXPECT_TRUE(stage.ids().isEmpty());
        EXPECT_FALSE(second->isVisible());
        // The alert's report may arrive after its item has gone, and it must pass quietly rather
        // than count as a broken contract.
        EXPECT_EQ(platform::Assertion::failureCount(), 0);
    }
}

} // namespace
