// The sound module: platform::SystemSound's file reading on libsndfile and its player on ALSA, loaded by the program
// at its first sound.

#include "Platform/Foundation/System/ModuleEntry.h"
#include "Platform/Services/System/SystemSound.h"

#include <QFile>

#include <alsa/asoundlib.h>
#include <sndfile.h>

namespace {

using platform::SystemSound;

// ALSA asks for this much buffered sound; a short sound starts as soon as the device takes it.
constexpr unsigned kLatencyMicroseconds = 100000;
// In stereo this is 4096 * 2 channels * 2 bytes = 16384 bytes for each read.
constexpr sf_count_t kReadChunkFrames = 4096;

// Plays a whole sound within one call, which blocks until the device has played it. Returns an
// empty string on success, otherwise the reason.
class AlsaPlayer final : public SystemSound::Player
{
public:
    QString play(const SystemSound::Samples &samples) override
    {
        snd_pcm_t *pcm = nullptr;
        int status = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
        if (status < 0)
            return QStringLiteral("cannot open the default device: %1")
                .arg(QString::fromLocal8Bit(snd_strerror(status)));
        // The 1 lets ALSA resample when the device does not support the sound's rate.
        status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(samples.channels),
            unsigned(samples.sampleRate), 1, kLatencyMicroseconds);
        QString error;
        // No return here: the device is open, and the error skips the steps down to the shared
        // close.
        if (status < 0)
            error = QStringLiteral("cannot set the device up: %1").arg(QString::fromLocal8Bit(snd_strerror(status)));
        const auto *frames = reinterpret_cast<const qint16 *>(samples.frames.constData());
        const snd_pcm_uframes_t total = snd_pcm_uframes_t(samples.frameCount());
        snd_pcm_uframes_t written = 0;
        while (error.isEmpty() && written < total) {
            // ALSA counts frames but the pointer counts single samples: after 1000 stereo frames
            // it moves on by 2000. A write may take fewer frames than offered, hence the loop.
            snd_pcm_sframes_t done = snd_pcm_writei(pcm, frames + written * samples.channels, total - written);
            // A successful recovery, after an underrun for example, returns 0, so nothing is added
            // to `written` and the same frames are offered again.
            if (done < 0)
                done = snd_pcm_recover(pcm, int(done), 1);
            if (done < 0)
                error = QStringLiteral("cannot write: %1").arg(QString::fromLocal8Bit(snd_strerror(int(done))));
            else
                written += snd_pcm_uframes_t(done);
        }
        // Waits for the buffered sound to be heard; closing at once would cut off its end.
        if (error.isEmpty())
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
        return error;
    }
};

// Decodes a file into 16-bit interleaved samples. Returns 0 on success, a libsndfile error code,
// or UnsupportedShape. Frames are appended, so `samples` should come in empty.
int readSamples(const QString &path, SystemSound::Samples *samples)
{
    SF_INFO info = {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // With no file open, libsndfile reports the failed open through a null handle.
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
        // Only the frames really read are kept, as the last chunk is usually short.
        samples->frames.append(chunk.constData(), qsizetype(read) * info.channels * 2);
    }
    // Must be asked before the close, which ends the handle. It tells a read error from a plain
    // end of file, as both end the loop.
    const int status = sf_error(file);
    sf_close(file);
    return status;
}

SystemSound::Player *createAlsaPlayer()
{
    return new AlsaPlayer;
}

} // namespace

QS_MODULE_ENTRY_POINT const QsSoundModule *qsSoundModule()
{
    static const QsSoundModule module {readSamples, createAlsaPlayer};
    return &module;
}
