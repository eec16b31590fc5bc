/*
 * Follows the bubble sound from the AIFF file it writes into the temporary folder to the removal
 * of that file when the application ends. A recording player stands in for the real output, so
 * each play becomes a time span that a test can compare with another. The tests share one
 * process-wide sound, made when first asked for and let go at the termination notice; the fixture
 * drops it after each test so that the next begins without one. The file lives as long as the
 * sound object, so a test that keeps its own reference keeps the file too.
 */
#include "qstouch/SDK/VLQSBubbleSound.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Foundation/System/ApplicationStateNotifications.h"
#include "Platform/Foundation/System/NotificationCenter.h"
#include "Platform/Services/System/SystemSound.h"
#include "tests/Common/Library/LogLines.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using platform::SystemSound;

namespace {

// Holds each play for the sound's own length and records when it started and ended.
class RecordingPlayer : public SystemSound::Player
{
public:
    QString play(const SystemSound::Samples &samples) override
    {
        const qint64 started = clock.nsecsElapsed();
        // 22366 frames at 44100 per second last about 507 ms, so 510 ms covers the whole sound.
        QThread::usleep(510000);
        QMutexLocker locker(&mutex);
        // A play is listed only once it has ended, so an empty list means that none has finished,
        // not that none has begun.
        plays.append({started, clock.nsecsElapsed(), samples.frameCount()});
        return {};
    }

    struct Play
    {
        qint64 start;
        qint64 end;
        qint64 frames;
    };
    QList<Play> takenPlays()
    {
        QMutexLocker locker(&mutex);
        return plays;
    }

    QElapsedTimer clock;
    QMutex mutex;
    QList<Play> plays;
};

class VLQSBubbleSoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player->clock.start();
        SystemSound::setPlayerForTesting(player);
    }
    void TearDown() override
    {
        // The shared sound goes first, while the recording player is still installed, and the next
        // test makes its own.
        VLQSBubbleSound::appWillTerminate();
        SystemSound::setPlayerForTesting(nullptr);
    }

    static void terminate()
    {
        platform::NotificationCenter::defaultCenter().postNotification(
            platform::ApplicationStateNotifications::WillTerminate);
        // The wait gives up after 5 seconds without failing, so callers check `exists()` or the
        // file themselves.
        platform::MainQueue::runUntil([] { return !VLQSBubbleSound::exists(); }, 5000);
    }

    std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
};

TEST_F(VLQSBubbleSoundTest, WritesItsOwnAiffPrivatelyAndRemovesItAtTermination)
{
    // Nothing makes the player but asking for it.
    VLQSBubbleSound::appWillTerminate();
    EXPECT_FALSE(VLQSBubbleSound::exists());
    auto sound = VLQSBubbleSound::bubbleSound();
    EXPECT_TRUE(VLQSBubbleSound::exists());
    EXPECT_EQ(VLQSBubbleSound::bubbleSound(), sound);
    EXPECT_NE(sound->bubbleSoundID(), 0u);
    const QString path = sound->bubbleSoundURL().toLocalFile();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("com.veltoworks.quillspinner.")));
    // The prefix is followed by eight more characters, which differ from one player to the next.
    EXPECT_EQ(QFileInfo(path).fileName().size(), qsizetype(strlen("com.veltoworks.quillspinner.")) + 8);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // 22366 frames of 4 bytes make 89464 bytes of samples; the other 54 are the AIFF chunk
    // headers: 12 for FORM, 26 for COMM and 16 for SSND up to its data.
    EXPECT_EQ(QFileInfo(path).size(), 89518);
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner alone read
    // and write.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // An independent reader checks the format. Warnings are silenced before the import because
    // importing `aifc` can itself raise a deprecation warning.
    const qstest::ProcessResult read = qstest::runPython(
        QStringLiteral("import sys, warnings\n"
                       "warnings.simplefilter('ignore')\n"
                       "import aifc\n"
                       "f = aifc.open(sys.argv[1], 'rb')\n"
                       "print(f.getnchannels(), f.getsampwidth() * 8, f.getframerate(), f.getnframes(), "
                       "len(f.readframes(f.getnframes())))\n"),
        {}, {path});
    ASSERT_TRUE(read.ok()) << read.err.constData();
    EXPECT_EQ(read.out.trimmed(), QByteArray("2 16 44100 22366 89464"));

    terminate();
    EXPECT_FALSE(VLQSBubbleSound::exists());
    // The test's own reference keeps the player alive past the notice; its file goes with it.
    EXPECT_TRUE(QFileInfo::exists(path));
    sound.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
    // The next player writes a file of a new name.
    EXPECT_NE(VLQSBubbleSound::bubbleSound()->bubbleSoundURL().toLocalFile(), path);
}

TEST_F(VLQSBubbleSoundTest, TheTerminationNoticeAloneRemovesTheFile)
{
    // The temporary reference ends with this statement, so the shared one is the last and the
    // notice alone destroys the sound.
    const QString path = VLQSBubbleSound::bubbleSound()->bubbleSoundURL().toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(path));
    terminate();
    EXPECT_FALSE(VLQSBubbleSound::exists());
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(VLQSBubbleSoundTest, PlaysOverlapAndEachBloopReturnsAtOnce)
{
    const auto sound = VLQSBubbleSound::bubbleSound();
    sound->bloop();
    sound->bloop();
    // Had either call waited for its play, a play would have ended by now.
    EXPECT_TRUE(player->takenPlays().isEmpty());
    platform::MainQueue::runUntil([&] { return player->takenPlays().size() == 2; }, 10000);
    const QList<RecordingPlayer::Play> plays = player->takenPlays();
    ASSERT_EQ(plays.size(), 2);
    EXPECT_EQ(plays[0].frames, 22366);
    // The second began while the first still played.
    EXPECT_LT(std::max(plays[0].start, plays[1].start), std::min(plays[0].end, plays[1].end));
}

TEST_F(VLQSBubbleSoundTest, AFileThatCannotBeWrittenIsLoggedAndPlaysNothing)
{
    // A private temporary folder: other test processes write their sounds to the shared one meanwhile.
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QByteArray previousTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    const auto restoreTemporary = qScopeGuard([&] {
        if (previousTemporary.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemporary);
    });
    // If the redirection had not taken effect, the later check for an empty folder would look in
    // the wrong place.
    ASSERT_EQ(QDir::tempPath(), temporary.path());
    // A full disk, as far as this process can tell.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previousLimit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit small = previousLimit;
    // 4096 bytes is far below the 89518 of the file. Only the soft limit is lowered, because a
    // process without privileges could not raise the hard one again.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    qstest::startCapturingLog();
    auto sound = VLQSBubbleSound::bubbleSound();
    qstest::stopCapturingLog();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousSignal);
    // The cut-off file is not left behind.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());
    const QStringList lines = qstest::takeLogLines();
    EXPECT_EQ(sound->bubbleSoundID(), 0u);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("AudioServicesCreateSystemSoundID error: ")))
        << lines[0].toStdString();
    sound->bloop();
    platform::MainQueue::runUntil([] { return false; }, 100);
    EXPECT_TRUE(player->takenPlays().isEmpty());
    // Nothing to remove, nothing logged.
    qstest::startCapturingLog();
    terminate();
    sound.reset();
    qstest::stopCapturingLog();
    EXPECT_TRUE(qstest::takeLogLines().isEmpty());
}

TEST_F(VLQSBubbleSoundTest, AFileGoneBeforeTerminationIsLogged)
{
    // The shared sound outlives this temporary reference, so the notice below still finds a sound
    // whose file is missing.
    ASSERT_TRUE(QFile::remove(VLQSBubbleSound::bubbleSound()->bubbleSoundURL().toLocalFile()));
    qstest::startCapturingLog();
    terminate();
    qstest::stopCapturingLog();
    const QStringList lines = qstest::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Error deleting bubble sound file: "))) << lines[0].toStdString();
}

} // namespace
