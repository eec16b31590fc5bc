/*
 * Works single controls and gestures for a test and sets the answers and settings that screens ask
 * for. Switches, segments, steppers and buttons get real mouse clicks, while fireGesture writes
 * the recognizer's state directly. What changes the interface is followed by a pump of the queue.
 */
#include "Platform/UI/Testing/ViewTesting.h"

#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/Animations.h"
#include "Platform/UI/kernel/ContentSize.h"
#include "Platform/UI/presentation/DocumentPicker.h"
#include "Platform/UI/views/SegmentedControl.h"
#include "Platform/UI/views/Stepper.h"
#include "Platform/UI/views/Switch.h"

#include <QAbstractButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

namespace ui::testing {

QVariant animatedValue(QWidget &view, const char *property)
{
    return Animations::presentationValue(view, property);
}

void fireGesture(GestureRecognizer &recognizer, GestureState state, QPointF translation)
{
    // The gesture starts at the view's centre in global coordinates. Without a view the earlier
    // start stays.
    if (recognizer.m_view)
        recognizer.m_start = recognizer.m_view->mapToGlobal(QPointF(recognizer.m_view->rect().center()));
    // The translation counts from the start, not from the last call: 10 and then 30 ends at 30,
    // not 40. It is stored before setState, so whatever that call triggers sees the new position.
    recognizer.m_current = recognizer.m_start + translation;
    recognizer.m_tracking = state == GestureState::Began || state == GestureState::Changed;
    recognizer.setState(state);
    pumpMainQueue();
}

void setSwitch(Switch &control, bool on)
{
    // A click toggles, so it is sent only when the state differs.
    if (control.isOn() != on)
        QTest::mouseClick(&control, Qt::LeftButton);
    pumpMainQueue();
}

void tapSegment(SegmentedControl &control, int index)
{
    if (QToolButton *button = control.segmentButton(index))
        QTest::mouseClick(button, Qt::LeftButton);
    pumpMainQueue();
}

void pressStepper(Stepper &stepper, int steps)
{
    if (steps == 0)
        return;
    const QPoint at = (steps > 0 ? stepper.incrementRect() : stepper.decrementRect()).center();
    QTest::mousePress(&stepper, Qt::LeftButton, {}, at);
    pumpMainQueue();
    // The press itself makes the first step and the held button repeats the others. For 3 steps
    // the clock moves by the delay, then by one interval; -3 does the same on the decrement side.
    for (int done = 1; done < std::abs(steps); ++done)
        advanceClock(done == 1 ? Stepper::kRepeatDelay : Stepper::kRepeatInterval);
    QTest::mouseRelease(&stepper, Qt::LeftButton, {}, at);
    pumpMainQueue();
}

void setContentSizeCategory(const QString &category)
{
    ContentSize::setCategory(category);
    pumpMainQueue();
}

bool tapButton(QWidget &root, const QString &title)
{
    QList<QAbstractButton *> buttons = root.findChildren<QAbstractButton *>();
    // findChildren leaves out the root itself, so a root that is a button is added, in first
    // place.
    if (auto *self = qobject_cast<QAbstractButton *>(&root))
        buttons.prepend(self);
    for (QAbstractButton *button : buttons) {
        // Unlike in tapBarButton, a disabled match is passed over and the search goes on.
        if (button->text() != title || !button->isVisibleTo(root.window()) || !button->isEnabled())
            continue;
        QTest::mouseClick(button, Qt::LeftButton);
        pumpMainQueue();
        return true;
    }
    return false;
}

void answerNextDocumentPicker(const QUrl &url)
{
    DocumentPicker::setNextAnswerForTesting(url);
}

void cancelNextDocumentPicker()
{
    // No value stands for cancelling, which keeps it apart from any URL, even an empty one.
    DocumentPicker::setNextAnswerForTesting(std::nullopt);
}

} // namespace ui::testing
