#pragma once

// The running application answers x-callback requests that later launches hand it ("qstouch URL"); a recorder
// registered as the handler of the test's return scheme catches the answers. Shared by the application's tests and
// its engine tests, whose instance shows a web view.

#include "Platform/Services/System/UrlOpener.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/RunningQstouch.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qstest {

inline const QString kQstouch = qstest::programPath(QStringLiteral("qstouch"));
inline const QString kRecorder = qstest::programPath(QStringLiteral("url_recorder"));
inline const QString kLeakSuppressions
    = QStringLiteral("LSAN_OPTIONS=suppressions=") + qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"));

class XCallbackEndToEnd : public ::testing::Test
{
protected:
    // `startsEngine`: the instance will show a web view, so it starts with the engine's sanitizer settings.
    explicit XCallbackEndToEnd(const QStringList &arguments = {}, bool startsEngine = false)
        : instanceArguments(arguments)
        , m_startsEngine(startsEngine)
    { }
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isValid() && home.isValid() && records.isValid());
        recordFile = records.filePath(QStringLiteral("answers.txt"));
        ASSERT_EQ(desktop.install(QStringLiteral("qsrecorder.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + kRecorder.toUtf8() + " "
                          + recordFile.toUtf8() + " %u\n",
                      {QStringLiteral("x-scheme-handler/qsrec")}),
            QString());
        // A library with a fill-in first, whose UID the fill-in requests name.
        const QString written
            = writeLibrary(qspeer::packageUnder(home.path()), records.filePath(QStringLiteral("writer")), libraryGroups,
                librarySnippets, QStringLiteral("Hi %filltext:name=N%"));
        ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        ASSERT_EQ(skipIntroduction(home.path(), startLocation), QString());
        busAddress = bus.start();
        ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
        const auto engineSettings
            = m_startsEngine ? engineSanitizerEnvironment(records.path()) : QList<std::pair<QByteArray, QByteArray>>();
        ASSERT_EQ(engineSettings.isEmpty(), !m_startsEngine);
        const ScopedEnvironment sanitizers(engineSettings);
        // A session whose umask lets others read, and a home others may enter: the application keeps its data
        // private all the same.
        ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
        const mode_t umaskBefore = umask(022);
        startedAt = QDateTime::currentDateTime();
        const QString started
            = startListeningInstance(instance, kQstouch, busAddress, {kLeakSuppressions}, instanceArguments);
        umask(umaskBefore);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    }
    void TearDown() override
    {
        if (instance.sendSignal(SIGTERM)) {
            EXPECT_EQ(instance.wait(), 0) << errors().constData();
        }
    }

    // Hands the URL to the running instance as a later launch does: a link, from a sender nobody knows.
    void send(const QString &url)
    {
        const ProcessResult handed = runProgram(kQstouch, {url}, {}, {kLeakSuppressions});
        EXPECT_TRUE(handed.ok()) << url.toStdString() << handed.err.constData();
    }
    // Hands the URL over on this program's own connection, as an application that talks to the instance does.
    static void deliver(const QString &url)
    {
        EXPECT_TRUE(platform::UrlOpener::deliver(QUrl(url))) << url.toStdString();
    }
    // The recorded answer that starts with `prefix`, waiting for it; empty when none came.
    QByteArray answer(const QByteArray &prefix, int timeoutMs = 20000)
    {
        for (int waited = 0;; waited += 100) {
            for (const QByteArray &line : recorded())
                if (line.startsWith(prefix))
                    return line;
            if (waited >= timeoutMs)
                return {};
            errors(); // a full pipe would stall the instance's logging
            usleep(100000);
        }
    }
    QList<QByteArray> recorded() const
    {
        QFile file(recordFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().split('\n');
    }
    // What the instance wrote to its standard error so far.
    QByteArray errors() { return readErrorsSoFar(instance, m_errors); }

    DesktopSession desktop;
    QTemporaryDir home;
    QTemporaryDir records;
    ScopedEnvironment environment {{{"QUILLSPINNER_HOME", home.path().toUtf8()}}};
    PrivateSessionBus bus;
    QString busAddress;
    QString recordFile;
    Program instance;
    QStringList instanceArguments;
    // Where the last session left the application, when a test needs a screen other than the first launch's.
    QString startLocation;
    // The library the instance starts with (a fixture's constructor may make it larger).
    int libraryGroups = 1;
    int librarySnippets = 2;
    QDateTime startedAt;
    QByteArray m_errors;
    bool m_startsEngine = false;
};

} // namespace qstest
