/*
 * Finds the next link of the responder chain by climbing the widget tree, and keeps each
 * responder's named actions in a list. First responder status is Qt's own keyboard focus, so it
 * needs a responderWidget. undoManager has no answer of its own here and asks link after link
 * until an override gives one.
 */
#include "Platform/UI/kernel/Responder.h"

#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/KeyCommand.h"
#include "Platform/UI/kernel/ViewController.h"

#include <QApplication>
#include <QWidget>

namespace ui {

Responder::~Responder() = default;

Responder *Responder::nextResponder() const
{
    const QWidget *widget = responderWidget();
    if (!widget)
        return nullptr;
    // A responder widget that is a controller's root leads to that controller.
    if (ViewController *controller = ViewController::forView(widget); controller && controller != this)
        return controller;
    // The search starts at the parent because forWidget tests the widget it is given first and
    // would find this responder again.
    if (Responder *responder = forWidget(widget->parentWidget()))
        return responder;
    return QCoreApplication::instance() ? &Application::shared() : nullptr;
}

bool Responder::becomeFirstResponder()
{
    QWidget *widget = responderWidget();
    if (!canBecomeFirstResponder() || !widget)
        return false;
    // True means focus was asked for. In an inactive window Qt grants it only on activation, so
    // isFirstResponder may still say false.
    widget->setFocus(Qt::OtherFocusReason);
    return true;
}

bool Responder::resignFirstResponder()
{
    if (QWidget *widget = responderWidget(); widget && widget->hasFocus())
        widget->clearFocus();
    return true;
}

bool Responder::isFirstResponder() const
{
    const QWidget *widget = responderWidget();
    return widget && QApplication::focusWidget() == widget;
}

void Responder::registerAction(const QString &name, Action action)
{
    // A name registered again replaces its action, so names stay unique and lookups can stop at
    // the first match.
    for (auto &entry : m_actions) {
        if (entry.first == name) {
            entry.second = std::move(action);
            return;
        }
    }
    m_actions.append({name, std::move(action)});
}

bool Responder::canPerformAction(const QString &name, QObject *sender) const
{
    Q_UNUSED(sender);
    for (const auto &entry : m_actions) {
        if (entry.first == name)
            return true;
    }
    return false;
}

bool Responder::performAction(const QString &name, QObject *sender)
{
    for (const auto &entry : std::as_const(m_actions)) {
        if (entry.first == name) {
            // Runs a copy, since the action may itself call registerAction and replace or move
            // this entry.
            const Action action = entry.second;
            action(sender);
            return true;
        }
    }
    return false;
}

QList<KeyCommand> Responder::keyCommands() const
{
    return {};
}

UndoManager *Responder::undoManager() const
{
    const Responder *next = nextResponder();
    return next ? next->undoManager() : nullptr;
}

Responder *Responder::forWidget(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        // A responder widget wins over the controller whose root it is; nextResponder then leads
        // on to that controller.
        if (auto *responder = dynamic_cast<Responder *>(w))
            return responder;
        if (ViewController *controller = ViewController::forView(w))
            return controller;
    }
    return nullptr;
}

} // namespace ui
