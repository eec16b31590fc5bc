/*
 * Carries a unit of work from start to finish and tells those who depend on it. A finish wakes
 * waiters, runs the completion block, prompts dependents and then notifies the queue. Readiness is
 * not stored but worked out from the dependencies on request, so a change only prompts the queue
 * to ask again. Callbacks are taken out under m_mutex and called without it.
 */
#include "Platform/Foundation/Concurrency/Operation.h"

#include "Platform/Foundation/System/Assertion.h"

#include <algorithm>

namespace platform {

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start()
{
    // The exchange lets one caller through even when two threads start the operation at the same
    // moment.
    if (m_started.exchange(true) || isExecuting() || isFinished()) {
        QS_ASSERTION_FAILURE(QStringLiteral("%1 was started more than once").arg(description()));
        return;
    }
    // A cancelled operation skips main but still reports its finish, so dependents and waiters are
    // not left hanging.
    if (!isCancelled()) {
        m_executing = true;
        didChangeState(State::Executing);
        main();
        m_executing = false;
        didChangeState(State::Executing);
    }
    m_finished = true;
    didChangeState(State::Finished);
}

bool Operation::isReady() const
{
    if (isCancelled())
        return true;
    std::lock_guard lock(m_mutex);
    return std::all_of(m_dependencies.begin(), m_dependencies.end(),
        [](const std::shared_ptr<Operation> &dependency) { return dependency->isFinished(); });
}

void Operation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    // Cancelling makes the operation ready whatever its dependencies, so the queue has to look
    // again.
    readinessChanged();
}

void Operation::addDependency(const std::shared_ptr<Operation> &operation)
{
    if (!operation || operation.get() == this)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_dependencies.begin(), m_dependencies.end(), operation) != m_dependencies.end())
            return;
        m_dependencies.push_back(operation);
    }
    // A dependency that has finished meanwhile will not call back: look again now.
    if (!operation->addDependent(weak_from_this()))
        readinessChanged();
}

void Operation::removeDependency(const std::shared_ptr<Operation> &operation)
{
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find(m_dependencies.begin(), m_dependencies.end(), operation);
        if (found == m_dependencies.end())
            return;
        m_dependencies.erase(found);
    }
    // The dependency removed may have been the last unfinished one.
    readinessChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const
{
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

void Operation::setCompletionBlock(Block block)
{
    std::lock_guard lock(m_mutex);
    m_completionBlock = std::move(block);
}

Operation::Block Operation::completionBlock() const
{
    std::lock_guard lock(m_mutex);
    return m_completionBlock;
}

QString Operation::description() const
{
    const QString operationName = name();
    return operationName.isEmpty() ? QStringLiteral("Operation") : QStringLiteral("Operation: %1").arg(operationName);
}

void Operation::waitUntilFinished() const
{
    std::unique_lock lock(m_mutex);
    // The flag is set before the completion block runs, so a waiter can return while that block is
    // still running.
    m_finishedChanged.wait(lock, [this] { return m_finishHandled; });
}

void Operation::didChangeState(State state)
{
    if (state != State::Finished || !isFinished())
        return;
    Block completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    std::function<void()> queueNotify;
    {
        std::lock_guard lock(m_mutex);
        // A repeated finish report stops here, so the completion block and the notifications go
        // out once.
        if (m_finishHandled)
            return;
        m_finishHandled = true;
        completion = std::move(m_completionBlock);
        dependents.swap(m_dependents);
        // The queue's closure holds the queue's core, which in turn holds this operation; taking
        // it out here breaks that cycle.
        queueNotify = std::move(m_queueNotify);
        m_finishedChanged.notify_all();
    }
    if (completion)
        completion();
    for (const std::weak_ptr<Operation> &weak : dependents) {
        if (std::shared_ptr<Operation> dependent = weak.lock())
            dependent->readinessChanged();
    }
    if (queueNotify)
        queueNotify();
}

bool Operation::attachToQueue(std::function<void()> notify)
{
    std::lock_guard lock(m_mutex);
    if (m_queued || m_finishHandled || isExecuting() || isFinished())
        return false;
    m_queued = true;
    m_queueNotify = std::move(notify);
    return true;
}

bool Operation::addDependent(const std::weak_ptr<Operation> &dependent)
{
    std::lock_guard lock(m_mutex);
    // Checked under the mutex that guards the hand-over of m_dependents, so a dependent is either
    // listed in time or told false; no finish slips between.
    if (m_finishHandled)
        return false;
    m_dependents.push_back(dependent);
    return true;
}

void Operation::readinessChanged()
{
    std::function<void()> queueNotify;
    {
        std::lock_guard lock(m_mutex);
        // Copied and called unlocked, because the queue answers by calling isReady, which locks
        // this same mutex.
        queueNotify = m_queueNotify;
    }
    if (queueNotify)
        queueNotify();
}

} // namespace platform
