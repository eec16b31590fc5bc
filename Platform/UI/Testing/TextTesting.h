#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <Qt>

namespace ui::testing {

// Real key and input-method events to the focus widget, the queue pumped after each, so that every key passes the
// edit funnel as a turn of its own. ASCII goes through QTest::keyClick ("\n" as Return, "\t" as Tab); anything
// else, a grapheme at a time, as a key without a key code carrying the text (keyClicks aborts on non-ASCII).
void typeText(const QString &text);
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// An input-method composition: each preedit as an update, then the commit (an empty commit cancels).
void compose(const QStringList &preedits, const QString &commit);
// Puts the text on the general pasteboard and presses Ctrl+V.
void paste(const QString &plain);
// Posts the keyboard's will and did notifications (show or hide) with the end frame and duration.
void postKeyboard(bool shown, const QRectF &endFrame, double duration);

} // namespace ui::testing
