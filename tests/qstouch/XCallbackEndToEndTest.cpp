// The running application answers x-callback requests that later launches hand it ("qstouch URL"); a recorder
// registered as the handler of the test's return scheme catches the answers.

#include "Platform/Services/System/UrlOpener.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestSupport.h"
#include "tests/tools/DesktopSession.h"
#include "tests/tools/PrivateSessionBus.h"
#include "tests/tools/RunningQstouch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using platform::UrlOpener;

const QString kQstouch = QStringLiteral(QS_QSTOUCH);
const QString kRecorder = QStringLiteral(QS_URL_RECORDER);
const QString kLeakSuppressions = QStringLiteral("LSAN_OPTIONS=suppressions=" QS_SOURCE_DIR "/tests/lsan-desktop.supp");

class XCallbackEndToEndTest : public ::testing::Test
{
protected:
    explicit XCallbackEndToEndTest(const QStringList &arguments = {})
        : instanceArguments(arguments)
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
        const QString written = qstest::writeLibrary(qspeer::packageUnder(home.path()),
            records.filePath(QStringLiteral("writer")), 1, 2, QStringLiteral("Hi %filltext:name=N%"));
        ASSERT_TRUE(written.isEmpty()) << written.toStdString();
        busAddress = bus.start();
        ASSERT_FALSE(busAddress.isEmpty()) << "dbus-daemon could not be started (scripts/install-deps)";
        const QString started
            = qstest::startListeningInstance(instance, kQstouch, busAddress, {kLeakSuppressions}, instanceArguments);
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    }
    void TearDown() override
    {
        if (instance.sendSignal(SIGTERM)) {
            EXPECT_EQ(instance.wait(), 0) << errors().constData();
        }
    }

    // Hands the URL to the running instance as a later launch does.
    void send(const QString &url)
    {
        const qstest::ProcessResult handed = qstest::runProgram(kQstouch, {url}, {}, {kLeakSuppressions});
        EXPECT_TRUE(handed.ok()) << url.toStdString() << handed.err.constData();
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
    QByteArray errors()
    {
        const int fd = instance.errorFd();
        if (fd >= 0)
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            m_errors.append(buffer, n);
        return m_errors;
    }

    qstest::DesktopSession desktop;
    QTemporaryDir home;
    QTemporaryDir records;
    qstest::ScopedEnvironment environment {{{"QUILLSPINNER_HOME", home.path().toUtf8()}}};
    qstest::PrivateSessionBus bus;
    QString busAddress;
    QString recordFile;
    qstest::Program instance;
    QStringList instanceArguments;
    QByteArray m_errors;
};

// The phone layout shows no compose screen at launch; the tablet layout shows one beside the list.
class XCallbackEndToEndPhoneTest : public XCallbackEndToEndTest
{
protected:
    XCallbackEndToEndPhoneTest()
        : XCallbackEndToEndTest({QStringLiteral("--phone")})
    { }
};

TEST_F(XCallbackEndToEndTest, RequestsFromOtherApplicationsAreAnsweredOnTheirReturnURLs)
{
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=detailed&x-success=qsrec://setlog1"));
    const QByteArray first = answer("qsrec://setlog1", 15000);
    EXPECT_EQ(first, "qsrec://setlog1?log=detailed&");

    // setlog and getlog round trip.
    send(QStringLiteral("qstouch-xc://x-callback-url/getlog?x-success=qsrec://getlog1"));
    EXPECT_EQ(answer("qsrec://getlog1"), "qsrec://getlog1?log=detailed&");
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=On&x-error=qsrec://setlog2"));
    const QByteArray refused = answer("qsrec://setlog2");
    EXPECT_TRUE(refused.contains("error-Code=2&")) << refused.constData();
    EXPECT_TRUE(refused.contains("errorDomain=qstouch-xc-error&")) << refused.constData();
    send(QStringLiteral("qstouch-xc://x-callback-url/setlog?log=off&x-success=qsrec://setlog3"));
    EXPECT_EQ(answer("qsrec://setlog3"), "qsrec://setlog3?log=off&");

    // Actions another scheme owns, or none owns, are refused by the layer.
    for (const QString &url : {QStringLiteral("qstouch-xc://x-callback-url/nosuch?x-error=qsrec://unsupported1"),
             QStringLiteral("qstouch-xc://x-callback-url/fetch?min=1&x-error=qsrec://unsupported2"),
             QStringLiteral("qstouch-settings://x-callback-url/expand?abbr=x&x-error=qsrec://unsupported3")}) {
        send(url);
        const QByteArray prefix = url.mid(url.lastIndexOf(QLatin1Char('=')) + 1).toUtf8();
        const QByteArray line = answer(prefix);
        EXPECT_TRUE(line.contains("error-Code=2&")) << url.toStdString() << ": " << line.constData();
        EXPECT_FALSE(line.contains("qstouch-xc-error")) << line.constData();
    }

    // Wrong host and empty path: nothing answers. A malformed query is survived.
    send(QStringLiteral("qstouch-xc://elsewhere/getlog?x-success=qsrec://wronghost"));
    send(QStringLiteral("qstouch-xc://x-callback-url?x-success=qsrec://emptypath"));
    send(QStringLiteral("qstouch-xc://x-callback-url/getlog?%ZZ&&=&=x&x-success=qsrec://malformed"));
    EXPECT_EQ(answer("qsrec://malformed"), "qsrec://malformed?log=off&");

    // A snippet made by one request expands through another with every reserved character intact.
    const QString text = QStringLiteral("a&b=c?d/e#f+g h%ü");
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    send(QStringLiteral("qstouch-xc://x-callback-url/create?abbr=zq%26&snippet=") + encoded
        + QStringLiteral("&x-success=qsrec://created"));
    EXPECT_EQ(answer("qsrec://created"), "qsrec://created?");
    send(QStringLiteral("qstouch-xc://x-callback-url/expand?abbr=zq%26&fillin=0&x-success=qsrec://expanded"));
    const QByteArray expanded = answer("qsrec://expanded");
    ASSERT_TRUE(expanded.startsWith("qsrec://expanded?expansion=")) << expanded.constData();
    QByteArray value = expanded.mid(qsizetype(strlen("qsrec://expanded?expansion=")));
    ASSERT_TRUE(value.endsWith('&')) << expanded.constData();
    value.chop(1);
    for (const char raw : QByteArray("&=?/#+ "))
        EXPECT_FALSE(value.contains(raw)) << "unescaped " << raw;
    EXPECT_EQ(QUrl::fromPercentEncoding(value), text);

    for (const QByteArray &line : recorded()) {
        EXPECT_FALSE(line.startsWith("qsrec://wronghost")) << line.constData();
        EXPECT_FALSE(line.startsWith("qsrec://emptypath")) << line.constData();
    }
}

TEST_F(XCallbackEndToEndPhoneTest, FillinRequestsFromOtherApplicationsAreRefusedWithTheirCodes)
{
    const QString uid = qspeer::snippetUID(0, 0);
    const auto fillin = [&](const QString &parameters, const QString &tag) {
        send(QStringLiteral("qstouch-xc://x-callback-url/fillin?") + parameters
            + QStringLiteral("&x-source=Tester&x-success=qsrec://ok-%1&x-cancel=qsrec://no-%1&x-error=qsrec://err-%1")
                  .arg(tag));
    };
    const auto expectError = [&](const QByteArray &tag, int code, const QByteArray &message) {
        const QByteArray line = answer("qsrec://err-" + tag);
        EXPECT_TRUE(line.startsWith("qsrec://err-" + tag + '?')) << tag.constData() << ": " << line.constData();
        EXPECT_TRUE(line.contains("error-Code=" + QByteArray::number(code) + '&')) << line.constData();
        EXPECT_TRUE(line.contains("errorMessage=" + message + '&')) << line.constData();
        EXPECT_TRUE(line.contains("errorDomain=qstouch-xc-error&")) << line.constData();
    };

    fillin(QStringLiteral("abrv=fx"), QStringLiteral("nouid"));
    expectError("nouid", 1, "Parameter%20error");
    // Answered only once the library has loaded: the requests after it find it loaded.
    fillin(QStringLiteral("snipUID=00000000-0000-4000-9000-999999999999"), QStringLiteral("unknown"));
    expectError("unknown", 2, "Snippet%20not%20found");
    // The compose screen's source from another application, with no compose screen shown.
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=") + uid
        + QStringLiteral("&x-source=com.veltoworks.qstouch.compose&x-success=qsrec://ok-compose"
                         "&x-error=qsrec://err-compose"));
    expectError("compose", 1, "Parameter%20error");

    // A form shown for one request refuses the next, whatever it names.
    fillin(QStringLiteral("snipUID=") + uid + QStringLiteral("&abrv=fx"), QStringLiteral("shown"));
    fillin(QStringLiteral("snipUID=") + uid, QStringLiteral("second"));
    expectError("second", 3, "Another%20fill-in%20in%20progress");
    fillin(QString(), QStringLiteral("third"));
    expectError("third", 3, "Another%20fill-in%20in%20progress");

    for (const QByteArray &line : recorded()) {
        EXPECT_FALSE(line.startsWith("qsrec://ok-")) << line.constData();
        EXPECT_FALSE(line.contains("-shown")) << line.constData();
    }
}

// Before the instance starts: one stopped during its first load is a case of its own.
class XCallbackComposeEndToEndTest : public XCallbackEndToEndTest
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // The form sheet starts the browser engine inside the instance: ThreadSanitizer cannot follow its threads, and
        // under AddressSanitizer on a loaded machine the instance may not survive the start. The same rule is covered
        // in one process by qsiphoneAppDelegateFillinTest.TheComposeScreenTakesItsOwnAnswersOnlyFromThisProcess.
        GTEST_SKIP() << "the browser engine in a second, sanitized process is not reliable";
#endif
        XCallbackEndToEndTest::SetUp();
    }
};

TEST_F(XCallbackComposeEndToEndTest, TheComposeSourceFromAnotherApplicationIsAnOrdinarySourceWhileComposeShows)
{
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=") + qspeer::snippetUID(0, 0)
        + QStringLiteral("&x-source=com.veltoworks.qstouch.compose&x-success=qsrec://ok-compose"
                         "&x-error=qsrec://err-compose"));
    // Its form is up: the next request is refused for it.
    send(QStringLiteral("qstouch-xc://x-callback-url/fillin?snipUID=x&x-error=qsrec://err-next"));
    const QByteArray line = answer("qsrec://err-next");
    EXPECT_TRUE(line.contains("error-Code=3&")) << line.constData();
    for (const QByteArray &other : recorded())
        EXPECT_FALSE(other.contains("-compose")) << other.constData();
}

} // namespace
