#pragma once

#include "Platform/Foundation/System/Notification.h"

#include <QMutex>

#include <functional>
#include <map>
#include <memory>

namespace platform {

// Named notifications delivered on the main thread (the thread of the Qt
// application object), in the order they were posted, whichever thread posts.
class NotificationCenter
{
public:
    using Callback = std::function<void(const Notification &)>;
    using Token = quint64; // 0 is never a valid token

    static NotificationCenter &defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // An empty `name` observes every name; an invalid `object` matches any object,
    // a valid one only notifications whose object compares equal to it.
    Token addObserver(const QString &name, const QVariant &object, Callback callback);
    Token addObserver(const QString &name, Callback callback)
    {
        return addObserver(name, QVariant(), std::move(callback));
    }

    // After this returns the callback is never started again, also for posts that
    // were already queued. A call running on the main thread at that moment is
    // waited for (unless the removal comes from inside it), so an owner may go
    // away right after removing; a callback must therefore not wait for a thread
    // that removes it.
    void removeObserver(Token token);

    void postNotification(const Notification &notification);
    void postNotification(const QString &name, const QVariant &object = QVariant(), const QVariantMap &userInfo = {})
    {
        postNotification(Notification {name, object, userInfo});
    }

private:
    struct Observer;

    static bool matches(const Observer &observer, const Notification &notification);
    static void deliver(const std::shared_ptr<Observer> &observer, const Notification &notification);
    // The one place that decides how work reaches the main thread.
    static void runOnMainThread(std::function<void()> work);

    QMutex m_mutex;
    Token m_lastToken = 0;
    std::map<Token, std::shared_ptr<Observer>> m_observers; // in order of registration
};

} // namespace platform
