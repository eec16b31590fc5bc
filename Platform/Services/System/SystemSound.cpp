#include "Platform/Services/System/SystemSound.h"

#include "Platform/Foundation/Concurrency/DispatchQueue.h"
#include "Platform/Foundation/System/SystemLog.h"

#include <QCoreApplication>
#include <QFile>

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// ALSA asks for this much buffered sound; a short sound starts as soon as the device takes it.
constexpr unsigned kLatencyMicroseconds = 100000;
constexpr sf_count_t kReadChunkFrames = 4096;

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

class AlsaPlayer : public SystemSound::Player
{
public:
    QString play(const SystemSound::Samples &samples) override
    {
        snd_pcm_t *pcm = nullptr;
        int status = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
        if (status < 0)
            return QStringLiteral("cannot open the default device: %1")
                .arg(QString::fromLocal8Bit(snd_strerror(status)));
        status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(samples.channels),
            unsigned(samples.sampleRate), 1, kLatencyMicroseconds);
        QString error;
        if (status < 0)
            error = QStringLiteral("cannot set the device up: %1").arg(QString::fromLocal8Bit(snd_strerror(status)));
        const auto *frames = reinterpret_cast<const qint16 *>(samples.frames.constData());
        const snd_pcm_uframes_t total = snd_pcm_uframes_t(samples.frameCount());
        snd_pcm_uframes_t written = 0;
        while (error.isEmpty() && written < total) {
            snd_pcm_sframes_t done = snd_pcm_writei(pcm, frames + written * samples.channels, total - written);
            if (done < 0)
                done = snd_pcm_recover(pcm, int(done), 1);
            if (done < 0)
                error = QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(snd_strerror(int(done))));
            else
                written += snd_pcm_uframes_t(done);
        }
        if (error.isEmpty())
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
        return error;
    }
};

int readSamples(const QString &path, SystemSound::Samples *samples)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return sf_error(nullptr);
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return SystemSound::UnsupportedShape;
    }
    samples->channels = info.channels;
    samples->sampleRate = info.samplerate;
    // Read to the end rather than trusting the header's frame count.
    QByteArray chunk(qsizetype(kReadChunkFrames) * info.channels * 2, Qt::Uninitialized);
    for (;;) {
        const sf_count_t read = sf_readf_short(file, reinterpret_cast<short *>(chunk.data()), kReadChunkFrames);
        if (read <= 0)
            break;
        samples->frames.append(chunk.constData(), qsizetype(read) * info.channels * 2);
    }
    const int status = sf_error(file);
    sf_close(file);
    return status;
}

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
    auto samples = std::make_shared<Samples>();
    if (const int status = readSamples(fileURL.toLocalFile(), samples.get()); status != SF_ERR_NO_ERROR)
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
    static const auto shared = std::make_shared<AlsaPlayer>();
    return shared;
}

} // namespace platform
