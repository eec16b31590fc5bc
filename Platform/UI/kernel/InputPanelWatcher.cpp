/*
 * Turns changes of the input method's panel into keyboard notifications. start() connects one
 * watcher to both the visibility and the rectangle signal; either makes inputMethodChanged() read
 * the whole state afresh and hand it to panelChanged(), which drops reports that change nothing.
 */
#include "Platform/UI/kernel/InputPanelWatcher.h"

#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/UI/kernel/KeyboardNotifications.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QVariantMap>
#include <QWindow>

namespace ui {

InputPanelWatcher::InputPanelWatcher(QObject *parent)
    : QObject(parent)
{ }

void InputPanelWatcher::start()
{
    static QPointer<InputPanelWatcher> watcher;
    if (watcher || !qApp)
        return;
    watcher = new InputPanelWatcher(qApp);
    QInputMethod *method = QGuiApplication::inputMethod();
    connect(method, &QInputMethod::visibleChanged, watcher, &InputPanelWatcher::inputMethodChanged);
    connect(method, &QInputMethod::keyboardRectangleChanged, watcher, &InputPanelWatcher::inputMethodChanged);
}

void InputPanelWatcher::inputMethodChanged()
{
    QInputMethod *method = QGuiApplication::inputMethod();
    // The panel's rectangle is in the coordinates of the window it serves.
    const QRectF rect = method->keyboardRectangle();
    QWindow *window = QGuiApplication::focusWindow();
    // Without a focus window the rectangle cannot be mapped to the screen, so the panel then
    // counts as hidden.
    const bool visible = method->isVisible() && !rect.isEmpty() && window;
    panelChanged(visible, visible ? QRectF(window->mapToGlobal(rect.topLeft()), rect.size()) : QRectF());
}

void InputPanelWatcher::panelChanged(bool visible, const QRectF &screenFrame)
{
    // The frame matters only while visible, as a hidden report brings an empty one.
    if (visible == m_shown && (!visible || screenFrame == m_frame))
        return;
    // Hiding keeps the last frame, so the hide notifications tell where the panel was.
    if (visible)
        m_frame = screenFrame;
    m_shown = visible;
    // The panel moves by itself: the screens follow at once.
    const QVariantMap info {{kKeyboardFrameEnd, m_frame}, {kKeyboardAnimationDuration, 0.0}};
    auto &center = platform::NotificationCenter::defaultCenter();
    center.postNotification(visible ? kKeyboardWillShow : kKeyboardWillHide, QVariant(), info);
    center.postNotification(visible ? kKeyboardDidShow : kKeyboardDidHide, QVariant(), info);
}

} // namespace ui
