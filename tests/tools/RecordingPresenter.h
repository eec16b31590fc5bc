/*
 * Turns file-coordination callbacks into text lines that a test can list, wait for or have echoed.
 * Every notification goes through record(), which stores the line before the callback answers its
 * completion or hand-over, so a line shows that the callback arrived, not that its answer was
 * taken. One mutex guards the path, the saver and the lines, and it is released before any outside
 * function runs.
 */
#pragma once

#include "Platform/Foundation/Concurrency/OperationQueue.h"
#include "Platform/Foundation/Files/FilePresenter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qstest {

// A presenter that writes down, one line each, the callbacks it hears ("subitem-appeared /path", "reacquire", ...)
// and hands its item over at once. Shared by the tests and the coordination peer, so both speak the same lines.
class RecordingPresenter : public platform::FilePresenter
{
public:
    // Runs in place of the default save (which only writes down "save"); call the completion when done.
    using Saver = std::function<void(const Completion &completion)>;

    explicit RecordingPresenter(QString path, std::function<void(const QByteArray &line)> echo = {})
        : m_path(std::move(path))
        , m_echo(std::move(echo))
    {
        // One operation at a time, so callbacks run on this queue cannot overlap and their lines
        // keep the order of delivery.
        m_queue.setMaxConcurrentOperationCount(1);
    }

    void setSaver(Saver saver)
    {
        std::lock_guard lock(m_mutex);
        m_saver = std::move(saver);
    }

    QString presentedItemPath() const override
    {
        std::lock_guard lock(m_mutex);
        return m_path;
    }
    platform::OperationQueue *presentedItemOperationQueue() const override { return &m_queue; }

    void relinquishPresentedItemToReader(const std::function<void(Reacquirer reacquirer)> &handOver) override
    {
        record("relinquish-to-reader");
        // The reacquirer captures a bare `this`, so the presenter must outlive whoever holds it.
        handOver([this] { record("reacquire"); });
    }
    void relinquishPresentedItemToWriter(const std::function<void(Reacquirer reacquirer)> &handOver) override
    {
        record("relinquish-to-writer");
        handOver([this] { record("reacquire"); });
    }
    void savePresentedItemChanges(const Completion &completion) override
    {
        record("save");
        Saver saver;
        {
            // Copied under the lock but called outside it: a saver may then call lines() or
            // setSaver() without deadlock on the non-recursive mutex.
            std::lock_guard lock(m_mutex);
            saver = m_saver;
        }
        if (saver)
            saver(completion);
        else
            completion(platform::Error());
    }
    void accommodatePresentedItemDeletion(const Completion &completion) override
    {
        record("deleted");
        completion(platform::Error());
    }
    void presentedItemDidMoveTo(const QString &newPath) override
    {
        {
            // Changed before the line is recorded, so a test that waited for "moved /b" already
            // reads /b as the path. The block ends first because record() takes the same mutex.
            std::lock_guard lock(m_mutex);
            m_path = newPath;
        }
        record("moved " + newPath.toUtf8());
    }
    void presentedItemDidChange() override { record("changed"); }
    void accommodatePresentedSubitemDeletion(const QString &path, const Completion &completion) override
    {
        record("subitem-deleted " + path.toUtf8());
        completion(platform::Error());
    }
    void presentedSubitemDidAppear(const QString &path) override { record("subitem-appeared " + path.toUtf8()); }
    void presentedSubitemDidMove(const QString &oldPath, const QString &newPath) override
    {
        record("subitem-moved " + oldPath.toUtf8() + ' ' + newPath.toUtf8());
    }
    void presentedSubitemDidChange(const QString &path) override { record("subitem-changed " + path.toUtf8()); }

    QList<QByteArray> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Until `line` has been heard; false when it was not within the time.
    bool waitFor(const QByteArray &line, int timeoutMs) const
    {
        std::unique_lock lock(m_mutex);
        // Looks through the whole history for an exact match: a line heard before the call returns
        // true at once, so a second "changed" cannot be awaited this way.
        return m_heard.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.contains(line); });
    }

private:
    void record(const QByteArray &line)
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.append(line);
        }
        m_heard.notify_all();
        // Set only in the constructor, hence read without the lock. A waiter may wake before the
        // echo has run.
        if (m_echo)
            m_echo(line);
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_heard;
    mutable platform::OperationQueue m_queue;
    QString m_path;
    std::function<void(const QByteArray &line)> m_echo;
    Saver m_saver;
    QList<QByteArray> m_lines;
};

} // namespace qstest
