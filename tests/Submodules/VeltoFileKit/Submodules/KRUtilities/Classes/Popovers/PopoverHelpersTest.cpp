/*
 * Presents and dismisses popovers on a navigation controller that is the window's root, and
 * searches view trees for the focused view. The base fixture builds that screen on a tablet; a
 * derived one repeats it on a phone, where a handler turns the popover into a full-screen
 * presentation. Presenting and dismissing finish on the main queue, so the tests pump it before
 * they look at what is presented.
 */
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/NavigationController.h"
#include "Platform/UI/kernel/Window.h"
#include "Platform/UI/views/NavigationBar.h"
#include "Platform/UI/views/NavigationItem.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/KRDefaultPopoverHandling.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewControllerPopovers.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/Popovers/ViewFirstResponder.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "TitledController.h"

using platform::Device;
using ui::ViewController;
using ui::testing::pumpMainQueue;

namespace {

class PopoverHelpersTest : public ::testing::Test
{
protected:
    explicit PopoverHelpersTest(Device::InterfaceIdiom idiom = Device::InterfaceIdiom::Tablet)
        : session(idiom)
    {
        navigation = std::make_shared<ui::NavigationController>(screen);
        session.window().setRootViewController(navigation);
        screen->navigationItem().setRightBarButtonItem(button);
        pumpMainQueue();
    }

    // Declared first so that it is built before the controllers and the button, and destroyed
    // after them.
    ui::testing::Session session;
    std::shared_ptr<ViewController> screen = titled(QStringLiteral("Screen"));
    std::shared_ptr<ui::NavigationController> navigation;
    ui::BarButtonItem button {ui::BarButtonItem::SystemItem::Action};
};

TEST_F(PopoverHelpersTest, DismissingIfNeededRunsTheCompletionOnceEitherWay)
{
    int runs = 0;
    kr_dismissViewControllerIfNeededAnimated(*navigation, true, [&] { ++runs; });
    EXPECT_EQ(runs, 1) << "nothing presented: at once";
    // The completion may be left out, and having nothing to dismiss is no error.
    kr_dismissViewControllerIfNeededAnimated(*navigation, true);

    navigation->present(titled(QStringLiteral("Sheet")), false);
    pumpMainQueue();
    // With a sheet up, the completion waits for the dismissal to finish, so the count stays at 1
    // until the pump below takes it to 2.
    kr_dismissViewControllerIfNeededAnimated(*navigation, true, [&] { ++runs; });
    EXPECT_EQ(runs, 1) << "handed to the dismissal";
    pumpMainQueue();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
}

TEST_F(PopoverHelpersTest, APopoverReplacesWhatIsPresentedAlready)
{
    auto first = titled(QStringLiteral("First"));
    kr_presentPopoverWithViewController(*navigation, first, button);
    pumpMainQueue();
    EXPECT_EQ(navigation->presentedViewController(), first.get());
    EXPECT_EQ(first->modalPresentationStyle(), ViewController::ModalPresentationStyle::Popover);
    EXPECT_EQ(first->popoverAnchor().arrows, ui::PopoverArrowDirections(ui::PopoverArrowDirection::Any));

    auto second = titled(QStringLiteral("Second"));
    // The first popover is still up here. One call has to close it and show the second, without
    // the caller dismissing anything.
    kr_presentPopoverWithViewController(*navigation, second, button);
    pumpMainQueue();
    EXPECT_EQ(navigation->presentedViewController(), second.get());
    EXPECT_FALSE(first->isShown());
}

class PhonePopoverHelpersTest : public PopoverHelpersTest
{
protected:
    PhonePopoverHelpersTest()
        : PopoverHelpersTest(Device::InterfaceIdiom::Phone)
    { }
    std::shared_ptr<KRDefaultPopoverHandling> handling = std::make_shared<KRDefaultPopoverHandling>();
};

TEST_F(PhonePopoverHelpersTest, OnPhonesTheContentShowsFullScreenWithADoneButtonThatCloses)
{
    EXPECT_EQ(handling->adaptivePresentationStyleForPresentationController(),
        ViewController::ModalPresentationStyle::FullScreen);
    auto content = titled(QStringLiteral("Fonts"));
    // The handler puts the content inside a navigation controller so that there is a bar to hold
    // the Done button. The presented controller is therefore the wrapper, with the content as its
    // top screen.
    kr_presentPopoverWithViewController(*navigation, content, button, handling);
    pumpMainQueue();
    auto *wrapper = qobject_cast<ui::NavigationController *>(navigation->presentedViewController());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->topViewController(), content.get());
    const auto right = content->navigationItem().rightBarButtonItems();
    ASSERT_EQ(right.size(), 1);
    EXPECT_EQ(right.at(0).style(), ui::BarButtonItem::Style::Done);

    // The Done button, clicked for real, closes the popover's stand-in.
    const QList<QToolButton *> buttons = wrapper->navigationBar()->buttons();
    ASSERT_FALSE(buttons.isEmpty());
    QTest::mouseClick(buttons.last(), Qt::LeftButton);
    pumpMainQueue();
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
}

TEST_F(PhonePopoverHelpersTest, APresentedNavigationControllerGetsTheButtonOnItsFirstScreen)
{
    auto first = titled(QStringLiteral("First"));
    auto presented = std::make_shared<ui::NavigationController>(first);
    auto top = titled(QStringLiteral("Top"));
    presented->push(top, false);
    pumpMainQueue();
    // Null means that no replacement is needed: the presented controller already has a navigation
    // bar, so it is kept and only gains the button. The button goes on the first screen even
    // though another one is on top.
    EXPECT_EQ(handling->viewControllerForAdaptivePresentationStyle(presented), nullptr);
    EXPECT_EQ(first->navigationItem().rightBarButtonItems().size(), 1);
    EXPECT_TRUE(top->navigationItem().rightBarButtonItems().isEmpty());
}

TEST(FindFirstResponderTest, FindsTheFocusedViewDepthFirst)
{
    ui::testing::Session session;
    auto root = std::make_shared<ViewController>();
    session.window().setRootViewController(root);
    // The field sits three levels below outer, so looking at direct children alone would miss it.
    // The other field is on a separate branch under the root view.
    QWidget *outer = new QWidget(root->view());
    QWidget *middle = new QWidget(outer);
    QWidget *inner = new QWidget(middle);
    auto *field = new QLineEdit(inner);
    auto *other = new QLineEdit(root->view());
    pumpMainQueue();
    EXPECT_EQ(findFirstResponder(outer), nullptr) << "no first responder yet";

    field->setFocus();
    pumpMainQueue();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(findFirstResponder(root->view()), field);
    EXPECT_EQ(findFirstResponder(field), field);
    // The search stays within the subtree it is given: focus elsewhere in the same window does not
    // count, and a null start gives null.
    EXPECT_EQ(findFirstResponder(other), nullptr);
    EXPECT_EQ(findFirstResponder(nullptr), nullptr);
}

} // namespace
