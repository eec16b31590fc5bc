#include "Common/Library/VLQSAsyncBlockOperationWithID.h"
#include "Common/Library/VLQSBlockOperationWithID.h"
#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr auto kPatience = 10s;
}

TEST(VLQSAsyncBlockOperationWithIDTest, StartRunsTheBlockAndMarkFinishedEndsIt)
{
    std::shared_ptr<VLQSAsyncBlockOperationWithID> given;
    auto operation = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [&](const auto &self) { given = self; }, QStringLiteral("deferredWriting"));
    EXPECT_TRUE(operation->isAsynchronous());
    EXPECT_EQ(operation->description(), QStringLiteral("VLQSAsyncBlockOperationWithID: deferredWriting"));
    operation->start();
    EXPECT_EQ(given, operation);
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->markFinished();
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isCancelled());
}

TEST(VLQSAsyncBlockOperationWithIDTest, MarkFinishedBeforeStartCancelsInstead)
{
    bool ran = false;
    auto operation = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [&](const auto &) { ran = true; }, QStringLiteral("writeProtect"));
    operation->markFinished();
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    operation->start();
    EXPECT_FALSE(ran) << "a cancelled operation finishes without its block";
    EXPECT_TRUE(operation->isFinished());
}

TEST(VLQSAsyncBlockOperationWithIDTest, DependentRunsOnlyAfterMarkFinishedFromAnotherThread)
{
    platform::OperationQueue queue;
    const platform::DispatchQueue elsewhere = platform::DispatchQueue::serial(QStringLiteral("test.elsewhere"));
    const platform::Semaphore gate(0);
    std::atomic<bool> marked {false};
    std::atomic<bool> dependentSawMarked {false};
    auto upload = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [&](const std::shared_ptr<VLQSAsyncBlockOperationWithID> &self) {
            // The block returns at once; the work ends later on another queue.
            elsewhere.async([&, self] {
                gate.wait(kPatience);
                marked = true;
                self->markFinished();
            });
        },
        QStringLiteral("Dropbox_Update"));
    auto dependent = VLQSBlockOperationWithID::blockOperationWithBlockAndID(
        [&] { dependentSawMarked = marked.load(); }, QStringLiteral("after"));
    dependent->addDependency(upload);
    queue.addOperation(upload);
    queue.addOperation(dependent);
    while (!upload->isExecuting())
        std::this_thread::yield();
    EXPECT_FALSE(dependent->isFinished());
    EXPECT_EQ(queue.operationCount(), 2);
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(dependentSawMarked.load());
    EXPECT_TRUE(upload->isFinished());
}

TEST(VLQSAsyncBlockOperationWithIDTest, CancelledWhileQueuedFinishesWithoutRunningItsBlock)
{
    platform::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    const platform::Semaphore gate(0);
    std::atomic<bool> ran {false};
    queue.addOperationWithBlock([gate] { gate.wait(kPatience); });
    auto waiting = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID(
        [&](const auto &self) {
            ran = true;
            self->markFinished();
        },
        QStringLiteral("checkOnBeginPresenting"));
    std::atomic<bool> dependentRan {false};
    auto dependent = VLQSBlockOperationWithID::blockOperationWithBlock([&] { dependentRan = true; });
    dependent->addDependency(waiting);
    queue.addOperation(waiting);
    queue.addOperation(dependent);
    waiting->cancel();
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_TRUE(dependentRan.load()) << "a cancelled dependency no longer holds others back";
}

TEST(VLQSAsyncBlockOperationWithIDTest, IdStringIsSafeToReadAndSetFromAnyThread)
{
    auto async = VLQSAsyncBlockOperationWithID::asyncBlockOperationWithBlockAndID({}, QStringLiteral("a"));
    auto block = VLQSBlockOperationWithID::blockOperationWithBlock([] {});
    EXPECT_TRUE(block->idString().isEmpty());
    std::vector<VLQSIDStringHaving *> holders {async.get(), block.get()};
    for (VLQSIDStringHaving *holder : holders) {
        std::thread writer([holder] {
            for (int i = 0; i < 1000; ++i)
                holder->setIdString(QStringLiteral("id%1").arg(i));
        });
        for (int i = 0; i < 1000; ++i) {
            // One read per check: the writer may change it between reads.
            const QString seen = holder->idString();
            EXPECT_TRUE(seen == QLatin1String("a") || seen.startsWith(QStringLiteral("id")) || seen.isEmpty())
                << seen.toStdString();
        }
        writer.join();
        EXPECT_EQ(holder->idString(), QStringLiteral("id999"));
    }
}
