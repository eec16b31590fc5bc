/*
 * Covers the operation queue: its concurrency limit, dependencies, cancelling, suspending,
 * operations made of several blocks, and the reporting of misuse. Blocks refer to locals of the
 * test, so each test waits for its operations to finish before it checks the final results. Where
 * a test needs an operation held in a known state, a semaphore keeps it there, with kPatience as
 * the longest wait.
 */
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Concurrency/BlockOperation.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/System/Assertion.h"
#include "tests/Platform/Foundation/Concurrency/OverlapProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
constexpr auto kPatience = 10s;
}

TEST(OperationQueueTest, RespectsItsConcurrencyLimit)
{
    for (int limit : {1, 2}) {
        SCOPED_TRACE(limit);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        qstest::OverlapProbe overlap;
        std::mutex orderMutex;
        std::vector<int> order;
        for (int i = 0; i < 12; ++i) {
            queue.addOperationWithBlock([&, i, limit] {
                overlap.enter();
                {
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                }
                // The first waits for the others to fill the queue, so that they are seen together however
                // slowly threads start; the rest linger, so that one too many would be seen too.
                const auto until = std::chrono::steady_clock::now() + (i == 0 ? kPatience : 20ms);
                // With a limit of 1 this ends at once, since the block itself already counts as
                // active. With 2 the first block stays until another has entered.
                while (overlap.active.load() < limit && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                overlap.leave();
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(queue.operationCount(), 0);
        EXPECT_EQ(overlap.most.load(), limit);
        ASSERT_EQ(order.size(), 12u);
        // The order is fixed only when operations run one at a time; with two, either may reach
        // the mutex first.
        if (limit == 1) {
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(order[i], i);
        }
    }
}

TEST(OperationQueueTest, OperationStartsOnlyWhenItsDependenciesHaveFinished)
{
    OperationQueue first, second; // dependencies reach across queues
    const Semaphore gate(0);
    std::atomic<bool> dependencyDone {false};
    std::atomic<bool> ranAfterDependency {false};
    auto dependency = BlockOperation::blockOperationWithBlock([&] {
        gate.wait(kPatience);
        dependencyDone = true;
    });
    auto dependent = BlockOperation::blockOperationWithBlock([&] { ranAfterDependency = dependencyDone.load(); });
    dependent->addDependency(dependency);
    EXPECT_FALSE(dependent->isReady());
    // The dependent goes in while its dependency is not yet in any queue. Starting it now would
    // record dependencyDone as false and fail the test.
    second.addOperation(dependent);
    first.addOperation(dependency);
    // Still there, because the dependency is held at the gate.
    EXPECT_EQ(second.operationCount(), 1);
    gate.signal();
    // Waiting for the second queue is enough: its operation cannot start until the dependency in
    // the first has finished.
    second.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ranAfterDependency.load());
    EXPECT_TRUE(dependent->isFinished());
}

TEST(OperationQueueTest, CancelledOperationsFinishWithoutRunning)
{
    OperationQueue queue;
    // One at a time, so the three operations added below stay waiting behind the one held at the
    // gate.
    queue.setMaxConcurrentOperationCount(1);
    const Semaphore gate(0);
    const Semaphore firstRunning(0);
    std::atomic<int> ran {0};
    std::atomic<int> completions {0};
    queue.addOperationWithBlock([&] {
        firstRunning.signal();
        gate.wait(kPatience);
        ++ran;
    });
    std::vector<std::shared_ptr<BlockOperation>> waiting;
    for (int i = 0; i < 3; ++i) {
        auto operation = BlockOperation::blockOperationWithBlock([&] { ++ran; });
        operation->setCompletionBlock([&] { ++completions; });
        waiting.push_back(operation);
        queue.addOperation(operation);
    }
    // Without this wait, the cancelling below could catch the first operation before it started,
    // and ran would stay 0.
    ASSERT_TRUE(firstRunning.wait(kPatience));
    // One running and three waiting.
    EXPECT_EQ(queue.operationCount(), 4);
    // This operation is cancelled twice, here and with the rest, yet its completion block must run
    // only once for the total to be 3.
    waiting[0]->cancel();
    // Does not interrupt the block already running: it goes on past the gate and adds the 1
    // expected in ran.
    queue.cancelAllOperations();
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 1) << "only the operation already running did its work";
    // A cancelled operation still calls its completion block, and has done so by the time the
    // queue's wait returns.
    EXPECT_EQ(completions.load(), 3);
    for (const auto &operation : waiting) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }
}

TEST(OperationQueueTest, SuspendedQueueStartsNothingUntilResumed)
{
    OperationQueue queue;
    queue.setName(QStringLiteral("suspended"));
    // Suspended before anything is added, so no operation can start ahead of the checks.
    queue.setSuspended(true);
    std::atomic<int> ran {0};
    auto operation = BlockOperation::blockOperationWithBlock([&] { ++ran; });
    queue.addOperation(operation);
    queue.addOperationWithBlock([&] { ++ran; });
    EXPECT_EQ(queue.operationCount(), 2);
    EXPECT_EQ(queue.operations().front(), operation);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue.name(), QStringLiteral("suspended"));
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_TRUE(queue.operations().empty());
}

TEST(OperationQueueTest, BlockOperationRunsAllItsBlocksSideBySide)
{
    OperationQueue queue;
    const Semaphore met(0);
    std::atomic<int> together {0};
    auto operation = std::make_shared<BlockOperation>();
    for (int i = 0; i < 3; ++i) {
        operation->addExecutionBlock([&] {
            // Each block waits for the others: they must run at the same time.
            ++together;
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (together.load() < 3 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
    }
    EXPECT_EQ(operation->executionBlocks().size(), 3u);
    // The second argument makes the call wait for the operation, so its results can be checked
    // right after.
    queue.addOperations({operation}, true);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(together.load(), 3);
}

TEST(OperationQueueTest, MisuseIsReported)
{
    Assertion::resetForTesting();
    OperationQueue queue;
    auto operation = BlockOperation::blockOperationWithBlock([] {});
    queue.addOperation(operation);
    // Adding the same operation again is the misuse, reported once.
    queue.addOperation(operation);
    EXPECT_EQ(Assertion::failureCount(), 1);

    // Waiting for all from inside one of them would wait for itself.
    std::atomic<bool> returned {false};
    // The inner wait has to report and return. If it blocked, this operation would never finish
    // and the wait below would hang.
    queue.addOperationWithBlock([&] {
        queue.waitUntilAllOperationsAreFinished();
        returned = true;
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(returned.load());
    // The count was not reset in between: one failure for the repeated operation, one for the
    // inner wait.
    EXPECT_EQ(Assertion::failureCount(), 2);
    Assertion::resetForTesting();
}
