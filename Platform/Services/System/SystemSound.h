#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// Short sounds registered from files and played on worker threads, so that a play returns at once and plays
// overlap. Files are read with libsndfile; plays go to ALSA's default device, which ALSA's own configuration
// chooses. Both live in the sound module (platform_services_sound), which the first registration or ALSA play
// loads. Register, play and dispose on one thread (the main thread).
class SystemSound
{
public:
    using SoundID = quint32; // 0 is never a registered sound

    // A registered sound's frames, 16-bit interleaved.
    struct Samples
    {
        int channels = 0;
        int sampleRate = 0;
        QByteArray frames;
        qint64 frameCount() const { return channels > 0 ? frames.size() / (2 * channels) : 0; }
    };

    // Plays one sound to its end on the calling worker thread; answers an error text, empty when it played.
    class Player
    {
    public:
        // Inline, so that the sound module needs nothing of the program that loads it.
        virtual ~Player() = default;
        virtual QString play(const Samples &samples) = 0;
    };

    // Status codes of createSystemSoundID besides libsndfile's own.
    enum Status {
        NoError = 0,
        NotALocalFile = -1,
        UnsupportedShape = -2,
        ModuleUnavailable = -3,
    };

    // Reads the file and registers it: answers NoError and sets `soundID`, or the status and leaves it 0.
    static int createSystemSoundID(const QUrl &fileURL, SoundID *soundID);
    static void disposeSystemSoundID(SoundID soundID);
    // Starts a play of the sound on a worker thread; an unknown sound plays nothing.
    static void playSystemSound(SoundID soundID);
    // Runs after each play of the sound has ended, on the main queue.
    static void addSystemSoundCompletion(SoundID soundID, std::function<void()> completion);

    // The player plays go to (ALSA's default device unless a test sets another); null puts ALSA back.
    static void setPlayerForTesting(std::shared_ptr<Player> player);
    // ALSA's default device: opens, writes every frame, drains and closes. Without the sound module, every play
    // answers why it could not be loaded.
    static std::shared_ptr<Player> alsaPlayer();
};

} // namespace platform

// What the sound module gives the program that loads it.
struct QsSoundModule
{
    // Reads a whole file: answers NoError, libsndfile's status or UnsupportedShape.
    int (*readSamples)(const QString &path, platform::SystemSound::Samples *samples);
    // A new player on ALSA's default device, which the caller owns.
    platform::SystemSound::Player *(*createAlsaPlayer)();
};

// The sound module's entry point, looked up by this name.
using QsSoundEntryPoint = const QsSoundModule *(*)();
#define QS_SOUND_ENTRY_POINT "qsSoundModule"
