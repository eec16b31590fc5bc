/*
 * Checks what a registered presenter hears while others work on its item. The fixture keeps one
 * recording presenter registered for the folder; the tests change the folder through the peer, a
 * coordinator of this process or plain file calls, then wait for the lines the presenter records.
 * Notifications arrive on their own time, so expected ones are waited for with a limit. That
 * something was not heard is shown by waiting for a later event first and then looking through the
 * whole record. One test turns the roles around and lets the peer present the folder.
 */
#include "Platform/Foundation/Files/FileCoordinator.h"
#include "tests/Platform/Foundation/Files/CoordinationPeer.h"
#include "tests/tools/RecordingPresenter.h"

#include <atomic>

using platform::Error;
using platform::FileCoordinator;
using qstest::RecordingPresenter;
using namespace std::chrono_literals;

namespace {

class FilePresenterTest : public qstest::CoordinationTest
{
protected:
    // The base goes first because it makes the folder that the presenter is registered for;
    // TearDown undoes the two in reverse.
    void SetUp() override
    {
        CoordinationTest::SetUp();
        presenter = std::make_shared<RecordingPresenter>(folder);
        FileCoordinator::addFilePresenter(presenter);
    }
    void TearDown() override
    {
        FileCoordinator::removeFilePresenter(presenter.get());
        CoordinationTest::TearDown();
    }

    // Runs the peer to its end.
    void peer(const QStringList &args)
    {
        // Returns only after the peer has exited, so successive calls produce their changes in a
        // known order. What the peer printed on the way is collected to explain a failure.
        auto program = qstest::startPeer(args);
        QList<QByteArray> lines;
        EXPECT_TRUE(program->waitForLine("released", qstest::PeerTimeoutMs, &lines)) << lines.join(' ').constData();
        EXPECT_EQ(program->wait(), 0);
    }

    std::shared_ptr<RecordingPresenter> presenter;
};

TEST_F(FilePresenterTest, AnotherProcessWriteRelinquishesThenReacquires)
{
    auto other = qstest::startPeer({QStringLiteral("hold"), QStringLiteral("write"), folder, QStringLiteral("200")});
    ASSERT_TRUE(other->waitForLine("holding", qstest::PeerTimeoutMs));
    // Checked without waiting: both steps must be over before the peer gets its access. The exact
    // comparison also rules out a reacquire while the hold lasts.
    EXPECT_EQ(presenter->lines(), QList<QByteArray>({"save", "relinquish-to-writer"}));
    ASSERT_TRUE(other->waitForLine("released", qstest::PeerTimeoutMs));
    EXPECT_TRUE(presenter->waitFor("reacquire", qstest::PeerTimeoutMs));
    EXPECT_EQ(other->wait(), 0);
}

TEST_F(FilePresenterTest, SaveBeforeHandoverRunsBeforeTheOtherProcessAccessor)
{
    // The save writes the item under a coordinator of its own while the other process waits for it.
    presenter->setSaver([this](const RecordingPresenter::Completion &completion) {
        // Made for this presenter, so that the write does not ask the presenter itself to save,
        // which would lead back into this saver.
        FileCoordinator coordinator(presenter.get());
        Error error;
        coordinator.coordinateWriting(
            folder, 0, &error, [](const QString &path) { qstest::writeAll(path + QStringLiteral("/f"), "saved"); });
        // Completing before the write has returned would let the other process go ahead without
        // "saved" in the file.
        completion(error);
    });
    auto other = qstest::startPeer({QStringLiteral("write-in"), folder, QStringLiteral("f"), QStringLiteral("peer")});
    QList<QByteArray> lines;
    ASSERT_TRUE(other->waitForLine("released", qstest::PeerTimeoutMs, &lines));
    // The peer reports the contents it found, so this line shows that the save was written before
    // the peer's accessor ran.
    EXPECT_TRUE(lines.contains("before=saved")) << lines.join(' ').constData();
    EXPECT_EQ(other->wait(), 0);
}

TEST_F(FilePresenterTest, HearsAnotherProcessChanges)
{
    const QString file = folder + QStringLiteral("/f");
    peer({QStringLiteral("write-in"), folder, QStringLiteral("f"), QStringLiteral("one")});
    EXPECT_TRUE(presenter->waitFor("subitem-appeared " + file.toUtf8(), qstest::PeerTimeoutMs));
    // "two!" is a byte longer than "one", so the size differs as well as the contents.
    peer({QStringLiteral("write-in"), folder, QStringLiteral("f"), QStringLiteral("two!")});
    EXPECT_TRUE(presenter->waitFor("subitem-changed " + file.toUtf8(), qstest::PeerTimeoutMs));
    peer({QStringLiteral("delete-in"), folder, QStringLiteral("f")});
    // A deletion is held back for the settling time, here 200 ms, which leaves ample room within
    // the limit.
    EXPECT_TRUE(presenter->waitFor("subitem-deleted " + file.toUtf8(), qstest::PeerTimeoutMs));

    // An atomic replacement of the folder is a change; the watch follows the new folder.
    peer({QStringLiteral("replace"), folder, QStringLiteral("g"), QStringLiteral("new")});
    EXPECT_TRUE(presenter->waitFor("changed", qstest::PeerTimeoutMs));
    peer({QStringLiteral("write-in"), folder, QStringLiteral("h"), QStringLiteral("after")});
    EXPECT_TRUE(presenter->waitFor("subitem-appeared " + folder.toUtf8() + "/h", qstest::PeerTimeoutMs));
    // The whole record is searched: the replacement must not appear as a deletion or move of the
    // folder, nor may its temporary name be reported. The earlier "subitem-deleted" line passes,
    // since it does not start with "deleted".
    for (const QByteArray &line : presenter->lines()) {
        EXPECT_FALSE(line.startsWith("deleted") || line.startsWith("moved") || line.contains("/item.replacing"))
            << line.constData();
    }
}

TEST_F(FilePresenterTest, OtherProcessPresenterHandsOverAndHearsOurWrite)
{
    auto other = qstest::startPeer({QStringLiteral("present"), folder});
    ASSERT_TRUE(other->waitForLine("presenting", qstest::PeerTimeoutMs));
    QList<QByteArray> heardBefore;
    FileCoordinator coordinator;
    ASSERT_TRUE(coordinator.coordinateWriting(folder, 0, nullptr, [&](const QString &path) {
        // The handover is over when this accessor runs, but the peer's output comes from another
        // process and may lag, so the line is waited for.
        other->waitForLine("relinquish-to-writer", qstest::PeerTimeoutMs, &heardBefore);
        qstest::writeAll(path + QStringLiteral("/f"), "ours");
    }));
    EXPECT_EQ(heardBefore, QList<QByteArray>({"save", "relinquish-to-writer"}));
    QList<QByteArray> heardAfter;
    EXPECT_TRUE(other->waitForLine("subitem-appeared " + folder.toUtf8() + "/f", qstest::PeerTimeoutMs, &heardAfter));
    // The two notifications may come in either order. If "reacquire" came first it is already
    // among the collected lines, and waiting for it again would be in vain.
    EXPECT_TRUE(heardAfter.contains("reacquire") || other->waitForLine("reacquire", qstest::PeerTimeoutMs));
    // The peer goes on presenting until its input is closed, so this has to come before the wait
    // for its exit.
    other->closeInput();
    EXPECT_EQ(other->wait(), 0);
}

TEST_F(FilePresenterTest, OwnCoordinatedWriteIsNotHeard)
{
    FileCoordinator own(presenter.get());
    ASSERT_TRUE(own.coordinateWriting(
        folder, 0, nullptr, [](const QString &path) { qstest::writeAll(path + QStringLiteral("/ours"), "1"); }));
    // Heard in order: once the later write is heard, the own one would have been too.
    FileCoordinator anybody;
    // This coordinator names no presenter, so its write counts as somebody else's and must be
    // heard.
    ASSERT_TRUE(anybody.coordinateWriting(
        folder, 0, nullptr, [](const QString &path) { qstest::writeAll(path + QStringLiteral("/theirs"), "2"); }));
    ASSERT_TRUE(presenter->waitFor("subitem-appeared " + folder.toUtf8() + "/theirs", qstest::PeerTimeoutMs));
    for (const QByteArray &line : presenter->lines())
        EXPECT_FALSE(line.contains("ours")) << line.constData();
}

TEST_F(FilePresenterTest, PresentedFileGoneIsDeletedOnlyAfterSettling)
{
    const QString file = folder + QStringLiteral("/f");
    qstest::writeAll(file, "one");
    // Registered after the file is written, so the file's presence is the starting state and not a
    // change.
    const auto filePresenter = std::make_shared<RecordingPresenter>(file);
    FileCoordinator::addFilePresenter(filePresenter);

    // Gone and back in time: a change.
    QFile::remove(file);
    // The same three bytes come back, so the change is reported for the file made anew and not for
    // different contents.
    qstest::writeAll(file, "one");
    EXPECT_TRUE(filePresenter->waitFor("changed", qstest::PeerTimeoutMs));

    // Taken before the removal, so the measured span includes the whole settling time and a
    // shorter one means the deletion was announced early.
    const auto removed = std::chrono::steady_clock::now();
    QFile::remove(file);
    EXPECT_TRUE(filePresenter->waitFor("deleted", qstest::PeerTimeoutMs));
    EXPECT_GE(std::chrono::steady_clock::now() - removed, std::chrono::milliseconds(qstest::SettlingMs));
    FileCoordinator::removeFilePresenter(filePresenter.get());
}

TEST_F(FilePresenterTest, PresenterThatWentAwayIsDropped)
{
    auto gone = std::make_shared<RecordingPresenter>(folder);
    FileCoordinator::addFilePresenter(gone);
    // Registering does not keep a presenter alive. Its last owner goes here without a call to
    // removeFilePresenter, so the coordination has to cope with a registration whose presenter no
    // longer exists.
    gone.reset();
    FileCoordinator coordinator;
    bool ran = false;
    EXPECT_TRUE(coordinator.coordinateWriting(folder, 0, nullptr, [&](const QString &) { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(FilePresenterTest, PresenterFollowsItsItemMovedWithinItsFolder)
{
    // Renamed by somebody: heard from the watch, and other processes now meet the presenter at the new path.
    const QString renamed = folder + QStringLiteral("2");
    // A plain rename without a coordinator: only the watch can tell the presenter.
    ASSERT_TRUE(QDir().rename(folder, renamed));
    ASSERT_TRUE(presenter->waitFor("moved " + renamed.toUtf8(), qstest::PeerTimeoutMs));
    peer({QStringLiteral("write-in"), renamed, QStringLiteral("f"), QStringLiteral("one")});
    EXPECT_TRUE(presenter->waitFor("relinquish-to-writer", qstest::PeerTimeoutMs));
    EXPECT_TRUE(presenter->waitFor("subitem-appeared " + renamed.toUtf8() + "/f", qstest::PeerTimeoutMs));

    // Moved by a coordinator that says so: heard once, from the coordinator.
    FileCoordinator coordinator;
    ASSERT_TRUE(
        coordinator.coordinateWriting(renamed, FileCoordinator::WritingForMoving, nullptr, [&](const QString &path) {
            QDir().rename(path, folder);
            // Announced after the rename, when the item is already at the new path.
            coordinator.itemDidMove(path, folder);
        }));
    ASSERT_TRUE(presenter->waitFor("moved " + folder.toUtf8(), qstest::PeerTimeoutMs));
    // This write serves as a marker. Changes are heard in order, so once it has been heard, a
    // second report of the move from the watch would be in the record too.
    FileCoordinator later;
    ASSERT_TRUE(later.coordinateWriting(
        folder, 0, nullptr, [](const QString &path) { qstest::writeAll(path + QStringLiteral("/g"), "1"); }));
    ASSERT_TRUE(presenter->waitFor("subitem-appeared " + folder.toUtf8() + "/g", qstest::PeerTimeoutMs));
    // Whole lines are counted, so the earlier "moved" line, which ends in "item2", does not add to
    // this one.
    EXPECT_EQ(presenter->lines().count("moved " + folder.toUtf8()), 1);
}

// Lets go of its last owner the first time it is asked for its queue, and removes itself when it goes away.
class SelfRemovingPresenter : public RecordingPresenter
{
public:
    using RecordingPresenter::RecordingPresenter;
    ~SelfRemovingPresenter() override
    {
        // In the destructor no shared_ptr to this object can be obtained any more, so the removal
        // has to work from the bare pointer.
        FileCoordinator::removeFilePresenter(this);
        destroyed = true;
    }
    platform::OperationQueue *presentedItemOperationQueue() const override
    {
        // The base call below still uses this object, so the caller must keep a reference of its
        // own until the getter returns. On later calls the pointer is already empty and the reset
        // does nothing.
        owner.reset();
        return RecordingPresenter::presentedItemOperationQueue();
    }

    // Static, so that the const getter can reset it; `destroyed` is static so that it can be read
    // when the object is gone.
    static inline std::shared_ptr<SelfRemovingPresenter> owner;
    static inline std::atomic<bool> destroyed = false;
};

TEST_F(FilePresenterTest, PresenterMayRemoveItselfWhenItGoesAwayDuringAHandover)
{
    SelfRemovingPresenter::owner = std::make_shared<SelfRemovingPresenter>(folder);
    FileCoordinator::addFilePresenter(SelfRemovingPresenter::owner);
    FileCoordinator coordinator;
    bool ran = false;
    // The destructor calls removeFilePresenter while this coordination is under way, so the
    // coordinator must not hold anything the removal needs when it lets the last reference go.
    EXPECT_TRUE(coordinator.coordinateWriting(folder, 0, nullptr, [&](const QString &) { ran = true; }));
    EXPECT_TRUE(ran);
    // Shows that the getter was really called and the object went away; without this the test
    // could pass with the presenter never asked.
    EXPECT_TRUE(SelfRemovingPresenter::destroyed);
}

} // namespace
