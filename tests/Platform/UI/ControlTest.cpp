/*
 * Drives a stepper, a segmented control, a switch and a button with simulated mouse input and
 * checks which control events come out, and in what order. The fixture puts the control in a
 * visible window, and a log subscribed to four event kinds collects them as strings. Changes made
 * from code are expected to stay silent, so the log should grow through user input only. Tests
 * clear the log between steps where the next comparison must start from nothing.
 */
#include "Platform/UI/views/Control.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/Testing/ViewTesting.h"
#include "Platform/UI/kernel/Responder.h"
#include "Platform/UI/views/Button.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Platform/UI/views/Stepper.h"
#include "Platform/UI/views/Switch.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Event = ui::Control::Event;
using ui::testing::pumpMainQueue;

namespace {

// Records the events of a control, in order.
struct EventLog
{
    QStringList entries;
    // The value function is optional. When given, it is called as the event fires, so the log
    // holds the value at that moment and not the final one.
    void watch(ui::Control &control, std::function<QString()> value = {})
    {
        const std::pair<Event, const char *> names[]
            = {{Event::TouchDown, "touchDown"}, {Event::TouchUpInside, "touchUpInside"},
                {Event::TouchUpOutside, "touchUpOutside"}, {Event::ValueChanged, "valueChanged"}};
        for (const auto &[event, name] : names)
            control.addTarget(event, [this, name = QString::fromLatin1(name), value](QObject *) {
                // Only valueChanged carries a value, as in "valueChanged 2"; the touch events are
                // logged by name alone.
                entries << (value && name == QLatin1String("valueChanged") ? name + QLatin1Char(' ') + value() : name);
            });
    }
};

class ControlTest : public ::testing::Test
{
protected:
    ControlTest()
    {
        window.resize(400, 300);
        new QVBoxLayout(&window);
    }
    // The layout hands the control to the window, which then owns it. Showing the window and
    // pumping the queue gives the control its geometry before a test aims the mouse at a part of
    // it.
    template<class T> T *add(T *control)
    {
        window.layout()->addWidget(control);
        window.show();
        pumpMainQueue();
        return control;
    }

    // Declared first so that it exists before the window is made and is still there when the
    // window is destroyed.
    ui::testing::Session session;
    QWidget window;
    EventLog log;
};

TEST_F(ControlTest, StepperSendsTouchDownThenEachStepThenTouchUpInside)
{
    auto *stepper = add(new ui::Stepper);
    stepper->setMaximumValue(5);
    stepper->setValue(1);
    // Subscribed after the starting value is set, so the log covers the presses alone.
    log.watch(*stepper, [stepper] { return QString::number(stepper->value()); });

    // One press held for three steps: the value goes from 1 to 4 between a single touchDown and a
    // single touchUpInside.
    ui::testing::pressStepper(*stepper, 3);
    EXPECT_EQ(
        log.entries, QStringList({"touchDown", "valueChanged 2", "valueChanged 3", "valueChanged 4", "touchUpInside"}));

    // Held past the maximum: it stops there and the plus half is disabled.
    log.entries.clear();
    ui::testing::pressStepper(*stepper, 4);
    EXPECT_EQ(stepper->value(), 5);
    EXPECT_EQ(log.entries, QStringList({"touchDown", "valueChanged 5", "touchUpInside"}));
    EXPECT_FALSE(stepper->canIncrement());
    log.entries.clear();
    // At the maximum the plus half ignores the press altogether, so not even touchDown is sent.
    ui::testing::pressStepper(*stepper, 1);
    EXPECT_TRUE(log.entries.isEmpty());

    // Released off the stepper.
    QTest::mousePress(stepper, Qt::LeftButton, {}, stepper->decrementRect().center());
    // The step from 5 to 4 has already happened when the button comes up. Releasing outside
    // changes the closing event but doesn't undo the step.
    QTest::mouseRelease(stepper, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(log.entries, QStringList({"touchDown", "valueChanged 4", "touchUpOutside"}));
}

TEST_F(ControlTest, SegmentedControlIsSilentWhenSetFromCode)
{
    auto *segments = add(new ui::SegmentedControl({"Groups", "Notes", "Both"}));
    log.watch(*segments, [segments] { return QString::number(segments->selectedSegment()); });
    segments->setSelectedSegment(1);
    EXPECT_EQ(segments->selectedSegment(), 1);
    EXPECT_TRUE(log.entries.isEmpty());

    ui::testing::tapSegment(*segments, 2);
    EXPECT_EQ(log.entries, QStringList({"valueChanged 2"}));
    // Inserting before the selected segment moves the selection from 2 to 3, so the same segment
    // stays selected. No event is sent for it.
    segments->insertSegment(QStringLiteral("First"), 0);
    EXPECT_EQ(segments->selectedSegment(), 3);
    // There are four segments now, so index 7 is out of range and clears the selection instead of
    // being clamped.
    segments->setSelectedSegment(7);
    EXPECT_EQ(segments->selectedSegment(), ui::SegmentedControl::kNoSegment);
    EXPECT_EQ(log.entries.size(), 1);
}

TEST_F(ControlTest, SwitchSendsValueChangedOnlyForClicks)
{
    auto *toggle = add(new ui::Switch);
    log.watch(*toggle, [toggle] { return QString::number(toggle->isOn()); });
    // Both values of the second argument are tried, and neither makes a change from code send an
    // event.
    toggle->setOn(true, false);
    toggle->setOn(false, true);
    EXPECT_TRUE(log.entries.isEmpty());
    ui::testing::setSwitch(*toggle, true);
    // The switch is already on, so asking for the same state again adds nothing to the log.
    ui::testing::setSwitch(*toggle, true);
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(log.entries, QStringList({"touchDown", "valueChanged 1", "touchUpInside"}));
}

TEST_F(ControlTest, ButtonReportsInsideOrOutsideAndNamedActionsRunOnTheTarget)
{
    struct Target : ui::Responder
    {
    } target;
    int saved = 0;
    target.registerAction(QStringLiteral("save"), [&](QObject *) { ++saved; });
    auto *button = add(new ui::Button(QStringLiteral("Save")));
    log.watch(*button);
    // This action is found by name on the target and runs alongside the log's own subscriptions to
    // the same event.
    button->addTarget(Event::TouchUpInside, &target, QStringLiteral("save"));

    EXPECT_TRUE(ui::testing::tapButton(window, QStringLiteral("Save")));
    EXPECT_FALSE(ui::testing::tapButton(window, QStringLiteral("Cancel")));
    QTest::mousePress(button, Qt::LeftButton);
    // A release outside the button sends touchUpOutside, which the save action isn't bound to.
    // That is why two presses leave the counter at 1.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, -30));
    EXPECT_EQ(log.entries, QStringList({"touchDown", "touchUpInside", "touchDown", "touchUpOutside"}));
    EXPECT_EQ(saved, 1);
}

} // namespace
