/*
 * Exercises coordinated reading and writing of items in one folder, by threads of this process and
 * against a second process started with startPeer. The tests bring an item into a contested state,
 * ask a coordinator for access and judge by what the accessor saw or whether it ran at all. Where
 * a peer holds the item, its "holding" line is awaited first, so the hold is known to exist before
 * this process asks. Presenters are registered through static calls that the fixture does not
 * undo, so a test that adds them removes them at its end.
 */
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "tests/Platform/Foundation/Files/CoordinationPeer.h"
#include "tests/tools/RecordingPresenter.h"

#include <QTemporaryDir>

#include <atomic>
#include <latch>
#include <thread>

using platform::Error;
using platform::FileCoordinator;
using qstest::RecordingPresenter;
using namespace std::chrono_literals;

namespace {

class FileCoordinatorTest : public qstest::CoordinationTest
{ };

TEST_F(FileCoordinatorTest, WritersExcludeEachOther)
{
    // `inside` counts the accessors running at this moment, `most` the highest count seen. With
    // exclusion each accessor raises the count from 0 to 1 and lowers it again, so `most` ends at
    // 1; an overlap can bring it to 2.
    std::atomic<int> inside {0};
    std::atomic<int> most {0};
    const auto write = [&] {
        for (int i = 0; i < 20; ++i) {
            // A new coordinator for each round, so the threads contend as separate coordinators
            // and not through a shared object.
            FileCoordinator coordinator;
            EXPECT_TRUE(coordinator.coordinateWriting(folder, 0, nullptr, [&](const QString &) {
                most = std::max(most.load(), ++inside);
                // Stays inside long enough for the other thread to overlap, were it let in.
                std::this_thread::sleep_for(1ms);
                --inside;
            }));
        }
    };
    std::thread other(write);
    write();
    other.join();
    EXPECT_EQ(most, 1);
}

TEST_F(FileCoordinatorTest, ReadersShare)
{
    // Each reader waits inside for the other: only readers that share get through.
    std::latch bothInside(2);
    const auto read = [&] {
        FileCoordinator coordinator;
        bool met = false;
        EXPECT_TRUE(coordinator.coordinateReading(folder, 0, nullptr, [&](const QString &) {
            bothInside.count_down();
            // Bounded to 5000 sleeps of 1 ms, so readers that exclude each other fail the test
            // instead of hanging it: the first would give up and leave with `met` false, and only
            // then would the second get in.
            for (int i = 0; i < 5000 && !bothInside.try_wait(); ++i)
                std::this_thread::sleep_for(1ms);
            met = bothInside.try_wait();
        }));
        EXPECT_TRUE(met);
    };
    std::thread other(read);
    read();
    other.join();
}

TEST_F(FileCoordinatorTest, ReadingAndWritingTwoItemsInEitherOrderDoesNotDeadlock)
{
    // Neither file is created: the paths only serve as two items to coordinate.
    const QString a = folder + QStringLiteral("/a");
    const QString b = folder + QStringLiteral("/b");
    // A deadlock then ends as a failed coordination after five seconds, with its error in the
    // message.
    FileCoordinator::setWaitLimitForTesting(5000);
    const auto copy = [](const QString &from, const QString &to) {
        for (int i = 0; i < 30; ++i) {
            FileCoordinator coordinator;
            Error error;
            EXPECT_TRUE(coordinator.coordinateReadingAndWriting(
                from, 0, to, 0, &error, [](const QString &, const QString &) { std::this_thread::sleep_for(100us); }))
                << error.description().toStdString();
        }
    };
    // One thread reads a and writes b while the other reads b and writes a. If the items were
    // taken one by one in argument order, each thread could hold what the other waits for.
    std::thread other(copy, b, a);
    copy(a, b);
    other.join();
}

// The other process writes "peer" at the end of its hold: a write that waited sees it. That holds too for a process
// with another runtime folder, or none (started by cron, ssh or another user): the lock lies beside the item.
TEST_F(FileCoordinatorTest, WriteWaitsForAnotherProcessWrite)
{
    QTemporaryDir otherRuntime;
    ASSERT_TRUE(otherRuntime.isValid());
    const QList<QStringList> environments {
        {}, {QStringLiteral("XDG_RUNTIME_DIR=") + otherRuntime.path()}, {QStringLiteral("XDG_RUNTIME_DIR=")}};
    for (const QStringList &environment : environments) {
        SCOPED_TRACE(environment.join(u' ').toStdString());
        // The file left by the previous round already says "peer"; if it stayed, a write that did
        // not wait would pass too.
        QFile::remove(folder + QStringLiteral("/f"));
        auto peer = qstest::startPeer(
            {QStringLiteral("write-in"), folder, QStringLiteral("f"), QStringLiteral("peer"), QStringLiteral("300")},
            environment);
        // Without this wait the coordination below could get the item before the peer does and
        // would find no file.
        ASSERT_TRUE(peer->waitForLine("holding", qstest::PeerTimeoutMs));
        FileCoordinator coordinator;
        QByteArray seen;
        Error error;
        ASSERT_TRUE(coordinator.coordinateWriting(folder, 0, &error, [&](const QString &path) {
            // readAll gives an empty array for a missing file, so an accessor that ran too early
            // shows up as "" against "peer".
            seen = qstest::readAll(path + QStringLiteral("/f"));
        })) << error.description().toStdString();
        EXPECT_EQ(seen, "peer");
        EXPECT_TRUE(peer->waitForLine("released", qstest::PeerTimeoutMs));
        EXPECT_EQ(peer->wait(), 0);
    }
}

TEST_F(FileCoordinatorTest, WaitLimitFailsWithoutRunningTheAccessor)
{
    auto peer = qstest::startPeer({QStringLiteral("hold"), QStringLiteral("write"), folder, QStringLiteral("20000")});
    ASSERT_TRUE(peer->waitForLine("holding", qstest::PeerTimeoutMs));
    FileCoordinator::setWaitLimitForTesting(150);
    // A read conflicts with the peer's write hold just as a write does, so both must run into the
    // 150 ms limit.
    for (const bool write : {true, false}) {
        FileCoordinator coordinator;
        Error error;
        bool ran = false;
        const auto accessor = [&](const QString &) { ran = true; };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(write ? coordinator.coordinateWriting(folder, 0, &error, accessor)
                           : coordinator.coordinateReading(folder, 0, &error, accessor));
        // An immediate refusal would also return false; this check makes sure the limit was really
        // waited out.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_FALSE(ran);
        EXPECT_EQ(error.domain(), FileCoordinator::ErrorDomain);
        EXPECT_EQ(error.code(), FileCoordinator::TimedOutError);
        EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), folder);
    }
    peer->kill();
    // The lock of a process that ended is free again.
    FileCoordinator coordinator;
    // The limit of 150 ms still applies here, so the freed lock has to be obtained within it.
    EXPECT_TRUE(coordinator.coordinateWriting(folder, 0, nullptr, [](const QString &) {}));
}

TEST_F(FileCoordinatorTest, PresentersOfThisProcessSaveAndHandOverButNotTheOwnOne)
{
    // Both present the same folder, but the coordinators below are made for `own`, which exempts
    // it from being asked.
    const auto other = std::make_shared<RecordingPresenter>(folder);
    const auto own = std::make_shared<RecordingPresenter>(folder);
    FileCoordinator::addFilePresenter(other);
    FileCoordinator::addFilePresenter(own);
    QList<QByteArray> heardInside;
    FileCoordinator coordinator(own.get());
    // The lines are copied inside the accessor, which proves that the handover was complete before
    // the access began and not merely by the time the call returned.
    ASSERT_TRUE(
        coordinator.coordinateWriting(folder, 0, nullptr, [&](const QString &) { heardInside = other->lines(); }));
    EXPECT_EQ(heardInside, QList<QByteArray>({"save", "relinquish-to-writer"}));
    // This has to arrive before the reading starts: it is the third line recorded, and mid(3)
    // below skips exactly three.
    EXPECT_TRUE(other->waitFor("reacquire", 5000));

    // A reader that asks for no changes gets the handover without a "save" before it.
    FileCoordinator reader(own.get());
    ASSERT_TRUE(reader.coordinateReading(folder, FileCoordinator::ReadingWithoutChanges, nullptr,
        [&](const QString &) { heardInside = other->lines(); }));
    EXPECT_EQ(heardInside.mid(3), QList<QByteArray>({"relinquish-to-reader"}));
    EXPECT_TRUE(other->waitFor("reacquire", 5000));
    EXPECT_TRUE(own->lines().isEmpty());
    FileCoordinator::removeFilePresenter(other.get());
    FileCoordinator::removeFilePresenter(own.get());
}

TEST_F(FileCoordinatorTest, FailedSaveBeforeHandoverFailsTheCoordination)
{
    const auto presenter = std::make_shared<RecordingPresenter>(folder);
    const Error saveError(QStringLiteral("Test"), 7, QStringLiteral("disk full"));
    presenter->setSaver([saveError](const RecordingPresenter::Completion &completion) { completion(saveError); });
    FileCoordinator::addFilePresenter(presenter);
    FileCoordinator coordinator;
    Error error;
    bool ran = false;
    EXPECT_FALSE(coordinator.coordinateWriting(folder, 0, &error, [&](const QString &) { ran = true; }));
    EXPECT_FALSE(ran);
    // The caller gets the presenter's own error, with its domain and code, not a general one from
    // the coordinator.
    EXPECT_EQ(error, saveError);
    FileCoordinator::removeFilePresenter(presenter.get());
}

} // namespace
