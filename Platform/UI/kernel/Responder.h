#pragma once

#include <QList>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace ui {

class KeyCommand;
class UndoManager;

// A link of the responder chain: the focus widget, its responder ancestors, their view controller, its parent or
// presenting controller, the window, the application and the application delegate. Main thread only.
class Responder
{
public:
    using Action = std::function<void(QObject *sender)>;

    virtual ~Responder();

    // The next link. For widgets by default: their controller when they are its root widget, else the responder
    // their parent belongs to (see forWidget), else the application. None for others.
    virtual Responder *nextResponder() const;
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Named actions this responder performs (key commands, edit-menu items, standard edit actions).
    void registerAction(const QString &name, Action action);
    virtual bool canPerformAction(const QString &name, QObject *sender) const;
    // Runs the action here when registered; false when this responder has none of that name.
    bool performAction(const QString &name, QObject *sender);

    virtual QList<KeyCommand> keyCommands() const;
    // The window's undo manager, reached along the chain; none outside a window.
    virtual UndoManager *undoManager() const;

    // The responder a widget is or belongs to: itself when it is one, else its nearest ancestor that is a responder
    // or a view controller's root widget (then that controller).
    static Responder *forWidget(QWidget *widget);

protected:
    // The widget this responder is, when it is one (editable widgets); none for controllers and the application.
    virtual QWidget *responderWidget() const { return nullptr; }

private:
    QList<std::pair<QString, Action>> m_actions;
};

} // namespace ui
