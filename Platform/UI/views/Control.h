#pragma once

#include <QFlags>
#include <QString>

#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace ui {

class Responder;

// What controls share: events with targets, and the selected and highlighted states (enabled is the widget's own).
// A mixin of the control widgets (Button, Switch, SegmentedControl, Stepper, PageControl).
class Control
{
public:
    enum class Event : unsigned {
        TouchDown = 1 << 0,
        TouchUpInside = 1 << 1,
        TouchUpOutside = 1 << 2,
        ValueChanged = 1 << 3,
        EditingDidBegin = 1 << 4,
        EditingChanged = 1 << 5,
        EditingDidEnd = 1 << 6,
        EditingDidEndOnExit = 1 << 7,
    };
    Q_DECLARE_FLAGS(Events, Event)
    using Handler = std::function<void(QObject *sender)>;

    virtual ~Control();

    // A function for the events.
    void addTarget(Events events, Handler handler);
    // A named action on a responder; a null target sends it along the responder chain from the control.
    void addTarget(Events events, Responder *target, const QString &action);
    void removeAllTargets();
    // Runs the targets of the events, in the order they were added.
    void sendActions(Event event);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted);

protected:
    // The widget that is this control.
    virtual QWidget *controlWidget() = 0;
    const QWidget *controlWidget() const { return const_cast<Control *>(this)->controlWidget(); }

private:
    struct Target
    {
        Events events;
        Handler handler;
    };
    std::vector<Target> m_targets;
    bool m_selected = false;
    bool m_highlighted = false;
};

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::Control::Events)
