// One running instance: later launches and xdg-open hand it their URL or bring its window forward.

#include "Platform/Foundation/Concurrency/MainQueue.h"
#include "Platform/Services/System/UrlOpener.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/RunningQstouch.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::UrlOpener;

const QString kQstouch = qstest::programPath(QStringLiteral("qstouch"));
// In a build with LeakSanitizer, a leak that is not suppressed turns the exit code non-zero, and
// the tests here expect 0 from the programs they start.
const QString kLeakSuppressions
    = QStringLiteral("LSAN_OPTIONS=suppressions=") + qstest::sourcePath(QStringLiteral("tests/lsan-desktop.supp"));
const QStringList kSchemes
    = {QStringLiteral("qstouch"), QStringLiteral("qstouch-xc"), QStringLiteral("qstouch-settings")};

// Gives each test a desktop session of its own and a list of the URLs its listeners took. The
// listeners are locals of the test bodies with callbacks that capture the fixture, so they are
// gone before the list they append to.
class SingleInstanceTest : public ::testing::Test
{
protected:
    // Runs before every test of the fixture; a failed assertion or a skip here keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_TRUE(session.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            GTEST_SKIP() << "desktop-file-validate (scripts/install-deps) is needed";
    }
    // Claims the application's schemes for the test itself, which then stands in for the running
    // instance. The assertion leaves only this helper, so a failure is recorded but the calling
    // test goes on.
    void listen(UrlOpener &opener)
    {
        platform::Error error;
        ASSERT_TRUE(opener.listen(
            kSchemes, [this](const QUrl &url, const UrlOpener::Sender &) { received.append(url); }, &error))
            << error.description().toStdString();
    }
    // Runs the program while this thread serves the listener, and answers its exit code.
    int runServing(const QString &program, const QStringList &arguments, const std::function<bool()> &done)
    {
        qstest::Program running;
        // No exit code can come from a program that did not start; -1 fails the callers'
        // comparison with 0.
        if (!running.start(program, arguments, {kLeakSuppressions}, false))
            return -1;
        // The launched program hands over to a listener served by this thread, so waiting for its
        // exit straight away would leave the handover unserved. If the limit passes first, the
        // caller's checks on what arrived show it.
        platform::MainQueue::runUntil(done, 30000);
        return running.wait();
    }

    qstest::DesktopSession session;
    // In order of arrival and never cleared within a test, so later waits count on from what is
    // already there.
    QList<QUrl> received;
};

TEST_F(SingleInstanceTest, DesktopFileValidatesAndIsInstalledForTheBuiltProgram)
{
    const QString source = qstest::sourcePath(QStringLiteral("resources/quillspinner.desktop"));
    const qstest::ProcessResult validated = qstest::runProgram(QStringLiteral("desktop-file-validate"), {source});
    // The validator can print warnings and still succeed, so empty output is required as well.
    EXPECT_TRUE(validated.ok() && validated.out.isEmpty()) << validated.out.constData() << validated.err.constData();

    const qstest::ProcessResult installed
        = qstest::runProgram(qstest::sourcePath(QStringLiteral("scripts/install-desktop-entry")), {kQstouch});
    ASSERT_TRUE(installed.ok()) << installed.err.constData();
    const QString entry = QDir(session.applicationsFolder()).filePath(QStringLiteral("quillspinner.desktop"));
    const qstest::ProcessResult installedValid = qstest::runProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_TRUE(installedValid.ok() && installedValid.out.isEmpty()) << installedValid.out.constData();
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line breaks on both sides pin the whole line: a TryExec line or further arguments would
    // not match. %u is the desktop entry's place for a single URL.
    EXPECT_TRUE(file.readAll().contains("\nExec=" + kQstouch.toUtf8() + " %u\n"));
    for (const QString &scheme : kSchemes) {
        // A desktop finds the program for a URL scheme through the MIME type x-scheme-handler/
        // followed by the scheme; the answer ends in a line break, hence the trimming.
        const qstest::ProcessResult query = qstest::runProgram(QStringLiteral("xdg-mime"),
            {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
        EXPECT_EQ(query.out.trimmed(), "quillspinner.desktop") << scheme.toStdString();
    }
    EXPECT_TRUE(UrlOpener::canOpenURL(QUrl(QStringLiteral("qstouch-xc://x-callback-url/expand"))));
}

// The test plays the running instance and the built program is the later launch, which must hand
// over and exit with 0 instead of staying open.
TEST_F(SingleInstanceTest, LaunchWithARunningListenerHandsOverAndEnds)
{
    UrlOpener opener;
    listen(opener);
    int activations = 0;
    ASSERT_TRUE(opener.listenForActivation(QStringLiteral("qstouch"), [&] { ++activations; }));

    // Holds an encoded ë and a second URL inside a parameter, to show that both come through the
    // handover unchanged.
    const QUrl url(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=t%C3%ABxt&x-success=other://done"));
    EXPECT_EQ(runServing(kQstouch, {url.toString()}, [&] { return !received.isEmpty(); }), 0);
    EXPECT_EQ(received, QList<QUrl> {url});

    // Without a URL the launch asks for activation instead. The final comparison of the received
    // list also shows that this launch delivered no URL.
    EXPECT_EQ(runServing(kQstouch, {}, [&] { return activations > 0; }), 0);
    EXPECT_EQ(activations, 1);

    // From another program through the desktop: xdg-open starts qstouch, which hands over and ends.
    const qstest::ProcessResult installed
        = qstest::runProgram(qstest::sourcePath(QStringLiteral("scripts/install-desktop-entry")), {kQstouch});
    ASSERT_TRUE(installed.ok()) << installed.err.constData();
    // The characters $( ) ; & and the leading dash mean something to a shell or a command line.
    // The URL must arrive exactly as written, neither expanded nor split on its way through
    // xdg-open.
    const QUrl opened(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=$(id);x&x-error=-x"));
    // The first URL is still in the list, so the wait is for a second one.
    EXPECT_EQ(runServing(QStringLiteral("xdg-open"), {opened.toString(QUrl::FullyEncoded)},
                  [&] { return received.size() > 1; }),
        0);
    EXPECT_EQ(received, (QList<QUrl> {url, opened}));
}

// The roles are reversed here: the built program is the running instance, and the test sends it
// requests and collects its answers.
TEST_F(SingleInstanceTest, RunningInstanceTakesURLsAndActivationFromLaterLaunches)
{
    const qstest::ProcessResult installed
        = qstest::runProgram(qstest::sourcePath(QStringLiteral("scripts/install-desktop-entry")), {kQstouch});
    ASSERT_TRUE(installed.ok()) << installed.err.constData();
    qstest::Program instance;
    // A session bus of its own, where it listens for the keyboard's signal; its log tells which URLs reached the
    // application's delegate.
    qstest::PrivateSessionBus bus;
    const QString busAddress = bus.start();
    ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
    // Answers an empty string on success, otherwise the reason for the failure.
    const QString started = qstest::startListeningInstance(instance, kQstouch, busAddress, {kLeakSuppressions});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();

    // The instance answers each request on a scheme this test listens for, as it answers any other application.
    UrlOpener answers;
    platform::Error error;
    ASSERT_TRUE(answers.listen(
        {QStringLiteral("qstest-answer")}, [this](const QUrl &url, const UrlOpener::Sender &) { received.append(url); },
        &error))
        << error.description().toStdString();
    // One request at a time: each side's main thread takes the other's URL.
    EXPECT_TRUE(UrlOpener::deliver(
        QUrl(QStringLiteral("qstouch-xc://x-callback-url/getlog?x-success=qstest-answer%3A%2F%2Fgetlog"))));
    platform::MainQueue::runUntil([this] { return received.size() >= 1; }, 30000);
    EXPECT_TRUE(UrlOpener::deliver(
        QUrl(QStringLiteral("qstouch-settings://x-callback-url/get?x-error=qstest-answer%3A%2F%2Fget"))));
    platform::MainQueue::runUntil([this] { return received.size() >= 2; }, 30000);
    // The query has an empty pair, a lone equals sign and a key without a value; the request must
    // still be answered through x-error.
    const qstest::ProcessResult opened = qstest::runProgram(QStringLiteral("xdg-open"),
        {QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=zzz&&=&flag&x-error=qstest-answer%3A%2F%2Fexpand")},
        {}, {kLeakSuppressions});
    EXPECT_TRUE(opened.ok()) << opened.err.constData();
    platform::MainQueue::runUntil([this] { return received.size() >= 3; }, 30000);
    QStringList hosts;
    for (const QUrl &url : std::as_const(received))
        hosts.append(url.host());
    // Sorted so that the comparison below does not depend on the order of arrival; a missing or
    // repeated answer still changes the list.
    hosts.sort();
    // The instance is a process of its own, so this thread can simply block until the launch ends,
    // unlike in runServing.
    const qstest::ProcessResult plain = qstest::runProgram(kQstouch, {}, {}, {kLeakSuppressions});
    EXPECT_TRUE(plain.ok()) << plain.err.constData();
    // The first instance listens still.
    EXPECT_TRUE(UrlOpener::activate(QStringLiteral("qstouch")));

    ASSERT_TRUE(instance.sendSignal(SIGTERM));
    const int status = instance.wait();
    QByteArray log;
    char buffer[4096];
    // Reads what is left of the instance's error output until its end, so that the failures below
    // can show it.
    for (ssize_t n; (n = ::read(instance.errorFd(), buffer, sizeof buffer)) > 0;)
        log.append(buffer, n);
    EXPECT_EQ(status, 0) << log.constData();
    // Each request reached the x-callback manager of its scheme, once by xdg-open.
    EXPECT_EQ(hosts, (QStringList {QStringLiteral("expand"), QStringLiteral("get"), QStringLiteral("getlog")}))
        << log.constData();
    // The same call succeeded while the instance ran. Now nothing may answer it, and the socket
    // file of the scheme must be gone too.
    EXPECT_FALSE(UrlOpener::activate(QStringLiteral("qstouch")));
    EXPECT_FALSE(QFile::exists(UrlOpener::socketFolder(false) + QStringLiteral("/qstouch-xc")));
}

} // namespace
