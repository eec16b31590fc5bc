#pragma once

#include "Platform/UI/presentation/AlertController.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace ui {

// What the older alert shapes (AlertView, ActionSheet) share: buttons by index, shown through an AlertController
// on the key window's top screen. While shown, the shape keeps itself alive, as callers drop it after show().
class AlertButtons
{
public:
    virtual ~AlertButtons();

    // Returns the new button's index.
    int addButton(const QString &title);
    QString buttonTitle(int index) const { return m_titles.value(index); }
    int numberOfButtons() const { return int(m_titles.size()); }
    int cancelButtonIndex() const { return m_cancel; }
    void setCancelButtonIndex(int index) { m_cancel = index >= 0 && index < m_titles.size() ? index : -1; }
    bool isVisible() const { return m_controller != nullptr; }
    // The controller while shown.
    AlertController *controller() const { return m_controller.get(); }

protected:
    // Presents the buttons (the cancel index's with the cancel style, `destructive`'s as destructive); false, with
    // a log line, when there is no window to show them in or it already presents something.
    bool present(std::shared_ptr<AlertButtons> self, const QString &title, const QString &message,
        AlertController::Style style, int destructive, const ViewController::PopoverAnchor &anchor);
    // Dismisses without a click; `done` runs once it is gone.
    void dismissShown(bool animated, std::function<void()> done);
    // A click on a button, once the alert is gone.
    virtual void buttonClicked(int index) = 0;

    QStringList m_titles;
    int m_cancel = -1;

private:
    std::shared_ptr<AlertController> m_controller;
    std::shared_ptr<AlertButtons> m_self;
};

} // namespace ui
