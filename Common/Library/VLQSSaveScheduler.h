#pragma once

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/Concurrency/LockedValue.h"
#include "Platform/Foundation/Concurrency/Semaphore.h"
#include "Platform/Foundation/Time/TimerSource.h"

#include <atomic>
#include <functional>

// When the store saves: on the serial file queue "com.quillspinner.fileQ", at once or two seconds after the last
// completion that asked for a save, each completion pushing the timer back.
class VLQSSaveScheduler
{
public:
    // `save` is the save step; it runs on the file queue.
    explicit VLQSSaveScheduler(std::function<void()> save);
    VLQSSaveScheduler(const VLQSSaveScheduler &) = delete;
    VLQSSaveScheduler &operator=(const VLQSSaveScheduler &) = delete;

    platform::DispatchQueue fileQ() const { return m_fileQ; }
    platform::Semaphore fileSem() const { return m_fileSem; }
    // A timed save is armed.
    bool saveIsOutstanding() const { return m_saveIsOutstanding; }

    void queueSaveStep(bool saveNow);

    // For tests: how many saves ran, and a hook called on the file queue at each.
    int saveCount() const { return m_saveCount; }
    void setSaveObserver(std::function<void()> observer) { m_saveObserver.set(std::move(observer)); }

private:
    void save();

    std::function<void()> m_save;
    platform::DispatchQueue m_fileQ;
    platform::Semaphore m_fileSem {1};
    std::atomic<bool> m_saveIsOutstanding {false};
    std::atomic<int> m_saveCount {0};
    platform::LockedValue<std::function<void()>> m_saveObserver;

    // File queue only.
    platform::TimerSource m_fileSaveTimerSrc;
    quint64 m_saveTimerGeneration = 0;
};
