#pragma once

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Time/TimerSource.h"

#include <atomic>
#include <chrono>
#include <functional>

// When the store saves: on the serial file queue "com.quillspinner.fileQ", at once or two seconds after the last
// completion that asked for a save, each completion pushing the timer back. A save whose write failed stays
// outstanding and is tried again, two seconds later at first, doubling up to a minute, until one succeeds.
class VLQSSaveScheduler
{
public:
    static constexpr std::chrono::milliseconds kSaveDelay {2000};
    static constexpr std::chrono::milliseconds kLongestRetryDelay {60000};

    // `save` is the save step; it runs on the file queue.
    explicit VLQSSaveScheduler(std::function<void()> save);
    VLQSSaveScheduler(const VLQSSaveScheduler &) = delete;
    VLQSSaveScheduler &operator=(const VLQSSaveScheduler &) = delete;

    platform::DispatchQueue fileQ() const { return m_fileQ; }
    platform::Semaphore fileSem() const { return m_fileSem; }
    // A timed save (or its retry) is armed.
    bool saveIsOutstanding() const { return m_saveIsOutstanding; }

    void queueSaveStep(bool saveNow);
    // On the file queue: cancels the armed timed save; false when none was armed.
    bool cancelOutstandingSave();
    // On the file queue: runs `step` as a save of its own (counted and observed as one).
    void runSave(const std::function<void()> &step);
    // What became of a save's write, from any queue. A failure arms a retry unless a newer save is armed already.
    void saveSucceeded();
    void saveFailed();
    // The delay of the next retry; 0 while no save has failed since the last success.
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }

    // For tests: how many saves ran, and a hook called on the file queue at each.
    int saveCount() const { return m_saveCount; }
    void setSaveObserver(std::function<void()> observer) { m_saveObserver.set(std::move(observer)); }

private:
    // File queue only.
    void cancelTimer();
    void arm(std::chrono::milliseconds delay);
    void onFileQ(std::function<void()> block) const;

    std::function<void()> m_save;
    platform::DispatchQueue m_fileQ;
    platform::Semaphore m_fileSem {1};
    std::atomic<bool> m_saveIsOutstanding {false};
    std::atomic<int> m_saveCount {0};
    platform::LockedValue<std::function<void()>> m_saveObserver;

    // File queue only (read anywhere).
    platform::TimerSource m_fileSaveTimerSrc;
    quint64 m_saveTimerGeneration = 0;
    std::atomic<std::chrono::milliseconds> m_retryDelay {std::chrono::milliseconds(0)};
};
