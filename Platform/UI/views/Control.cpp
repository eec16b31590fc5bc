/*
 * Stores event handlers and runs those whose event set contains the event sent. Named actions are
 * wrapped as handlers too, so sendActions() has a single path for both.
 */
#include "Platform/UI/views/Control.h"

#include "Platform/UI/kernel/Responder.h"

#include <QPointer>
#include <QWidget>

namespace ui {

Control::~Control() = default;

void Control::addTarget(Events events, Handler handler)
{
    m_targets.push_back(Target {events, std::move(handler)});
}

void Control::addTarget(Events events, Responder *target, const QString &action)
{
    addTarget(events, [this, target, action](QObject *sender) {
        if (target) {
            target->performAction(action, sender);
            return;
        }
        // The chain is walked when the event fires, so it follows the control's place at that
        // time; the first responder to accept ends the walk.
        for (Responder *responder = Responder::forWidget(controlWidget()); responder;
             responder = responder->nextResponder())
            if (responder->performAction(action, sender))
                return;
    });
}

void Control::removeAllTargets()
{
    m_targets.clear();
}

void Control::sendActions(Event event)
{
    QPointer<QWidget> alive(controlWidget());
    const auto targets = m_targets; // a handler may add targets or delete the control
    for (const Target &target : targets) {
        // A target added for TouchDown and ValueChanged holds 1 | 8 = 9 and runs for either event.
        if (!target.events.testFlag(event))
            continue;
        target.handler(alive.data());
        if (!alive)
            return;
    }
}

void Control::setSelected(bool selected)
{
    m_selected = selected;
    controlWidget()->update();
}

void Control::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    controlWidget()->update();
}

} // namespace ui
