#include "Common/Library/VLQSSaveScheduler.h"

#include <algorithm>

namespace {

constexpr auto kSaveLeeway = std::chrono::milliseconds(50);

} // namespace

VLQSSaveScheduler::VLQSSaveScheduler(std::function<void()> save)
    : m_save(std::move(save))
    , m_fileQ(platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.fileQ")))
{ }

void VLQSSaveScheduler::queueSaveStep(bool saveNow)
{
    m_fileQ.async([this, saveNow] {
        cancelTimer();
        if (saveNow)
            runSave(m_save);
        else
            arm(kSaveDelay);
    });
}

bool VLQSSaveScheduler::cancelOutstandingSave()
{
    if (!m_fileSaveTimerSrc)
        return false;
    cancelTimer();
    return true;
}

void VLQSSaveScheduler::saveSucceeded()
{
    onFileQ([this] { m_retryDelay = std::chrono::milliseconds(0); });
}

void VLQSSaveScheduler::saveFailed()
{
    onFileQ([this] {
        const auto delay = m_retryDelay.load() == std::chrono::milliseconds(0)
            ? kSaveDelay
            : std::min(m_retryDelay.load() * 2, kLongestRetryDelay);
        m_retryDelay = delay;
        // A newer completion's timer saves the same edits and more.
        if (!m_fileSaveTimerSrc)
            arm(delay);
    });
}

void VLQSSaveScheduler::runSave(const std::function<void()> &step)
{
    ++m_saveCount;
    if (step)
        step();
    if (const auto observer = m_saveObserver.get())
        observer();
}

void VLQSSaveScheduler::cancelTimer()
{
    if (!m_fileSaveTimerSrc)
        return;
    m_fileSaveTimerSrc.cancel();
    m_fileSaveTimerSrc = {};
    m_saveIsOutstanding = false;
}

void VLQSSaveScheduler::arm(std::chrono::milliseconds delay)
{
    // The handlers know their timer by its number: a handle inside its own handler would keep it alive.
    const quint64 generation = ++m_saveTimerGeneration;
    const auto timer = platform::TimerSource::create(m_fileQ);
    m_fileSaveTimerSrc = timer;
    m_saveIsOutstanding = true;
    timer.schedule(delay, kSaveLeeway);
    timer.setEventHandler([this, generation] {
        // Let go at once, so a failing save can arm its retry.
        if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation)
            cancelTimer();
        runSave(m_save);
    });
    timer.setCancelHandler([this, generation] {
        if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation) {
            m_fileSaveTimerSrc = {};
            m_saveIsOutstanding = false;
        }
    });
    timer.start();
}

void VLQSSaveScheduler::onFileQ(std::function<void()> block) const
{
    // A write that reports on the file queue arms its retry before its caller hears of the failure.
    if (platform::DispatchQueue::current() == m_fileQ)
        block();
    else
        m_fileQ.async(std::move(block));
}
