#pragma once

#include <functional>
#include <optional>

namespace platform {

// Whether the application is in front, below the UI layer. ui::Application keeps the state itself and tells it
// here; an SDK host on a plain Qt GUI application has it from Qt, and startWatching() makes the notifications of
// ApplicationStateNotifications from Qt's state changes, as ui::Application posts them. Main thread only.
class ApplicationState
{
public:
    enum class State { Active, Inactive, Background };

    // The application object that keeps the state and posts the notifications itself; nothing from it (or no
    // source) leaves the state to Qt.
    static void setStateSource(std::function<std::optional<State>()> source);

    static State state();
    static bool isActive() { return state() == State::Active; }

    // On a plain Qt GUI application: posts will-enter-foreground and will-resign-active on the default notification
    // centre from Qt's state changes, while no state source answers. Once is enough; without a GUI application it
    // does nothing.
    static void startWatching();
};

} // namespace platform
