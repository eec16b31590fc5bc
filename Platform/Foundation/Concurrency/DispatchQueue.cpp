#include "Platform/Foundation/Concurrency/DispatchQueue.h"

#include "Platform/Foundation/Concurrency/WorkerPool.h"
#include "Platform/Foundation/System/Assertion.h"
#include "Platform/Foundation/Time/TimerService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

enum class QueueKind { Serial, Concurrent, Main };

// What a thread is running: one frame per queue entered, the innermost first.
struct Frame
{
    DispatchQueueState *queue;
    bool exclusive;
    Frame *outer;
};

thread_local Frame *t_innermost = nullptr;

class FrameScope
{
public:
    FrameScope(DispatchQueueState *queue, bool exclusive)
        : m_frame {queue, exclusive, t_innermost}
    {
        t_innermost = &m_frame;
    }
    ~FrameScope() { t_innermost = m_frame.outer; }
    FrameScope(const FrameScope &) = delete;
    FrameScope &operator=(const FrameScope &) = delete;

private:
    Frame m_frame;
};

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A caller of `sync` waiting to be let in (plain queues) or for its block to have
// run (the main queue).
struct SyncWaiter
{
    const DispatchQueue::Block *block = nullptr;
    bool admitted = false;
    bool done = false;
    std::condition_variable changed;
};

struct QueueItem
{
    DispatchQueue::Block block;
    bool barrier = false;
    SyncWaiter *waiter = nullptr;
};

} // namespace

class DispatchQueueState : public std::enable_shared_from_this<DispatchQueueState>
{
public:
    DispatchQueueState(QueueKind kind, const QString &label)
        : m_kind(kind)
        , m_label(label)
    { }

    QueueKind kind() const { return m_kind; }
    const QString &label() const { return m_label; }

    void enqueue(DispatchQueue::Block block, bool barrier);
    void runSync(const DispatchQueue::Block &block, bool barrier);
    void drainMain();
    bool isMainWake(const QEvent *event);

    void setSpecific(const void *key, std::shared_ptr<void> value);
    std::shared_ptr<void> specific(const void *key);

    static DispatchQueueState *mainState();

private:
    bool isExclusive(bool barrier) const { return barrier || m_kind != QueueKind::Concurrent; }
    void launchReady();
    void finished(bool exclusive);
    void postMainWake();

    const QueueKind m_kind;
    const QString m_label;
    std::mutex m_mutex;
    std::deque<QueueItem> m_items;
    int m_readers = 0;
    bool m_exclusive = false;
    bool m_wakePosted = false;
    QObject *m_mainReceiver = nullptr;
    // The next wake, made on the application thread: application-wide event filters read every event's type
    // there, and an event allocated on a worker would be a hand-over only Qt's own locks order.
    QEvent *m_spareWake = nullptr;
    std::map<const void *, std::shared_ptr<void>> m_specifics;
};

namespace {

// Set once the main queue is complete; its receiver may see events before that.
std::atomic<DispatchQueueState *> s_mainState {nullptr};

// Lives on the application thread; each posted event drains the main queue. The
// event carries no data: blocks are handed over under the queue's own mutex.
class MainQueueReceiver : public QObject
{
public:
    static QEvent::Type wakeType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    bool event(QEvent *event) override
    {
        DispatchQueueState *main = s_mainState.load(std::memory_order_acquire);
        if (!main || !main->isMainWake(event))
            return QObject::event(event);
        main->drainMain();
        return true;
    }
};

} // namespace

DispatchQueueState *DispatchQueueState::mainState()
{
    // Immortal, like the application thread it serves. The receiver is made here,
    // outside the queue's mutex: moving it to its thread sends it an event at once.
    static std::shared_ptr<DispatchQueueState> *const holder = [] {
        auto *made = new std::shared_ptr<DispatchQueueState>(
            std::make_shared<DispatchQueueState>(QueueKind::Main, QStringLiteral("com.quillspinner.main-queue")));
        auto *receiver = new MainQueueReceiver;
        if (QCoreApplication *app = QCoreApplication::instance())
            receiver->moveToThread(app->thread());
        else
            QS_ASSERTION_FAILURE(QStringLiteral("the main queue is used before the application object exists"));
        (*made)->m_mainReceiver = receiver;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            (*made)->m_spareWake = new QEvent(MainQueueReceiver::wakeType());
        s_mainState.store(made->get(), std::memory_order_release);
        return made;
    }();
    return holder->get();
}

void DispatchQueueState::enqueue(DispatchQueue::Block block, bool barrier)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back(QueueItem {std::move(block), barrier, nullptr});
    if (m_kind == QueueKind::Main)
        postMainWake();
    else
        launchReady();
}

// Called with m_mutex held.
void DispatchQueueState::launchReady()
{
    while (!m_items.empty()) {
        const bool exclusive = isExclusive(m_items.front().barrier);
        if (exclusive) {
            if (m_exclusive || m_readers > 0)
                return;
            m_exclusive = true;
        } else {
            if (m_exclusive)
                return;
            ++m_readers;
        }
        QueueItem item = std::move(m_items.front());
        m_items.pop_front();
        if (item.waiter) {
            item.waiter->admitted = true;
            item.waiter->changed.notify_one();
        } else {
            WorkerPool::shared().submit(
                [self = shared_from_this(), block = std::move(item.block), exclusive]() mutable {
                    {
                        FrameScope frame(self.get(), exclusive);
                        block();
                        // The block's captures go while the queue is still held.
                        block = nullptr;
                    }
                    self->finished(exclusive);
                });
        }
        if (exclusive)
            return;
    }
}

void DispatchQueueState::finished(bool exclusive)
{
    std::lock_guard lock(m_mutex);
    if (exclusive)
        m_exclusive = false;
    else
        --m_readers;
    launchReady();
}

void DispatchQueueState::runSync(const DispatchQueue::Block &block, bool barrier)
{
    const bool exclusive = isExclusive(barrier);
    bool reentered = false;
    bool heldExclusively = false;
    for (const Frame *frame = t_innermost; frame; frame = frame->outer) {
        if (frame->queue == this) {
            reentered = true;
            heldExclusively = frame->exclusive;
            break;
        }
    }
    if (!reentered && m_kind == QueueKind::Main && isMainThread()) {
        // The application thread outside any queue block: the main queue cannot run
        // anything until this call returns.
        reentered = true;
        heldExclusively = true;
    }
    if (reentered) {
        QS_ASSERTION_FAILURE(
            QStringLiteral("synchronous call onto queue \"%1\" from a block already running on it").arg(m_label));
        if (exclusive && !heldExclusively)
            return;
        FrameScope frame(this, heldExclusively);
        block();
        return;
    }

    SyncWaiter waiter;
    std::unique_lock lock(m_mutex);
    if (m_kind == QueueKind::Main) {
        waiter.block = &block;
        m_items.push_back(QueueItem {{}, barrier, &waiter});
        postMainWake();
        waiter.changed.wait(lock, [&waiter] { return waiter.done; });
        return;
    }
    m_items.push_back(QueueItem {{}, barrier, &waiter});
    launchReady();
    waiter.changed.wait(lock, [&waiter] { return waiter.admitted; });
    lock.unlock();

    // Lets the queue go even when the block throws.
    struct Release
    {
        DispatchQueueState *queue;
        bool exclusive;
        ~Release() { queue->finished(exclusive); }
    } release {this, exclusive};
    FrameScope frame(this, exclusive);
    block();
}

// Called with m_mutex held.
void DispatchQueueState::postMainWake()
{
    if (m_wakePosted)
        return;
    m_wakePosted = true;
    QEvent *wake = std::exchange(m_spareWake, nullptr);
    if (!wake)
        wake = new QEvent(MainQueueReceiver::wakeType());
    QCoreApplication::postEvent(m_mainReceiver, wake);
}

// The wake event was made under m_mutex; reading it under the same mutex orders the
// two for ThreadSanitizer, which cannot see the hand-over inside Qt.
bool DispatchQueueState::isMainWake(const QEvent *event)
{
    std::lock_guard lock(m_mutex);
    return event->type() == MainQueueReceiver::wakeType();
}

void DispatchQueueState::drainMain()
{
    std::unique_lock lock(m_mutex);
    // Blocks queued from here on post a fresh wake, so a nested event loop in a
    // block still serves the main queue.
    m_wakePosted = false;
    if (!m_spareWake)
        m_spareWake = new QEvent(MainQueueReceiver::wakeType());
    while (!m_items.empty()) {
        QueueItem item = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        {
            FrameScope frame(this, true);
            if (item.waiter)
                (*item.waiter->block)();
            else
                item.block();
            item.block = nullptr;
        }
        lock.lock();
        if (item.waiter) {
            item.waiter->done = true;
            item.waiter->changed.notify_one();
        }
    }
}

void DispatchQueueState::setSpecific(const void *key, std::shared_ptr<void> value)
{
    std::shared_ptr<void> previous;
    std::lock_guard lock(m_mutex);
    auto found = m_specifics.find(key);
    if (found != m_specifics.end()) {
        previous = std::move(found->second);
        m_specifics.erase(found);
    }
    if (value)
        m_specifics.emplace(key, std::move(value));
}

std::shared_ptr<void> DispatchQueueState::specific(const void *key)
{
    std::lock_guard lock(m_mutex);
    auto found = m_specifics.find(key);
    return found == m_specifics.end() ? nullptr : found->second;
}

DispatchQueue::DispatchQueue(std::shared_ptr<DispatchQueueState> state)
    : d(std::move(state))
{ }

DispatchQueue DispatchQueue::serial(const QString &label)
{
    return DispatchQueue(std::make_shared<DispatchQueueState>(QueueKind::Serial, label));
}

DispatchQueue DispatchQueue::concurrent(const QString &label)
{
    return DispatchQueue(std::make_shared<DispatchQueueState>(QueueKind::Concurrent, label));
}

DispatchQueue DispatchQueue::main()
{
    return DispatchQueue(DispatchQueueState::mainState()->shared_from_this());
}

DispatchQueue DispatchQueue::current()
{
    if (t_innermost)
        return DispatchQueue(t_innermost->queue->shared_from_this());
    if (isMainThread())
        return main();
    return {};
}

std::shared_ptr<void> DispatchQueue::getSpecific(const void *key)
{
    if (t_innermost)
        return t_innermost->queue->specific(key);
    if (isMainThread())
        return DispatchQueueState::mainState()->specific(key);
    return nullptr;
}

QString DispatchQueue::label() const
{
    return d ? d->label() : QString();
}

bool DispatchQueue::isConcurrent() const
{
    return d && d->kind() == QueueKind::Concurrent;
}

bool DispatchQueue::isMain() const
{
    return d && d->kind() == QueueKind::Main;
}

void DispatchQueue::async(Block block) const
{
    d->enqueue(std::move(block), false);
}

void DispatchQueue::sync(const Block &block) const
{
    d->runSync(block, false);
}

void DispatchQueue::barrierAsync(Block block) const
{
    d->enqueue(std::move(block), true);
}

void DispatchQueue::barrierSync(const Block &block) const
{
    d->runSync(block, true);
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Block block) const
{
    TimerService::shared().schedule(TimerService::deadlineAfter(delay),
        [queue = *this, block = std::move(block)]() mutable { queue.async(std::move(block)); });
}

void DispatchQueue::setSpecific(const void *key, std::shared_ptr<void> value) const
{
    d->setSpecific(key, std::move(value));
}

std::shared_ptr<void> DispatchQueue::specific(const void *key) const
{
    return d->specific(key);
}

} // namespace platform
