#pragma once

#include <QUrl>
#include <QtGlobal>

#include <cstddef>
#include <memory>

// The short sound played after an expansion: built into the program, written once per process to a temporary file
// and registered with the system's sound player. One shared player, made on first use; main thread.
class VLQSBubbleSound
{
public:
    // The shared player, made now when there is none.
    static std::shared_ptr<VLQSBubbleSound> bubbleSound();
    // Whether the shared player has been made (and not dropped since).
    static bool exists();

    VLQSBubbleSound();
    ~VLQSBubbleSound();
    VLQSBubbleSound(const VLQSBubbleSound &) = delete;
    VLQSBubbleSound &operator=(const VLQSBubbleSound &) = delete;

    // Plays the sound once, when it was registered; returns at once, and plays overlap.
    void bloop();
    // The application ends: the shared player is dropped, which removes its file.
    static void appWillTerminate();

    // The temporary file (empty once removed) and the registered sound (0 when registration failed).
    const QUrl &bubbleSoundURL() const { return m_bubbleSoundURL; }
    quint32 bubbleSoundID() const { return m_bubbleSoundID; }

private:
    QUrl m_bubbleSoundURL;
    quint32 m_bubbleSoundID = 0;
    quint64 m_terminateObserver = 0;
};

// The built-in sound: a complete AIFF file (2 channels, 16 bits, 44,100 Hz, 22,366 frames).
extern const unsigned char VLQSBubbleAIFF[];
extern const std::size_t VLQSBubbleAIFFLength;
