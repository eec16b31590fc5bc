/*
 * Posting selects the matching observers under the centre's lock, then queues one piece of work on
 * the main queue that calls them in turn. Queued work shares ownership of its observers, so a
 * removal cannot free one that is still awaiting delivery. The centre's lock guards the map and
 * each observer's own lock guards its calls; the first is released before the second is taken, so
 * a callback may add, remove or post.
 */
#include "Platform/Foundation/System/NotificationCenter.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"

#include <mutex>
#include <vector>

namespace platform {

// Name, object and callback are set before the observer enters the map and do not change
// afterwards, so they are read without callMutex; `removed` is read and written under it.
struct NotificationCenter::Observer
{
    QString name;
    QVariant object;
    Callback callback;

    // Held while the callback runs, so that a removal from another thread waits
    // for a running call and no call starts once the removal has returned.
    // Recursive: a callback may remove its own observer.
    std::recursive_mutex callMutex;
    bool removed = false;
};

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(
    const QString &name, const QVariant &object, Callback callback)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->callback = std::move(callback);
    QMutexLocker locker(&m_mutex);
    // Incremented before use, so the first token is 1 and 0 stays invalid.
    const Token token = ++m_lastToken;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::shared_ptr<Observer> observer;
    {
        QMutexLocker locker(&m_mutex);
        auto found = m_observers.find(token);
        if (found == m_observers.end())
            return;
        // Taking over the map's reference keeps the observer, and the mutex inside it, alive after
        // the entry is erased.
        observer = std::move(found->second);
        m_observers.erase(found);
    }
    // Queued deliveries still hold the observer; the flag makes them skip it.
    std::lock_guard guard(observer->callMutex);
    observer->removed = true;
}

void NotificationCenter::postNotification(const Notification &notification)
{
    // Receivers are fixed when the notification is posted: an observer added before delivery but
    // after the post does not get it.
    std::vector<std::shared_ptr<Observer>> receivers;
    {
        QMutexLocker locker(&m_mutex);
        for (const auto &[token, observer] : m_observers) {
            if (matches(*observer, notification))
                receivers.push_back(observer);
        }
    }
    if (receivers.empty())
        return;
    // Queued even when the poster is already on the main thread, so the callbacks run after
    // postNotification has returned.
    runOnMainThread([receivers = std::move(receivers), notification] {
        for (const auto &observer : receivers)
            deliver(observer, notification);
    });
}

bool NotificationCenter::matches(const Observer &observer, const Notification &notification)
{
    if (!observer.name.isEmpty() && observer.name != notification.name)
        return false;
    return !observer.object.isValid() || observer.object == notification.object;
}

void NotificationCenter::deliver(const std::shared_ptr<Observer> &observer, const Notification &notification)
{
    std::lock_guard guard(observer->callMutex);
    // Checked under callMutex, so a removal either comes first and is seen here, or waits for the
    // call to end. An empty callback is skipped because invoking one would throw.
    if (observer->removed || !observer->callback)
        return;
    observer->callback(notification);
}

void NotificationCenter::runOnMainThread(std::function<void()> work)
{
    DispatchQueue::main().async(std::move(work));
}

} // namespace platform
