/*
 * Holds operations in order of arrival and starts them on a concurrent dispatch queue as they
 * become ready and the limit allows. Scheduling is done in one place, Core::update, which runs
 * after an addition, a change of limit or suspension, and whenever a queued operation reports that
 * its readiness changed or that it finished. Callers change the Core under its mutex and release
 * it before calling update, which locks it again.
 */
#include "Platform/Foundation/Concurrency/OperationQueue.h"

#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/Assertion.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace platform {

// Shared with the notify closure of each queued operation, so the Core outlives its OperationQueue
// while such operations are unfinished.
struct OperationQueue::Core : std::enable_shared_from_this<OperationQueue::Core>
{
    struct Entry
    {
        std::shared_ptr<Operation> operation;
        bool started = false;
    };

    // Drops finished operations and starts those whose turn has come.
    void update();

    const DispatchQueue threads = DispatchQueue::concurrent(QStringLiteral("com.quillspinner.operation-queue"));
    mutable std::mutex mutex;
    std::condition_variable emptied;
    std::vector<Entry> entries;
    int maxConcurrent = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    QString name;
};

void OperationQueue::Core::update()
{
    std::vector<std::shared_ptr<Operation>> toStart;
    std::vector<std::shared_ptr<Operation>> done; // released outside the lock
    {
        std::lock_guard lock(mutex);
        int running = 0;
        for (auto entry = entries.begin(); entry != entries.end();) {
            // A started entry counts against the limit until its operation reports finished, even
            // if start has long returned, as with an asynchronous one.
            if (entry->started && entry->operation->isFinished()) {
                done.push_back(std::move(entry->operation));
                entry = entries.erase(entry);
                continue;
            }
            if (entry->started)
                ++running;
            ++entry;
        }
        if (!suspended) {
            for (Entry &entry : entries) {
                // A negative limit means no cap and 0 starts nothing. With limit 2 and one
                // running, one more ready entry starts and the loop then stops.
                if (maxConcurrent >= 0 && running >= maxConcurrent)
                    break;
                // An entry that is not ready is passed over, so a later one can start before it.
                // isReady locks the operation's mutex while this one is held; never take the two
                // in the opposite order.
                if (entry.started || !entry.operation->isReady())
                    continue;
                // Marked under the lock, so an update on another thread cannot start the same
                // entry twice.
                entry.started = true;
                ++running;
                toStart.push_back(entry.operation);
            }
        }
        if (entries.empty())
            emptied.notify_all();
    }
    for (std::shared_ptr<Operation> &operation : toStart)
        threads.async([operation = std::move(operation)] { operation->start(); });
}

OperationQueue::OperationQueue()
    : d(std::make_shared<Core>())
{ }

OperationQueue::~OperationQueue() = default;

void OperationQueue::addOperation(const std::shared_ptr<Operation> &operation)
{
    if (!operation)
        return;
    std::shared_ptr<Core> core = d;
    // Attaching comes first, so an operation that is refused never enters the list. A notification
    // arriving before the entry is added finds nothing, and the update at the end makes up for it.
    if (!operation->attachToQueue([core] { core->update(); })) {
        QS_ASSERTION_FAILURE(QStringLiteral("%1 is already queued or has begun").arg(operation->description()));
        return;
    }
    {
        std::lock_guard lock(d->mutex);
        d->entries.push_back(Core::Entry {operation, false});
    }
    d->update();
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>> &operations, bool waitUntilFinished)
{
    for (const std::shared_ptr<Operation> &operation : operations)
        addOperation(operation);
    if (waitUntilFinished) {
        for (const std::shared_ptr<Operation> &operation : operations)
            operation->waitUntilFinished();
    }
}

void OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    addOperation(BlockOperation::blockOperationWithBlock(std::move(block)));
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(d->mutex);
    std::vector<std::shared_ptr<Operation>> result;
    result.reserve(d->entries.size());
    for (const Core::Entry &entry : d->entries)
        result.push_back(entry.operation);
    return result;
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->entries.size());
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(d->mutex);
    return d->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(d->mutex);
        d->maxConcurrent = count < 0 ? DefaultMaxConcurrentOperationCount : count;
    }
    // A higher limit may let waiting entries start at once; a lower one leaves running operations
    // alone.
    d->update();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(d->mutex);
    return d->suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard lock(d->mutex);
        d->suspended = suspended;
    }
    // Suspending only holds back new starts: running operations go on, and finished ones are still
    // dropped.
    d->update();
}

QString OperationQueue::name() const
{
    std::lock_guard lock(d->mutex);
    return d->name;
}

void OperationQueue::setName(const QString &name)
{
    std::lock_guard lock(d->mutex);
    d->name = name;
}

void OperationQueue::cancelAllOperations()
{
    // Goes through a copy of the list, since cancel can call back into update, which locks the
    // Core's mutex and may erase entries.
    for (const std::shared_ptr<Operation> &operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // The calling operation's own entry stays listed until it finishes, so it would be waiting for
    // itself.
    if (DispatchQueue::current() == d->threads) {
        QS_ASSERTION_FAILURE(QStringLiteral("waiting for all operations of queue \"%1\" from one of them").arg(name()));
        return;
    }
    std::unique_lock lock(d->mutex);
    // Entries not yet started count too, so on a suspended queue that holds any this waits until
    // it is resumed.
    d->emptied.wait(lock, [this] { return d->entries.empty(); });
}

} // namespace platform
