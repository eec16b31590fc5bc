/*
 * Checks a log that can be switched on and off, writes to a file or to standard error, and keeps
 * one earlier file. The switch and the choice of target are stored in the user defaults, which are
 * read when the log is first used, so tests store a value and then reset the log to imitate a new
 * run. Notices about the log's own state are captured separately from the lines it writes. The
 * fixture pins the clock and the time zone so that whole lines can be compared byte for byte.
 */
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KRLogging.h"

#include "Platform/Foundation/System/HomeDirectory.h"
#include "Platform/Foundation/System/UserDefaults.h"
#include "Platform/Foundation/Time/Clock.h"
#include "Platform/Foundation/Time/TimeZone.h"
#include "tests/Common/Library/LogLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

QString logPath(const QString &name)
{
    return platform::HomeDirectory::filePath(QStringLiteral("Library/Logs/") + name);
}

// A file that cannot be opened reads as empty, so a missing log and an empty one look alike here;
// tests that care about existence ask for it directly.
QByteArray readLog(const QString &name)
{
    QFile file(logPath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test starts as a process's first use of the log, with nothing stored and no log files.
class KRLoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KRLogging::resetForTesting();
        defaults().removeObjectForKey(KRLogging::kDefaultLogging);
        defaults().removeObjectForKey(KRLogging::kDefaultLogToDisk);
        QDir(platform::HomeDirectory::filePath(QStringLiteral("Library/Logs"))).removeRecursively();
        platform::TimeZone::setCurrentForTesting(QStringLiteral("Europe/Berlin"));
        // This moment appears as 09:05:03.042 in the expected lines below.
        platform::Clock::setNowForTesting(
            QDateTime(QDate(2026, 3, 2), QTime(9, 5, 3, 42), QTimeZone(QByteArrayLiteral("Europe/Berlin"))));
        qstest::startCapturingLog();
    }
    void TearDown() override
    {
        qstest::stopCapturingLog();
        // Takes whatever lines the test left behind, so they don't reach the next one.
        qstest::takeLogLines();
        KRLogging::resetForTesting();
        defaults().removeObjectForKey(KRLogging::kDefaultLogging);
        defaults().removeObjectForKey(KRLogging::kDefaultLogToDisk);
        platform::Clock::setNowForTesting({});
        platform::TimeZone::setCurrentForTesting({});
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }
};

} // namespace

// The macro evaluates its argument only when the log is writing, so a costly message costs nothing
// while logging is off. The counter inside the lambda shows that. Two calls are made because the
// notice about disabled logging must come once, not per line.
TEST_F(KRLoggingTest, OffByDefaultDropsLinesWithoutBuildingThem)
{
    int built = 0;
    const auto message = [&] {
        ++built;
        return QStringLiteral("dropped");
    };
    KRLog(message());
    KRLog(message());
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(KRLogging::loggingEnabled());
    EXPECT_EQ(qstest::takeLogLines(), QStringList {QStringLiteral("LOGGING DISABLED")});
    EXPECT_TRUE(KRLogging::availableLogFiles().isEmpty());
}

TEST_F(KRLoggingTest, LineIsTimeFunctionLineAndMessage)
{
    KRLogging::enableLogging(true);
    EXPECT_TRUE(KRLogging::loggingEnabled());
    KRLogging::log(
        674, "KRDocumentGrid.mm", "-[KRDocumentGrid didReceiveMemoryWarning]", QStringLiteral("MEMORY WARNING"));
    // Time and function name are joined without a separator; the dash after 042 is the start of
    // the Objective-C method name. The source file passed in does not appear in the line.
    EXPECT_EQ(readLog(QStringLiteral("current.log")),
        QByteArray("09:05:03.042-[KRDocumentGrid didReceiveMemoryWarning]:674 - MEMORY WARNING\n"));
    EXPECT_EQ(
        KRLogging::availableLogFiles(), QList<QUrl> {QUrl::fromLocalFile(logPath(QStringLiteral("current.log")))});
    EXPECT_EQ(KRLogging::loggingDirectoryURL(),
        QUrl::fromLocalFile(platform::HomeDirectory::filePath(QStringLiteral("Library/Logs/"))));

    // The macro names the function and line it stands in.
    const int line = __LINE__ + 1;
    KRLog(QStringLiteral("through the macro %1").arg(2));
    // Index 0 holds the memory warning line, so the macro's line is at 1. The expected number is
    // __LINE__ + 1, so the macro call has to stay directly below that declaration, with nothing
    // inserted between them.
    const QByteArray written = readLog(QStringLiteral("current.log")).split('\n').value(1);
    EXPECT_TRUE(written.startsWith("09:05:03.042")) << written.constData();
    EXPECT_TRUE(written.endsWith(QStringLiteral(":%1 - through the macro 2").arg(line).toUtf8()))
        << written.constData();
    EXPECT_TRUE(written.contains("LineIsTimeFunctionLineAndMessage")) << written.constData();
}

TEST_F(KRLoggingTest, EachEnableRollsTheLogAndDisablingDropsLines)
{
    KRLogging::enableLogging(true);
    KRLogging::log(1, "", "first", QStringLiteral("one"));
    // Enabling again while already on still starts a new file: the line "one" moves to
    // previous.log and current.log begins empty.
    KRLogging::enableLogging(true);
    KRLogging::log(2, "", "second", QStringLiteral("two"));
    EXPECT_EQ(readLog(QStringLiteral("previous.log")), QByteArray("09:05:03.042first:1 - one\n"));
    EXPECT_EQ(readLog(QStringLiteral("current.log")), QByteArray("09:05:03.042second:2 - two\n"));

    KRLogging::enableLogging(false);
    EXPECT_FALSE(KRLogging::isWriting());
    KRLogging::log(3, "", "third", QStringLiteral("dropped"));
    EXPECT_EQ(readLog(QStringLiteral("current.log")), QByteArray("09:05:03.042second:2 - two\n"));
    const QStringList lines = qstest::takeLogLines();
    // Two enabling calls give two notices; switching off adds none of this kind.
    EXPECT_EQ(lines.count(QStringLiteral("LOGGING TO FILE - %1")
                              .arg(QUrl::fromLocalFile(logPath(QStringLiteral("current.log"))).toString())),
        2)
        << lines.join(QLatin1Char('\n')).toStdString();

    // A stored switch sets the log up at the first use of a later run.
    KRLogging::resetForTesting();
    EXPECT_FALSE(KRLogging::isWriting());
    defaults().setBool(true, KRLogging::kDefaultLogging);
    // The isWriting() check above already counts as that run's first use, so the newly stored
    // switch takes effect only after another reset. Setting up then rolls the files as an enabling
    // call does, which is why "two" is found in previous.log.
    KRLogging::resetForTesting();
    EXPECT_TRUE(KRLogging::isWriting());
    EXPECT_EQ(readLog(QStringLiteral("previous.log")), QByteArray("09:05:03.042second:2 - two\n"));
}

TEST_F(KRLoggingTest, StandardErrorModeTouchesNoFile)
{
    // The target has to be stored before logging is enabled, since that call sets up the output.
    defaults().setBool(false, KRLogging::kDefaultLogToDisk);
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Text already buffered must leave before the descriptor is redirected, or it would end up in
    // the captured file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(captured.handle(), STDERR_FILENO);
    KRLogging::enableLogging(true);
    KRLogging::log(7, "", "console", QStringLiteral("to the terminal"));
    // Flushed again while the redirect still stands, so that the log line goes to the temporary
    // file and not to the restored terminal.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    // The redirected descriptor shares its file position with this file, so the position is at the
    // end after writing.
    captured.seek(0);
    EXPECT_EQ(captured.readAll(), QByteArray("09:05:03.042console:7 - to the terminal\n"));
    EXPECT_TRUE(qstest::takeLogLines().contains(QStringLiteral("LOGGING TO CONSOLE")));
    EXPECT_FALSE(QFileInfo::exists(logPath(QStringLiteral("current.log"))));
    EXPECT_TRUE(KRLogging::availableLogFiles().isEmpty());
}

// Eight threads log without pause while the main thread switches logging thirty times, which also
// rolls the files under them. The 200 characters of padding make a torn or interleaved line easy
// to recognise. The real content is unpredictable, so the lines are matched against a pattern
// instead of fixed text.
TEST_F(KRLoggingTest, ThreadsWriteWholeLinesWhileLoggingIsSwitched)
{
    platform::Clock::setNowForTesting({});
    KRLogging::enableLogging(true);
    std::atomic<bool> done {false};
    std::vector<std::thread> writers;
    const QString padding(200, QLatin1Char('x'));
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t, &padding, &done] {
            for (int i = 0; !done; ++i)
                KRLog(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(padding));
        });
    // Off and on while the writers run; the last switch leaves it on.
    for (int i = 0; i < 30; ++i) {
        // Odd rounds switch on, and the last round is 29, so logging ends up on.
        KRLogging::enableLogging(i % 2 == 1);
        std::this_thread::yield();
    }
    // Lines keep coming until the last file has some.
    for (int i = 0; i < 100000 && readLog(QStringLiteral("current.log")).isEmpty(); ++i)
        std::this_thread::yield();
    // The writers loop until this is set, so it has to come before the joins. The joins in turn
    // must finish before the padding and the flag they refer to go out of scope.
    done = true;
    for (std::thread &writer : writers)
        writer.join();
    KRLogging::enableLogging(false);

    // The anchors and the exact count of 200 reject a line that lost its start, lost its end or
    // picked up part of another.
    const QRegularExpression whole(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}.+:\d+ - thread \d line \d+ x{200}$)"));
    qsizetype checked = 0;
    for (const QString &name : {QStringLiteral("current.log"), QStringLiteral("previous.log")}) {
        const QByteArray text = readLog(name);
        EXPECT_TRUE(text.isEmpty() || text.endsWith('\n')) << name.toStdString();
        for (const QByteArray &line : text.split('\n')) {
            // Splitting text that ends in a newline leaves one empty piece at the end.
            if (line.isEmpty())
                continue;
            ++checked;
            ASSERT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.constData();
        }
    }
    // Two empty files would pass the loop without a single comparison.
    EXPECT_GT(checked, 0);
}
