#include "Common/Library/VLQSSaveScheduler.h"

#include <chrono>

namespace {

constexpr auto kSaveDelay = std::chrono::seconds(2);
constexpr auto kSaveLeeway = std::chrono::milliseconds(50);

} // namespace

VLQSSaveScheduler::VLQSSaveScheduler(std::function<void()> save)
    : m_save(std::move(save))
    , m_fileQ(platform::DispatchQueue::serial(QStringLiteral("com.quillspinner.fileQ")))
{ }

void VLQSSaveScheduler::queueSaveStep(bool saveNow)
{
    m_fileQ.async([this, saveNow] {
        if (m_fileSaveTimerSrc) {
            m_fileSaveTimerSrc.cancel();
            m_fileSaveTimerSrc = {};
            m_saveIsOutstanding = false;
        }
        if (saveNow) {
            save();
            return;
        }
        // The handlers know their timer by its number: a handle inside its own handler would keep it alive.
        const quint64 generation = ++m_saveTimerGeneration;
        const auto timer = platform::TimerSource::create(m_fileQ);
        m_fileSaveTimerSrc = timer;
        m_saveIsOutstanding = true;
        timer.schedule(kSaveDelay, kSaveLeeway);
        timer.setEventHandler([this, generation] {
            if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation)
                m_fileSaveTimerSrc.cancel();
            save();
        });
        timer.setCancelHandler([this, generation] {
            if (m_fileSaveTimerSrc && m_saveTimerGeneration == generation) {
                m_fileSaveTimerSrc = {};
                m_saveIsOutstanding = false;
            }
        });
        timer.start();
    });
}

void VLQSSaveScheduler::save()
{
    ++m_saveCount;
    if (m_save)
        m_save();
    if (const auto observer = m_saveObserver.get())
        observer();
}
