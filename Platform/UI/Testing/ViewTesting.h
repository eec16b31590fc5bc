#pragma once

#include "Platform/UI/kernel/GestureRecognizer.h"

#include <QPointF>
#include <QString>
#include <QUrl>
#include <QVariant>

class QWidget;

namespace ui {
class SegmentedControl;
class Stepper;
class Switch;
} // namespace ui

namespace ui::testing {

// The value on screen now, mid-flight included (Animations::presentationValue).
QVariant animatedValue(QWidget &view, const char *property);
// Puts the recognizer in the state with the translation and runs its actions, as a recognized gesture would.
void fireGesture(GestureRecognizer &recognizer, GestureState state, QPointF translation = {});
// Clicks the switch when it is not yet `on` (a real click: valueChanged is sent).
void setSwitch(Switch &control, bool on);
// Clicks the segment (a real click: valueChanged is sent).
void tapSegment(SegmentedControl &control, int index);
// Holds the plus half (minus for negative steps) with a real press until the value has moved `steps` times
// (repeating on the test's clock), then releases it.
void pressStepper(Stepper &stepper, int steps);
// Fixes the content size category (empty: follow the desktop again) and delivers the notification.
void setContentSizeCategory(const QString &category);
// Clicks the visible, enabled button titled so in `root` (or `root` itself); false when there is none.
bool tapButton(QWidget &root, const QString &title);
// How the next document picker is answered, with no dialog: the URL (open: the document; export and move: the
// folder), or cancel.
void answerNextDocumentPicker(const QUrl &url);
void cancelNextDocumentPicker();

} // namespace ui::testing
