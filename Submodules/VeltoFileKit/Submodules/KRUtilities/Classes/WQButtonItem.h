/*
 * Holds a label and an action that can be set separately, both handed out as copies, so later
 * changes to the item do not reach them.
 */
#pragma once

#include <QString>

#include <functional>
#include <memory>

// A button's title with the block its tap runs.
class WQButtonItem
{
public:
    using Action = std::function<void()>;

    static std::shared_ptr<WQButtonItem> buttonItem();
    static std::shared_ptr<WQButtonItem> buttonItemWithLabel(const QString &label);
    static std::shared_ptr<WQButtonItem> buttonItemWithLabel(const QString &label, Action action);

    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    // Empty when none was set; calling an empty function throws, so test it first.
    Action action() const { return m_action; }
    void setAction(Action action) { m_action = std::move(action); }

private:
    QString m_label;
    Action m_action;
};
