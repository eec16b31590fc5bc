/*
 * Plays a short sound from a temporary file written out of bytes built into the program. The first
 * bubbleSound() call makes the shared player, whose constructor writes the file, registers it and
 * keeps the sound ID that bloop() plays. Termination drops the shared pointer, and the destructor
 * deletes the file and disposes of the sound.
 */
#include "qstouch/SDK/VLQSBubbleSound.h"

#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Foundation/System/SystemLog.h"
#include "Platform/Services/System/SystemSound.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {

std::shared_ptr<VLQSBubbleSound> &shared()
{
    static std::shared_ptr<VLQSBubbleSound> player;
    return player;
}

// Made exclusively with mode 0600 under a fresh unique name, so no other user can plant or swap the file.
QUrl writeSoundFile()
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/com.veltoworks.quillspinner.XXXXXXXX"));
    // The file must outlast this local object, which would otherwise delete it on return; the
    // player's destructor removes it instead.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    // The write may only fill a buffer, so a full disk can show first at the flush; both must
    // succeed.
    const bool written = file.write(reinterpret_cast<const char *>(VLQSBubbleAIFF), qint64(VLQSBubbleAIFFLength))
            == qint64(VLQSBubbleAIFFLength)
        && file.flush();
    file.close();
    // A cut-off sound would still register: without the whole file there is none.
    if (!written) {
        file.remove();
        return {};
    }
    return QUrl::fromLocalFile(file.fileName());
}

} // namespace

std::shared_ptr<VLQSBubbleSound> VLQSBubbleSound::bubbleSound()
{
    if (!shared())
        shared() = std::make_shared<VLQSBubbleSound>();
    return shared();
}

bool VLQSBubbleSound::exists()
{
    // Asks without making a player, which bubbleSound() would do.
    return shared() != nullptr;
}

VLQSBubbleSound::VLQSBubbleSound()
    : m_bubbleSoundURL(writeSoundFile())
{
    platform::SystemSound::SoundID soundID = 0;
    const int status = platform::SystemSound::createSystemSoundID(m_bubbleSoundURL, &soundID);
    if (status != platform::SystemSound::NoError) {
        platform::SystemLog::write(QStringLiteral("AudioServicesCreateSystemSoundID error: %1").arg(status));
    } else {
        m_bubbleSoundID = soundID;
        platform::SystemSound::addSystemSoundCompletion(m_bubbleSoundID, [] {});
    }
    // The handler captures no player: it calls the static method, which works on the shared
    // pointer.
    m_terminateObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ApplicationStateNotifications::WillTerminate,
        [](const platform::Notification &) { appWillTerminate(); });
}

VLQSBubbleSound::~VLQSBubbleSound()
{
    // The URL is empty when the file could not be written, and then there is nothing to delete.
    if (!m_bubbleSoundURL.isEmpty()) {
        QFile file(m_bubbleSoundURL.toLocalFile());
        if (!file.remove())
            platform::SystemLog::write(QStringLiteral("Error deleting bubble sound file: %1").arg(file.errorString()));
    }
    m_bubbleSoundURL.clear();
    if (m_bubbleSoundID != 0)
        platform::SystemSound::disposeSystemSoundID(m_bubbleSoundID);
    platform::NotificationCenter::defaultCenter().removeObserver(m_terminateObserver);
}

void VLQSBubbleSound::bloop()
{
    // An ID of 0 means no sound is registered, so the call does nothing.
    if (m_bubbleSoundID != 0)
        platform::SystemSound::playSystemSound(m_bubbleSoundID);
}

void VLQSBubbleSound::appWillTerminate()
{
    // The destructor runs here unless a caller still holds the player; a later bubbleSound() would
    // make a new one.
    shared().reset();
}
