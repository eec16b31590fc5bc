/*
 * Gives Avahi the table of functions it calls to watch descriptors and set timeouts, each backed
 * by Qt objects. A watch holds a read and a write notifier, and a timeout holds a single-shot
 * timer; their signals run the callback Avahi supplied. Avahi holds the raw pointers these
 * functions return and gives them back through the update and free functions, which end their
 * life.
 */
#include "AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include <sys/time.h>

struct AvahiWatch
{
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    // What happened, for watch_get_events inside the callback.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
};

struct AvahiTimeout
{
    QTimer *timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
};

namespace {

void applyEvents(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->read->setEnabled(events & AVAHI_WATCH_IN);
    watch->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
{
    auto *watch = new AvahiWatch {fd, callback, userdata};
    watch->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    // The callback may free the watch: nothing of it is touched afterwards.
    QObject::connect(watch->read, &QSocketNotifier::activated, watch->read, [watch] {
        // Set before the callback, since watchGetEvents reads it from inside that call.
        watch->happened = AVAHI_WATCH_IN;
        watch->callback(watch, watch->fd, AVAHI_WATCH_IN, watch->userdata);
    });
    QObject::connect(watch->write, &QSocketNotifier::activated, watch->write, [watch] {
        watch->happened = AVAHI_WATCH_OUT;
        watch->callback(watch, watch->fd, AVAHI_WATCH_OUT, watch->userdata);
    });
    applyEvents(watch, events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    applyEvents(watch, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch *watch)
{
    // The free may come from within a notifier's own signal, so the notifiers are silenced now and
    // deleted later from the event loop. The disconnect keeps a late signal from reaching the
    // deleted watch.
    for (QSocketNotifier *notifier : {watch->read, watch->write}) {
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        notifier->deleteLater();
    }
    delete watch;
}

int msecsUntil(const struct timeval *when)
{
    struct timeval now
    { };
    gettimeofday(&now, nullptr);
    // From 9 s 900000 µs to 10 s 200000 µs: 1000 + (-700000 / 1000) = 300 ms.
    const qint64 ms = (qint64(when->tv_sec) - now.tv_sec) * 1000 + (qint64(when->tv_usec) - now.tv_usec) / 1000;
    // A time already past becomes 0 and fires on the next pass of the loop; the one-day ceiling,
    // 86400000 ms, fits an int.
    return int(std::clamp<qint64>(ms, 0, qint64(24) * 3600 * 1000));
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *when)
{
    // No time means disarmed: the timer stays allocated and a later update can start it again.
    if (!when) {
        timeout->timer->stop();
        return;
    }
    timeout->timer->start(msecsUntil(when));
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const struct timeval *when, AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new AvahiTimeout {new QTimer, callback, userdata};
    timeout->timer->setSingleShot(true);
    QObject::connect(
        timeout->timer, &QTimer::timeout, timeout->timer, [timeout] { timeout->callback(timeout, timeout->userdata); });
    timeoutUpdate(timeout, when);
    return timeout;
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->timer->stop();
    QObject::disconnect(timeout->timer, nullptr, nullptr, nullptr);
    timeout->timer->deleteLater();
    delete timeout;
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}
