#pragma once

#include <QString>
#include <Qt>

namespace ui {

// A hardware key command: an input, its modifiers (the platform's Command key is Ctrl), the action it runs along
// the responder chain, and a title for menus.
class KeyCommand
{
public:
    static const QString kInputEscape;
    static const QString kInputUpArrow;
    static const QString kInputDownArrow;
    static const QString kInputLeftArrow;
    static const QString kInputRightArrow;

    KeyCommand(
        const QString &input, Qt::KeyboardModifiers modifiers, const QString &action, const QString &title = QString())
        : m_input(input)
        , m_modifiers(modifiers)
        , m_action(action)
        , m_title(title)
    { }

    const QString &input() const { return m_input; }
    Qt::KeyboardModifiers modifiers() const { return m_modifiers; }
    const QString &action() const { return m_action; }
    const QString &title() const { return m_title; }

private:
    QString m_input;
    Qt::KeyboardModifiers m_modifiers;
    QString m_action;
    QString m_title;
};

} // namespace ui
