/*
 * Maps buttons known by index onto the actions of an AlertController, and keeps the object alive
 * while its alert is up. present() stores the controller and a reference to the object itself; the
 * callback shared by all actions, or dismissShown(), lets go of both. Buttons added after
 * present() do not reach the alert being shown.
 */
#include "Platform/UI/presentation/AlertButtons.h"

#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/UI/kernel/Application.h"
#include "Platform/UI/kernel/Window.h"

#include <optional>

namespace ui {

AlertButtons::~AlertButtons() = default;

int AlertButtons::addButton(const QString &title)
{
    m_titles.append(title);
    return int(m_titles.size()) - 1;
}

bool AlertButtons::present(std::shared_ptr<AlertButtons> self, const QString &title, const QString &message,
    AlertController::Style style, int destructive, const ViewController::PopoverAnchor &anchor)
{
    Window *window = Application::shared().keyWindow();
    ViewController *presenter = window ? window->topScreen() : nullptr;
    if (!presenter || m_controller) {
        platform::SystemLog::write(QStringLiteral("The alert \"%1\" has no window to show in").arg(title));
        return false;
    }
    auto controller = AlertController::make(title, message, style);
    const std::weak_ptr<AlertButtons> weak = self;
    // Holds the object weakly: it owns the controller, which owns this callback, so a strong
    // reference would form a cycle.
    const auto finish = [weak](std::optional<int> index) {
        if (const std::shared_ptr<AlertButtons> shape = weak.lock()) {
            // Cleared first, so isVisible() is already false inside buttonClicked(). An alert
            // closed without a button passes m_cancel, which is -1 when there is no cancel button.
            shape->m_controller.reset();
            shape->buttonClicked(index.value_or(shape->m_cancel));
            shape->m_self.reset();
        }
    };
    for (int i = 0; i < m_titles.size(); ++i) {
        // The cancel test comes first, so an index that is both cancel and destructive gets the
        // cancel style.
        const auto actionStyle = i == m_cancel ? AlertController::ActionStyle::Cancel
            : i == destructive                 ? AlertController::ActionStyle::Destructive
                                               : AlertController::ActionStyle::Default;
        controller->addAction(
            {m_titles.at(i), actionStyle, [finish, i](const AlertController::Action &) { finish(i); }});
    }
    // Closed without a button: reported as the cancel index, as a click outside with a cancel button is.
    controller->setDismissedWithoutActionHandler([finish] { finish(std::nullopt); });
    controller->setPopoverAnchor(anchor.rect, anchor.inView, anchor.arrows);
    presenter->present(controller, true);
    // present() gives no result here, so the presenter link tells whether the alert was accepted.
    // Nothing is stored until then, which leaves the object free for another try.
    if (!controller->presentingViewController())
        return false;
    m_controller = controller;
    m_self = std::move(self);
    return true;
}

void AlertButtons::dismissShown(bool animated, std::function<void()> done)
{
    if (!m_controller)
        return;
    // The alert lives on in the completion alone: a dismissal that never completes leaves nothing holding it.
    const std::shared_ptr<AlertButtons> self = std::exchange(m_self, nullptr);
    const std::shared_ptr<AlertController> controller = std::exchange(m_controller, nullptr);
    controller->dismiss(animated, [self, done = std::move(done)] {
        if (done)
            done();
    });
}

} // namespace ui
