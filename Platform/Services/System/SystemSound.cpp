#include "Platform/Services/System/SystemSound.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/ModuleLoader.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct Registered
{
    std::shared_ptr<const SystemSound::Samples> samples;
    std::function<void()> completion;
};

struct Registry
{
    std::mutex mutex;
    std::map<SystemSound::SoundID, Registered> sounds;
    SystemSound::SoundID lastID = 0;
    std::shared_ptr<SystemSound::Player> player;
};

// Immortal: sounds are disposed of by players that static destructors release, in no set order.
Registry &registry()
{
    static Registry *const shared = new Registry;
    return *shared;
}

// Each play holds a thread of its own for the sound's length, so that plays overlap; a burst beyond this many plays
// at once is not heard.
constexpr int kMostPlaysAtOnce = 8;
std::atomic<int> s_playing {0};

// The sound module, loaded once: null, with the reasons logged, when it cannot be loaded.
const QsSoundModule *soundModule(QString *failure = nullptr)
{
    static QString reasons;
    static const QsSoundModule *const module = [] {
        const auto entry = reinterpret_cast<QsSoundEntryPoint>(
            loadModuleEntryPoint(QStringLiteral("platform_services_sound"), QS_SOUND_ENTRY_POINT, &reasons));
        if (!entry) {
            SystemLog::write(QStringLiteral("The sound module could not be loaded: %1").arg(reasons));
            return static_cast<const QsSoundModule *>(nullptr);
        }
        return entry();
    }();
    if (failure)
        *failure = reasons;
    return module;
}

// Stands in for ALSA's player when the sound module cannot be loaded: every play answers why.
class MissingPlayer final : public SystemSound::Player
{
public:
    explicit MissingPlayer(const QString &reasons)
        : m_reasons(reasons)
    { }
    QString play(const SystemSound::Samples &) override
    {
        return QStringLiteral("the sound module could not be loaded: %1").arg(m_reasons);
    }

private:
    const QString m_reasons;
};

void ended(SystemSound::SoundID soundID)
{
    if (!QCoreApplication::instance())
        return;
    DispatchQueue::main().async([soundID] {
        std::function<void()> completion;
        {
            std::lock_guard lock(registry().mutex);
            const auto found = registry().sounds.find(soundID);
            if (found != registry().sounds.end())
                completion = found->second.completion;
        }
        if (completion)
            completion();
    });
}

} // namespace

int SystemSound::createSystemSoundID(const QUrl &fileURL, SoundID *soundID)
{
    *soundID = 0;
    if (!fileURL.isLocalFile())
        return NotALocalFile;
    const QsSoundModule *module = soundModule();
    if (!module)
        return ModuleUnavailable;
    auto samples = std::make_shared<Samples>();
    if (const int status = module->readSamples(fileURL.toLocalFile(), samples.get()); status != NoError)
        return status;
    std::lock_guard lock(registry().mutex);
    *soundID = ++registry().lastID;
    registry().sounds[*soundID].samples = std::move(samples);
    return NoError;
}

void SystemSound::disposeSystemSoundID(SoundID soundID)
{
    std::lock_guard lock(registry().mutex);
    registry().sounds.erase(soundID);
}

void SystemSound::playSystemSound(SoundID soundID)
{
    std::shared_ptr<const Samples> samples;
    std::shared_ptr<Player> player;
    {
        std::lock_guard lock(registry().mutex);
        const auto found = registry().sounds.find(soundID);
        if (found == registry().sounds.end())
            return;
        samples = found->second.samples;
        player = registry().player ? registry().player : alsaPlayer();
    }
    if (s_playing.fetch_add(1) >= kMostPlaysAtOnce) {
        --s_playing;
        return;
    }
    // The play keeps its samples and player, so a sound disposed of meanwhile still plays to its end. A plain
    // thread, so that thread checkers see the hand-over.
    std::thread([soundID, samples, player] {
        const QString error = player->play(*samples);
        if (!error.isEmpty())
            SystemLog::write(QStringLiteral("Sound could not be played: %1").arg(error));
        --s_playing;
        ended(soundID);
    }).detach();
}

void SystemSound::addSystemSoundCompletion(SoundID soundID, std::function<void()> completion)
{
    std::lock_guard lock(registry().mutex);
    const auto found = registry().sounds.find(soundID);
    if (found != registry().sounds.end())
        found->second.completion = std::move(completion);
}

void SystemSound::setPlayerForTesting(std::shared_ptr<Player> player)
{
    std::lock_guard lock(registry().mutex);
    registry().player = std::move(player);
}

std::shared_ptr<SystemSound::Player> SystemSound::alsaPlayer()
{
    static const std::shared_ptr<Player> shared = [] {
        QString reasons;
        if (const QsSoundModule *module = soundModule(&reasons))
            return std::shared_ptr<Player>(module->createAlsaPlayer());
        return std::shared_ptr<Player>(std::make_shared<MissingPlayer>(reasons));
    }();
    return shared;
}

} // namespace platform
