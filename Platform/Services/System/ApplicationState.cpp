/*
 * Decides whether the application counts as active, inactive or in the background. An installed
 * source is asked first, then the watcher's last recorded state, then Qt directly; an empty
 * function or an empty answer passes the question on. The watcher also turns Qt's state changes
 * into notifications, but stays silent while the source answers and leaves the announcing to the
 * source's owner.
 */
#include "Platform/Services/System/ApplicationState.h"

#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"

#include <QGuiApplication>
#include <QPointer>

namespace platform {

namespace {

std::function<std::optional<ApplicationState::State>()> &stateSource()
{
    static std::function<std::optional<ApplicationState::State>()> source;
    return source;
}

std::optional<ApplicationState::State> stateFromSource()
{
    return stateSource() ? stateSource()() : std::nullopt;
}

ApplicationState::State fromQt(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return ApplicationState::State::Active;
    case Qt::ApplicationInactive:
        return ApplicationState::State::Inactive;
    // Hidden and suspended both count as background.
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        break;
    }
    return ApplicationState::State::Background;
}

// Lives with the GUI application, which it watches.
class Watcher : public QObject
{
public:
    explicit Watcher(QGuiApplication *application)
        : QObject(application)
        , m_state(fromQt(QGuiApplication::applicationState()))
    {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Recorded even when the source answers, so that the next comparison starts from the
            // right state if the source stops answering.
            const ApplicationState::State previous = std::exchange(m_state, fromQt(state));
            // The application object posts its own.
            if (stateFromSource())
                return;
            using State = ApplicationState::State;
            // From background through inactive to active, only the first step posts; from active
            // through inactive to background, likewise only the first.
            if (previous == State::Active && m_state != State::Active)
                NotificationCenter::defaultCenter().postNotification(ApplicationStateNotifications::WillResignActive);
            else if (previous == State::Background && m_state != State::Background)
                NotificationCenter::defaultCenter().postNotification(
                    ApplicationStateNotifications::WillEnterForeground);
        });
    }

    ApplicationState::State state() const { return m_state; }

private:
    ApplicationState::State m_state;
};

// The application owns the watcher. QPointer turns null when it deletes it, so startWatching() can
// make one for a later application object.
QPointer<Watcher> &watcher()
{
    static QPointer<Watcher> shared;
    return shared;
}

} // namespace

void ApplicationState::setStateSource(std::function<std::optional<State>()> source)
{
    stateSource() = std::move(source);
}

ApplicationState::State ApplicationState::state()
{
    if (const std::optional<State> state = stateFromSource())
        return *state;
    if (watcher())
        return watcher()->state();
    return fromQt(QGuiApplication::applicationState());
}

void ApplicationState::startWatching()
{
    if (watcher())
        return;
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        watcher() = new Watcher(application);
}

} // namespace platform
