/*
 * Tests turning sound files into sound IDs, playing them through ALSA with a completion on the
 * main queue, and keeping the sound libraries out of the executable. One generated AIFF serves all
 * tests that need a valid sound, while broken files and configurations are written into a folder
 * of each test's own. No sound card is needed: the playing test relies on an ALSA configuration
 * set from outside that leads to the null device.
 */
#include "Platform/Services/System/SystemSound.h"

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <link.h>

using platform::SystemSound;

namespace {

class SystemSoundTest : public ::testing::Test
{
protected:
    // The application's own sound, as its generator writes it; once, since the generator takes a while.
    static QString aiff()
    {
        // A static local, so the generator runs once, at the first call. The temporary folder is
        // static too, or the file would be deleted as soon as the lambda returned. EXPECT is used
        // since ASSERT cannot return from a function with a result.
        static const QString path = [] {
            static QTemporaryDir shared;
            const QString made = shared.filePath(QStringLiteral("bubble.aiff"));
            const qstest::ProcessResult result = qstest::runProgram(QStringLiteral(QS_PYTHON3),
                {qstest::sourcePath(QStringLiteral("resources/sounds/make_bubble_aiff.py")), QStringLiteral("--aiff"),
                    made});
            EXPECT_TRUE(result.ok()) << result.err.constData();
            return made;
        }();
        return path;
    }

    // The QFile closes as the function returns, which flushes the bytes before the caller opens
    // the path.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir folder;
};

// The paths of the shared objects the process has loaded.
QStringList loadedObjects()
{
    QStringList paths;
    // A C callback cannot capture, so the list travels through `data`. Returning 0 keeps the walk
    // going; another value would end it at the first object.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            static_cast<QStringList *>(data)->append(QString::fromLocal8Bit(info->dlpi_name));
            return 0;
        },
        &paths);
    return paths;
}

TEST_F(SystemSoundTest, RegistersReadableSoundFilesOnly)
{
    QFile whole(aiff());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const struct
    {
        const char *name;
        QUrl url;
        bool registers;
    } cases[] = {
        {"aiff", QUrl::fromLocalFile(aiff()), true},
        {"missing", QUrl::fromLocalFile(folder.filePath(QStringLiteral("none.aiff"))), false},
        {"text", QUrl::fromLocalFile(write(QStringLiteral("text.aiff"), "not a sound at all")), false},
        {"header only", QUrl::fromLocalFile(write(QStringLiteral("cut.aiff"), bytes.left(20))), false},
        {"empty URL", QUrl(), false},
        {"remote", QUrl(QStringLiteral("https://example.com/bubble.aiff")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a nonzero value so that a failing call has to write 0 itself; left at 77, the
        // check on `id` below would fail.
        SystemSound::SoundID id = 77;
        const int status = SystemSound::createSystemSoundID(c.url, &id);
        EXPECT_EQ(status == SystemSound::NoError, c.registers) << status;
        EXPECT_EQ(id != 0, c.registers);
        // Reached for the failed rows as well, so disposing of ID 0 has to be harmless.
        SystemSound::disposeSystemSoundID(id);
    }
}

TEST_F(SystemSoundTest, PlaysEveryFrameThroughAlsasNullDeviceWithoutASoundCard)
{
    // A precondition on how the tests are started: with another configuration the sound would go
    // to whatever device the machine has.
    ASSERT_TRUE(qEnvironmentVariable("ALSA_CONFIG_PATH").endsWith(QStringLiteral("null.conf")));
    SystemSound::Samples samples;
    samples.channels = 2;
    samples.sampleRate = 44100;
    // Two channels at 4 bytes a frame make 2 bytes a sample. 22366 frames are 89464 bytes, about
    // half a second at 44100 Hz.
    samples.frames = QByteArray(22366 * 4, '\0');
    // Opens, writes every frame, drains and closes, or answers why not.
    EXPECT_EQ(SystemSound::alsaPlayer()->play(samples), QString());

    // Through the worker thread, to the completion on the main queue.
    SystemSound::SoundID id = 0;
    ASSERT_EQ(SystemSound::createSystemSoundID(QUrl::fromLocalFile(aiff()), &id), SystemSound::NoError);
    int completions = 0;
    // The completion runs on the main queue, which runUntil drains on this thread, so a plain int
    // captured by reference is enough.
    SystemSound::addSystemSoundCompletion(id, [&] { ++completions; });
    SystemSound::playSystemSound(id);
    platform::MainQueue::runUntil([&] { return completions == 1; }, 10000);
    EXPECT_EQ(completions, 1);
    SystemSound::disposeSystemSoundID(id);
    // A disposed of sound plays no more.
    SystemSound::playSystemSound(id);
}

TEST_F(SystemSoundTest, ADeviceThatCannotOpenIsReported)
{
    // Points the default device at a card number that machines do not normally have, so opening
    // fails before any frame is written. The frames below can therefore be few and silent.
    const QString config = write(QStringLiteral("none.conf"), "pcm.!default { type hw card 99 }\n");
    qstest::ScopedEnvironment environment({{"ALSA_CONFIG_PATH", config.toUtf8()}});
    SystemSound::Samples samples;
    samples.channels = 2;
    samples.sampleRate = 44100;
    samples.frames = QByteArray(400, '\0');
    EXPECT_TRUE(SystemSound::alsaPlayer()->play(samples).startsWith(QStringLiteral("cannot open"))) << "";
}

// Programs start without the sound libraries: the module brings them with the first sound.
TEST_F(SystemSoundTest, OnlyTheModuleLinksTheSoundLibraries)
{
    const qstest::ProcessResult dynamic = qstest::runProgram(
        QStringLiteral("readelf"), {QStringLiteral("-d"), QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(dynamic.ok()) << dynamic.err.constData();
    // Without this, output that lists no dependencies at all would let the checks below pass
    // without proving anything.
    ASSERT_TRUE(dynamic.out.contains("(NEEDED)"));
    for (const char *library : {"libsndfile", "libasound"})
        EXPECT_FALSE(dynamic.out.contains(library)) << library;

    // Creating the first sound is what loads the module, so it has to come before the list of
    // loaded objects is taken.
    SystemSound::SoundID id = 0;
    ASSERT_EQ(SystemSound::createSystemSoundID(QUrl::fromLocalFile(aiff()), &id), SystemSound::NoError);
    SystemSound::disposeSystemSoundID(id);
    const QStringList loaded = loadedObjects();
    // The sound is already disposed of, so this also shows that the module stays loaded. The
    // leading slash ties the match to the start of a file name, and what follows ".so" may be a
    // version.
    for (const char *library : {"/libplatform_services_sound.so", "/libsndfile.so", "/libasound.so"})
        EXPECT_EQ(loaded.filter(QLatin1String(library)).size(), 1) << library << "\n"
                                                                   << loaded.join(u'\n').toStdString();
}

} // namespace
