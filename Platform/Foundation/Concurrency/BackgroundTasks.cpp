/*
 * Keeps one process-wide table of running tasks behind a mutex. A task enters with its handler
 * under a fresh number and leaves when that number is ended. Expiry collects handlers under the
 * lock and calls them after releasing it, so a handler can end its own task.
 */
#include "Platform/Foundation/Concurrency/BackgroundTasks.h"

#include <QMutex>

#include <map>
#include <vector>

namespace platform {

namespace {

struct Task
{
    QString name;
    std::function<void()> expirationHandler;
    bool expired = false;
};

struct Registry
{
    QMutex mutex;
    BackgroundTasks::Identifier lastIdentifier = BackgroundTasks::invalidIdentifier;
    std::map<BackgroundTasks::Identifier, Task> tasks;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

BackgroundTasks::Identifier BackgroundTasks::beginTask(const QString &name, std::function<void()> expirationHandler)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    // Counting goes up from invalidIdentifier, 0, so the first task gets 1, and ending a task does
    // not free its number for reuse.
    const Identifier identifier = ++r.lastIdentifier;
    r.tasks.emplace(identifier, Task {name, std::move(expirationHandler)});
    return identifier;
}

void BackgroundTasks::endTask(Identifier identifier)
{
    Registry &r = registry();
    std::function<void()> handler; // destroyed outside the lock: it may own things that end tasks
    QMutexLocker locker(&r.mutex);
    auto found = r.tasks.find(identifier);
    if (found == r.tasks.end())
        return;
    // Moved out so that erasing the entry under the lock does not destroy the handler's captures.
    handler = std::move(found->second.expirationHandler);
    r.tasks.erase(found);
    locker.unlock();
}

bool BackgroundTasks::isRunning(Identifier identifier)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.tasks.count(identifier) != 0;
}

int BackgroundTasks::runningTaskCount()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return int(r.tasks.size());
}

void BackgroundTasks::expireAllForTesting()
{
    Registry &r = registry();
    std::vector<std::function<void()>> handlers;
    {
        QMutexLocker locker(&r.mutex);
        for (auto &[identifier, task] : r.tasks) {
            if (task.expired)
                continue;
            // The task stays in the table, so this mark is what keeps a second call from running
            // its handler again.
            task.expired = true;
            if (task.expirationHandler)
                handlers.push_back(task.expirationHandler);
        }
    }
    // Handlers usually end their own task, so they run without the lock.
    for (const auto &handler : handlers)
        handler();
}

} // namespace platform
