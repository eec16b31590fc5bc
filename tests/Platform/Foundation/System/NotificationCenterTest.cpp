/*
 * Checks that notifications posted from any thread are queued and delivered later by the main
 * thread's event loop, in posting order, to the observers that match. Nothing arrives until a test
 * pumps that loop, so each delivery test posts first, then pumps, then looks at what its callbacks
 * recorded. The later tests fix the rules of removal: before a delivery, during one, by the
 * observer itself and from another thread.
 */
#include "Platform/Foundation/System/NotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;

namespace {

// Runs the main thread's event loop until `done` holds or five seconds pass.
template<typename Condition> bool pumpUntil(Condition done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked again after the loop, so a condition met in the last slice still counts.
    return done();
}

// Used after the expected calls have come, to give an unwanted extra call 50 ms to show up.
void pumpBriefly()
{
    QDeadlineTimer deadline(50);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(NotificationCenterTest, DeliversOnTheMainThreadInPostingOrderFromManyThreads)
{
    NotificationCenter center;
    std::vector<int> received;
    bool allOnMainThread = true;
    const auto token = center.addObserver(QStringLiteral("Counted"), [&](const Notification &notification) {
        // Once false it stays false, so a single call on a wrong thread is enough to fail. The
        // vector needs no lock because the callbacks run on the main thread.
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        received.push_back(notification.userInfo.value(QStringLiteral("sequence")).toInt());
    });

    // The lock makes the posting order well defined across the threads.
    std::mutex postingLock;
    int nextSequence = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The lock must span both taking the number and posting; otherwise a thread could
                // take 7 and post it after another thread's 8.
                std::lock_guard guard(postingLock);
                center.postNotification(
                    QStringLiteral("Counted"), QVariant(), {{QStringLiteral("sequence"), nextSequence++}});
            }
        });
    }
    for (auto &poster : posters)
        poster.join();
    // The main thread has only waited in join so far, so all 4 × 50 = 200 notifications are still
    // queued.
    EXPECT_TRUE(received.empty()) << "delivery waits for the main loop";

    ASSERT_TRUE(pumpUntil([&] { return received.size() == 200; }));
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(received[i], i);
    center.removeObserver(token);
}

TEST(NotificationCenterTest, MatchesNameAndObject)
{
    NotificationCenter center;
    QObject sender;
    QObject otherSender;
    QStringList log;
    const QVariant senderObject = QVariant::fromValue(&sender);
    center.addObserver(QStringLiteral("Changed"), QStringLiteral("SortSnippets"),
        [&](const Notification &) { log << QStringLiteral("sort"); });
    center.addObserver(QStringLiteral("Changed"), [&](const Notification &n) {
        log << QStringLiteral("any:")
                + (n.object.typeId() == QMetaType::QString ? n.object.toString() : QStringLiteral("ptr"));
    });
    // The object is a pointer, so a notification from otherSender does not match even though name
    // and type do.
    center.addObserver(
        QStringLiteral("Resigning"), senderObject, [&](const Notification &) { log << QStringLiteral("sender"); });
    // An empty name observes every notification.
    center.addObserver(QString(), [&](const Notification &n) { log << QStringLiteral("all:") + n.name; });

    center.postNotification(QStringLiteral("Changed"), QStringLiteral("SortSnippets"));
    center.postNotification(QStringLiteral("Changed"), QStringLiteral("SyncMethod"));
    center.postNotification(QStringLiteral("Resigning"), QVariant::fromValue(&otherSender));
    center.postNotification(QStringLiteral("Resigning"), QVariant::fromValue(&sender));
    // The four posts give 3 + 2 + 1 + 2 = 8 entries; the brief pump afterwards would reveal a
    // ninth.
    ASSERT_TRUE(pumpUntil([&] { return log.size() == 8; }));
    pumpBriefly();

    // Within one notification, observers are called in the order they were added.
    EXPECT_EQ(log,
        QStringList({"sort", "any:SortSnippets", "all:Changed", "any:SyncMethod", "all:Changed", "all:Resigning",
            "sender", "all:Resigning"}));
}

TEST(NotificationCenterTest, RemovedObserverIsNeverCalledAgain)
{
    NotificationCenter center;
    int removedCalls = 0;
    int keptCalls = 0;
    const auto removed = center.addObserver(QStringLiteral("N"), [&](const Notification &) { ++removedCalls; });
    center.addObserver(QStringLiteral("N"), [&](const Notification &) { ++keptCalls; });

    // Posted before the removal, delivered after it.
    center.postNotification(QStringLiteral("N"));
    center.removeObserver(removed);
    center.removeObserver(removed); // twice is harmless
    center.postNotification(QStringLiteral("N"));
    ASSERT_TRUE(pumpUntil([&] { return keptCalls == 2; }));
    pumpBriefly();
    EXPECT_EQ(removedCalls, 0);
}

TEST(NotificationCenterTest, RemovalDuringADeliverySkipsTheLaterObservers)
{
    NotificationCenter center;
    int fromMainCalls = 0;
    int fromThreadCalls = 0;
    // The tokens are declared ahead of the first observer, which captures them by reference and is
    // added before they get their values. It must be added first so that it runs before the two it
    // removes.
    NotificationCenter::Token removedOnMain = 0;
    NotificationCenter::Token removedOnThread = 0;
    int firstCalls = 0;
    center.addObserver(QStringLiteral("N"), [&](const Notification &) {
        ++firstCalls;
        center.removeObserver(removedOnMain);
        // The join blocks the main thread inside a callback. Removal from another thread may
        // therefore wait only for a running call of the observer being removed; waiting for the
        // whole delivery would deadlock here.
        std::thread([&] { center.removeObserver(removedOnThread); }).join();
    });
    removedOnMain = center.addObserver(QStringLiteral("N"), [&](const Notification &) { ++fromMainCalls; });
    removedOnThread = center.addObserver(QStringLiteral("N"), [&](const Notification &) { ++fromThreadCalls; });

    center.postNotification(QStringLiteral("N"));
    ASSERT_TRUE(pumpUntil([&] { return firstCalls == 1; }));
    pumpBriefly();
    EXPECT_EQ(fromMainCalls, 0);
    EXPECT_EQ(fromThreadCalls, 0);
}

TEST(NotificationCenterTest, AnObserverMayRemoveItselfWhileCalled)
{
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::Token token = 0;
    // Removing itself must not wait for the running call, which is its own. The second post is
    // already queued by then and must be dropped.
    token = center.addObserver(QStringLiteral("N"), [&](const Notification &) {
        ++calls;
        center.removeObserver(token);
    });
    center.postNotification(QStringLiteral("N"));
    center.postNotification(QStringLiteral("N"));
    ASSERT_TRUE(pumpUntil([&] { return calls >= 1; }));
    pumpBriefly();
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, RemovalFromAnotherThreadWaitsForARunningCall)
{
    NotificationCenter center;
    std::atomic<bool> started = false;
    std::atomic<bool> finished = false;
    std::atomic<bool> finishedWhenRemoveReturned = false;
    const auto token = center.addObserver(QStringLiteral("Slow"), [&](const Notification &) {
        started = true;
        QThread::msleep(100); // gives the remover time to overtake a call it does not wait for
        finished = true;
    });
    std::thread remover([&] {
        // Removal starts only once the callback is running, so it falls inside the 100 ms sleep.
        while (!started)
            QThread::msleep(1);
        center.removeObserver(token);
        // Read right after removal returns: false here would mean that a caller could free what
        // the callback still uses.
        finishedWhenRemoveReturned = finished.load();
    });
    center.postNotification(QStringLiteral("Slow"));
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    remover.join();
    EXPECT_TRUE(finishedWhenRemoveReturned);
}

TEST(NotificationCenterTest, DefaultCenterIsShared)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
