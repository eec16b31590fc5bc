/*
 * Plays typing, input-method composition, pasting and the on-screen keyboard's notifications. Keys
 * and compositions go to whichever widget has the focus at that moment; with no focus they are
 * dropped without a failure. The queue is pumped after each event, so the next one meets the
 * settled result of the last.
 */
#include "Platform/UI/Testing/TextTesting.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/Pasteboard.h"
#include "Platform/UI/Testing/Session.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <QtTest/QTest>

namespace ui::testing {

namespace {

QWidget *focusWidget()
{
    return QApplication::focusWidget();
}

void send(QInputMethodEvent &event)
{
    if (QWidget *widget = focusWidget())
        QApplication::sendEvent(widget, &event);
    pumpMainQueue();
}

} // namespace

void typeText(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder answers -1 once the text is used up, which ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        const QString grapheme = text.mid(start, end - start);
        // Asked anew for each grapheme, since a key such as Tab may move the focus; the rest of
        // the text then goes to the new widget.
        QWidget *widget = focusWidget();
        if (!widget)
            return;
        const QChar first = grapheme.at(0);
        if (grapheme == QLatin1String("\n"))
            QTest::keyClick(widget, Qt::Key_Return);
        else if (grapheme == QLatin1String("\t"))
            QTest::keyClick(widget, Qt::Key_Tab);
        else if (grapheme.size() == 1 && first.unicode() >= 0x20 && first.unicode() < 0x7f)
            QTest::keyClick(widget, char(first.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, grapheme, Qt::NoModifier);
        pumpMainQueue();
    }
}

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (QWidget *widget = focusWidget())
        QTest::keyClick(widget, key, modifiers);
    pumpMainQueue();
}

void compose(const QStringList &preedits, const QString &commit)
{
    for (const QString &preedit : preedits) {
        // The attribute puts a visible cursor behind the last preedit character; a length of 0
        // would hide it.
        QInputMethodEvent update(
            preedit, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1, QVariant())});
        send(update);
    }
    // Its own preedit is empty, so it ends the composition as it commits.
    QInputMethodEvent done;
    done.setCommitString(commit);
    send(done);
}

void paste(const QString &plain)
{
    // Replaces what the pasteboard held, and the text stays there afterwards.
    platform::Pasteboard::general().setString(plain);
    pressKey(Qt::Key_V, Qt::ControlModifier);
}

void postKeyboard(bool shown, const QRectF &endFrame, double duration)
{
    const QVariantMap info {
        {kKeyboardFrameEnd, endFrame}, {kKeyboardAnimationDuration, duration}, {kKeyboardAnimationCurve, 7}};
    auto &center = platform::NotificationCenter::defaultCenter();
    // Both notifications go out at once, with no pump between: the duration is only reported, not
    // waited for.
    center.postNotification(shown ? kKeyboardWillShow : kKeyboardWillHide, QVariant(), info);
    center.postNotification(shown ? kKeyboardDidShow : kKeyboardDidHide, QVariant(), info);
    pumpMainQueue();
}

} // namespace ui::testing
